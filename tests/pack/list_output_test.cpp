// What list and test print: the 80-column list, the wide table of --long, and the JSON of
// list --json and test --json.
#include <string>
#include <vector>

#include "tests/pack/pack_fixture.h"

namespace kvx::pack::testing {
namespace {

// Columns of a UTF-8 line: its characters.
size_t Columns(const std::string& line) {
    size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> OutputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string kLongDirectory =
    "PROGRAMS\\\\A VERY LONG FOLDER NAME\\\\ANOTHER LEVEL\\\\AND ONE MORE";

std::string TwoMembers() {
    return "[product]\nname = \"List Product\"\nversion = \"2.0\"\n"
           "[[directory]]\nname = \"" +
           kLongDirectory +
           "\"\n"
           "[[file]]\nsource = \"a.txt\"\nname = \"README.TXT\"\nmethod = \"stored\"\n"
           "[[file]]\nsource = \"b.bin\"\nname = \"DATA.BIN\"\nmethod = \"lzw\"\n"
           "directory = \"" +
           kLongDirectory + "\"\n";
}

class ListOutput : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        WriteText(Path("a.txt"), "read me\r\n");
        WriteBytes(Path("b.bin"), RandomBytes(5000, 3));
        ASSERT_EQ(Build(TwoMembers(), "P.EXE").status, kExitOk);
    }
};

TEST_F(ListOutput, TheListFitsEightyColumnsAndLongIsTheWideTable) {
    const RunResult narrow = RunTool({"list", Path("P.EXE").string()});
    ASSERT_EQ(narrow.status, kExitOk) << narrow.err;
    const std::vector<std::string> lines = OutputLines(narrow.out);
    // The file name in the first line is the host's; every other line fits.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(Columns(lines[i]), 80u) << lines[i] << "\n" << narrow.out;
    EXPECT_NE(narrow.out.find("README.TXT            9         9  stored  (installation directory)"),
              std::string::npos)
        << narrow.out;
    EXPECT_NE(narrow.out.find("DATA.BIN           5000"), std::string::npos) << narrow.out;
    EXPECT_NE(narrow.out.find("PROGRAMS\\A VERY LONG FOLDER NAME\\A..."), std::string::npos)
        << narrow.out;
    EXPECT_EQ(narrow.out.find("CRC"), std::string::npos);

    const RunResult wide = RunTool({"list", "--long", Path("P.EXE").string()});
    ASSERT_EQ(wide.status, kExitOk) << wide.err;
    EXPECT_NE(wide.out.find("Requires Handling"), std::string::npos) << wide.out;
    EXPECT_NE(wide.out.find("PROGRAMS\\A VERY LONG FOLDER NAME\\ANOTHER LEVEL\\AND ONE MORE"),
              std::string::npos)
        << wide.out;
    EXPECT_EQ(RunTool({"list", "--wide", Path("P.EXE").string()}).status, kExitUsage);
}

TEST_F(ListOutput, ListAndTestWriteJson) {
    const RunResult listed = RunTool({"list", Path("P.EXE").string(), "--json"});
    ASSERT_EQ(listed.status, kExitOk) << listed.err;
    const kvx::testing::Json list = kvx::testing::JsonParser(listed.out).Parse();
    EXPECT_EQ(list["product"]["name"].Str(), "List Product");
    EXPECT_EQ(list["product"]["version"].Str(), "2.0");
    EXPECT_TRUE(list["in_package"].Bool());
    ASSERT_EQ(list["members"].size(), 2u);
    EXPECT_EQ(list["members"][0]["name"].Str(), "README.TXT");
    EXPECT_EQ(list["members"][0]["original_size"].Int(), 9);
    EXPECT_EQ(list["members"][0]["method"].Str(), "stored");
    EXPECT_EQ(list["members"][1]["name"].Str(), "DATA.BIN");
    EXPECT_EQ(list["members"][1]["directory_number"].Int(), 1);
    EXPECT_EQ(list["directories"][0]["name"].Str(),
              "PROGRAMS\\A VERY LONG FOLDER NAME\\ANOTHER LEVEL\\AND ONE MORE");

    const RunResult tested = RunTool({"test", "--json", Path("P.EXE").string()});
    ASSERT_EQ(tested.status, kExitOk) << tested.err;
    const kvx::testing::Json test = kvx::testing::JsonParser(tested.out).Parse();
    EXPECT_EQ(test["tested"].Int(), 2);
    EXPECT_EQ(test["failed"].Int(), 0);
    EXPECT_EQ(test["members"][1]["name"].Str(), "DATA.BIN");
    EXPECT_TRUE(test["members"][1]["ok"].Bool());
}

TEST(PackHelp, EveryCommandIsExplainedAndEachHasItsOwnHelp) {
    const RunResult help = RunTool({"--help"});
    EXPECT_EQ(help.status, kExitOk);
    for (const char* command : {"build", "list", "test", "extract", "script"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        const RunResult one = RunTool({"help", command});
        EXPECT_EQ(one.status, kExitOk) << command;
        EXPECT_TRUE(one.out.starts_with(std::string("Usage: korvanex-pack ") + command)) << one.out;
        EXPECT_EQ(RunTool({command, "--help"}).out, one.out) << command;
    }
    EXPECT_NE(help.out.find("--no-check"), std::string::npos);
    EXPECT_EQ(RunTool({"help", "frobnicate"}).status, kExitUsage);
}

}  // namespace
}  // namespace kvx::pack::testing

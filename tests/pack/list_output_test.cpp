// What list and test print: the 80-column list, the wide table of --long, and the JSON of
// list --json and test --json.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pack/pack_fixture.h"

namespace kvx::pack::testing {
namespace {

// Columns of a UTF-8 line: its characters.
size_t Columns(const std::string& line) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them
    // and they are not counted. A two-byte letter such as C3 A9 counts as one column.
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

// getline drops the line breaks, and a break at the very end adds no empty line, so the result
// holds just the lines as printed.
std::vector<std::string> OutputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The backslashes are escaped twice. Four in this source are two in the manifest, where a TOML
// basic string reads them as one, so the package holds PROGRAMS\A VERY LONG FOLDER NAME and so on.
const std::string kLongDirectory =
    "PROGRAMS\\\\A VERY LONG FOLDER NAME\\\\ANOTHER LEVEL\\\\AND ONE MORE";

// README.TXT has no directory and DATA.BIN lies in the long one, so one list shows both forms of
// the directory column. Their order counts: the tests expect DATA.BIN as member 2 of 2.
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

// Gives each test a fresh P.EXE with two members. The text of a.txt is 9 bytes with its CR and LF,
// b.bin is 5000, and the expected sizes and the total of 5,009 follow from these. A fatal failure
// in SetUp keeps the test body from running.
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
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(Columns(lines[i]), 80u) << lines[i] << "\n" << narrow.out;
    // Both sizes are 9 because a stored member takes as many bytes in the package as in its
    // source. The spaces are part of the check, as they fix the columns.
    EXPECT_NE(
        narrow.out.find("README.TXT            9         9  stored  (installation directory)"),
        std::string::npos)
        << narrow.out;
    EXPECT_NE(narrow.out.find("DATA.BIN           5000"), std::string::npos) << narrow.out;
    // The long directory is cut and ends in three dots to stay within 80 columns. The wide table
    // below must show the same name in full.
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
    // --json stands after the package here and before it in the test command further down, so both
    // positions are covered.
    const RunResult listed = RunTool({"list", Path("P.EXE").string(), "--json"});
    ASSERT_EQ(listed.status, kExitOk) << listed.err;
    const kvx::testing::Json list = kvx::testing::JsonParser(listed.out).Parse();
    EXPECT_EQ(list["product"]["name"].Str(), "List Product");
    EXPECT_EQ(list["product"]["version"].Str(), "2.0");
    EXPECT_TRUE(list["in_package"].Bool());
    // A fatal check, since the lines below index into the members.
    ASSERT_EQ(list["members"].size(), 2u);
    EXPECT_EQ(list["members"][0]["name"].Str(), "README.TXT");
    EXPECT_EQ(list["members"][0]["original_size"].Int(), 9);
    EXPECT_EQ(list["members"][0]["method"].Str(), "stored");
    EXPECT_EQ(list["members"][1]["name"].Str(), "DATA.BIN");
    // Directory numbers count from 1 while the array counts from 0: number 1 is the entry
    // directories[0] checked below.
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

TEST_F(ListOutput, ProgressOnATerminalCountsBytes) {
    // The figures are those at the start of DATA.BIN. With both members, the 9 bytes of README.TXT
    // are done out of 9 + 5000 = 5,009. With the pattern DATA.* the total falls to 5,000 and
    // nothing is done yet, but the member keeps its place (2/2).
    for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"test", Path("P.EXE").string()}, "testing DATA.BIN (2/2) 9 of 5,009 bytes"},
             {{"extract", Path("P.EXE").string(), "-d", Path("x").string()},
              "extracting DATA.BIN (2/2) 9 of 5,009 bytes"},
             {{"extract", Path("P.EXE").string(), "-d", Path("y").string(), "DATA.*"},
              "extracting DATA.BIN (2/2) 0 of 5,000 bytes"}}) {
        std::ostringstream out, err;
        PackContext context;
        context.progress = true;
        ASSERT_EQ(RunPack(args, context, out, err), kExitOk) << err.str();
        // The carriage return goes back to the start of the line and ESC [K erases to its end, so
        // each report overwrites the last. Matching them with the text shows that the line is
        // redrawn from its first column.
        EXPECT_NE(err.str().find("\r\033[K" + line), std::string::npos) << err.str();
    }
}

TEST_F(ListOutput, ControlCharactersOfANameAreShownNotSent) {
    // The member's name in the catalogue gets an Esc in place of one letter.
    std::vector<uint8_t> bytes = ReadBytes(Path("P.EXE"));
    const std::string name = "README.TXT";
    // Finds the first place in the package where the name's bytes stand. One letter is replaced by
    // one byte, so the file's length and the offsets in it stay the same.
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    *(at + 4) = 0x1B;
    WriteBytes(Path("P.EXE"), bytes);
    const RunResult listed = RunTool({"list", Path("P.EXE").string()});
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos);
    // Offset 4 of README.TXT is the M, so the name now reads READ, Esc, E.TXT. The Esc must appear
    // as the two characters ^[ and not reach the terminal, where it could start a control
    // sequence.
    EXPECT_NE(listed.out.find("READ^[E.TXT"), std::string::npos) << listed.out;
    const RunResult extracted =
        RunTool({"extract", Path("P.EXE").string(), "-d", Path("x").string()});
    EXPECT_EQ(extracted.out.find('\x1B'), std::string::npos);
    // Extraction does not accept such a name and reports the member as failed. The name in that
    // report must be made printable too.
    EXPECT_NE(extracted.out.find("FAILED    READ^[E.TXT: "), std::string::npos) << extracted.out;
    const RunResult tested = RunTool({"test", Path("P.EXE").string()});
    EXPECT_EQ(tested.out.find('\x1B'), std::string::npos);
}

TEST_F(PackTest, ProgressMovesInsideOneLargeMember) {
    WriteBytes(Path("big.bin"), RandomBytes(300000, 9));
    ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"big.bin\"\n"
                    "name = \"BIG.BIN\"\nmethod = \"lzw\"\n",
                    "P.EXE")
                  .status,
              kExitOk);
    std::ostringstream out, err;
    PackContext context;
    context.progress = true;
    ASSERT_EQ(RunPack({"test", Path("P.EXE").string()}, context, out, err), kExitOk);
    // The line shows bytes decoded so far, between none and all of the member.
    const std::string text = err.str();
    const std::string start = "testing BIG.BIN (1/1) ";
    std::vector<int64_t> shown;
    // Collects the figure behind each redraw of the line. The number runs up to the next space, so
    // a line that goes on with "65,536 of 300,000 bytes" gives "65,536", and without its commas
    // 65536.
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        std::string number =
            text.substr(at + start.size(), text.find(' ', at + start.size()) - at - start.size());
        number.erase(std::remove(number.begin(), number.end(), ','), number.end());
        shown.push_back(std::stoll(number));
    }
    // Three figures are the least that show movement: the 0 at the start and two more. The check
    // also has to come before shown[1] is read.
    ASSERT_GE(shown.size(), 3u) << text;
    EXPECT_EQ(shown.front(), 0);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GT(shown[1], 0);
    // The whole size is not among the figures: the last one shown still lies below 300000.
    EXPECT_LT(shown.back(), 300000);
    EXPECT_NE(text.find(" of 300,000 bytes"), std::string::npos);
}

// build's line shows the source bytes done of all, and inside one large member the step
// and its bytes: reading, the encoder and its round-trip check, each moving, for both
// encoding methods.
TEST_F(PackTest, BuildProgressMovesInsideOneLargeMember) {
    constexpr int64_t kBytes = 3000000;
    WriteBytes(Path("big.bin"), RandomBytes(static_cast<size_t>(kBytes), 5));
    for (const std::string& method : {std::string("lzw"), std::string("window")}) {
        SCOPED_TRACE(method);
        WriteText(Path("m.toml"),
                  "[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"big.bin\"\n"
                  "name = \"BIG.BIN\"\nmethod = \"" +
                      method + "\"\n");
        std::ostringstream out, err;
        PackContext context;
        context.progress = true;
        ASSERT_EQ(RunPack({"build", Path("m.toml").string(), "-o", Path("P.EXE").string(),
                           "--installer", Path("korvanex").string(), "--no-check"},
                          context, out, err),
                  kExitOk)
            << err.str();
        const std::string text = err.str();
        EXPECT_NE(text.find("packing BIG.BIN (1/1) 0 of 3,000,000 bytes"), std::string::npos)
            << text;
        // Each step's figures, in the order shown.
        std::map<std::string, std::vector<int64_t>> shown;
        // With a single member, the bytes done of all sources stay at 0 while it is being packed,
        // so this prefix is fixed and what follows is the step and its own count.
        const std::string start = "packing BIG.BIN (1/1) 0 of 3,000,000 bytes; ";
        for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
            const size_t step_at = at + start.size();
            const size_t number_at = text.find_first_of("0123456789", step_at);
            // The step is the text up to the first digit, less the space between them. In "reading
            // 0 of" the digit is 8 characters in, and 8 - 1 = 7 gives "reading". This works as
            // long as no step's name contains a digit.
            const std::string step = text.substr(step_at, number_at - step_at - 1);
            std::string number = text.substr(number_at, text.find(' ', number_at) - number_at);
            number.erase(std::remove(number.begin(), number.end(), ','), number.end());
            shown[step].push_back(std::stoll(number));
        }
        for (const std::string& step : {std::string("reading"), method, "checking " + method}) {
            SCOPED_TRACE(step);
            // A step that was not shown gets an empty list from operator[], and the size check
            // below then fails with the full text instead of an exception.
            const std::vector<int64_t>& figures = shown[step];
            ASSERT_GE(figures.size(), 2u) << text;
            EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()));
            // Somewhere strictly between none and all of the member.
            EXPECT_TRUE(std::any_of(figures.begin(), figures.end(), [](int64_t b) {
                return b > 0 && b < kBytes;
            })) << text;
            // A step may report its full size at the end, so the bound here includes kBytes.
            EXPECT_LE(figures.back(), kBytes);
        }
        // The semicolon and space directly before the method tell the encoder's own line from its
        // check, which reads "; checking " and then the method.
        EXPECT_NE(text.find("; " + method + " 0 of 3,000,000"), std::string::npos);
    }
}

TEST_F(PackTest, ErrorsSayWhatIsWrongInPlainWords) {
    WriteText(Path("notes.txt"), "just some text\n");
    const RunResult text = RunTool({"list", Path("notes.txt").string()});
    EXPECT_EQ(text.status, kExitUsage);
    // The whole error text is compared, so a second message or a different ending would fail. The
    // same holds for the missing file and the folder below.
    EXPECT_EQ(text.err, "korvanex-pack: " + Path("notes.txt").string() +
                            " is not a KORVANEX package: no package trailer at its end (name a "
                            "package built by korvanex-pack, or the first part file of a "
                            "diskette set)\n");
    const RunResult missing = RunTool({"test", Path("NONE.EXE").string()});
    EXPECT_EQ(missing.err, "korvanex-pack: cannot open " + Path("NONE.EXE").string() +
                               " (No such file or directory)\n");
    fs::create_directories(Path("folder.exe"));
    const RunResult folder = RunTool({"list", Path("folder.exe").string()});
    EXPECT_EQ(folder.err, "korvanex-pack: cannot open " + Path("folder.exe").string() +
                              " (it is not a regular file)\n");
}

TEST(PackHelp, EveryCommandIsExplainedAndEachHasItsOwnHelp) {
    const RunResult help = RunTool({"--help"});
    EXPECT_EQ(help.status, kExitOk);
    for (const char* command : {"build", "list", "test", "extract", "script"}) {
        // The line break and two spaces in front make sure that the command has its own entry in
        // the help and is not just mentioned in a sentence.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        const RunResult one = RunTool({"help", command});
        EXPECT_EQ(one.status, kExitOk) << command;
        EXPECT_TRUE(one.out.starts_with(std::string("Usage: korvanex-pack ") + command)) << one.out;
        // The two ways to ask for a command's help must print the same text.
        EXPECT_EQ(RunTool({command, "--help"}).out, one.out) << command;
    }
    EXPECT_NE(help.out.find("--no-check"), std::string::npos);
    EXPECT_EQ(RunTool({"help", "frobnicate"}).status, kExitUsage);
    // The help fits an 80-column terminal.
    std::istringstream lines(help.out);
    // This counts bytes, which are never fewer than the characters, so a line that passes fits 80
    // columns of single-width characters.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace kvx::pack::testing

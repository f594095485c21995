// The host command line of korvanex and whole runs of the kit demo through the program's
// own entry point.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/korvanex_main.h"

namespace kvx::app {
namespace {

using Args = std::vector<std::string>;

// Host options may stand anywhere among the DOS arguments. Each is taken out together with its
// value, whether that is the next word ("--keys k.txt") or follows '=' ("--screen-log=s.log").
// Words with a single dash, such as -V and -M, are not host options and stay in dos_args.
TEST(HostOptions, HostOptionsAreTakenOutAndTheRestKeptInOrder) {
    const HostOptions o =
        ParseHostOptions({"ON", "--headless", "DRIVE", "--keys", "k.txt", "d", "--screen-log=s.log",
                          "-V", "--screen-attrs", "--machine", "m.toml", "SETUP.INF", "-M"});
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.keys_file, "k.txt");
    EXPECT_EQ(o.screen_log_file, "s.log");
    EXPECT_TRUE(o.screen_attrs);
    EXPECT_EQ(o.machine_file, "m.toml");
    EXPECT_FALSE(o.help || o.version || o.kit_demo);
    EXPECT_EQ(o.dos_args, (Args{"ON", "DRIVE", "d", "-V", "SETUP.INF", "-M"}));
}

TEST(HostOptions, FlagsAndTheEndOfHostOptions) {
    // The "--" is dropped and ends the search, so the "--keys" behind it is an ordinary DOS
    // argument that needs neither a value nor --headless.
    const HostOptions o =
        ParseHostOptions({"--help", "--version", "--kit-demo", "--", "--keys", "-"});
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
    EXPECT_TRUE(o.kit_demo);
    EXPECT_EQ(o.dos_args, (Args{"--keys", "-"}));
    // A lone "-" is accepted as the separate value of --keys, although a word that starts with
    // "--" is not.
    EXPECT_EQ(ParseHostOptions({"--headless", "--keys", "-"}).keys_file, "-");
    // A value that starts like an option is given with '='.
    EXPECT_EQ(ParseHostOptions({"--headless", "--keys=--odd"}).keys_file, "--odd");
    EXPECT_TRUE(ParseHostOptions({"--auto-media"}).auto_media);
    EXPECT_FALSE(ParseHostOptions({"--", "--auto-media"}).auto_media);
    EXPECT_TRUE(ParseHostOptions({}).dos_args.empty());
    EXPECT_EQ(ParseHostOptions({"-", "-x"}).dos_args, (Args{"-", "-x"}));
}

// message_part has to occur somewhere in the error text, so the wording around it can change
// without touching the table.
struct BadCase {
    Args args;
    const char* message_part;
};

class HostOptionsErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(HostOptionsErrorTest, Refused) {
    const BadCase& c = GetParam();
    // Only HostOptionsError is caught. Any other exception leaves the test body and is reported by
    // googletest as a failure of the case.
    try {
        ParseHostOptions(c.args);
        FAIL() << "accepted";
    } catch (const HostOptionsError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
}

// A word starting with "--" is never swallowed as a value: "--keys --screen-log s" fails on --keys
// instead of using "--screen-log" as the file name. The cases for missing values of --keys also
// pass --headless, so that the "needs --headless" rule cannot be what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Bad, HostOptionsErrorTest,
    ::testing::Values(BadCase{{"--frobnicate"}, "unknown option --frobnicate"},
                      BadCase{{"--headless", "--keys"}, "--keys needs a value"},
                      BadCase{{"--drive", "--headless"}, "--drive needs a value"},
                      BadCase{{"--headless", "--keys", "--screen-log", "s"},
                              "--keys needs a value"},
                      BadCase{{"--machine="}, "--machine needs a value"},
                      BadCase{{"--keys", "k"}, "--keys needs --headless"},
                      BadCase{{"--screen-log", "s"}, "--screen-log needs --headless"},
                      BadCase{{"--screen-attrs"}, "--screen-attrs needs --headless"},
                      BadCase{{"--machine", "a", "--machine", "b"}, "given twice"},
                      BadCase{{"--headless=yes"}, "takes no value"}));

// Runs korvanex in-process and keeps what it printed.
struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// Passes string streams in place of the real output, so a test can check which of the two a
// message went to as well as the status.
Ran Korvanex(const Args& args) {
    std::ostringstream out, err;
    Ran r;
    r.status = RunKorvanex(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

class TempDir {
  public:
    TempDir() {
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // several directories of one process apart: process 4711 gets kvx_kit_4711_0, then
        // kvx_kit_4711_1.
        path_ = std::filesystem::temp_directory_path() /
                ("kvx_kit_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    // Removes the folder with everything in it, so paths handed out by File and Path are dead once
    // the TempDir goes out of scope.
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name, const std::string& content) const {
        const auto p = path_ / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Binary mode writes the bytes unchanged.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    // Builds a name without creating anything, which suits both a log the run should create and a
    // file that must be absent.
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// A file that cannot be opened yields an empty string, so a log that was never written shows up as
// a failed search in the caller.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Korvanex, VersionHelpAndUnusableOptions) {
    const Ran version = Korvanex({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korvanex 2.15\n");
    const Ran help = Korvanex({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--screen-log FILE"), std::string::npos);
    EXPECT_NE(help.out.find("--auto-media"), std::string::npos);
    // The help fits an 80-column terminal.
    std::istringstream lines(help.out);
    // size() counts bytes, which equals columns as long as the help text is plain ASCII.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    const Ran bad = Korvanex({"--nope"});
    EXPECT_EQ(bad.status, 126);
    EXPECT_NE(bad.err.find("korvanex: unknown option --nope"), std::string::npos);
}

TEST(Korvanex, HeadlessDemoRunsToTheEndAndLogsTheExit) {
    TempDir dir;
    // After C++ unescaping the file holds "c:\\x" in quotes, and the key script's own escape turns
    // that into the typed text c:\x. The screen is then expected to show it in upper case.
    const std::string keys =
        dir.File("keys", "<Down> <Space> <Enter> \"c:\\\\x\" <Enter> <Enter>\n");
    const std::string log = dir.Path("screen.log");
    const Ran r = Korvanex(
        {"--kit-demo", "--headless", "--keys", keys, "--screen-log", log, "--screen-attrs"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("=== screen 1: wait ==="), std::string::npos);
    EXPECT_NE(text.find("Directory C:\\X"), std::string::npos);
    const size_t exit_at = text.find(": exit ===\n");
    ASSERT_NE(exit_at, std::string::npos);
    // With attributes each snapshot is a header and 50 rows.
    const std::string last = text.substr(text.rfind("=== screen"));
    // One header line, 25 rows of characters and 25 rows of attributes make 51 line ends. The last
    // header is found with rfind, so this counts the exit snapshot alone.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 51);
}

TEST(Korvanex, ScreenLogIsAppended) {
    TempDir dir;
    const std::string keys = dir.File("keys", "<Esc>");
    const std::string log = dir.File("screen.log", "earlier\n");
    EXPECT_EQ(Korvanex({"--kit-demo", "--headless", "--keys", keys, "--screen-log", log}).status,
              0);
    const std::string text = ReadAll(log);
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test. A
    // log opened with truncation would have lost "earlier".
    EXPECT_EQ(text.rfind("earlier\n=== screen 1: wait ===", 0), 0u);
}

TEST(Korvanex, KeyScriptExhaustedStopsWith125) {
    TempDir dir;
    // The only key answers the first wait. The second wait is still logged as screen 2 before the
    // run stops, and no exit snapshot follows.
    const std::string keys = dir.File("keys", "<Down>");
    const std::string log = dir.Path("screen.log");
    const Ran r = Korvanex({"--kit-demo", "--headless", "--keys", keys, "--screen-log", log});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "korvanex: key script exhausted\n");
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("=== screen 2: wait ==="), std::string::npos);
    EXPECT_EQ(text.find(": exit ==="), std::string::npos);
}

TEST(Korvanex, BadKeyScriptOrMissingFileStopsWith126) {
    TempDir dir;
    const std::string keys = dir.File("keys", "<Enter>\n<Bogus>\n");
    const Ran bad = Korvanex({"--kit-demo", "--headless", "--keys", keys});
    EXPECT_EQ(bad.status, 126);
    EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("<Bogus>"), std::string::npos) << bad.err;
    const Ran missing = Korvanex({"--kit-demo", "--headless", "--keys", dir.Path("none")});
    EXPECT_EQ(missing.status, 126);
    EXPECT_NE(missing.err.find("cannot read key script"), std::string::npos);
    // This script is valid, so the log path with its missing parent folders is the only thing left
    // to fail.
    const std::string good = dir.File("good", "<Esc>");
    const Ran no_log = Korvanex(
        {"--kit-demo", "--headless", "--keys", good, "--screen-log", dir.Path("no/such/dir/log")});
    EXPECT_EQ(no_log.status, 126);
}

// A host option naming a folder, a device or a FIFO is refused before anything is read
// from it: a folder read as an empty profile, and a FIFO would block the run for ever.
TEST(Korvanex, HostFilesThatAreNotRegularFilesAreRefusedWith126) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path("folder"));
    // The FIFO must exist before the loop, or its case would test a missing path instead.
    ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    const std::string keys = dir.File("keys", "<Esc>");
    for (const std::string option : {"--machine", "--keys", "--screen-log"}) {
        for (const std::string& target :
             {dir.Path("folder"), std::string("/dev/zero"), dir.Path("fifo")}) {
            Args args = {"--headless", option, target};
            // When --keys is the option under test, the target already is the key script, and
            // adding the good one would give the option twice.
            if (option != "--keys") args.insert(args.end(), {"--keys", keys});
            const Ran r = Korvanex(args);
            // A wrong status ends the test here, with the option and target that caused it in the
            // message.
            ASSERT_EQ(r.status, 126) << option << " " << target << ": " << r.err;
            EXPECT_EQ(r.err, "korvanex: " + option + " " + target +
                                 " is not a regular file\nTry 'korvanex --help'.\n");
        }
    }
}

}  // namespace
}  // namespace kvx::app

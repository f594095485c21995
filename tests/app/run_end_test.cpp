// Whole runs of korvanex through its own entry point for every way a run can end: the line
// on standard error, the JSON run report and the --strict statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/korvanex_main.h"
#include "app/run_report.h"
#include "tests/e2e/e2e_harness.h"
#include "tests/e2e/mtools.h"

namespace kvx::app {
namespace {

namespace fs = std::filesystem;

// Runs the installer inside the test process on a small machine laid out in a temporary folder,
// then compares its exit status, output and logs, mostly as exact text. RunWith lays out the
// files, parses the options, calls RunInstallation and reads the report and screen log back into
// strings, so a Ran holds no path into the folder. The table of endings drives one parameterized
// test that makes two runs per row, while the remaining tests pass their own scripts, or hand-made
// snapshots, and check one behaviour each.
struct Ran {
    int status = 0;
    std::string out, err, report, screen_log;
};

// The path is relative and is meant to name the drive_c folder that RunWith fills beside
// machine.toml. COMSPEC stands in single quotes, a TOML literal string, so its backslash needs no
// second escaping there.
constexpr const char* kFolderC =
    "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n[drives.C]\nkind = \"fixed\"\n"
    "path = \"drive_c\"\n";

// A run headless of the scripts in the installer's folder (INSTALL.EXE with the blank
// trailer), C: at drive_c with OLD\GONE.TXT, A: holding README.TXT; another machine and
// more files laid out before the run when given.
Ran RunWith(const std::vector<std::pair<std::string, std::string>>& scripts,
            const std::string& keys, std::vector<std::string> extra = {},
            const std::string& machine = kFolderC,
            const std::function<void(const fs::path&)>& prepare = nullptr) {
    e2e::TempDir dir;
    const e2e::RunSetup setup = e2e::PrepareRun(dir.path);
    // An empty list leaves no .INF beside the installer and two entries leave the choice open; the
    // no_script and several_scripts rows depend on this.
    for (const auto& [name, text] : scripts) e2e::WriteFile(setup.install_dir / name, text);
    e2e::WriteFile(setup.install_dir / "README.TXT", "read me\r\n");
    e2e::WriteFile(dir.path / "drive_c/OLD/GONE.TXT", "old\r\n");
    // No script names this file, so a report that lists it under C: fails the exact comparison.
    e2e::WriteFile(dir.path / "drive_c/KEEP.TXT", "keep\r\n");
    // Must come after drive_c is filled, because the disk image test copies that folder into its
    // image, and before the run, which needs the image in place.
    if (prepare) prepare(dir.path);
    e2e::WriteFile(dir.path / "machine.toml", machine);
    e2e::WriteFile(dir.path / "keys", keys);
    std::vector<std::string> args = {"--headless",
                                     "--keys",
                                     (dir.path / "keys").string(),
                                     "--machine",
                                     (dir.path / "machine.toml").string(),
                                     "--report",
                                     (dir.path / "report.json").string(),
                                     "--screen-log",
                                     (dir.path / "screen.log").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    HostOptions options = ParseHostOptions(args);
    // Set after parsing, so that the run takes the prepared installer as its own program file; the
    // scripts and README.TXT lie in that installer's folder.
    options.installer_file = setup.installer.string();
    std::ostringstream out, err;
    Ran ran;
    ran.status = RunInstallation(options, out, err);
    ran.out = out.str();
    ran.err = err.str();
    ran.report = e2e::ReadFile(dir.path / "report.json");
    ran.screen_log = e2e::ReadFile(dir.path / "screen.log");
    return ran;
}

// The tail of a report for a run that touched no file: both drives are still listed, with empty
// lists. It also closes the JSON object, so a report_head has to end with a comma and a newline.
constexpr const char* kNoChanges =
    "  \"drives\": {\n"
    "    \"A\": {\"created\": [], \"changed\": [], \"deleted\": []},\n"
    "    \"C\": {\"created\": [], \"changed\": [], \"deleted\": []}\n"
    "  }\n}\n";

struct EndCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::string keys;
    int status;               // without --strict
    int strict_status;        // with --strict
    // Held without its newline, which the test appends; an empty string demands that standard
    // error be wholly empty.
    std::string err;          // the end line, "" for none
    std::string report_head;  // the report up to the drives
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of EndCase;
// failure messages then show the row's name instead of a dump of its bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class RunEndTest : public ::testing::TestWithParam<EndCase> {};

// The strict run repeats the same script and keys: --strict may change the exit status but not the
// line on standard error.
TEST_P(RunEndTest, EndLineReportAndStrictStatus) {
    const EndCase& c = GetParam();
    const Ran plain = RunWith(c.scripts, c.keys);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(plain.err, c.err.empty() ? "" : c.err + "\n");
    EXPECT_EQ(plain.report, c.report_head + kNoChanges);
    const Ran strict = RunWith(c.scripts, c.keys, {"--strict"});
    EXPECT_EQ(strict.status, c.strict_status);
    EXPECT_EQ(strict.err, plain.err);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(
        EndCase{"script_end",
                {{"SETUP.INF", "[NUMBER1] := 1\r\n[KORVANEXEXITCODE] := 7\r\nENDSCRIPT\r\n"}},
                "",
                7,
                7,
                "",
                "{\n  \"ended\": \"script end\",\n  \"exit_status\": 7,\n  \"error\": null,\n"
                "  \"line\": 3,\n"},
        EndCase{"past_the_last_line",
                {{"SETUP.INF", "BEEP\r\n"}},
                "",
                0,
                0,
                "",
                "{\n  \"ended\": \"script end\",\n  \"exit_status\": 0,\n  \"error\": null,\n"
                "  \"line\": 2,\n"},
        EndCase{"script_error",
                {{"SETUP.INF", "BEEP\r\nSETCOMPLETIONSTATUSTO BOGUS\r\n"}},
                "<Enter>",
                0,
                kExitStrictScriptError,
                "korvanex: the run ended with a script error on script line 2: unknown "
                "completion status",
                "{\n  \"ended\": \"script error\",\n  \"exit_status\": 0,\n"
                "  \"error\": \"unknown completion status\",\n  \"line\": 2,\n"},
        EndCase{"fatal_report",
                {{"SETUP.INF", "BEEP\r\nFORCEERROR\r\n"}},
                "<Enter>",
                0,
                kExitStrictFatalReport,
                "korvanex: the run ended with a fatal error report on script line 2: error "
                "number 204 (FORCEERROR)",
                "{\n  \"ended\": \"fatal report\",\n  \"exit_status\": 0,\n"
                "  \"error\": \"error number 204 (FORCEERROR)\",\n  \"line\": 2,\n"},
        EndCase{"user_quit",
                {{"SETUP.INF", "BEEP\r\nPRESSANYKEY\r\nBEEP\r\n"}},
                "<CtrlX> y",
                0,
                kExitStrictQuit,
                "korvanex: the run ended because the user quit on script line 2",
                "{\n  \"ended\": \"quit\",\n  \"exit_status\": 0,\n  \"error\": null,\n"
                "  \"line\": 2,\n"},
        EndCase{"no_script",
                {},
                "<Enter>",
                0,
                kExitStrictScriptError,
                "korvanex: no script found: unable to find script A:\\*.INF (put a .INF script "
                "beside the installer, or name one on the command line)",
                "{\n  \"ended\": \"no script\",\n  \"exit_status\": 0,\n"
                "  \"error\": \"unable to find script A:\\\\*.INF\",\n  \"line\": null,\n"},
        EndCase{"several_scripts",
                {{"ONE.INF", "BEEP\r\n"}, {"TWO.INF", "BEEP\r\n"}},
                "<Enter>",
                0,
                kExitStrictScriptError,
                "korvanex: several scripts beside the installer and none named; name one on the "
                "command line (as SETUP.INF)",
                "{\n  \"ended\": \"several scripts\",\n  \"exit_status\": 0,\n  \"error\": null,\n"
                "  \"line\": null,\n"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(RunReport, FilesCreatedChangedAndDeletedOnEachDrive) {
    const Ran ran =
        RunWith({{"SETUP.INF",
                  "COPYFILES FROM A:\\ TO C:\\NEW\r\nREADME.TXT\r\nENDCOPYFILES\r\n"
                  "DELETEFILES FROM C:\\OLD QUIETLY\r\nGONE.TXT\r\nENDDELETEFILES\r\n"}},
                "");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.report,
              "{\n  \"ended\": \"script end\",\n  \"exit_status\": 0,\n  \"error\": null,\n"
              "  \"line\": 7,\n  \"drives\": {\n"
              "    \"A\": {\"created\": [], \"changed\": [], \"deleted\": []},\n"
              "    \"C\": {\"created\": [\"C:\\\\NEW\\\\README.TXT\"], \"changed\": [], "
              "\"deleted\": [\"C:\\\\OLD\\\\GONE.TXT\"]}\n  }\n}\n");
}

// The same for a C: that is a disk image: the report reads the image's files.
TEST(RunReport, FilesCreatedAndDeletedOnADiskImage) {
    if (!e2e::mtools::Installed()) GTEST_SKIP() << "mtools is missing: run scripts/bootstrap";
    const Ran ran = RunWith(
        {{"SETUP.INF",
          "COPYFILES FROM A:\\ TO C:\\NEW\r\nREADME.TXT\r\nENDCOPYFILES\r\n"
          "DELETEFILES FROM C:\\OLD QUIETLY\r\nGONE.TXT\r\nENDDELETEFILES\r\n"}},
        "", {},
        "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n[drives.C]\nkind = \"fixed\"\n"
        "path = \"c.img\"\n",
        [](const fs::path& root) {
            const auto img = e2e::mtools::Q(root / "c.img");
            const auto s = e2e::mtools::Sh(
                "truncate -s 16M " + img + " && mformat -c 4 -T 32768 -h 4 -s 32 -i " + img +
                " :: && mcopy -s -i " + img + " " + e2e::mtools::Q(root / "drive_c") + "/* ::");
            // A fatal assertion leaves just this lambda; RunWith still goes on with the run, and
            // the failure stays recorded against the test.
            ASSERT_EQ(s.status, 0) << s.out;
        });
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The same text as for the folder drive, so both kinds of C: have to be reported alike.
    EXPECT_EQ(ran.report,
              "{\n  \"ended\": \"script end\",\n  \"exit_status\": 0,\n  \"error\": null,\n"
              "  \"line\": 7,\n  \"drives\": {\n"
              "    \"A\": {\"created\": [], \"changed\": [], \"deleted\": []},\n"
              "    \"C\": {\"created\": [\"C:\\\\NEW\\\\README.TXT\"], \"changed\": [], "
              "\"deleted\": [\"C:\\\\OLD\\\\GONE.TXT\"]}\n  }\n}\n");
}

TEST(ScriptEncoding, AUtf8ScriptIsConvertedOnlyWhenAsked) {
    const std::vector<std::pair<std::string, std::string>> script = {
        {"SETUP.INF", ".LCafé crème\r\nPRESSANYKEY\r\n"}};
    const Ran converted = RunWith(script, "<Enter>", {"--script-encoding", "utf-8"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(converted.screen_log.find("Café crème"), std::string::npos) << converted.screen_log;
    // By default the bytes are taken as they are: each byte of é is a CP437 character.
    const Ran as_is = RunWith(script, "<Enter>");
    EXPECT_EQ(as_is.screen_log.find("Café crème"), std::string::npos);
    // In UTF-8 é is C3 A9 and è is C3 A8; in CP437 C3 is ├, A9 is ⌐ and A8 is ¿, which gives ├⌐
    // and ├¿.
    EXPECT_NE(as_is.screen_log.find("Caf├⌐ cr├¿me"), std::string::npos) << as_is.screen_log;

    // Also covers the option written with an equals sign. In .Lgo → the arrow is the sixth
    // character, counting the dot and the blank, hence column 6.
    const Ran lacking =
        RunWith({{"SETUP.INF", "BEEP\r\n.Lgo → on\r\n"}}, "<Enter>", {"--script-encoding=utf-8"});
    EXPECT_EQ(lacking.err,
              "korvanex: the run ended with a script error on script line 2: character U+2192 "
              "in column 6 not in code page 437\n");
}

TEST(ExitMessage, ItsCodePageCharactersShowAndControlCharactersAreNotSentRaw) {
    const Ran ran = RunWith({{"SETUP.INF", "SETEXITMESSAGETO Caf\x82 \x1B[2J done\r\n"}}, "");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Byte 82 is é in CP437 and comes out as UTF-8. The escape byte 1B becomes the two characters
    // ^[, so the [2J after it is plain text and cannot clear a terminal.
    EXPECT_EQ(ran.out, "Café ^[[2J done\n");
}

TEST(RunReport, ComparingSnapshotsFindsAChangedFile) {
    DriveSnapshot before, after;
    // A.TXT differs between the snapshots in its second number alone, 100 against 200, and that
    // must be enough to count as changed. B.TXT is equal in both and must not be listed.
    before['C']["C:\\A.TXT"] = {3, 100};
    before['C']["C:\\B.TXT"] = {3, 100};
    after['C']["C:\\A.TXT"] = {3, 200};
    after['C']["C:\\B.TXT"] = {3, 100};
    // Drive D: is missing from the earlier snapshot, so its file has to count as created rather
    // than be passed over.
    after['D']["D:\\N.TXT"] = {1, 1};
    const auto changes = CompareSnapshots(before, after);
    EXPECT_EQ(changes.at('C').changed, std::vector<std::string>{"C:\\A.TXT"});
    EXPECT_TRUE(changes.at('C').created.empty());
    EXPECT_EQ(changes.at('D').created, std::vector<std::string>{"D:\\N.TXT"});
}

}  // namespace
}  // namespace kvx::app

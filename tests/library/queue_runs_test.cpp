// Whole runs of the queue commands: a package with a library is built with korvanex-pack
// in the test, scripts run against it headless, and the queue is read back through the
// size words shown with .T lines (QUESIZE, SIZEOFGROUP, SIZEOFQUEFORMEDIA). Also the
// loading of that package's catalogue when a seek fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "library/codec/package_layout.h"
#include "library/queue.h"
#include "pack/commands.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using e2e::RunOutcome;
using e2e::TempDir;

constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";

// The members: sizes are powers of two, so every queue total names its files.
struct Member {
    const char* name;
    uint32_t size;
    const char* groups;
    // Holds TOML array text, as groups does, because ManifestFile pastes both into the manifest as
    // they are.
    const char* requires_groups;
};
// A total splits into files in just one way: 896 is 512 + 256 + 128, so AFILE.DAT, CFILE.DAT and
// BFILE.DAT. All twelve add up to 4,095. A new member needs the next power of two and changes that
// total. BFILE.DAT has to stay before AFILE.DAT, or the required-groups case no longer needs its
// second pass.
constexpr Member kMembers[] = {
    {"README.TXT", 1, "[1]", "[]"},    {"SETUP.EXE", 2, "[1]", "[]"},
    {"PROG1.EXE", 4, "[2]", "[4]"},    {"PROG.EXE", 8, "[2]", "[]"},
    {"PROGRAM.EXE", 16, "[3]", "[]"},  {"NOEXT", 32, "[3]", "[]"},
    {"LICENSE", 64, "[]", "[]"},       {"BFILE.DAT", 128, "[8]", "[9]"},
    {"CFILE.DAT", 256, "[9]", "[]"},   {"AFILE.DAT", 512, "[7]", "[8]"},
    {"G4FILE.DAT", 1024, "[4]", "[]"}, {"EXTRA.DAT", 2048, "[5]", "[]"},
};

// The name goes between quotes without escaping, so it must hold no quote or backslash; the two
// group texts must already be valid TOML arrays.
std::string ManifestFile(const std::string& name, const std::string& groups,
                         const std::string& requires_groups) {
    return "[[file]]\nsource = \"files/" + name + "\"\nname = \"" + name +
           "\"\nmethod = \"stored\"\ngroups = " + groups + "\nrequires = " + requires_groups +
           "\n\n";
}

// Builds a package without a script from the members; returns its path.
fs::path BuildPackage(const fs::path& dir, const std::vector<Member>& members) {
    // SUB is the one declared directory and so gets number 1, which DirectoriesGivenWithTo and
    // TooManyDirectories count on.
    std::string manifest =
        "[product]\nname = \"Queue Test\"\nversion = \"1.0\"\ndefault_directory = \"QTEST\"\n\n"
        "[[directory]]\nname = \"SUB\"\n\n";
    for (const Member& m : members) {
        e2e::WriteFile(dir / "files" / m.name, std::string(m.size, 'q'));
        manifest += ManifestFile(m.name, m.groups, m.requires_groups);
    }
    e2e::WriteFile(dir / "queue.toml", manifest);
    std::vector<uint8_t> installer = e2e::InstallerStub();
    const auto blank = codec::BlankTrailer().store();
    installer.insert(installer.end(), blank.begin(), blank.end());
    e2e::WriteFile(dir / "korvanex", std::string(installer.begin(), installer.end()));
    std::ostringstream out, err;
    pack::PackContext context;
    context.self = dir / "korvanex-pack";
    const fs::path package = dir / "QUEUE.EXE";
    const int status = pack::RunPack({"build", (dir / "queue.toml").string(), "-o",
                                      package.string(), "--installer", (dir / "korvanex").string()},
                                     context, out, err);
    // A fatal assertion cannot be used in a function that returns a value, so a failed build is
    // reported here with the command's error text and the path is still returned.
    EXPECT_EQ(status, pack::kExitOk) << err.str();
    return package;
}

struct QueueRun {
    QueueRun(std::string text = "") : script(std::move(text)) {}
    std::string script;
    std::function<void(Run&)> before_loop;  // e.g. a change to the loaded catalogue
    // Gets the Run after the script has ended, also when an error ended it, so a test can copy out
    // state.
    std::function<void(Run&)> after_run;
};

// The package is built once for the suite, and Start copies it into a new folder for each run, so
// a script or hook cannot change what the next run loads.
class QueueRuns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder object is destroyed in TearDownTestSuite and not
        // during static destruction; package_ names a file inside it and is of use only until
        // then.
        package_dir_ = new TempDir;
        package_ = BuildPackage(package_dir_->path, {std::begin(kMembers), std::end(kMembers)});
    }
    static void TearDownTestSuite() {
        delete package_dir_;
        package_dir_ = nullptr;
    }

    // Runs the script as QUEUE.INF beside the package (the package has no script); the run
    // ends at the end of the script.
    static RunOutcome Start(const QueueRun& r, const fs::path& package = package_) {
        // This folder object ends when Start returns, so anything a test needs beyond the returned
        // outcome has to be copied out in after_run.
        TempDir temp;
        e2e::RunSetup setup = e2e::PrepareRun(temp.path);
        fs::copy_file(package, setup.installer, fs::copy_options::overwrite_existing);
        e2e::WriteFile(setup.install_dir / "QUEUE.INF", r.script);
        setup.args = {"QUEUE.INF"};
        setup.keys = "<Enter>";
        setup.before_loop = r.before_loop;
        setup.after_run = r.after_run;
        return e2e::RunHeadless(setup);
    }

    static inline TempDir* package_dir_ = nullptr;
    // Start's default argument is evaluated at each call, so it picks up the path stored by
    // SetUpTestSuite, not the empty one from static initialization.
    static inline fs::path package_;
};

// Whether the last screen holds every text.
::testing::AssertionResult ShowsAll(const RunOutcome& o, const std::vector<std::string>& texts) {
    const e2e::Snapshot* last = o.Last();
    if (last == nullptr) return ::testing::AssertionFailure() << "no snapshot";
    // This check comes before the texts, so a call with an empty list still proves something: the
    // run took a snapshot and showed no script error.
    if (o.FindScreen(kErrorTitle) != nullptr) {
        return ::testing::AssertionFailure() << "a script error\n" << o.screen_log;
    }
    for (const std::string& t : texts) {
        if (!o.ScreenHas(*last, t)) {
            return ::testing::AssertionFailure() << "no \"" << t << "\"\n" << o.screen_log;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsScriptError(const RunOutcome& o, int line,
                                            const std::string& message) {
    const e2e::Snapshot* s = o.FindScreen(kErrorTitle);
    if (s == nullptr) return ::testing::AssertionFailure() << "no script error\n" << o.screen_log;
    if (!o.ScreenHas(*s, " On script line " + std::to_string(line) + " we had a problem:")) {
        return ::testing::AssertionFailure() << "not on line " << line << "\n" << o.screen_log;
    }
    // Messages are given without their final period; adding it here keeps a longer message with
    // the same beginning from passing.
    if (!o.ScreenHas(*s, "   " + message + ".")) {
        return ::testing::AssertionFailure() << "no \"" << message << "\"\n" << o.screen_log;
    }
    return ::testing::AssertionSuccess();
}

struct SizeCase {
    const char* name;
    std::string script;
    std::vector<std::string> shown;
};

// The totals follow from the member sizes. *.* gives 4,095 - 32 - 64 = 3,999, and * the other 96.
// prog?.exe takes 4 + 8, and group 4 adds 1,024, which makes 1,036. In the media case, media 2 and
// 3 hold 12 and 48, while 255 counts 12 + 48 + 1,024 = 1,084: G4FILE.DAT came in as a required
// file and has neither command's media.
TEST_F(QueueRuns, SizesAfterQueueCommands) {
    // With groups 2 and 3 queued, UNQUEFILEGROUP 2 leaves 16 + 32 = 48, since the closure that
    // would add group 4 has not run yet; a QUESIZE in between runs it, so 1,024 stays and the
    // result is 1,072. SIZEOFGROUP adds no required groups: group 2 is 12, not 1,036. A size shown
    // directly has a thousands comma, one that went through a NUMBER variable has none.
    const SizeCase cases[] = {
        {"*.* takes every file with an extension",
         "QUEFILES\n*.*\nENDQUEFILES\n.Tq=QUESIZE;\n",
         {"q=3,999;"}},
        {"* alone takes the files without one",
         "QUEFILES\n*\nENDQUEFILES\n.Tq=QUESIZE;\n",
         {"q=96;"}},
        // PROG1.EXE requires group 4, whose file is then selected too.
        {"? matches a character or none",
         "QUEFILES\n prog?.exe\nENDQUEFILES\n.Tq=QUESIZE;\n",
         {"q=1,036;"}},
        {"lines without a first word are passed over",
         "QUEFILES\n\nREADME.TXT extra words\n\n  endquefiles  \n.Tq=QUESIZE;\n",
         {"q=1;"}},
        {"variables in the block are expanded",
         "[STRING1] := LICENSE\nQUEFILES\n[STRING1]\nENDQUEFILES\n.Tq=QUESIZE;\n",
         {"q=64;"}},
        // Group 7's file requires 8, and 8's file (earlier) requires 9.
        {"required groups close over two passes", "QUEFILEGROUP 7\n.Tq=QUESIZE;\n", {"q=896;"}},
        {"a later group requeues earlier groups but takes the options alone",
         "QUEFILEGROUP 2 ONTOMEDIA 2\nQUEFILEGROUP 3 TO D3 ONTOMEDIA 3\n"
         "[NUMBER1] := SIZEOFQUEFORMEDIA 2\n[NUMBER2] := SIZEOFQUEFORMEDIA 3\n"
         "[NUMBER3] := SIZEOFQUEFORMEDIA 255\n.Tm2=[NUMBER1]; m3=[NUMBER2]; all=[NUMBER3];\n",
         {"m2=12; m3=48; all=1084;"}},
        {"UNQUEFILEGROUP empties every group",
         "QUEFILEGROUP 2\nQUEFILEGROUP 3\nUNQUEFILEGROUP 2\n.Tq=QUESIZE;\n",
         {"q=48;"}},
        // Group 7's file stays queued, but the groups it requires are no longer selected.
        {"UNQUEFILEGROUP drops the groups of other commands too",
         "QUEFILEGROUP 7\nQUEFILEGROUP 3\nUNQUEFILEGROUP 3\n.Tq=QUESIZE;\n",
         {"q=512;"}},
        // Once the closure has selected group 4, QUEFILEGROUP 3 queues its file by
        // handling, and emptying the groups no longer drops it.
        {"a size between the commands closes the groups first",
         "QUEFILEGROUP 2\n.Ta=QUESIZE;\nQUEFILEGROUP 3\nUNQUEFILEGROUP 2\n.Tb=QUESIZE;\n",
         {"a=1,036;", "b=1,072;"}},
        {"UNQUEFILES leaves a file selected through its group",
         "QUEFILEGROUP 1\nQUEFILES\nLICENSE\nENDQUEFILES\n"
         "UNQUEFILES\nREADME.TXT\nLICENSE\nNOSUCH.XXX\nENDUNQUEFILES\n.Tq=QUESIZE;\n",
         {"q=3;"}},
        {"UNQUEFILES sets the media to 0",
         "QUEFILEGROUP 1 ONTOMEDIA 4\nUNQUEFILES\nREADME.TXT\nENDUNQUEFILES\n"
         "[NUMBER1] := SIZEOFQUEFORMEDIA 0\n[NUMBER2] := SIZEOFQUEFORMEDIA 4\n"
         ".Tm0=[NUMBER1]; m4=[NUMBER2];\n",
         {"m0=1; m4=2;"}},
        {"QUEALLFILES and UNQUEALLFILES",
         "QUEALLFILES\n.Ta=QUESIZE;\nUNQUEALLFILES\n.Tb=QUESIZE;\n",
         {"a=4,095;", "b=0;"}},
        {"UNQUEALLFILES empties the groups",
         "QUEFILEGROUP 3\nUNQUEALLFILES\nQUEFILES\nLICENSE\nENDQUEFILES\n.Tq=QUESIZE;\n",
         {"q=64;"}},
        {"SIZEOFGROUP counts queued or not, over all its words",
         "[NUMBER1] := SIZEOFGROUP 1 3\n[NUMBER2] := SIZEOFGROUP\nQUEFILEGROUP 2\n"
         "[NUMBER3] := SIZEOFGROUP 2\n.Tg=[NUMBER1]; none=[NUMBER2]; g2=[NUMBER3];\n",
         {"g=51; none=0; g2=12;"}},
        // The word is expanded before the assignment reads it as a number.
        {"QUESIZE as an assignment",
         "QUEFILEGROUP 4\n[NUMBER1] := QUESIZE\n.Tn=[NUMBER1];\n",
         {"n=1024;"}},
        {"FILEISINLIBRARY matches upper-cased patterns",
         "IF FILEISINLIBRARY prog?.exe\n.Tyes;\nENDIF\nIF FILEISINLIBRARY NOSUCH.*\n.Tno;\n"
         "ENDIF\n",
         {"yes;"}},
    };
    for (const SizeCase& c : cases) {
        EXPECT_TRUE(ShowsAll(Start(QueueRun(c.script)), c.shown)) << c.name;
    }
}

// QUESIZE in a condition is the queue rounded to the installation drive's clusters plus
// [ADDITIONALSPACEREQUIRED]: a change of the extra shows at once, on either drive, while
// the unrounded size words never add it.
TEST(QueueSizeRuns, TheExtraSpaceIsAlwaysCurrent) {
    TempDir dir;
    const fs::path package = BuildPackage(dir.path, {{"EMPTY.DAT", 0, "[1]", "[]"},
                                                     {"ONE.DAT", 1, "[1]", "[]"},
                                                     {"BIG.DAT", 2049, "[1]", "[]"}});
    TempDir temp;
    e2e::RunSetup setup = e2e::PrepareRun(temp.path);
    fs::copy_file(package, setup.installer, fs::copy_options::overwrite_existing);
    fs::create_directories(temp.path / "c");
    fs::create_directories(temp.path / "d");
    e2e::WriteFile(temp.path / "machine.toml",
                   "[drives.C]\nkind = \"fixed\"\npath = \"c\"\ncluster_bytes = 2048\n"
                   "[drives.D]\nkind = \"fixed\"\npath = \"d\"\ncluster_bytes = 4096\n");
    setup.machine_file = temp.path / "machine.toml";
    // Each check that holds sets its string variable; one .T line shows them all.
    auto check = [](int slot, const std::string& figure) {
        return "IF QUESIZE = " + figure + "\n[STRING" + std::to_string(slot) + "] := " + figure +
               "\nENDIF\n";
    };
    e2e::WriteFile(setup.install_dir / "QUEUE.INF",
                   "QUEALLFILES\n[INSTALLATIONDIRECTORY] := C:\\APP\n" + check(1, "8192") +
                       "[ADDITIONALSPACEREQUIRED] := 100\n" + check(2, "8292") +
                       "[ADDITIONALSPACEREQUIRED] := 250\n" + check(3, "8442") +
                       "[INSTALLATIONDIRECTORY] := D:\\APP\n" + check(4, "12538") +
                       "[ADDITIONALSPACEREQUIRED] := 0\n" + check(5, "12288") +
                       "[ADDITIONALSPACEREQUIRED] := 7\n"
                       "[NUMBER1] := SIZEOFGROUP 1\n[NUMBER2] := SIZEOFQUEFORMEDIA 255\n"
                       ".T[STRING1] [STRING2] [STRING3] [STRING4] [STRING5] "
                       "group=[NUMBER1] media=[NUMBER2];\n");
    setup.args = {"QUEUE.INF"};
    setup.keys = "<Enter>";
    const RunOutcome outcome = e2e::RunHeadless(setup);
    EXPECT_TRUE(ShowsAll(outcome, {"8192 8292 8442 12538 12288 group=12288 media=2050;"}));
}

// Both sizes are 4,095 - 2,048 = 2,047: QUEALLFILES leaves EXTRA.DAT out, and so does a block that
// names it. Naming it is no script error either, as ShowsAll would fail on the error screen.
TEST_F(QueueRuns, DefaultHandlingZeroIsNeverQueued) {
    QueueRun r{"QUEALLFILES\n.Ta=QUESIZE;\nQUEFILES\nEXTRA.DAT\nENDQUEFILES\n.Tb=QUESIZE;\n"};
    // The handling is changed in the loaded catalogue because the manifest from BuildPackage has
    // no entry for it.
    r.before_loop = [](kvx::Run& run) {
        for (auto& e : run.catalogue.file_entries) {
            if (library::FileNameOf(e) == "EXTRA.DAT") e.record.default_handling = 0;
        }
    };
    EXPECT_TRUE(ShowsAll(Start(r), {"a=2,047;", "b=2,047;"}));
}

TEST_F(QueueRuns, DirectoriesGivenWithTo) {
    std::vector<std::pair<std::string, uint16_t>> queued;
    size_t directory_count = 0;
    QueueRun r{
        "QUEFILES TO newdir\nREADME.TXT\nENDQUEFILES\n"
        "QUEFILES ONTOMEDIA 1 TO NEWDIR\nSETUP.EXE\nENDQUEFILES\n"
        "QUEFILEGROUP 3 TO sub\n[STRING1] := other\nQUEALLFILES TO [STRING1]\nQUEFILEGROUP 2 TO "
        "other\n"};
    // The hook stays on r for the second run, where only the script is replaced, and it writes to
    // the locals above by reference.
    r.after_run = [&](kvx::Run& run) {
        directory_count = run.catalogue.directories.size();
        for (const auto& e : run.catalogue.file_entries) {
            queued.emplace_back(library::FileNameOf(e), e.queued_directory);
        }
    };
    // Before QUEALLFILES: README.TXT and SETUP.EXE in NEWDIR (2), group 3 in SUB (1).
    // QUEALLFILES gives every file OTHER (3); QUEFILEGROUP 2 then gives group 2 OTHER again.
    EXPECT_TRUE(ShowsAll(Start(r), {}));
    // SUB, NEWDIR and OTHER. Letter case does not matter in the lookup, so newdir and NEWDIR share
    // one entry and sub finds the declared SUB.
    EXPECT_EQ(directory_count, 3u);
    for (const auto& [name, directory] : queued) EXPECT_EQ(directory, 3) << name;

    // The hook appends, so the first run's entries, with directory 3, would otherwise be checked
    // against the second run's numbers.
    queued.clear();
    r.script =
        "QUEFILES TO newdir\nREADME.TXT\nENDQUEFILES\n"
        "QUEFILES ONTOMEDIA 1 TO NEWDIR\nSETUP.EXE\nENDQUEFILES\nQUEFILEGROUP 3 TO sub\n";
    EXPECT_TRUE(ShowsAll(Start(r), {}));
    EXPECT_EQ(directory_count, 2u);  // SUB from the catalogue, NEWDIR once
    for (const auto& [name, directory] : queued) {
        // Directory numbers start at 1, and the eight members that this script does not queue keep
        // 0.
        const uint16_t expected = name == "README.TXT" || name == "SETUP.EXE" ? 2
                                  : name == "PROGRAM.EXE" || name == "NOEXT"  ? 1
                                                                              : 0;
        EXPECT_EQ(directory, expected) << name;
    }
}

// Files can refer to directories 1 to 255 only: a TO that would add a 256th directory
// stops the run, one naming a known directory does not.
TEST_F(QueueRuns, TooManyDirectories) {
    // SUB already has number 1, so D2 to D255 get the numbers in their names and fill the list up
    // to 255. After that d255 still finds its entry, while NEW would need number 256.
    const auto fill = [](kvx::Run& run) {
        for (int n = 2; n <= 255; ++n)
            library::AddDirectory(run.catalogue, "D" + std::to_string(n));
    };
    QueueRun known("QUEFILES TO d255\nREADME.TXT\nENDQUEFILES\n.Tq=QUESIZE;\n");
    known.before_loop = fill;
    EXPECT_TRUE(ShowsAll(Start(known), {"q=1;"}));
    QueueRun added("QUEFILEGROUP 1 TO NEW\n");
    added.before_loop = fill;
    EXPECT_TRUE(ShowsScriptError(Start(added), 1, "too many directories for queued files"));
}

struct ErrorCase {
    const char* name;
    std::string script;
    // Counted from 1. A pattern that matches nothing is reported on its own line, not on that of
    // QUEFILES, and a block without its end on the line after the last: a script of two lines
    // gives 3.
    int line;
    std::string message;
};

TEST_F(QueueRuns, ScriptErrors) {
    // Groups 0, 256 and 300 are refused, and so is media 256. A missing group leaves an empty word
    // in the message, hence its two spaces. The pattern in "not available" is cut to 12
    // characters: NOSUCHFILE.TXT becomes NOSUCHFILE.T.
    const ErrorCase cases[] = {
        {"group 0", "QUEFILEGROUP 0\n", 1, "invalid file group 0 requested"},
        {"group 256", "QUEFILEGROUP 256\n", 1, "invalid file group 256 requested"},
        {"group not a number", "UNQUEFILEGROUP two\n", 1, "invalid file group two requested"},
        {"group missing", "QUEFILEGROUP\n", 1, "invalid file group  requested"},
        {"media not a number", "QUEALLFILES ONTOMEDIA first\n", 1, "invalid queued media"},
        {"media out of range", "QUEFILEGROUP 1 ONTOMEDIA 256\n", 1, "invalid queued media"},
        {"media missing", "QUEFILES ONTOMEDIA\n", 1, "invalid queued media"},
        {"directory missing", "QUEALLFILES TO\n", 1, "missing queued directory"},
        {"pattern matching nothing", "QUEFILES\nREADME.TXT\nNOSUCHFILE.TXT\nENDQUEFILES\n", 3,
         "file NOSUCHFILE.T not available"},
        {"block without its end", "QUEFILES\nREADME.TXT\n", 3, "advancing past end of script"},
        {"unque block without its end", "UNQUEFILES\nREADME.TXT\n", 3,
         "advancing past end of script"},
        {"SIZEOFGROUP with a bad group", "[NUMBER1] := SIZEOFGROUP 1 300\n", 1,
         "invalid file group 300 requested"},
        {"SIZEOFQUEFORMEDIA with a bad media", "[NUMBER1] := SIZEOFQUEFORMEDIA x\n", 1,
         "invalid queued media"},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_TRUE(ShowsScriptError(Start(QueueRun(c.script)), c.line, c.message)) << c.name;
    }
}

// Loading the package's catalogue: a seek that fails on the way to the library block or
// to the catalogue block names that step. The installer's trailer and size take the
// first five seeks of drive A:; after_calls lets them pass.
TEST_F(QueueRuns, CatalogueSeekFailuresNameTheirStep) {
    struct Case {
        // The number of seeks let through before the fault: with 5 the sixth seek fails, with 7
        // the eighth.
        uint32_t after_calls;
        std::string message;
    };
    const Case cases[] = {
        {5, "seeking past end of file."},  // to the library block
        {7, "seeking PVM header."},        // to the catalogue block
    };
    for (const Case& c : cases) {
        TempDir temp;
        e2e::RunSetup setup = e2e::PrepareRun(temp.path);
        fs::copy_file(package_, setup.installer, fs::copy_options::overwrite_existing);
        // The text tells whether the script was reached; a failed load has to end the run before
        // "loaded;" is shown.
        e2e::WriteFile(setup.install_dir / "QUEUE.INF", ".Tloaded;\n");
        setup.args = {"QUEUE.INF"};
        setup.keys = "<Enter> <Enter>";
        setup.profile = e2e::DefaultProfile(setup);
        vpc::FaultProfile f;
        f.drive = 'A';
        f.op = vpc::FaultOp::Seek;
        f.dos_error = 6;
        f.after_calls = c.after_calls;
        setup.profile->faults.push_back(f);
        const RunOutcome o = e2e::RunHeadless(setup);
        const e2e::Snapshot* s = o.FindScreen(kErrorTitle);
        ASSERT_NE(s, nullptr) << o.screen_log;
        EXPECT_TRUE(o.ScreenHas(*s, " " + c.message)) << c.message << "\n" << o.screen_log;
        EXPECT_EQ(o.FindScreen("loaded;"), nullptr) << c.message;
    }
}

// Without a library every queue command stops the run; QUEFILES and UNQUEFILES read their
// options first, the others check the library before their options and groups.
TEST(QueueWithoutLibrary, EachCommandChecksInItsOrder) {
    constexpr std::string_view kNoLibrary = "no library for queued files";
    constexpr std::string_view kBadMedia = "invalid queued media";
    // A line with two mistakes shows which check runs first. QUEFILES ONTOMEDIA x reports the
    // media, so its options are read before the library is looked for; QUEALLFILES ONTOMEDIA x
    // reports the library. UNQUEFILEGROUP 0 likewise does not get as far as its group number.
    const ErrorCase cases[] = {
        {"QUEFILES", "QUEFILES\nREADME.TXT\nENDQUEFILES\n", 1, std::string(kNoLibrary)},
        {"QUEFILES options", "QUEFILES ONTOMEDIA x\nREADME.TXT\nENDQUEFILES\n", 1,
         std::string(kBadMedia)},
        {"UNQUEFILES", "UNQUEFILES\nREADME.TXT\nENDUNQUEFILES\n", 1, std::string(kNoLibrary)},
        {"UNQUEFILES options", "UNQUEFILES ONTOMEDIA x\nREADME.TXT\nENDUNQUEFILES\n", 1,
         std::string(kBadMedia)},
        {"QUEALLFILES", "QUEALLFILES TO SUB\n", 1, std::string(kNoLibrary)},
        {"QUEALLFILES options", "QUEALLFILES ONTOMEDIA x\n", 1, std::string(kNoLibrary)},
        {"UNQUEALLFILES", "UNQUEALLFILES\n", 1, std::string(kNoLibrary)},
        {"QUEFILEGROUP", "QUEFILEGROUP 1\n", 1, std::string(kNoLibrary)},
        {"QUEFILEGROUP options", "QUEFILEGROUP 1 ONTOMEDIA x\n", 1, std::string(kNoLibrary)},
        {"UNQUEFILEGROUP bad group", "UNQUEFILEGROUP 0\n", 1, std::string(kNoLibrary)},
        {"after other lines", ".Lfirst\nQUEALLFILES\n", 2, std::string(kNoLibrary)},
    };
    for (const ErrorCase& c : cases) {
        TempDir temp;
        // No package is copied over the installer here, which is what leaves the run without a
        // library.
        e2e::RunSetup setup = e2e::PrepareRun(temp.path);
        e2e::WriteFile(setup.install_dir / "QUEUE.INF", c.script);
        setup.args = {"QUEUE.INF"};
        setup.keys = "<Enter> <Enter>";
        EXPECT_TRUE(ShowsScriptError(e2e::RunHeadless(setup), c.line, c.message)) << c.name;
    }
}

TEST_F(QueueRuns, FilesQueuedBeforeAFailingLineStayQueued) {
    // No queue adds up to -1, so the last check also fails if the hook is not called.
    int32_t queued_size = -1;
    QueueRun r{"QUEFILES\nREADME.TXT\nLICENSE\nMISSING.TXT\nENDQUEFILES\n"};
    r.after_run = [&](kvx::Run& run) { queued_size = QueueSizeTotal(run); };
    EXPECT_TRUE(ShowsScriptError(Start(r), 4, "file MISSING.TXT not available"));
    EXPECT_EQ(queued_size, 65);
}

// More than 150 entries: the queue commands show the one-moment notice while they work;
// a script error inside the command ends the run with it still on screen.
TEST(QueueNotice, ShownAboveThreshold) {
    struct Case {
        size_t entries;
        const char* script;
        bool notice;
    };
    // Each script ends in an error, which keeps a notice on the last screen. QUEFILES changes
    // between 150 and 151 entries, QUEALLFILES between 200 and 201. The notice comes up before the
    // arguments are checked: group 0 and media x are refused with it already shown.
    const Case cases[] = {
        {150, "QUEFILES\nNOSUCH.TXT\nENDQUEFILES\n", false},
        {151, "QUEFILES\nNOSUCH.TXT\nENDQUEFILES\n", true},
        {151, "QUEFILEGROUP 0\n", true},
        {200, "QUEALLFILES ONTOMEDIA x\n", false},
        {201, "QUEALLFILES ONTOMEDIA x\n", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> names;
        std::vector<Member> members;
        // All names are made before the first c_str() is taken: a Member keeps just the pointer,
        // and a later push_back into names could move the strings and leave it dangling.
        for (size_t i = 0; i < c.entries; ++i) names.push_back("F" + std::to_string(i) + ".DAT");
        for (const std::string& n : names) members.push_back({n.c_str(), 1, "[1]", "[]"});
        const fs::path package = BuildPackage(dir.path, members);
        TempDir temp;
        e2e::RunSetup setup = e2e::PrepareRun(temp.path);
        fs::copy_file(package, setup.installer, fs::copy_options::overwrite_existing);
        e2e::WriteFile(setup.install_dir / "QUEUE.INF", std::string(c.script));
        setup.args = {"QUEUE.INF"};
        setup.keys = "<Enter>";
        const RunOutcome o = e2e::RunHeadless(setup);
        // Proves that the command reached its error; without that, a missing notice would say
        // nothing about the threshold.
        ASSERT_NE(o.FindScreen(kErrorTitle), nullptr) << o.screen_log;
        EXPECT_EQ(o.ScreenHas(*o.Last(), "One moment, please..."), c.notice)
            << c.entries << " " << c.script << "\n"
            << o.screen_log;
    }
}

}  // namespace
}  // namespace kvx

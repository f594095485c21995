// Whole runs of the installation: packages and diskette sets are built with korvanex-pack
// in the test, installed headless on machine profiles with key scripts, and the files on
// the destination are compared byte for byte with their sources, with their dates and
// attributes. Failures are injected through [[faults]], full drives and catalogue changes
// made before the script runs; after every abandoned installation the destination must
// hold only whole files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "engine/installer.h"
#include "library/catalogue.h"
#include "library/codec/package_layout.h"
#include "library/install.h"
#include "library/progress.h"
#include "pack/commands.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/host_fs.h"
#include "platform/vpc/internal.h"
#include "tests/e2e/e2e_harness.h"
#include "tests/library/product_builder.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using e2e::RunOutcome;
using e2e::TempDir;
using library::FileEntry;

constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";
using Member = e2e::ProductMember;
using Built = e2e::BuiltProduct;
using e2e::SourceTime;

// Text that compresses, different for every name.
std::string Content(const std::string& name, size_t size) {
    static const char* const kWords[] = {"alpha ", "beta ", "gamma ",  "delta\n", "epsilon ",
                                         "zeta ",  "eta ",  "theta\n", "iota ",   "kappa "};
    std::string out;
    uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += kWords[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0) out += std::to_string(x % 1000);
    }
    out.resize(size);
    return out;
}

// Builds a package (media_capacity 0) or a two-diskette set into dir.
Built Build(const fs::path& dir, const std::vector<Member>& members, uint32_t media_capacity = 0,
            const std::string& product_extra = "") {
    return e2e::BuildProduct(dir, "name = \"Install Test\"\nversion = \"2.0\"\n" + product_extra,
                             members, media_capacity, Content);
}

// The members of the one-file package: every method, a subdirectory, a read-only file
// and one that runs over several input buffers.
const std::vector<Member>& PackageMembers() {
    static const std::vector<Member> members = {
        {"README.TXT", "stored", 700, ""},
        {"PROG.EXE", "lzw", 40000, ""},
        {"DATA.BIN", "window", 90000, "directory = \"SUB\"\n"},
        {"LOCKED.TXT", "auto", 3000, "attributes = [\"readonly\"]\n"},
        {"EMPTY.DAT", "stored", 0, ""},
    };
    return members;
}

struct Case {
    Case(std::string text = "") : script(std::move(text)) {}
    std::string script;
    std::string keys = "<Enter>";
    std::string machine;  // profile text; drive folders relative to the run's root
    std::function<void(kvx::Run&)> before_loop;
    std::function<void(const fs::path& root)> prepare;  // files on the drives before the run
};

class InstallRuns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        package_ = Build(dir_->path / "pkg", PackageMembers());
        // Library part 001 holds 30000 bytes of data: DATA.BIN runs into part 002.
        set_ = Build(dir_->path / "disks",
                     {{"FIRST.TXT", "stored", 12000, ""},
                      {"DATA.BIN", "window", 60000, "directory = \"SUB\"\n"},
                      {"LOCKED.TXT", "lzw", 5000, "attributes = [\"readonly\"]\n"},
                      {"LAST.TXT", "stored", 9000, ""}},
                     30000, "disk_id_check = true\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string DefaultMachine() {
        return "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n\n[drives.C]\nkind = \"fixed\"\n"
               "path = \"drive_c\"\n";
    }

    // Runs the one-file package with the script as INSTALL.INF beside it.
    RunOutcome RunPackage(const Case& c) {
        e2e::RunSetup setup = e2e::PrepareRun(root_.path);
        fs::copy_file(package_.dir / "SETUP.EXE", setup.installer,
                      fs::copy_options::overwrite_existing);
        return Start(setup, c, c.machine.empty() ? DefaultMachine() : c.machine);
    }

    // Runs the diskette set: disk1 and disk2 are the media of A:, started from disk1.
    RunOutcome RunSet(const Case& c, const std::string& machine) {
        fs::copy(set_.dir / "set", root_.path, fs::copy_options::recursive);
        e2e::RunSetup setup;
        setup.root = root_.path;
        setup.install_dir = root_.path / "disk1";
        setup.installer = setup.install_dir / "INSTALL.EXE";
        return Start(setup, c, machine);
    }

    RunOutcome Start(e2e::RunSetup& setup, const Case& c, const std::string& machine) {
        fs::create_directories(root_.path / "drive_c");
        if (c.prepare) c.prepare(root_.path);
        e2e::WriteFile(setup.install_dir / "INSTALL.INF", c.script);
        e2e::WriteFile(root_.path / "machine.toml", machine);
        setup.machine_file = root_.path / "machine.toml";
        setup.args = {"INSTALL.INF"};
        setup.keys = c.keys;
        setup.before_loop = c.before_loop;
        return e2e::RunHeadless(setup);
    }

    fs::path C(const std::string& rel) const { return root_.path / "drive_c" / rel; }

    // The file is the member, byte for byte, with its date and time.
    ::testing::AssertionResult Installed(const fs::path& path, const Built& b,
                                         const std::string& name) const {
        if (!fs::exists(path)) return ::testing::AssertionFailure() << path << " is missing";
        if (e2e::ReadFile(path) != b.contents.at(name))
            return ::testing::AssertionFailure() << path << " differs from " << name;
        const auto got = std::chrono::file_clock::to_sys(fs::last_write_time(path));
        const auto want = std::chrono::file_clock::to_sys(SourceTime());
        if (std::chrono::floor<std::chrono::seconds>(got) !=
            std::chrono::floor<std::chrono::seconds>(want))
            return ::testing::AssertionFailure() << path << " has another date or time";
        return ::testing::AssertionSuccess();
    }

    // Nothing but whole files: no temporary names left in the folder.
    ::testing::AssertionResult NoLeftovers(const fs::path& folder) const {
        if (!fs::exists(folder)) return ::testing::AssertionSuccess();
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().extension() == ".$$$")
                return ::testing::AssertionFailure() << "left over: " << entry.path();
        }
        return ::testing::AssertionSuccess();
    }

    static bool ReadOnly(const fs::path& path) {
        return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
    }

    TempDir root_;
    static inline TempDir* dir_ = nullptr;
    static inline Built package_;
    static inline Built set_;
};

::testing::AssertionResult NoScriptError(const RunOutcome& o) {
    if (o.FindScreen(kErrorTitle) != nullptr)
        return ::testing::AssertionFailure() << "a script error\n" << o.screen_log;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Shows(const RunOutcome& o, const std::string& text) {
    if (o.FindScreen(text) == nullptr)
        return ::testing::AssertionFailure() << "never shown: \"" << text << "\"\n" << o.screen_log;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NeverShows(const RunOutcome& o, const std::string& text) {
    if (o.FindScreen(text) != nullptr)
        return ::testing::AssertionFailure() << "shown: \"" << text << "\"\n" << o.screen_log;
    return ::testing::AssertionSuccess();
}

constexpr std::string_view kInstallAll =
    "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES\n";

TEST_F(InstallRuns, PackageInstallsEveryMethodWithDatesAndAttributes) {
    const RunOutcome o = RunPackage({std::string(kInstallAll)});
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Installed(C("PROD/README.TXT"), package_, "README.TXT"));
    EXPECT_TRUE(Installed(C("PROD/PROG.EXE"), package_, "PROG.EXE"));
    EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), package_, "DATA.BIN"));
    EXPECT_TRUE(Installed(C("PROD/LOCKED.TXT"), package_, "LOCKED.TXT"));
    EXPECT_TRUE(Installed(C("PROD/EMPTY.DAT"), package_, "EMPTY.DAT"));
    EXPECT_TRUE(ReadOnly(C("PROD/LOCKED.TXT")));
    EXPECT_FALSE(ReadOnly(C("PROD/PROG.EXE")));
    EXPECT_TRUE(NoLeftovers(C("")));
}

TEST_F(InstallRuns, CopyWindowAndProgressShownWhileInstalling) {
    // The replacement question for DATA.BIN stops the run mid-installation: the copy
    // window lists what was read, the indicator shows the queue bar.
    Case c{std::string(kInstallAll)};
    c.keys = "Y";
    c.before_loop = [](kvx::Run& run) {
        for (auto& e : run.catalogue.file_entries) e.record.default_handling = 0x82;
    };
    c.prepare = [](const fs::path& root) {
        e2e::WriteFile(root / "drive_c/PROD/SUB/DATA.BIN", "old data");
    };
    const RunOutcome o = RunPackage(c);
    ASSERT_TRUE(NoScriptError(o));
    const e2e::Snapshot* s = o.FindScreen("Shall we replace it?");
    ASSERT_NE(s, nullptr) << o.screen_log;
    EXPECT_TRUE(o.ScreenHas(*s, "Installing files.  Press a key to interrupt."));
    EXPECT_TRUE(o.ScreenHas(*s, " Reading:"));
    EXPECT_TRUE(o.ScreenHas(*s, "│  README"));  // the question covers the rest
    EXPECT_TRUE(o.ScreenHas(*s, "PROGRESS INDICATOR"));
    EXPECT_TRUE(o.ScreenHas(*s, "Current File/Current Queue"));
    // The queue bar on row 21 from column 16: some filled cells, then blanks.
    EXPECT_EQ(s->rows[20].substr(0, std::string("              │▄").size()), "              │▄");
    EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), package_, "DATA.BIN"));
}

TEST_F(InstallRuns, FewBuffersMeanSeveralLoadsOfOneMember) {
    // Two input buffers: DATA.BIN (90000 bytes) is decoded over many loads as one file.
    Case c{std::string(kInstallAll)};
    c.before_loop = [](kvx::Run& run) {
        run.pc.memory_free_bytes = 10000 + 40214 + 4096 + 2 * 4096 + 1;
    };
    const RunOutcome o = RunPackage(c);
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), package_, "DATA.BIN"));
    EXPECT_TRUE(Installed(C("PROD/PROG.EXE"), package_, "PROG.EXE"));
    EXPECT_TRUE(NoLeftovers(C("")));
}

TEST_F(InstallRuns, EmptyMemberAtTheEndOfTheLibraryData) {
    // A member without data placed at the very end of the library's data is installed as
    // an empty file, not taken for a library that ends too soon.
    Case c{std::string(kInstallAll)};
    c.before_loop = [](kvx::Run& run) {
        const auto& cat = run.catalogue;
        for (auto& e : run.catalogue.file_entries) {
            if (library::FileNameOf(e) == "EMPTY.DAT")
                e.record.data_offset =
                    cat.catalogue_pos - cat.library_pos - library::kLibraryHeaderBytes;
        }
    };
    const RunOutcome o = RunPackage(c);
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Installed(C("PROD/EMPTY.DAT"), package_, "EMPTY.DAT"));
    EXPECT_TRUE(Installed(C("PROD/LOCKED.TXT"), package_, "LOCKED.TXT"));
}

TEST_F(InstallRuns, NothingSelectedShowsNoWindow) {
    const RunOutcome o = RunPackage({"[INSTALLATIONDIRECTORY] := C:\\PROD\nGETQUEDFILES\n"});
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(NeverShows(o, "Installing files."));
    EXPECT_FALSE(fs::exists(C("PROD/README.TXT")));
}

TEST_F(InstallRuns, QuietlyShowsNothing) {
    const RunOutcome o =
        RunPackage({"[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES QUIETLY\n"});
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(NeverShows(o, "Installing files."));
    EXPECT_TRUE(NeverShows(o, "PROGRESS INDICATOR"));
    EXPECT_TRUE(Installed(C("PROD/PROG.EXE"), package_, "PROG.EXE"));
}

// The display options, seen while the replacement question for DATA.BIN waits.
TEST_F(InstallRuns, DisplayOptions) {
    struct DisplayCase {
        const char* options;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    const DisplayCase cases[] = {
        // Each name on a line of its own (the question covers the ends of the names).
        {"ONEPERLINE", {"│  README", "│  PROG.E", "Current File/Current Queue"}, {}},
        {"NOTHERMOMETER", {" Reading:"}, {"PROGRESS INDICATOR"}},
        {"NOINTERRUPTION", {"Installing files."}, {"Press a key to interrupt."}},
        // One name at a time, centred; the indicator has the queue bar only.
        {"SHOWJUSTONE", {"Current Queue"}, {"Current File/", " Reading:"}},
    };
    for (const DisplayCase& dc : cases) {
        SCOPED_TRACE(dc.options);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{"[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES " +
               std::string(dc.options) + "\n"};
        c.keys = "Y";
        c.before_loop = [](kvx::Run& run) {
            for (auto& e : run.catalogue.file_entries) e.record.default_handling = 0x82;
        };
        c.prepare = [](const fs::path& root) {
            e2e::WriteFile(root / "drive_c/PROD/SUB/DATA.BIN", "old data");
        };
        const RunOutcome o = RunPackage(c);
        ASSERT_TRUE(NoScriptError(o));
        const e2e::Snapshot* s = o.FindScreen("Shall we replace it?");
        ASSERT_NE(s, nullptr) << o.screen_log;
        for (const std::string& t : dc.shown) EXPECT_TRUE(o.ScreenHas(*s, t)) << t << o.screen_log;
        for (const std::string& t : dc.not_shown)
            EXPECT_FALSE(o.ScreenHas(*s, t)) << t << o.screen_log;
        EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), package_, "DATA.BIN"));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, RequireEmptyAndNoInsertionPrompt) {
    // B: holds a diskette with a file on it and an empty one.
    const std::string machine = DefaultMachine() +
                                "\n[drives.B]\nkind = \"floppy\"\nmedia = [\"full\", \"empty\"]\n"
                                "inserted = 1\n";
    const std::string script =
        "DEFINEMEDIA\nTarget\nENDDEFINEMEDIA\n[INSTALLATIONDIRECTORY] := B:\\PROD\n"
        "QUEFILES\nREADME.TXT\nENDQUEFILES\n";
    const auto prepare = [](const fs::path& root) {
        e2e::WriteFile(root / "full/OLD.TXT", "already here");
        fs::create_directories(root / "empty");
    };
    {
        // REQUIREEMPTY: the diskette with a file is refused, the empty one taken. The
        // first prompt comes because nothing says the destination diskette is in B:.
        Case c{script + "SETCURRENTMEDIATO 0\nGETQUEDFILES REQUIREEMPTY\n"};
        c.machine = machine;
        c.keys = "<Enter> <Media B 2> <Enter>";
        c.prepare = prepare;
        const RunOutcome o = RunPackage(c);
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_TRUE(Shows(o, "Please insert the following media"));
        EXPECT_TRUE(Installed(root_.path / "empty/PROD/README.TXT", package_, "README.TXT"));
        EXPECT_FALSE(fs::exists(root_.path / "full/PROD"));
    }
    {
        // NOINSERTIONPROMPT: the diskette in the drive is taken without a question.
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{script + "SETCURRENTMEDIATO 0\nGETQUEDFILES NOINSERTIONPROMPT\n"};
        c.machine = machine;
        c.prepare = prepare;
        const RunOutcome o = RunPackage(c);
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_TRUE(NeverShows(o, "Please insert"));
        EXPECT_TRUE(Installed(root_.path / "full/PROD/README.TXT", package_, "README.TXT"));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, QueFilesInstallsAtOnceWhenMemoryIsShort) {
    // Below 10000 bytes free and no buffers taken yet: QUEFILES installs its files at
    // once, and the extraction memory it needs is then short.
    Case c{"[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nREADME.TXT\nENDQUEFILES\n"};
    c.before_loop = [](kvx::Run& run) { run.pc.memory_free_bytes = 9000; };
    const RunOutcome o = RunPackage(c);
    const e2e::Snapshot* s = o.FindScreen(kErrorTitle);
    ASSERT_NE(s, nullptr) << o.screen_log;
    // Reported on the block's end line, where QUEFILES has arrived.
    EXPECT_TRUE(o.ScreenHas(*s, " On script line 4 we had a problem:")) << o.screen_log;
    EXPECT_TRUE(o.ScreenHas(*s, "Not enough memory for extraction.")) << o.screen_log;
}

// ---- replacement ----

struct ReplaceCase {
    const char* name;
    uint8_t handling_byte;  // the members' DefaultHandling
    const char* settings;
    bool existing_older;
    std::string keys;
    bool replaced;
    const char* question;  // shown, or "" for none
};

TEST_F(InstallRuns, ReplacementCodesAndQuestions) {
    const ReplaceCase cases[] = {
        {"newer replaces an older file", 0x01, "", true, "<Enter>", true, ""},
        {"newer keeps a file of the same date", 0x01, "", false, "<Enter>", false, ""},
        {"always replaces", 0x02, "", false, "<Enter>", true, ""},
        {"never keeps", 0x04, "", true, "<Enter>", false, ""},
        {"never with inquiry asks nothing and keeps", 0x84, "", true, "<Enter>", false, ""},
        {"newer with inquiry keeps a file of the same date unasked", 0x81, "", false, "<Enter>",
         false, ""},
        {"newer with inquiry asked, Yes", 0x81, "", true, "Y", true,
         "Shall we replace it with a newer version?"},
        {"always with inquiry asked, No", 0x82, "", false, "N", false, "Shall we replace it?"},
        {"inquiry off asks nothing", 0x82, "SETREPLACEMENTINQUIRY OFF\n", false, "<Enter>", true,
         ""},
    };
    for (const ReplaceCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{std::string(rc.settings) +
               "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nREADME.TXT\nENDQUEFILES\n"
               "GETQUEDFILES\n"};
        c.keys = rc.keys;
        const uint8_t handling = rc.handling_byte;
        c.before_loop = [handling](kvx::Run& run) {
            for (auto& e : run.catalogue.file_entries) e.record.default_handling = handling;
        };
        const bool older = rc.existing_older;
        c.prepare = [older](const fs::path& root) {
            const fs::path old = root / "drive_c/PROD/README.TXT";
            e2e::WriteFile(old, "the user's own file");
            fs::last_write_time(old, older ? SourceTime() - std::chrono::hours(48) : SourceTime());
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(NoScriptError(o));
        if (rc.replaced) {
            EXPECT_TRUE(Installed(C("PROD/README.TXT"), package_, "README.TXT"));
        } else {
            EXPECT_EQ(e2e::ReadFile(C("PROD/README.TXT")), "the user's own file");
        }
        if (*rc.question != '\0') {
            EXPECT_TRUE(Shows(o, "File C:\\PROD\\README.TXT is already present."));
            EXPECT_TRUE(Shows(o, rc.question));
        } else {
            EXPECT_TRUE(NeverShows(o, "is already present."));
        }
        EXPECT_TRUE(NoLeftovers(C("")));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, ReadOnlyQuestion) {
    struct RoCase {
        const char* name;
        const char* settings;
        std::string keys;
        bool replaced;
        bool asked;
    };
    const RoCase cases[] = {
        {"asked, Yes", "", "Y", true, true},
        {"asked, No", "", "N", false, true},
        {"inquiry off replaces", "SETREADONLYINQUIRY OFF\n", "<Enter>", true, false},
    };
    for (const RoCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{std::string(rc.settings) +
               "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nLOCKED.TXT\nENDQUEFILES\n"
               "GETQUEDFILES\n"};
        c.keys = rc.keys;
        c.prepare = [](const fs::path& root) {
            const fs::path old = root / "drive_c/PROD/LOCKED.TXT";
            e2e::WriteFile(old, "kept read-only");
            fs::permissions(
                old, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(NoScriptError(o));
        const std::string question = "File C:\\PROD\\LOCKED.TXT is read-only.  Replace it?";
        EXPECT_EQ(o.FindScreen(question) != nullptr, rc.asked) << o.screen_log;
        if (rc.replaced) {
            EXPECT_TRUE(Installed(C("PROD/LOCKED.TXT"), package_, "LOCKED.TXT"));
        } else {
            EXPECT_EQ(e2e::ReadFile(C("PROD/LOCKED.TXT")), "kept read-only");
        }
        EXPECT_TRUE(ReadOnly(C("PROD/LOCKED.TXT")));
        std::swap(root_.path, fresh.path);
    }
}

// ---- CRC and length ----

TEST_F(InstallRuns, CrcErrorAndLengthMismatchAsked) {
    struct BadCase {
        const char* name;
        std::function<void(FileEntry&)> spoil;
        std::string keys;
        bool kept;
    };
    const BadCase cases[] = {
        {"CRC, Yes keeps the file", [](FileEntry& e) { e.record.crc16 ^= 0x5555; }, "Y", true},
        {"CRC, No ends the run", [](FileEntry& e) { e.record.crc16 ^= 0x5555; }, "N", false},
        {"decoded shorter than the record says", [](FileEntry& e) { e.record.original_size += 10; },
         "N", false},
        {"decoded longer than the record says", [](FileEntry& e) { e.record.original_size -= 10; },
         "N", false},
    };
    for (const BadCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{
            "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nPROG.EXE\nENDQUEFILES\n"
            "GETQUEDFILES\n"};
        c.keys = bc.keys + " <Enter>";
        auto spoil = bc.spoil;
        c.before_loop = [spoil](kvx::Run& run) {
            for (auto& e : run.catalogue.file_entries)
                if (library::FileNameOf(e) == "PROG.EXE") spoil(e);
        };
        c.prepare = [](const fs::path& root) {
            e2e::WriteFile(root / "drive_c/PROD/PROG.EXE", "old program");
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(Shows(o, "Crc error in extraction of C:\\PROD\\PROG.EXE. Continue?"));
        if (bc.kept) {
            EXPECT_TRUE(fs::exists(C("PROD/PROG.EXE")));
            EXPECT_NE(e2e::ReadFile(C("PROD/PROG.EXE")), "old program");
        } else {
            EXPECT_EQ(e2e::ReadFile(C("PROD/PROG.EXE")), "old program");
        }
        EXPECT_TRUE(NoLeftovers(C("")));
        std::swap(root_.path, fresh.path);
    }
}

// ---- transfer errors ----

TEST_F(InstallRuns, DiskFullAnsweredBothWays) {
    // C: has room for README.TXT and little more: PROG.EXE stops short.
    const std::string machine = DefaultMachine() + "free_bytes = 12000\ncluster_bytes = 512\n";
    for (const char* answer : {"Y", "N"}) {
        SCOPED_TRACE(answer);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{
            "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nREADME.TXT\nPROG.EXE\n"
            "ENDQUEFILES\nGETQUEDFILES\n"};
        c.machine = machine;
        c.keys = std::string("<Enter> ") + answer + " <Enter> <Enter>";
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(Shows(o, "Disk full (0000) error on drive C error writing to file."));
        EXPECT_TRUE(Shows(o, "Continue installing?"));
        EXPECT_TRUE(Installed(C("PROD/README.TXT"), package_, "README.TXT"));
        // What was written of the file is gone, whichever way the question is answered.
        EXPECT_FALSE(fs::exists(C("PROD/PROG.EXE")));
        EXPECT_TRUE(NoLeftovers(C("")));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, ReplacingWithoutRoomForBothWritesInPlace) {
    // C:\PROD\PROG.EXE is there already. With room for the new file beside the old one it
    // is written beside it; with room for one of them only, the old file is emptied and
    // written where it lies, so the installation still fits.
    const std::pair<const char*, const char*> cases[] = {
        {"room for both", ""},
        {"room for one", "free_bytes = 12000\ncluster_bytes = 512\n"},
    };
    for (const auto& [name, figures] : cases) {
        SCOPED_TRACE(name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{
            "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nPROG.EXE\nENDQUEFILES\n"
            "GETQUEDFILES\n"};
        c.machine = DefaultMachine() + figures;
        c.before_loop = [](kvx::Run& run) {
            for (auto& e : run.catalogue.file_entries) e.record.default_handling = 0x02;
        };
        c.prepare = [](const fs::path& root) {
            e2e::WriteFile(root / "drive_c/PROD/PROG.EXE", std::string(40000, 'o'));
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(NoScriptError(o));
        EXPECT_TRUE(NeverShows(o, "Disk full"));
        EXPECT_TRUE(Installed(C("PROD/PROG.EXE"), package_, "PROG.EXE"));
        EXPECT_EQ(std::distance(fs::directory_iterator(C("PROD")), fs::directory_iterator()), 1);
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, ReadErrorAskedAndRecovered) {
    // The package lies on A:, whose reads fail 15 times once the script runs: the guarded
    // retries give up when asked, and the transfer question reads the buffer again.
    const std::string machine =
        DefaultMachine() + "\n[drives.A]\nkind = \"floppy\"\npath = \"install\"\n";
    const std::pair<uint8_t, const char*> cases[] = {{11, "DOS read"}, {4, "DOS CRC"}};
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(text);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{std::string(kInstallAll)};
        c.machine = machine;
        c.keys = "N Y";
        const uint8_t critical = code;
        c.before_loop = [critical](kvx::Run& run) {
            vpc::FaultProfile fault;
            fault.drive = 'A';
            fault.op = vpc::FaultOp::Read;
            fault.critical = critical;
            fault.times = 15;
            run.pc.profile.faults.push_back(fault);
            run.pc.fault_counters.emplace_back();
        };
        const RunOutcome o = RunPackage(c);
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_TRUE(Shows(o, std::string(text) + " error reading library. Try again?"));
        EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), package_, "DATA.BIN"));
        EXPECT_TRUE(Installed(C("PROD/PROG.EXE"), package_, "PROG.EXE"));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, WriteProtectedDestinationRecovered) {
    // The first file created on C: meets a write-protect error once; the user is told,
    // presses a key and the file is created.
    const std::string machine = DefaultMachine() +
                                "\n[[faults]]\ndrive = \"C\"\nop = \"create\"\ncritical = 0\n"
                                "times = 1\n";
    Case c{std::string(kInstallAll)};
    c.machine = machine;
    c.keys = "<Enter> <Enter> <Enter>";
    const RunOutcome o = RunPackage(c);
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Shows(o, "Media is write protected; please correct the situation."));
    EXPECT_TRUE(Installed(C("PROD/PROG.EXE"), package_, "PROG.EXE"));
    EXPECT_TRUE(NoLeftovers(C("")));
}

TEST_F(InstallRuns, InterruptedInstallationLeavesWholeFiles) {
    // A key pressed ahead is seen at the next buffer read or write; the first k stop
    // questions are declined and the next one confirmed, so the installation stops at
    // every point in turn. With two input buffers DATA.BIN is written over many loads.
    bool stopped_before_data_complete = false;
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE("declined " + std::to_string(k) + " times");
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{std::string(kInstallAll)};
        c.keys.clear();
        for (int i = 0; i < k; ++i) c.keys += "!x N ";
        c.keys += "!x Y";
        c.prepare = [](const fs::path& root) {
            e2e::WriteFile(root / "drive_c/PROD/SUB/DATA.BIN", "old data");
        };
        c.before_loop = [](kvx::Run& run) {
            run.pc.memory_free_bytes = 10000 + 40214 + 4096 + 2 * 4096 + 1;
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(Shows(o, "Do you wish to stop installing?"));
        EXPECT_TRUE(NoLeftovers(C("")));
        // Every file is the old one or a complete new one.
        for (const auto& entry : fs::recursive_directory_iterator(C("PROD"))) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name == "DATA.BIN" && e2e::ReadFile(entry.path()) == "old data") {
                if (fs::exists(C("PROD/PROG.EXE"))) stopped_before_data_complete = true;
                continue;
            }
            EXPECT_TRUE(Installed(entry.path(), package_, name));
        }
        std::swap(root_.path, fresh.path);
    }
    EXPECT_TRUE(stopped_before_data_complete);
}

// ---- diskettes ----

std::string SetMachine(const std::string& a_media) {
    return "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n\n[drives.C]\nkind = \"fixed\"\n"
           "path = \"drive_c\"\n\n[drives.A]\nkind = \"floppy\"\nmedia = " +
           a_media + "\ninserted = 1\nlabels = [\"PROD1\", \"PROD2\", \"\", \"\"]\n";
}

TEST_F(InstallRuns, TwoDiskettesWithAMemberAcrossTheParts) {
    Case c{std::string(kInstallAll)};
    c.keys = "<Media A 2> <Enter>";
    const RunOutcome o = RunSet(c, SetMachine("[\"disk1\", \"disk2\", \"disk1\", \"disk2\"]"));
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Shows(o, "Please insert the original Disk Two"));
    EXPECT_TRUE(Installed(C("PROD/FIRST.TXT"), set_, "FIRST.TXT"));
    EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), set_, "DATA.BIN"));
    EXPECT_TRUE(Installed(C("PROD/LOCKED.TXT"), set_, "LOCKED.TXT"));
    EXPECT_TRUE(Installed(C("PROD/LAST.TXT"), set_, "LAST.TXT"));
    EXPECT_TRUE(ReadOnly(C("PROD/LOCKED.TXT")));
}

TEST_F(InstallRuns, SourceDisketteBeyondTheSetEndsTheRun) {
    Case c{std::string(kInstallAll)};
    c.before_loop = [](kvx::Run& run) {
        run.catalogue.file_entries.back().record.source_media = 3;
    };
    const RunOutcome o = RunSet(c, SetMachine("[\"disk1\", \"disk2\", \"disk1\", \"disk2\"]"));
    EXPECT_TRUE(Shows(o, "   unknown media number reference."));
    EXPECT_TRUE(NoLeftovers(C("")));
}

TEST_F(InstallRuns, LibraryPartThatCannotBeOpenedEndsTheRun) {
    // Library part 002 is there but every open of it on diskette 2 fails with "access denied",
    // which the guarded open reports itself (as a read-only file) before the installation
    // could name it.
    Case c{std::string(kInstallAll)};
    c.keys = "<Media A 2> <Enter> <Enter> <Enter> <Enter>";
    c.before_loop = [](kvx::Run& run) {
        vpc::FaultProfile fault;
        fault.drive = 'A';
        fault.op = vpc::FaultOp::Open;
        fault.dos_error = 5;
        fault.medium = 2;
        run.pc.profile.faults.push_back(fault);
        run.pc.fault_counters.emplace_back();
    };
    const RunOutcome o = RunSet(c, SetMachine("[\"disk1\", \"disk2\", \"disk1\", \"disk2\"]"));
    EXPECT_TRUE(Shows(o, "   file is read-only.")) << o.screen_log;
    EXPECT_TRUE(NoLeftovers(C("")));
    // The run ended while the first buffer load was read: nothing was written.
    EXPECT_FALSE(fs::exists(C("PROD/SUB/DATA.BIN")));
    EXPECT_FALSE(fs::exists(C("PROD/FIRST.TXT")));
}

TEST_F(InstallRuns, WrongDisketteRefused) {
    // Diskette 1 again at the prompt for diskette 2: refused with the list of what is
    // wanted; diskette 2 and Enter in the drive field go on.
    Case c{std::string(kInstallAll)};
    c.keys = "<Enter> <Media A 2> <Enter>";
    const RunOutcome o = RunSet(c, SetMachine("[\"disk1\", \"disk2\", \"disk1\", \"disk2\"]"));
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Shows(o, "Please insert the following media"));
    EXPECT_TRUE(Shows(o, "Product: Install Test"));
    EXPECT_TRUE(Shows(o, "Disk name: Disk Two"));
    EXPECT_TRUE(Shows(o, "Volume Label: PROD2"));
    EXPECT_TRUE(Installed(C("PROD/LAST.TXT"), set_, "LAST.TXT"));
}

TEST_F(InstallRuns, FromDriveAOntoDiskettesInDriveA) {
    // Source diskettes 1 and 2 and one destination diskette, all in drive A:.
    Case c{
        "DEFINEMEDIA\nBackup One\nENDDEFINEMEDIA\n[INSTALLATIONDIRECTORY] := A:\\PROD\n"
        "QUEALLFILES\nGETQUEDFILES\n"};
    // Diskette 2 when DATA.BIN runs on into part 002, then the destination diskette.
    c.keys = "<Media A 2> <Enter> <Media A 3> <Enter>";
    c.prepare = [](const fs::path& root) { fs::create_directories(root / "dest"); };
    const std::string machine = SetMachine("[\"disk1\", \"disk2\", \"dest\", \"disk2\"]");
    const RunOutcome o = RunSet(c, machine);
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Shows(o, "Please insert the new Backup One"));
    const fs::path dest = root_.path / "dest/PROD";
    EXPECT_TRUE(Installed(dest / "FIRST.TXT", set_, "FIRST.TXT"));
    EXPECT_TRUE(Installed(dest / "SUB/DATA.BIN", set_, "DATA.BIN"));
    EXPECT_TRUE(Installed(dest / "LAST.TXT", set_, "LAST.TXT"));
    EXPECT_TRUE(NoLeftovers(root_.path / "dest"));
}

TEST_F(InstallRuns, FromDriveAOntoADisketteInDriveAOverManyLoads) {
    // Two input buffers: the source and the destination diskette change places once per
    // load, and a file written over several loads is closed while a source diskette is in
    // the drive and continued at its end afterwards. Each prompt is answered by the diskette
    // it asks for; the key script grows one answer per run until the installation ends.
    const std::string script =
        "DEFINEMEDIA\nBackup One\nENDDEFINEMEDIA\n"
        "[INSTALLATIONDIRECTORY] := A:\\PROD\nQUEALLFILES\nGETQUEDFILES\n";
    const std::string machine = SetMachine("[\"disk1\", \"disk2\", \"dest\", \"disk2\"]");
    const std::pair<const char*, int> prompts[] = {
        {"original Disk One", 1}, {"original Disk Two", 2}, {"new Backup One", 3}};
    std::string keys;
    int destination_prompts = 0;
    RunOutcome o;
    for (int round = 0; round < 80; ++round) {
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{script};
        c.keys = keys;
        c.prepare = [](const fs::path& root) { fs::create_directories(root / "dest"); };
        c.before_loop = [](kvx::Run& run) {
            run.pc.memory_free_bytes = 10000 + 40214 + 4096 + 2 * 4096 + 1;
        };
        o = RunSet(c, machine);
        if (o.status != kExitKeysExhausted) {
            EXPECT_TRUE(NoScriptError(o));
            const fs::path dest = root_.path / "dest/PROD";
            EXPECT_TRUE(Installed(dest / "FIRST.TXT", set_, "FIRST.TXT"));
            EXPECT_TRUE(Installed(dest / "SUB/DATA.BIN", set_, "DATA.BIN"));
            EXPECT_TRUE(Installed(dest / "LOCKED.TXT", set_, "LOCKED.TXT"));
            EXPECT_TRUE(Installed(dest / "LAST.TXT", set_, "LAST.TXT"));
            EXPECT_TRUE(NoLeftovers(root_.path / "dest"));
            std::swap(root_.path, fresh.path);
            break;
        }
        const e2e::Snapshot* last = o.Last();
        ASSERT_NE(last, nullptr);
        int medium = 0;
        for (const auto& [text, n] : prompts)
            if (o.ScreenHas(*last, std::string("Please insert the ") + text)) medium = n;
        ASSERT_NE(medium, 0) << "not a prompt:\n" << o.screen_log;
        if (medium == 3) ++destination_prompts;
        keys += "<Media A " + std::to_string(medium) + "> <Enter> ";
        std::swap(root_.path, fresh.path);
    }
    EXPECT_NE(o.status, kExitKeysExhausted) << "never ended";
    EXPECT_GE(destination_prompts, 5);
}

TEST_F(InstallRuns, OntoMediaPassesAndForMedia) {
    // B: holds two destination diskettes. README.TXT goes onto diskette 2, the rest onto
    // diskette 1; the SUB directory is made on each diskette that receives a file in it.
    const std::string machine = DefaultMachine() +
                                "\n[drives.B]\nkind = \"floppy\"\nmedia = [\"b1\", \"b2\"]\n"
                                "inserted = 1\n";
    const std::string define =
        "DEFINEMEDIA\nTarget One\nTarget Two\nENDDEFINEMEDIA\n"
        "[INSTALLATIONDIRECTORY] := B:\\PROD\n";
    {
        Case c{define +
               "QUEFILES ONTOMEDIA 2 TO SUB\nREADME.TXT\nENDQUEFILES\n"
               "QUEFILES ONTOMEDIA 1\nPROG.EXE\nDATA.BIN\nENDQUEFILES\nGETQUEDFILES\n"};
        c.machine = machine;
        c.keys = "<Media B 2> <Enter>";
        c.prepare = [](const fs::path& root) {
            fs::create_directories(root / "b1");
            fs::create_directories(root / "b2");
        };
        const RunOutcome o = RunPackage(c);
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_TRUE(Shows(o, "Please insert the new Target Two"));
        EXPECT_TRUE(Installed(root_.path / "b1/PROD/PROG.EXE", package_, "PROG.EXE"));
        EXPECT_TRUE(Installed(root_.path / "b1/PROD/SUB/DATA.BIN", package_, "DATA.BIN"));
        EXPECT_TRUE(Installed(root_.path / "b2/PROD/SUB/README.TXT", package_, "README.TXT"));
        EXPECT_FALSE(fs::exists(root_.path / "b1/PROD/SUB/README.TXT"));
    }
    {
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{define +
               "QUEFILES ONTOMEDIA 2\nREADME.TXT\nENDQUEFILES\n"
               "QUEFILES ONTOMEDIA 1\nPROG.EXE\nENDQUEFILES\nGETQUEDFILES FORMEDIA 1\n"
               "[NUMBER1] := SIZEOFQUEFORMEDIA 2\n.Tleft=[NUMBER1];\n"};
        c.machine = machine;
        c.keys = "<Enter>";
        c.prepare = [](const fs::path& root) {
            fs::create_directories(root / "b1");
            fs::create_directories(root / "b2");
        };
        const RunOutcome o = RunPackage(c);
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_TRUE(NeverShows(o, "Target Two"));
        EXPECT_TRUE(Installed(root_.path / "b1/PROD/PROG.EXE", package_, "PROG.EXE"));
        EXPECT_FALSE(fs::exists(root_.path / "b1/PROD/README.TXT"));
        EXPECT_TRUE(Shows(o, "left=700;"));
        std::swap(root_.path, fresh.path);
    }
}

// ---- the failure table ----

TEST_F(InstallRuns, ScriptErrorsOfAHostileCatalogue) {
    struct Hostile {
        const char* message;
        std::function<void(kvx::Run&)> spoil;
        const char* script;
    };
    const auto first = [](kvx::Run& run) -> FileEntry& {
        return run.catalogue.file_entries.front();
    };
    const Hostile cases[] = {
        {"invalid header marker", [&](kvx::Run& r) { first(r).record.marker = 0; }, nullptr},
        {"invalid header offset", [&](kvx::Run& r) { first(r).record.data_offset = 0x7FFFFFF0; },
         nullptr},
        {"incomplete library",
         [&](kvx::Run& r) { r.catalogue.file_entries.back().record.compressed_size += 100000; },
         nullptr},
        {"Unrecognized packing type", [&](kvx::Run& r) { first(r).record.packing_type = 0x01; },
         nullptr},
        {"undefined installation directory", [](kvx::Run&) {},
         "DIRECTORYINQUIRY OFF\nQUEALLFILES\nGETQUEDFILES\n"},
        {"invalid FORMEDIA media", [](kvx::Run&) {},
         "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES FORMEDIA TWO\n"},
        {"no library for queued files", [](kvx::Run& r) { r.catalogue.library_in_package = false; },
         "GETQUEDFILES\n"},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.message);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{h.script != nullptr ? h.script : std::string(kInstallAll)};
        c.before_loop = h.spoil;
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(Shows(o, std::string("   ") + h.message + "."));
        EXPECT_TRUE(NoLeftovers(C("")));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, ScriptErrorsOfFailedFileOperations) {
    // Read faults 15 times in a row: the guarded operation asks "Try again?", the answer
    // No gives up and the installation ends the run with its own message.
    struct FaultCase {
        const char* message;
        char drive;
        vpc::FaultOp op;
        uint32_t after_calls;
    };
    const FaultCase cases[] = {
        // The replacement test opens the existing file for its date.
        {"getting time of file", 'C', vpc::FaultOp::Open, 0},
        // The first create on C: is the media check's test file.
        {"creating C:\\PROD\\README.TXT", 'C', vpc::FaultOp::Create, 1},
        {"closing library", 'A', vpc::FaultOp::Close, 0},
    };
    for (const FaultCase& fc : cases) {
        SCOPED_TRACE(fc.message);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{
            "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEFILES\nREADME.TXT\nENDQUEFILES\n"
            "GETQUEDFILES\n"};
        c.keys = "N <Enter>";
        c.prepare = [](const fs::path& root) {
            const fs::path old = root / "drive_c/PROD/README.TXT";
            e2e::WriteFile(old, "old readme");
            fs::last_write_time(old, SourceTime() - std::chrono::hours(48));
        };
        c.before_loop = [fc](kvx::Run& run) {
            for (auto& e : run.catalogue.file_entries) e.record.default_handling = 0x01;
            vpc::FaultProfile fault;
            fault.drive = fc.drive;
            fault.op = fc.op;
            fault.critical = 11;
            fault.times = 15;
            fault.after_calls = fc.after_calls;
            run.pc.profile.faults.push_back(fault);
            run.pc.fault_counters.emplace_back();
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(Shows(o, std::string("   ") + fc.message + "."));
        // The old file stays, or is replaced by the whole new one when only the library's
        // close failed.
        const std::string now = e2e::ReadFile(C("PROD/README.TXT"));
        EXPECT_TRUE(now == "old readme" || now == package_.contents.at("README.TXT"));
        EXPECT_TRUE(NoLeftovers(C("")));
        std::swap(root_.path, fresh.path);
    }
}

TEST_F(InstallRuns, MessagesOfAHostileCatalogue) {
    struct Hostile {
        const char* message;
        std::function<void(kvx::Run&)> spoil;
        std::string keys;
    };
    const Hostile cases[] = {
        {"Directory name problem.",
         [](kvx::Run& r) { r.catalogue.file_entries.front().record.directory_number = 77; },
         "<Enter>"},
        {"Unrecognized replacement code.",
         [](kvx::Run& r) { r.catalogue.file_entries.front().record.default_handling = 0x03; },
         "<Enter> Y"},
        {"Unrecognized handling code.",
         [](kvx::Run& r) { r.catalogue.file_entries.front().record.default_handling = 0x42; },
         "<Enter> Y"},
        // Declining to quit: README.TXT is kept and the other files are installed, from
        // the library opened again.
        {"Unrecognized replacement code.",
         [](kvx::Run& r) { r.catalogue.file_entries.front().record.default_handling = 0x03; },
         "<Enter> N"},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.message);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        Case c{std::string(kInstallAll)};
        c.before_loop = h.spoil;
        c.keys = h.keys;
        c.prepare = [](const fs::path& root) {
            e2e::WriteFile(root / "drive_c/PROD/README.TXT", "old readme");
        };
        const RunOutcome o = RunPackage(c);
        EXPECT_TRUE(Shows(o, h.message));
        EXPECT_EQ(e2e::ReadFile(C("PROD/README.TXT")), "old readme");
        const bool went_on = h.keys == "<Enter> N";
        EXPECT_EQ(fs::exists(C("PROD/SUB/DATA.BIN")), went_on);
        if (went_on) {
            EXPECT_TRUE(Installed(C("PROD/SUB/DATA.BIN"), package_, "DATA.BIN"));
        }
        std::swap(root_.path, fresh.path);
    }
}

TEST(ProgressBars, CellsRoundHalfUpAndNeverNone) {
    struct BarCase {
        uint32_t done, total;
        int cells;
    };
    const BarCase cases[] = {{1, 1000, 1},  {999, 1000, 50}, {0, 0, 50},    {500, 1000, 25},
                             {10, 1000, 1}, {11, 1000, 1},   {30, 1000, 2}, {2000, 1000, 50}};
    for (const BarCase& c : cases)
        EXPECT_EQ(library::BarCells(c.done, c.total), c.cells) << c.done << "/" << c.total;
}

TEST(TransferErrorTexts, ByCriticalCodeAndResult) {
    struct TextCase {
        uint16_t state;
        const char* text;
    };
    const TextCase cases[] = {
        {0x0400, "DOS CRC"},       {0x0600, "DOS seek"},      {0x0800, "\"Sector not found\""},
        {0x0A00, "DOS write"},     {0x0B00, "DOS read"},      {0x0C00, "General failure"},
        {0x0D00, "Unrecognized "}, {0x0000, "Error (0000h)"}, {0x0067, "\"File not open\" "},
        {0x0005, "Unrecognized "}};
    for (const TextCase& c : cases)
        EXPECT_EQ(library::TransferErrorText(c.state), c.text) << std::hex << c.state;
}

// Installing ten times the files reads no more folders: each destination folder is read
// once when it is first looked into, and the installation's own files keep its index
// current without another read (where the host reports changes to its folders).
TEST_F(InstallRuns, FolderReadsDoNotGrowWithTheNumberOfFiles) {
    std::vector<uint64_t> reads;
    for (const int files : {12, 120}) {
        SCOPED_TRACE(files);
        std::vector<Member> members;
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "F%05d.DAT", i);
            members.push_back({name, i % 3 == 0 ? "stored" : "window", 300 + 7 * size_t(i),
                               i % 2 == 0 ? "directory = \"SUB\"\n" : ""});
        }
        const std::string folder = "N" + std::to_string(files);
        const Built built = Build(root_.path / ("pkg" + folder), members);
        e2e::RunSetup setup = e2e::PrepareRun(root_.path);
        fs::copy_file(built.dir / "SETUP.EXE", setup.installer,
                      fs::copy_options::overwrite_existing);
        Case c{"[INSTALLATIONDIRECTORY] := C:\\" + folder + "\nQUEALLFILES\nGETQUEDFILES\n"};
        bool reported = false;
        setup.after_run = [&](kvx::Run& run) {
            const vpc::Medium* m = vpc::ReadyMedium(run.pc, 2);
            const vpc::HostFd root = vpc::host::OpenRoot(*m);
            const auto* index = vpc::detail::FolderIndex(run.pc, *m, root.fd, "");
            reported = index != nullptr && index->watch >= 0;
        };
        const uint64_t before = vpc::host::DirectoryListings();
        const RunOutcome o = Start(setup, c, DefaultMachine());
        reads.push_back(vpc::host::DirectoryListings() - before);
        ASSERT_TRUE(NoScriptError(o));
        if (!reported) GTEST_SKIP() << "the host reports no changes to the drive folder";
        EXPECT_TRUE(Installed(C(folder + "/SUB/F00000.DAT"), built, "F00000.DAT"));
        char last[32];
        std::snprintf(last, sizeof last, "F%05d.DAT", files - 1);
        EXPECT_TRUE(Installed(C(folder + "/" + last), built, last));
    }
    EXPECT_EQ(reads[1], reads[0]);
}

}  // namespace
}  // namespace kvx

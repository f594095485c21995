// COPYFILES and the pattern copy in whole runs: files compared byte for byte with their
// dates and attributes, AS names, missing and refused directories, patterns that find
// nothing, read-only targets, and failures half-way that leave the targets as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/run.h"
#include "core/variables.h"
#include "library/copying.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "tests/platform/services_fixture.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// A modification time with even seconds, which a DOS time stamp keeps exactly.
const fs::file_time_type kStamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

fs::file_time_type EvenSeconds(fs::file_time_type t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
    return fs::file_time_type(std::chrono::seconds(s.count() - s.count() % 2));
}

void Put(const fs::path& path, const std::string& bytes) {
    WriteFile(path, bytes);
    fs::last_write_time(path, EvenSeconds(kStamp));
}

std::string BigBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// The last screen, for the message of a failed check.
std::string Screen(const RunOutcome& o) {
    std::string text;
    if (const Snapshot* s = o.Last()) {
        for (const std::string& row : s->rows) text += row + "\n";
    }
    return text;
}

bool NoTemporaryLeft(const fs::path& dir) {
    if (!fs::exists(dir)) return true;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("~KVX", 0) == 0 ||
            e.path().filename().string().rfind("~kvx", 0) == 0) {
            return false;
        }
    }
    return true;
}

std::map<std::string, uint8_t> Attributes(kvx::Run& run, std::initializer_list<const char*> paths) {
    std::map<std::string, uint8_t> out;
    for (const char* p : paths) {
        const auto r = vpc::DosGetAttributes(run.pc, p);
        out[p] = r.ok() ? r.value : 0xFF;
    }
    return out;
}

// A pattern over several files into a directory two levels deep that does not exist yet:
// every matching file arrives byte for byte with the source's date, time and attributes;
// the read-only source stays read-only; other files stay behind.
TEST(CopyFiles, PatternCopiesEveryMatchKeepingDatesAndAttributes) {
    TempDir temp;
    const std::string big = BigBytes(150'000);  // more than one buffer
    ServiceRun r;
    r.script =
        "COPYFILES TO SUB\\DATA\n"
        "*.TXT\n"
        "ENDCOPYFILES\n"
        "SETEXITMESSAGETO done\n";
    r.files = [&](const fs::path& root) {
        Put(root / "install" / "BIG.TXT", big);
        Put(root / "install" / "RO.TXT", "read only\r\n");
        fs::permissions(root / "install" / "RO.TXT", fs::perms::owner_write,
                        fs::perm_options::remove);
        Put(root / "install" / "EMPTY.TXT", "");
        Put(root / "install" / "OTHER.DAT", "not copied");
    };
    r.hook = [](kvx::Run& run) { SetInstallationDirectory(run.vars, "C:\\PROD"); };
    std::map<std::string, uint8_t> attrs;
    r.after = [&](kvx::Run& run) {
        attrs = Attributes(
            run, {"C:\\PROD\\SUB\\DATA\\RO.TXT", "A:\\RO.TXT", "C:\\PROD\\SUB\\DATA\\BIG.TXT"});
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("done"), std::string::npos);
    const fs::path dest = temp.path / "drive_c" / "PROD" / "SUB" / "DATA";
    EXPECT_TRUE(ReadFile(dest / "BIG.TXT") == big);
    EXPECT_EQ(ReadFile(dest / "RO.TXT"), "read only\r\n");
    ASSERT_TRUE(fs::exists(dest / "EMPTY.TXT"));
    EXPECT_EQ(fs::file_size(dest / "EMPTY.TXT"), 0u);
    EXPECT_FALSE(fs::exists(dest / "OTHER.DAT"));
    for (const char* name : {"BIG.TXT", "RO.TXT", "EMPTY.TXT"}) {
        EXPECT_EQ(fs::last_write_time(dest / name), EvenSeconds(kStamp)) << name;
    }
    EXPECT_EQ(attrs["C:\\PROD\\SUB\\DATA\\RO.TXT"] & vpc::kAttrReadOnly, vpc::kAttrReadOnly);
    EXPECT_EQ(attrs["A:\\RO.TXT"] & vpc::kAttrReadOnly, vpc::kAttrReadOnly);
    EXPECT_EQ(attrs["C:\\PROD\\SUB\\DATA\\BIG.TXT"] & vpc::kAttrReadOnly, 0);
    EXPECT_TRUE(NoTemporaryLeft(dest));
    const Snapshot* exit = o.Last();
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(o.ScreenHas(*exit, "Copying from A:\\ to C:\\PROD\\SUB\\DATA"));
    EXPECT_TRUE(o.ScreenHas(*exit, "BIG.TXT"));
    EXPECT_TRUE(o.ScreenHas(*exit, "EMPTY.TXT"));
}

// Without TO and without an installation directory the user is asked for one first; the
// copy then goes there (made by the copy, since the inquiry creates nothing).
TEST(CopyFiles, NoInstallationDirectoryAsksForOne) {
    TempDir temp;
    ServiceRun r;
    r.keys = "C <Enter> \"APP\" <Enter>";
    r.script =
        "COPYFILES\nX.TXT\nENDCOPYFILES\nSETEXITMESSAGETO \"into [INSTALLATIONDIRECTORY]\"\n";
    r.files = [&](const fs::path& root) { Put(root / "install" / "X.TXT", "x"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("into C:\\APP"), std::string::npos) << o.out;
    EXPECT_NE(o.FindScreen("PLEASE CHOOSE YOUR INSTALLATION DIRECTORY"), nullptr);
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "APP" / "X.TXT"), "x");
}

// AS gives the copy another name; with a wildcard every match goes to that one name and
// the last one stays. QUIETLY writes nothing. A FROM directory other than the installer's.
TEST(CopyFiles, AsNamesAndQuietly) {
    TempDir temp;
    ServiceRun r;
    r.script =
        "COPYFILES FROM C:\\SRC TO C:\\OUT QUIETLY\n"
        "readme.txt as README.DOC\n"
        "*.TXT AS ALL.TXT\n"
        "ENDCOPYFILES\n";
    r.files = [&](const fs::path& root) {
        Put(root / "drive_c" / "SRC" / "A.TXT", "first");
        Put(root / "drive_c" / "SRC" / "README.TXT", "the readme");
        Put(root / "drive_c" / "SRC" / "ZZ.TXT", "last");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err;
    const fs::path out = temp.path / "drive_c" / "OUT";
    EXPECT_EQ(ReadFile(out / "README.DOC"), "the readme");
    EXPECT_EQ(ReadFile(out / "ALL.TXT"), "last");
    EXPECT_FALSE(fs::exists(out / "A.TXT"));
    EXPECT_EQ(ScreensWith(o, "Copying from"), 0);
    EXPECT_EQ(ScreensWith(o, "README.TXT"), 0);
    EXPECT_TRUE(NoTemporaryLeft(out));
}

// A pattern that finds nothing asks whether to go on: Yes copies the next line's file,
// No ends the run before it.
TEST(CopyFiles, NoFilesMatchAsks) {
    for (const char* answer : {"Y", "N"}) {
        TempDir temp;
        ServiceRun r;
        r.keys = answer;
        r.script =
            "COPYFILES TO C:\\OUT\n"
            "NOPE.TXT\n"
            "HERE.TXT\n"
            "ENDCOPYFILES\n"
            "SETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) { Put(root / "install" / "HERE.TXT", "here"); };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, " No files match the general description A:\\NOPE.TXT."), 1)
            << answer;
        EXPECT_EQ(ScreensWith(o, " Do you wish to continue installation anyway?"), 1);
        const bool yes = std::string(answer) == "Y";
        EXPECT_EQ(fs::exists(temp.path / "drive_c" / "OUT" / "HERE.TXT"), yes) << answer;
        EXPECT_EQ(o.out.find("went on") != std::string::npos, yes) << answer;
    }
}

// The directory messages that end the run, each shown once and followed by nothing.
TEST(CopyFiles, RefusedOrMissingDirectoriesEndTheRun) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"COPYFILES FROM A:\\NOPE TO C:\\OUT",
         "Source path A:\\NOPE doesn't exist. Can't continue."},
        {"COPYFILES FROM A:\\TOOLONGNAME1 TO C:\\OUT",
         " Invalid source directory A:\\TOOLONGNAME1"},
        {"COPYFILES TO C:\\A+B", " Invalid destination directory C:\\A+B"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.keys = "x";
        r.script = std::string(c.statement) + "\nX.TXT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) { Put(root / "install" / "X.TXT", "x"); };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, c.message), 1) << c.statement;
        EXPECT_EQ(o.out.find("went on"), std::string::npos) << c.statement;
        EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "OUT" / "X.TXT")) << c.statement;
    }
}

// A read-only target is replaced only when the user agrees; it keeps its bytes otherwise.
TEST(CopyFiles, ReadOnlyTargetAsksFirst) {
    for (const char* answer : {"N", "Y"}) {
        TempDir temp;
        ServiceRun r;
        r.keys = answer;
        r.script = "COPYFILES TO C:\\OUT\nCFG.DAT\nENDCOPYFILES\n";
        r.files = [&](const fs::path& root) {
            Put(root / "install" / "CFG.DAT", "new");
            Put(root / "drive_c" / "OUT" / "CFG.DAT", "old");
            fs::permissions(root / "drive_c" / "OUT" / "CFG.DAT", fs::perms::owner_write,
                            fs::perm_options::remove);
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(ScreensWith(o, "File C:\\OUT\\CFG.DAT is read-only.  Replace it?"), 1);
        EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "CFG.DAT"),
                  std::string(answer) == "Y" ? "new" : "old");
        EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT"));
    }
}

// A key pressed during the copy asks whether to stop; Yes ends the run and the target
// stays as it was.
TEST(CopyFiles, StoppedCopyLeavesTheTarget) {
    TempDir temp;
    ServiceRun r;
    r.keys = "Y !x Y";  // replace the read-only target; a key pressed ahead; stop
    r.script = "COPYFILES TO C:\\OUT\nCFG.DAT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
    r.files = [&](const fs::path& root) {
        Put(root / "install" / "CFG.DAT", BigBytes(100'000));
        Put(root / "drive_c" / "OUT" / "CFG.DAT", "old");
        fs::permissions(root / "drive_c" / "OUT" / "CFG.DAT", fs::perms::owner_write,
                        fs::perm_options::remove);
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, "Do you wish to stop installing?"), 1) << Screen(o);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "CFG.DAT"), "old");
    EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT"));
}

// A write that keeps failing half-way through the second of three files: the user gives
// up, the run ends with the script error, the first file is complete, the second target
// keeps its old bytes and no temporary copy is left behind.
TEST(CopyFiles, FailureHalfWayLeavesTheTargetAsItWas) {
    TempDir temp;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) + R"(
[[faults]]
drive = "C"
op = "write"
critical = 10
after_bytes = 70000
)";
    r.keys = "N x";
    r.script = "COPYFILES TO C:\\OUT\n*.BIN\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
    const std::string one = BigBytes(60'000);
    const std::string two = BigBytes(50'000) + "two";
    r.files = [&](const fs::path& root) {
        Put(root / "install" / "A1.BIN", one);
        Put(root / "install" / "B2.BIN", two);
        Put(root / "install" / "C3.BIN", "three");
        Put(root / "drive_c" / "OUT" / "B2.BIN", "the old two");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, "We had a problem writing a buffer.  Try again?"), 1);
    EXPECT_EQ(ScreensWith(o, "writing copy file destination."), 1);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
    const fs::path out = temp.path / "drive_c" / "OUT";
    EXPECT_TRUE(ReadFile(out / "A1.BIN") == one);
    EXPECT_EQ(ReadFile(out / "B2.BIN"), "the old two");
    EXPECT_FALSE(fs::exists(out / "C3.BIN"));
    EXPECT_TRUE(NoTemporaryLeft(out));
}

// Failures the user gives up on: a source that cannot be opened or read, a search that
// cannot go on. Each ends the run with its own text, and nothing is left half-written.
TEST(CopyFiles, GivenUpFailuresEndTheRun) {
    const struct {
        const char* op;
        const char* question;
        const char* error;
    } cases[] = {
        {"open", "We had a problem opening a file (1).  Try again?", " while FILECOPY.1."},
        {"read", "We had a problem reading a buffer.  Try again?", " while FILECOPY.3."},
        {"findnext", "We had a problem finding next file.  Try again?", "finding next copy file."},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"" + c.op +
                    "\"\ncritical = 11\n";
        r.keys = "N x";
        r.script =
            "COPYFILES FROM C:\\SRC TO C:\\OUT\n*.TXT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) {
            Put(root / "drive_c" / "SRC" / "A.TXT", "a");
            Put(root / "drive_c" / "SRC" / "B.TXT", "b");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, c.question), 1) << c.op << "\n" << Screen(o);
        EXPECT_EQ(ScreensWith(o, c.error), 1) << c.op << "\n" << Screen(o);
        EXPECT_EQ(o.out.find("went on"), std::string::npos) << c.op;
        EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT")) << c.op;
    }
}

// A source that is shorter than the search found it (it shrank in between): the copy
// ends where the file ends now and holds what the file holds.
TEST(CopyOneFile, ShrunkSourceIsCopiedAsItIsNow) {
    TempDir temp;
    ServiceRun r;
    r.files = [&](const fs::path& root) { Put(root / "drive_c" / "SRC" / "A.TXT", "now short"); };
    r.hook = [](kvx::Run& run) {
        vpc::FindRecord found;
        found.name = "A.TXT";
        found.size_bytes = 100'000;  // what the search saw
        found.stamp = vpc::DosDateTimeFromUnix(1'000'000'000);
        MakeDirectoryLevels(run, "C:\\OUT");
        CopyOneFile(run, found, "C:\\SRC", "C:\\OUT", "");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "A.TXT"), "now short");
    EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT"));
}

// The destination cannot be created or closed, or the source cannot be closed, and the
// user gives up: each ends the run with its own text. The source lies on drive D: here,
// so that a fault on one drive hits one side of the copy only.
TEST(CopyFiles, GivenUpCreateOrCloseEndsTheRun) {
    const struct {
        char drive;
        const char* op;
        const char* error;
    } cases[] = {
        {'C', "create", "rewriting destination file."},
        {'C', "close", "closing destination file."},
        {'D', "close", "closing source file."},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "\n[drives.D]\nkind = \"fixed\"\npath = \"drive_d\"\n" +
                    "[[faults]]\ndrive = \"" + std::string(1, c.drive) + "\"\nop = \"" + c.op +
                    "\"\ncritical = 11\n";
        r.keys = "N x";
        r.script =
            "COPYFILES FROM D:\\SRC TO C:\\OUT\nA.TXT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) {
            Put(root / "drive_d" / "SRC" / "A.TXT", "a");
            Put(root / "drive_c" / "OUT" / "A.TXT", "old");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, c.error), 1) << c.op << "\n" << Screen(o);
        EXPECT_EQ(o.out.find("went on"), std::string::npos) << c.op;
        if (c.drive == 'C') {
            EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "A.TXT"), "old") << c.op;
        }
        EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT")) << c.op;
    }
}

// A drive that fills up: the disk-space message, the partial copy erased, the old target
// kept, the run ended.
TEST(CopyFiles, ShortWriteOnAFullDrive) {
    TempDir temp;
    ServiceRun r;
    r.machine = R"(
[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"
free_bytes = 40000
)";
    r.keys = "x";
    r.script = "COPYFILES TO C:\\OUT\nBIG.BIN\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
    r.files = [&](const fs::path& root) {
        Put(root / "install" / "BIG.BIN", BigBytes(100'000));
        Put(root / "drive_c" / "OUT" / "BIG.BIN", "old");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, " Sorry, but inadequate disk space is available for the files"), 1);
    EXPECT_EQ(ScreensWith(o, " required to be copied during this installation process."), 1);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "BIG.BIN"), "old");
    EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT"));
}

// The last step of a copy cannot set the copy's date or its attributes. An error the
// report cannot fix ends the run: a copy without its date never takes the target's name,
// one without its attributes is in place already. A drive not ready asks for the door
// and the step is done again, so the copy gets its date and the run goes on.
TEST(CopyFiles, LastStepFailuresAreReportedAsFileCopySix) {
    const struct {
        const char* fault;
        const char* shown;
        const char* target;  // what the target holds afterwards
        bool goes_on;
    } cases[] = {
        {"op = \"setdate\"\ncritical = 11\n", "Code is 0B1E while FILECOPY.6.", "old", false},
        {"op = \"setattr\"\ncritical = 11\n", "Code is 0B1E while FILECOPY.6.", "copied", false},
        {"op = \"setdate\"\ncritical = 2\ntimes = 1\n",
         "Please close drive C's door or check the media.", "copied", true},
        {"op = \"setattr\"\ncritical = 2\ntimes = 1\n",
         "Please close drive C's door or check the media.", "copied", true},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\n" + c.fault;
        r.keys = "x";
        r.script = "COPYFILES TO C:\\OUT\nA.TXT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) {
            Put(root / "install" / "A.TXT", "copied");
            WriteFile(root / "drive_c" / "OUT" / "A.TXT", "old");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, c.shown), 1) << c.fault << Screen(o);
        EXPECT_EQ(o.out.find("went on") != std::string::npos, c.goes_on) << c.fault;
        const fs::path copy = temp.path / "drive_c" / "OUT" / "A.TXT";
        EXPECT_EQ(ReadFile(copy), c.target) << c.fault;
        if (c.goes_on) {
            EXPECT_EQ(fs::last_write_time(copy), EvenSeconds(kStamp)) << c.fault;
        }
        EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT")) << c.fault;
    }
}

// A read-only target the user keeps: the source cannot be closed and the user gives up.
TEST(CopyFiles, KeptReadOnlyTargetAndASourceThatWillNotClose) {
    TempDir temp;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                "\n[drives.D]\nkind = \"fixed\"\npath = \"drive_d\"\n"
                "[[faults]]\ndrive = \"D\"\nop = \"close\"\ncritical = 11\n";
    r.keys = "N N x";
    r.script = "COPYFILES FROM D:\\SRC TO C:\\OUT\nA.TXT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
    r.files = [&](const fs::path& root) {
        Put(root / "drive_d" / "SRC" / "A.TXT", "new");
        Put(root / "drive_c" / "OUT" / "A.TXT", "old");
        fs::permissions(root / "drive_c" / "OUT" / "A.TXT", fs::perms::owner_write,
                        fs::perm_options::remove);
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, "File C:\\OUT\\A.TXT is read-only.  Replace it?"), 1) << Screen(o);
    EXPECT_EQ(ScreensWith(o, "We had a problem closing a file.  Try again?"), 1) << Screen(o);
    EXPECT_EQ(ScreensWith(o, "closing source."), 1) << Screen(o);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "A.TXT"), "old");
}

// A drive that fills up, and then the partial copy cannot be closed or erased: the
// disk-space message first, then the script error of the step the user gave up on. The
// old target stays; once the erasure works again the partial copy is gone too.
TEST(CopyFiles, FullDriveThenTheCopyWillNotCloseOrErase) {
    const struct {
        std::string fault;
        const char* error;
    } cases[] = {
        {"op = \"close\"\ncritical = 11\n", "closing files."},
        {"op = \"erase\"\ncritical = 11\ntimes = " + std::to_string(kSilentRetryLimit) + "\n",
         "erasing files."},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = R"(
[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"
free_bytes = 40000

[[faults]]
drive = "C"
)" + c.fault;
        r.keys = "x N x";
        r.script = "COPYFILES TO C:\\OUT\nBIG.BIN\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) {
            Put(root / "install" / "BIG.BIN", BigBytes(100'000));
            Put(root / "drive_c" / "OUT" / "BIG.BIN", "old");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, " Sorry, but inadequate disk space is available for the files"), 1)
            << c.error;
        EXPECT_EQ(ScreensWith(o, c.error), 1) << c.error << Screen(o);
        EXPECT_EQ(o.out.find("went on"), std::string::npos);
        EXPECT_EQ(ReadFile(temp.path / "drive_c" / "OUT" / "BIG.BIN"), "old");
        EXPECT_TRUE(NoTemporaryLeft(temp.path / "drive_c" / "OUT")) << c.error;
    }
}

// Too little memory for a copy buffer: the three lines and the end of the run.
TEST(CopyFiles, NotEnoughMemory) {
    TempDir temp;
    ServiceRun r;
    r.machine = "free_memory_bytes = 3000\n" + std::string(kBaseMachine);
    r.keys = "x";
    r.script = "COPYFILES TO C:\\OUT\nX.TXT\nENDCOPYFILES\nSETEXITMESSAGETO went on\n";
    r.files = [&](const fs::path& root) { Put(root / "install" / "X.TXT", "x"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, " Sorry, but not enough memory is available to do file copying."), 1);
    EXPECT_EQ(ScreensWith(o, " Consequently, we must discontinue this installation process."), 1);
    EXPECT_EQ(ScreensWith(o, " Temporary unloading of any memory resident programs may help."), 1);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "OUT" / "X.TXT"));
}

// DELETEFILES erases normal, read-only and hidden files and lists them; a hidden read-only
// file and a system file stay, as do files of other patterns.
TEST(DeleteFiles, ErasesOnlyPlainReadOnlyAndHiddenFiles) {
    TempDir temp;
    ServiceRun r;
    r.script =
        "DELETEFILES FROM C:\\APP\n*.CFG\nNONE.*\nENDDELETEFILES\nSETEXITMESSAGETO went on\n";
    r.files = [&](const fs::path& root) {
        for (const char* name : {"N.CFG", "R.CFG", "H.CFG", "HR.CFG", "S.CFG", "KEEP.TXT"}) {
            Put(root / "drive_c" / "APP" / name, name);
        }
    };
    r.hook = [](kvx::Run& run) {
        (void)vpc::DosSetAttributes(run.pc, "C:\\APP\\R.CFG", vpc::kAttrReadOnly);
        (void)vpc::DosSetAttributes(run.pc, "C:\\APP\\H.CFG", vpc::kAttrHidden);
        (void)vpc::DosSetAttributes(run.pc, "C:\\APP\\HR.CFG",
                                    vpc::kAttrHidden | vpc::kAttrReadOnly);
        (void)vpc::DosSetAttributes(run.pc, "C:\\APP\\S.CFG", vpc::kAttrSystem);
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("went on"), std::string::npos);
    const fs::path app = temp.path / "drive_c" / "APP";
    for (const char* gone : {"N.CFG", "R.CFG", "H.CFG"})
        EXPECT_FALSE(fs::exists(app / gone)) << gone;
    for (const char* kept : {"HR.CFG", "S.CFG", "KEEP.TXT"})
        EXPECT_TRUE(fs::exists(app / kept)) << kept;
    const Snapshot* exit = o.Last();
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(o.ScreenHas(*exit, "Deleting the following files from C:\\APP:"));
    EXPECT_TRUE(o.ScreenHas(*exit, "  C:\\APP\\N.CFG"));
    EXPECT_TRUE(o.ScreenHas(*exit, "  C:\\APP\\R.CFG"));
    EXPECT_FALSE(o.ScreenHas(*exit, "HR.CFG"));
}

// QUIETLY lists nothing; the installation directory is the default.
TEST(DeleteFiles, QuietlyInTheInstallationDirectory) {
    TempDir temp;
    ServiceRun r;
    r.script = "DELETEFILES QUIETLY\nOLD.DAT\nENDDELETEFILES\n";
    r.hook = [](kvx::Run& run) { SetInstallationDirectory(run.vars, "C:\\APP"); };
    r.files = [&](const fs::path& root) { Put(root / "drive_c" / "APP" / "OLD.DAT", "old"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "APP" / "OLD.DAT"));
    EXPECT_EQ(ScreensWith(o, "Deleting the following files"), 0);
}

// A DELETEFILES directory without a drive is searched as written, from the current
// directory: it is not completed against the installation directory.
TEST(DeleteFiles, RelativeDirectoryIsTakenFromTheCurrentDirectory) {
    TempDir temp;
    ServiceRun r;
    r.script = "CHANGEDIRECTORYTO C:\\WORK\nDELETEFILES FROM SUB QUIETLY\n*.TMP\nENDDELETEFILES\n";
    r.hook = [](kvx::Run& run) { SetInstallationDirectory(run.vars, "C:\\APP"); };
    r.files = [&](const fs::path& root) {
        Put(root / "drive_c" / "WORK" / "SUB" / "A.TMP", "work");
        Put(root / "drive_c" / "APP" / "SUB" / "A.TMP", "app");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "WORK" / "SUB" / "A.TMP"));
    EXPECT_TRUE(fs::exists(temp.path / "drive_c" / "APP" / "SUB" / "A.TMP"));
}

// Every file of a fixed drive's root: the warning in the window; N redraws the screen,
// says why and ends the run with the files in place, Y deletes them.
TEST(DeleteFiles, RootOfAFixedDriveAsksFirst) {
    for (const char* answer : {"N", "Y"}) {
        TempDir temp;
        ServiceRun r;
        r.keys = std::string(answer) + " x";
        r.script = "DELETEFILES FROM C:\\\n*.*\nENDDELETEFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) { Put(root / "drive_c" / "ROOT.TXT", "root"); };
        const RunOutcome o = Go(r, temp);
        const bool yes = std::string(answer) == "Y";
        EXPECT_GE(ScreensWith(o, "We're ready to delete all files in the root directory"), 1);
        EXPECT_GE(ScreensWith(o, "of fixed drive C."), 1);
        EXPECT_GE(
            ScreensWith(o, "Are you sure that doing so is OK?  You must be absolutely certain!"),
            1);
        EXPECT_GE(ScreensWith(o, "Press Y for Yes or N for No."), 1);
        EXPECT_EQ(ScreensWith(
                      o, "Since such a deletion is undesirable, this particular installation") > 0,
                  !yes);
        EXPECT_EQ(ScreensWith(o, "option can't be completed.") > 0, !yes);
        EXPECT_EQ(fs::exists(temp.path / "drive_c" / "ROOT.TXT"), !yes) << answer;
        EXPECT_EQ(o.out.find("went on") != std::string::npos, yes) << answer;
    }
}

// DELETEDIRECTORY: an empty directory goes without a question; one with files asks, and
// No keeps everything; a directory that still holds a subdirectory stays, emptied of its
// files; a refused name ends the run.
TEST(DeleteDirectory, EmptyAsksNothingFullAsksFirst) {
    const struct {
        const char* keys;
        bool with_files;
        bool with_subdirectory;
        bool asked;
        bool files_left;
        bool directory_left;
    } cases[] = {
        {"", false, false, false, false, false},
        {"N", true, false, true, true, true},
        {"Y", true, false, true, false, false},
        {"Y", true, true, true, false, true},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.keys = c.keys;
        r.script = "DELETEDIRECTORY C:\\OLD\nDELETEDIRECTORY C:\\NOTHERE\n";
        r.files = [&](const fs::path& root) {
            fs::create_directories(root / "drive_c" / "OLD");
            if (c.with_files) Put(root / "drive_c" / "OLD" / "A.TXT", "a");
            if (c.with_subdirectory) fs::create_directories(root / "drive_c" / "OLD" / "SUB");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        const fs::path old = temp.path / "drive_c" / "OLD";
        EXPECT_EQ(
            ScreensWith(o, "Directory C:\\OLD contains files. Remove it and erase contents?") > 0,
            c.asked)
            << c.keys;
        EXPECT_EQ(fs::exists(old / "A.TXT"), c.files_left) << c.keys;
        EXPECT_EQ(fs::exists(old), c.directory_left) << c.keys;
    }
}

// An erasure the user gives up on: the first file of a deletion, or a later one. The
// files before it are gone, the one that failed and those after it stay.
TEST(DeleteFiles, ErasureGivenUpEndsTheRun) {
    const struct {
        const char* after_calls;
        const char* error;
        std::vector<const char*> left;
    } cases[] = {
        {"0", "finding file for erasure.", {"A.TMP", "B.TMP", "C.TMP"}},
        {"1", "finding next file for erasure.", {"B.TMP", "C.TMP"}},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[[faults]]\ndrive = \"C\"\nop = \"erase\"\ncritical = 11\nafter_calls = " +
                    c.after_calls + "\n";
        r.keys = "N x";
        r.script = "DELETEFILES FROM C:\\APP\n*.TMP\nENDDELETEFILES\nSETEXITMESSAGETO went on\n";
        r.files = [&](const fs::path& root) {
            for (const char* name : {"A.TMP", "B.TMP", "C.TMP"})
                Put(root / "drive_c" / "APP" / name, name);
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, "We had a problem erasing a file.  Try again?"), 1) << Screen(o);
        EXPECT_EQ(ScreensWith(o, c.error), 1) << c.error << Screen(o);
        EXPECT_EQ(o.out.find("went on"), std::string::npos);
        for (const char* name : {"A.TMP", "B.TMP", "C.TMP"}) {
            const bool left = std::find_if(c.left.begin(), c.left.end(), [&](const char* n) {
                                  return std::string(n) == name;
                              }) != c.left.end();
            EXPECT_EQ(fs::exists(temp.path / "drive_c" / "APP" / name), left) << c.error << name;
        }
    }
}

// A directory that cannot be removed after its files are erased: nothing is said and the
// run goes on.
TEST(DeleteDirectory, RemovalRefusedIsNotReported) {
    TempDir temp;
    ServiceRun r;
    r.machine =
        std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"rmdir\"\ncritical = 11\n";
    r.keys = "Y";
    r.script = "DELETEDIRECTORY C:\\OLD\nSETEXITMESSAGETO went on\n";
    r.files = [&](const fs::path& root) { Put(root / "drive_c" / "OLD" / "A.TXT", "a"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("went on"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "OLD" / "A.TXT"));
    EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / "OLD"));
    EXPECT_EQ(ScreensWith(o, "Try again?"), 0);
}

TEST(DeleteDirectory, RefusedNameIsAScriptError) {
    ServiceRun r;
    r.keys = "x";
    r.script = "DELETEDIRECTORY C:\\A+B\nSETEXITMESSAGETO went on\n";
    const RunOutcome o = Go(r);
    EXPECT_EQ(ScreensWith(o, "invalid destination directory C:\\A+B."), 1);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
}

}  // namespace
}  // namespace kvx::e2e

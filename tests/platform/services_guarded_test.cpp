// The guarded file operations inside whole runs: silent retries and the try-again
// question, every branch of the error report, the door and media prompts, the existence
// tests, text lines and the stop question.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "tests/platform/services_fixture.h"
#include "tests/ui/ui_test_util.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadQuestion = "We had a problem reading a buffer.  Try again?";
constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";
constexpr std::string_view kWriteProtected =
    "Media is write protected; please correct the situation.";

std::string ReadFaultMachine(const std::string& times_line) {
    return std::string(kBaseMachine) + R"(
[[faults]]
drive = "C"
op = "read"
critical = 11
)" + times_line +
           "\n";
}

// Fourteen read faults pass without a word; from the fifteenth on every failure asks, and
// Yes tries again. The data read after the retries is the file's.
TEST(GuardedLoop, TransientFailuresRetrySilentlyThenAsk) {
    const struct {
        const char* name;
        std::string times;
        std::string keys;
        int questions;
        bool ok;
    } cases[] = {
        {"fourteen failures", "times = 14", "", 0, true},
        {"fifteen failures", "times = 15", "Y", 1, true},
        {"sixteen failures", "times = 16", "Y Y", 2, true},
        {"always failing, No", "", "Y N", 2, false},
    };
    for (const auto& c : cases) {
        bool ok = false;
        uint32_t actual = 0;
        uint16_t state = 0;
        std::vector<uint8_t> buffer(16);
        ServiceRun r;
        r.machine = ReadFaultMachine(c.times);
        r.keys = c.keys;
        r.files = [](const fs::path& root) { WriteFile(root / "drive_c/DATA.BIN", "0123456789"); };
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "C:\\DATA.BIN";
            ASSERT_TRUE(GuardedFileOp(run, FileOp::OpenRecord1, f));
            ok = GuardedBlockRead(run, f, buffer, 16, actual);
            state = run.guard.file_error_state;
            GuardedFileOp(run, FileOp::Close, f);
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.screen_log;
        EXPECT_EQ(ScreensWith(o, kReadQuestion), c.questions) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(actual, 10u) << c.name;
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789") << c.name;
        } else {
            EXPECT_EQ(HighByte(state), static_cast<uint8_t>(vpc::CriticalCode::ReadFault))
                << c.name;
        }
    }
}

// Plain DOS errors and critical errors outside the handled set end the run with their
// report text.
TEST(ReportFileError, FatalTextsEndTheRun) {
    const struct {
        const char* name;
        std::string extra_machine;
        FileOp op;
        const char* file;
        bool read_only;
        const char* message;
    } cases[] = {
        {"missing file opened with code 0", "", FileOp::OpenRecord1, "C:\\MISSING.TXT", false,
         "Code is 0002 while opening a file (1)"},
        {"read-only target", "", FileOp::Create, "C:\\LOCKED.TXT", true, "file is read-only"},
        {"missing directory", "", FileOp::CreateRecord1, "C:\\NODIR\\X.TXT", false,
         "Code is 0003 while creating a file (1)"},
        {"erase of a missing file", "", FileOp::Erase, "C:\\GONE.TXT", false,
         "Code is 0002 while erasing a file"},
        {"unknown unit", "[[faults]]\ndrive = \"C\"\nop = \"open\"\ncritical = 1\n", FileOp::Open,
         "C:\\LOCKED.TXT", false, "Code is 0114 while opening a file"},
    };
    for (const auto& c : cases) {
        bool returned = false;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + c.extra_machine;
        r.keys = "<Enter>";
        r.files = [&](const fs::path& root) {
            const fs::path p = root / "drive_c/LOCKED.TXT";
            WriteFile(p, "x");
            if (c.read_only) fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
        };
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = c.file;
            GuardedFileOp(run, c.op, f);
            returned = true;
        };
        const RunOutcome o = Go(r);
        EXPECT_FALSE(returned) << c.name;
        const Snapshot* s = o.FindScreen(kErrorTitle);
        ASSERT_NE(s, nullptr) << c.name << "\n" << o.screen_log;
        EXPECT_TRUE(o.ScreenHas(*s, c.message)) << c.name << "\n" << o.screen_log;
        EXPECT_EQ(o.out.find("done"), std::string::npos) << c.name;
    }
}

// Each open or create sets the record size its code names, which block transfers count
// in; code 4 does nothing, succeeds and leaves no error behind.
TEST(GuardedFileOp, RecordSizesAndTheEmptyOperation) {
    const struct {
        FileOp op;
        uint16_t record_bytes;
        uint32_t records_read;  // whole records of the 300-byte file, asking for 3
    } cases[] = {
        {FileOp::OpenRecord1, 1, 3},
        {FileOp::Open, 128, 2},
    };
    for (const auto& c : cases) {
        uint16_t record_bytes = 0;
        uint32_t actual = 0;
        ServiceRun r;
        r.files = [](const fs::path& root) {
            WriteFile(root / "drive_c/DATA.BIN", std::string(300, 'd'));
        };
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "C:\\DATA.BIN";
            ASSERT_TRUE(GuardedFileOp(run, c.op, f));
            record_bytes = f.record_bytes;
            std::vector<uint8_t> buffer(3 * 128);
            ASSERT_TRUE(GuardedBlockRead(run, f, buffer, 3, actual));
            GuardedFileOp(run, FileOp::Close, f);
        };
        Go(r);
        EXPECT_EQ(record_bytes, c.record_bytes) << static_cast<int>(c.op);
        EXPECT_EQ(actual, c.records_read) << static_cast<int>(c.op);
    }

    bool ok = false;
    uint16_t state = 0xFFFF;
    TempDir temp;
    ServiceRun r;
    r.hook = [&](kvx::Run& run) {
        GuardedFile f;
        f.name = "C:\\NOTHING.TXT";
        run.guard.file_error_state = 0x0002;
        ok = GuardedFileOp(run, FileOp::Nothing, f);
        state = run.guard.file_error_state;
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_TRUE(ok);
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(fs::exists(temp.path / "drive_c/NOTHING.TXT"));
    EXPECT_EQ(o.snapshots.size(), 1u) << o.screen_log;
}

// Plain DOS errors of the other members end the run with their own report text: a file
// that was never opened (invalid handle 6) and a rename of a missing file.
TEST(ReportFileError, EachMemberReportsWithItsText) {
    const struct {
        const char* name;
        void (*call)(kvx::Run&, GuardedFile&);
        const char* message;
    } cases[] = {
        {"seek", [](kvx::Run& run, GuardedFile& f) { GuardedSeek(run, f, 1); },
         "Code is 0006 while file seek operation"},
        {"block read",
         [](kvx::Run& run, GuardedFile& f) {
             std::vector<uint8_t> buffer(128);
             uint32_t actual = 0;
             GuardedBlockRead(run, f, buffer, 1, actual);
         },
         "Code is 0006 while reading a buffer"},
        {"block write",
         [](kvx::Run& run, GuardedFile& f) {
             const std::vector<uint8_t> data(128, 'w');
             uint32_t actual = 0;
             GuardedBlockWrite(run, f, data, 1, actual);
         },
         "Code is 0006 while writing a buffer"},
        {"close", [](kvx::Run& run, GuardedFile& f) { GuardedFileOp(run, FileOp::Close, f); },
         "Code is 0006 while closing a file"},
        {"rename", [](kvx::Run& run, GuardedFile& f) { GuardedRename(run, f, "C:\\OTHER.TXT"); },
         "Code is 0002 while renaming a file"},
    };
    for (const auto& c : cases) {
        bool returned = false;
        ServiceRun r;
        r.keys = "<Enter>";
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "C:\\MISSING.TXT";
            c.call(run, f);
            returned = true;
        };
        const RunOutcome o = Go(r);
        EXPECT_FALSE(returned) << c.name;
        EXPECT_NE(o.FindScreen(c.message), nullptr) << c.name << "\n" << o.screen_log;
    }
}

TEST(GuardedTextFileOp, OtherCodesAreRefused) {
    ServiceRun r;
    r.keys = "<Enter>";
    r.hook = [](kvx::Run& run) {
        GuardedFile f;
        f.name = "C:\\X.TXT";
        GuardedTextFileOp(run, FileOp::OpenRecord1, f);
    };
    const RunOutcome o = Go(r);
    EXPECT_NE(o.FindScreen("illegal text file operation request"), nullptr) << o.screen_log;
}

// An open door shows the door message; the operation is tried again after the key, and
// succeeds once the door is closed.
TEST(ReportFileError, OpenDoorAsksUntilClosed) {
    for (const auto& [keys, messages] :
         {std::pair{"<Door A closed> x", 1}, std::pair{"x <Door A closed> x", 2}}) {
        bool ok = false;
        bool door_flag = false;
        ServiceRun r;
        r.keys = keys;
        r.hook = [&](kvx::Run& run) {
            vpc::SetDoorOpen(run.pc, 'A', true);
            GuardedFile f;
            f.name = "A:\\SCRIPT.INF";
            ok = GuardedFileOp(run, FileOp::Open, f);
            door_flag = run.messages.drive_door_open;
            GuardedFileOp(run, FileOp::Close, f);
        };
        const RunOutcome o = Go(r);
        EXPECT_TRUE(ok) << keys;
        EXPECT_TRUE(door_flag) << keys;
        EXPECT_EQ(ScreensWith(o, "Please close drive A's door or check the media."), messages)
            << keys << "\n"
            << o.screen_log;
        EXPECT_NE(o.out.find("done"), std::string::npos);
    }
}

// A write-protected diskette fails at once every time: the media text is shown and Esc
// gives up, so the operation cannot loop for ever.
TEST(ReportFileError, WriteProtectIsShownAndEscGivesUp) {
    for (const auto& [keys, prompts] : {std::pair{"<Esc>", 1}, std::pair{"x x <Esc>", 3}}) {
        bool ok = true;
        uint16_t state = 0;
        bool flag = false;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\nwrite_protected = true\n";
        r.files = [](const fs::path& root) { fs::create_directories(root / "disk_b"); };
        r.keys = keys;
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "B:\\NEW.TXT";
            ok = GuardedFileOp(run, FileOp::Create, f);
            state = run.guard.file_error_state;
            flag = run.guard.media_write_protected;
        };
        const RunOutcome o = Go(r);
        EXPECT_FALSE(ok) << keys;
        EXPECT_EQ(HighByte(state), vpc::kWriteProtectStoredAs) << keys;
        EXPECT_TRUE(flag) << keys;
        EXPECT_EQ(ScreensWith(o, kWriteProtected), prompts) << keys << "\n" << o.screen_log;
        EXPECT_NE(o.out.find("done"), std::string::npos) << keys;
    }
}

// Errors the report records without a word get the media text, and Esc gives up; an
// unknown media type shows its own message and waits for one more key.
TEST(ReportFileError, SilentCriticalErrorsGetAPrompt) {
    const struct {
        uint8_t code;
        const char* text;
        const char* keys;
        bool ok;
    } cases[] = {
        {12, "General failure error or unformatted media.", "<Esc>", false},
        {9, "Printer out of paper error or unformatted media.", "<Esc>", false},
    };
    for (const auto& c : cases) {
        bool ok = true;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"create\"\n" +
                    "critical = " + std::to_string(c.code) + "\n";
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "C:\\NEW.TXT";
            ok = GuardedFileOp(run, FileOp::Create, f);
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(ok, c.ok) << int{c.code};
        EXPECT_EQ(ScreensWith(o, c.text), 1) << int{c.code} << "\n" << o.screen_log;
    }
}

TEST(ReportFileError, UnknownMediaWaitsForAnotherKey) {
    bool ok = false;
    uint8_t answer = 0;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                "[[faults]]\ndrive = \"C\"\nop = \"create\"\ncritical = 7\ntimes = 15\n";
    // An unknown media type counts as transient in the guarded loop (fifteen failures ask
    // once); the report's own branch is reached by the direct call.
    r.keys = "Y a b";
    r.hook = [&](kvx::Run& run) {
        GuardedFile f;
        f.name = "C:\\NEW.TXT";
        ok = GuardedFileOp(run, FileOp::Create, f);
        GuardedFileOp(run, FileOp::Close, f);
        run.guard.file_error_state = 0x0700;
        ReportFileError(run, "testing");
        answer = run.messages.short_answer;
    };
    const RunOutcome o = Go(r);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ScreensWith(o, "We had a problem creating a file.  Try again?"), 1);
    EXPECT_EQ(ScreensWith(o, "Unrecognized disk format."), 1) << o.screen_log;
    EXPECT_EQ(answer, 'B');
}

// Directory searches report "not found" in the result, not as a failure.
TEST(GuardedFindFirst, NotFoundIsTheCallersResult) {
    std::vector<std::pair<bool, uint8_t>> got;
    ServiceRun r;
    r.files = [](const fs::path& root) { WriteFile(root / "drive_c/A.BAT", "x"); };
    r.hook = [&](kvx::Run& run) {
        for (const char* pattern : {"C:\\*.BAT", "C:\\*.XYZ", "C:\\NONE\\*.*"}) {
            GuardedSearch s;
            const bool ok = GuardedFindFirst(run, pattern, kFileExistsAttributes, s);
            got.emplace_back(ok, s.dos_result);
        }
    };
    Go(r);
    const std::vector<std::pair<bool, uint8_t>> want = {{true, 0}, {true, 18}, {true, 3}};
    EXPECT_EQ(got, want);
}

// A search on unformatted media asks for a formatted one and searches again.
TEST(GuardedFindFirst, UnformattedMediaAsksForAFormattedOne) {
    for (const auto& [times, prompts] : {std::pair{1, 1}, std::pair{2, 2}}) {
        bool ok = false;
        uint8_t result = 0xFF;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\n"
                    "[[faults]]\ndrive = \"B\"\nop = \"search\"\ncritical = 12\ntimes = " +
                    std::to_string(times) + "\n";
        r.files = [](const fs::path& root) { WriteFile(root / "disk_b/F.TXT", "x"); };
        r.keys = times == 1 ? "x" : "x <Esc>";
        r.hook = [&](kvx::Run& run) {
            GuardedSearch s;
            ok = GuardedFindFirst(run, "B:\\*.*", kAllAttributes, s);
            result = s.dos_result;
        };
        const RunOutcome o = Go(r);
        EXPECT_TRUE(ok) << times;
        EXPECT_EQ(result, 0) << times;
        EXPECT_EQ(ScreensWith(o, "Please place a formatted media into drive B."), prompts)
            << times << "\n"
            << o.screen_log;
    }
}

TEST(FileExists, WildcardsDirectoriesAndAbsentDrives) {
    std::vector<bool> got;
    ServiceRun r;
    r.files = [](const fs::path& root) {
        WriteFile(root / "drive_c/AUTOEXEC.BAT", "x");
        fs::create_directories(root / "drive_c/SUB.BAT");
        fs::create_directories(root / "drive_c/EMPTY");
    };
    r.hook = [&](kvx::Run& run) {
        for (const char* name : {"C:\\*.BAT", "C:\\AUTOEXEC.BAT", "C:\\EMPTY\\*.BAT", "C:\\SUB.BAT",
                                 "Q:\\AUTOEXEC.BAT", "1:\\X", "C:\\NODIR\\X"}) {
            got.push_back(FileExists(run, name));
        }
    };
    Go(r);
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, false, false, false, false}));
}

// A search failing with a disk error: transient ones are retried and asked about, others
// are reported with the media text, where Esc gives up and the file counts as missing.
TEST(FileExists, DiskErrorsDuringTheSearch) {
    const struct {
        const char* fault;
        const char* keys;
        bool exists;
        const char* text;
        int shown;
    } cases[] = {
        {"critical = 11\ntimes = 14", "", true, "Try again?", 0},
        {"critical = 11\ntimes = 15", "Y", true,
         "We had a problem checking for file existence.  Try again?", 1},
        {"critical = 11", "N", false, "We had a problem checking for file existence.  Try again?",
         1},
        {"critical = 12\ntimes = 1", "x", true, "General failure error or unformatted media.", 1},
        {"critical = 12", "<Esc>", false, "General failure error or unformatted media.", 1},
    };
    for (const auto& c : cases) {
        bool exists = !c.exists;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"search\"\n" +
                    c.fault + "\n";
        r.files = [](const fs::path& root) { WriteFile(root / "drive_c/HERE.TXT", "x"); };
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) { exists = FileExists(run, "C:\\HERE.TXT"); };
        const RunOutcome o = Go(r);
        EXPECT_EQ(exists, c.exists) << c.fault;
        EXPECT_EQ(ScreensWith(o, c.text), c.shown) << c.fault << "\n" << o.screen_log;
    }
}

// A write that does not fit on the diskette stops short; that is not an error.
TEST(GuardedBlockWrite, ShortWriteOnAFullDiskette) {
    bool ok = false;
    uint32_t actual = 0;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\nfree_bytes = 1024\n";
    r.files = [](const fs::path& root) { fs::create_directories(root / "disk_b"); };
    r.hook = [&](kvx::Run& run) {
        GuardedFile f;
        f.name = "B:\\BIG.DAT";
        ASSERT_TRUE(GuardedFileOp(run, FileOp::CreateRecord1, f));
        const std::vector<uint8_t> data(5000, 0x5A);
        ok = GuardedBlockWrite(run, f, data, 5000, actual);
        GuardedFileOp(run, FileOp::Close, f);
    };
    const RunOutcome o = Go(r);
    EXPECT_TRUE(ok);
    EXPECT_GT(actual, 0u);
    EXPECT_LT(actual, 5000u);
    EXPECT_EQ(o.snapshots.size(), 1u) << o.screen_log;
}

// A transfer retried after a transient failure first puts the file position back where
// the failed pass started. The seek faults start after the caller's own seek; with one
// more call let through they hit the re-seek: a few are retried without a word and the
// retried transfer starts at the caller's position; a re-seek that keeps failing asks,
// and No ends the run with the re-seek text. A fault on the transfer's reading of its
// position is retried too, so the position put back is still the caller's.
TEST(GuardedBlockTransfer, RetrySeeksBackToWhereThePassStarted) {
    const struct {
        const char* name;
        const char* transfer_op;  // "read" or "write"
        int seek_after_calls;     // 1: the position read fails first; 2: the re-seek
        const char* seek_times;   // "" = always fails
        const char* keys;
        int seek_questions;
        const char* fatal;  // "" = the transfer succeeds
    } cases[] = {
        {"read, re-seek retried silently", "read", 2, "times = 14", "", 0, ""},
        {"write, re-seek retried silently", "write", 2, "times = 14", "", 0, ""},
        {"read, re-seek given up", "read", 2, "", "N <Enter>", 1,
         "unable to re-seek file read location"},
        {"write, re-seek given up", "write", 2, "", "N <Enter>", 1,
         "unable to re-seek file write location"},
        {"read, position read retried", "read", 1, "times = 1", "", 0, ""},
        {"write, position read retried", "write", 1, "times = 1", "", 0, ""},
    };
    constexpr uint32_t kStartRecord = 4;
    for (const auto& c : cases) {
        const bool reading = std::string_view(c.transfer_op) == "read";
        bool returned = false;
        bool ok = false;
        uint32_t actual = 0;
        std::vector<uint8_t> buffer(16);
        ServiceRun r;
        TempDir temp;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"" +
                    c.transfer_op + "\"\ncritical = 11\ntimes = 1\n" +
                    "[[faults]]\ndrive = \"C\"\nop = \"seek\"\ncritical = 11\nafter_calls = " +
                    std::to_string(c.seek_after_calls) + "\n" + c.seek_times + "\n";
        r.keys = c.keys;
        r.files = [](const fs::path& root) { WriteFile(root / "drive_c/DATA.BIN", "0123456789"); };
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "C:\\DATA.BIN";
            f.open_mode = vpc::OpenMode::ReadWrite;
            ASSERT_TRUE(GuardedFileOp(run, FileOp::OpenRecord1, f));
            ASSERT_TRUE(GuardedSeek(run, f, kStartRecord));
            if (reading) {
                ok = GuardedBlockRead(run, f, buffer, 16, actual);
            } else {
                const std::string data = "abc";
                const std::vector<uint8_t> bytes(data.begin(), data.end());
                ok = GuardedBlockWrite(run, f, bytes, 3, actual);
            }
            returned = true;
            GuardedFileOp(run, FileOp::Close, f);
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, "We had a problem doing a file seek.  Try again?"),
                  c.seek_questions)
            << c.name << "\n"
            << o.screen_log;
        if (*c.fatal != '\0') {
            EXPECT_FALSE(returned) << c.name;
            EXPECT_NE(o.FindScreen(c.fatal), nullptr) << c.name << "\n" << o.screen_log;
            continue;
        }
        EXPECT_TRUE(returned && ok) << c.name << "\n" << o.screen_log;
        if (reading) {
            EXPECT_EQ(actual, 6u) << c.name;
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + actual), "456789") << c.name;
        } else {
            EXPECT_EQ(actual, 3u) << c.name;
            EXPECT_EQ(ReadFile(temp.path / "drive_c/DATA.BIN"), "0123abc789") << c.name;
        }
    }
}

// DirectoryExists answers without leaving either current directory changed.
TEST(DirectoryExists, KeepsBothCurrentDirectories) {
    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"C:\\", true},          {"C:\\TOOLS", true},  {"C:\\KEEP", true}, {"C:\\NOPE", false},
        {"C:\\TOOLS\\X", false}, {"Q:\\TOOLS", false}, {"A:\\", true},
    };
    for (const auto& c : cases) {
        bool answer = !c.exists;
        std::string c_dir;
        int default_drive = -1;
        ServiceRun r;
        r.files = [](const fs::path& root) {
            fs::create_directories(root / "drive_c/TOOLS");
            fs::create_directories(root / "drive_c/KEEP");
        };
        r.hook = [&](kvx::Run& run) {
            ASSERT_TRUE(vpc::DosChangeDirectory(run.pc, "C:\\KEEP").ok());
            ASSERT_TRUE(vpc::SelectDrive(run.pc, 0));
            answer = DirectoryExists(run, c.path);
            c_dir = vpc::DosGetCurrentDirectory(run.pc, 3).value;
            default_drive = vpc::GetDefaultDrive(run.pc);
        };
        Go(r);
        EXPECT_EQ(answer, c.exists) << c.path;
        EXPECT_EQ(c_dir, "KEEP") << c.path;
        EXPECT_EQ(default_drive, 0) << c.path;
    }
}

TEST(DirectoryHasEntries, DotsAndBlankNamesDoNotCount) {
    std::vector<bool> got;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\nlabel = \"ONLYLABEL\"\n";
    r.files = [](const fs::path& root) {
        fs::create_directories(root / "drive_c/EMPTY");
        fs::create_directories(root / "drive_c/FULL/INNER");
        fs::create_directories(root / "drive_c/ONE");
        WriteFile(root / "drive_c/ONE/F.TXT", "x");
        fs::create_directories(root / "disk_b");
    };
    r.hook = [&](kvx::Run& run) {
        for (const char* path : {"C:\\EMPTY", "C:\\FULL", "C:\\ONE\\", "B:\\", "C:\\MISSING"}) {
            got.push_back(DirectoryHasEntries(run, path));
        }
    };
    Go(r);
    EXPECT_EQ(got, (std::vector<bool>{false, true, true, true, false}));
}

// Lines end at CR LF, LF or CR; long lines are cut; the end of the file gives an empty
// line; a Ctrl-Z ends the file; a CR LF across a read-ahead boundary is one line end.
TEST(ReadTextLine, LinesEndsAndCuts) {
    const std::string long_line(300, 'L');
    const std::string boundary(511, 'B');
    const std::string text = "one\r\ntwo\nthree\rfour\r\n" + long_line + "\r\n" + boundary +
                             "\r\nafter\r\n\r\nlast\x1Aignored";
    std::vector<std::string> lines;
    std::string at_end;
    ServiceRun r;
    r.files = [&](const fs::path& root) { WriteFile(root / "drive_c/T.TXT", text); };
    r.hook = [&](kvx::Run& run) {
        GuardedFile f;
        f.name = "C:\\T.TXT";
        ASSERT_TRUE(GuardedTextFileOp(run, FileOp::Open, f));
        while (!TextFileAtEnd(run, f)) lines.push_back(ReadTextLine(run, f, 80));
        at_end = ReadTextLine(run, f, 80) + "|";
        GuardedTextFileOp(run, FileOp::Close, f);
    };
    Go(r);
    const std::vector<std::string> want = {
        "one",   "two", "three", "four", std::string(80, 'L'), std::string(80, 'B'),
        "after", "",    "last"};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(at_end, "|");
}

// A failed text read is reported: an open door asks and the line is read once the door
// is closed; a read fault ends the run with its code.
TEST(ReadTextLine, FailedReadsAreReported) {
    const struct {
        const char* name;
        const char* fault;
        bool door;
        const char* keys;
        const char* text;
    } cases[] = {
        {"door opened", "", true, "<Door B closed> x",
         "Please close drive B's door or check the media."},
        {"read fault", "[[faults]]\ndrive = \"B\"\nop = \"read\"\ncritical = 11\n", false,
         "<Enter>", "Code is 0B1E while reading file"},
        {"plain DOS error", "[[faults]]\ndrive = \"B\"\nop = \"read\"\ndos_error = 6\n", false,
         "<Enter>", "Code is 0006 while reading file"},
    };
    for (const auto& c : cases) {
        std::string line;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\n" + c.fault;
        r.files = [](const fs::path& root) { WriteFile(root / "disk_b/T.TXT", "first\r\n"); };
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            GuardedFile f;
            f.name = "B:\\T.TXT";
            ASSERT_TRUE(GuardedTextFileOp(run, FileOp::Open, f));
            if (c.door) vpc::SetDoorOpen(run.pc, 'B', true);
            line = ReadTextLine(run, f);
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(ScreensWith(o, c.text), 1) << c.name << "\n" << o.screen_log;
        EXPECT_EQ(line, c.door ? "first" : "") << c.name;
    }
}

TEST(WriteTextLine, WritesCrLfLines) {
    std::string written;
    ServiceRun r;
    TempDir temp;
    r.hook = [&](kvx::Run& run) {
        GuardedFile f;
        f.name = "C:\\OUT.TXT";
        ASSERT_TRUE(GuardedTextFileOp(run, FileOp::Create, f));
        EXPECT_TRUE(WriteTextLine(run, f, "FILES=30"));
        EXPECT_TRUE(WriteTextLine(run, f, ""));
        ASSERT_TRUE(GuardedTextFileOp(run, FileOp::Close, f));
    };
    Go(r, temp);
    EXPECT_EQ(ReadFile(temp.path / "drive_c/OUT.TXT"), "FILES=30\r\n\r\n");
}

TEST(GuardedRename, RenamesAndKeepsTheNewName) {
    std::string name;
    ServiceRun r;
    TempDir temp;
    r.files = [](const fs::path& root) { WriteFile(root / "drive_c/OLD.TXT", "x"); };
    r.hook = [&](kvx::Run& run) {
        GuardedFile f;
        f.name = "C:\\OLD.TXT";
        ASSERT_TRUE(GuardedRename(run, f, "C:\\NEW.TXT"));
        name = f.name;
    };
    Go(r, temp);
    EXPECT_EQ(name, "C:\\NEW.TXT");
    EXPECT_TRUE(fs::exists(temp.path / "drive_c/NEW.TXT"));
    EXPECT_FALSE(fs::exists(temp.path / "drive_c/OLD.TXT"));
}

TEST(GuardedDirectories, GetAndChange) {
    std::optional<std::string> before, after, default_dir;
    bool missing = true;
    int default_drive = -1;
    ServiceRun r;
    r.files = [](const fs::path& root) { fs::create_directories(root / "drive_c/SUB/DEEP"); };
    r.hook = [&](kvx::Run& run) {
        before = GuardedGetDir(run, 3);
        EXPECT_TRUE(GuardedChangeDir(run, "C:\\SUB\\DEEP"));
        after = GuardedGetDir(run, 3);
        default_dir = GuardedGetDir(run, 0);
        default_drive = vpc::GetDefaultDrive(run.pc);
        missing = GuardedChangeDir(run, "C:\\NOWHERE");
    };
    Go(r);
    EXPECT_EQ(before, "C:\\");
    EXPECT_EQ(after, "C:\\SUB\\DEEP");
    EXPECT_EQ(default_dir, "C:\\SUB\\DEEP");
    EXPECT_EQ(default_drive, 2);
    EXPECT_FALSE(missing);
}

// A directory change never asks: a plain DOS error gives up at once, fifteen transient
// failures in a row give up without a word, with the failure readable. An open door is
// reported and the change tried again. The drive prefix selects the default drive.
TEST(GuardedChangeDir, GivesUpWithoutAsking) {
    const struct {
        const char* fault;
        const char* keys;
        bool ok;
        uint16_t state;  // FileErrorState after the call
        const char* shown;
    } cases[] = {
        {"critical = 11\ntimes = 14", "", true, 0, ""},
        {"critical = 11\ntimes = 15", "", false, 0x0B1E, ""},
        {"critical = 11", "", false, 0x0B1E, ""},
        {"dos_error = 5\ntimes = 1", "", false, 0x0005, ""},
        {"critical = 2\ntimes = 1", "x", true, 0,
         "Please close drive C's door or check the media."},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        uint16_t state = 0xFFFF;
        std::string c_dir;
        int default_drive = -1;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"chdir\"\n" +
                    c.fault + "\n";
        r.files = [](const fs::path& root) { fs::create_directories(root / "drive_c/TOOLS"); };
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            ASSERT_TRUE(vpc::SelectDrive(run.pc, 0));
            ok = GuardedChangeDir(run, "C:\\TOOLS");
            state = run.guard.file_error_state;
            c_dir = vpc::DosGetCurrentDirectory(run.pc, 3).value;
            default_drive = vpc::GetDefaultDrive(run.pc);
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(ok, c.ok) << c.fault;
        EXPECT_EQ(state, c.state) << c.fault;
        EXPECT_EQ(c_dir, c.ok ? "TOOLS" : "") << c.fault;
        EXPECT_EQ(default_drive, 2) << c.fault;
        EXPECT_EQ(ScreensWith(o, "Try again?"), 0) << c.fault << "\n" << o.screen_log;
        const int prompts = *c.shown == '\0' ? 0 : 1;
        EXPECT_EQ(static_cast<int>(o.snapshots.size()), 1 + prompts) << c.fault << "\n"
                                                                     << o.screen_log;
        if (prompts != 0) {
            EXPECT_EQ(ScreensWith(o, c.shown), 1) << c.fault << "\n" << o.screen_log;
        }
    }
}

// A directory test whose change keeps failing transiently asks from the fifteenth failure
// on, each time again after Yes; No answers "not there". Whatever the answer, the drive's
// and the default drive's current directories are what they were.
TEST(DirectoryExists, TransientChangeFailuresAsk) {
    const struct {
        const char* path;
        const char* fault;
        const char* keys;
        bool exists;
        int questions;
    } cases[] = {
        {"C:\\TOOLS", "times = 14", "", true, 0},
        {"C:\\NOPE", "times = 14", "", false, 0},
        {"C:\\TOOLS", "", "N", false, 1},
        {"C:\\TOOLS", "", "Y N", false, 2},
    };
    for (const auto& c : cases) {
        bool exists = !c.exists;
        std::string c_dir;
        int default_drive = -1;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[[faults]]\ndrive = \"C\"\nop = \"chdir\"\ncritical = 11\n" + c.fault + "\n";
        r.files = [](const fs::path& root) {
            fs::create_directories(root / "drive_c/TOOLS");
            fs::create_directories(root / "drive_c/KEEP");
        };
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            // Put C: in KEEP before the faults start: the host change bypasses them.
            vpc::FindDrive(run.pc, 2)->current_directory = "KEEP";
            ASSERT_TRUE(vpc::SelectDrive(run.pc, 0));
            exists = DirectoryExists(run, c.path);
            c_dir = vpc::DosGetCurrentDirectory(run.pc, 3).value;
            default_drive = vpc::GetDefaultDrive(run.pc);
        };
        const RunOutcome o = Go(r);
        const std::string name = std::string(c.path) + " " + c.fault + " " + c.keys;
        EXPECT_EQ(exists, c.exists) << name;
        EXPECT_EQ(ScreensWith(o, "We had a problem checking for directory.  Try again?"),
                  c.questions)
            << name << "\n"
            << o.screen_log;
        EXPECT_EQ(ScreensWith(o, "Try again?"), c.questions) << name;
        EXPECT_EQ(c_dir, "KEEP") << name;
        EXPECT_EQ(default_drive, 0) << name;
        EXPECT_NE(o.out.find("done"), std::string::npos) << name;
    }
}

// A current directory that cannot be read ends a directory test with the drive it was
// asked for; a few transient failures pass unseen.
TEST(DirectoryExists, CurrentDirectoryRefused) {
    const struct {
        const char* path;
        char fault_drive;
        int default_drive;  // 0 = A:
        const char* fault;
        const char* keys;
        const char* fatal;  // "" = the test answers
    } cases[] = {
        {"C:\\TOOLS", 'C', 0, "", "N <Enter>", "getting current directory for drive C"},
        {"c:\\tools", 'C', 0, "", "N <Enter>", "getting current directory for drive C"},
        {"C:\\TOOLS", 'C', 2, "", "N <Enter>", "getting current directory for drive C"},
        {"C:\\TOOLS", 'A', 0, "", "N <Enter>", "getting current directory for default drive"},
        {"C:\\TOOLS", 'C', 0, "times = 14", "", ""},
    };
    for (const auto& c : cases) {
        bool returned = false;
        bool exists = false;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"" + c.fault_drive +
                    "\"\nop = \"getdir\"\ncritical = 11\n" + c.fault + "\n";
        r.files = [](const fs::path& root) { fs::create_directories(root / "drive_c/TOOLS"); };
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            ASSERT_TRUE(vpc::SelectDrive(run.pc, c.default_drive));
            exists = DirectoryExists(run, c.path);
            returned = true;
        };
        const RunOutcome o = Go(r);
        const std::string name = std::string(c.path) + " " + c.fault_drive + " " + c.fault;
        if (*c.fatal == '\0') {
            EXPECT_TRUE(returned && exists) << name << "\n" << o.screen_log;
            EXPECT_EQ(o.snapshots.size(), 1u) << name << "\n" << o.screen_log;
            continue;
        }
        EXPECT_FALSE(returned) << name;
        EXPECT_EQ(ScreensWith(o, "We had a problem getting current directory.  Try again?"), 1)
            << name << "\n"
            << o.screen_log;
        const Snapshot* s = o.FindScreen(kErrorTitle);
        ASSERT_NE(s, nullptr) << name << "\n" << o.screen_log;
        EXPECT_TRUE(o.ScreenHas(*s, c.fatal)) << name << "\n" << o.screen_log;
        EXPECT_EQ(o.out.find("done"), std::string::npos) << name;
    }
}

// Disk errors on the later steps of a search: transient ones are retried and asked about,
// an open door is reported, other media errors get the media text (not the first search's
// formatted-media prompt) where Esc gives up. A plain DOS error is the caller's result.
// No entry is lost to a retried step.
TEST(GuardedFindNext, DiskErrorsDuringTheSearch) {
    const std::vector<std::string> all = {"F1.TXT", "F2.TXT", "F3.TXT"};
    const struct {
        const char* fault;
        const char* keys;
        bool ok;            // the step that ended the search succeeded
        uint8_t result;     // its DOS result
        size_t names;       // entries reported
        const char* shown;  // "" = no message
    } cases[] = {
        {"critical = 11\ntimes = 14", "", true, 18, 3, ""},
        {"critical = 11\ntimes = 15", "Y", true, 18, 3,
         "We had a problem finding next file.  Try again?"},
        {"critical = 11", "N", false, 0, 1, "We had a problem finding next file.  Try again?"},
        {"critical = 2\ntimes = 1", "x", true, 18, 3,
         "Please close drive B's door or check the media."},
        {"critical = 12\ntimes = 1", "x", true, 18, 3,
         "General failure error or unformatted media."},
        {"critical = 12", "<Esc>", false, 0, 1, "General failure error or unformatted media."},
        {"dos_error = 5\ntimes = 1", "", true, 5, 1, ""},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        uint8_t result = 0xFF;
        uint16_t state = 0;
        std::vector<std::string> names;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\n"
                    "[[faults]]\ndrive = \"B\"\nop = \"findnext\"\n" +
                    c.fault + "\n";
        r.files = [](const fs::path& root) {
            for (const char* f : {"F1.TXT", "F2.TXT", "F3.TXT"}) WriteFile(root / "disk_b" / f, f);
        };
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            GuardedSearch s;
            ASSERT_TRUE(GuardedFindFirst(run, "B:\\F*.TXT", 0, s));
            ASSERT_EQ(s.dos_result, 0);
            names.push_back(s.record.name);
            for (;;) {
                ok = GuardedFindNext(run, s);
                result = s.dos_result;
                state = run.guard.file_error_state;
                if (!ok || s.dos_result != 0) break;
                names.push_back(s.record.name);
            }
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(ok, c.ok) << c.fault;
        if (c.ok) {
            EXPECT_EQ(result, c.result) << c.fault;
        } else {
            EXPECT_NE(HighByte(state), 0) << c.fault;
        }
        EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + c.names)) << c.fault;
        const int prompts = *c.shown == '\0' ? 0 : 1;
        EXPECT_EQ(static_cast<int>(o.snapshots.size()), 1 + prompts) << c.fault << "\n"
                                                                     << o.screen_log;
        if (prompts != 0) {
            EXPECT_EQ(ScreensWith(o, c.shown), 1) << c.fault << "\n" << o.screen_log;
        }
        EXPECT_EQ(ScreensWith(o, "Please place a formatted media"), 0) << c.fault;
    }
}

// A directory whose later entries cannot be read: a search given up on counts as empty.
TEST(DirectoryHasEntries, FailedLaterStepsAreRetriedOrGiveUp) {
    for (const auto& [fault, keys, has] :
         {std::tuple{"times = 14", "", true}, std::tuple{"", "N", false}}) {
        bool answer = !has;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[[faults]]\ndrive = \"C\"\nop = \"findnext\"\ncritical = 4\n" + fault + "\n";
        r.files = [](const fs::path& root) { WriteFile(root / "drive_c/SUB/ONLY.TXT", "x"); };
        r.keys = keys;
        r.hook = [&](kvx::Run& run) { answer = DirectoryHasEntries(run, "C:\\SUB"); };
        const RunOutcome o = Go(r);
        EXPECT_EQ(answer, has) << fault;
        EXPECT_EQ(ScreensWith(o, "We had a problem finding next file.  Try again?"), has ? 0 : 1)
            << fault << "\n"
            << o.screen_log;
    }
}

// The error beep sounds only with sound on, for 100 ms, and leaves the error state alone;
// every error report starts with it, also one that shows nothing.
TEST(ErrorBeep, OnlyWithSoundOnAndKeepsTheErrorState) {
    for (const bool sound : {true, false}) {
        kvx::testing::TestRun t;
        kvx::Run& run = *t.run;
        run.screen_settings.sound = sound;
        run.guard.file_error_state = 0x0502;
        const uint64_t start_ms = t.backend->now_ms;
        ErrorBeep(run);
        EXPECT_EQ(t.backend->bells, sound ? 1 : 0) << sound;
        EXPECT_EQ(t.backend->now_ms - start_ms, sound ? 100u : 0u) << sound;
        EXPECT_EQ(run.guard.file_error_state, 0x0502) << sound;

        run.guard.file_error_state = static_cast<uint16_t>(vpc::kWriteProtectStoredAs << 8);
        ReportFileError(run, "writing a buffer");
        EXPECT_EQ(t.backend->bells, sound ? 2 : 0) << sound;
        EXPECT_TRUE(run.guard.media_write_protected) << sound;
        EXPECT_EQ(run.guard.file_error_state, 0) << sound;
    }
}

// StopRequested asks only when interruption is allowed and a key was pressed.
TEST(StopRequested, AsksOnlyForAWaitingKey) {
    const struct {
        const char* keys;
        bool allowed;
        bool stop;
        int questions;
    } cases[] = {
        {"", true, false, 0},
        {"!x Y", true, true, 1},
        {"!x N", true, false, 1},
        {"!x", false, false, 0},
    };
    for (const auto& c : cases) {
        bool stop = !c.stop;
        ServiceRun r;
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            run.guard.interruption_allowed = c.allowed;
            stop = StopRequested(run);
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(stop, c.stop) << c.keys;
        EXPECT_EQ(ScreensWith(o, "Do you wish to stop installing?"), c.questions) << c.keys;
    }
}

// The loader reads the script through the guarded operations: faults on the installer's
// drive are retried and asked about like any other.
TEST(Loader, ReadsThroughTheGuardedLoop) {
    for (const auto& [times, keys, questions] :
         {std::tuple{"times = 14", "", 0}, std::tuple{"times = 15", "Y", 1}}) {
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"A\"\nop = \"read\"\n" +
                    "critical = 4\n" + times + "\n";
        r.keys = keys;
        const RunOutcome o = Go(r);
        EXPECT_EQ(o.status, 0) << times << "\n" << o.screen_log;
        EXPECT_NE(o.out.find("done"), std::string::npos) << times;
        EXPECT_EQ(ScreensWith(o, kReadQuestion), questions) << times;
    }
}

}  // namespace
}  // namespace kvx::e2e

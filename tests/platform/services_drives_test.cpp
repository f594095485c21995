// The drive table in whole runs: detection from machine profiles, the questions that
// complete it (each asked once), media checks and their reports, space, directories,
// clusters, queue and group sizes, and DEFINEDRIVE.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/run.h"
#include "core/variables.h"
#include "library/queue.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/machine.h"
#include "tests/platform/services_fixture.h"
#include "tests/ui/ui_test_util.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kAbs = drive_kind::kAbsent;
constexpr uint8_t kRem = drive_kind::kRemovable;
constexpr uint8_t kFix = drive_kind::kFixed;
// A drive that is there but whose kind is not settled; DriveIsFixed or DriveIsRemovable then puts
// the door-handle question to the user.
constexpr uint8_t kAsk = drive_kind::kPresentUnknown;

// The extra text is added as it stands below the path, so each line in it must bring its own line
// break; otherwise the next section header would run on from it. It can only hold keys of this
// drive.
std::string Drive(char letter, std::string_view kind, std::string_view folder,
                  std::string_view more = "") {
    return "[drives." + std::string(1, letter) + "]\nkind = \"" + std::string(kind) +
           "\"\npath = \"" + std::string(folder) + "\"\n" + std::string(more);
}

// Top-level facts must come before the environment header, or they would be read as environment
// variables. COMSPEC names C: in each machine built here, even one whose install folder is on C:.
std::string Machine(std::string_view top, std::initializer_list<std::string> drives) {
    std::string m = std::string(top) + "\n[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n";
    for (const std::string& d : drives) m += d;
    return m;
}

// Makes the folders for the profiles in these tests, whether or not the current one uses them.
// Creating a folder that already exists is no error, so the order of setup does not matter.
void MakeFolders(const fs::path& root) {
    for (const char* f : {"drive_c", "drive_d", "disk_b", "net_f", "ram_f", "bern_g"}) {
        fs::create_directories(root / f);
    }
}

TEST(DetectDrives, KindsFromTheMachine) {
    const struct {
        const char* name;
        std::string machine;
        std::array<uint8_t, 6> kinds;  // A to F
        // A: is expected as removable, and counted, even where the profile has no A: at all, as in
        // the cases that start at C:.
        uint8_t removable;
        // An undetermined drive is in neither count: F: in the fourth case leaves this at 1, and
        // C: and D: under DOS 3.0 leave it at 0. A network drive settled as fixed counts twice
        // over, here and as a network drive, so C: and F: in the third case give 2 and 1.
        uint8_t fixed;
        uint16_t network;
    } cases[] = {
        {"one diskette: B: absent although DOS answers for it",
         Machine("", {Drive('A', "floppy", "install"), Drive('C', "fixed", "drive_c")}),
         {kRem, kAbs, kFix, kAbs, kAbs, kAbs},
         1,
         1,
         0},
        {"two diskettes",
         Machine("", {Drive('A', "floppy", "install"), Drive('B', "floppy", "disk_b"),
                      Drive('C', "fixed", "drive_c")}),
         {kRem, kRem, kFix, kAbs, kAbs, kAbs},
         2,
         1,
         0},
        {"a network drive",
         Machine("", {Drive('A', "floppy", "install"), Drive('C', "fixed", "drive_c"),
                      Drive('F', "network", "net_f")}),
         {kRem, kAbs, kFix, kAbs, kAbs, kFix},
         1,
         2,
         1},
        {"no diskette drive and a network drive: the network drive is undetermined",
         Machine("", {Drive('C', "fixed", "install"), Drive('F', "network", "net_f")}),
         {kRem, kAbs, kFix, kAbs, kAbs, kAsk},
         1,
         1,
         1},
        {"DOS 3.0 finds drives by selecting them",
         Machine("dos_version = \"3.0\"",
                 {Drive('C', "fixed", "install"), Drive('D', "fixed", "drive_d")}),
         {kRem, kAbs, kAsk, kAsk, kAbs, kAbs},
         1,
         0,
         0},
        {"DOS 3.0 with only diskette drives: every undetermined drive is removable",
         Machine("dos_version = \"3.0\"",
                 {Drive('A', "floppy", "install"), Drive('B', "floppy", "disk_b")}),
         {kRem, kRem, kAbs, kAbs, kAbs, kAbs},
         2,
         0,
         0},
    };
    for (const auto& c : cases) {
        DriveTable table;
        ServiceRun r;
        r.machine = c.machine;
        r.files = MakeFolders;
        // The table is copied as it stands after detection and before anything asks about a drive,
        // so undetermined kinds are still visible.
        r.hook = [&](kvx::Run& run) { table = run.drives; };
        const RunOutcome o = Go(r);
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.err << o.screen_log;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(table.entries[i].drive_kind, c.kinds[i])
                << c.name << ": drive " << static_cast<char>('A' + i);
        }
        // The rows list A to F only; the remaining letters must be absent, so a drive detected by
        // mistake further up does not go unnoticed.
        for (size_t i = c.kinds.size(); i < kDriveLetters; ++i) {
            EXPECT_EQ(table.entries[i].drive_kind, kAbs) << c.name << " " << i;
        }
        EXPECT_EQ(table.removable_drive_count, c.removable) << c.name;
        EXPECT_EQ(table.fixed_drive_count, c.fixed) << c.name;
        EXPECT_EQ(table.network_drive_count, c.network) << c.name;
    }
}

TEST(DetectDrives, RemoteStateFromTheIoctlAnswer) {
    std::array<uint8_t, 6> remote{};
    ServiceRun r;
    r.machine = Machine("", {Drive('A', "floppy", "install"), Drive('C', "fixed", "drive_c"),
                             Drive('F', "network", "net_f")});
    r.files = MakeFolders;
    r.hook = [&](kvx::Run& run) {
        for (size_t i = 0; i < remote.size(); ++i) remote[i] = run.drives.entries[i].remote_state;
    };
    Go(r);
    constexpr uint8_t kU = remote_state::kUndetermined;
    // B: is not in the profile and still has a known state of 0, in line with DOS answering for it
    // on a machine with one diskette drive. D: and E: get no answer and stay undetermined; F: is
    // remote.
    EXPECT_EQ(remote, (std::array<uint8_t, 6>{0, 0, 0, kU, kU, 1}));
}

// A drive of undetermined kind asks the door-handle question once and keeps the answer.
TEST(DriveQuestions, DoorHandleAskedOnce) {
    // One key serves three calls. If the answer were not stored, the second call would ask again
    // and the count of question screens would no longer be 1.
    for (const auto& [keys, removable] : {std::pair{"Y", true}, std::pair{"N", false}}) {
        std::vector<bool> answers;
        uint8_t answer_after = 0;
        uint8_t fixed_count = 0;
        ServiceRun r;
        r.machine = Machine("", {Drive('C', "fixed", "install"), Drive('F', "network", "net_f")});
        r.files = MakeFolders;
        r.keys = keys;
        r.hook = [&](kvx::Run& run) {
            // A mark that is neither Y nor N: the question uses the same kind of answer
            // internally, but must leave the script's last short answer as it was.
            run.messages.short_answer = 'Q';
            answers.push_back(DriveIsFixed(run, 'f'));
            answers.push_back(DriveIsFixed(run, 'F'));
            answers.push_back(DriveIsRemovable(run, 'F'));
            answer_after = run.messages.short_answer;
            fixed_count = run.drives.fixed_drive_count;
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(ScreensWith(o, "Is drive F a removeable media type with a door handle?"), 1)
            << keys;
        EXPECT_EQ(answers, (std::vector<bool>{!removable, !removable, removable})) << keys;
        EXPECT_EQ(answer_after, 'Q') << keys;
        // Settling the kind also updates the count. C: is the one fixed drive at first; answering
        // N makes F: fixed and gives 2, while Y leaves 1.
        EXPECT_EQ(fixed_count, removable ? 1 : 2) << keys;
    }
}

TEST(DriveQuestions, RemoteAskedOnce) {
    std::vector<bool> answers;
    ServiceRun r;
    r.keys = "Y";
    r.hook = [&](kvx::Run& run) {
        // Index 2 is C:, counting from A: at 0. Detection has already settled its state, so it is
        // reset here to bring the question back.
        run.drives.entries[2].remote_state = remote_state::kUndetermined;
        // The first call asks and stores Y, and the second reads it back. A: has a known state, Q:
        // is absent and '3' is no drive letter, so these three answer false and need no key.
        answers = {DriveIsRemote(run, 'C'), DriveIsRemote(run, 'C'), DriveIsRemote(run, 'A'),
                   DriveIsRemote(run, 'Q'), DriveIsRemote(run, '3')};
    };
    const RunOutcome o = Go(r);
    EXPECT_EQ(ScreensWith(o, "Is drive C a remote network drive?"), 1);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false, false}));
}

// ON DRIVE x naming an absent drive: the user classifies it at start-up.
TEST(DriveQuestions, PresetDriveThatIsAbsent) {
    const struct {
        const char* name;
        // The local question depends on this: it is asked only when the machine has a network
        // drive and the user has said that the drive is not removable. Without a network the drive
        // is taken as local.
        bool network;
        // The first key answers the door-handle question and the second the local one. That
        // question is worded the other way round from the remote one, so Y stores 0 and N stores
        // 1.
        const char* keys;
        uint8_t kind;
        uint8_t remote;
        int local_questions;
    } cases[] = {
        {"removable", false, "Y", kRem, 0, 0},
        {"fixed, no network", false, "N", kFix, 0, 0},
        {"fixed, network, local", true, "N Y", kFix, 0, 1},
        {"fixed, network, remote", true, "N N", kFix, 1, 1},
    };
    for (const auto& c : cases) {
        DriveEntry entry;
        ServiceRun r;
        r.machine =
            c.network
                ? Machine("", {Drive('A', "floppy", "install"), Drive('C', "fixed", "drive_c"),
                               Drive('F', "network", "net_f")})
                : std::string(kBaseMachine);
        r.files = MakeFolders;
        r.args = {"ON", "DRIVE", "e", "SCRIPT.INF"};
        r.keys = c.keys;
        // Index 4 is E:, which the command line names in lower case.
        r.hook = [&](kvx::Run& run) { entry = run.drives.entries[4]; };
        const RunOutcome o = Go(r);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.screen_log;
        EXPECT_EQ(ScreensWith(o, "Is drive E a removeable media type with a door handle?"), 1)
            << c.name;
        EXPECT_EQ(ScreensWith(o, "Is drive E a local (NOT a remote network) drive?"),
                  c.local_questions)
            << c.name;
        EXPECT_EQ(entry.drive_kind, c.kind) << c.name;
        EXPECT_EQ(entry.remote_state, c.remote) << c.name;
    }
}

TEST(DriveClasses, RamAndBernoulli) {
    std::vector<bool> got;
    ServiceRun r;
    r.machine = Machine("", {Drive('A', "floppy", "install"), Drive('C', "fixed", "drive_c"),
                             Drive('F', "ram", "ram_f"), Drive('G', "bernoulli", "bern_g")});
    r.files = MakeFolders;
    r.hook = [&](kvx::Run& run) {
        // The last argument widens the Bernoulli test: with true, the ordinary fixed drive C:
        // passes as well, but the RAM drive F: still does not. With false, G: passes and C: fails.
        got = {DriveIsRamDrive(run, 'F'),         DriveIsRamDrive(run, 'C'),
               DriveIsBernoulli(run, 'G', false), DriveIsBernoulli(run, 'C', false),
               DriveIsBernoulli(run, 'C', true),  DriveIsBernoulli(run, 'F', true)};
    };
    Go(r);
    EXPECT_EQ(got, (std::vector<bool>{true, false, true, false, true, false}));
}

// A RAM disk whose network state is not known asks once; a drive said to be remote is no
// RAM disk.
TEST(DriveClasses, RamDriveAsksWhetherRemote) {
    for (const auto& [keys, ram] : {std::pair{"Y", false}, std::pair{"N", true}}) {
        std::vector<bool> got;
        ServiceRun r;
        r.machine = Machine("", {Drive('A', "floppy", "install"), Drive('C', "fixed", "drive_c"),
                                 Drive('F', "ram", "ram_f")});
        r.files = MakeFolders;
        r.keys = keys;
        r.hook = [&](kvx::Run& run) {
            // Detection has filled in the state by now, so it is cleared to make the first call
            // ask. The second call, with the letter in lower case, has no key left and must use
            // the stored answer.
            run.drives.entries[5].remote_state = remote_state::kUndetermined;
            got = {DriveIsRamDrive(run, 'F'), DriveIsRamDrive(run, 'f')};
        };
        const RunOutcome o = Go(r);
        EXPECT_EQ(ScreensWith(o, "Is drive F a remote network drive?"), 1) << keys;
        EXPECT_EQ(got, (std::vector<bool>{ram, ram})) << keys;
    }
}

// What one check leaves behind: its return value and three flags kept in the run. The flags
// describe the last attempt, so a door that was closed and tested again ends with door false.
struct MediaResult {
    // True only where the user pressed Esc. False does not mean that the media is usable: the
    // quiet write-protected case returns false with write_protected set, so a caller that turns
    // the reports off has to look at the flags.
    bool gave_up = false;
    bool write_protected = false;
    bool unformatted = false;
    bool door = false;
    bool operator==(const MediaResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const MediaResult& m) {
    return os << "{gave_up " << m.gave_up << ", wp " << m.write_protected << ", unformatted "
              << m.unformatted << ", door " << m.door << "}";
}

TEST(MediaCheck, ReportsAndFlags) {
    // Both quiet sets leave the two middle switches off, which silences the media reports but not
    // the door message; the open-door case without reports still expects it once. The last member
    // asks for the checking notice.
    const MediaCheckOptions write_quiet{MediaTest::Write, false, false, true};
    const MediaCheckOptions write_reports{MediaTest::Write, true, true, true};
    const MediaCheckOptions read_quiet{MediaTest::Read, false, false, true};
    const MediaCheckOptions read_reports{MediaTest::Read, false, true, false};
    const struct {
        const char* name;
        std::string drive_b;
        // Lines for a fault section on drive B:, or empty for none. With "times = 1" the fault
        // strikes once, so the retry after the report succeeds and no flag is left set.
        std::string fault;
        MediaCheckOptions options;
        // A plain key means try again: "x <Esc>" repeats the test on the still protected diskette,
        // so the report is expected twice. "<Door B closed>" changes the drive's state first, and
        // the x after it then leads to a good test.
        const char* keys;
        MediaResult want;
        const char* text;
        // The number of screens holding the text. Where it is 0 the text is a fragment that a
        // report would contain, so the case checks that none appeared.
        int shown;
    } cases[] = {
        {"write-protected, no reports",
         "write_protected = true\n",
         "",
         write_quiet,
         "",
         {false, true, false, false},
         "write protected",
         0},
        {"write-protected, reported, Esc",
         "write_protected = true\n",
         "",
         write_reports,
         "<Esc>",
         {true, true, false, false},
         "Media is write protected; please correct",
         1},
        {"write-protected, reported, fixed then",
         "write_protected = true\n",
         "",
         write_reports,
         "x <Esc>",
         {true, true, false, false},
         "Media is write protected; please correct",
         2},
        {"open door, no reports: one door message",
         "door_open = true\n",
         "",
         write_quiet,
         "x",
         {false, false, false, true},
         "Please close drive B's door or check the media.",
         1},
        {"open door, reported: tried again once closed",
         "door_open = true\n",
         "",
         write_reports,
         "<Door B closed> x",
         {false, false, false, false},
         "Please close drive B's door or check the media.",
         1},
        {"open door, Esc gives up",
         "door_open = true\n",
         "",
         write_reports,
         "<Esc>",
         {true, false, false, true},
         "Please close drive B's door or check the media.",
         1},
        {"unformatted, reported, Esc",
         "",
         "op = \"open\"\ncritical = 12\n",
         read_reports,
         "<Esc>",
         {true, false, true, false},
         "General failure error or unformatted media.",
         1},
        {"seek error, no reports",
         "",
         "op = \"open\"\ncritical = 6\n",
         read_quiet,
         "",
         {false, false, true, false},
         "unformatted media",
         0},
        {"sector not found, reported once",
         "",
         "op = \"create\"\ncritical = 8\ntimes = 1\n",
         write_reports,
         "x",
         {false, false, false, false},
         "Sector not found error or unformatted media.",
         1},
        {"write fault: reported without a message",
         "",
         "op = \"create\"\ncritical = 10\n",
         write_reports,
         "",
         {false, false, false, false},
         "fault",
         0},
        {"a good diskette, read test",
         "",
         "",
         read_reports,
         "",
         {false, false, false, false},
         "media",
         0},
        {"a good diskette, write test",
         "",
         "",
         write_reports,
         "",
         {false, false, false, false},
         "media",
         0},
    };
    for (const auto& c : cases) {
        MediaResult got;
        ServiceRun r;
        // Owned by the test and handed to Go, so the folders can still be examined after the run
        // has ended.
        TempDir temp;
        // The fault header is written only when there is a fault; on its own it would describe one
        // without an operation or an error code.
        r.machine = std::string(kBaseMachine) + Drive('B', "floppy", "disk_b", c.drive_b) +
                    (c.fault.empty() ? "" : "[[faults]]\ndrive = \"B\"\n" + c.fault);
        r.files = MakeFolders;
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            got.gave_up = MediaCheck(run, 'b', c.options);
            got.write_protected = run.guard.media_write_protected;
            got.unformatted = run.guard.media_unformatted;
            got.door = run.messages.drive_door_open;
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.screen_log;
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(ScreensWith(o, c.text), c.shown) << c.name << "\n" << o.screen_log;
        // The trial file must not stay on the diskette, whichever way the check ended, including
        // after Esc.
        EXPECT_FALSE(fs::exists(temp.path / "disk_b" / kMediaTestFile)) << c.name;
    }
}

// Passes everything to the run's own backend and counts the screens presented that show
// a text.
class TextWatch final : public kit::Backend {
  public:
    // Keeps a reference to the inner backend without owning it, so the watch must not outlive that
    // backend.
    TextWatch(kit::Backend& inner, std::string text) : inner_(inner), text_(std::move(text)) {}
    void Present(const kit::Grid& grid, const kit::CursorState& cursor, bool blink) override {
        // Counts each presentation, so a text that stays up over several refreshes is counted more
        // than once. The test therefore asks only whether the number is above zero.
        if (kvx::testing::ScreenHas(grid, text_)) ++shown;
        inner_.Present(grid, cursor, blink);
    }
    kit::KeyCode ReadKey() override { return inner_.ReadKey(); }
    bool KeyWaiting() override { return inner_.KeyWaiting(); }
    void Delay(uint32_t delay_ms) override { inner_.Delay(delay_ms); }
    uint64_t NowMs() const override { return inner_.NowMs(); }
    void Bell() override { inner_.Bell(); }
    void Finish(const kit::Grid& grid) override { inner_.Finish(grid); }
    // Passed on like the rest, because the run's own backend is the one that reads the keys and so
    // the media events among them.
    void SetMediaCallback(kit::MediaCallback callback) override {
        inner_.SetMediaCallback(std::move(callback));
    }
    int shown = 0;

  private:
    kit::Backend& inner_;
    std::string text_;
};

// The checking notice shows while a removable drive is tested, when asked for, and is gone
// afterwards; a fixed drive is tested without it.
TEST(MediaCheck, CheckingNoticeOnlyForRemovableDrives) {
    const struct {
        char letter;
        bool notice_wanted;
        bool shown;
    } cases[] = {
        {'B', true, true},
        {'B', false, false},
        {'C', true, false},
    };
    for (const auto& c : cases) {
        int shown = -1;
        // Starts true so that a run which never reaches the hook fails. The initial -1 would not
        // show it in the two cases that expect no notice, since it is not above zero either.
        bool left_on_screen = true;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + Drive('B', "floppy", "disk_b");
        r.files = MakeFolders;
        r.hook = [&](kvx::Run& run) {
            kit::Backend* own = run.screen.backend;
            // The write test on a good diskette above also asks for the notice, yet ScreensWith is
            // expected to find no "media" there; this test counts the presented screens directly.
            TextWatch watch(*own, std::string("Checking the media of drive ") + c.letter + ".");
            run.screen.backend = &watch;
            MediaCheckOptions options{MediaTest::Read, false, false, c.notice_wanted};
            MediaCheck(run, c.letter, options);
            // Presents the state after the check while the watch is still in place; the grid is
            // then searched for remains of the notice.
            kit::Refresh(run.screen);
            // The watch is local to this hook, so the run must have its own backend back before
            // the hook returns, or it would keep a pointer to a destroyed object.
            run.screen.backend = own;
            shown = watch.shown;
            left_on_screen = kvx::testing::ScreenHas(run.screen.grid, "Checking the media");
        };
        Go(r);
        EXPECT_EQ(shown > 0, c.shown) << c.letter << " " << c.notice_wanted;
        EXPECT_FALSE(left_on_screen) << c.letter;
    }
}

TEST(MediaIsEmpty, OnlyAVolumeLabelIsEmpty) {
    for (const auto& [file, empty] : {std::pair{false, true}, std::pair{true, false}}) {
        bool got = !empty;
        ServiceRun r;
        // Both cases carry the label, so the file is the only difference: the label alone counts
        // as empty, and one file of a single byte does not.
        r.machine =
            std::string(kBaseMachine) + Drive('B', "floppy", "disk_b", "label = \"FRESH\"\n");
        const bool with_file = file;
        r.files = [&](const fs::path& root) {
            MakeFolders(root);
            if (with_file) WriteFile(root / "disk_b/README.TXT", "x");
        };
        r.hook = [&](kvx::Run& run) { got = MediaIsEmpty(run, 'B'); };
        Go(r);
        EXPECT_EQ(got, empty) << file;
    }
}

TEST(Space, FreeAndTotalBytes) {
    std::vector<int32_t> got;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                Drive('D', "fixed", "drive_d", "free_bytes = 123456\ntotal_bytes = 999999\n");
    r.files = MakeFolders;
    // Neither figure is a whole number of 512-byte clusters (123456 is 241 of them and 64 bytes),
    // so any rounding on the way would show. The letter is accepted in either case.
    r.hook = [&](kvx::Run& run) { got = {DriveFreeBytes(run, 'd'), DriveTotalBytes(run, 'D')}; };
    Go(r);
    EXPECT_EQ(got, (std::vector<int32_t>{123456, 999999}));
}

TEST(Space, AbsentDriveIsAScriptError) {
    bool returned = false;
    ServiceRun r;
    r.keys = "<Enter>";
    r.hook = [&](kvx::Run& run) {
        // Does not come back: the error message is shown, Enter dismisses it and the run ends from
        // inside the call, so the next line is never reached.
        SpaceCheck(run, 'Q');
        returned = true;
    };
    const RunOutcome o = Go(r);
    EXPECT_FALSE(returned);
    EXPECT_NE(o.FindScreen("space check for an invalid drive"), nullptr) << o.screen_log;
}

// Giving up the space check's media check offers to quit; staying checks again.
TEST(Space, GivingUpOffersToQuit) {
    int32_t free_bytes = 0;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                Drive('B', "floppy", "disk_b", "door_open = true\nfree_bytes = 5000\n");
    r.files = MakeFolders;
    // Esc gives up the first door message and brings the quit question; N stays and starts the
    // check again, which shows the door message a second time. Closing the door and pressing x
    // then lets the check pass, hence one question and two door screens.
    r.keys = "<Esc> N <Door B closed> x";
    r.hook = [&](kvx::Run& run) { free_bytes = DriveFreeBytes(run, 'B'); };
    const RunOutcome o = Go(r);
    EXPECT_EQ(ScreensWith(o, "Please confirm that you wish to quit installing."), 1)
        << o.screen_log;
    EXPECT_EQ(ScreensWith(o, "Please close drive B's door or check the media."), 2);
    EXPECT_EQ(free_bytes, 5000);
}

TEST(Directories, CreateAndFindDeepest) {
    const struct {
        const char* path;
        DirectoryMode mode;
        // The closing backslash carries meaning. Creating drops it, so "C:\OLD\NEW\" gives
        // "C:\OLD\NEW", but a bare root keeps it. When looking for the deepest directory, it is
        // kept if something below is missing ("C:\OLD\") and absent if the whole path exists
        // ("C:\OLD").
        const char* result;
        std::vector<const char*> exist_after;
        std::vector<const char*> absent_after;
    } cases[] = {
        {"C:\\A\\B\\C", DirectoryMode::Create, "C:\\A\\B\\C", {"A", "A/B", "A/B/C"}, {}},
        {"C:\\OLD\\NEW\\", DirectoryMode::Create, "C:\\OLD\\NEW", {"OLD/NEW"}, {}},
        {"C:\\OLD\\NEW\\SUB", DirectoryMode::FindDeepest, "C:\\OLD\\", {}, {"OLD/NEW"}},
        {"C:\\NEW\\SUB", DirectoryMode::FindDeepest, "C:\\", {}, {"NEW"}},
        {"C:\\OLD", DirectoryMode::FindDeepest, "C:\\OLD", {}, {}},
        {"C:\\", DirectoryMode::Create, "C:\\", {}, {}},
    };
    for (const auto& c : cases) {
        std::string result;
        // New for each case, so directories made by an earlier one cannot satisfy a later one.
        TempDir temp;
        ServiceRun r;
        r.files = [](const fs::path& root) { fs::create_directories(root / "drive_c/OLD"); };
        r.hook = [&](kvx::Run& run) { result = CreateDirectoryPath(run, c.path, c.mode); };
        Go(r, temp);
        EXPECT_EQ(result, c.result) << c.path;
        for (const char* p : c.exist_after)
            EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / p)) << c.path << " " << p;
        for (const char* p : c.absent_after)
            EXPECT_FALSE(fs::exists(temp.path / "drive_c" / p)) << c.path << " " << p;
    }
}

TEST(Directories, FailuresEndTheInstallation) {
    const struct {
        const char* name;
        const char* path;
        const char* message;
    } cases[] = {
        {"absent drive", "Q:\\APP", "Required drive Q is not present."},
        {"too many levels", "C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11",
         "Unable to create directory C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11."},
        // DOS refuses a directory where a file of that name stands: a plain error, fatal.
        {"a file in the way", "C:\\TAKEN\\SUB", "file is read-only"},
    };
    for (const auto& c : cases) {
        bool returned = false;
        ServiceRun r;
        r.files = [](const fs::path& root) { WriteFile(root / "drive_c/TAKEN", "x"); };
        // Dismisses the final message. The calls do not return, so a caller of CreateDirectoryPath
        // in Create mode needs no failure branch for these cases.
        r.keys = "x";
        r.hook = [&](kvx::Run& run) {
            CreateDirectoryPath(run, c.path, DirectoryMode::Create);
            returned = true;
        };
        const RunOutcome o = Go(r);
        EXPECT_FALSE(returned) << c.name;
        EXPECT_EQ(ScreensWith(o, c.message), 1) << c.name << "\n" << o.screen_log;
        EXPECT_EQ(o.out.find("done"), std::string::npos) << c.name;
    }
}

// Making a directory asks at the fifteenth transient failure and again each time the
// 8-bit failure count comes round to fifteen; No ends the installation.
TEST(Directories, CreationRetriesAndAsks) {
    // The faults run out after this many failures; an empty text makes them endless. Question one
    // comes at failure 15 and the next at 15 + 256 = 271, so 270 failures need one Y and 271 need
    // two, while 14 pass without a word.
    const struct {
        const char* times;
        const char* keys;
        int questions;
        bool created;
    } cases[] = {
        {"times = 14", "", 0, true},   {"times = 15", "Y", 1, true},
        {"times = 270", "Y", 1, true}, {"times = 271", "Y Y", 2, true},
        {"", "N x", 1, false},
    };
    for (const auto& c : cases) {
        bool returned = false;
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) +
                    "[[faults]]\ndrive = \"C\"\nop = \"mkdir\"\ncritical = 11\n" + c.times + "\n";
        // In the last case N refuses another try and x dismisses the message that ends the run.
        r.keys = c.keys;
        r.hook = [&](kvx::Run& run) {
            CreateDirectoryPath(run, "C:\\X\\Y", DirectoryMode::Create);
            returned = true;
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, "We had a problem creating directory.  Try again?"), c.questions)
            << c.times;
        EXPECT_EQ(returned, c.created) << c.times;
        EXPECT_EQ(fs::is_directory(temp.path / "drive_c/X/Y"), c.created) << c.times;
        if (!c.created) {
            // The message names the full path that was asked for, although here not even its first
            // level, X, could be made.
            EXPECT_EQ(ScreensWith(o, "Unable to create directory C:\\X\\Y."), 1) << o.screen_log;
        }
    }
}

TEST(Directories, AllowableTestsWritingAndCreatesNothing) {
    std::vector<bool> got;
    TempDir temp;
    ServiceRun r;
    r.machine =
        std::string(kBaseMachine) + Drive('B', "floppy", "disk_b", "write_protected = true\n");
    r.files = MakeFolders;
    r.hook = [&](kvx::Run& run) {
        // The three answers differ by cause: a new path on a writable drive is allowed, a
        // write-protected diskette is not, and neither is a path of eleven levels, the same one
        // that CreateDirectoryPath refuses.
        got = {DirectoryAllowable(run, "C:\\NEW\\SUB"), DirectoryAllowable(run, "B:\\APP"),
               DirectoryAllowable(run, "C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11")};
    };
    Go(r, temp);
    EXPECT_EQ(got, (std::vector<bool>{true, false, false}));
    // Nothing at all may remain, neither the directories asked about nor a file from the write
    // test.
    EXPECT_TRUE(fs::is_empty(temp.path / "drive_c"));
    EXPECT_TRUE(fs::is_empty(temp.path / "disk_b"));
}

TEST(Clusters, SizeRoundingAndTheChosenDrive) {
    std::vector<uint32_t> rounded;
    std::optional<ClusterInfo> c_info, a_info;
    uint32_t after_c = 0;
    uint32_t after_preset = 0;
    ServiceRun r;
    r.hook = [&](kvx::Run& run) {
        c_info = ClusterSize(run, 'C');
        a_info = ClusterSize(run, 'A');
        // Still the default of 512, so asking for the cluster size of C: and A: above has not
        // changed the run's chosen size. A length of zero counts as one full cluster.
        EXPECT_EQ(RoundToCluster(run, 0), 512u);
        SetClusterDrive(run, 'C');
        after_c = run.drives.cluster_bytes;
        // The values sit around the 2048-byte boundary: 2047 and 2048 take one cluster, 2049 takes
        // two, and 4096 is exactly two and is not raised further.
        for (uint32_t size : {0u, 1u, 2047u, 2048u, 2049u, 4096u}) {
            rounded.push_back(RoundToCluster(run, size));
        }
        // Back to the default, so that the next call has something to leave alone: choosing the
        // preset installation drive must not take over its 2048 bytes. Size and mask are set
        // together because the mask has to be the size less one.
        run.drives.cluster_bytes = kDefaultClusterBytes;
        run.drives.cluster_mask = kDefaultClusterBytes - 1;
        run.settings.preset_installation_drive = 'C';
        SetClusterDrive(run, 'c');
        after_preset = run.drives.cluster_bytes;
    };
    Go(r);
    ASSERT_TRUE(c_info && a_info);
    EXPECT_EQ(c_info->size_bytes, 2048u);
    EXPECT_EQ(c_info->mask, 2047u);
    EXPECT_EQ(a_info->size_bytes, 512u);
    EXPECT_EQ(after_c, 2048u);
    EXPECT_EQ(rounded, (std::vector<uint32_t>{2048, 2048, 2048, 2048, 4096, 4096}));
    EXPECT_EQ(after_preset, 512u);
}

// A drive whose disk figures cannot be read leaves the cluster size as it was; a
// removable drive always counts 512-byte clusters.
TEST(Clusters, UnreadableDriveKeepsTheSize) {
    std::vector<uint32_t> sizes;
    ServiceRun r;
    r.hook = [&](kvx::Run& run) {
        // C: sets 2048; Q: is absent and '1' is no letter, so both keep it. The second Q, after
        // A:, keeps 512, which shows that the latest size stays and not a fixed default.
        for (const char letter : {'C', 'Q', '1', 'A', 'Q'}) {
            SetClusterDrive(run, letter);
            sizes.push_back(run.drives.cluster_bytes);
            EXPECT_EQ(run.drives.cluster_mask, run.drives.cluster_bytes - 1) << letter;
        }
    };
    Go(r);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{2048, 2048, 2048, 512, 512}));
}

// A nonzero handling selects the entry by itself; with 0 it counts only through a group. Only the
// first slot of each group list is filled and the other two stay 0.
library::FileEntry Entry(uint32_t size, uint8_t handling, uint8_t media, uint8_t group,
                         uint8_t required) {
    library::FileEntry e;
    e.record.original_size = size;
    e.record.queued_handling = handling;
    e.queued_media = media;
    e.record.member_groups = {group, 0, 0};
    e.record.required_groups = {required, 0, 0};
    return e;
}

// Selected entries by name and by group (with the groups they require), the media filter,
// rounding, the extra space, the first entry alone, and the remembered result.
TEST(QueueSize, SumsTheSelectedEntries) {
    std::vector<int32_t> got;
    ServiceRun r;
    r.hook = [&](kvx::Run& run) {
        library::LibraryCatalogue& c = run.catalogue;
        // With group 2 selected, the third entry (3000) counts, and it requires group 3, which
        // brings in the second (50). The first (100) is selected by its handling and the fourth
        // (7) not at all, so the plain sum is 3150.
        c.file_entries = {Entry(100, 1, 1, 0, 0), Entry(50, 0, 2, 3, 0), Entry(3000, 0, 2, 2, 3),
                          Entry(7, 0, 1, 5, 0)};
        c.selected_groups.emplace();
        c.selected_groups->set(2);
        run.vars.installation_drive = 'C';
        SetClusterDrive(run, 'C');
        // The comma is accepted, and the extra space turns 3150 into 4150. It is not added when
        // only the first entry is wanted, which gives 100, or when no entry matches, as with media
        // 9, which gives 0.
        SetNumberValue(run.vars, kAdditionalSpaceSlot, "1,000");
        got.push_back(QueueSize(run, QueueSizeOptions{}));
        got.push_back(QueueSize(run, QueueSizeOptions{.media = 1}));
        got.push_back(QueueSize(run, QueueSizeOptions{.media = 2}));
        // Each entry is rounded by itself and not the total: 100 and 50 take 2048 each and 3000
        // takes 4096, together 8192.
        got.push_back(QueueSize(run, QueueSizeOptions{.round_to_clusters = true}));
        got.push_back(QueueSize(run, QueueSizeOptions{.add_extra = true}));
        got.push_back(QueueSize(run, QueueSizeOptions{.add_extra = true, .first_only = true}));
        got.push_back(QueueSize(run, QueueSizeOptions{.media = 9, .add_extra = true}));
        // The same request while the queue has not changed gives the remembered sum.
        QueueSize(run, QueueSizeOptions{});
        // Changed without telling the queue, so the old 3150 must come back. Code that edits the
        // entries has to set queue_changed, as below, before the new 3250 is seen.
        c.file_entries[0].record.original_size = 200;
        got.push_back(QueueSize(run, QueueSizeOptions{}));
        run.drives.queue_changed = true;
        got.push_back(QueueSize(run, QueueSizeOptions{}));
        // No rounding when the installation drive is the preset one.
        run.settings.preset_installation_drive = 'C';
        got.push_back(QueueSize(run, QueueSizeOptions{.round_to_clusters = true}));
        // Unlike the queue sum, this leaves out the groups that group 2 requires, so the result is
        // 3000. It too is not rounded while the preset drive is the installation drive.
        got.push_back(GroupSize(run, 2));
        // Matches no drive letter, so rounding is back: group 2 gives 4096, the 7 bytes of group 5
        // give 2048, and group 9 without members gives 0.
        run.settings.preset_installation_drive = '0';
        got.push_back(GroupSize(run, 2));
        got.push_back(GroupSize(run, 5));
        got.push_back(GroupSize(run, 9));
    };
    Go(r);
    EXPECT_EQ(got, (std::vector<int32_t>{3150, 100, 3050, 8192, 4150, 100, 0, 3150, 3250, 3250,
                                         3000, 4096, 2048, 0}));
}

// Summing more than 100 catalogue entries shows the one-moment notice, pauses 400 ms with
// it on screen and takes it away; 100 entries show nothing. Both sums say so.
TEST(QueueSize, OneMomentNoticeAboveOneHundredEntries) {
    for (const size_t entries : {size_t{100}, size_t{101}}) {
        for (const bool group_sum : {false, true}) {
            kvx::testing::TestRun t;
            kvx::Run& run = *t.run;
            // The same entry suits both sums: its handling puts it in the queue and its group in
            // the group sum. At 10 bytes each, the totals are 1000 and 1010.
            run.catalogue.file_entries.assign(entries, Entry(10, 1, 1, 2, 0));
            // Read from the test backend's clock, so the pause is measured exactly as 400 or 0 and
            // not within a tolerance.
            const uint64_t start_ms = t.backend->now_ms;
            const int32_t sum = group_sum ? GroupSize(run, 2) : QueueSize(run, QueueSizeOptions{});
            const bool notice = entries > 100;
            const std::string what = std::to_string(entries) + (group_sum ? " group" : " queue");
            EXPECT_EQ(sum, static_cast<int32_t>(entries * 10)) << what;
            EXPECT_EQ(t.backend->now_ms - start_ms, notice ? 400u : 0u) << what;
            // Looks at the last screen presented, whereas the check after it looks at the current
            // cells. The notice is in the first and gone from the second, so its removal is not
            // presented by the sum itself.
            EXPECT_EQ(kvx::testing::ScreenHas(t.backend->last, "One moment, please..."), notice)
                << what;
            EXPECT_FALSE(kvx::testing::ScreenHas(run.screen.grid, "One moment")) << what;
        }
    }
}

TEST(DefineDrive, WritesTheTableWithoutRecounting) {
    std::array<DriveEntry, 4> entries{};
    uint8_t fixed = 0;
    uint8_t removable = 0;
    ServiceRun r;
    // The commands and their words are accepted in any mix of upper and lower case.
    r.script =
        "DEFINEDRIVE D FIXED REMOTE\ndefinedrive b removeable Local\nDEFINEDRIVE C ABSENT\n"
        "SETEXITMESSAGETO done\n";
    // Read after the script has run, because the commands change the table only then; the start-up
    // hook would see the detected drives.
    r.after = [&](kvx::Run& run) {
        for (size_t i = 0; i < entries.size(); ++i) entries[i] = run.drives.entries[i];
        fixed = run.drives.fixed_drive_count;
        removable = run.drives.removable_drive_count;
    };
    const RunOutcome o = Go(r);
    EXPECT_EQ(o.status, 0) << o.screen_log;
    EXPECT_EQ(entries[1].drive_kind, kRem);
    EXPECT_EQ(entries[1].remote_state, remote_state::kLocal);
    EXPECT_EQ(entries[2].drive_kind, kAbs);
    EXPECT_EQ(entries[3].drive_kind, kFix);
    EXPECT_EQ(entries[3].remote_state, remote_state::kRemote);
    EXPECT_EQ(fixed, 1);
    // The removable count is the telling one: with B: added a recount would no longer give 1. For
    // the fixed drives D: takes the place of C:, so the number would be the same either way.
    EXPECT_EQ(removable, 1);
}

}  // namespace
}  // namespace kvx::e2e

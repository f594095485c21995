// Whole runs of DETERMINEINSTALLATIONDRIVE and DETERMINEINSTALLATIONDIRECTORY on machines
// with fixed, removable, RAM, network and Bernoulli drives of different free space: the
// drive lists of every display rule and drive rule, the questions with both answers, the
// preset drive, and the directory screen's checks one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/run.h"
#include "tests/e2e/e2e_harness.h"
#include "ui/kit/backend.h"
#include "ui/kit/screen.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using e2e::RunOutcome;
using e2e::Snapshot;
using e2e::TempDir;

// A: the installer's floppy; C: fixed, 1,500,000 free; D: fixed, 30,000,000 free; E: a
// RAM disk, 4,000,000 free; F: Bernoulli; G: fixed and full; N: a network drive,
// 50,000,000 free, on which files cannot be created (a rights problem) though directories
// can.
constexpr std::string_view kManyDrives = R"(
[environment]
COMSPEC = 'C:\COMMAND.COM'

[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"
free_bytes = 1500000

[drives.D]
kind = "fixed"
path = "drive_d"
free_bytes = 30000000

[drives.E]
kind = "ram"
path = "drive_e"
free_bytes = 4000000

[drives.F]
kind = "bernoulli"
path = "drive_f"
free_bytes = 20000000

[drives.G]
kind = "fixed"
path = "drive_g"
free_bytes = 0

[drives.N]
kind = "network"
path = "drive_n"
free_bytes = 50000000

[[faults]]
drive = "N"
op = "create"
dos_error = 5
)";

// A: the installer's floppy and one fixed drive C: with 1,500,000 bytes free.
constexpr std::string_view kOneFixed = R"(
[environment]
COMSPEC = 'C:\COMMAND.COM'

[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"
free_bytes = 1500000
)";

// DOS 3.0 without a diskette drive: the installer's folder on C:, and neither C: nor D:
// can be told removable or fixed, so the user is asked.
constexpr std::string_view kOldDos = R"(
dos_version = "3.0"

[environment]
COMSPEC = 'C:\COMMAND.COM'

[drives.C]
kind = "fixed"
path = "install"

[drives.D]
kind = "fixed"
path = "drive_d"
free_bytes = 30000000
)";

constexpr std::string_view kReport =
    "SETEXITMESSAGETO \"Dir [INSTALLATIONDIRECTORY] on INSTALLATIONDRIVE\"\n";

struct SelectionCase {
    const char* name;
    std::string_view machine;
    std::string script;  // the report line is added
    std::string keys;
    std::vector<std::string> shown;      // each text appears in some snapshot
    std::vector<std::string> not_shown;  // in none
    std::string output;                  // the exit message; "" = none (the run was quit)
    std::vector<std::string> args = {};
    std::vector<std::string> made = {};      // host paths that exist afterwards
    std::vector<std::string> not_made = {};  // ... and that do not
    std::function<void(Run&)> before = {};
    std::vector<std::string> paused_on = {};  // each text is on screen during some pause
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

// Passes everything to the run's own backend and keeps the screen's text at each pause.
class PauseWatch final : public kit::Backend {
  public:
    kit::Backend* inner = nullptr;
    std::vector<std::string> paused_screens;

    void Present(const kit::Grid& grid, const kit::CursorState& cursor, bool blink) override {
        last_ = grid;
        inner->Present(grid, cursor, blink);
    }
    kit::KeyCode ReadKey() override { return inner->ReadKey(); }
    bool KeyWaiting() override { return inner->KeyWaiting(); }
    void Delay(uint32_t delay_ms) override {
        std::string text;
        for (int row = 1; row <= kit::kScreenRows; ++row) {
            for (int col = 1; col <= kit::kScreenCols; ++col)
                text += static_cast<char>(kit::CellAt(last_, col, row).ch);
            text += '\n';
        }
        paused_screens.push_back(std::move(text));
        inner->Delay(delay_ms);
    }
    uint64_t NowMs() const override { return inner->NowMs(); }
    void Bell() override { inner->Bell(); }
    void Finish(const kit::Grid& grid) override { inner->Finish(grid); }
    void SetMediaCallback(kit::MediaCallback callback) override {
        inner->SetMediaCallback(std::move(callback));
    }

  private:
    kit::Grid last_ = kit::BlankGrid();
};

RunOutcome RunCase(const TempDir& dir, const SelectionCase& c, PauseWatch* watch = nullptr) {
    e2e::RunSetup setup = e2e::PrepareRun(dir.path);
    for (const char* folder : {"drive_c", "drive_d", "drive_e", "drive_f", "drive_g", "drive_n"})
        fs::create_directories(dir.path / folder);
    e2e::WriteFile(dir.path / "machine.toml", c.machine);
    setup.machine_file = dir.path / "machine.toml";
    e2e::WriteFile(setup.install_dir / "SCRIPT.INF", c.script + std::string(kReport));
    setup.args = c.args;
    setup.args.push_back("SCRIPT.INF");
    setup.keys = c.keys;
    setup.before_loop = [&c, watch](Run& run) {
        if (watch != nullptr) {
            watch->inner = run.screen.backend;
            run.screen.backend = watch;
        }
        if (c.before) c.before(run);
    };
    return RunHeadless(setup);
}

bool AnyScreenHas(const RunOutcome& r, const std::string& text) {
    return r.FindScreen(text) != nullptr;
}

class SelectionRuns : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionRuns, Run) {
    const SelectionCase& c = GetParam();
    TempDir dir;
    PauseWatch watch;
    const RunOutcome r = RunCase(dir, c, &watch);
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    for (const std::string& text : c.paused_on) {
        bool seen = false;
        for (const std::string& screen : watch.paused_screens)
            seen = seen || screen.find(text) != std::string::npos;
        EXPECT_TRUE(seen) << "not on screen during a pause: " << text;
    }
    for (const std::string& text : c.shown)
        EXPECT_TRUE(AnyScreenHas(r, text)) << "missing: " << text << "\n" << r.screen_log;
    for (const std::string& text : c.not_shown)
        EXPECT_FALSE(AnyScreenHas(r, text)) << "shown: " << text << "\n" << r.screen_log;
    if (c.output.empty()) {
        EXPECT_EQ(r.out.find("Dir "), std::string::npos) << r.screen_log;
    } else {
        EXPECT_EQ(r.out, c.output + "\n") << r.screen_log;
    }
    for (const std::string& path : c.made) EXPECT_TRUE(fs::exists(dir.path / path)) << path;
    for (const std::string& path : c.not_made) EXPECT_FALSE(fs::exists(dir.path / path)) << path;
}

const std::string kItemA = "  A:  a removeable drive";
const std::string kItemC = "  C:  a local fixed drive (    1,500,000 bytes available)";
const std::string kItemD = "  D:  a local fixed drive (   30,000,000 bytes available)";
const std::string kItemE = "  E:  a local fixed drive (    4,000,000 bytes available)";
const std::string kItemF = "  F:  a removeable drive";
const std::string kItemG = "  G:  a local fixed drive (            0 bytes available)";
const std::string kItemN = "  N:  a remote fixed drive (   50,000,000 bytes available)";
const std::string kSorry = "Sorry, no suitable installation drive is present.";
const std::string kQuitQuestion = "Please confirm that you wish to quit installing.";

// ---- the drive lists and their questions ----
INSTANTIATE_TEST_SUITE_P(
    DriveLists, SelectionRuns,
    testing::Values(
        // Every present drive, in letter order; A: is the first one not dimmed.
        SelectionCase{
            "EveryDrive",
            kManyDrives,
            "DETERMINEINSTALLATIONDRIVE 2000000\n",
            "<Enter>",
            {"SELECT A DRIVE FOR INSTALLATION", " You need 2,000,000 bytes of available space",
             " for fixed drive installation.",
             " Press the letter for the drive of your choice or use the",
             " arrow keys, then press <Enter>.", kItemA, kItemC, kItemD, kItemE, kItemF, kItemG,
             kItemN},
            {},
            "Dir A:\\ on A"},
        SelectionCase{"AdequateOnly",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE SHOWADEQUATEDRIVES 2000000\n",
                      "<Enter>",
                      {kItemA, kItemD, kItemE, kItemF, kItemN},
                      {kItemC, kItemG},
                      "Dir A:\\ on A"},
        SelectionCase{"WithSpace",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE 2000000 SHOWDRIVESWITHSPACE\n",
                      "<Enter>",
                      {kItemA, kItemC, kItemD},
                      {kItemG},
                      "Dir A:\\ on A"},
        // Without a space figure and without a library nothing is needed: no space lines.
        SelectionCase{"NoSpaceNeeded",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE\n",
                      "<Enter>",
                      {"SELECT A DRIVE FOR INSTALLATION", kItemC},
                      {"You need"},
                      "Dir A:\\ on A"},
        // Removable drives are left out; the first drive not dimmed is D:.
        SelectionCase{"RequireFixed",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE REQUIREFIXED 2000000\n",
                      "<Enter>",
                      {kItemC, kItemD, kItemE, kItemN},
                      {kItemA, kItemF},
                      "Dir D:\\ on D"},
        SelectionCase{"BernoulliAsFixed",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE REQUIREFIXED BERNOULLIASFIXED 2000000\n",
                      "F <Enter>",
                      {kItemF, kItemD},
                      {kItemA},
                      "Dir F:\\ on F"},
        SelectionCase{"RequireRam",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE REQUIRERAM\n",
                      "<Enter>",
                      {kItemE},
                      {kItemA, kItemC, kItemD, kItemN},
                      "Dir E:\\ on E"},
        // (Esc does nothing in the list: Down then moves from A: to C:.)
        SelectionCase{"DisallowRam",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE DISALLOWRAM\n",
                      "<Esc> <Down> <Enter>",
                      {kItemA, kItemC, kItemD, kItemN},
                      {kItemE},
                      "Dir C:\\ on C"},
        SelectionCase{"RequireNetwork",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE REQUIRENETWORK\n",
                      "<Enter>",
                      {kItemN},
                      {kItemA, kItemC, kItemE},
                      "Dir N:\\ on N"},
        SelectionCase{"DisallowNetwork",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE DISALLOWNETWORK\n",
                      "<Enter>",
                      {kItemA, kItemC, kItemE},
                      {kItemN},
                      "Dir A:\\ on A"},
        // CONFIRMRAM: No goes back to the menu, where D is taken instead.
        SelectionCase{"ConfirmRamNo",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE CONFIRMRAM\n",
                      "E <Enter> N D <Enter>",
                      {"Drive E is a RAM drive.  Shall we use it?"},
                      {},
                      "Dir D:\\ on D"},
        // Yes is remembered: the directory screen does not ask again.
        SelectionCase{"ConfirmRamYesOnce",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE CONFIRMRAM\n"
                      "DETERMINEINSTALLATIONDIRECTORY CONFIRMRAM NOCREATE\n",
                      "E <Enter> Y <Enter>",
                      {"Drive E is a RAM drive.  Shall we use it?"},
                      {},
                      "Dir E:\\ on E"},
        // A dimmed drive may be chosen, with a question.
        SelectionCase{"ShortDriveContinue",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE 2000000\n",
                      "C <Enter> Y",
                      {"Drive C doesn't have sufficient space.  Continue anyway?"},
                      {},
                      "Dir C:\\ on C"},
        SelectionCase{"ShortDriveAnother",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE 2000000\n",
                      "C <Enter> N <Down> <Enter>",
                      {"Drive C doesn't have sufficient space.  Continue anyway?"},
                      {},
                      "Dir D:\\ on D"},
        // Exactly the space needed: not dimmed, but still not enough.
        SelectionCase{"ExactSpaceAsks",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE 1,500,000\n",
                      "C <Enter> Y",
                      {"Drive C doesn't have sufficient space.  Continue anyway?"},
                      {},
                      "Dir C:\\ on C"},
        // Nothing fits: drive C is taken after the message, with its space question.
        SelectionCase{"NothingFitsTakesC",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE SHOWADEQUATEDRIVES REQUIRENETWORK 60000000\n",
                      "<Enter> Y",
                      {kSorry, "Drive C doesn't have sufficient space.  Continue anyway?"},
                      {kItemN},
                      "Dir C:\\ on C"},
        // ... and declining it offers to quit.
        SelectionCase{"NothingFitsDeclined",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE SHOWADEQUATEDRIVES REQUIRENETWORK 60000000\n",
                      "<Enter> N Y",
                      {kSorry, kQuitQuestion},
                      {},
                      ""},
        // One fixed drive and REQUIREFIXED: taken without a screen when it has room ...
        SelectionCase{"SingleFixedSilent",
                      kOneFixed,
                      "DETERMINEINSTALLATIONDRIVE REQUIREFIXED 1000000\n",
                      "",
                      {},
                      {"SELECT A DRIVE FOR INSTALLATION"},
                      "Dir C:\\ on C"},
        // ... and with a question when it has not.
        SelectionCase{"SingleFixedShortYes",
                      kOneFixed,
                      "DETERMINEINSTALLATIONDRIVE REQUIREFIXED 2000000\n",
                      "Y",
                      {" This installation requires a fixed drive. ",
                       " However, drive C appears to have inadequate", " space. ",
                       " Do you wish to continue? "},
                      {"SELECT A DRIVE FOR INSTALLATION"},
                      "Dir C:\\ on C"},
        SelectionCase{"SingleFixedShortNo",
                      kOneFixed,
                      "DETERMINEINSTALLATIONDRIVE REQUIREFIXED 2000000\n",
                      "N",
                      {" This installation requires a fixed drive. "},
                      {kQuitQuestion},
                      ""},
        // Drives DOS cannot classify are asked about once, while the list is made.
        SelectionCase{"DoorHandleQuestions",
                      kOldDos,
                      "DETERMINEINSTALLATIONDRIVE\nDETERMINEINSTALLATIONDRIVE\n",
                      "Y N <Down> <Enter> D <Enter>",
                      {"Is drive C a removeable media type with a door handle?",
                       "Is drive D a removeable media type with a door handle?",
                       "  C:  a removeable drive", kItemD},
                      {},
                      "Dir D:\\ on D"},
        // A directory without a drive: the drive list comes first.
        SelectionCase{"DirectoryWithoutDrive",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY NOCREATE\n",
                      "D <Enter> <Enter>",
                      {"SELECT A DRIVE FOR INSTALLATION", "[D:\\TOOLS "},
                      {},
                      "Dir D:\\TOOLS on D",
                      {},
                      {},
                      {},
                      [](Run& run) { run.vars.installation_directory = "TOOLS"; }},
        // ON DRIVE d on the command line: no screen.
        SelectionCase{"PresetDrive",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE 2000000\n",
                      "",
                      {},
                      {"SELECT A DRIVE FOR INSTALLATION"},
                      "Dir D:\\ on D",
                      {"ON", "DRIVE", "d"}},
        SelectionCase{"PresetMovesEarlierDirectory",
                      kManyDrives,
                      "[INSTALLATIONDIRECTORY] := C:\\TOOLS\nDETERMINEINSTALLATIONDRIVE\n",
                      "",
                      {},
                      {"SELECT A DRIVE FOR INSTALLATION"},
                      "Dir D:\\TOOLS on D",
                      {"ON", "DRIVE", "D"}},
        // The product's default directory under the root of a fixed drive.
        SelectionCase{"PresetWithProductDirectory",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE\n",
                      "",
                      {},
                      {},
                      "Dir D:\\APP on D",
                      {"ON", "DRIVE", "D"},
                      {},
                      {},
                      [](Run& run) { run.catalogue.product.default_directory = "APP"; }},
        // A product name that is no directory name is not proposed.
        SelectionCase{"ProductDirectoryRefused",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDRIVE\n",
                      "",
                      {},
                      {},
                      "Dir D:\\ on D",
                      {"ON", "DRIVE", "D"},
                      {},
                      {},
                      [](Run& run) { run.catalogue.product.default_directory = "MY APP"; }}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// ---- the directory screen ----
const std::string kTitle = "PLEASE CHOOSE YOUR INSTALLATION DIRECTORY";
const std::string kChoice = " Make your choice and press <Enter>.";
// Leaves the field and quits after a rejected answer's message.
const std::string kThenQuit = " <Space> <CtrlX> Y";

// The key script that types a text (backslashes doubled).
std::string Type(const std::string& text) {
    std::string keys = "\"";
    for (char c : text) keys += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return keys + "\"";
}

SelectionCase Rejected(const char* name, const std::string& options, const std::string& path,
                       const std::string& message) {
    return SelectionCase{name,
                         kManyDrives,
                         "DETERMINEINSTALLATIONDIRECTORY " + options + "\n",
                         Type(path) + " <Enter>" + kThenQuit,
                         {message},
                         {},
                         ""};
}

INSTANTIATE_TEST_SUITE_P(
    DirectoryScreen, SelectionRuns,
    testing::Values(
        // The field's own check, one rule at a time (the field starts empty: no drive yet).
        Rejected("NameTooLongBeforeDot", "", "C:\\VERYLONGNAME\\X",
                 "Maximum of eight characters allowed before extension."),
        Rejected("NameOverTwelve", "", "C:\\A.B\\LONGERTHAN12CHARS",
                 "Directory names cannot exceed twelve characters."),
        Rejected("NotFullPath", "", "C:TOOL", "Please choose a full path (include \":\\\")"),
        Rejected("Blank", "", "C:\\MY TOOL", "\" \" not allowed in directory names."),
        Rejected("SecondColon", "", "C:\\A:B",
                 "More than one \":\" not allowed in directory name."),
        Rejected("ZeroLengthName", "", "C:\\A\\\\B",
                 "Zero length directory name (\"\\\\\") is not possible."),
        Rejected("TooDeep", "", "C:\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10",
                 "Directory paths cannot be more than nine levels deep."),
        // The drive rules.
        Rejected("DriveAbsent", "", "Q:\\APP", "Drive Q is not present."),
        Rejected("RamNotAllowed", "DISALLOWRAM", "E:\\APP", "RAM drive installation not allowed."),
        Rejected("RamRequired", "REQUIRERAM", "C:\\APP",
                 "RAM drive installation is required.  Try again."),
        Rejected("NetworkNotAllowed", "DISALLOWNETWORK", "N:\\APP",
                 "You cannot install to a network drive.  Please select another."),
        Rejected("FixedRequired", "REQUIREFIXED", "A:\\APP",
                 "You must install to a fixed drive.  Please select another."),
        Rejected("BernoulliNotFixed", "REQUIREFIXED", "F:\\APP",
                 "You must install to a fixed drive.  Please select another."),
        Rejected("NetworkRequired", "REQUIRENETWORK", "C:\\APP",
                 "You must install to a network drive.  Please select another."),
        // DIRECTORYINQUIRY takes ON or OFF only.
        SelectionCase{"DirectoryInquiryWord",
                      kManyDrives,
                      "DIRECTORYINQUIRY MAYBE\n",
                      "<Enter>",
                      {"unrecognized DirectoryInquiry setting"},
                      {},
                      ""},
        // An empty answer (Esc keeps the empty field).
        SelectionCase{"EmptyAnswer",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY\n",
                      "<Esc>" + kThenQuit,
                      {"Please choose a directory name."},
                      {},
                      ""},
        // A rejected answer can be corrected in the field.
        SelectionCase{"CorrectedAnswer",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY NOCREATE\n",
                      "\"Q:\\\\APP\" <Enter> <Space> <CtrlY> \"D:\\\\APP\" <Enter>",
                      {"Drive Q is not present."},
                      {},
                      "Dir D:\\APP on D"},
        SelectionCase{"BernoulliAsFixedAccepted",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY REQUIREFIXED BERNOULLIASFIXED\n",
                      "\"F:\\\\APP\" <Enter>",
                      {},
                      {"You must install to a fixed drive."},
                      "Dir F:\\APP on F",
                      {},
                      {},
                      // Not a fixed drive: nothing is created.
                      {"drive_f/APP"}},
        SelectionCase{"RamConfirmNoThenYes",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY CONFIRMRAM\n",
                      "\"E:\\\\APP\" <Enter> N <Enter> Y",
                      {"Drive E is a RAM drive.  Shall we use it?"},
                      {},
                      "Dir E:\\APP on E",
                      {},
                      {"drive_e/APP"}},
        // Short space: Yes asks again, No accepts.
        SelectionCase{"ShortSpaceTryAnother",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY 2000000 NOCREATE\n",
                      "\"C:\\\\APP\" <Enter> Y <CtrlY> \"D:\\\\APP\" <Enter>",
                      {"Drive C might not have sufficient space.  Try another?"},
                      {},
                      "Dir D:\\APP on D"},
        SelectionCase{"ShortSpaceAccepted",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY 2000000 NOCREATE\n",
                      "\"C:\\\\APP\" <Enter> N",
                      {"Drive C might not have sufficient space.  Try another?"},
                      {},
                      "Dir C:\\APP on C"},
        // The network rights warning, then the directory is made.
        SelectionCase{"NetworkRightsWarning",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY\n",
                      "\"N:\\\\APP\\\\BIN\" <Enter> <Enter>",
                      {" Drive N is a network drive. Please be sure",
                       " that you have adequate network rights before continuing."},
                      {},
                      "Dir N:\\APP\\BIN on N",
                      {},
                      {"drive_n/APP/BIN"},
                      {},
                      {},
                      {"Checking/creating directory N:\\APP\\BIN"}},
        SelectionCase{"NoRightsCheck",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY NORIGHTSCHECK\n",
                      "\"N:\\\\APP\" <Enter>",
                      {},
                      {"adequate network rights"},
                      "Dir N:\\APP on N"},
        // Writable network directory: no warning.
        SelectionCase{"CreatedOnFixedDrive",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY\n",
                      "\"D:\\\\PROD\\\\SUB\" <Enter>",
                      {},
                      {"adequate network rights"},
                      "Dir D:\\PROD\\SUB on D",
                      {},
                      {"drive_d/PROD/SUB"},
                      {},
                      {},
                      {"Checking/creating directory D:\\PROD\\SUB"}},
        SelectionCase{"NoCreate",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY NOCREATE\n",
                      "\"D:\\\\PROD\" <Enter>",
                      {},
                      {"Checking/creating directory"},
                      "Dir D:\\PROD on D",
                      {},
                      {},
                      {"drive_d/PROD"}},
        // The default directory is offered on the installation drive ...
        SelectionCase{"DefaultMovesToDrive",
                      kManyDrives,
                      "[INSTALLATIONDIRECTORY] := C:\\X\n"
                      "DETERMINEINSTALLATIONDIRECTORY D:\\TOOL NOCREATE\n",
                      "<Enter>",
                      {"[C:\\TOOL"},
                      {},
                      "Dir C:\\TOOL on C"},
        // ... and while no drive is chosen the field starts empty.
        SelectionCase{"DefaultWithoutDriveEmpty",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY D:\\TOOL NOCREATE\n",
                      "\"D:\\\\X\" <Enter>",
                      {"[" + std::string(63, ' ') + "]"},
                      {"TOOL"},
                      "Dir D:\\X on D"},
        // ... and a word that is no full path is the space figure: 0, the queue's size.
        SelectionCase{"NotAPathIsTheSpace",
                      kManyDrives,
                      "[INSTALLATIONDIRECTORY] := D:\\PROD\n"
                      "DETERMINEINSTALLATIONDIRECTORY TOOL NOCREATE\n",
                      "<Enter>",
                      {"[D:\\PROD"},
                      {"You'll need"},
                      "Dir D:\\PROD on D"},
        // The lines above the field by the drive rule.
        SelectionCase{"LinesRequireFixed",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY REQUIREFIXED 2000000 NOCREATE\n",
                      "\"D:\\\\APP\" <Enter>",
                      {kTitle, "ON A FIXED DRIVE",
                       " You'll need 2,000,000 bytes of available space.", kChoice},
                      {"REMOVEABLE"},
                      "Dir D:\\APP on D"},
        SelectionCase{"LinesRecommended",
                      kManyDrives,
                      "DETERMINEINSTALLATIONDIRECTORY RECOMMENDED 2000000 NOCREATE\n",
                      "\"D:\\\\APP\" <Enter>",
                      {"ON A FIXED OR REMOVEABLE DRIVE", " We recommend a fixed drive.",
                       " You'll need an estimated 2,000,000 bytes of available",
                       " fixed drive space.", kChoice},
                      {},
                      "Dir D:\\APP on D"}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// ---- screen layout: rows and attributes ----

RunOutcome RunOne(const TempDir& dir, const std::string& script, const std::string& keys) {
    return RunCase(dir, SelectionCase{"", kManyDrives, script, keys, {}, {}, ""});
}

int RowOf(const Snapshot& s, std::string_view text) {
    for (size_t r = 0; r < s.rows.size(); ++r)
        if (s.rows[r].find(text) != std::string::npos) return static_cast<int>(r) + 1;
    return 0;
}

// The attribute of the cell where the text starts in its row (the text is ASCII and the
// frame before it one cell per box character, so the column is counted in cells).
std::string AttrAt(const Snapshot& s, std::string_view text) {
    const int row = RowOf(s, text);
    if (row == 0) return "";
    const std::string& line = s.rows[static_cast<size_t>(row - 1)];
    const size_t at = line.find(text);
    size_t col = 0;
    for (size_t i = 0; i < at; ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    return s.attrs[static_cast<size_t>(row - 1)].substr(col * 2, 2);
}

TEST(DriveScreenLayout, InformationWindowAtRowThreeMenuAtRowThirteen) {
    TempDir dir;
    const RunOutcome r = RunOne(dir, "DETERMINEINSTALLATIONDRIVE 2000000\n", "<Enter>");
    ASSERT_EQ(r.status, 0) << r.err;
    const Snapshot& s = r.snapshots.front();
    // Frame at row 3, title at row 4, the menu frame at row 13 and its first item at 14.
    EXPECT_EQ(RowOf(s, "SELECT A DRIVE FOR INSTALLATION"), 4);
    EXPECT_EQ(RowOf(s, "You need 2,000,000"), 6);
    EXPECT_EQ(RowOf(s, "arrow keys, then press <Enter>."), 10);
    EXPECT_EQ(RowOf(s, kItemA), 14);
    EXPECT_EQ(RowOf(s, kItemN), 20);
    EXPECT_NE(s.rows[12].find("┌"), std::string::npos);
}

TEST(DriveScreenLayout, DimmedAndHighlightedAttributes) {
    TempDir dir;
    // Default popup 3F: the highlight swaps it, dimmed items lose bit 3.
    const RunOutcome dim = RunOne(dir, "DETERMINEINSTALLATIONDRIVE 2000000\n", "<Enter>");
    ASSERT_EQ(dim.status, 0) << dim.err;
    const Snapshot& s = dim.snapshots.front();
    EXPECT_EQ(AttrAt(s, kItemA), "F3");  // first item not dimmed, highlighted
    EXPECT_EQ(AttrAt(s, kItemC), "37");  // below the space needed
    EXPECT_EQ(AttrAt(s, kItemG), "37");  // no space at all
    EXPECT_EQ(AttrAt(s, kItemD), "3F");
    EXPECT_EQ(AttrAt(s, kItemF), "3F");

    TempDir dir2;
    const RunOutcome nogray =
        RunOne(dir2, "DETERMINEINSTALLATIONDRIVE 2000000 NOGRAY\n", "<Enter>");
    ASSERT_EQ(nogray.status, 0) << nogray.err;
    EXPECT_EQ(AttrAt(nogray.snapshots.front(), kItemC), "3F");
    EXPECT_EQ(AttrAt(nogray.snapshots.front(), kItemG), "3F");

    // SHOWDRIVESWITHSPACE: the full drive is gone, the short one still dimmed.
    TempDir dir4;
    const RunOutcome with_space =
        RunOne(dir4, "DETERMINEINSTALLATIONDRIVE 2000000 SHOWDRIVESWITHSPACE\n", "<Enter>");
    ASSERT_EQ(with_space.status, 0) << with_space.err;
    EXPECT_EQ(AttrAt(with_space.snapshots.front(), kItemC), "37");
    EXPECT_EQ(AttrAt(with_space.snapshots.front(), kItemD), "3F");
    EXPECT_EQ(AttrAt(with_space.snapshots.front(), kItemG), "");

    // Every fixed drive short and no removable one: C: is highlighted though dimmed, in
    // the swapped colour.
    TempDir dir3;
    const RunOutcome all_dim = RunOne(
        dir3, "DETERMINEINSTALLATIONDRIVE REQUIREFIXED DISALLOWNETWORK 90000000\n", "<Enter> Y");
    ASSERT_EQ(all_dim.status, 0) << all_dim.err;
    EXPECT_EQ(AttrAt(all_dim.snapshots.front(), kItemC), "F3");
    EXPECT_EQ(AttrAt(all_dim.snapshots.front(), kItemD), "37");
}

// Fifty queued files of one byte each: 50 bytes as they are, 1,638,400 in the 32K clusters
// of drive C:. (The run ends with the reminder that they were not installed: one more key.)
void QueueFiftyBytes(Run& run) {
    run.catalogue.file_entries.clear();
    for (int i = 0; i < 50; ++i) {
        library::FileEntry e;
        e.record.original_size = 1;
        e.record.queued_handling = 1;
        run.catalogue.file_entries.push_back(e);
    }
    run.drives.queue_changed = true;
}

std::string WithBigClusters(std::string_view machine) {
    std::string text(machine);
    const std::string c_drive = "path = \"drive_c\"\n";
    text.replace(text.find(c_drive), c_drive.size(), c_drive + "cluster_bytes = 32768\n");
    return text;
}

// Without a space figure the queued files are measured; [ADDITIONALSPACEREQUIRED] is added.
// While no drive is chosen they are not rounded, so C: is not dimmed; once C: is chosen they
// are measured again in its clusters and no longer fit.
TEST(DriveScreenSpace, QueueMeasuredAgainOnTheChosenDrive) {
    const std::string machine = WithBigClusters(kManyDrives);
    TempDir dir;
    const RunOutcome r = RunCase(
        dir, SelectionCase{"",
                           machine,
                           "[ADDITIONALSPACEREQUIRED] := 1000\nDETERMINEINSTALLATIONDRIVE\n",
                           "C <Enter> N <Down> <Enter> <Enter>",
                           {},
                           {},
                           "",
                           {},
                           {},
                           {},
                           QueueFiftyBytes});
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    const Snapshot& first = r.snapshots.front();
    EXPECT_TRUE(r.ScreenHas(first, " You need 1,050 bytes of available space")) << r.screen_log;
    EXPECT_EQ(AttrAt(first, kItemC), "3F");
    EXPECT_NE(r.FindScreen("Drive C doesn't have sufficient space.  Continue anyway?"), nullptr)
        << r.screen_log;
    EXPECT_EQ(r.out, "Dir D:\\ on D\n");
}

// The directory screen measures again when the path is typed onto another drive than the
// one it started with.
TEST(DirectoryScreenSpace, QueueMeasuredAgainOnTheTypedDrive) {
    const std::string machine = WithBigClusters(kManyDrives);
    TempDir dir;
    const RunOutcome r = RunCase(dir, SelectionCase{"",
                                                    machine,
                                                    "DETERMINEINSTALLATIONDIRECTORY NOCREATE\n",
                                                    Type("C:\\APP") + " <Enter> N <Enter>",
                                                    {},
                                                    {},
                                                    "",
                                                    {},
                                                    {},
                                                    {},
                                                    QueueFiftyBytes});
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    EXPECT_NE(r.FindScreen(" You'll need an estimated 50 bytes of available"), nullptr)
        << r.screen_log;
    EXPECT_NE(r.FindScreen("Drive C might not have sufficient space.  Try another?"), nullptr)
        << r.screen_log;
    EXPECT_EQ(r.out, "Dir C:\\APP on C\n");
}

// More drives than the list's rows: the list scrolls, and the last drive can be reached.
TEST(DriveScreenLayout, LongListScrolls) {
    std::string machine = "[drives.A]\nkind = \"floppy\"\npath = \"install\"\n";
    for (char letter = 'C'; letter <= 'P'; ++letter)
        machine += std::string("\n[drives.") + letter +
                   "]\nkind = \"fixed\"\npath = \"drive_c\"\n" + "free_bytes = 1000000\n";
    TempDir dir;
    const RunOutcome r = RunCase(
        dir,
        SelectionCase{"", machine, "DETERMINEINSTALLATIONDRIVE\n", "<End> <Enter>", {}, {}, ""});
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    const Snapshot& first = r.snapshots.front();
    EXPECT_TRUE(r.ScreenHas(first, "  A:  a removeable drive"));
    EXPECT_FALSE(r.ScreenHas(first, "  P:  a local fixed drive")) << r.screen_log;
    EXPECT_EQ(r.FindScreen("Can't display menu properly."), nullptr);
    EXPECT_EQ(r.out, "Dir P:\\ on P\n");
}

TEST(DirectoryScreenLayout, LinesByTheDriveRule) {
    struct Layout {
        const char* options;
        std::vector<std::pair<std::string, int>> rows;  // text, row below the title
    };
    const Layout layouts[] = {
        {"REQUIREFIXED 2000000",
         {{"ON A FIXED DRIVE", 1}, {"You'll need 2,000,000 bytes", 3}, {"Make your choice", 5}}},
        {"REQUIREFIXED", {{"ON A FIXED DRIVE", 1}, {"Make your choice", 3}}},
        {"RECOMMENDED 2000000",
         {{"ON A FIXED OR REMOVEABLE DRIVE", 1},
          {"We recommend a fixed drive.", 3},
          {"You'll need an estimated 2,000,000", 4},
          {"fixed drive space.", 5},
          {"Make your choice", 7}}},
        {"2000000",
         {{"ON A FIXED OR REMOVEABLE DRIVE", 1},
          {"You'll need an estimated 2,000,000", 3},
          {"Make your choice", 6}}},
        {"", {{"ON A FIXED OR REMOVEABLE DRIVE", 1}, {"Make your choice", 3}}},
    };
    for (const Layout& layout : layouts) {
        TempDir dir;
        const RunOutcome r = RunOne(
            dir, std::string("DETERMINEINSTALLATIONDIRECTORY NOCREATE ") + layout.options + "\n",
            "\"D:\\\\APP\" <Enter>");
        ASSERT_EQ(r.status, 0) << r.err;
        const Snapshot* s = r.FindScreen(kTitle);
        ASSERT_NE(s, nullptr) << layout.options;
        const int title = RowOf(*s, kTitle);
        for (const auto& [text, below] : layout.rows)
            EXPECT_EQ(RowOf(*s, text), title + below) << layout.options << ": " << text;
    }
}

}  // namespace
}  // namespace kvx

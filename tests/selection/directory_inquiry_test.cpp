// The automatic directory inquiry as a file command starts it: a test keyword stands in
// for a command that needs an installation directory, and calls the inquiry when the
// directory has no drive root, as GETQUEDFILES does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "core/run.h"
#include "selection/directory_selection.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx {
namespace {

using e2e::RunOutcome;
using e2e::TempDir;

// NEEDSDIRECTORY: what a file command does before it uses the installation directory.
void NeedsDirectoryStatement(Run& run) {
    const std::string& dir = run.vars.installation_directory;
    if (dir.size() < 3 || dir.substr(1, 2) != ":\\") AutomaticDirectoryInquiry(run);
}

// CONFIRMNETWORKSCREEN: the directory screen under the network rule no script word gives
// (a chosen network drive is confirmed), with the rights check off.
void ConfirmNetworkScreenStatement(Run& run) {
    DirectoryScreenOptions o;
    o.policies.network = network_policy::kConfirm;
    o.policies.rights_check = false;
    o.no_create = true;
    SetInstallationDirectory(run.vars, DirectoryScreen(run, "N:\\APP", o));
}

std::span<const CommandRow> TestTable() {
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> rows(CommandTable().begin(), CommandTable().end());
        rows.push_back({"NEEDSDIRECTORY", NeedsDirectoryStatement});
        rows.push_back({"CONFIRMNETWORKSCREEN", ConfirmNetworkScreenStatement});
        return rows;
    }();
    return table;
}

RunOutcome RunScript(const TempDir& dir, const std::string& script, const std::string& keys,
                     std::function<void(Run&)> before = {}, std::string_view machine = {}) {
    e2e::RunSetup setup = e2e::PrepareRun(dir.path);
    if (!machine.empty()) {
        e2e::WriteFile(dir.path / "machine.toml", machine);
        std::filesystem::create_directories(dir.path / "drive_c");
        std::filesystem::create_directories(dir.path / "drive_n");
        setup.machine_file = dir.path / "machine.toml";
    }
    e2e::WriteFile(setup.install_dir / "SCRIPT.INF", script);
    setup.args = {"SCRIPT.INF"};
    setup.keys = keys;
    setup.before_loop = [before](Run& run) {
        run.command_table = TestTable();
        if (before) before(run);
    };
    return RunHeadless(setup);
}

constexpr std::string_view kReport =
    "NEEDSDIRECTORY\nSETEXITMESSAGETO \"Dir [INSTALLATIONDIRECTORY] on INSTALLATIONDRIVE\"\n";

TEST(AutomaticInquiry, DriveMenuThenDirectoryScreenWithoutCreating) {
    TempDir dir;
    // A: (removable) is highlighted first; the letter C moves to drive C:, Enter takes it;
    // the directory field offers C:\ and APP is typed after it.
    const RunOutcome r = RunScript(dir, std::string(kReport), "C <Enter> \"APP\" <Enter>");
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    EXPECT_NE(r.out.find("Dir C:\\APP on C"), std::string::npos) << r.out;
    const e2e::Snapshot* menu = r.FindScreen("SELECT A DRIVE FOR INSTALLATION");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(r.ScreenHas(*menu, "  A:  a removeable drive"));
    EXPECT_TRUE(r.ScreenHas(*menu, "  C:  a local fixed drive ("));
    const e2e::Snapshot* screen = r.FindScreen("PLEASE CHOOSE YOUR INSTALLATION DIRECTORY");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(r.ScreenHas(*screen, "[C:\\"));
    EXPECT_FALSE(r.ScreenHas(*screen, "Checking/creating directory"));
    // NOCREATE: nothing is made.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "drive_c" / "APP"));
}

TEST(AutomaticInquiry, OffRunsNoScreen) {
    TempDir dir;
    const RunOutcome r = RunScript(dir, "DIRECTORYINQUIRY OFF\n" + std::string(kReport), "");
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    // Only the exit snapshot: no window was shown.
    EXPECT_EQ(r.snapshots.size(), 1u);
    EXPECT_EQ(r.FindScreen("SELECT A DRIVE FOR INSTALLATION"), nullptr);
    EXPECT_EQ(r.FindScreen("PLEASE CHOOSE YOUR INSTALLATION DIRECTORY"), nullptr);
}

TEST(AutomaticInquiry, AFullDirectoryNeedsNoInquiry) {
    TempDir dir;
    const RunOutcome r =
        RunScript(dir, "[INSTALLATIONDIRECTORY] := C:\\TOOLS\n" + std::string(kReport), "");
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    EXPECT_NE(r.out.find("Dir C:\\TOOLS on C"), std::string::npos) << r.out;
    EXPECT_EQ(r.FindScreen("SELECT A DRIVE FOR INSTALLATION"), nullptr);
}

// COPYFILES without TO and without an installation directory asks for one first, then
// copies into it.
TEST(AutomaticInquiry, StartedByCopyFiles) {
    TempDir dir;
    e2e::RunSetup setup = e2e::PrepareRun(dir.path);
    e2e::WriteFile(setup.install_dir / "README.TXT", "read me\n");
    e2e::WriteFile(setup.install_dir / "SCRIPT.INF",
                   "COPYFILES\nREADME.TXT\nENDCOPYFILES\n"
                   "SETEXITMESSAGETO \"Dir [INSTALLATIONDIRECTORY] on INSTALLATIONDRIVE\"\n");
    setup.args = {"SCRIPT.INF"};
    setup.keys = "C <Enter> \"APP\" <Enter>";
    const RunOutcome r = RunHeadless(setup);
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    EXPECT_NE(r.FindScreen("SELECT A DRIVE FOR INSTALLATION"), nullptr) << r.screen_log;
    EXPECT_NE(r.FindScreen("PLEASE CHOOSE YOUR INSTALLATION DIRECTORY"), nullptr);
    EXPECT_NE(r.out.find("Dir C:\\APP on C"), std::string::npos) << r.out;
    EXPECT_EQ(e2e::ReadFile(dir.path / "drive_c" / "APP" / "README.TXT"), "read me\n");
}

// A network drive under the confirming rule: No asks for another path, Yes takes it.
TEST(DirectoryScreenRules, NetworkDriveConfirmed) {
    constexpr std::string_view kMachine = R"(
[environment]
COMSPEC = 'C:\COMMAND.COM'

[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"

[drives.N]
kind = "network"
path = "drive_n"
)";
    TempDir dir;
    const RunOutcome r =
        RunScript(dir, "CONFIRMNETWORKSCREEN\nSETEXITMESSAGETO \"Dir [INSTALLATIONDIRECTORY]\"\n",
                  "<Enter> N <Enter> Y", {}, kMachine);
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    int asked = 0;
    for (const e2e::Snapshot& s : r.snapshots)
        if (r.ScreenHas(s, "Drive N is a network drive.  Shall we use it?")) ++asked;
    EXPECT_EQ(asked, 2) << r.screen_log;
    EXPECT_NE(r.out.find("Dir N:\\APP"), std::string::npos) << r.out;
}

// The product's drive requirement decides the rule and the space figure of both screens.
struct ProductCase {
    const char* name;
    uint8_t requirement;
    int32_t installation_size;
    std::string keys;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    std::string output;
};

void PrintTo(const ProductCase& c, std::ostream* os) {
    *os << c.name;
}

class ProductRule : public testing::TestWithParam<ProductCase> {};

TEST_P(ProductRule, Run) {
    const ProductCase& c = GetParam();
    TempDir dir;
    const RunOutcome r = RunScript(dir, std::string(kReport), c.keys, [&c](kvx::Run& run) {
        run.catalogue.product.drive_requirement = c.requirement;
        run.catalogue.product.installation_size = c.installation_size;
    });
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    for (const std::string& text : c.shown)
        EXPECT_NE(r.FindScreen(text), nullptr) << "missing: " << text << "\n" << r.screen_log;
    for (const std::string& text : c.not_shown)
        EXPECT_EQ(r.FindScreen(text), nullptr) << "shown: " << text << "\n" << r.screen_log;
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    AutomaticInquiry, ProductRule,
    testing::Values(
        // A fixed drive required: the one fixed drive C: is taken without a list; without
        // queued files the product's size is the space needed.
        ProductCase{"FixedRequired",
                    3,
                    5000,
                    "<Enter>",
                    {"ON A FIXED DRIVE", " You'll need 5,000 bytes of available space."},
                    {"SELECT A DRIVE FOR INSTALLATION"},
                    "Dir C:\\ on C"},
        // Any drive: the product's size, on both screens.
        ProductCase{"AnyDrive",
                    1,
                    7000,
                    "C <Enter> <Enter>",
                    {"You need 7,000 bytes of available space",
                     " You'll need an estimated 7,000 bytes of available",
                     "ON A FIXED OR REMOVEABLE DRIVE"},
                    {},
                    "Dir C:\\ on C"},
        ProductCase{"Recommended",
                    2,
                    7000,
                    "C <Enter> <Enter>",
                    {" We recommend a fixed drive."},
                    {},
                    "Dir C:\\ on C"},
        // A requirement of 4 or more: nothing is needed and the screen says nothing of
        // drives.
        ProductCase{
            "Unstated",
            4,
            7000,
            "C <Enter> <Enter>",
            {"SELECT A DRIVE FOR INSTALLATION", "PLEASE CHOOSE YOUR INSTALLATION DIRECTORY"},
            {"You need", "You'll need", "ON A FIXED", "Make your choice"},
            "Dir C:\\ on C"}),
    [](const testing::TestParamInfo<ProductCase>& info) { return info.param.name; });

// A directory without a drive gets the chosen drive's root in front of it.
TEST(AutomaticInquiry, DirectoryWithoutDriveGoesUnderTheChosenDrive) {
    TempDir dir;
    const RunOutcome r =
        RunScript(dir, std::string(kReport), "C <Enter> <Enter>",
                  [](kvx::Run& run) { run.vars.installation_directory = "TOOLS"; });
    ASSERT_EQ(r.status, 0) << r.err << r.screen_log;
    EXPECT_NE(r.FindScreen("[C:\\TOOLS "), nullptr) << r.screen_log;
    EXPECT_NE(r.out.find("Dir C:\\TOOLS on C"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kvx

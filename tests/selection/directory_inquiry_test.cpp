// The automatic directory inquiry as a file command starts it: a test keyword stands in
// for a command that needs an installation directory, and calls the inquiry when the
// directory has no drive root, as GETQUEDFILES does.
#include <gtest/gtest.h>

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

std::span<const CommandRow> TestTable() {
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> rows(CommandTable().begin(), CommandTable().end());
        rows.push_back({"NEEDSDIRECTORY", NeedsDirectoryStatement});
        return rows;
    }();
    return table;
}

RunOutcome RunScript(const TempDir& dir, const std::string& script, const std::string& keys) {
    e2e::RunSetup setup = e2e::PrepareRun(dir.path);
    e2e::WriteFile(setup.install_dir / "SCRIPT.INF", script);
    setup.args = {"SCRIPT.INF"};
    setup.keys = keys;
    setup.before_loop = [](Run& run) { run.command_table = TestTable(); };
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

}  // namespace
}  // namespace kvx

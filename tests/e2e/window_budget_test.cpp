// Whole runs whose window memory is used up before the script starts: each routine that
// needs a window of its own takes its failure path, shows the window-failure screen, waits
// for a key and ends the run, instead of drawing into a window it does not have.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/run.h"
#include "tests/e2e/e2e_harness.h"
#include "ui/messages.h"

namespace kvx::e2e {
namespace {

struct BudgetCase {
    const char* name;
    const char* script;  // ends with SETEXITMESSAGETO Never, which must not be reached
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(WindowBudgetTest, EndsOnTheWindowFailureScreen) {
    const BudgetCase& c = GetParam();
    TempDir temp;
    RunSetup setup = PrepareRun(temp.path);
    WriteFile(setup.install_dir / "SCRIPT.INF", c.script);
    setup.keys = "x";  // the failure screen's key; a second wait would exhaust the script
    setup.before_loop = [](kvx::Run& run) {
        run.screen.window_memory_bytes = run.screen.window_memory_used;
    };
    const RunOutcome o = RunHeadless(setup);
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.snapshots.size(), 2u) << o.screen_log;
    EXPECT_EQ(o.snapshots[0].why, "wait");
    EXPECT_TRUE(o.ScreenHas(o.snapshots[0], kWindowFailureText)) << o.screen_log;
    EXPECT_EQ(o.out.find("Never"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Callers, WindowBudgetTest,
    ::testing::Values(
        BudgetCase{"dialog", "DIALOG WHITEONBLUE\nReady.\nENDDIALOG\nSETEXITMESSAGETO Never\n"},
        BudgetCase{"menu", "GETMENUCHOICE\nOne\nTwo\nENDGETMENUCHOICE\nSETEXITMESSAGETO Never\n"},
        BudgetCase{"popup", "POPUP Hello\nSETEXITMESSAGETO Never\n"},
        BudgetCase{"script_error_window",
                   "DIALOG HELLO\nText\nENDDIALOG\nSETEXITMESSAGETO Never\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::e2e

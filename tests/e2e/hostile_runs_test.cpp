// Whole runs against hostile files: a script of line ends only, a FIFO as the script, and
// a drive folder swapped for a link while the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/run.h"
#include "platform/vpc/dos_files.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// A script of line ends far past the line limit. Reading fails once 64 KB of the drive
// have been read, so only a reader that stops at the limit gets to say so.
TEST(HostileRuns, ScriptOfLineEndsOnlyStopsAtTheLineLimit) {
    constexpr size_t kLineEnds = 1'000'000;
    constexpr uint64_t kReadableBytes = 64 * 1024;
    TempDir temp;
    RunSetup setup = PrepareRun(temp.path);
    std::string script;
    script.reserve(2 * kLineEnds);
    for (size_t i = 0; i < kLineEnds; ++i) script += "\r\n";
    WriteFile(setup.install_dir / "SCRIPT.INF", script);
    setup.keys = "<Enter>";
    setup.profile = DefaultProfile(setup);
    vpc::FaultProfile fault;
    fault.drive = 'A';
    fault.op = vpc::FaultOp::Read;
    fault.dos_error = vpc::dos_error::kAccessDenied;
    fault.after_bytes = kReadableBytes;
    setup.profile->faults.push_back(fault);
    const RunOutcome o = RunHeadless(setup);
    const Snapshot* error = o.FindScreen("too many script lines");
    ASSERT_NE(error, nullptr) << o.screen_log;
    EXPECT_TRUE(o.ScreenHas(*error, "On script line 1501 we had a problem:")) << o.screen_log;
    EXPECT_EQ(o.FindScreen("reading script"), nullptr) << o.screen_log;
}

// A FIFO where the script should be is refused when it is opened; the run never waits
// for a writer.
TEST(HostileRuns, FifoAsTheScriptIsRefused) {
    TempDir temp;
    RunSetup setup = PrepareRun(temp.path);
    ASSERT_EQ(::mkfifo((setup.install_dir / "SCRIPT.INF").c_str(), 0644), 0);
    setup.keys = "N <Enter> <Enter> <Enter>";
    const RunOutcome o = RunHeadless(setup);
    EXPECT_NE(o.FindScreen("unable to open script"), nullptr) << o.screen_log;
}

}  // namespace
}  // namespace kvx::e2e

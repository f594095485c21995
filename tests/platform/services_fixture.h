// Whole runs for the platform services tests: a machine profile written beside the run,
// a key script, and a hook that calls the services in the running installer (after the
// prescan, before the loop) and records what they answered.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/run.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {

// A: a floppy holding the installer's folder, C: a fixed drive at drive_c with 2048-byte
// clusters; the environment names C: as the boot drive.
inline constexpr std::string_view kBaseMachine = R"(
[environment]
COMSPEC = 'C:\COMMAND.COM'
PATH = 'C:\DOS'

[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"
cluster_bytes = 2048
)";

struct ServiceRun {
    std::string machine{kBaseMachine};  // the profile; drive folders relative to the run
    std::string keys;
    std::string script = "SETEXITMESSAGETO done\n";
    std::vector<std::string> args = {"SCRIPT.INF"};
    std::function<void(const std::filesystem::path& root)> files;  // host files to lay out
    std::function<void(Run&)> hook;                                // before the loop
    std::function<void(Run&)> after;                               // after the run
};

inline RunOutcome Go(const ServiceRun& r, TempDir& temp) {
    RunSetup setup = PrepareRun(temp.path);
    WriteFile(setup.install_dir / "SCRIPT.INF", r.script);
    std::filesystem::create_directories(temp.path / "drive_c");
    if (r.files) r.files(temp.path);
    WriteFile(temp.path / "machine.toml", r.machine);
    setup.machine_file = temp.path / "machine.toml";
    setup.args = r.args;
    setup.keys = r.keys;
    setup.before_loop = r.hook;
    setup.after_run = r.after;
    return RunHeadless(setup);
}

inline RunOutcome Go(const ServiceRun& r) {
    TempDir temp;
    return Go(r, temp);
}

// How many snapshots show the text (each prompt waiting for a key is one snapshot).
inline int ScreensWith(const RunOutcome& o, std::string_view text) {
    int n = 0;
    for (const Snapshot& s : o.snapshots) n += o.ScreenHas(s, text) ? 1 : 0;
    return n;
}

}  // namespace kvx::e2e

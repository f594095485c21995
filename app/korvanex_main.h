// The whole korvanex program as a function, so main stays one line and tests can run it:
// host options, --help and --version, the kit demo, and the installation itself.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "engine/installer.h"

namespace kvx::app {

// args without the program name. Returns the exit status.
int RunKorvanex(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// --kit-demo in the terminal or headless. Returns the exit status.
int RunKitDemo(const HostOptions& options, std::ostream& err);

// The machine of a run from --dosbox-conf, --machine and --drive, and the file to run
// (--run, or looked for on A: when the machine comes from --drive or --dosbox-conf and the
// program holds no package of its own). Returns 0, or the exit status after a line on err.
int DescribeMachine(const HostOptions& options, InstallerOptions& run, std::ostream& err);

// The installation run for the given host options. Returns the exit status.
int RunInstallation(const HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kvx::app

// The whole korvanex program as a function, so main stays one line and tests can run it:
// host options, --help and --version, the kit demo, and the installation itself.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/host_options.h"

namespace kvx::app {

// args without the program name. Returns the exit status.
int RunKorvanex(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// --kit-demo in the terminal or headless. Returns the exit status.
int RunKitDemo(const HostOptions& options, std::ostream& err);

// The installation run for the given host options. Returns the exit status.
int RunInstallation(const HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kvx::app

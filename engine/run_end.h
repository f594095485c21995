// How the engine carries out the ends of a run (core/run_end.h raises them): the script
// error's window, the memory-shortage screen, QuitInstallation's closing reminders, and the
// fatal-error report for internal faults.
#pragma once

#include <functional>
#include <string_view>

#include "core/run_end.h"

namespace kvx {

struct Run;

// Runs body and carries out every end of the run raised inside it (ScriptErrorRaised,
// QuitRequested, MemoryShortage). Returns when body returns; otherwise ends in FinalExit,
// whose RunEnded passes through.
void RunWithEnds(Run& run, const std::function<void()>& body);

// The closing reminders (the installation is not complete; remember to reboot, restart
// Windows or make the requested changes; files selected but not installed), then
// FinalExit.
[[noreturn]] void QuitInstallation(Run& run);

// The script error's window: "We've encountered an error as follows:" with the line
// number, waiting for a key.
void ShowScriptError(Run& run, std::string_view message);
// "Insufficient memory." centred on row 12 of a cleared screen.
void ShowMemoryShortage(Run& run);

// The fatal-error report for a fault, then the end of the run (raises QuitRequested).
[[noreturn]] void FatalErrorReport(Run& run, const InternalFault& fault);

}  // namespace kvx

// The ways a run ends: QuitInstallation with its confirmation and closing reminders,
// FinalExit (restores the screen and throws RunEnded), ScriptError and the fatal-error
// report for internal faults.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvx {

struct Run;

// Thrown by FinalExit once the screen is restored; main (or a test) catches it and
// returns exit_code. Nothing else should catch it.
struct RunEnded {
    int exit_code = 0;  // 0..255
};

// An internal fault that ends the run through the fatal-error report.
struct InternalFault : std::runtime_error {
    int error_number = 0;
    uint32_t address = 0;  // shown as two groups of four hex digits
    InternalFault(int number, uint32_t where, const std::string& what)
        : std::runtime_error(what), error_number(number), address(where) {}
};

// Error number FORCEERROR reports.
inline constexpr int kForcedErrorNumber = 204;
// Error number of an unexpected C++ exception inside the run.
inline constexpr int kUnexpectedFaultNumber = 255;

// Shows the error with the current line number (none while it is 0) and ends the run.
[[noreturn]] void ScriptError(Run& run, std::string_view message);

// With confirm, asks "Please confirm that you wish to quit installing." and returns when
// the answer is No. Otherwise (or on Yes) shows the closing reminders and calls
// FinalExit: it never returns then.
void QuitInstallation(Run& run, bool confirm);
// QuitInstallation(run, false), for callers that need a noreturn end.
[[noreturn]] void EndRun(Run& run);

// Restores the screen and video mode, writes ExitMessage and throws RunEnded with the
// low byte of [KORVANEXEXITCODE].
[[noreturn]] void FinalExit(Run& run);

// Memory shortage: clears the screen, writes "Insufficient memory." centred on row 12
// and ends the run.
[[noreturn]] void InsufficientMemory(Run& run);

// The fatal-error report for a fault, then QuitInstallation(false).
[[noreturn]] void FatalErrorReport(Run& run, const InternalFault& fault);

}  // namespace kvx

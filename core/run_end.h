// The ways a run ends. ScriptError, EndRun and InsufficientMemory raise exceptions that the
// engine catches (RunWithEnds), so a service of any layer can end the run without calling
// up into the engine; the engine then shows the error, the closing reminders and calls
// FinalExit, which restores the screen and throws RunEnded with the exit code.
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

// Raised by ScriptError: the engine shows the message with the script line and ends the
// run. Not a std::exception, so nothing that handles internal faults catches it.
struct ScriptErrorRaised {
    std::string message;
};

// How a run ended, for the host: the line on standard error and the run report.
enum class RunEndKind : uint8_t {
    ScriptEnd,       // the script's own end (ENDSCRIPT or past its last line)
    ScriptError,     // ScriptError
    FatalReport,     // an internal fault and its fatal-error report
    Quit,            // the user chose to stop (the quit key, a No answer)
    MemoryShortage,  // "Insufficient memory."
    NoScript,        // no script found beside the installer
    SeveralScripts,  // several scripts beside the installer and none named
};

// The first end of a run; a later one (the quit key at a closing reminder) leaves it.
struct RunEndRecord {
    bool recorded = false;
    RunEndKind kind = RunEndKind::ScriptEnd;
    std::string error;  // the script error's or the fault's text
    int line = 0;       // the script line at the end; 0 before the script is loaded
};

// Records the end of the run unless one is recorded already.
void RecordRunEnd(Run& run, RunEndKind kind, std::string_view error, int line);

// Raised by EndRun and by a confirmed quit (the quit key): the engine shows the closing
// reminders and calls FinalExit.
struct QuitRequested {
    RunEndKind why = RunEndKind::Quit;
};

// Raised by InsufficientMemory: the engine writes the shortage and ends the run.
struct MemoryShortage {};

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

// Ends the run with the script error: the message is shown with the current line number
// (none while it is 0). Throws ScriptErrorRaised.
[[noreturn]] void ScriptError(Run& run, std::string_view message);

// QuitInstallation without confirmation: the closing reminders, then FinalExit. Throws
// QuitRequested.
[[noreturn]] void EndRun(Run& run, RunEndKind why = RunEndKind::Quit);

// Memory shortage: "Insufficient memory." centred on row 12 of a cleared screen, then the
// end of the run. Throws MemoryShortage.
[[noreturn]] void InsufficientMemory(Run& run);

// Restores the screen and video mode, writes ExitMessage and throws RunEnded with the
// low byte of [KORVANEXEXITCODE].
[[noreturn]] void FinalExit(Run& run);

}  // namespace kvx

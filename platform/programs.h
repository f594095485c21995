// Running programs for the script: RUN and DOSCOMMAND in a framed window with the child's
// output inside it, and the temporary exit to the DOS prompt (EXITTODOS). A DOS program
// runs as the host command the machine profile's [programs] table maps it to (an
// argument vector, no shell), or for real in DOSBox with the profile's drive folders
// mounted; DOSERRORCODE and DOSEXITCODE receive the results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/cells.h"

namespace kvx {

struct Run;

// The program window when the statement gives no rectangle, and its attribute.
inline constexpr kit::Rect kDefaultProgramFrame{5, 15, 75, 21};
inline constexpr uint8_t kDefaultProgramAttr = 0x07;
// The child's console output is shown in this attribute.
inline constexpr uint8_t kProgramOutputAttr = 0x07;
inline constexpr size_t kMaxParameterChars = 127;
// A child still running after this long is stopped; it counts as ended by Ctrl-C.
inline constexpr uint32_t kProgramTimeLimitMs = 30'000;
// At most this much of a child's output is shown.
inline constexpr size_t kMaxProgramOutputBytes = 64 * 1024;
// The DOS results of the run service.
inline constexpr int16_t kProgramNotFound = 2;
inline constexpr int16_t kImpossibleWindowCode = 99;
// Not enough memory to run the program (or the command interpreter).
inline constexpr int16_t kNoMemoryCode = -4;
// A program is loaded after its 256-byte program segment prefix: it starts only when the
// largest free block of DOS memory holds both.
inline constexpr uint32_t kProgramPrefixBytes = 256;
inline constexpr uint16_t kStoppedByCtrlC = 0x0100;
// The DOS shell's prompt, as PROMPT holds it, and as it reads before the first command.
inline constexpr std::string_view kDosShellPromptVariable =
    "Type EXIT to return to the installer...$_$P$G";
inline constexpr std::string_view kDosShellPromptText = "Type EXIT to return to the installer...";
// The environment variable that names the DOSBox program to use; empty means none.
inline constexpr std::string_view kDosBoxVariable = "KORVANEX_DOSBOX";

struct ProgramRequest {
    std::string program;                     // as the script wrote it; empty for DOSCOMMAND
    std::string parameters;                  // the command tail; the command line for DOSCOMMAND
    bool use_second = false;                 // through the COMSPEC interpreter, after "/C"
    kit::Rect frame = kDefaultProgramFrame;  // any coordinate 0: the current output window
    std::string title;
    uint8_t attr = kDefaultProgramAttr;
    bool quiet = false;
    bool prompt_after = true;
};

// Runs the program with its output in the window (framed and restored afterwards unless
// quiet) and leaves the results in DOSERRORCODE and DOSEXITCODE. With prompt_after, waits
// for a key after "Press a key to return to the installer.".
void RunProgram(Run& run, const ProgramRequest& request);

// EXITTODOS: leaves the screen for the command interpreter that COMSPEC names (the
// mapped host command, else the user's host shell) and comes back to the installer's
// directory and screen.
void DosShell(Run& run);

// A host command line taken apart into words: blanks separate, single or double quotes
// group (the quotes are dropped); nothing is expanded.
std::vector<std::string> SplitHostCommand(std::string_view command);

// The DOSBox program: KORVANEX_DOSBOX when set (empty: none), else "dosbox" on the PATH.
std::optional<std::filesystem::path> DosBoxProgram();

}  // namespace kvx

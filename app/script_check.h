// The script checker behind "korvanex --check": a script is loaded as the installer loads
// it and every line is examined without running anything. Each problem names its line.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/command_row.h"

namespace kvx::app {

// Exit statuses of --check.
inline constexpr int kExitCheckClean = 0;
inline constexpr int kExitCheckProblems = 1;

struct ScriptProblem {
    int line = 0;  // 1-based script line
    std::string text;
};

// The lines of a script as the loader stores them: normalised, up to the EndScript line.
// Examines them against the keyword table the installer dispatches on. A statement of the
// script language that the table does not hold is named as one this installer does not
// run yet; any other unknown word is a misspelling, with the nearest keyword offered.
std::vector<ScriptProblem> CheckScriptLines(const std::vector<std::string>& raw_lines,
                                            std::span<const CommandRow> table);

// The script of an installer package (or of the package beside a library part) or of a
// script file, as raw lines. False with error (a plain sentence) when it cannot be read.
bool ReadScriptForCheck(const std::filesystem::path& path, std::vector<std::string>& lines,
                        std::string& error, bool utf8 = false,
                        std::vector<ScriptProblem>* problems = nullptr);

// Reads and checks the script at path and writes "FILE:LINE: problem" lines to out.
// Returns kExitCheckClean, kExitCheckProblems, or unreadable_status when the file cannot
// be read (the reason then goes to err). With utf8 a script file is UTF-8 text and is
// converted to CP437 first; a character the code page lacks is a problem of its line.
int CheckScriptFile(const std::filesystem::path& path, std::span<const CommandRow> table,
                    std::ostream& out, std::ostream& err, int unreadable_status, bool utf8 = false);

}  // namespace kvx::app

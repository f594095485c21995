// Text expansion: operator marking, and the replacement of variable references and
// special words in a script text by their values, with the position rules that keep the
// names an assignment, a condition or an increment needs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/variables.h"

namespace kvx {

struct Run;

// The one-character code ":=" is turned into.
inline constexpr char kAssignmentCode = '\x1B';
// The codes the comparison operators of an IF line are turned into; CONTAINS becomes
// Contains while a condition is evaluated.
enum class OperatorCode : char {
    Equal = '\x14',
    NotEqual = '\x15',
    LessOrEqual = '\x16',
    GreaterOrEqual = '\x17',
    Less = '\x19',
    Greater = '\x1A',
    Contains = '\x1C',
};

// An expanded text is cut at this length after every replacement.
inline constexpr size_t kMaxExpandedChars = 255;
// A value may hold references that the next pass expands in turn, so a value that holds
// its own name would expand for ever. Expansion stops after this many replacements and
// returns the text as it then stands. A line of 255 characters holds at most 42 names
// (the shortest, "[DIR1]", has six characters), so legitimate nesting stays far below.
inline constexpr int kMaxExpansionPasses = 1000;

inline constexpr std::string_view kUndefinedInstallationDriveError = "undefined installation drive";
inline constexpr std::string_view kUndefinedInstallationDirectoryError =
    "undefined installation directory";

// ":=" (first occurrence) becomes kAssignmentCode unless the text begins with "IF ";
// on an IF line the first "<>", "<=", ">=", "=", "<" and ">" become their codes, in that
// order. In an INCASE case line ("=" n ":" statement) the rules apply to the statement.
// A text that already holds a code of its kind is left alone, so marking twice changes
// nothing and operators inside values stay as written.
void MarkOperators(std::string& text);

// Where the values of the special words come from, besides the variables.
struct ExpansionSources {
    // A DOS environment string by name (any case), or nothing when it is not set.
    std::function<std::optional<std::string>(std::string_view)> environment;
    // QUESIZE: the total size of the queued files, written with thousands separators;
    // asked only when the word is replaced. None reads as "0".
    std::function<std::string()> queue_size;
};

// ExpandText without the run: returns the script error's text when one is raised (the
// text is then left as far as it got), nothing on success. flag 1 makes a reference to
// an undefined installation drive or directory an error; with 0 it is left as written.
// The bare words QUESIZE, ENVIRONMENTSETTINGFOR and INSTALLATIONDRIVE count only where
// they do not continue a longer word (DETERMINEINSTALLATIONDRIVE stays a keyword). In an
// INCASE case line the statement after the first ":" keeps the names a statement keeps:
// a condition's subject, an increment's variable and an assignment's target.
std::optional<std::string_view> ExpandVariables(Variables& vars, const ExpansionSources& sources,
                                                std::string& text, int flag, bool mark);

// The value of the word QUESIZE in a run's texts and assignments.
std::string QueueSizeWordValue(Run& run);

// The sources of a run: its virtual PC's environment and its queue.
ExpansionSources RunExpansionSources(Run& run);

// Expands text in place; a script error ends the run through ScriptError.
void ExpandText(Run& run, std::string& text, int flag, bool mark);

// Hands the engine's expansion down to the services (Run::engine): texts are expanded as
// a script line's, without operator marking.
void HandDownEngineHooks(Run& run);

}  // namespace kvx

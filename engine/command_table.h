// The keyword table: every subsystem contributes its rows as its own constexpr array, and
// command_table.cpp joins them in one place. ExecuteStatement applies the rules that come
// before the keywords (assignment, ENDMODIFY, BypassState) and dispatches on word 1.
#pragma once

#include <span>
#include <string_view>

namespace kvx {

struct Run;

// A handler reads run.words (StatementWords) and run.statement_text; the table lookup
// marks the statement handled before the handler runs.
struct CommandRow {
    std::string_view keyword;  // upper case, matched exactly
    void (*handler)(Run&);
};

// The whole table, every subsystem's rows in one sequence.
std::span<const CommandRow> CommandTable();
// The row for an upper-case keyword, or null.
const CommandRow* FindCommand(std::string_view keyword);

// Carries out the statement in run.words; sets run.handled when it is recognised.
void ExecuteStatement(Run& run);

// Reads an ON/OFF word (any case, surrounding blanks ignored). Anything else ends the
// run with "unrecognized " + name + " setting" (name e.g. "SetShadows").
bool ReadOnOff(Run& run, std::string_view word, std::string_view name);

// Rows of the engine itself.
std::span<const CommandRow> ControlFlowCommandRows();  // PROCEDURE, DO, EXIT, GOTO, ...
std::span<const CommandRow> RunCommandRows();          // ENDSCRIPT, SETEXITMESSAGETO, ...

}  // namespace kvx

// ExecuteStatement: the rules that come before the keywords (assignment, ENDMODIFY,
// BypassState), then the keyword table the run was handed (run.command_table).
#pragma once

#include <span>
#include <string_view>

#include "core/command_row.h"

namespace kvx {

struct Run;

// The row for an upper-case keyword in table, or null.
const CommandRow* FindCommand(std::span<const CommandRow> table, std::string_view keyword);

// Carries out the statement in run.words. Returns whether it was recognised; an
// unrecognised statement is left to the caller (the interpreter asks about it).
bool ExecuteStatement(Run& run);

}  // namespace kvx

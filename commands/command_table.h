// The keyword table of the script language: every subsystem's rows joined in one sequence.
// The program hands it to the engine (Run::command_table), which dispatches on it.
#pragma once

#include <span>

#include "core/command_row.h"

namespace kvx {

std::span<const CommandRow> CommandTable();

}  // namespace kvx

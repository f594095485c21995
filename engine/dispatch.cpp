// ExecuteStatement with the rules that come before the keywords, and the keyword lookup.
#include "engine/dispatch.h"

#include "core/run.h"
#include "engine/assign.h"
#include "engine/expand.h"
#include "text/ascii.h"

namespace kvx {

const CommandRow* FindCommand(std::span<const CommandRow> table, std::string_view keyword) {
    for (const CommandRow& row : table) {
        if (row.keyword == keyword) return &row;
    }
    return nullptr;
}

bool ExecuteStatement(Run& run) {
    const StatementWords& words = run.words;
    if (words[2].size() == 1 && words[2][0] == kAssignmentCode) {
        Assign(run);
        return true;
    }
    if (ComparisonForm(words[1]).starts_with("ENDMODIFY")) {
        run.settings.bypass_state = false;
        return true;
    }
    if (run.settings.bypass_state) return true;
    const CommandRow* row = FindCommand(run.command_table, UpperCase(words[1]));
    if (row == nullptr) return false;
    row->handler(run);
    return true;
}

}  // namespace kvx

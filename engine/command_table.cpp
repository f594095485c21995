// The keyword table, joined from every subsystem's rows, and ExecuteStatement with the
// rules that come before the keywords.
#include "engine/command_table.h"

#include <vector>

#include "engine/assign.h"
#include "engine/expand.h"
#include "core/run.h"
#include "engine/run_end.h"
#include "engine/script_store.h"
#include "library/queue.h"
#include "platform/drives.h"
#include "ui/dialogs.h"
#include "ui/screen_settings.h"

namespace kvx {

// Joins the keyword rows of the subsystems into one table and carries out one split statement at a
// time against it. The table is built on the first call and not changed afterwards, so the row
// pointers FindCommand hands to ExecuteStatement stay valid. ExecuteStatement settles assignments,
// ENDMODIFY and bypassing first, and only then looks word 1 up and calls the row's handler.
std::span<const CommandRow> CommandTable() {
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> rows;
        auto add = [&rows](std::span<const CommandRow> part) {
            rows.insert(rows.end(), part.begin(), part.end());
        };
        add(ControlFlowCommandRows());
        add(RunCommandRows());
        add(VariableCommandRows());
        add(ScreenCommandRows());
        add(DriveCommandRows());
        add(DialogCommandRows());
        add(QueueCommandRows());
        return rows;
    }();
    return table;
}

const CommandRow* FindCommand(std::string_view keyword) {
    // The first match wins, so a keyword repeated in a later part would not be reached.
    for (const CommandRow& row : CommandTable()) {
        if (row.keyword == keyword) return &row;
    }
    return nullptr;
}

void ExecuteStatement(Run& run) {
    const StatementWords& words = run.words;
    if (words[2].size() == 1 && words[2][0] == kAssignmentCode) {
        run.handled = true;
        Assign(run);
        return;
    }
    if (ComparisonForm(words[1]).starts_with("ENDMODIFY")) {
        run.handled = true;
        run.settings.bypass_state = false;
        return;
    }
    // Tested after ENDMODIFY: a bypass that swallowed ENDMODIFY too could not be ended by it.
    if (run.settings.bypass_state) {
        run.handled = true;
        return;
    }
    const CommandRow* row = FindCommand(UpperCase(words[1]));
    if (row == nullptr) return;
    run.handled = true;
    row->handler(run);
}

bool ReadOnOff(Run& run, std::string_view word, std::string_view name) {
    if (SameScriptText(word, "ON")) return true;
    if (SameScriptText(word, "OFF")) return false;
    ScriptError(run, "unrecognized " + std::string(name) + " setting");
}

}  // namespace kvx

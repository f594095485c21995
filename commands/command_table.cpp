// The keyword table, joined from every subsystem's rows, and the statement-word helpers
// the handlers share.
#include "commands/command_table.h"

#include <string>
#include <vector>

#include "commands/rows.h"
#include "core/run_end.h"
#include "text/ascii.h"

namespace kvx {

// The first call joins the rows into a function-local static, and later calls return a span over
// that same vector. It is not changed after that, so the span stays valid until static destruction
// at exit.
std::span<const CommandRow> CommandTable() {
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> rows;
        // Copies the rows of one subsystem to the end, so the order of the calls below is the
        // order of the table.
        auto add = [&rows](std::span<const CommandRow> part) {
            rows.insert(rows.end(), part.begin(), part.end());
        };
        add(ControlFlowRows());
        add(RunSettingRows());
        add(VariableRows());
        add(ScreenRows());
        add(DriveRows());
        add(DialogRows());
        add(MenuRows());
        add(QueueRows());
        add(MediaRows());
        add(InstallRows());
        add(SelectionRows());
        add(FileRows());
        add(ProgramRows());
        add(SysFileRows());
        return rows;
    }();
    return table;
}

// A word that is neither ON nor OFF ends in ScriptError, with name put into the message. No return
// follows that call, so it must not come back here.
bool ReadOnOff(Run& run, std::string_view word, std::string_view name) {
    if (SameScriptText(word, "ON")) return true;
    if (SameScriptText(word, "OFF")) return false;
    ScriptError(run, "unrecognized " + std::string(name) + " setting");
}

}  // namespace kvx

// The control-flow commands: PROCEDURE (passed over in the flow), DO, EXIT, ENDPROCEDURE,
// GOTO, ENDIF and ENDINCASE.
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/interpreter.h"
#include "engine/script_store.h"
#include "text/ascii.h"

namespace kvx {

namespace {

// PROCEDURE name ... ENDPROCEDURE, reached in the flow: the body is passed over.
void ProcedureStatement(Run& run) {
    while (true) {
        Advance(run);
        if (run.store.current_line > run.store.line_count) {
            ScriptError(run, "end of procedure " + run.words[2] + " not found");
        }
        if (UpperCase(LineText(run, run.store.current_line, 0)).starts_with("ENDPROCEDURE")) {
            return;
        }
    }
}

// DO name
void DoStatement(Run& run) {
    CallProcedure(run, run.words[2]);
}

// EXIT
void ExitStatement(Run& run) {
    if (run.control.current_procedure == kMainScript) ScriptError(run, "invalid \"exit\"");
    ReturnFromProcedure(run);
}

// ENDPROCEDURE
void EndProcedureStatement(Run& run) {
    // Only a GOTO from the main script into a body can get here without a call.
    if (run.control.current_procedure == kMainScript) ScriptError(run, "misplaced endprocedure");
    ReturnFromProcedure(run);
}

// GOTO label
void GotoStatement(Run& run) {
    GotoLabel(run, run.words[2]);
}

// ENDIF
void EndifStatement(Run& run) {
    if (run.control.if_depth == 0) ScriptError(run, "unbalanced endif");
    --run.control.if_depth;
}

// ENDINCASE
void EndincaseStatement(Run& run) {
    if (run.control.incase_depth == 0) ScriptError(run, "misplaced EndInCase");
    --run.control.incase_depth;
}

constexpr CommandRow kControlFlowRows[] = {
    {"PROCEDURE", ProcedureStatement},       {"DO", DoStatement},     {"EXIT", ExitStatement},
    {"ENDPROCEDURE", EndProcedureStatement}, {"GOTO", GotoStatement}, {"ENDIF", EndifStatement},
    {"ENDINCASE", EndincaseStatement},
};

}  // namespace

std::span<const CommandRow> ControlFlowRows() {
    return kControlFlowRows;
}

}  // namespace kvx

// The interpreter loop and its control flow: IF/ELSE/ENDIF skipping, INCASE Choice with
// its case lines, labels and GOTO, procedures (DO, EXIT, ENDPROCEDURE), dot commands and
// the question asked about a statement nobody recognises.
#pragma once

#include <string_view>

namespace kvx {

struct Run;

// Runs from the current line until it passes the last line, then returns.
void RunLoop(Run& run);
// Skips to the ELSE (IfDepth raised) or the ENDIF that ends the current IF part; the
// current line is then that ELSE or ENDIF line.
void SkipToElseOrEndif(Run& run);
void CallProcedure(Run& run, std::string_view name);
void ReturnFromProcedure(Run& run);
void GotoLabel(Run& run, std::string_view word);
// Dispatches the statement in run.words as the loop does (ELSE, IF, ExecuteStatement,
// then the unrecognised-instruction question).
void DispatchStatement(Run& run);

}  // namespace kvx

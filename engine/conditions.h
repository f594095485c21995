// IF lines: the condition evaluator the interpreter loop hands every IF statement to.
#pragma once

namespace kvx {

struct Run;

// Evaluates the IF statement in run.words. When the condition holds, IfDepth is raised;
// when it does not, SkipToElseOrEndif runs. Returns whether the statement was handled.
bool EvaluateIf(Run& run);

}  // namespace kvx

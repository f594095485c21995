// The increment and decrement commands of number and string variables.
#include "commands/rows.h"
#include "core/run.h"
#include "engine/assign.h"

namespace kvx {

namespace {

// INCREMENTNUMBER variable
void IncrementNumberStatement(Run& run) {
    StepNumber(run, +1);
}
// DECREMENTNUMBER variable
void DecrementNumberStatement(Run& run) {
    StepNumber(run, -1);
}
// INCREMENTSTRING variable
void IncrementStringStatement(Run& run) {
    StepString(run, +1);
}
// DECREMENTSTRING variable
void DecrementStringStatement(Run& run) {
    StepString(run, -1);
}

constexpr CommandRow kVariableRows[] = {
    {"INCREMENTNUMBER", IncrementNumberStatement},
    {"DECREMENTNUMBER", DecrementNumberStatement},
    {"INCREMENTSTRING", IncrementStringStatement},
    {"DECREMENTSTRING", DecrementStringStatement},
};

}  // namespace

std::span<const CommandRow> VariableRows() {
    return kVariableRows;
}

}  // namespace kvx

// Assignments (target := value) with the function words each kind of target offers, and
// the INCREMENTNUMBER, DECREMENTNUMBER, INCREMENTSTRING and DECREMENTSTRING commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/command_table.h"

namespace kvx {

struct Run;

// A string variable's storage as the script sees it: a length byte and 80 characters per
// slot, laid out slot after slot from a fixed segment:offset. ADDRESSOF gives these.
inline constexpr uint16_t kStringTableSegment = 0x2000;
inline constexpr uint16_t kStringTableOffset = 0x0100;
inline constexpr uint16_t kStringStorageBytes = 1 + 80;

// Carries out the statement in run.words whose word 2 is the assignment code; every error
// ends the run through ScriptError. run.statement_text is the expanded statement, and the
// stored line (run.store, current line) gives the operands LENGTHOF, POSITIONOF,
// SUBSTRINGOF and ADDRESSOF read before expansion.
void Assign(Run& run);

void IncrementNumber(Run& run);  // INCREMENTNUMBER variable
void DecrementNumber(Run& run);  // DECREMENTNUMBER variable
void IncrementString(Run& run);  // INCREMENTSTRING variable
void DecrementString(Run& run);  // DECREMENTSTRING variable

// "SSSS:OOOO" for string slot 1..19.
std::string StringVariableAddress(int slot);

// The rows of the four increment and decrement commands.
std::span<const CommandRow> VariableCommandRows();

}  // namespace kvx

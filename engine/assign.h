// Assignments (target := value) with the function words each kind of target offers, and
// the number and string steps of the increment and decrement commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The function words an assignment to each kind of target offers (QUESIZE, LENGTHOF,
// BLANKSTRING, CURRENTDIRECTORY, ...), for the script checker.
enum class AssignedKind : uint8_t { Number, String, Directory };
bool IsAssignmentFunction(AssignedKind kind, std::string_view word);

// Adds step to the number variable named by word 2 ("only number variables can be
// incremented/decremented" otherwise; "math result out of range" past 32 bits).
void StepNumber(Run& run, int step);
// Adds step to the code of the last character of the string variable named by word 2.
void StepString(Run& run, int step);

// "SSSS:OOOO" for string slot 1..19.
std::string StringVariableAddress(int slot);

}  // namespace kvx

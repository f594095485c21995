// IF lines: the condition evaluator the interpreter loop hands every IF statement to, with
// the pieces it reads a condition with (comparison words, CONTAINS parts, version values).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

struct Run;
struct StatementWords;

// The right-hand value of a text comparison (words 4 onward joined) is cut at this length.
inline constexpr size_t kMaxJoinedValueChars = 80;
// CONTAINS tests up to three parts of its word, each cut at this length.
inline constexpr size_t kContainsPartCount = 3;
inline constexpr size_t kMaxContainsPartChars = 30;
// A version or yes/no test that holds on a line of this many words or more has a
// statement after it, which an IF line cannot carry.
inline constexpr int kMisplacedPartWordCount = 5;

// The comparison word 3 of an IF line names.
enum class Comparison : uint8_t {
    None,  // not a comparison word
    Equal,
    NotEqual,
    LessOrEqual,
    GreaterOrEqual,
    Less,
    Greater,
    Contains,
};

// One of the six operator codes, or CONTAINS (any case, surrounding blanks ignored).
Comparison ComparisonOf(std::string_view word);
bool IsOperatorComparison(Comparison comparison);  // the six codes, not CONTAINS

// The three parts CONTAINS tests: part 1 is the first piece of the word delimited by "("
// or ",", part 2 its second piece delimited by ",", part 3 its third piece delimited by
// ")" or ","; each piece skips leading delimiters and is cut at 30 characters. So
// "(A,B,C)" and "A,B,C" both give A, B and C, and "(A,B)" gives A and "B)".
using ContainsParts = std::array<std::string, kContainsPartCount>;
ContainsParts SplitContainsParts(std::string_view word);
// Every non-blank part occurs in the value; all upper-cased, the value trimmed.
bool ContainsAllParts(std::string_view value, const ContainsParts& parts);

// Words 4 to 20, each preceded by one blank, cut at 80 characters.
std::string JoinedValue(const StatementWords& words);

// The right-hand side of a version comparison: ".0" is appended when the word has no
// ".", and the text is read as a real number; blank reads 0. Nothing when it is not one.
std::optional<double> ReadVersionValue(std::string_view word);
// A version as the real number written major "." minor in decimal (3, 30 gives 3.30).
double VersionValue(unsigned major, unsigned minor);

// The ordered comparisons (=, <>, <, >, <=, >=) of two values; false for other words.
bool CompareOrdered(Comparison comparison, double left, double right);
bool CompareOrdered(Comparison comparison, int64_t left, int64_t right);

// What word 2 of an IF line names (its ComparisonForm), without running anything: the
// script checker reads a condition's form with it.
enum class ConditionSubject : uint8_t {
    None,            // no test word, variable or measured value
    Test,            // FILEEXISTS, VGA, DRIVEISREMOVEABLE, ...
    Version,         // DOSVERSION, OSVERSION, EMSVERSION
    Measured,        // QUESIZE, MAINMEMORY, ...
    MeasuredDrive,   // FREESPACEONDRIVE d, TOTALSPACEONDRIVE d: the operator is word 4
    Status,          // COMPLETIONSTATUS
    NumberVariable,  // [NUMBER1], ...
    YesNoVariable,   // [YESORNO1], ...
    TextVariable,    // [STRING1], [COMMANDLINE1], [DIR1], ...
    DriveOrPath,     // [INSTALLATIONDIRECTORY], [BOOTDRIVE], [INSTALLFROMDRIVE]
};
ConditionSubject ConditionSubjectOf(std::string_view subject);

// Whether the condition of the IF statement in run.words holds (a line that holds no
// condition is a script error). The interpreter does the block handling.
bool ConditionHolds(Run& run);

}  // namespace kvx

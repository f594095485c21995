// ASCII case folding and comparison of the script language. Scripts, library names and
// DOS paths are bytes in code page 437: only 'a'..'z' and 'A'..'Z' change case, whatever
// locale the terminal backend has set, and every other byte is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Equal when upper-cased.
bool EqualNoCase(std::string_view a, std::string_view b);

// Whether text begins with prefix; whether part occurs anywhere in text.
bool StartsWithText(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view part);

// Blanks (spaces only) removed at both ends.
std::string_view TrimBlanks(std::string_view text);
// Characters of code 32 or less removed from the start.
std::string_view TrimControlStart(std::string_view text);

// The comparison form of script texts: upper case, blanks removed at both ends and runs of
// blanks reduced to one.
std::string ComparisonForm(std::string_view text);
// Equal under ComparisonForm.
bool SameScriptText(std::string_view a, std::string_view b);

// Reduces every run of backslashes to one backslash.
void ReduceDoubledBackslashes(std::string& text);
// The same, as a new text.
std::string WithSingleBackslashes(std::string_view text);

// Letters inserted, deleted or changed to turn a into b (case counts): how near a misspelt
// word is to a known one, for "did you mean" hints.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace kvx

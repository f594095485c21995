// Numbers of the script language: ReadNumber (the whole-number reading every command and
// condition uses), the plain integer reading of INCREMENTNUMBER, the sum-and-difference
// expression of number assignments, and decimal writing with thousands separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvx {

// Number variables hold decimal text of at most this many characters.
inline constexpr size_t kMaxNumberChars = 12;

// Window positions: the words CENTERIT and WHERENOW read as these numbers.
inline constexpr int32_t kCenterItValue = 255;
inline constexpr int32_t kWhereNowValue = 254;

struct NumberReading {
    int32_t value = 0;
    // 0 when the text is a valid number; else the 1-based position, in the text with
    // commas and blanks removed, of the first character that does not fit a signed 32-bit
    // decimal integer (one past the end when the text stops after a sign).
    int error_position = 0;
    bool ok() const { return error_position == 0; }
};

// Removes every "," and blank, upper-cases the rest; empty reads 0, "CENTERIT" 255,
// "WHERENOW" 254; otherwise a signed 32-bit decimal integer with an optional sign. A
// number beyond the 32-bit range is an error at the digit that leaves the range.
NumberReading ReadNumber(std::string_view text);

// The plain reading of INCREMENTNUMBER/DECREMENTNUMBER: an optional sign and decimal
// digits, nothing else (no commas, no blanks); nothing when the text is not one.
std::optional<int32_t> ReadPlainInteger(std::string_view text);

// Decimal text with "," between groups of three digits: 2345678 -> "2,345,678".
std::string GroupThousands(int64_t value);
// The text a number variable keeps for a grouped result: GroupThousands when it fits the
// 12 characters of a number variable, else the plain digits (cutting a grouped number
// would change its value).
std::string GroupedNumberText(int64_t value);

struct NumberExpressionResult {
    int32_t value = 0;
    std::string error;  // the script error's text; empty on success
    bool ok() const { return error.empty(); }
};

// The sum and difference of number assignments over words 3..N of the statement
// (operands[0] is word 3; an empty span is read as one empty word). Operands and the
// operators "+" and "-" are separate words. The total is kept in signed 32 bits; a sum
// that leaves that range is the error "math result out of range".
NumberExpressionResult NumberExpression(std::span<const std::string> operands);

}  // namespace kvx

// ReadNumber, the plain integer reading, thousands grouping and the sum-and-difference
// expression of number assignments.
#include "text/numbers.h"

#include <limits>

#include "text/ascii.h"

namespace kvx {

namespace {

// Turns script text into 32-bit numbers and numbers back into text. ReadSignedDecimal is the
// strict parser behind both readers: ReadNumber first strips separators and recognises two words,
// while ReadPlainInteger passes the text on untouched. NumberExpression reads its operands through
// ReadNumber and adds them up in 64 bits. Bad input is reported in the result, not thrown.
constexpr std::string_view kCenterItWord = "CENTERIT";
constexpr std::string_view kWhereNowWord = "WHERENOW";
constexpr std::string_view kMathOverflowError = "math result out of range";

// A signed decimal integer that fills the whole text; the error position as ReadNumber
// reports it.
NumberReading ReadSignedDecimal(std::string_view text) {
    NumberReading reading;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {  // nothing, or a sign alone
        // Positions count from 1 and point just past the text here: 1 for an empty text, 2 for a
        // lone sign.
        reading.error_position = static_cast<int>(i) + 1;
        return reading;
    }
    // Accumulated as a negative number so that -2147483648 fits.
    int64_t value = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::min());
    for (; i < text.size(); ++i) {
        if (!IsAsciiDigit(text[i])) {
            reading.error_position = static_cast<int>(i) + 1;
            return reading;
        }
        value = value * 10 - (text[i] - '0');
        // Tested after every digit, so value never gets far enough past the 32-bit range to
        // overflow 64 bits. "2147483648" fails at position 10, while the same digits after a minus
        // sign pass.
        if (value < kLimit || (!negative && -value > std::numeric_limits<int32_t>::max())) {
            reading.error_position = static_cast<int>(i) + 1;
            return reading;
        }
    }
    reading.value = static_cast<int32_t>(negative ? value : -value);
    return reading;
}

}  // namespace

NumberReading ReadNumber(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        // Separators are dropped wherever they stand, so "1,2 3" reads as 123. Error positions
        // count in the cleaned text: "1,x" fails at 2, not 3.
        if (c == ',' || c == ' ') continue;
        cleaned.push_back(UpperAscii(c));
    }
    // An empty text leaves here with no error set; ReadSignedDecimal would report position 1.
    if (cleaned.empty()) return {};
    if (cleaned == kCenterItWord) return {kCenterItValue, 0};
    if (cleaned == kWhereNowWord) return {kWhereNowValue, 0};
    return ReadSignedDecimal(cleaned);
}

std::optional<int32_t> ReadPlainInteger(std::string_view text) {
    const NumberReading reading = ReadSignedDecimal(text);
    if (!reading.ok()) return std::nullopt;
    return reading.value;
}

std::string GroupThousands(int64_t value) {
    const bool negative = value < 0;
    // Digits of the magnitude, computed without negating INT64_MIN.
    std::string digits;
    // Runs at least once, so that 0 gives "0".
    do {
        const int64_t digit = value % 10;
        // The remainder of a negative value is zero or negative, so the sign is turned digit by
        // digit.
        digits.push_back(static_cast<char>('0' + (digit < 0 ? -digit : digit)));
        value /= 10;
    } while (value != 0);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The digits are stored lowest first, so commas fall after every third one: -1234567
        // builds "765,432,1-", which is reversed at the end.
        if (i > 0 && i % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    if (negative) out.push_back('-');
    return std::string(out.rbegin(), out.rend());
}

std::string GroupedNumberText(int64_t value) {
    std::string grouped = GroupThousands(value);
    if (grouped.size() <= kMaxNumberChars) return grouped;
    // The ungrouped form is returned whatever its own length.
    return std::to_string(value);
}

NumberExpressionResult NumberExpression(std::span<const std::string> operands) {
    static const std::string kEmpty;
    const auto word = [&](size_t i) -> const std::string& {
        return i < operands.size() ? operands[i] : kEmpty;
    };
    // Index 0 is word 3; the last index is word N.
    const size_t last = operands.empty() ? 0 : operands.size() - 1;
    NumberExpressionResult result;
    int64_t total = 0;
    size_t i = 0;
    while (true) {
        bool minus = false;
        if (word(i) == "+") {
            ++i;
        } else if (word(i) == "-") {
            minus = true;
            // The sign is optional before the first operand and required before later ones.
            ++i;
        } else if (i != 0) {
            result.error = "missing math operator";
            return result;
        }
        const NumberReading reading = ReadNumber(word(i));
        if (!reading.ok()) {
            result.error =
                "invalid math token " + word(i) + " code " + std::to_string(reading.error_position);
            return result;
        }
        // Widened before negating, because the negative of -2147483648 does not fit 32 bits.
        total += minus ? -static_cast<int64_t>(reading.value) : reading.value;
        // Checked after each step, so 2147483647 + 1 - 1 fails although its final sum would fit.
        if (total < std::numeric_limits<int32_t>::min() ||
            total > std::numeric_limits<int32_t>::max()) {
            result.error = kMathOverflowError;
            return result;
        }
        ++i;
        if (i >= last) break;
    }
    result.value = static_cast<int32_t>(total);
    return result;
}

}  // namespace kvx

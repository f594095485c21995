// ReadNumber, the plain integer reading, thousands grouping and the sum-and-difference
// expression of number assignments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/numbers.h"

namespace kvx {
namespace {

struct ReadCase {
    std::string text;
    int32_t value;
    int error_position;
};

class ReadNumberTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumberTest, ReadsValueOrErrorPosition) {
    const ReadCase& c = GetParam();
    const NumberReading r = ReadNumber(c.text);
    EXPECT_EQ(r.error_position, c.error_position) << '"' << c.text << '"';
    EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(r.ok(), c.error_position == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNumberTest,
    ::testing::Values(
        // Commas and blanks are removed before reading.
        ReadCase{"1,500", 1500, 0}, ReadCase{" 2 345 678 ", 2345678, 0},
        ReadCase{"2,345,678", 2345678, 0}, ReadCase{",,,", 0, 0}, ReadCase{"", 0, 0},
        ReadCase{"   ", 0, 0}, ReadCase{"0", 0, 0}, ReadCase{"-17", -17, 0}, ReadCase{"+17", 17, 0},
        ReadCase{"- 5", -5, 0}, ReadCase{"007", 7, 0},
        // The window-position words, in any case and with blanks inside.
        ReadCase{"CENTERIT", 255, 0}, ReadCase{"centerit", 255, 0}, ReadCase{"Center It", 255, 0},
        ReadCase{"WhereNow", 254, 0},
        // The 32-bit limits and one past them (the error sits at the last digit).
        ReadCase{"2147483647", 2147483647, 0}, ReadCase{"-2147483648", INT32_MIN, 0},
        ReadCase{"2147483648", 0, 10}, ReadCase{"-2147483649", 0, 11},
        ReadCase{"99999999999999", 0, 10},
        // The first character that does not fit, counted after commas are removed.
        ReadCase{"abc", 0, 1}, ReadCase{"12a", 0, 3}, ReadCase{"1,2x", 0, 3}, ReadCase{"1-2", 0, 2},
        ReadCase{"--1", 0, 2}, ReadCase{"3.5", 0, 2}, ReadCase{"$10", 0, 1},
        // A sign with nothing after it fails one past the end.
        ReadCase{"-", 0, 2}, ReadCase{"+", 0, 2}));

TEST(ReadPlainInteger, AcceptsOnlySignAndDigits) {
    EXPECT_EQ(ReadPlainInteger("41"), 41);
    EXPECT_EQ(ReadPlainInteger("-41"), -41);
    EXPECT_EQ(ReadPlainInteger("2147483647"), 2147483647);
    for (const char* bad : {"", "1,500", " 1", "1 ", "x", "-", "2147483648", "CENTERIT"}) {
        EXPECT_FALSE(ReadPlainInteger(bad).has_value()) << '"' << bad << '"';
    }
}

TEST(GroupThousands, PutsCommasBetweenGroupsOfThree) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {2345678, "2,345,678"},
        {-1234, "-1,234"},
        {-999, "-999"},
        {2147483647, "2,147,483,647"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(GroupThousands(value), text) << value;
}

TEST(GroupedNumberText, KeepsCommasOnlyWhenTheTextFitsANumberVariable) {
    EXPECT_EQ(GroupedNumberText(999999999), "999,999,999");  // 11 characters
    EXPECT_EQ(GroupedNumberText(-99999999), "-99,999,999");  // 11 characters
    EXPECT_EQ(GroupedNumberText(1000000000), "1000000000");  // grouped would be 13
    EXPECT_EQ(GroupedNumberText(2147483647), "2147483647");
    // Whatever form is kept, reading it back gives the value.
    for (int64_t v : {0LL, 12345LL, 999999999LL, 1000000000LL, 2147483647LL, -2147483648LL}) {
        const std::string text = GroupedNumberText(v);
        EXPECT_LE(text.size(), 12u);
        EXPECT_EQ(ReadNumber(text).value, v);
    }
}

struct ExpressionCase {
    std::vector<std::string> operands;  // words 3..N
    int32_t value;
    std::string error;
};

class NumberExpressionTest : public ::testing::TestWithParam<ExpressionCase> {};

TEST_P(NumberExpressionTest, SumsSeparateWords) {
    const ExpressionCase& c = GetParam();
    const NumberExpressionResult r = NumberExpression(c.operands);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
        EXPECT_EQ(r.value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberExpressionTest,
    ::testing::Values(
        ExpressionCase{{"1,500"}, 1500, ""}, ExpressionCase{{"5", "+", "3"}, 8, ""},
        ExpressionCase{{"10", "-", "3", "+", "1"}, 8, ""}, ExpressionCase{{"-", "5"}, -5, ""},
        ExpressionCase{{"+", "5"}, 5, ""}, ExpressionCase{{"-17"}, -17, ""},
        // A last word reached only as the next starting point is never read.
        ExpressionCase{{"5", "3"}, 5, ""}, ExpressionCase{{"5", "x"}, 5, ""},
        ExpressionCase{{"5", "+"}, 5, ""}, ExpressionCase{{"5", "+", "3", "+"}, 8, ""},
        ExpressionCase{{"5", "3", "4"}, 0, "missing math operator"},
        ExpressionCase{{"5", "+", "3", "4", "1"}, 0, "missing math operator"},
        ExpressionCase{{"abc"}, 0, "invalid math token abc code 1"},
        ExpressionCase{{"5", "+", "1x"}, 0, "invalid math token 1x code 2"},
        ExpressionCase{{"5", "-", "CENTERIT"}, -250, ""},
        // No value at all reads as 0.
        ExpressionCase{{}, 0, ""}, ExpressionCase{{""}, 0, ""},
        // The running total stays inside signed 32 bits.
        ExpressionCase{{"2147483647", "-", "1", "+", "1"}, 2147483647, ""},
        ExpressionCase{{"-2147483648"}, INT32_MIN, ""},
        ExpressionCase{{"2147483647", "+", "1"}, 0, "math result out of range"},
        ExpressionCase{{"-", "2147483647", "-", "2"}, 0, "math result out of range"}));

}  // namespace
}  // namespace kvx

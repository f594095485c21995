// Code page 437: UTF-8 scripts converted to it, and its texts shown on a UTF-8 terminal
// and in JSON.
#include <gtest/gtest.h>

#include <string>

#include "text/cp437.h"

namespace kvx {
namespace {

// Each case pairs a UTF-8 input with either the expected CP437 bytes or the expected position and
// text of the error; `ok` picks which half the parameterized test compares. The remaining tests
// cover the other direction and telling the two encodings apart.
struct ConversionCase {
    const char* name;
    std::string utf8;
    bool ok;
    std::string bytes;  // when ok
    size_t line, column;
    std::string problem;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// dumping the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8ToCp437Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8ToCp437Test, Converts) {
    const ConversionCase& c = GetParam();
    const Cp437Conversion got = Utf8ToCp437(c.utf8);
    EXPECT_EQ(got.ok, c.ok);
    // The fields of the other half are not compared, so their zeros and empty strings are only
    // fillers.
    if (c.ok) {
        EXPECT_EQ(got.bytes, c.bytes);
    } else {
        EXPECT_EQ(got.line, c.line);
        EXPECT_EQ(got.column, c.column);
        EXPECT_EQ(got.problem, c.problem);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToCp437Test,
    ::testing::Values(
        ConversionCase{"ascii_and_controls_stay", "A\tB\r\n\x1A", true, "A\tB\r\n\x1A", 0, 0, ""},
        ConversionCase{"accents_and_boxes", "é à ü ╔═╗ ░ ß ½", true,
                       "\x82 \x85 \x81 \xC9\xCD\xBB \xB0 \xE1 \xAB", 0, 0, ""},
        ConversionCase{"no_break_space_is_ff", "a\u00A0b", true,
                       "a\xFF"
                       "b",
                       0, 0, ""},
        ConversionCase{"arrow_lacks_a_form", "ok\r\nab → c", false, "", 2, 4,
                       "the character U+2192 (→) has no CP437 form"},
        ConversionCase{"emoji_beyond_the_plane", "x😀", false, "", 1, 2,
                       "the character U+1F600 (😀) has no CP437 form"},
        ConversionCase{"a_lone_continuation_byte", "ab\x80", false, "", 1, 3, "invalid UTF-8"},
        ConversionCase{"an_overlong_form", "\xC0\xAF", false, "", 1, 1, "invalid UTF-8"},
        ConversionCase{"a_surrogate", "\xED\xA0\x80", false, "", 1, 1, "invalid UTF-8"},
        ConversionCase{"cut_short", "\xC3", false, "", 1, 1, "invalid UTF-8"}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and each name must be
        // unique in the suite.
        return std::string(info.param.name);
    });

TEST(Cp437, UtfEightBeyondAsciiTellsAUtf8ScriptFromACodePageOne) {
    EXPECT_TRUE(IsUtf8BeyondAscii("Caf\xC3\xA9"));
    EXPECT_FALSE(IsUtf8BeyondAscii("plain ASCII"));
    // A CP437 script's box corner and letter are no UTF-8 sequence.
    EXPECT_FALSE(IsUtf8BeyondAscii("\xC9\xCD\xBB Caf\x82"));
}

TEST(Cp437, VisibleTextShowsControlCharactersAndGlyphs) {
    // The explicit length 10 keeps the final NUL, and the split literal stops "\x01B" from being
    // read as one hex escape.
    EXPECT_EQ(VisibleText(std::string("A\x01"
                                      "B\x1B[2J\x7F\x82\x00",
                                      10)),
              "A^AB^[[2J^?é^@");
    EXPECT_EQ(VisibleText("plain"), "plain");
}

TEST(Cp437, JsonTextEscapesAndConverts) {
    EXPECT_EQ(JsonText("a\"b\\c\n\x1B\x82"), "\"a\\\"b\\\\c\\u000a\\u001bé\"");
}

}  // namespace
}  // namespace kvx

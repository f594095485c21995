// The text file buffer's pure pieces: the search texts and line matching, settings, PATH
// lines, sections and their shifting, and the CONFIG.SYS number rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysfiles/edits.h"
#include "sysfiles/text_buffer.h"

namespace kvx {
namespace {

// Each line gets its text and its raw bytes with a CR LF end. FindSections must run last, as it
// can only number lines that are already in the buffer.
TextFileBuffer BufferOf(const std::vector<std::string>& lines) {
    TextFileBuffer buffer;
    for (const std::string& text : lines) buffer.lines.push_back({text, text + "\r\n"});
    FindSections(buffer);
    return buffer;
}

TEST(SearchParts, PlainAndParenthesisedForms) {
    struct Case {
        std::string argument;
        SearchTexts texts;
    };
    // A plain argument fills only the first text; within parentheses, parts left out stay empty.
    // All texts come back in upper case, and whatever follows the closing parenthesis is dropped,
    // as in the last row.
    const Case cases[] = {
        {"files=", {"FILES=", "", ""}},
        {"(DEVICE,ANSI)", {"DEVICE", "ANSI", ""}},
        {"(DEVICE,MOUSE,)", {"DEVICE", "MOUSE", ""}},
        {"(,b,)", {"", "B", ""}},
        {"(a,b,c)", {"A", "B", "C"}},
        {"(load=,,) AS load=clock.exe AT End", {"LOAD=", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(SearchParts(c.argument), c.texts) << c.argument;
}

TEST(LineMatches, DisabledLinesNeedTheRule) {
    const SearchTexts ansi = SearchParts("(DEVICE,ANSI)");
    EXPECT_TRUE(LineMatches("device=c:\\dos\\ansi.sys", ansi, false));
    // Both texts occur in this line, so only the REM in front of it makes the match fail.
    EXPECT_FALSE(LineMatches("REM DEVICE=ANSI.SYS", ansi, false));
    EXPECT_TRUE(LineMatches("REM DEVICE=ANSI.SYS", ansi, true));
    EXPECT_FALSE(LineMatches("DEVICE=C:\\MOUSE.SYS", ansi, true));
    // An empty text would be found in any line, so a search with no text filled in matches
    // nothing.
    EXPECT_FALSE(LineMatches("anything", SearchTexts{}, true));
    const TextFileBuffer buffer =
        BufferOf({"device=c:\\dos\\ansi.sys", "REM DEVICE=ANSI.SYS", "FILES=30"});
    EXPECT_EQ(LastMatchingLine(buffer, ansi, false, 1, 3), 1);
    EXPECT_EQ(LastMatchingLine(buffer, ansi, true, 1, 3), 2);
}

TEST(SettingFor, LastEqualNameWins) {
    const TextFileBuffer buffer = BufferOf({"files = 30", "Buffers=10", "FILES  =  40\t", "x"});
    EXPECT_EQ(SettingFor(buffer, "FILES"), "40");
    EXPECT_EQ(SettingFor(buffer, " buffers "), "10");
    EXPECT_EQ(SettingFor(buffer, "SHELL"), "");
}

TEST(PathLines, TheSevenFormsOnly) {
    for (const char* line : {"PATH C:\\DOS", "path=c:\\dos", "@PATH C:\\DOS", "SET PATH = C:\\",
                             "@SET PATH =C:\\", "  set   path=C:\\", "@SET PATH=C:\\"}) {
        EXPECT_TRUE(IsPathLine(line)) << line;
    }
    for (const char* line : {"REM PATH=C:\\OLD", "PATHS=1", "SET TEMP=C:\\", "ECHO PATH"}) {
        EXPECT_FALSE(IsPathLine(line)) << line;
    }
    // The last PATH line counts, here 3 and not 1; 0 stands for no such line.
    EXPECT_EQ(PathLineNumber(BufferOf({"PATH A", "rem", "SET PATH=B", "x"})), 3);
    EXPECT_EQ(PathLineNumber(BufferOf({"x"})), 0);
}

TEST(Sections, HeadersPreambleAndShifts) {
    TextFileBuffer buffer = BufferOf({"; top", "  [one] comment", "a=1", "[two]", "b=2"});
    ASSERT_EQ(buffer.sections.size(), 2u);
    EXPECT_EQ(buffer.preamble_end, 1);
    EXPECT_EQ(buffer.sections[0].header, "[one]");
    EXPECT_EQ(buffer.sections[0].first_line, 2);
    EXPECT_EQ(buffer.sections[0].last_line, 3);
    EXPECT_EQ(buffer.sections[1].last_line, 5);
    EXPECT_EQ(FindSection(buffer, " [ONE] "), 0u);
    EXPECT_FALSE(FindSection(buffer, "[]").has_value());
    EXPECT_FALSE(FindSection(buffer, "[three]").has_value());

    ShiftSections(buffer, 4, true);  // a line at the end of [one]
    EXPECT_EQ(buffer.sections[0].last_line, 4);
    EXPECT_EQ(buffer.sections[1].first_line, 5);
    EXPECT_EQ(buffer.sections[1].last_line, 6);
    ShiftSections(buffer, 2, true);  // a line at the end of the preamble
    EXPECT_EQ(buffer.preamble_end, 2);
    EXPECT_EQ(buffer.sections[0].first_line, 3);
    // [two] shrinks to its header alone, 6-6, and still remains a section.
    ShiftSections(buffer, 7, false);  // a line of [two]
    EXPECT_EQ(buffer.sections[1].first_line, 6);
    EXPECT_EQ(buffer.sections[1].last_line, 6);
    ShiftSections(buffer, 1, false);  // a line of the preamble
    EXPECT_EQ(buffer.preamble_end, 1);
    EXPECT_EQ(buffer.sections[0].first_line, 2);

    const TextFileBuffer headed = BufferOf({"[first]", "x"});
    EXPECT_EQ(headed.preamble_end, 0);
    EXPECT_TRUE(BufferOf({"no", "headers"}).sections.empty());
}

TEST(SetNumberAtLeast, RaisesOnlyTheDigitRun) {
    struct Case {
        std::string line;
        int n;
        std::string after;
        bool changed;
    };
    const Case cases[] = {
        {"FILES=20", 30, "FILES=30", true},
        {"files = 40 ; comment", 30, "files = 40 ; comment", false},
        {"FILES= 8 REM", 30, "FILES= 30 REM", true},
        // Four digits read as their first three: 1000 counts as 100, and the whole run of
        // digits is replaced when it is raised.
        {"FILES=1000", 50, "FILES=1000", false},
        {"FILES=1000", 200, "FILES=200", true},
        // Values above 255 compare as they are written: never lowered.
        {"FILES=300", 255, "FILES=300", false},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // The return value tells whether a number was found after the equals sign; changed tells
        // whether the line was rewritten. A number already high enough gives true with changed
        // left false.
        bool changed = false;
        EXPECT_TRUE(SetNumberAtLeast(line, c.n, changed)) << c.line;
        EXPECT_EQ(line, c.after);
        EXPECT_EQ(changed, c.changed) << c.line;
    }
    std::string no_digit = "FILES=";
    bool changed = false;
    EXPECT_FALSE(SetNumberAtLeast(no_digit, 30, changed));
    std::string no_equals = "FILES 30";
    EXPECT_FALSE(SetNumberAtLeast(no_equals, 30, changed));
}

TEST(ProtectQuotes, TheNewLineBecomesOneWord) {
    // Each quote turns into the byte 01 in the same place, while the blanks and the equals sign
    // between the marks stay as they were.
    EXPECT_EQ(ProtectQuotes("AddOrChangeLineWith (a,,) AS \"x = 1\" AT End"),
              "AddOrChangeLineWith (a,,) AS \x01x = 1\x01 AT End");
    EXPECT_EQ(ProtectQuotes("AddOrChangeLineWith (a,,) AS x AT End"),
              "AddOrChangeLineWith (a,,) AS x AT End");
}

}  // namespace
}  // namespace kvx

// Unit tests of the script store: line normalisation, the word splitter, the comparison
// form, label numbers and the prescan tables.
#include <gtest/gtest.h>

#include <memory>

#include "core/run.h"
#include "engine/loader.h"
#include "engine/script_store.h"
#include "engine/startup.h"
#include "text/ascii.h"

namespace kvx {
namespace {

struct NormaliseCase {
    std::string in;
    std::string out;
};

TEST(StoreLine, Normalisation) {
    // A double semicolon starts a comment even inside quotes, while single semicolons stay.
    // Leading blanks and control characters go, tabs inside the line become blanks, and trailing
    // blanks are kept, so "BEEP " still ends in the one that stood before its comment.
    const NormaliseCase cases[] = {
        {"   BEEP ;; a comment", "BEEP "},
        {";; only a comment", ""},
        {"     ;; indented comment", ""},
        {"\t\x01 X", "X"},
        {"A\tB\tC", "A B C"},
        {"Text with \"quoted ;; part\"", "Text with \"quoted "},
        {"no comment  ", "no comment  "},
        {"a;b;c", "a;b;c"},
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseScriptLine(c.in), c.out) << "input: " << c.in;
    }
}

struct SplitCase {
    std::string text;
    std::vector<std::string> words;
};

TEST(SplitWords, Cases) {
    // Empty or blank text still counts as one word, an empty one. The double quote and the byte 1
    // both enclose a word that may hold blanks, and an unclosed one runs to the end of the text.
    // The character straight after a closing quote is lost: "AB"CD gives AB and then D, without
    // the C.
    const SplitCase cases[] = {
        {"COPYFILES FROM \"C:\\MY DIR\" TO D:\\X",
         {"COPYFILES", "FROM", "C:\\MY DIR", "TO", "D:\\X"}},
        {"", {""}},
        {"   ", {""}},
        {"  BEEP  ", {"BEEP"}},
        {"A  B", {"A", "B"}},
        {"\"\" abc", {" abc"}},  // an empty pair of quotes does not give an empty word
        {"\"AB\"CD EF", {"AB", "D", "EF"}},
        {"\x01one two\x01 three", {"one two", "three"}},
        {"X \"unclosed quote", {"X", "unclosed quote"}},
    };
    for (const auto& c : cases) {
        StatementWords w;
        SplitWords(c.text, w);
        // Words are numbered from 1, so entry i of the expected list belongs to w[i + 1]. A wrong
        // count ends the test here, before words are compared out of step.
        ASSERT_EQ(w.count, static_cast<int>(c.words.size())) << "text: " << c.text;
        for (size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(w[static_cast<int>(i + 1)], c.words[i])
                << "text: " << c.text << " word " << i + 1;
        }
        EXPECT_EQ(w[w.count + 1], "") << "words after the last are empty";
    }
}

TEST(SplitWords, StopsAtTwentyWordsAndCutsLongWords) {
    std::string text;
    for (int i = 1; i <= 25; ++i) text += "w" + std::to_string(i) + " ";
    StatementWords w;
    SplitWords(text, w);
    EXPECT_EQ(w.count, 20);
    EXPECT_EQ(w[20], "w20");
    EXPECT_EQ(w[21], "");

    // The surplus of a long word is thrown away and does not spill into a word of its own, so NEXT
    // is still word 3.
    SplitWords("KEY " + std::string(200, 'a') + " NEXT", w);
    EXPECT_EQ(w.count, 3);
    EXPECT_EQ(w[2].size(), kMaxWordChars);
    EXPECT_EQ(w[3], "NEXT");
}

TEST(SplitWords, ReplacesThePreviousSplit) {
    StatementWords w;
    SplitWords("ONE TWO THREE", w);
    // The shorter second split has to clear what the first one left, or word 2 would still read
    // TWO.
    SplitWords("FOUR", w);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w[2], "");
}

TEST(ComparisonForm, Cases) {
    const std::pair<std::string, std::string> cases[] = {
        {"  EndScript  ", "ENDSCRIPT"}, {"a   b  c", "A B C"}, {"", ""}, {"   ", ""},
        {"Mixed Case", "MIXED CASE"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ComparisonForm(in), out) << in;
    EXPECT_TRUE(SameScriptText(" incase ", "INCASE"));
    // The whole text has to match, so a keyword does not match a longer word that begins with it.
    EXPECT_FALSE(SameScriptText("INCASES", "INCASE"));
}

TEST(ReadLabelNumber, Cases) {
    // The input is the rest of a label, like the 7] of [POINT 7]. Blanks are skipped even between
    // digits, so "1 2]" reads as 12. A missing bracket, no digits or a stray letter gives no
    // value, which is distinct from the results 0 and -1.
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"7]", 7},
        {" 7]", 7},
        {"1 2]", 12},
        {"20] text after", 20},
        {"-1]", -1},
        {"0]", 0},
        {"X]", std::nullopt},
        {"7", std::nullopt},
        {"]", std::nullopt},
        {"3a]", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ReadLabelNumber(in), out) << in;
}

TEST(StartUp, TextModeSwitch) {
    // Modes 2, 3, 6 and 7 are kept; every other mode is switched to 3.
    for (int mode = 0; mode < 256; ++mode) {
        const bool kept = mode == 2 || mode == 3 || mode == 6 || mode == 7;
        // The counter is an int with a cast here because a uint8_t would wrap from 255 to 0 and
        // the loop would never end.
        EXPECT_EQ(NeedsTextModeSwitch(static_cast<uint8_t>(mode)), !kept) << mode;
    }
}

TEST(InstallerPath, BackslashesAndDirectories) {
    EXPECT_EQ(WithSingleBackslashes("A:\\\\\\X\\\\Y"), "A:\\X\\Y");
    EXPECT_EQ(DirectoryOf("A:\\PKG\\INSTALL.EXE"), "A:\\PKG");
    // At the root the result is the bare drive without a backslash, the same as for a path that
    // has none.
    EXPECT_EQ(DirectoryOf("A:\\INSTALL.EXE"), "A:");
    EXPECT_EQ(DirectoryOf("A:INSTALL.EXE"), "A:");
}

TEST(TextFile, LineEnds) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // CR, LF and the pair CR LF each end one line, and a final line end adds no empty line. The
    // Ctrl-Z literal is split in two because \x1AC would be read as a single hex escape.
    const Case cases[] = {
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\nB", {"A", "B"}},  // a last line without a line end counts
        {"A\rB\r", {"A", "B"}},
        {"A\r\n\r\nB\n", {"A", "", "B"}},
        {"A\nB\x1A"
         "C\n",
         {"A", "B"}},  // Ctrl-Z ends the file
        {"", {}},
        {std::string(300, 'x') + "\nY", {std::string(255, 'x'), "Y"}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(TextFileLines(data), c.lines) << c.bytes;
    }
}

// A run holding the given lines, as the loader leaves it.
std::unique_ptr<Run> StoredRun(const std::vector<std::string>& lines) {
    auto run = std::make_unique<Run>();
    for (const std::string& line : lines) {
        // The count has to grow together with the list. Prescan is not called here, so tests that
        // need its tables run it themselves.
        ++run->store.line_count;
        run->store.lines.push_back(NormaliseScriptLine(line));
    }
    return run;
}

struct IfCase {
    std::string name;
    std::vector<std::string> lines;
    std::vector<IfBlock> blocks;
};

TEST(Prescan, IfBlocks) {
    auto lines_with = [](std::vector<std::pair<int, std::string>> at, int count) {
        // Line numbers count from 1, so the text for line n goes to index n - 1; n must lie
        // between 1 and count, as nothing checks it.
        std::vector<std::string> lines(static_cast<size_t>(count), "BEEP");
        for (auto& [n, text] : at) lines[static_cast<size_t>(n - 1)] = text;
        return lines;
    };
    const IfCase cases[] = {
        {"two in a row",
         lines_with({{10, "IF A = B"}, {20, "ENDIF"}, {30, "if x = y"}, {40, "endif"}}, 40),
         {{10, 20}, {30, 40}}},
        {"nested",
         lines_with({{10, "IF A = B"}, {12, "IF C = D"}, {14, "ENDIF"}, {20, "ENDIF"}}, 20),
         {{10, 20}, {12, 14}}},
        {"inside a text block",
         lines_with({{1, "TEXTBOX"},
                     {2, "IF this is text"},
                     {3, "ENDTEXTBOX"},
                     {4, "IF A = B"},
                     {5, "ENDIF"}},
                    5),
         {{4, 5}}},
        {"case line statement", lines_with({{1, "=2: IF A = B"}, {2, "ENDIF"}}, 2), {{1, 2}}},
        {"not closed", lines_with({{3, "IF A = B"}}, 5), {{3, 0}}},
        {"IF needs its blank",
         lines_with({{1, "IFFY"}, {2, "  IF   A = B"}, {3, "ENDIF"}}, 3),
         {{2, 3}}},
    };
    for (const auto& c : cases) {
        auto run = StoredRun(c.lines);
        Prescan(*run);
        ASSERT_EQ(run->prescan.if_blocks.size(), c.blocks.size()) << c.name;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(run->prescan.if_blocks[i].if_line, c.blocks[i].if_line) << c.name;
            EXPECT_EQ(run->prescan.if_blocks[i].endif_line, c.blocks[i].endif_line) << c.name;
        }
        const IfBlock* first = IfBlockByNumber(run->prescan, 1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->if_line, c.blocks[0].if_line);
        EXPECT_EQ(IfBlockByNumber(run->prescan, static_cast<int>(c.blocks.size()) + 1), nullptr);
    }
}

TEST(Prescan, LabelsAndProcedures) {
    auto run = StoredRun({
        "[POINT 7]",            // 1: a blank before the digit
        "[point3] text after",  // 2
        "PROCEDURE First",      // 3
        "  [POINT12]",          // 4
        "ENDPROCEDURE",         // 5
        "procedure SECOND  x",  // 6
        "endprocedure ;; end",  // 7
        "PROCEDURE first",      // 8: same name again; calls find the first
        "ENDPROCEDURE",         // 9
    });
    Prescan(*run);
    EXPECT_EQ(LabelLine(run->prescan, 7), 1);
    EXPECT_EQ(LabelLine(run->prescan, 3), 2);
    EXPECT_EQ(LabelLine(run->prescan, 12), 4);
    EXPECT_EQ(LabelLine(run->prescan, 1), 0);
    EXPECT_EQ(LabelLine(run->prescan, 21), 0);
    ASSERT_EQ(run->prescan.procedures.size(), 3u);
    const ProcedureEntry& first = run->prescan.procedures[0];
    EXPECT_EQ(first.name, "FIRST");
    EXPECT_EQ(first.start_line, 3);
    EXPECT_EQ(first.end_line, 6);  // the line after ENDPROCEDURE
    EXPECT_EQ(run->prescan.procedures[1].name, "SECOND");
    EXPECT_EQ(run->prescan.procedures[1].end_line, 8);
    // The search ignores case and outer blanks and returns an index from 0. The third entry is
    // also named FIRST, but the earlier one wins.
    EXPECT_EQ(FindProcedure(run->prescan, " first "), std::optional<size_t>(0));
    EXPECT_EQ(FindProcedure(run->prescan, "second"), std::optional<size_t>(1));
    EXPECT_EQ(FindProcedure(run->prescan, "THIRD"), std::nullopt);
}

TEST(Store, OutsideLinesReadEmpty) {
    auto run = StoredRun({"ONE", "TWO"});
    EXPECT_EQ(StoredLine(run->store, 0), "");
    EXPECT_EQ(StoredLine(run->store, 2), "TWO");
    EXPECT_EQ(StoredLine(run->store, 3), "");
    EXPECT_EQ(LineText(*run, 3, 0), "");
}

}  // namespace
}  // namespace kvx

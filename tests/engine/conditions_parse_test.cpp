// Unit tests of the pieces an IF line is read with: comparison words, the CONTAINS parts,
// the joined right-hand value, version values, the ordered comparisons, and the directory
// path rules and library name match that DIRECTORYISEMPTY and FILEISINLIBRARY rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/conditions.h"
#include "engine/script_store.h"
#include "library/queue.h"
#include "ui/directory_name.h"

namespace kvx {
namespace {

// One word as it stands third on an IF line, with the comparison it must be read as.
// Comparison::None means the word is no comparison.
struct ComparisonCase {
    std::string word;
    Comparison expected;
};

// Operators reach this lookup as one-byte codes, so a plain "=" gives None. CONTAINS also works
// spelled out, in any letter case and with blanks around it, but a shortened or doubled word does
// not match.
TEST(ConditionsParse, ComparisonOfWord3) {
    const std::vector<ComparisonCase> cases = {
        {"\x14", Comparison::Equal},
        {"\x15", Comparison::NotEqual},
        {"\x16", Comparison::LessOrEqual},
        {"\x17", Comparison::GreaterOrEqual},
        {"\x19", Comparison::Less},
        {"\x1A", Comparison::Greater},
        {"\x1C", Comparison::Contains},
        {"CONTAINS", Comparison::Contains},
        {"contains", Comparison::Contains},
        {" Contains ", Comparison::Contains},
        {"=", Comparison::None},     // an operator that was never marked
        {"\x1B", Comparison::None},  // the assignment code
        {"\x18", Comparison::None},  // code 24 is no operator
        {"\x14\x14", Comparison::None},
        {"CONTAIN", Comparison::None},
        {"", Comparison::None},
    };
    for (const ComparisonCase& c : cases) {
        // The message gives the length and not the word, because most of these words are control
        // codes that would not show in a test log.
        EXPECT_EQ(ComparisonOf(c.word), c.expected) << "word of " << c.word.size() << " chars";
    }
    // Contains is a real comparison but not an operator one, so the two groups must stay apart:
    // Less passes here, while Contains and None do not.
    EXPECT_TRUE(IsOperatorComparison(Comparison::Less));
    EXPECT_FALSE(IsOperatorComparison(Comparison::Contains));
    EXPECT_FALSE(IsOperatorComparison(Comparison::None));
}

// A word as written after CONTAINS and the three parts it must split into; unused parts are empty.
struct PartsCase {
    std::string word;
    ContainsParts expected;
};

// The delimiters differ from part to part. "(" and "," are skipped ahead of a part, but ")" ends
// only the third one, so "(A,B,C)" gives a clean "C" while "(A)" gives "A)". A fourth part is
// dropped, and a part longer than 30 characters is cut to 30.
TEST(ConditionsParse, ContainsPartsPerDelimiterSet) {
    const std::vector<PartsCase> cases = {
        // The closing parenthesis stays on part 2 when there are only two parts.
        {"(WINDOWS,SYSTEM)", {"WINDOWS", "SYSTEM)", ""}},
        {"WINDOWS,SYSTEM", {"WINDOWS", "SYSTEM", ""}},
        {"(A,B,C)", {"A", "B", "C"}},
        {"A,B,C", {"A", "B", "C"}},
        {"A", {"A", "", ""}},
        {"(A)", {"A)", "", ""}},
        {",,A,,B", {"A", "B", ""}},  // runs of delimiters count as one
        {"A,B,C,D", {"A", "B", "C"}},
        {"", {"", "", ""}},
        {std::string(40, 'X') + ",Y", {std::string(30, 'X'), "Y", ""}},
    };
    for (const PartsCase& c : cases) {
        EXPECT_EQ(SplitContainsParts(c.word), c.expected) << c.word;
    }
}

struct ContainsCase {
    std::string value;
    std::string word;
    bool expected;
};

// The word is split first and the value is then searched for the parts, ignoring letter case.
// Blank parts are skipped, so ",," holds for any value. One missing part is enough to fail:
// "C:\DOS" contains the "C" of "(A,B,C)" but not the "A".
TEST(ConditionsParse, ContainsNeedsEveryNonBlankPart) {
    const std::vector<ContainsCase> cases = {
        {"C:\\WINDOWS\\SYSTEM", "(WINDOWS,SYSTEM)", false},  // "SYSTEM)" is not in it
        {"C:\\WINDOWS\\SYSTEM", "WINDOWS,SYSTEM", true},
        {"c:\\windows\\system", "Windows,System", true},
        {"C:\\WINDOWS", "WINDOWS,SYSTEM", false},
        {"C:\\WINDOWS\\SYSTEM", "(WINDOWS,SYSTEM,C:)", true},
        {"  AB  ", "B", true},
        {"X", ",,", true},     // no part to look for
        {"X", "(,,)", false},  // part 2 is ")"
        {"C:\\DOS", "(A,B,C)", false},
        {"", "A", false},
    };
    for (const ContainsCase& c : cases) {
        EXPECT_EQ(ContainsAllParts(c.value, SplitContainsParts(c.word)), c.expected)
            << c.value << " CONTAINS " << c.word;
    }
}

// Words one to three are IF, the subject and the operator. The value is rebuilt from the remaining
// words, so a run of blanks between them shrinks to one and the result starts with a blank.
TEST(ConditionsParse, JoinedValueIsWordsFourOnwardEachAfterABlank) {
    StatementWords words;
    SplitWords("IF [STRING1] \x14 hello   world", words);
    EXPECT_EQ(JoinedValue(words), " hello world");

    // The same words object is filled again. The empty result shows that SplitWords leaves nothing
    // of the previous line's "hello" and "world" behind.
    SplitWords("IF [STRING1] \x14", words);
    EXPECT_EQ(JoinedValue(words), "");

    // Quotes keep the two blanks inside a single word and are themselves dropped from the value.
    SplitWords("IF [STRING1] \x14 \"two  blanks\" x", words);
    EXPECT_EQ(JoinedValue(words), " two  blanks x");

    // Two words of 60 characters, each after a blank, make 122 characters, which is more than the
    // joined value may hold. The tail must be cut off and the start kept.
    const std::string long_word(60, 'A');
    SplitWords("IF [DIR1] \x14 " + long_word + " " + long_word, words);
    const std::string joined = JoinedValue(words);
    ASSERT_EQ(joined.size(), kMaxJoinedValueChars);
    EXPECT_EQ(joined, (" " + long_word + " " + long_word).substr(0, kMaxJoinedValueChars));
}

// An empty expected value means the word must be refused, which is different from a word that
// reads as 0.0.
struct VersionCase {
    std::string word;
    std::optional<double> expected;
};

// A blank word reads as zero and one sign is accepted. Anything left over after the number refuses
// the whole word, so "3.a" does not read as 3, and "inf" and "nan" are refused although they are
// names of floating-point values.
TEST(ConditionsParse, VersionValuesReadAsReals) {
    const std::vector<VersionCase> cases = {
        {"3", 3.0},   {"3.3", 3.3},  {"3.30", 3.3}, {"6.22", 6.22}, {"", 0.0},   {"  ", 0.0},
        {"-1", -1.0}, {"+2.5", 2.5}, {".5", 0.5},   {"abc", {}},    {"3.a", {}}, {"1..2", {}},
        {"inf", {}},  {"nan", {}},   {"+-3", {}},   {"--3", {}},    {"3,3", {}}, {"V3", {}},
    };
    for (const VersionCase& c : cases) {
        const std::optional<double> value = ReadVersionValue(c.word);
        // Checked with ASSERT so that the value below is looked at only when both sides agree on
        // having one.
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << "\"" << c.word << "\"";
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.expected) << "\"" << c.word << "\"";
        }
    }
}

// The minor version counts as hundredths: 3 and 30 give 3.30, equal to a script's "3.3", and 3 and
// 10 give 3.1. EXPECT_EQ asks for the identical double, not a near one.
TEST(ConditionsParse, MachineVersionIsMajorPointMinorInDecimal) {
    EXPECT_EQ(VersionValue(3, 30), *ReadVersionValue("3.3"));
    EXPECT_EQ(VersionValue(3, 10), *ReadVersionValue("3.1"));
    EXPECT_EQ(VersionValue(6, 22), *ReadVersionValue("6.22"));
    EXPECT_EQ(VersionValue(4, 0), *ReadVersionValue("4"));
    // 3.30 >= 3.0, 3.30 < 3.31, 3.10 < 3.30
    EXPECT_TRUE(CompareOrdered(Comparison::GreaterOrEqual, VersionValue(3, 30), 3.0));
    EXPECT_TRUE(CompareOrdered(Comparison::Less, VersionValue(3, 30), *ReadVersionValue("3.31")));
    EXPECT_TRUE(CompareOrdered(Comparison::Less, VersionValue(3, 10), VersionValue(3, 30)));
}

// The results one comparison must give when the left value is below, equal to and above the right
// value.
struct OrderedCase {
    Comparison comparison;
    bool less;     // 2 against 3
    bool equal;    // 3 against 3
    bool greater;  // 4 against 3
};

// Contains and None have no order to test, so they must answer false for all three pairs and not
// fall through to another operator.
TEST(ConditionsParse, OrderedComparisons) {
    const std::vector<OrderedCase> cases = {
        {Comparison::Equal, false, true, false},
        {Comparison::NotEqual, true, false, true},
        {Comparison::Less, true, false, false},
        {Comparison::LessOrEqual, true, true, false},
        {Comparison::Greater, false, false, true},
        {Comparison::GreaterOrEqual, false, true, true},
        {Comparison::Contains, false, false, false},
        {Comparison::None, false, false, false},
    };
    for (const OrderedCase& c : cases) {
        // The comparison is turned into a number so that a failure message can name the row.
        const int op = static_cast<int>(c.comparison);
        // The same three orders run first as 64-bit integers and then as reals, since numbers and
        // versions are compared through separate argument types.
        EXPECT_EQ(CompareOrdered(c.comparison, int64_t{2}, int64_t{3}), c.less) << op;
        EXPECT_EQ(CompareOrdered(c.comparison, int64_t{3}, int64_t{3}), c.equal) << op;
        EXPECT_EQ(CompareOrdered(c.comparison, int64_t{4}, int64_t{3}), c.greater) << op;
        EXPECT_EQ(CompareOrdered(c.comparison, 2.5, 3.0), c.less) << op;
        EXPECT_EQ(CompareOrdered(c.comparison, 3.0, 3.0), c.equal) << op;
        EXPECT_EQ(CompareOrdered(c.comparison, 3.5, 3.0), c.greater) << op;
    }
    // Signed: a negative number is below every positive one.
    EXPECT_TRUE(CompareOrdered(Comparison::Less, int64_t{-5}, int64_t{1}));
}

// A path and the complaint expected for it; an empty message means that the path is allowed.
struct PathCase {
    std::string path;
    std::string message;
};

// The rules run one after another and a later one overwrites the message. "C:\A B\VERYLONGNAME"
// has a blank, yet the length rule speaks. VERYLONGNAME is exactly twelve characters, so it breaks
// only the limit of eight, while LONGERTHAN12CHARS with seventeen gets the twelve-character
// message.
TEST(ConditionsParse, DirectoryNameCheckLastBrokenRuleSpeaks) {
    // The blanks at the end belong to the text, because the messages are compared exactly.
    const std::string kTwelve = "Directory names cannot exceed twelve characters.       ";
    const std::string kEight = "Maximum of eight characters allowed before extension. ";
    const std::string kFullPath = "Please choose a full path (include \":\\\")";
    const std::vector<PathCase> cases = {
        {"C:\\TOOL", ""},
        {"C:\\", ""},
        {"C:\\ABCDEFGH.TXT\\SUB", ""},  // the "." at position 9
        {"C:\\A_B-C\\{X}~1\\$%&'()@^\\`!#", ""},
        {"C:\\VERYLONGNAME\\X", kEight},
        {"C:\\ABCDEFGHI.TX", kEight},  // the "." at position 10
        {"C:\\A.B\\LONGERTHAN12CHARS", kTwelve},
        {"C:\\LONGERTHAN12CHARS\\OK", kTwelve},
        {"C:TOOL", kFullPath},
        {"TOOL", kFullPath},
        {"C:\\MY TOOL", "\" \" not allowed in directory names."},
        {"C:\\A*B", "\"*\" not allowed in directory names."},
        {"C:\\A+B;C", "\";\" not allowed in directory names."},  // the last character speaks
        {"C:\\A\xE9", "\"\xE9\" not allowed in directory names."},
        {"C:\\A:B", "More than one \":\" not allowed in directory name."},
        {"C:\\A\\\\B", "Zero length directory name (\"\\\\\") is not possible."},
        {"", "Please choose a directory name."},
        // Later rules override earlier ones.
        {"TOOL*", kFullPath},
        {"C:\\A B\\VERYLONGNAME", kEight},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(DirectoryNameCheck(c.path), c.message) << c.path;
    }
}

// A name stored in the library, the pattern a script gives, and whether they match.
struct MatchCase {
    std::string name;
    std::string pattern;
    bool expected;
};

// A "*" fills the rest of its part with "?", and each "?" needs a character: "README.T?" asks for
// a two-character extension and misses "TXT". The cut at twelve turns "C:\DOCS\README.TXT" into
// "C:\DOCS\READ", which leaves only "READ" to compare.
TEST(ConditionsParse, LibraryNameMatch) {
    const std::vector<MatchCase> cases = {
        {"README.TXT", "README.TXT", true},
        {"README.TXT", "*.TXT", true},
        {"README.TXT", "*.*", true},
        {"README", "*.*", false},  // no extension against three fillers
        {"README", "README", true},
        {"README", "READ", false},
        {"README.TXT", "READ*.TXT", true},
        {"AB1.TXT", "A*B.TXT", true},  // read as AB*.TXT
        {"AXB.TXT", "A*B.TXT", false},
        {"README.TXT", "R?ADME.TXT", true},
        {"README.TXT", "README.T?", false},
        {"README.TXT", "README.T*", true},
        {"README.TXT", "readme.txt", false},            // letter case counts
        {"README.TXT", "C:\\DOCS\\README.TXT", false},  // cut at 12 before the directory goes
        {"README.TXT", "\\README.TXT", true},
        {"SETUP.EXE", "S*.E*", true},
        {"SETUP.EXE", "*.COM", false},
    };
    for (const MatchCase& c : cases) {
        // The stored name comes first and the pattern second; swapping them would treat the name's
        // characters as the pattern.
        EXPECT_EQ(library::MatchFileName(c.name, c.pattern), c.expected)
            << c.name << " against " << c.pattern;
    }
}

}  // namespace
}  // namespace kvx

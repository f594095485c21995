// Dialogs, text boxes and pop-ups in memory: the directory name check, the window options
// of a command line, every DIALOG type with its answer, re-asking and field length, the
// script errors of these commands, TEXTBOX staying on screen and POPUP.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/variables.h"
#include "platform/drives.h"
#include "tests/ui/dialogs_test_util.h"
#include "ui/dialogs.h"
#include "ui/directory_name.h"

namespace kvx {
namespace {

using testing::AnyKeyScreenHas;
using testing::AtKey;
using testing::ColumnOf;
using testing::RowOf;
using testing::RowText;
using testing::ScreenHas;
using testing::ScriptTest;
using testing::TestRun;

// ---- DirectoryNameCheck ----

struct NameCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits or underscores, as gtest demands.
    const char* name;
    const char* path;
    // Empty when the path is acceptable.
    std::string_view message;
};

class DirectoryNames : public ::testing::TestWithParam<NameCase> {};

// The check returns one message even when a path breaks several rules. "C:\A B\VERYLONGNAME" has a
// blank and then a base of 12 characters, and the expected text is the one about the base.
TEST_P(DirectoryNames, GiveTheLastRuleThatApplies) {
    EXPECT_EQ(DirectoryNameCheck(GetParam().path), GetParam().message) << GetParam().path;
}

// Lengths are counted per piece between backslashes. ABCDEFGH.TXT is 12 characters with the dot in
// ninth place and passes; ABCDEFGHI.TX is also 12, but its dot comes tenth, so the base is too
// long. LONGERTHAN12CHARS has 17 characters and gets the piece message instead. The punctuation
// row is split so that no piece passes 8. Byte 0x82 is refused here although IsDosNameChar accepts
// it, so the two character rules can't be swapped for each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryNames,
    ::testing::Values(NameCase{"Plain", "C:\\TOOLS", ""}, NameCase{"Root", "C:\\", ""},
                      NameCase{"EightThree", "C:\\ABCDEFGH.TXT\\SUB", ""},
                      NameCase{"EightNoDot", "C:\\ABCDEFGH", ""},
                      NameCase{"Punctuation", "C:\\A!#$%&'(\\)-@^_`{}\\~", ""},
                      NameCase{"TwelveNoDot", "C:\\VERYLONGNAME\\X", kBaseTooLongText},
                      NameCase{"DotAtTen", "C:\\ABCDEFGHI.TX", kBaseTooLongText},
                      NameCase{"NineNoDot", "C:\\ABCDEFGHI", kBaseTooLongText},
                      NameCase{"PieceOverTwelve", "C:\\A.B\\LONGERTHAN12CHARS", kPieceTooLongText},
                      NameCase{"NoRoot", "C:TOOL", kNotFullPathText},
                      NameCase{"NoDrive", "\\TOOLS", kNotFullPathText},
                      NameCase{"Blank", "C:\\MY TOOL", "\" \" not allowed in directory names."},
                      NameCase{"Star", "C:\\A*", "\"*\" not allowed in directory names."},
                      NameCase{"HighByte", "C:\\CAF\x82",
                               "\"\x82\" not allowed in directory names."},
                      NameCase{"SecondColon", "C:\\A:B", kSecondColonText},
                      NameCase{"DoubledBackslash", "C:\\A\\\\B", kZeroLengthNameText},
                      NameCase{"Empty", "", kEmptyPathText},
                      // A later rule wins over a bad character before it.
                      NameCase{"PieceAfterBlank", "C:\\A B\\VERYLONGNAME", kBaseTooLongText}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- window options ----

struct OptionsCase {
    const char* name;
    // The statement as already split words, with the command itself as word 1.
    std::vector<std::string> words;
    // Background in the high four bits and foreground in the low four: WHITEONBLUE is 0x1F. No
    // value means that no colour word was found, which differs from a colour of 0.
    std::optional<uint8_t> attr;
    // 255 stands for centred and is also the result when no @XY is given; 254 is what the word
    // wherenow gives. Both lie beyond the 80 columns and 25 rows a script may name.
    int x;
    int y;
    // "NONE" when USEHEADER is absent, but an empty string when USEHEADER is the last word and no
    // title follows it.
    std::string header;
    std::vector<std::string> left;  // the words after reading
};

class WindowOptionWords : public ::testing::TestWithParam<OptionsCase> {};

// ReadWindowOptions has two results: the options it returns and the shortened word list it leaves
// behind. Later readers of the statement, such as the one that looks for a field length, depend on
// the second, so both are compared.
TEST_P(WindowOptionWords, AreReadAndRemoved) {
    const OptionsCase& c = GetParam();
    TestRun t;
    StatementWords words;
    // StatementWords counts from 1, hence the shift by one against the vector.
    for (size_t i = 0; i < c.words.size(); ++i) words.Word(static_cast<int>(i + 1)) = c.words[i];
    // The words were placed one by one, so the count is set by hand before the options are read.
    words.count = static_cast<int>(c.words.size());
    const WindowOptions options = ReadWindowOptions(*t.run, words);
    EXPECT_EQ(options.attr, c.attr);
    EXPECT_EQ(options.position.x, c.x);
    EXPECT_EQ(options.position.y, c.y);
    EXPECT_EQ(options.header, c.header);
    std::vector<std::string> left;
    // The count is read again here because it has gone down by the number of words taken out.
    for (int n = 1; n <= words.count; ++n) left.push_back(words[n]);
    EXPECT_EQ(left, c.left);
    // The place after the last word must be blank, so that no old word stays behind when the list
    // shrinks. For DIALOG WHITEONBLUE the count becomes 1 and word 2 must read as empty.
    EXPECT_EQ(words[words.count + 1], "");
}

// One colour word is taken and a second stays, whereas two positions are taken and a third stays.
// A bare hex value such as 1F is no colour word and remains. A coordinate of 0 or an empty one
// means centred, so @XY(0,0) gives 255 and 255. In the last row seven words shrink to three: the
// colour, the position, USEHEADER and its title go, while HIGHLIGHT and its number are left for
// the menu.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOptionWords,
    ::testing::Values(
        OptionsCase{"None",
                    {"DIALOG", "[STRING1]", "40"},
                    std::nullopt,
                    255,
                    255,
                    "NONE",
                    {"DIALOG", "[STRING1]", "40"}},
        OptionsCase{"Colour", {"DIALOG", "WHITEONBLUE"}, 0x1F, 255, 255, "NONE", {"DIALOG"}},
        OptionsCase{"FirstColourOnly",
                    {"X", "yellowOnRed", "WHITEONBLUE"},
                    0x4E,
                    255,
                    255,
                    "NONE",
                    {"X", "WHITEONBLUE"}},
        OptionsCase{"HexIsNoColourWord", {"X", "1F"}, std::nullopt, 255, 255, "NONE", {"X", "1F"}},
        OptionsCase{"Position",
                    {"DIALOG", "[STRING1]", "@XY(5,7)", "40"},
                    std::nullopt,
                    5,
                    7,
                    "NONE",
                    {"DIALOG", "[STRING1]", "40"}},
        OptionsCase{
            "PositionWords", {"X", "@xy(center,wherenow)"}, std::nullopt, 255, 254, "NONE", {"X"}},
        OptionsCase{"CenterIt", {"X", "@XY(CENTERIT,3)"}, std::nullopt, 255, 3, "NONE", {"X"}},
        OptionsCase{"ZeroIsCentred", {"X", "@XY(0,0)"}, std::nullopt, 255, 255, "NONE", {"X"}},
        OptionsCase{"EmptyIsCentred", {"X", "@XY(,4)"}, std::nullopt, 255, 4, "NONE", {"X"}},
        OptionsCase{"Corner", {"X", "@XY(80,25)"}, std::nullopt, 80, 25, "NONE", {"X"}},
        OptionsCase{"ThirdPositionStays",
                    {"X", "@XY(1,1)", "@XY(2,3)", "@XY(4,4)"},
                    std::nullopt,
                    1,
                    1,
                    "NONE",
                    {"X", "@XY(4,4)"}},
        OptionsCase{"Header",
                    {"DIALOG", "USEHEADER", "My Title", "[STRING1]"},
                    std::nullopt,
                    255,
                    255,
                    "My Title",
                    {"DIALOG", "[STRING1]"}},
        OptionsCase{"HeaderWordLast", {"X", "useheader"}, std::nullopt, 255, 255, "", {"X"}},
        OptionsCase{"All",
                    {"M", "HIGHLIGHT", "@XY(10,4)", "2", "USEHEADER", "Pick", "BLACKONCYAN"},
                    0x30,
                    10,
                    4,
                    "Pick",
                    {"M", "HIGHLIGHT", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A RUN statement may carry two positions. The later one comes back in options.second, apart from
// options.position, and both words leave the list.
TEST(WindowOptions, TheSecondPositionIsKeptForTheProgramWindow) {
    TestRun t;
    StatementWords words;
    SplitWords("RUN @XY(1,2) PROG.EXE @XY(3,4)", words);
    const WindowOptions options = ReadWindowOptions(*t.run, words);
    // An ASSERT, because reading x and y through an empty optional would be undefined.
    ASSERT_TRUE(options.second.has_value());
    EXPECT_EQ(options.second->x, 3);
    EXPECT_EQ(options.second->y, 4);
    // RUN and PROG.EXE remain out of four words.
    EXPECT_EQ(words.count, 2);
}

// YELLOWONRED would give 0x4E in colour. With monochrome mode on, the word is still recognised,
// but the attribute becomes 0x07.
TEST(WindowOptions, ColourWordsInMonochromeModeGivePlainAttribute) {
    TestRun t;
    // Set before the words are read, since the attribute is worked out during that call.
    t.run->settings.monochrome_mode = true;
    StatementWords words;
    SplitWords("TEXTBOX YELLOWONRED", words);
    EXPECT_EQ(ReadWindowOptions(*t.run, words).attr, std::optional<uint8_t>(0x07));
}

// ---- script errors ----

struct ErrorCase {
    const char* name;
    std::vector<std::string> lines;
    const char* message;
    int line;  // the line the error names
};

class DialogScriptErrors : public ::testing::TestWithParam<ErrorCase> {};

// A script error ends the run with exit code 0, where a script that runs out gives -1. The single
// key "x" answers the error screen; the screens searched afterwards are those recorded at key
// reads, so the error has to wait for a key to be found.
TEST_P(DialogScriptErrors, EndTheRunNamingTheCommandLine) {
    const ErrorCase& c = GetParam();
    ScriptTest t(c.lines, "x");
    EXPECT_EQ(t.RunScript(), 0);
    // The blanks in front and the full stop behind tie the match to the whole message line, not to
    // a part of a longer text.
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "   " + std::string(c.message) + "."));
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend,
                                "On script line " + std::to_string(c.line) + " we had a problem:"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogScriptErrors,
    ::testing::Values(
        ErrorCase{
            "InvalidType", {".L", "DIALOG HELLO", "Text", "ENDDIALOG"}, "invalid dialog type", 2},
        ErrorCase{"NegativeKind", {"DIALOG -5", "ENDDIALOG"}, "invalid dialog type", 1},
        ErrorCase{"XTooLarge", {"DIALOG @XY(90,5)", "ENDDIALOG"}, "dialog/menu xy position", 1},
        ErrorCase{
            "YTooLarge", {"TEXTBOX @XY(5,26)", "Hi", "ENDTEXTBOX"}, "dialog/menu xy position", 1},
        ErrorCase{
            "NotANumber", {"DIALOG [STRING1] @XY(A,5)", "ENDDIALOG"}, "dialog/menu xy position", 1},
        ErrorCase{"OneValue", {"TEXTBOX @XY(5)", "ENDTEXTBOX"}, "dialog/menu xy position", 1},
        ErrorCase{
            "NoClosingBracket", {"TEXTBOX @XY(5,5", "ENDTEXTBOX"}, "dialog/menu xy position", 1},
        ErrorCase{
            "ThousandsInY", {"TEXTBOX @XY(5,1,0)", "ENDTEXTBOX"}, "dialog/menu xy position", 1},
        ErrorCase{"SameColours",
                  {"DIALOG BLUEONBLUE", "ENDDIALOG"},
                  "background/foreground colors same",
                  1},
        ErrorCase{"NoEndLine", {"DIALOG [STRING1]", "Name?"}, "advancing past end of script", 3},
        ErrorCase{"TextboxUndefinedDrive",
                  {"TEXTBOX", "On INSTALLATIONDRIVE", "ENDTEXTBOX"},
                  "undefined installation drive",
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DIALOG types ----

std::string String1(const Run& run) {
    return StringValue(run.vars, 1);
}

struct TypeCase {
    const char* name;
    std::vector<std::string> lines;
    // Quoted text is typed character by character, names in angle brackets are special keys and a
    // bare letter is one key press. A backslash inside quotes is doubled for the key reader and
    // doubled again for C++, so four in the source type one.
    const char* keys;
    // The dialog types store their answers in different places, so each row brings its own way to
    // read the result as text.
    std::function<std::string(const Run&)> value;
    std::string expected;
    const char* shown;  // a text some screen must show ("" none)
};

class DialogTypes : public ::testing::TestWithParam<TypeCase> {};

// The script must run to its end, leave the expected value and use up its keys. A dialog that asks
// once too few would still store something, but the key count would give it away.
TEST_P(DialogTypes, StoreTheAnswer) {
    const TypeCase& c = GetParam();
    ScriptTest t(c.lines, c.keys);
    // Q is made absent whatever the test machine starts with, because the boot drive row types q
    // and counts on a refusal.
    t.r().drives.entries['Q' - 'A'].drive_kind = drive_kind::kAbsent;
    // -1 means that the script ran out; an error or a quit would give an exit code.
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(c.value(t.r()), c.expected);
    EXPECT_EQ(t.backend->KeysLeft(), 0u);
    // Searching for an empty text would prove nothing, so those rows skip the screen check.
    if (*c.shown != '\0') {
        EXPECT_TRUE(AnyKeyScreenHas(*t.backend, c.shown));
    }
}

// In the rows that ask again, the lone x between two answers dismisses the message. For the
// number, "12a" is refused, x goes on and "1,500" is stored with its comma. "c:tools" is refused
// for lacking a root; the Esc after it leaves the directory empty. Esc on a string keeps the old
// value, which the field also shows at the start. [COMMANDLINE3] lives in string slot 13, ten past
// its number. Yes or no takes a single key without Enter. A colour word or an unknown @ word
// leaves no type behind, so the dialog just waits for a key.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogTypes,
    ::testing::Values(TypeCase{"String",
                               {"DIALOG [STRING1]", "Your name?", "ENDDIALOG"},
                               "\"Ann Lee\" <Enter>",
                               String1,
                               "Ann Lee",
                               "Your name?"},
                      TypeCase{"StringAnyCase",
                               {"dialog [string1]", "Name?", "enddialog"},
                               "\"x\" <Enter>",
                               String1,
                               "x",
                               ""},
                      TypeCase{"StringEscKeepsValue",
                               {"[STRING1] := abc", "DIALOG [STRING1]", "Name?", "ENDDIALOG"},
                               "\"zz\" <Esc>",
                               String1,
                               "abc",
                               "[abc"},
                      TypeCase{"CommandLineVariable",
                               {"DIALOG [COMMANDLINE3]", "Arg?", "ENDDIALOG"},
                               "\"-q\" <Enter>",
                               [](const Run& r) { return StringValue(r.vars, 13); },
                               "-q",
                               ""},
                      TypeCase{"YesNoLowerCase",
                               {"DIALOG [YESORNO2]", "Install?", "ENDDIALOG"},
                               "n",
                               [](const Run& r) { return std::string(1, YesNoValue(r.vars, 2)); },
                               "N",
                               "Press \"Y\" for Yes, \"N\" for No or <CtrlX> to quit."},
                      TypeCase{"NumberReasked",
                               {"DIALOG [NUMBER1]", "How many?", "ENDDIALOG"},
                               "\"12a\" <Enter> x \"1,500\" <Enter>",
                               [](const Run& r) { return NumberValue(r.vars, 1); },
                               "1,500",
                               "Invalid number.  Please enter again (digits only)."},
                      TypeCase{"Directory",
                               {"DIALOG [DIR1]", "Where?", "ENDDIALOG"},
                               "\"c:\\\\tools\" <Enter>",
                               [](const Run& r) { return DirectoryValue(r.vars, 1); },
                               "C:\\TOOLS",
                               ""},
                      TypeCase{"DirectoryChecked",
                               {"DIALOG [DIR2]", "Where?", "ENDDIALOG"},
                               "\"c:tools\" <Enter> x <Esc>",
                               [](const Run& r) { return DirectoryValue(r.vars, 2); },
                               "",
                               "Please choose a full path (include \":\\\")"},
                      TypeCase{"InstallationDirectory",
                               {"DIALOG [INSTALLATIONDIRECTORY]", "Where?", "ENDDIALOG"},
                               "\"d:\\\\app\" <Enter>",
                               [](const Run& r) {
                                   // One answer fills two variables: typing d:\app stores the
                                   // directory in upper case and also sets the installation drive
                                   // to D.
                                   return r.vars.installation_directory + " " +
                                          r.vars.installation_drive;
                               },
                               "D:\\APP D",
                               ""},
                      TypeCase{"BootDriveReasked",
                               {"DIALOG [BOOTDRIVE]", "Boot drive?", "ENDDIALOG"},
                               "q <Enter> x d <Enter>",
                               [](const Run& r) { return std::string(1, BootDriveLetter(r.vars)); },
                               "D",
                               "Drive Q is invalid or not present.  Try again."},
                      TypeCase{"BootDriveNotALetter",
                               {"DIALOG [BOOTDRIVE]", "Boot drive?", "ENDDIALOG"},
                               "7 <Enter> x c <Enter>",
                               [](const Run& r) { return std::string(1, BootDriveLetter(r.vars)); },
                               "C",
                               "Drive 7 is invalid or not present.  Try again."},
                      TypeCase{"InstallFromDrive",
                               {"DIALOG [INSTALLFROMDRIVE]", "Source?", "ENDDIALOG"},
                               "e <Enter>",
                               [](const Run& r) {
                                   // The answer sets both the drive letter and the source
                                   // directory of the run, so e must give "E" and "E:".
                                   return std::string(1, r.vars.install_from_drive) + " " +
                                          r.start.source_directory;
                               },
                               "E E:",
                               ""},
                      TypeCase{"PressAKey",
                               {"DIALOG PRESSAKEY", "Ready.", "ENDDIALOG"},
                               "k",
                               [](const Run& r) { return r.dialogs.answer; },
                               "K",
                               "Press a key to continue..."},
                      TypeCase{"KindAsNumber",
                               {"DIALOG 4", "Letter?", "ENDDIALOG"},
                               "z <Enter>",
                               [](const Run& r) { return r.dialogs.answer; },
                               "Z",
                               ""},
                      TypeCase{"ColourWordIsPressAKey",
                               {"DIALOG WHITEONBLUE", "Ready.", "ENDDIALOG"},
                               "k",
                               [](const Run& r) { return r.dialogs.answer; },
                               "K",
                               "Press a key to continue..."},
                      TypeCase{"UnknownAtWordIsPressAKey",
                               {"DIALOG @HERE", "Ready.", "ENDDIALOG"},
                               "k",
                               [](const Run& r) { return r.dialogs.answer; },
                               "K",
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The field: "[" and "]" on the last interior row, field length columns apart.
int FieldLengthShown(const kit::Grid& g) {
    // Rows are scanned from the top, and the first one with both brackets decides. Dialog text
    // above the field must therefore hold no bracket pair.
    for (int row = 1; row <= kit::kScreenRows; ++row) {
        const std::string text = RowText(g, row);
        const size_t open = text.find('[');
        // The search starts at the opening bracket, so a closing one to its left is not taken.
        const size_t close = text.find(']', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos)
            return static_cast<int>(close - open) - 1;
    }
    // No row expects -1, so a screen without a field fails the comparison.
    return -1;
}

struct FieldCase {
    const char* name;
    const char* dialog;
    int length;
    // Esc leaves the field at once. The boot drive row replaces it with a real answer.
    const char* keys = "<Esc>";
};

class DialogFields : public ::testing::TestWithParam<FieldCase> {};

// The length is measured on the first recorded screen, before any key has changed the field.
TEST_P(DialogFields, TakeTheirLengthFromTheWords) {
    ScriptTest t({GetParam().dialog, "Text", "ENDDIALOG"}, GetParam().keys);
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(FieldLengthShown(AtKey(t, 0)), GetParam().length) << GetParam().dialog;
}

// The first usable number after the window options wins: in "ABC 12 40" it is 12, and 300 is
// passed over for 20. The options are removed beforehand, so the digits in @XY(2,3) are no
// candidates and 30 is found. Without a number, strings get 25 columns and directories 63; a
// directory asking for 70 is held to 63. Numbers stay at 9 and the boot drive at 1 whatever the
// script says.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogFields,
    ::testing::Values(FieldCase{"StringGiven", "DIALOG [STRING1] 40", 40},
                      FieldCase{"StringDefault", "DIALOG [STRING1]", 25},
                      FieldCase{"AfterOptions", "DIALOG [STRING1] @XY(2,3) USEHEADER Name 30", 30},
                      FieldCase{"FirstNumberWord", "DIALOG [STRING1] ABC 12 40", 12},
                      FieldCase{"TooLargeSkipped", "DIALOG [STRING1] 300 20", 20},
                      FieldCase{"DirectoryDefault", "DIALOG [DIR1]", 63},
                      FieldCase{"DirectoryCapped", "DIALOG [DIR1] 70", 63},
                      FieldCase{"InstallationDirectoryGiven", "DIALOG [INSTALLATIONDIRECTORY] 20",
                                20},
                      FieldCase{"NumberIsNine", "DIALOG [NUMBER1] 40", 9},
                      FieldCase{"KindFive", "DIALOG 5 33", 33},
                      FieldCase{"BootDriveIsOne", "DIALOG [BOOTDRIVE] 40", 1, "c <Enter>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Position, colour and title are given together, and none of them may disturb the others or the
// variable.
TEST(Dialog, OptionsPlaceAndColourTheWindow) {
    ScriptTest t(
        {"DIALOG [STRING1] @XY(4,3) YELLOWONBLUE USEHEADER \"Your name\"", "Name?", "ENDDIALOG"},
        "<Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    const kit::Grid& g = AtKey(t, 0);
    // CellAt takes the column first and the row second, while RowText takes the row first. 0xDA is
    // the upper left corner of the frame, and 0x1E is yellow on blue.
    EXPECT_EQ(kit::CellAt(g, 4, 3), (kit::Cell{0xDA, 0x1E}));
    EXPECT_EQ(RowOf(g, "Your name"), 3);
    // Six cells from column 5: the frame stands in column 4, and one blank comes before the text.
    EXPECT_EQ(RowText(g, 4, 5, 6), " Name?");
    EXPECT_EQ(kit::CellAt(g, 6, 4).attr, 0x1E);
}

// A kind this large is a waiting time in milliseconds. The script has no keys and none may be
// read. The second dialog asks for 150 but is expected to take 200, which gives 3200 in total.
TEST(Dialog, PauseKindReturnsWithoutAKey) {
    ScriptTest t(
        {"DIALOG 3000", "Copying files...", "ENDDIALOG", "DIALOG 150", "Short", "ENDDIALOG"}, "");
    // Taken after the script is set up, so that just the running of the two dialogs is measured.
    const uint64_t start_ms = t.backend->now_ms;
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_TRUE(t.backend->at_key.empty());
    EXPECT_EQ(t.backend->now_ms - start_ms, 3000u + 200u);
}

// The window outlives the statement and even the script's end; its handle stays in dialogs.window,
// where a following dialog can find it.
TEST(Dialog, KindZeroLeavesItsWindowOpenUntilTheNextDialog) {
    ScriptTest t({"DIALOG 0", "Please wait", "ENDDIALOG"}, "");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_TRUE(kit::WindowOpen(t.r().screen, t.r().dialogs.window));
    EXPECT_TRUE(ScreenHas(t.grid(), "Please wait"));
}

// The whole screen must come back as it was, frame and shadow included, so complete grids are
// compared instead of searching for the missing text.
TEST(Dialog, AnsweredDialogRemovesItsWindow) {
    ScriptTest t({"DIALOG [STRING1]", "Name?", "ENDDIALOG"}, "\"a\" <Enter>");
    // A copy, because the grid itself changes while the script runs.
    const kit::Grid before = t.grid();
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(t.grid(), before);
    EXPECT_FALSE(kit::WindowOpen(t.r().screen, t.r().dialogs.window));
}

// Five keys are read: x and Enter for the refused answer, k to leave the message, then 5 and
// Enter.
TEST(Dialog, ReaskShowsTheSameLinesAgain) {
    ScriptTest t({"DIALOG [NUMBER2]", "First line", "Second line", "ENDDIALOG"},
                 "\"x\" <Enter> k \"5\" <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    // The index below counts back from the end, and on a shorter list it could wrap round or point
    // at the wrong asking.
    ASSERT_GE(t.backend->at_key.size(), 4u);
    // The window of the second asking stands where the first one stood, with the same text.
    const kit::Grid& first = AtKey(t, 0);
    // Second from the end is the read of "5" (index 3 of 5), so this is the second window before
    // anything was typed into it.
    const kit::Grid& again = t.backend->at_key[t.backend->at_key.size() - 2];
    EXPECT_EQ(RowOf(first, "First line"), RowOf(again, "First line"));
    EXPECT_EQ(RowOf(first, "Second line"), RowOf(again, "Second line"));
    EXPECT_EQ(NumberValue(t.r().vars, 2), "5");
}

TEST(Dialog, BlockLinesBeyondTwentyFourAreDropped) {
    TestRun t;
    std::vector<std::string> lines;
    for (int i = 1; i <= 26; ++i) lines.push_back("Line " + std::to_string(i));
    FillMessageLines(*t.run, lines);
    EXPECT_EQ(t.run->messages.lines[1], "Line 1");
    EXPECT_EQ(t.run->messages.lines[24], "Line 24");
    EXPECT_EQ(t.run->messages.lines[25], "");
}

// ---- TEXTBOX ----

TEST(Textbox, StaysOnScreenAndIsNotErasedByTheNext) {
    // The two boxes are placed apart so that neither covers the other, and the first can be
    // checked in full after the second was drawn.
    ScriptTest t({"TEXTBOX @XY(3,4) USEHEADER Info", ".cWelcome", "Second line", "ENDTEXTBOX",
                  "TEXTBOX @XY(40,15)", "Other box", "ENDTEXTBOX"},
                 "");
    EXPECT_EQ(t.RunScript(), -1);
    const kit::Grid& g = t.grid();
    // A fitted window is at least 25 + 3 wide; two lines and one more row: frame columns
    // 3..31, rows 4..7.
    EXPECT_EQ(kit::CellAt(g, 3, 4).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(g, 31, 4).ch, 0xBF);
    EXPECT_EQ(kit::CellAt(g, 3, 7).ch, 0xC0);
    EXPECT_EQ(kit::CellAt(g, 31, 7).ch, 0xD9);
    // The title stands in the top frame row itself, so the first text line follows directly below
    // it in row 5.
    EXPECT_EQ(RowOf(g, "Info"), 4);
    EXPECT_EQ(RowOf(g, "Welcome"), 5);
    EXPECT_FALSE(ScreenHas(g, ".cWelcome"));
    // Twelve cells from column 4 are one blank plus the eleven characters of the line.
    EXPECT_EQ(RowText(g, 6, 4, 12), " Second line");
    // 0x3F is the attribute a text box gets when the script names no colour.
    EXPECT_EQ(kit::CellAt(g, 5, 6).attr, 0x3F);
    EXPECT_TRUE(ScreenHas(g, "Other box"));
    EXPECT_EQ(t.r().messages.persistent.x1, 0);
    EXPECT_EQ(t.r().screen.windows.size(), 1u);  // only the main window: no kit window
}

// The marker .c asks for centring and must not be shown itself.
TEST(Textbox, CentredLineLosesItsMarker) {
    ScriptTest t({"TEXTBOX", ".cTitle", "A longer second line", "ENDTEXTBOX"}, "");
    EXPECT_EQ(t.RunScript(), -1);
    const kit::Grid& g = t.grid();
    const int title_row = RowOf(g, "Title");
    const int line_row = RowOf(g, "A longer second line");
    // RowOf returns 0 when the text is missing, which is no screen row, so the column checks below
    // need this to hold first.
    ASSERT_GT(title_row, 0);
    EXPECT_EQ(line_row, title_row + 1);
    EXPECT_FALSE(ScreenHas(g, ".cTitle"));
    // Being more than three columns further right shows that the title is centred, without tying
    // the test to the exact width of the window.
    EXPECT_GT(ColumnOf(g, title_row, "Title"), ColumnOf(g, line_row, "A longer") + 3);
}

// A text box isn't kept as a window that is put back: once CLEARSCREEN has redrawn the screen, its
// text is gone.
TEST(Textbox, GoesAwayWhenTheScreenIsRedrawn) {
    ScriptTest t({"TEXTBOX", "Stays a while", "ENDTEXTBOX", "CLEARSCREEN"}, "");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_FALSE(ScreenHas(t.grid(), "Stays a while"));
}

// The variable is replaced when the box is shown, so the assignment has to come earlier in the
// script.
TEST(Textbox, ExpandsVariablesInItsLines) {
    ScriptTest t({"[STRING1] := Demo", "TEXTBOX", "Installing [STRING1]", "ENDTEXTBOX"}, "");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_TRUE(ScreenHas(t.grid(), "Installing Demo"));
}

// ---- POPUP ----

TEST(Popup, ShowsTheRestOfTheLineInTheAttentionColour) {
    // The command word is accepted in lower case, and the blanks before and after the text are
    // dropped before the width is worked out.
    ScriptTest t({"[STRING1] := Demo", "popup    The installation of [STRING1] is complete now   "},
                 "x");
    EXPECT_EQ(t.RunScript(), -1);
    // One key read means that the pop-up waited exactly once.
    ASSERT_EQ(t.backend->at_key.size(), 1u);
    const kit::Grid& g = AtKey(t, 0);
    const int row = RowOf(g, "The installation of Demo is complete now");
    EXPECT_EQ(row, 12);
    EXPECT_EQ(RowOf(g, "Press a key to continue."), 13);
    // 0x4F is bright white on red. The column is looked up from the text, so the check holds
    // wherever the window starts.
    EXPECT_EQ(kit::CellAt(g, ColumnOf(g, row, "The"), row).attr, 0x4F);
    // The trimmed text (41 characters with its leading blank) sets the width: 43, so the
    // window runs from column (80 - 43) / 2 + 1 -> 20 to 43 / 2 + 41 -> 63.
    EXPECT_EQ(kit::CellAt(g, 20, 11).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(g, 63, 11).ch, 0xBF);
}

// With nothing or just blanks after the word, no window may open and no key may be awaited; the
// unchanged grid and the empty key list prove both.
TEST(Popup, WithNothingAfterItShowsNothing) {
    ScriptTest t({"POPUP", "POPUP    "}, "");
    const kit::Grid before = t.grid();
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_TRUE(t.backend->at_key.empty());
    EXPECT_EQ(t.grid(), before);
}

}  // namespace
}  // namespace kvx

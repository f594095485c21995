// Menus in memory: GETMENUCHOICE's placement, colours, highlight, single and multiple
// choice with check marks, the none rules, Esc and QuitKey, description windows, the
// limits that end the run, its script errors and memory, INCASE on the chosen items, and
// the shared Menu routine with dimmed items, headers and columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/variables.h"
#include "tests/ui/dialogs_test_util.h"
#include "ui/menu.h"

namespace kvx {
namespace {

using testing::AnyKeyScreenHas;
using testing::AtKey;
using testing::ColumnOf;
using testing::RowAttrs;
using testing::RowOf;
using testing::RowText;
using testing::ScreenHas;
using testing::ScriptTest;
using testing::TestRun;

// Cells hold the mark as a character code, while row texts are strings, so this char form is what
// goes into expected strings.
constexpr char kMark = static_cast<char>(kCheckMarkChar);
constexpr std::string_view kConfirmQuit = "Please confirm that you wish to quit installing.";

// Reads the choice set from bit 0 up, so the result is in ascending order whatever order the items
// were marked in. Item numbers start at 1; bit 0 is included so that a stray one would show.
std::vector<int> Chosen(const Run& run) {
    std::vector<int> items;
    for (int i = 0; i < 256; ++i)
        if (run.control.choice_set.test(static_cast<size_t>(i))) items.push_back(i);
    return items;
}

// The options are joined directly to the command word, so they have to start with a blank or be
// empty.
std::vector<std::string> ThreeItems(const std::string& options) {
    return {"GETMENUCHOICE" + options, "One", "Two", "Three", "ENDGETMENUCHOICE"};
}

// Three items of width 7 ("  Three"), centred with shadows on: x = (80 - 7) / 2 -> 37,
// limit 22, y = (22 - 3) / 2 -> 10; the window runs to column 37 + 7 + 2 = 46 and row 22.
constexpr int kLeft = 37;
constexpr int kTop = 10;
constexpr int kRight = 46;
constexpr int kBottom = 22;
// The first column inside the frame, 38, is where the check mark goes.
constexpr int kItemCol = kLeft + 1;
// 46 - 37 - 1 = 8 cells between the two frame columns, one more than the item width of 7. Expected
// row texts therefore end in an extra blank.
constexpr int kItemWidth = kRight - kLeft - 1;

TEST(GetMenuChoice, OpensCentredWithTheHighlightSwapped) {
    // HIGHLIGHT 2 starts on the second item, so Enter alone has to choose 2.
    ScriptTest t(ThreeItems(" HIGHLIGHT 2"), "<Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    const kit::Grid& g = AtKey(t, 0);
    EXPECT_EQ(kit::CellAt(g, kLeft, kTop), (kit::Cell{0xDA, 0x3F}));
    EXPECT_EQ(kit::CellAt(g, kRight, kTop).ch, 0xBF);
    EXPECT_EQ(kit::CellAt(g, kLeft, kBottom).ch, 0xC0);
    EXPECT_EQ(kit::CellAt(g, kRight, kBottom).ch, 0xD9);
    // Two blanks come before the item text, and the first of them is kept for the check mark.
    EXPECT_EQ(RowText(g, kTop + 1, kItemCol, kItemWidth), "  One   ");
    EXPECT_EQ(RowText(g, kTop + 3, kItemCol, kItemWidth), "  Three ");
    EXPECT_EQ(RowAttrs(g, kTop + 1, kItemCol, kItemWidth), std::vector<uint8_t>(8, 0x3F));
    // The highlighted row swaps the halves of the attribute, 0x3F to 0xF3, over the full inner
    // width, not just under the text.
    EXPECT_EQ(RowAttrs(g, kTop + 2, kItemCol, kItemWidth), std::vector<uint8_t>(8, 0xF3));
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{2}));
    // The window is gone afterwards.
    EXPECT_FALSE(ScreenHas(t.grid(), "Three"));
}

// Two steps down lead to item 3, and the digit 8 acts as the up arrow and goes back to 2.
TEST(GetMenuChoice, MovesWithArrowsAndDigitKeys) {
    ScriptTest t(ThreeItems(""), "<Down> <Down> 8 <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{2}));
}

// In colour the window takes 0x1E and the highlight the swapped 0xE1. On monochrome hardware the
// menu attribute 0x70 replaces the script's colour word, and its highlight becomes 0x07.
TEST(GetMenuChoice, ColourWordAndMonochrome) {
    {
        ScriptTest t(ThreeItems(" YELLOWONBLUE"), "<Enter>");
        EXPECT_EQ(t.RunScript(), -1);
        EXPECT_EQ(kit::CellAt(AtKey(t, 0), kLeft, kTop).attr, 0x1E);
        EXPECT_EQ(kit::CellAt(AtKey(t, 0), kItemCol, kTop + 1).attr, 0xE1);
    }
    {
        ScriptTest t(ThreeItems(" YELLOWONBLUE"), "<Enter>");
        // The settings are changed after the script is stored and before it runs, so the menu
        // finds them when it opens.
        t.r().screen_settings.mono_hardware = true;
        t.r().screen_settings.mono_menu_attr = 0x70;
        EXPECT_EQ(t.RunScript(), -1);
        EXPECT_EQ(kit::CellAt(AtKey(t, 0), kLeft, kTop).attr, 0x70);
        EXPECT_EQ(kit::CellAt(AtKey(t, 0), kItemCol, kTop + 1).attr, 0x07);
    }
}

TEST(GetMenuChoice, HeaderWidensTheWindow) {
    // The quotes keep the two words of the title together as one word of the statement.
    ScriptTest t(ThreeItems(" USEHEADER \"Pick components\""), "<Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    const kit::Grid& g = AtKey(t, 0);
    // Width 15 + 2 = 17: x = (80 - 17) / 2 -> 32, the window to column 32 + 17 + 2 = 51.
    EXPECT_EQ(kit::CellAt(g, 32, kTop).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(g, 51, kTop).ch, 0xBF);
    EXPECT_EQ(RowOf(g, "Pick components"), kTop);
}

// A given column is moved two to the right, so 10 puts the frame at 12, while the row stays at 5.
// The right edge follows as 12 + 7 + 2 = 21, and the bottom remains at row 22 as for a centred
// menu.
TEST(GetMenuChoice, GivenXMovesTwoColumnsRight) {
    ScriptTest t(ThreeItems(" @XY(10,5)"), "<Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    const kit::Grid& g = AtKey(t, 0);
    EXPECT_EQ(kit::CellAt(g, 12, 5).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(g, 12 + 7 + 2, kBottom).ch, 0xD9);
}

struct MultipleCase {
    const char* name;
    const char* options;
    const char* keys;
    // In ascending order, as Chosen returns them.
    std::vector<int> chosen;
    std::vector<int> marked;  // items showing the check mark just before the last key
    // When false, the script starts by switching check marks off.
    bool check_marks;
};

class MultipleChoice : public ::testing::TestWithParam<MultipleCase> {};

// What is chosen and what is marked on screen are compared apart, because with marks switched off
// the choice must still work while nothing is shown.
TEST_P(MultipleChoice, KeepsChoiceSetAndMarks) {
    const MultipleCase& c = GetParam();
    std::vector<std::string> lines = ThreeItems(std::string(" ALLOWMULTIPLE") + c.options);
    // Put in front, since the setting must be in force before the menu opens.
    if (!c.check_marks) lines.insert(lines.begin(), "SETCHECKMARKS off");
    ScriptTest t(lines, c.keys);
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(Chosen(t.r()), c.chosen);
    // Calling back() on an empty list would be undefined.
    ASSERT_FALSE(t.backend->at_key.empty());
    // The screen at the last key read still has the menu open with its final marks; after Enter
    // the window is gone.
    const kit::Grid& g = t.backend->at_key.back();
    std::vector<int> marked;
    for (int item = 1; item <= 3; ++item)
        if (kit::CellAt(g, kItemCol, kTop + item).ch == kCheckMarkChar) marked.push_back(item);
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(t.backend->KeysLeft(), 0u);
}

// F10 goes by the item under the highlight. With 1 marked and the highlight on the unmarked 2, it
// marks all three; after F10 and Down the highlight is on a marked item, and a second F10 clears
// all. That row needs ALLOWIFNONE so that Enter accepts the empty choice without a question.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultipleChoice,
    ::testing::Values(
        MultipleCase{"SpaceOnOneAndThree",
                     "",
                     "<Space> <Down> <Down> <Space> <Enter>",
                     {1, 3},
                     {1, 3},
                     true},
        MultipleCase{
            "SpaceTwiceRemoves", "", "<Space> <Space> <Down> <Space> <Enter>", {2}, {2}, true},
        MultipleCase{"F10MarksAll", "", "<Down> <F10> <Enter>", {1, 2, 3}, {1, 2, 3}, true},
        MultipleCase{"F10OnUnmarkedMarksAll",
                     "",
                     "<Space> <Down> <F10> <Enter>",
                     {1, 2, 3},
                     {1, 2, 3},
                     true},
        MultipleCase{
            "F10OnMarkedClearsAll", " ALLOWIFNONE", "<F10> <Down> <F10> <Enter>", {}, {}, true},
        MultipleCase{
            "MarksOffShowNothing", "", "<Space> <Down> <Down> <Space> <Enter>", {1, 3}, {}, false},
        // Without marks a second Space still takes the item out again.
        MultipleCase{
            "MarksOffSpaceTwice", "", "<Space> <Space> <Down> <Space> <Enter>", {2}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Space is the first key, so its effect shows at the second read. The mark takes the first of the
// two leading blanks, and the text doesn't move.
TEST(GetMenuChoice, CheckMarkStandsInTheFirstColumn) {
    ScriptTest t(ThreeItems(" ALLOWMULTIPLE"), "<Space> <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(RowText(AtKey(t, 1), kTop + 1, kItemCol, kItemWidth),
              std::string(1, kMark) + " One   ");
}

// Without ALLOWMULTIPLE, Space draws no mark; the choice of item 1 comes from Enter on the
// highlighted row.
TEST(GetMenuChoice, SingleChoiceShowsNoMarks) {
    ScriptTest t(ThreeItems(""), "<Space> <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(kit::CellAt(AtKey(t, 1), kItemCol, kTop + 1).ch, ' ');
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{1}));
}

struct NoneCase {
    const char* name;
    const char* options;
    const char* keys;
    std::string_view question;  // empty: none asked
    std::vector<int> chosen;
};

class NoneRules : public ::testing::TestWithParam<NoneCase> {};

// After Enter on an empty choice, the next key read shows whether a question came up. With
// ALLOWIFNONE there is a single read in total; otherwise the question must stand on the second
// screen.
TEST_P(NoneRules, DecideAnEmptyChoice) {
    const NoneCase& c = GetParam();
    ScriptTest t(ThreeItems(std::string(" ALLOWMULTIPLE") + c.options), c.keys);
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(Chosen(t.r()), c.chosen);
    EXPECT_EQ(t.backend->KeysLeft(), 0u);
    if (c.question.empty()) {
        EXPECT_EQ(t.backend->at_key.size(), 1u);
    } else {
        // Guards the read of the second screen below.
        ASSERT_GE(t.backend->at_key.size(), 2u);
        EXPECT_TRUE(ScreenHas(AtKey(t, 1), c.question));
    }
}

// The two questions are answered in opposite senses. With CONFIRMIFNONE, or no rule word at all, y
// accepts the empty choice and n returns to the menu; with DISALLOWIFNONE, y returns to the menu
// and n accepts. The rows that return then mark an item and press Enter, which shows that the menu
// works again.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoneRules,
    ::testing::Values(
        NoneCase{"ConfirmNoShowsMenuAgain", "", "<Enter> n <Space> <Enter>", kConfirmNoneText, {1}},
        NoneCase{"ConfirmYesAccepts", " CONFIRMIFNONE", "<Enter> y", kConfirmNoneText, {}},
        NoneCase{"AllowAccepts", " allowifnone", "<Enter>", "", {}},
        NoneCase{"DisallowYesShowsMenuAgain",
                 " DISALLOWIFNONE",
                 "<Enter> y <Down> <Space> <Enter>",
                 kDisallowNoneText,
                 {2}},
        NoneCase{"DisallowNoAccepts", " DISALLOWIFNONE", "<Enter> n", kDisallowNoneText, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Declining to quit shows the menu once more. Item 2 was marked before the question, and its mark
// has to be on the last screen as well as in the final set.
TEST(GetMenuChoice, MenuShownAgainKeepsTheMarks) {
    ScriptTest t(ThreeItems(" ALLOWMULTIPLE"), "<Down> <Space> <CtrlX> n <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, kConfirmQuit));
    EXPECT_EQ(kit::CellAt(t.backend->at_key.back(), kItemCol, kTop + 2).ch, kCheckMarkChar);
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{2}));
}

// Were Esc to end the menu, the first one would leave it on item 1; reaching item 2 by the Down
// after it shows that the key was ignored.
TEST(GetMenuChoice, EscDoesNothing) {
    ScriptTest t(ThreeItems(""), "<Esc> <Down> <Esc> <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{2}));
    // Esc works again in other pick lists afterwards.
    EXPECT_EQ(kit::PickCommandFor(t.r().screen, kit::kKeyEsc), kit::PickCommand::Escape);
    // The meaning that Space has inside the menu is undone as well, so that it does nothing in a
    // later pick list.
    EXPECT_EQ(kit::PickCommandFor(t.r().screen, kit::kKeySpace), kit::PickCommand::None);
}

// Quitting from the menu ends the whole run with exit code 0 instead of going on with the next
// script line.
TEST(GetMenuChoice, QuitKeyConfirmedEndsTheRun) {
    ScriptTest t(ThreeItems(""), "<CtrlX> y");
    EXPECT_EQ(t.RunScript(), 0);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, kConfirmQuit));
}

TEST(GetMenuChoice, DescriptionsShowAtRowEighteen) {
    // A line starting with one semicolon describes the item above it, and two semicolons make a
    // line that is neither item nor description. The menu therefore has three items, with one, no
    // and five description lines.
    ScriptTest t({"GETMENUCHOICE", "One", ";First item", "Two", ";;not a description", "Three",
                  ";Third a", ";Third b", ";Third c", ";Third d", ";Third e", "ENDGETMENUCHOICE"},
                 "<Down> <Down> <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    // With descriptions the limit is 16, 15 with shadows: y = (15 - 3) / 2 = 6.
    const kit::Grid& first = AtKey(t, 0);
    EXPECT_EQ(kit::CellAt(first, kLeft, 6).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(first, kLeft, 15).ch, 0xC0);
    EXPECT_EQ(RowOf(first, "Description"), 18);
    EXPECT_EQ(RowOf(first, "First item"), 19);
    // The semicolon marks the line and isn't shown.
    EXPECT_FALSE(ScreenHas(first, ";First"));
    EXPECT_EQ(kit::CellAt(first, ColumnOf(first, 19, "First"), 19).attr, 0x3F);
    // Item 2 has none: the earlier window is erased.
    const kit::Grid& second = AtKey(t, 1);
    EXPECT_FALSE(ScreenHas(second, "Description"));
    EXPECT_FALSE(ScreenHas(second, "not a description"));
    // A blank in the background attribute 0x17 shows that the whole window was removed, not just
    // its text.
    EXPECT_EQ(kit::CellAt(second, 40, 19), (kit::Cell{' ', 0x17}));
    // Four lines at most.
    const kit::Grid& third = AtKey(t, 2);
    EXPECT_EQ(RowOf(third, "Third a"), 19);
    EXPECT_EQ(RowOf(third, "Third d"), 22);
    EXPECT_FALSE(ScreenHas(third, "Third e"));
    // Erased when the menu ends.
    EXPECT_FALSE(ScreenHas(t.grid(), "Description"));
    EXPECT_FALSE(ScreenHas(t.grid(), "Third a"));
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{3}));
}

struct FitCase {
    const char* name;
    // The top frame row asked for with @XY; the column stays at 10 in this table.
    int y;
    bool descriptions;
    bool shadows;
    // When false, the run must end with the message that the menu doesn't fit.
    bool fits;
};

class MenuFits : public ::testing::TestWithParam<FitCase> {};

// The rows stand in pairs around the last row that still fits. One description line is enough to
// bring in the stricter limit for the whole menu.
TEST_P(MenuFits, OrEndsTheRun) {
    const FitCase& c = GetParam();
    std::vector<std::string> lines{"GETMENUCHOICE @XY(10," + std::to_string(c.y) + ")", "One"};
    if (c.descriptions) lines.push_back(";About one");
    lines.insert(lines.end(), {"Two", "ENDGETMENUCHOICE"});
    // Inserted at the front so that shadows are off before the menu is measured.
    if (!c.shadows) lines.insert(lines.begin(), "SETSHADOWS OFF");
    // A menu that fits needs Enter to choose; one that doesn't needs a key for the message.
    ScriptTest t(lines, c.fits ? "<Enter>" : "x");
    EXPECT_EQ(t.RunScript(), c.fits ? -1 : 0);
    // The message has to be absent in the fitting rows as well as present in the others.
    EXPECT_EQ(AnyKeyScreenHas(*t.backend, kMenuDoesNotFitText), !c.fits);
}

// The last top row that fits is four above the bottom limit: with shadows the limit is 22, so 18
// fits and 19 doesn't. Without shadows there is one row more, so 19 fits and 20 doesn't. With
// descriptions and shadows the limit is 15, which gives 11 and 12.
INSTANTIATE_TEST_SUITE_P(Cases, MenuFits,
                         ::testing::Values(FitCase{"PlainLast", 18, false, true, true},
                                           FitCase{"PlainTooLow", 19, false, true, false},
                                           FitCase{"At22", 22, false, true, false},
                                           FitCase{"NoShadowLast", 19, false, false, true},
                                           FitCase{"NoShadowTooLow", 20, false, false, false},
                                           FitCase{"DescriptionsLast", 11, true, true, true},
                                           FitCase{"DescriptionsTooLow", 12, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// 254 is the largest number of items a menu takes. More items than rows put the frame at row 3, so
// the first item is in row 4, and End has to scroll to reach the last one.
TEST(GetMenuChoice, ManyItemsCentreAtRowThreeAndScroll) {
    std::vector<std::string> lines{"GETMENUCHOICE"};
    for (int i = 1; i <= 254; ++i) lines.push_back("Item " + std::to_string(i));
    lines.push_back("ENDGETMENUCHOICE");
    ScriptTest t(lines, "<End> <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    // The blank after the number keeps "Item 10" and its like from matching.
    EXPECT_EQ(RowOf(AtKey(t, 0), "Item 1 "), 4);
    EXPECT_TRUE(ScreenHas(AtKey(t, 1), "Item 254"));
    EXPECT_EQ(Chosen(t.r()), (std::vector<int>{254}));
}

struct MenuErrorCase {
    const char* name;
    std::vector<std::string> lines;
    const char* message;
};

class MenuScriptErrors : public ::testing::TestWithParam<MenuErrorCase> {};

TEST_P(MenuScriptErrors, EndTheRun) {
    ScriptTest t(GetParam().lines, "x");
    EXPECT_EQ(t.RunScript(), 0);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "   " + std::string(GetParam().message) + "."));
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "On script line 1 we had a problem:"));
}

// The result has count + 2 lines: item n is script line n + 1, because the command comes first.
std::vector<std::string> ManyItems(int count) {
    std::vector<std::string> lines{"GETMENUCHOICE"};
    for (int i = 1; i <= count; ++i) lines.push_back("I" + std::to_string(i));
    lines.push_back("ENDGETMENUCHOICE");
    return lines;
}

// A highlight has to be a number from 1 to the number of items, so 0, a word, a missing value and
// 4 of 3 fail alike. The column limit of 80 applies to menus as it does to dialogs.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuScriptErrors,
    ::testing::Values(
        MenuErrorCase{"HighlightZero", ThreeItems(" HIGHLIGHT 0"),
                      "invalid initial menu selection"},
        MenuErrorCase{"HighlightWord", ThreeItems(" HIGHLIGHT X"),
                      "invalid initial menu selection"},
        MenuErrorCase{"HighlightMissing", ThreeItems(" HIGHLIGHT"),
                      "invalid initial menu selection"},
        MenuErrorCase{"HighlightPastItems", ThreeItems(" HIGHLIGHT 4"),
                      "invalid initial menu selection"},
        MenuErrorCase{"Position", ThreeItems(" @XY(81,1)"), "dialog/menu xy position"},
        MenuErrorCase{
            "CheckMarksWord", {"SETCHECKMARKS MAYBE"}, "unrecognized SetCheckMarks setting"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetMenuChoice, TheTwoHundredFiftyFifthItemOverflows) {
    ScriptTest t(ManyItems(255), "x");
    EXPECT_EQ(t.RunScript(), 0);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "   menu overflow."));
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "On script line 256 we had a problem:"));
}

// Items take memory from the simulated machine while the menu is open. The largest free block must
// be as big afterwards as before, so nothing stays taken and the free space isn't split.
TEST(GetMenuChoice, ItemMemoryIsGivenBack) {
    ScriptTest t(ThreeItems(""), "<Enter>");
    const uint32_t before = vpc::LargestFreeBlock(t.r().pc);
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_EQ(vpc::LargestFreeBlock(t.r().pc), before);
}

TEST(GetMenuChoice, MemoryShortageEndsTheRun) {
    ScriptTest t(ThreeItems(""), "");
    // Set after the script is stored, since setting up the test gives the machine its normal
    // amount. Two items of 6 bytes need 12, which is over 10.
    t.r().pc.memory_free_bytes = 10;  // "  One" takes 6 bytes, "  Two" no longer fits
    EXPECT_EQ(t.RunScript(), 0);
    // No key is read here, so there is no recorded screen and the last one shown is examined
    // instead.
    EXPECT_EQ(RowOf(t.backend->last, "Insufficient memory."), 12);
    EXPECT_TRUE(t.backend->at_key.empty());
}

// The keys mark 2, go down twice and mark 4. A case covers its own line and those up to the next
// one, so slots 2 and 3 and slots 6 and 7 are filled, slots 1, 4 and 5 stay empty, and slot 8
// shows that the script goes on after ENDINCASE.
TEST(GetMenuChoice, IncaseRunsTheChosenCasesWithTheirLines) {
    ScriptTest t(
        {"GETMENUCHOICE ALLOWMULTIPLE", "A", "B", "C", "D", "ENDGETMENUCHOICE", "INCASE Choice is",
         "=1: [STRING1] := one", "=2: [STRING2] := two", "[STRING3] := two more",
         "=3: [STRING4] := three", "[STRING5] := three more", "=4: [STRING6] := four",
         "[STRING7] := four more", "ENDINCASE", "[STRING8] := after"},
        "<Down> <Space> <Down> <Down> <Space> <Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    std::vector<std::string> values;
    for (int slot = 1; slot <= 8; ++slot) values.push_back(StringValue(t.r().vars, slot));
    EXPECT_EQ(values, (std::vector<std::string>{"", "two", "two more", "", "", "four", "four more",
                                                "after"}));
}

// The variable is replaced before the item is shown, and the two leading blanks are added to the
// expanded text.
TEST(GetMenuChoice, ItemsExpandVariables) {
    ScriptTest t({"[STRING1] := Demo", "GETMENUCHOICE", "Install [STRING1]", "ENDGETMENUCHOICE"},
                 "<Enter>");
    EXPECT_EQ(t.RunScript(), -1);
    EXPECT_TRUE(ScreenHas(AtKey(t, 0), "  Install Demo"));
}

// ---- the shared routine ----

TEST(MenuColours, SwapTheHighlightAndDimWithBitThree) {
    // Dimming clears bit three, the brightness of the foreground: 0x3F becomes 0x37. A dimmed item
    // under the highlight looks like any other highlighted one, 0xF3.
    const kit::PickColors c = MenuColors(0x3F);
    EXPECT_EQ(c.window, 0x3F);
    EXPECT_EQ(c.frame, 0x3F);
    EXPECT_EQ(c.header, 0x3F);
    EXPECT_EQ(c.highlight, 0xF3);
    EXPECT_EQ(c.dimmed, 0x37);
    EXPECT_EQ(c.dimmed_highlight, 0xF3);
    EXPECT_EQ(SwapNibbles(0x1E), 0xE1);
    // In 0x70 bit three is already clear, so a dimmed item can't be told apart by its colour here.
    EXPECT_EQ(MenuColors(0x70).dimmed, 0x70);
}

// Calls Menu directly, with dimming and columns that the script tests above don't use. Right moves
// from item 1 to the dimmed item 2, and Enter still chooses it: dimming changes the colour, not
// whether an item can be picked.
TEST(MenuRoutine, DimmedItemsColumnsAndTheCallerPosition) {
    TestRun t("<Right> <Enter>");
    MenuSpec spec;
    const std::vector<std::string> texts{"  A:", "  B:", "  C:", "  D:"};
    // Items are asked for by number from 1, hence the shift for the vector. The texts are captured
    // by reference and must outlive the Menu call.
    spec.items = [&](int item) {
        return kit::PickItem{texts[static_cast<size_t>(item - 1)], item == 2};
    };
    spec.count = 4;
    spec.width = 5;
    spec.columns = 2;
    spec.header = "Drive";
    spec.x = kPositionCentre;
    spec.y = 13;
    // Goes in as the item highlighted first and comes back as the item the menu ended on.
    int current = 1;
    Menu(*t.run, spec, current);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(Chosen(*t.run), (std::vector<int>{2}));
    const kit::Grid& first = AtKey(t, 0);
    // Two columns of 5: x = (80 - 10) / 2 = 35, the window to column 35 + 10 + 2 = 47.
    EXPECT_EQ(kit::CellAt(first, 35, 13).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(first, 47, 13).ch, 0xBF);
    EXPECT_EQ(kit::CellAt(first, 47, 22).ch, 0xD9);
    const int row = 14;
    // Column 35 is the frame; the two blanks of the item fill 36 and 37, so the letter stands at
    // 38. The second column begins five cells further on.
    EXPECT_EQ(ColumnOf(first, row, "A:"), 38);
    EXPECT_EQ(ColumnOf(first, row, "B:"), 43);
    EXPECT_EQ(kit::CellAt(first, 38, row).attr, 0xF3);        // current
    EXPECT_EQ(kit::CellAt(first, 43, row).attr, 0x37);        // dimmed
    EXPECT_EQ(kit::CellAt(AtKey(t, 1), 43, row).attr, 0xF3);  // dimmed and current
    EXPECT_EQ(RowOf(first, "Drive"), 13);
}

// Ended by Esc, the menu still records the highlighted item, 2, in the choice set, so a caller
// can't tell Esc from Enter by that set.
TEST(MenuRoutine, EscEndsWhenTheCallerLeavesItOn) {
    TestRun t("<Down> <Esc>");
    MenuSpec spec;
    spec.items = [](int item) { return kit::PickItem{" Item " + std::to_string(item), false}; };
    spec.count = 3;
    spec.width = 7;
    int current = 1;
    Menu(*t.run, spec, current);
    EXPECT_EQ(Chosen(*t.run), (std::vector<int>{2}));
}

TEST(MenuRoutine, CallerKeysEndTheMenuThroughTheUserCommandHook) {
    TestRun t("x c");
    constexpr auto kLetterCommand = static_cast<kit::PickCommand>(16);
    // Both letters are bound to the same command, so the hook learns that one of the caller's keys
    // was pressed, but not which.
    PickKeyOverride x_key(t.run->screen, 'x', kLetterCommand);
    PickKeyOverride c_key(t.run->screen, 'c', kLetterCommand);
    MenuSpec spec;
    spec.items = [](int item) { return kit::PickItem{" Item " + std::to_string(item), false}; };
    spec.count = 3;
    spec.width = 7;
    std::vector<kit::PickCommand> seen;
    int calls = 0;
    // Returning false keeps the menu going, and returning true ends it with whatever the hook has
    // put into current. The first call refuses x; the second sets 3, which then appears both in
    // current and in the choice set.
    spec.on_user_command = [&](kit::PickCommand command, int& current) {
        seen.push_back(command);
        // The first key ('x') names no item: the menu is shown again.
        if (++calls == 1) return false;
        current = 3;
        return true;
    };
    int current = 1;
    Menu(*t.run, spec, current);
    EXPECT_EQ(seen, (std::vector<kit::PickCommand>{kLetterCommand, kLetterCommand}));
    EXPECT_EQ(current, 3);
    EXPECT_EQ(Chosen(*t.run), (std::vector<int>{3}));
    // One read for each letter: the menu ended on c without needing Enter.
    EXPECT_EQ(t.backend->at_key.size(), 2u);
}

// The attribute of one fixed cell is noted before the menu draws anything.
TEST(MenuRoutine, RecordsTheEraseAttributeAtItsStart) {
    TestRun t("<Enter>");
    // An attribute planted before the call and not otherwise used in these tests, so finding it
    // afterwards means that it was read from this very cell.
    kit::CellAt(t.grid(), kEraseAttrColumn, kEraseAttrRow).attr = 0x2A;
    MenuSpec spec;
    spec.items = [](int) { return kit::PickItem{" Only", false}; };
    spec.count = 1;
    spec.width = 5;
    int current = 1;
    Menu(*t.run, spec, current);
    EXPECT_EQ(t.run->messages.persistent_erase_attr, std::optional<uint8_t>(0x2A));
}

}  // namespace
}  // namespace kvx

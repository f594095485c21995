// Message windows and short messages in memory: window positions and frames, line
// preparation (cutting, wrapping, markers), every kind's prompt, answer and field, pauses
// on the virtual clock, the persistent window, the quit key and windows that fail; the
// layout step on its own (frames, placed lines, fields).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/ui_test_util.h"

namespace kvx {
namespace {

using testing::AnyKeyScreenHas;
using testing::ExitCodeOf;
using testing::RowText;
using testing::ScreenHas;
using testing::TestRun;

// Shared by the tests that look for the quit confirmation. Some of them expect it to be absent,
// and such a check would also pass with a wrong wording, so the text must match the one on screen
// exactly.
constexpr std::string_view kConfirmText = "Please confirm that you wish to quit installing.";

// Runs one message window and hands back its answer. `result` goes in as the initial value of a
// field and comes out as the answer. The handle is dropped on return, so tests of kind Open, which
// must remove the window themselves, call MessageWindow directly.
std::string Show(TestRun& t, MessageWindowSpec spec, std::string result = "") {
    kit::WindowHandle handle;
    MessageWindow(*t.run, handle, spec, result);
    return result;
}

// Width 0 lets the window fit its text, and other widths fix it and make longer lines wrap. The
// remaining fields keep the defaults of the spec, so a test sets just what it is about.
MessageWindowSpec Request(MessageKind kind, int width = 0) {
    MessageWindowSpec spec;
    spec.kind = kind;
    spec.width = width;
    return spec;
}

// A fitted kind-2 window: w = prompt 28, +3 = 31; x = (80 - 31) / 2 -> 25, y = (25 - 4) / 2
// -> 11; the frame runs to x + w + 1 = 57 and y + n = 15.
TEST(MessageWindow, PressKeyWindowIsCentredFramedAndRemoved) {
    // The string is a key script. The window reads the one key "q" and returns it in upper case.
    TestRun t("q");
    // Taken before the window opens, so that the comparison at the end covers the whole screen,
    // with frame, text and shadow.
    const kit::Grid before = t.grid();
    const kit::CursorState cursor_before = t.run->screen.cursor;
    t.run->messages.lines[1] = "Hello";
    EXPECT_EQ(Show(t, Request(MessageKind::PressKey)), "Q");

    // The backend records the screen at each key read. This is the only view of the window here,
    // since it is gone when Show returns. The ASSERT stops the test before an empty list is
    // indexed.
    ASSERT_EQ(t.backend->at_key.size(), 1u);
    const kit::Grid& g = t.backend->at_key[0];
    // The four corners prove the size. The 28 in the width is the 26 characters of the prompt plus
    // its two-character marker ".c", which is counted although it is not drawn. Column 24, just
    // left of the frame, must stay blank.
    EXPECT_EQ(kit::CellAt(g, 25, 11), (kit::Cell{0xDA, 0x3F}));
    EXPECT_EQ(kit::CellAt(g, 57, 11).ch, 0xBF);
    EXPECT_EQ(kit::CellAt(g, 25, 15).ch, 0xC0);
    EXPECT_EQ(kit::CellAt(g, 57, 15).ch, 0xD9);
    EXPECT_EQ(kit::CellAt(g, 24, 11).ch, ' ');
    // The interior is columns 26 to 56, which is w = 31 cells. Slot 1 gets a blank in front, and
    // the empty slot 2 separates the text from the prompt on row 14.
    EXPECT_EQ(RowText(g, 12, 26, 31), " Hello" + std::string(25, ' '));
    EXPECT_EQ(RowText(g, 13, 26, 31), std::string(31, ' '));
    // The prompt (27 with its blank) is centred at (31 - 1 - 27) / 2 -> column 2.
    EXPECT_EQ(RowText(g, 14, 26, 31), "  Press a key to continue...   ");
    EXPECT_EQ(kit::CellAt(g, 30, 14).attr, 0x3F);
    // Shadow two columns right and one row below.
    EXPECT_EQ(kit::CellAt(g, 58, 12).attr, 0x07);
    // Column 59 is x2 + 2 and row 16 is y2 + 1, the far corner of the shadow. Column 26 on the
    // same row keeps the background 0x17, because the shadow starts two columns right of x = 25,
    // at column 27.
    EXPECT_EQ(kit::CellAt(g, 59, 16).attr, 0x07);
    EXPECT_EQ(kit::CellAt(g, 26, 16).attr, 0x17);

    // Removal has to bring back the cells under the shadow too, and the cursor and text attribute
    // the caller had.
    EXPECT_EQ(t.grid(), before);
    EXPECT_EQ(t.run->screen.cursor, cursor_before);
    EXPECT_EQ(t.run->screen.text_attr, 0x17);
    EXPECT_FALSE(t.run->messages.escaped);
}

TEST(MessageWindow, HeaderIsShownAndNoneMeansNone) {
    // One key for each of the two windows, so at_key[0] is the window with the header and
    // at_key[1] the one with "none".
    TestRun t("x x");
    t.run->messages.lines[1] = "Text";
    MessageWindowSpec spec = Request(MessageKind::PressKey);
    spec.header = "Title";
    Show(t, spec);
    spec.header = "none";
    // Slot 1 is filled again so that the second window does not depend on what the first one left
    // in the slots.
    t.run->messages.lines[1] = "Text";
    Show(t, spec);
    EXPECT_TRUE(ScreenHas(t.backend->at_key[0], "Title"));
    EXPECT_FALSE(ScreenHas(t.backend->at_key[1], "none"));
}

// 100 characters: 70 and "..."; w = 73 + 3 = 76, x = 2, the text from column 3 on row 13.
TEST(MessageWindow, OverlongLineIsCutToSeventyAndDots) {
    TestRun t;
    std::string line;
    for (int i = 0; i < 100; ++i) line += static_cast<char>('a' + i % 26);
    t.run->messages.lines[1] = line;
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(*t.run, handle, Request(MessageKind::Open), result);
    // The cut is written back to the slot, so the caller finds the 73 characters that were shown
    // and not its 100.
    EXPECT_EQ(t.run->messages.lines[1], line.substr(0, 70) + "...");
    EXPECT_EQ(kit::CellAt(t.grid(), 2, 12).ch, 0xDA);
    // The right edge is x + w + 1 = 2 + 76 + 1 = 79, so the widest cut line still fits the 80
    // columns.
    EXPECT_EQ(kit::CellAt(t.grid(), 79, 12).ch, 0xBF);
    EXPECT_EQ(RowText(t.grid(), 13, 3, 74), " " + line.substr(0, 70) + "...");
    // Kind 0 leaves the window open for its caller.
    EXPECT_TRUE(kit::WindowOpen(t.run->screen, handle));
    // The caller owns a window of kind Open and must remove it through the handle. The corner cell
    // then turns back into a blank in the background attribute.
    kit::RemoveWindow(t.run->screen, handle);
    EXPECT_EQ(kit::CellAt(t.grid(), 2, 12), (kit::Cell{' ', 0x17}));
}

// Both lists start at slot 1. `expected` may be longer than `slots`; a final "" then pins that
// wrapping left that slot empty.
struct WrapCase {
    const char* name;
    std::vector<std::string> slots;     // slots 1.. before
    std::vector<std::string> expected;  // slots 1.. after
};

class MessageWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(MessageWrap, SlotsAfterWrappingAtThirty) {
    const WrapCase& c = GetParam();
    TestRun t;
    // The vectors count from 0 and the message slots from 1, hence i + 1 here and in the check
    // below.
    for (size_t i = 0; i < c.slots.size(); ++i)
        t.run->messages.lines[static_cast<int>(i + 1)] = c.slots[i];
    kit::WindowHandle handle;
    std::string result;
    // Wrapping works on the slots themselves, so the result can be read from the run's messages
    // after the call. The window stays open, which does not matter for the slots.
    MessageWindow(*t.run, handle, Request(MessageKind::Open, 30), result);
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(t.run->messages.lines[static_cast<int>(i + 1)], c.expected[i])
            << "slot " << i + 1;
}

// The string is 49 characters long. Its first five words take 5 + 1 + 5 + 1 + 7 + 1 + 5 + 1 + 4 =
// 30, exactly the width in these cases, so it also shows that a line may fill the width
// completely. The other 18 characters have to go to the next slot.
const std::string kFifty = "alpha bravo charlie delta echo foxtrot golf hotel";

// What is left after a cut gets a slot of its own if the next one is blank, and the blank and the
// slots below move down. If the next slot holds text, the rest is put in front of it with one
// blank. "foxtrot golf hotel india juliet" is 31 characters, one over the width, so "juliet" wraps
// a second time. A word of 40 without a blank is cut at 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageWrap,
    ::testing::Values(
        WrapCase{"BlankNextSlotMovesDown",
                 {kFifty, "", "after"},
                 {"alpha bravo charlie delta echo", "foxtrot golf hotel", "", "after"}},
        WrapCase{"FilledNextSlotIsJoined",
                 {kFifty, "after"},
                 {"alpha bravo charlie delta echo", "foxtrot golf hotel after", ""}},
        WrapCase{"LongWordIsCutAtTheWidth",
                 {std::string(40, 'x')},
                 {std::string(30, 'x'), std::string(10, 'x')}},
        WrapCase{"OverflowIsWrappedAgain",
                 {kFifty + " india juliet"},
                 {"alpha bravo charlie delta echo", "foxtrot golf hotel india", "juliet", ""}},
        WrapCase{"ShortLinesStay", {"short", "", "also short"}, {"short", "", "also short"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Given width 20: w = 23, x = 29, y = 12; the interior is columns 30 to 52 of row 13.
struct MarkerCase {
    // The cases use ".", one letter and then the text as marker form. `interior` holds the full 23
    // columns with the blanks on the right, so a leftover character behind the text also fails the
    // test.
    const char* name;
    const char* line;
    std::string interior;
};

class MessageMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MessageMarkers, LineIsPlacedAsItsMarkerSays) {
    const MarkerCase& c = GetParam();
    TestRun t;
    t.run->messages.lines[1] = c.line;
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(*t.run, handle, Request(MessageKind::Open, 20), result);
    // The two corners are the same in these cases: with a given width of 20 neither the marker nor
    // the length of the text changes the frame.
    EXPECT_EQ(kit::CellAt(t.grid(), 29, 12).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(t.grid(), 53, 14).ch, 0xD9);
    EXPECT_EQ(RowText(t.grid(), 13, 30, 23), c.interior);
}

// Fills up to the interior width on the right. `s` must not be longer than `n`, because the
// unsigned difference would wrap to a huge count. The longest string passed below has 20
// characters.
std::string Pad(const std::string& s, size_t n = 23) {
    return s + std::string(n - s.size(), ' ');
}

// " abc" is 4 wide, so centring puts it at (23 - 1 - 4) / 2 = 9, after 8 blanks. Right alignment
// pads to w - 3 = 20, which is 16 blanks and the 4, and leaves 3 columns free. A dot before an
// unknown letter or a digit is ordinary text and stays visible. The usual leading blank is not
// added to a line that already starts with one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageMarkers,
    ::testing::Values(MarkerCase{"Centred", ".Cabc", Pad(std::string(8, ' ') + " abc")},
                      MarkerCase{"CentredLowerCase", ".cabc", Pad(std::string(8, ' ') + " abc")},
                      MarkerCase{"Indented", ".Iabc", Pad("   abc")},
                      MarkerCase{"Left", ".labc", Pad(" abc")},
                      MarkerCase{"Right", ".Rabc", Pad(std::string(16, ' ') + " abc")},
                      MarkerCase{"OtherLetterShownWhole", ".Xabc", Pad(" .Xabc")},
                      MarkerCase{"DotAndDigitShownWhole", ".1abc", Pad(" .1abc")},
                      MarkerCase{"LeadingBlankUnchanged", "  abc", Pad("  abc")},
                      MarkerCase{"PlainGetsOneBlank", "abc", Pad(" abc")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageWindow, AllBlankSlotsGiveOnlyThePromptRows) {
    TestRun t("x");
    // With no text the prompt still leaves one empty slot above itself, so it is on slot 2. That
    // gives n = 3 and y = (25 - 3) / 2 = 11.
    Show(t, Request(MessageKind::PressKey));
    // w = 31, n = 3: rows 11 to 14, the empty row 12 and the prompt on row 13.
    const kit::Grid& g = t.backend->at_key[0];
    EXPECT_EQ(kit::CellAt(g, 25, 11).ch, 0xDA);
    EXPECT_EQ(kit::CellAt(g, 25, 14).ch, 0xC0);
    EXPECT_EQ(RowText(g, 12, 26, 31), std::string(31, ' '));
    // Column 27 is the second interior column. The prompt is 27 long with its blank and is centred
    // as it is in a window with text.
    EXPECT_EQ(RowText(g, 13, 27, 27), " Press a key to continue...");
}

// No text and kind 0: w = 3, n = 1, so a frame of two rows at (39, 12) with no interior.
TEST(MessageWindow, AllBlankSlotsOfKindZeroGiveAnEmptyFrame) {
    TestRun t;
    const kit::Grid before = t.grid();
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(*t.run, handle, Request(MessageKind::Open), result);
    // A window without text is still a real window, with a valid handle that the caller has to
    // remove.
    ASSERT_TRUE(kit::WindowOpen(t.run->screen, handle));
    EXPECT_EQ(kit::CellAt(t.grid(), 39, 12), (kit::Cell{0xDA, 0x3F}));
    EXPECT_EQ(kit::CellAt(t.grid(), 43, 12).ch, 0xBF);
    EXPECT_EQ(kit::CellAt(t.grid(), 39, 13).ch, 0xC0);
    EXPECT_EQ(kit::CellAt(t.grid(), 43, 13).ch, 0xD9);
    // Row 14 is already outside: the bottom border directly follows the top one. Half values round
    // up, so x = 77 / 2 gives 39.
    EXPECT_EQ(kit::CellAt(t.grid(), 39, 14).ch, ' ');
    kit::RemoveWindow(t.run->screen, handle);
    EXPECT_EQ(t.grid(), before);
}

TEST(MessageWindow, YesNoIgnoresOtherKeysAndUpperCases) {
    // Two extended keys, a wrong letter and a digit come before the answer. None of them may end
    // the wait, and having no keys left at the end shows that they were read and dropped.
    TestRun t("<Right> <F1> x 7 y");
    t.run->messages.lines[1] = "Install now?";
    EXPECT_EQ(Show(t, Request(MessageKind::YesNo)), "Y");
    EXPECT_TRUE(
        ScreenHas(t.backend->at_key[0], " Press \"Y\" for Yes, \"N\" for No or <CtrlX> to quit."));
    EXPECT_EQ(t.backend->KeysLeft(), 0u);
}

// The skip text is joined to the prompt without a blank. Esc comes back as the answer itself, and
// the flag `escaped` is set as well, so a caller can test either of them.
TEST(MessageWindow, SkipAllowedAppendsEscTextAndEscIsNoted) {
    TestRun t("<Esc>");
    t.run->messages.lines[1] = "Next disk";
    MessageWindowSpec spec = Request(MessageKind::PressKey);
    spec.skip_allowed = true;
    const std::string result = Show(t, spec);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], '\x1b');
    EXPECT_TRUE(t.run->messages.escaped);
    EXPECT_TRUE(ScreenHas(t.backend->at_key[0], " Press a key to continue...or <Esc> to skip."));
}

struct CharFieldCase {
    const char* name;
    const char* keys;
    std::string result;
    bool escaped;
};

class CharField : public ::testing::TestWithParam<CharFieldCase> {};

TEST_P(CharField, AnswerAndEscape) {
    const CharFieldCase& c = GetParam();
    TestRun t(c.keys);
    t.run->messages.lines[1] = "Drive letter:";
    // "C" is the initial value in all of these cases, so a result of "C" means that the typed
    // letter was not taken over.
    EXPECT_EQ(Show(t, Request(MessageKind::Char), "C"), c.result);
    EXPECT_EQ(t.run->messages.escaped, c.escaped);
    // The first recorded screen is from before the first key takes effect, so it shows the initial
    // value between the brackets.
    EXPECT_TRUE(ScreenHas(t.backend->at_key[0], "[C]"));
}

// Enter takes what the field shows, and Esc gives back the initial value and sets `escaped`. After
// a declined quit the typed "D" is still there and Enter accepts it. The text field behaves
// differently: it starts again from the value before the edit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharField,
    ::testing::Values(CharFieldCase{"EnterKeepsInitial", "<Enter>", "C", false},
                      CharFieldCase{"EscRestoresInitial", "d <Esc>", "C", true},
                      CharFieldCase{"TypedIsUpperCased", "d <Enter>", "D", false},
                      CharFieldCase{"ExtendedKeyDropped", "<Up> e <Enter>", "E", false},
                      CharFieldCase{"QuitDeclinedKeepsField", "d <CtrlX> n <Enter>", "D", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharField, TypedCharacterIsShownInTheField) {
    TestRun t("d <Enter>");
    Show(t, Request(MessageKind::Char), "C");
    // The second recorded screen belongs to the wait for Enter, so "d" has been handled by then.
    // It is already in upper case in the field, not just in the result.
    EXPECT_TRUE(ScreenHas(t.backend->at_key[1], "[D]"));
}

// `initial` is what the caller passes in, and `keys` is a key script in which quoted text is typed
// character by character.
struct TextFieldCase {
    const char* name;
    MessageKind kind;
    const char* initial;
    const char* keys;
    std::string result;
    bool escaped;
};

class TextField : public ::testing::TestWithParam<TextFieldCase> {};

TEST_P(TextField, EditedValue) {
    const TextFieldCase& c = GetParam();
    TestRun t(c.keys);
    t.run->messages.lines[1] = "Value:";
    EXPECT_EQ(Show(t, Request(c.kind), c.initial), c.result);
    EXPECT_EQ(t.run->messages.escaped, c.escaped);
}

// New characters go behind the initial value, whose trailing blanks are cut first: "ab  " and "c"
// give "abc". The four backslashes in the path case are two in the key script and one typed
// character. Esc gives back "old" whatever was typed. After a declined quit "abcx" falls back to
// "abc", and that is what Enter then accepts.
INSTANTIATE_TEST_SUITE_P(Cases, TextField,
                         ::testing::Values(TextFieldCase{"TextKeepsCase", MessageKind::Text, "",
                                                         "\"Hello\" <Enter>", "Hello", false},
                                           TextFieldCase{"TextAppendsToInitial", MessageKind::Text,
                                                         "ab", "\"c\" <Enter>", "abc", false},
                                           TextFieldCase{"TrailingBlanksCut", MessageKind::Text,
                                                         "ab  ", "\"c\" <Enter>", "abc", false},
                                           TextFieldCase{"PathIsUpperCased", MessageKind::Path, "",
                                                         "\"c:\\\\dir\" <Enter>", "C:\\DIR", false},
                                           TextFieldCase{"EscRestoresIncoming", MessageKind::Text,
                                                         "old", "\"new\" <Esc>", "old", true},
                                           TextFieldCase{"QuitDeclinedRestartsFromBeforeTheEdit",
                                                         MessageKind::Text, "abc",
                                                         "\"x\" <CtrlX> n <Enter>", "abc", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextField, PathFieldIsSixtyThreeWideAndBracketed) {
    TestRun t("<Enter>");
    Show(t, Request(MessageKind::Path), "C:\\APP");
    // w = 63 + 5 = 68, x = 6, n = 5, y = 10; the field row is the last interior row 14,
    // "[" at column 2 of the interior (columns 7 to 74).
    const kit::Grid& g = t.backend->at_key[0];
    // The row text starts at screen column 1 but `find` counts from 0, hence the + 1 below.
    // Interior column 2 is screen column 6 + 2 = 8, and 63 field cells lie between the brackets,
    // which puts "]" at 8 + 64 = 72. The value starts right after "[", at index 8.
    const std::string row = RowText(g, 14);
    ASSERT_NE(row.find('['), std::string::npos);
    EXPECT_EQ(static_cast<int>(row.find('[')) + 1, 8);
    EXPECT_EQ(static_cast<int>(row.find(']')) + 1, 8 + 64);
    EXPECT_EQ(row.substr(8, 6), "C:\\APP");
}

// A check returns the message to show, or nullopt to accept the path. It compares with "BAD"
// although the test types "bad", because a path field has its text in upper case before the check
// sees it.
std::optional<std::string> RejectBad(Run&, const std::string& path) {
    if (path == "BAD") return std::string("Invalid directory name.");
    return std::nullopt;
}

TEST(TextField, InvalidPathShowsTheCheckMessageAndKeepsEditing) {
    // The rejected text stays in the field, so <CtrlY> empties it before "ok" is typed. Without
    // that the new text would follow the old one and the result could not be "OK".
    TestRun t("\"bad\" <Enter> <Space> <CtrlY> \"ok\" <Enter>");
    MessageWindowSpec spec = Request(MessageKind::Path);
    spec.path_check = RejectBad;
    EXPECT_EQ(Show(t, spec), "OK");
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, " Invalid directory name."));
}

TEST(TextField, QuitKeyAsksTheConfirmation) {
    TestRun t("<CtrlX> n <Enter>");
    Show(t, Request(MessageKind::Text), "abc");
    // The search covers all recorded screens, so the test does not depend on which key read showed
    // the confirmation.
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, kConfirmText));
}

struct PauseCase {
    uint32_t pause_ms;
    uint64_t expected_ms;
};

// A pause lasts at least 200 ms: 7 and 150 are raised to 200, 200 itself is kept, and 1500 is used
// as it is.
class MessagePause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(MessagePause, WindowStaysForItsTime) {
    TestRun t;
    t.run->messages.lines[1] = "Copying";
    const kit::Grid before = t.grid();
    // The time comes from the virtual clock of the backend, so the test does not really wait and
    // the difference is exact. No key script is given, since a pause reads no keys.
    const uint64_t start = t.backend->now_ms;
    MessageWindowSpec spec = Request(MessageKind::Pause);
    spec.pause_ms = GetParam().pause_ms;
    Show(t, spec);
    EXPECT_EQ(t.backend->now_ms - start, GetParam().expected_ms);
    EXPECT_TRUE(ScreenHas(t.backend->last, " Copying"));  // shown while waiting
    EXPECT_EQ(t.grid(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessagePause,
                         ::testing::Values(PauseCase{7, 200}, PauseCase{150, 200},
                                           PauseCase{200, 200}, PauseCase{1500, 1500}));

// Kind 6 at (5, 3): w = 25 + 3 = 28 and n = 2, so the frame is 5..33 by 3..5.
TEST(PersistentWindow, StaysAndIsErasedByTheNext) {
    TestRun t;
    t.run->messages.lines[1] = "first";
    MessageWindowSpec spec = Request(MessageKind::Persistent);
    spec.x = 5;
    spec.y = 3;
    Show(t, spec);
    // A reference to the live record, not a copy. The persistent window outlives the handle inside
    // Show, and this rectangle is how the next call finds it.
    const PersistentRect& p = t.run->messages.persistent;
    EXPECT_EQ((std::vector<int>{p.x1, p.y1, p.x2, p.y2}), (std::vector<int>{5, 3, 33, 5}));
    EXPECT_EQ(kit::CellAt(t.grid(), 5, 3), (kit::Cell{0xDA, 0x3F}));
    EXPECT_EQ(kit::CellAt(t.grid(), 33, 5).ch, 0xD9);
    EXPECT_EQ(RowText(t.grid(), 4, 6, 6), " first");
    // The shadow's far corner is x2 + 2 = 35 and y2 + 1 = 6, and its bottom row starts at x + 2 =
    // 7. These cells lie outside the recorded rectangle, so erasing must reach beyond it.
    EXPECT_EQ(kit::CellAt(t.grid(), 35, 6).attr, 0x07);  // shadow
    EXPECT_EQ(kit::CellAt(t.grid(), 7, 6).attr, 0x07);
    // The cursor goes to the row below the frame, y2 + 1 = 6, so that later output does not write
    // into the window. It starts at column 1 here, while the layout cases expect 2, the left edge
    // of kLayoutOutput.
    EXPECT_EQ(t.run->screen.cursor.row, 6);
    EXPECT_EQ(t.run->screen.cursor.col, 1);

    t.run->messages.lines[1] = "second";
    spec.x = 40;
    spec.y = 10;
    Show(t, spec);
    // Showing the second window clears the first one. The frame corner and the shadow corner are
    // both checked, since clearing just the rectangle would leave the shadow behind.
    EXPECT_EQ(kit::CellAt(t.grid(), 5, 3), (kit::Cell{' ', 0x17}));
    EXPECT_EQ(kit::CellAt(t.grid(), 35, 6), (kit::Cell{' ', 0x17}));
    EXPECT_EQ(kit::CellAt(t.grid(), 40, 10).ch, 0xDA);
    EXPECT_EQ(t.run->messages.persistent.x1, 40);
}

// An x1 of 0 means that no persistent window is recorded. If the rectangle outlived a redraw, the
// next persistent window would erase an area of the new screen that no longer holds the old one.
TEST(PersistentWindow, RedrawForgetsIt) {
    TestRun t;
    t.run->messages.lines[1] = "first";
    Show(t, Request(MessageKind::Persistent));
    EXPECT_NE(t.run->messages.persistent.x1, 0);
    RedrawScreen(*t.run);
    EXPECT_EQ(t.run->messages.persistent.x1, 0);
}

// " Proceed?" (9) and the prompt (32): W = 34, columns 24 to 58, rows 11 to 14.
TEST(ShortMessage, YesNoWindowIgnoresArrowsAndFunctionKeys) {
    TestRun t("<Up> <F2> x n");
    const kit::Grid before = t.grid();
    // The answer is both returned and kept in `short_answer`. The arrow, the function key and "x"
    // are passed over, as neither Y nor N.
    EXPECT_EQ(ShortMessage(*t.run, "Proceed?", ShortKind::YesNo), 'N');
    EXPECT_EQ(t.run->messages.short_answer, 'N');
    const kit::Grid& g = t.backend->at_key[0];
    // Short messages have the attribute 0x4F, where the message windows above use 0x3F.
    EXPECT_EQ(kit::CellAt(g, 24, 11), (kit::Cell{0xDA, 0x4F}));
    EXPECT_EQ(kit::CellAt(g, 58, 14), (kit::Cell{0xD9, 0x4F}));
    EXPECT_NE(RowText(g, 12).find(" Proceed?"), std::string::npos);
    EXPECT_NE(RowText(g, 13).find(" Press \"Y\" for Yes or \"N\" for No"), std::string::npos);
    EXPECT_EQ(t.grid(), before);
    // The flag must be off again once the answer is in, or later code would take the short message
    // for still open.
    EXPECT_FALSE(t.run->messages.short_active);
}

TEST(ShortMessage, LongTextIsCutToSeventyOneAndDots) {
    TestRun t("x");
    // 40 + 40 = 80 characters. The limit of 71 counts the leading blank, so 70 of them remain: 40
    // times "a" and 30 times "b". The second check looks for 31 times "b" to catch a cut that is
    // one too late.
    const std::string text = std::string(40, 'a') + std::string(40, 'b');
    ShortMessage(*t.run, text, ShortKind::PressKey);
    const kit::Grid& g = t.backend->at_key[0];
    EXPECT_TRUE(ScreenHas(g, " " + std::string(40, 'a') + std::string(30, 'b') + "..."));
    EXPECT_FALSE(ScreenHas(g, std::string(31, 'b')));
    EXPECT_TRUE(ScreenHas(g, " Press a key to continue."));
}

// Esc is read and dropped and the wait goes on, so this kind always needs a real answer. The
// letter comes back in upper case.
TEST(ShortMessage, AnswerKindTakesAnyKeyButEsc) {
    TestRun t("<Esc> q");
    EXPECT_EQ(ShortMessage(*t.run, "Which one?", ShortKind::Answer), 'Q');
    EXPECT_TRUE(
        ScreenHas(t.backend->at_key[0], " Press the key corresponding to your answer now."));
}

// This kind reads no key and returns with its window still open. The handle is kept in the run's
// messages rather than with the caller, which is why CloseOneMoment needs just the run.
TEST(ShortMessage, OneMomentStaysUntilClosed) {
    TestRun t;
    const kit::Grid before = t.grid();
    ShortMessage(*t.run, "Reading", ShortKind::OneMoment);
    EXPECT_TRUE(kit::WindowOpen(t.run->screen, t.run->messages.one_moment));
    EXPECT_TRUE(ScreenHas(t.grid(), " One moment, please."));
    EXPECT_TRUE(ScreenHas(t.grid(), " Reading"));
    CloseOneMoment(*t.run);
    EXPECT_EQ(t.grid(), before);
}

TEST(QuitKey, DeclinedConfirmationLeavesTheFirstQuestionWaiting) {
    // "n" answers the confirmation and "y" the first question. The result "Y" shows that the "n"
    // did not fall through to the question, where it would have been valid too.
    TestRun t("<CtrlX> n y");
    EXPECT_EQ(ShortMessage(*t.run, "Proceed?", ShortKind::YesNo), 'Y');
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, kConfirmText));
    // The question is back on screen for the last key.
    EXPECT_TRUE(ScreenHas(t.backend->at_key.back(), " Proceed?"));
    EXPECT_FALSE(ScreenHas(t.backend->at_key.back(), kConfirmText));
}

// The "y" confirms the quit, and the run ends with exit code 0 from inside the key wait, so
// MessageWindow does not return to its caller.
TEST(QuitKey, ConfirmedEndsTheRun) {
    TestRun t("<CtrlX> y");
    t.run->messages.lines[1] = "Continue?";
    EXPECT_EQ(ExitCodeOf(*t.run, [&] { Show(t, Request(MessageKind::YesNo)); }), 0);
}

// Inside the quit confirmation (a nested ShortMessage) the extended key with QuitKey's scan
// code does not ask again; Ctrl-X itself still would.
TEST(QuitKey, NestedConfirmationIgnoresTheExtendedQuitCode) {
    TestRun t;
    // The order tells the two outcomes apart. The extended key is dropped, "n" declines the quit
    // and "y" answers the question. Had it asked again, "n" would decline the inner confirmation
    // and "y" would confirm the outer one, which ends the run.
    testing::RecordingBackend keys({kit::kQuitKey, kit::ExtendedKey(kit::kQuitKey), 'n', 'y'});
    t.run->screen.backend = &keys;
    EXPECT_EQ(ShortMessage(*t.run, "Proceed?", ShortKind::YesNo), 'Y');
    EXPECT_EQ(keys.KeysLeft(), 0u);
    EXPECT_FALSE(t.run->messages.short_active);
    // `keys` is declared after `t` and so destroyed before it. The pointer is put back so that the
    // run does not end with a backend that no longer exists.
    t.run->screen.backend = t.backend.get();
}

// `quit_check` is passed on to WaitForKey, and `asks` says whether the confirmation appears on a
// recorded screen.
struct ExtendedQuitCase {
    const char* name;
    bool quit_check;
    bool asks;
};

class ExtendedQuit : public ::testing::TestWithParam<ExtendedQuitCase> {};

// The extended key whose scan code is QuitKey's value asks only with the quit check on.
TEST_P(ExtendedQuit, ScanCodeOfQuitKey) {
    TestRun t;
    testing::RecordingBackend keys({kit::ExtendedKey(kit::kQuitKey), 'n', 'y'});
    t.run->screen.backend = &keys;
    // Both cases return "Y" and differ just in what was shown. With the check on, "n" declines the
    // confirmation. With it off, the extended key is ignored and so is "n", which is not in the
    // accepted set.
    EXPECT_EQ(WaitForKey(*t.run, KeysOf("Y"), GetParam().quit_check), 'Y');
    EXPECT_EQ(AnyKeyScreenHas(keys, kConfirmText), GetParam().asks);
    t.run->screen.backend = t.backend.get();
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedQuit,
                         ::testing::Values(ExtendedQuitCase{"CheckOn", true, true},
                                           ExtendedQuitCase{"CheckOff", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PressKeyOrQuit, ShowsTextAndReturnsAfterDeclinedQuit) {
    TestRun t("<CtrlX> n x");
    PressKeyOrQuit(*t.run, true);
    // Declining the quit does not end the wait: it takes "x" as well, so the script is used up.
    EXPECT_EQ(t.backend->KeysLeft(), 0u);
    EXPECT_TRUE(ScreenHas(t.backend->at_key[0], " Press a key to continue or <CtrlX> to quit."));
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, kConfirmText));
}

// An extended key carries a scan code besides the key itself. <F1> alone ends the wait, and "x"
// stays unread. A scan code left in `pending_scan` would reach whatever reads the next key.
TEST(PressKeyOrQuit, ExtendedKeyIsReadWhole) {
    TestRun t("<F1> x");
    PressKeyOrQuit(*t.run, false);
    EXPECT_EQ(t.backend->KeysLeft(), 1u);
    EXPECT_FALSE(t.run->screen.pending_scan.has_value());
}

TEST(OpenMessageFrame, FailureModes) {
    // The right edge 90 lies beyond column 80, so this window cannot be set up. The three blocks
    // use it with one failure mode each and a fresh run, so that screen and clock start anew.
    const kit::Rect off_screen{70, 1, 90, 5};
    {
        TestRun t;
        kit::WindowHandle h;
        EXPECT_FALSE(
            OpenMessageFrame(*t.run, h, off_screen, 0x3F, true, FrameFailure::Report, "NONE"));
        EXPECT_TRUE(ScreenHas(t.grid(), "Failure in setting up window."));
        // Reporting takes two seconds on the virtual clock and needs no key. The caller gets
        // false, and the text is still on the screen.
        EXPECT_EQ(t.backend->now_ms, 2000u);
    }
    {
        TestRun t;
        kit::WindowHandle h;
        // Ignore returns true although there is no window, so the caller carries on as if it had
        // one. Nothing is shown.
        EXPECT_TRUE(
            OpenMessageFrame(*t.run, h, off_screen, 0x3F, true, FrameFailure::Ignore, "NONE"));
        EXPECT_FALSE(ScreenHas(t.grid(), "Failure"));
    }
    {
        // Ending the run waits for a key after the text, so the script must hold one. The recorded
        // screen is the only way to see the text, and it is on row 12.
        TestRun t("x");
        kit::WindowHandle h;
        EXPECT_EQ(ExitCodeOf(*t.run,
                             [&] {
                                 OpenMessageFrame(*t.run, h, off_screen, 0x3F, true,
                                                  FrameFailure::EndRun, "NONE");
                             }),
                  0);
        ASSERT_FALSE(t.backend->at_key.empty());
        EXPECT_NE(RowText(t.backend->at_key[0], 12).find("Unable to set up window."),
                  std::string::npos);
    }
}

// The main screen is redrawn inside its frame and the text centred on row 12 of the
// interior (columns 2 to 79): (78 - 24) / 2 + 1 -> interior column 28, screen column 29.
TEST(WindowFailure, RedrawsTheFramedMainScreenAndEndsAfterAKey) {
    TestRun t("x", false);
    // The border setting has to come before BuildMainScreen, which is what draws the frame.
    ApplyLoadTimeSetting(*t.run, std::vector<std::string>{"SETMAINBORDERTO", "DOUBLE"});
    BuildMainScreen(*t.run);
    t.run->messages.lines[1] = "Busy";
    kit::WindowHandle busy;
    std::string result;
    // This window is left open on purpose. The check that "Busy" was visible makes its absence
    // after the failure mean something.
    MessageWindow(*t.run, busy, Request(MessageKind::Open), result);
    ASSERT_TRUE(ScreenHas(t.grid(), " Busy"));
    EXPECT_EQ(ExitCodeOf(*t.run, [&] { WindowFailure(*t.run); }), 0);
    ASSERT_EQ(t.backend->at_key.size(), 1u);
    const kit::Grid& g = t.backend->at_key[0];
    // The row adds up to the full 80 columns: 1 + 27 + 24 + 27 + 1. An exact match also shows that
    // the side borders were drawn again.
    EXPECT_EQ(RowText(g, 12), "\xBA" + std::string(27, ' ') + "Unable to set up window." +
                                  std::string(27, ' ') + "\xBA");
    EXPECT_FALSE(ScreenHas(g, "Busy"));
    EXPECT_EQ(kit::CellAt(g, 1, 1).ch, 0xC9);
}

TEST(OpenMessageFrame, HeaderAndAttribute) {
    TestRun t;
    kit::WindowHandle h;
    ASSERT_TRUE(OpenMessageFrame(*t.run, h, kit::Rect{10, 5, 40, 9}, 0x1E, true,
                                 FrameFailure::Report, "Setup"));
    // The header sits in the top border: row 5 from column 10, 31 cells, is that border from
    // corner to corner.
    EXPECT_NE(RowText(t.grid(), 5, 10, 31).find("Setup"), std::string::npos);
    EXPECT_EQ(kit::CellAt(t.grid(), 10, 5).attr, 0x1E);
    // The interior is filled with blanks in the window's attribute, the same one as on the frame.
    EXPECT_EQ(kit::CellAt(t.grid(), 20, 7), (kit::Cell{' ', 0x1E}));
}

TEST(DoorMessage, NamesTheDriveAndSetsTheFlag) {
    TestRun t("x");
    // A lower-case letter is accepted and shown as "A".
    DoorMessage(*t.run, 'a');
    EXPECT_TRUE(t.run->messages.drive_door_open);
    EXPECT_TRUE(
        ScreenHas(t.backend->at_key[0], " Please close drive A's door or check the media."));
}

TEST(DoorMessage, DriveOfTheLastCriticalError) {
    TestRun t("x");
    // Without a drive argument the letter comes from this record. Drive number 2 is shown as C, so
    // the numbers count from 0 for A.
    t.run->pc.error.critical = vpc::CriticalErrorRecord{true, 2, 2};
    DoorMessage(*t.run);
    EXPECT_TRUE(
        ScreenHas(t.backend->at_key[0], " Please close drive C's door or check the media."));
    // The message just reads the record. `happened` must stay set for code that looks at the error
    // later.
    EXPECT_TRUE(t.run->pc.error.critical.happened);
}

// The pure layout step: where the frame goes, which line is written where, and the field.
struct LayoutCase {
    const char* name;
    std::vector<std::string> slots;  // slots 1.. before
    MessageKind kind;
    // The cases are filled by position, so x, y, width and header are written out even where they
    // equal these defaults.
    int x = kPositionCentre;
    int y = kPositionCentre;
    int width = 0;
    std::string header = "NONE";
    // In screen columns and rows, as x1, y1, x2, y2. It may lie partly off the screen, because the
    // layout step does not clip it.
    kit::Rect frame;
    // The w of the notes in the table. The interior is as wide, except for the persistent kind,
    // where it is one less: 28 gives a frame of 5 to 33 with 27 columns inside.
    int text_width;
    // Row, column and text of a line, both positions counted from 1 inside the frame. The row is
    // also the slot number. Blank slots are left out, so the rows can have gaps, as from 3 to 5 in
    // the wrapped case.
    std::vector<PlacedMessageLine> placed;
    // Row, column of "[" and number of cells between the brackets, counted inside the frame like
    // the lines.
    std::optional<MessageField> field;
    std::string shown_header;
    // Column and row on the screen. It is set for the persistent kind, and the other cases in the
    // table expect no value.
    std::optional<std::pair<int, int>> cursor_after;
};

// The screen the layouts below start from: cursor at (10, 5), output window 2..79 by 2..24.
const kit::Rect kLayoutOutput{2, 2, 79, 24};
// Column 10 and row 5 differ from the centred positions, so the cases show where the cursor was
// really used.
const kit::CursorState kLayoutCursor{10, 5, true, kit::CursorShape::Underline};

// The prompt as it is drawn: the marker ".c" is gone and a blank stands in front. That makes 50
// characters, against 51 with the marker, which is the length used for the width.
std::string YesNoPromptLine() {
    return " Press \"Y\" for Yes, \"N\" for No or <CtrlX> to quit.";
}

// Counts from 1, so the number in the text is the slot that holds it and a shifted line is easy to
// spot.
std::vector<std::string> NumberedLines(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

class MessageLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MessageLayoutTable, FrameLinesAndField) {
    const LayoutCase& c = GetParam();
    MessageLines lines{};
    for (size_t i = 0; i < c.slots.size(); ++i) lines[static_cast<int>(i + 1)] = c.slots[i];
    MessageWindowSpec spec = Request(c.kind, c.width);
    spec.x = c.x;
    spec.y = c.y;
    spec.header = c.header;
    // The layout step must not change its input; it returns the prepared slots in the layout
    // instead. This copy is compared with the input afterwards.
    const MessageLines before = lines;
    const MessageLayout layout = LayOutMessageWindow(spec, lines, kLayoutOutput, kLayoutCursor);
    EXPECT_EQ(lines.slots, before.slots);  // the input is left alone
    EXPECT_EQ(layout.frame, c.frame);
    EXPECT_EQ(layout.text_width, c.text_width);
    EXPECT_EQ(layout.interior_width, c.frame.x2 - c.frame.x1 - 1);
    EXPECT_EQ(layout.placed, c.placed);
    EXPECT_EQ(layout.field, c.field);
    EXPECT_EQ(layout.header, c.shown_header);
    EXPECT_EQ(layout.cursor_after, c.cursor_after);
}

// Positions round halves up: the 85-character header gives (80 - 83) / 2 = -1.5 and so x = -1. The
// column of a field is cut instead: (9 - 1 - 1) / 2 = 3.5 gives 3 for the one-character field,
// while the 1.5 of a centred prompt gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLayoutTable,
    ::testing::Values(
        // w = 28 + 3; x = (80 - 31) / 2 -> 25, n = 4, y = (25 - 4) / 2 -> 11; the prompt
        // (27 with its blank) centred at (31 - 1 - 27) / 2 -> 2.
        LayoutCase{"CentredAndFitted",
                   {"Hello"},
                   MessageKind::PressKey,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   "NONE",
                   {25, 11, 57, 15},
                   31,
                   {{1, 1, " Hello"}, {3, 2, " Press a key to continue..."}},
                   std::nullopt,
                   "",
                   std::nullopt},
        // Wrapped at 20 into three slots, each moving the blank slot and ".R" down one;
        // w = 23, x = 29, n = 6, y = 10; ".R" pads to w - 3 = 20.
        LayoutCase{"FixedWidthWraps",
                   {"alpha bravo charlie delta echo foxtrot golf hotel", "", ".Rend"},
                   MessageKind::Open,
                   kPositionCentre,
                   kPositionCentre,
                   20,
                   "NONE",
                   {29, 10, 53, 16},
                   23,
                   {{1, 1, " alpha bravo charlie"},
                    {2, 1, " delta echo foxtrot"},
                    {3, 1, " golf hotel"},
                    {5, 1, std::string(16, ' ') + " end"}},
                   std::nullopt,
                   "",
                   std::nullopt},
        // 254 takes both from the cursor; w = 3 + 3, the frame from (10, 5).
        LayoutCase{"CursorColumnAndRow",
                   {"abc"},
                   MessageKind::Open,
                   kPositionCursor,
                   kPositionCursor,
                   0,
                   "NONE",
                   {10, 5, 17, 7},
                   6,
                   {{1, 1, " abc"}},
                   std::nullopt,
                   "",
                   std::nullopt},
        // x 0 centres, y 0 is the cursor row.
        LayoutCase{"ZeroCentresColumnButTakesCursorRow",
                   {"abc"},
                   MessageKind::Open,
                   0,
                   0,
                   0,
                   "NONE",
                   {37, 5, 44, 7},
                   6,
                   {{1, 1, " abc"}},
                   std::nullopt,
                   "",
                   std::nullopt},
        // The header (12) is wider than the text: w = 12 + 3 + 3 = 18, x = 31, y = 12.
        LayoutCase{"HeaderWidensTheWindow",
                   {"Hi"},
                   MessageKind::Open,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   "Installation",
                   {31, 12, 50, 14},
                   18,
                   {{1, 1, " Hi"}},
                   std::nullopt,
                   "Installation",
                   std::nullopt},
        LayoutCase{"HeaderNoneInAnyCaseIsNone",
                   {"Hi"},
                   MessageKind::Open,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   "nOnE",
                   {38, 12, 44, 14},
                   5,
                   {{1, 1, " Hi"}},
                   std::nullopt,
                   "",
                   std::nullopt},
        // An 85-character header is cut to 80: w = 83, wider than the screen (x = -1).
        LayoutCase{"LongHeaderIsCutToEighty",
                   {"Hi"},
                   MessageKind::Open,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   std::string(85, 'h'),
                   {-1, 12, 83, 14},
                   83,
                   {{1, 1, " Hi"}},
                   std::nullopt,
                   std::string(80, 'h'),
                   std::nullopt},
        // w = 63 + 5 = 68, x = 6; n = 5 (a path gets an extra row), y = 10; the field on the
        // last interior row, "[" at (68 - 1 - 63) / 2 = 2.
        LayoutCase{"PathFieldIsSixtyThreeWide",
                   {"Dir:"},
                   MessageKind::Path,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   "NONE",
                   {6, 10, 75, 15},
                   68,
                   {{1, 1, " Dir:"}},
                   MessageField{4, 2, 63},
                   "",
                   std::nullopt},
        // A one-character field: w = 6 + 3 = 9, x = 36, n = 4, y = 11; "[" at 3.
        LayoutCase{"CharFieldIsOneWide",
                   {"Drive:"},
                   MessageKind::Char,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   "NONE",
                   {36, 11, 46, 15},
                   9,
                   {{1, 1, " Drive:"}},
                   MessageField{3, 3, 1},
                   "",
                   std::nullopt},
        // 24 lines: the prompt stays on slot 23 (22 is emptied for it), the frame fills the
        // screen from row 1; w = 51 + 3 = 54, x = 13, the prompt at (54 - 1 - 50) / 2 -> 2.
        LayoutCase{"PromptIsKeptInSight",
                   NumberedLines(24),
                   MessageKind::YesNo,
                   kPositionCentre,
                   kPositionCentre,
                   0,
                   "NONE",
                   {13, 1, 68, 25},
                   54,
                   [] {
                       std::vector<PlacedMessageLine> placed;
                       for (int i = 1; i <= 21; ++i)
                           placed.push_back({i, 1, " line " + std::to_string(i)});
                       // Row 23 inside a frame that starts at screen row 1 is screen row 24, the
                       // last one above the bottom border.
                       placed.push_back({23, 2, YesNoPromptLine()});
                       return placed;
                   }(),
                   std::nullopt,
                   "",
                   std::nullopt},
        // Kind 6 is one column narrower; afterwards the cursor starts the row below it.
        LayoutCase{"PersistentLeavesTheCursorBelow",
                   {"first"},
                   MessageKind::Persistent,
                   5,
                   3,
                   0,
                   "NONE",
                   {5, 3, 33, 5},
                   28,
                   {{1, 1, " first"}},
                   std::nullopt,
                   "",
                   std::pair{2, 6}},
        // Below the output window: the cursor is kept on its last row.
        LayoutCase{"PersistentCursorStaysInTheOutputWindow",
                   {"first"},
                   MessageKind::Persistent,
                   5,
                   22,
                   0,
                   "NONE",
                   {5, 22, 33, 24},
                   28,
                   {{1, 1, " first"}},
                   std::nullopt,
                   "",
                   std::pair{2, 24}}),
    [](const auto& info) { return std::string(info.param.name); });

// The prompt goes two slots below the last filled one, so text in slot 5 leaves 6 empty and puts
// the prompt in 7. The returned slots still carry the ".c" marker, which is resolved only in the
// placed lines.
TEST(MessageLayout, PreparedSlotsComeBackWithThePrompt) {
    MessageLines lines{};
    lines[1] = std::string(100, 'a');
    lines[5] = "kept";
    const MessageLayout layout =
        LayOutMessageWindow(Request(MessageKind::YesNo), lines, kLayoutOutput, kLayoutCursor);
    EXPECT_EQ(layout.lines[1], std::string(70, 'a') + "...");
    EXPECT_EQ(layout.lines[5], "kept");
    EXPECT_EQ(layout.lines[6], "");
    EXPECT_EQ(layout.lines[7], ".cPress \"Y\" for Yes, \"N\" for No or <CtrlX> to quit.");
    EXPECT_EQ(lines[1], std::string(100, 'a'));
}

// 7 and 3000 both mean a pause, so a large number from a script is a valid kind and not an error.
TEST(MessageKind, NumbersFromScripts) {
    struct Case {
        int32_t number;
        MessageKind kind;
    };
    for (const Case& c : {Case{0, MessageKind::Open}, Case{2, MessageKind::PressKey},
                          Case{6, MessageKind::Persistent}, Case{7, MessageKind::Pause},
                          Case{3000, MessageKind::Pause}})
        EXPECT_EQ(MessageKindOfNumber(c.number), c.kind) << c.number;
}

// Halves go up towards the larger number, also below zero: -0.5 gives 0 and -1.5 gives -1.
// Rounding away from zero, as std::lround does, would give -1 and -2 and move windows wider than
// the screen. 49 / 2 = 24.5 gives 25, the column of the 31-wide window in the tests above.
TEST(Rounding, HalfUp) {
    struct Case {
        int num;
        int den;
        int expected;
    };
    for (const Case& c : {Case{49, 2, 25}, Case{48, 2, 24}, Case{1, 2, 1}, Case{0, 2, 0},
                          Case{-1, 2, 0}, Case{-3, 2, -1}, Case{79, 2, 40}})
        EXPECT_EQ(HalfUp(c.num, c.den), c.expected) << c.num << "/" << c.den;
}

}  // namespace
}  // namespace kvx

// Screen settings in memory: colour strings and their errors, frame styles, monochrome
// rules, the main screen, top and bottom lines, GOTOXY, BEEP, DELAY, the background
// character, the copy window, the ProgressMark and the load-time settings.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "engine/dispatch.h"
#include "tests/ui/ui_test_util.h"

namespace kvx {
namespace {

using testing::AnyKeyScreenHas;
using testing::ExitCodeOf;
using testing::RowText;
using testing::ScreenHas;
using testing::TestRun;

// Carries out one screen statement: words split at blanks, the handler from the rows.
void Exec(Run& run, const std::string& statement) {
    // Stream extraction treats a run of blanks as one separator and drops leading and trailing
    // ones, so the word list loses the original spacing. The spacing survives in statement_text,
    // which is set from the untouched string below.
    std::istringstream in(statement);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    run.words = StatementWords{};
    // Words are numbered from 1, so the command itself is word 1 and its first operand is word 2.
    // The record is replaced just before this, so no word from an earlier statement on the same
    // run can linger.
    for (size_t i = 0; i < words.size(); ++i) run.words.Word(static_cast<int>(i + 1)) = words[i];
    run.words.count = static_cast<int>(words.size());
    run.statement_text = statement;
    // The at() call throws on a blank statement, so callers must pass at least one word.
    if (const CommandRow* row = FindCommand(CommandTable(), words.at(0))) {
        row->handler(run);
        return;
    }
    // FAIL returns from this helper alone. A test that calls Exec with an unknown command is
    // marked failed but carries on with its next line.
    FAIL() << "no row for " << words.at(0);
}

// One colour string with its expected outcome. The attr value is compared just for rows whose
// error is None, so the 0 in the failing rows is filler and not an expected attribute.
struct ColourCase {
    const char* word;
    bool allow_same;
    ColourError error;
    uint8_t attr;
};

class ColourStrings : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourStrings, Parse) {
    const ColourCase& c = GetParam();
    const ColourParse p = ParseColourString(c.word, c.allow_same);
    EXPECT_EQ(p.error, c.error) << c.word;
    if (c.error == ColourError::None) {
        EXPECT_EQ(p.attr, c.attr) << c.word;
    }
}

// The background is the high hex digit and the foreground the low one: YELLOWONRED is red 4 and
// yellow E, giving 0x4E, and a lone "7" is foreground 7 on black, 0x07. More than two hex digits
// is TooLong, even for a word like FACE, while a longer non-hex word such as WHITE is
// WindowColors. FF and WHITEONWHITE also expect WindowColors, so that verdict wins over
// SameColours and allow_same does not lift it. BLUEONBLUE does depend on the flag: an error when
// false, 0x11 when true.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourStrings,
    ::testing::Values(ColourCase{"1F", false, ColourError::None, 0x1F},
                      ColourCase{"1f", false, ColourError::None, 0x1F},
                      ColourCase{"7", false, ColourError::None, 0x07},
                      ColourCase{"WHITEONBLUE", false, ColourError::None, 0x1F},
                      ColourCase{"whiteOnBlue", false, ColourError::None, 0x1F},
                      ColourCase{"YELLOWONRED", false, ColourError::None, 0x4E},
                      ColourCase{"LIGHTCYANONBLUE", false, ColourError::None, 0x1B},
                      ColourCase{"BROWNONBLACK", false, ColourError::None, 0x06},
                      ColourCase{"BLACKONLIGHTGRAY", false, ColourError::None, 0x70},
                      ColourCase{"WHITEONDARKGRAY", false, ColourError::None, 0x8F},
                      ColourCase{"", false, ColourError::None, 0x07},
                      ColourCase{"123", false, ColourError::TooLong, 0},
                      ColourCase{"FACE", false, ColourError::TooLong, 0},
                      ColourCase{"WHITE", false, ColourError::WindowColors, 0},
                      ColourCase{"WHITEONPURPLE", false, ColourError::WindowColors, 0},
                      ColourCase{"PINKONBLUE", false, ColourError::WindowColors, 0},
                      ColourCase{"WHITEON", false, ColourError::WindowColors, 0},
                      ColourCase{"FF", false, ColourError::WindowColors, 0},
                      ColourCase{"WHITEONWHITE", true, ColourError::WindowColors, 0},
                      ColourCase{"BLUEONBLUE", false, ColourError::SameColours, 0},
                      ColourCase{"11", false, ColourError::SameColours, 0},
                      ColourCase{"BLUEONBLUE", true, ColourError::None, 0x11},
                      ColourCase{"BLACKONBLACK", true, ColourError::None, 0x00}));

// Pairs a statement with the settings field it should change. The pointer to member lets a single
// test body read a different field for each row.
struct ColourCommandCase {
    const char* name;
    const char* statement;
    uint8_t ScreenSettings::*member;
    uint8_t attr;
};

class ColourCommands : public ::testing::TestWithParam<ColourCommandCase> {};

TEST_P(ColourCommands, SetTheAttribute) {
    const ColourCommandCase& c = GetParam();
    TestRun t;
    Exec(*t.run, c.statement);
    // The member access binds tighter than the pointer-to-member operator, so this reads the field
    // that c.member selects inside screen_settings without extra parentheses.
    EXPECT_EQ(t.run->screen_settings.*c.member, c.attr);
}

// The shadow row shows that this command accepts equal foreground and background, BLACKONBLACK
// giving 0x00, whereas SETPOPUPATTRTO rejects BLUEONBLUE in the error cases further down. The
// lambda turns each name into part of the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourCommands,
    ::testing::Values(
        ColourCommandCase{"PopupHex", "SETPOPUPATTRTO 1F", &ScreenSettings::popup_attr, 0x1F},
        ColourCommandCase{"PopupNames", "SETPOPUPATTRTO WHITEONBLUE", &ScreenSettings::popup_attr,
                          0x1F},
        ColourCommandCase{"Attention", "SETATTENTIONATTRTO YELLOWONRED",
                          &ScreenSettings::attention_attr, 0x4E},
        ColourCommandCase{"BottomLine", "SETBOTTOMLINEATTRTO 70", &ScreenSettings::bottom_line_attr,
                          0x70},
        ColourCommandCase{"TopLine", "SETTOPLINEATTRTO 2F", &ScreenSettings::top_line_attr, 0x2F},
        ColourCommandCase{"MonoMenu", "SETMONOMENUATTRTO 70", &ScreenSettings::mono_menu_attr,
                          0x70},
        ColourCommandCase{"ShadowSameColours", "SETSHADOWATTRTO BLACKONBLACK",
                          &ScreenSettings::shadow_attr, 0x00},
        ColourCommandCase{"Screen", "SETSCREENATTRTO 1E", &ScreenSettings::screen_attr, 0x1E}),
    [](const auto& info) { return std::string(info.param.name); });

struct ColourErrorCase {
    const char* name;
    const char* statement;
    const char* message;
};

class ColourScriptErrors : public ::testing::TestWithParam<ColourErrorCase> {};

TEST_P(ColourScriptErrors, EndTheRunWithTheMessage) {
    const ColourErrorCase& c = GetParam();
    TestRun t("x");
    // A script error stops the run from inside the handler, so the statement is wrapped in a
    // lambda and the exit code is collected around it. The expected code is 0 even though the run
    // ended on an error, which means the message is what tells the errors apart.
    EXPECT_EQ(ExitCodeOf(*t.run, [&] { Exec(*t.run, c.statement); }), 0);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, c.message)) << c.statement;
}

// WHITE ON BLUE fails because it arrives as three words, while WHITEONBLUE in one word is
// accepted. The GOTOXY rows cover three malformed operands: no leading @, a letter where a number
// belongs, and one value instead of two. Well-formed numbers that lie outside the window are a
// different matter and leave the cursor alone, as the GotoXy cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourScriptErrors,
    ::testing::Values(
        ColourErrorCase{"ThreeWords", "SETPOPUPATTRTO WHITE ON BLUE", "window colors"},
        ColourErrorCase{"SameColours", "SETPOPUPATTRTO BLUEONBLUE",
                        "background/foreground colors same"},
        ColourErrorCase{"TooLong", "SETPOPUPATTRTO 123", "color string too long"},
        ColourErrorCase{"CopyWindowColour", "OPENCOPYWINDOW NOSUCH", "window colors"},
        ColourErrorCase{"BackgroundNotHex", "SETBACKGROUNDCHARTO XY", "background XY"},
        ColourErrorCase{"BackgroundTooLong", "SETBACKGROUNDCHARTO FFFFFFFFFFFF",
                        "background FFFFFFFFFFFF"},
        ColourErrorCase{"ShadowsWord", "SETSHADOWS MAYBE", "unrecognized SetShadows setting"},
        ColourErrorCase{"SoundWord", "SETSOUND LOUD", "unrecognized SetSound setting"},
        ColourErrorCase{"GotoXyForm", "GOTOXY XY(1,2)", "GoToXY values"},
        ColourErrorCase{"GotoXyNumber", "GOTOXY @XY(A,2)", "GoToXY values"},
        ColourErrorCase{"GotoXyOneValue", "GOTOXY @XY(12)", "GoToXY values"}),
    [](const auto& info) { return std::string(info.param.name); });

// With monochrome_mode on, a valid colour string is accepted but its value is dropped: YELLOWONRED
// would be 0x4E, yet the popup attribute becomes the 0x70 held in mono_menu_attr.
TEST(Monochrome, EveryColourStringGivesTheMonoMenuAttribute) {
    TestRun t;
    t.run->settings.monochrome_mode = true;
    t.run->screen_settings.mono_menu_attr = 0x70;
    Exec(*t.run, "SETPOPUPATTRTO YELLOWONRED");
    EXPECT_EQ(t.run->screen_settings.popup_attr, 0x70);
    // Not the mono replacement rule: the shadow takes the plain 07.
    Exec(*t.run, "SETSHADOWATTRTO 1F");
    EXPECT_EQ(t.run->screen_settings.shadow_attr, 0x07);
}

// Here monochrome_mode is not set by the test; mono_hardware triggers the replacement. The mono
// menu attribute has to be set first, because the later statements take their value from it: 1E
// and 2F both turn into 70.
TEST(Monochrome, MonochromeHardwareReplacesLaterSettings) {
    TestRun t;
    t.run->screen_settings.mono_hardware = true;
    Exec(*t.run, "SETMONOMENUATTRTO 70");
    Exec(*t.run, "SETSCREENATTRTO 1E");
    Exec(*t.run, "SETTOPLINEATTRTO 2F");
    EXPECT_EQ(t.run->screen_settings.screen_attr, 0x70);
    EXPECT_EQ(t.run->screen_settings.top_line_attr, 0x70);
    // Looks at a cell in the middle of the screen, so the replaced attribute must reach the
    // redrawn grid and not just the settings.
    EXPECT_EQ(kit::CellAt(t.grid(), 40, 12).attr, 0x70);
}

// The same statement runs twice with the video mode changed in between, giving 0x1F and then 0x70.
// The mode is therefore consulted when the statement runs, not just once at the start.
TEST(Monochrome, VideoModeSevenReplacesLaterSettings) {
    TestRun t;
    t.run->screen_settings.mono_menu_attr = 0x70;
    Exec(*t.run, "SETPOPUPATTRTO 1F");
    EXPECT_EQ(t.run->screen_settings.popup_attr, 0x1F);
    t.run->pc.profile.facts.video_mode = 7;
    Exec(*t.run, "SETPOPUPATTRTO 1F");
    EXPECT_EQ(t.run->screen_settings.popup_attr, 0x70);
    Exec(*t.run, "SETSHADOWATTRTO 1F");  // the shadow is not replaced
    EXPECT_EQ(t.run->screen_settings.shadow_attr, 0x1F);
}

TEST(Monochrome, AtStartTheColoursBecomeTheMonoMenuAttribute) {
    TestRun t("", false);
    t.run->settings.monochrome_mode = true;
    ApplyMonochromeAtStart(*t.run);
    const ScreenSettings& st = t.run->screen_settings;
    // The screen's current text attribute is checked along with the settings, since text written
    // before any later statement would otherwise still come out in colour.
    for (uint8_t attr : {st.popup_attr, st.attention_attr, st.screen_attr, st.bottom_line_attr,
                         t.run->screen.text_attr})
        EXPECT_EQ(attr, 0x07);
    // The top line is the exception: it expects 0x7F, the same attribute the top line tests see on
    // a colour run.
    EXPECT_EQ(st.top_line_attr, 0x7F);
}

// Machine facts on the input side (video, mode, mono_display) and the three flags derived from
// them. The monochrome and mono_hardware flags are separate because a monochrome display on a VGA
// sets the first without the second.
struct DetectionCase {
    const char* name;
    const char* video;
    uint8_t mode;
    bool mono_display;
    bool monochrome;
    bool mono_hardware;
    bool vga;
};

class MonochromeDetection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(MonochromeDetection, FromTheMachine) {
    const DetectionCase& c = GetParam();
    TestRun t("", false);
    t.run->pc.profile.facts.video = c.video;
    t.run->pc.profile.facts.video_mode = c.mode;
    t.run->pc.profile.facts.monochrome_display = c.mono_display;
    ApplyMonochromeAtStart(*t.run);
    EXPECT_EQ(t.run->settings.monochrome_mode, c.monochrome);
    EXPECT_EQ(t.run->screen_settings.mono_hardware, c.mono_hardware);
    EXPECT_EQ(t.run->screen_settings.vga, c.vga);
    // 0x3F is the popup attribute left in place when no monochrome rule applies; 0x07 shows that
    // the start-up replacement took effect.
    EXPECT_EQ(t.run->screen_settings.popup_attr, c.monochrome ? 0x07 : 0x3F);
}

// A monochrome display counts for VGA and MCGA but not for EGA. The Hercules Plus row is in mode
// 3, so its hardware flag has to come from the adapter name and cannot depend on mode 7. The vga
// flag follows the adapter and stays true with a monochrome display.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonochromeDetection,
    ::testing::Values(DetectionCase{"VgaColour", "VGA", 3, false, false, false, true},
                      DetectionCase{"VgaMonoDisplay", "VGA", 3, true, true, false, true},
                      DetectionCase{"McgaMonoDisplay", "MCGA", 3, true, true, false, false},
                      DetectionCase{"EgaMonoDisplayNotCounted", "EGA", 3, true, false, false,
                                    false},
                      DetectionCase{"Hercules", "HGC", 7, false, true, true, false},
                      DetectionCase{"HerculesPlus", "HGC Plus", 3, false, true, true, false},
                      DetectionCase{"Mode7", "MDA", 7, false, true, true, false},
                      DetectionCase{"Cga", "CGA", 3, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty style stands for a name the parser must reject.
struct FrameCase {
    const char* word;
    std::optional<FrameStyle> style;
};

TEST(FrameStyles, NamesAndCharacters) {
    // Letter case is ignored, but the whole word has to match: DOUBLES is refused although it
    // begins with a valid name.
    for (const FrameCase& c :
         {FrameCase{"DOUBLE", FrameStyle::Double}, FrameCase{"single", FrameStyle::Single},
          FrameCase{"Wide", FrameStyle::Wide}, FrameCase{"NONE", FrameStyle::None},
          FrameCase{"FANCY", {}}, FrameCase{"DOUBLES", {}}})
        EXPECT_EQ(ParseFrameStyle(c.word), c.style) << c.word;
    // The expected values are the box-drawing codes of code page 437, listed as the left corners,
    // the right corners, then the top and left edges. Swapping two fields in the frame table would
    // show up here as a mismatch.
    const kit::FrameChars d = FrameCharsFor(FrameStyle::Double);
    EXPECT_EQ(
        (std::vector<int>{d.top_left, d.bottom_left, d.top_right, d.bottom_right, d.top, d.left}),
        (std::vector<int>{0xC9, 0xC8, 0xBB, 0xBC, 0xCD, 0xBA}));
    const kit::FrameChars s = FrameCharsFor(FrameStyle::Single);
    EXPECT_EQ(
        (std::vector<int>{s.top_left, s.bottom_left, s.top_right, s.bottom_right, s.top, s.left}),
        (std::vector<int>{0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xB3}));
    EXPECT_EQ(FrameCharsFor(FrameStyle::Wide).bottom, 0xDB);
    EXPECT_EQ(FrameCharsFor(FrameStyle::None).top_left, ' ');
}

// The nine sampled cells include the four corners and the middle of each edge, where a frame would
// be visible if one were drawn. With no frame, the output window covers the full screen.
TEST(MainScreen, DefaultIsUnframedInTheScreenAttribute) {
    TestRun t;
    for (int row : {1, 12, 25})
        for (int col : {1, 40, 80})
            EXPECT_EQ(kit::CellAt(t.grid(), col, row), (kit::Cell{' ', 0x17}));
    EXPECT_EQ(t.run->screen.output, kit::kFullScreen);
    // Later windows use the popup border.
    EXPECT_EQ(t.run->screen.frame, kit::kSingleFrame);
}

TEST(MainScreen, LoadTimeBorderBackgroundAndColourShapeTheFirstScreen) {
    TestRun t("", false);
    const std::vector<std::vector<std::string>> lines = {
        {"SETMAINBORDERTO", "DOUBLE"}, {"SETPOPUPBORDERTO", "WIDE"}, {"SETSCREENATTRTO", "1E"},
        {"SETBACKGROUNDCHARTO", "B0"}, {"SETDIRECTVIDEO", "ON"},     {"SETSHADOWS", "OFF"}};
    // The return values are collected in order so that one comparison shows which words count as
    // load-time settings. The first five are taken; SETSHADOWS returns false, so it is not handled
    // by this function.
    std::vector<bool> applied;
    for (const auto& words : lines) applied.push_back(ApplyLoadTimeSetting(*t.run, words));
    EXPECT_EQ(applied, (std::vector<bool>{true, true, true, true, true, false}));
    EXPECT_TRUE(t.run->screen_settings.direct_video);
    // Has to come after the settings are applied, since the first screen is drawn from them: the
    // double frame, the B0 fill and attribute 1E all appear in the cells checked next.
    BuildMainScreen(*t.run);
    const kit::Grid& g = t.grid();
    EXPECT_EQ(kit::CellAt(g, 1, 1), (kit::Cell{0xC9, 0x1E}));
    EXPECT_EQ(kit::CellAt(g, 80, 25).ch, 0xBC);
    EXPECT_EQ(kit::CellAt(g, 40, 1).ch, 0xCD);
    EXPECT_EQ(kit::CellAt(g, 1, 12).ch, 0xBA);
    EXPECT_EQ(kit::CellAt(g, 40, 12), (kit::Cell{0xB0, 0x1E}));
    // The frame left on the screen is the popup border, WIDE, although the main screen itself was
    // drawn with DOUBLE.
    EXPECT_EQ(t.run->screen.frame, FrameCharsFor(FrameStyle::Wide));
}

// The statement has a handler and runs without an error, but the main border is fixed once the
// screen is built: both the setting and the corner cell stay as they were.
TEST(MainScreen, BorderAtRunTimeChangesNothing) {
    TestRun t;
    Exec(*t.run, "SETMAINBORDERTO DOUBLE");
    EXPECT_EQ(t.run->screen_settings.main_border, FrameStyle::None);
    EXPECT_EQ(kit::CellAt(t.grid(), 1, 1).ch, ' ');
}

TEST(MainScreen, BadBorderNameIsAScriptError) {
    TestRun t("x", false);
    const std::vector<std::string> words{"SETPOPUPBORDERTO", "FANCY"};
    EXPECT_EQ(ExitCodeOf(*t.run, [&] { ApplyLoadTimeSetting(*t.run, words); }), 0);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "unrecognized window border type"));
}

// Rows 1 and 25 are included because, on an unframed screen with no top or bottom line set, the
// background character fills the edge rows too.
TEST(MainScreen, BackgroundCharacterAtRunTimeRedraws) {
    TestRun t;
    Exec(*t.run, "SETBACKGROUNDCHARTO B0");
    for (int row : {1, 12, 25}) EXPECT_EQ(kit::CellAt(t.grid(), 10, row).ch, 0xB0);
}

// Changing the attribute repaints the whole screen, which would wipe out the top line unless its
// stored text is drawn again afterwards. The test therefore sets the line first and looks for it
// after the redraw.
TEST(MainScreen, ScreenAttributeAtRunTimeRedrawsAndKeepsTheLines) {
    TestRun t;
    Exec(*t.run, "SETTOPLINETO Top");
    Exec(*t.run, "SETSCREENATTRTO 2F");
    EXPECT_EQ(kit::CellAt(t.grid(), 1, 12).attr, 0x2F);
    EXPECT_EQ(t.run->screen.text_attr, 0x2F);
    EXPECT_NE(RowText(t.grid(), 1).find("Top"), std::string::npos);
}

std::string Row(const TestRun& t, int row) {
    return RowText(t.run->screen.grid, row);
}

// "Welcome" (7) centred: (80 - 7) / 2 -> 37.
TEST(ScreenLines, TopLineIsCentredInItsAttribute) {
    TestRun t;
    Exec(*t.run, "SETTOPLINETO Welcome");
    // 36 blanks, 7 letters and 37 blanks fill the 80 columns, so the text occupies columns 37 to
    // 43. The neighbours at 36 and 44 keep 0x17: the line attribute colours the text and not the
    // whole row.
    EXPECT_EQ(Row(t, 1), std::string(36, ' ') + "Welcome" + std::string(37, ' '));
    EXPECT_EQ(kit::CellAt(t.grid(), 37, 1).attr, 0x7F);
    EXPECT_EQ(kit::CellAt(t.grid(), 43, 1).attr, 0x7F);
    EXPECT_EQ(kit::CellAt(t.grid(), 36, 1).attr, 0x17);
    EXPECT_EQ(kit::CellAt(t.grid(), 44, 1).attr, 0x17);
}

TEST(ScreenLines, ShorterTopLineLeavesNoTraceOfTheLonger) {
    TestRun t;
    Exec(*t.run, "SETTOPLINETO A much longer top line text");
    Exec(*t.run, "SETTOPLINETO Short");
    EXPECT_EQ(Row(t, 1), std::string(37, ' ') + "Short" + std::string(38, ' '));
    // The longer text covered columns 27 to 53 and the shorter covers 38 to 42. Comparing
    // characters is not enough, because a blank left in 0x7F looks the same in the row text, so
    // each column's attribute is checked as well.
    for (int col = 1; col <= 80; ++col)
        EXPECT_EQ(kit::CellAt(t.grid(), col, 1).attr, (col >= 38 && col <= 42) ? 0x7F : 0x17)
            << col;
}

// The expected row is spelled out over its full 80 columns, so stray characters outside the text
// fail the test too.
struct LineCase {
    const char* name;
    const char* statement;
    std::string row25;
};

class BottomLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(BottomLines, Placement) {
    TestRun t;
    Exec(*t.run, GetParam().statement);
    EXPECT_EQ(Row(t, 25), GetParam().row25);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BottomLines,
    ::testing::Values(
        LineCase{"FlushRight", "SETBOTTOMLINETO .R Press F1 for help",
                 std::string(63, ' ') + "Press F1 for help"},
        LineCase{"RightLowerCase", "SETBOTTOMLINETO .r End", std::string(77, ' ') + "End"},
        LineCase{"Left", "SETBOTTOMLINETO .L Left text", "Left text" + std::string(71, ' ')},
        LineCase{"QuotesRemoved", "SETBOTTOMLINETO \"Quoted\"",
                 std::string(36, ' ') + "Quoted" + std::string(38, ' ')},
        LineCase{"BlanksAroundAreTrimmed", "SETBOTTOMLINETO    Hi   ",
                 std::string(38, ' ') + "Hi" + std::string(40, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

// BLANKSTRING is a keyword and is not printed: the stored line becomes empty and the row goes back
// to the background. Cell 80 is checked because the last letter of the flush-right text had been
// there.
TEST(ScreenLines, BlankStringRestoresTheRow) {
    TestRun t;
    Exec(*t.run, "SETBOTTOMLINETO .R Press F1 for help");
    Exec(*t.run, "SETBOTTOMLINETO BLANKSTRING");
    EXPECT_EQ(Row(t, 25), std::string(80, ' '));
    EXPECT_EQ(kit::CellAt(t.grid(), 80, 25).attr, 0x17);
    EXPECT_EQ(t.run->screen_settings.bottom_line, "");
}

// With a frame the last usable column is 79, so Help takes columns 76 to 79 and the corner
// character D9 in column 80 must survive.
TEST(ScreenLines, FlushRightEndsAtTheFramedWindowsLastColumn) {
    TestRun t("", false);
    ApplyLoadTimeSetting(*t.run, std::vector<std::string>{"SETMAINBORDERTO", "SINGLE"});
    BuildMainScreen(*t.run);
    Exec(*t.run, "SETBOTTOMLINETO .R Help");
    EXPECT_EQ(RowText(t.grid(), 25, 76, 5), "Help" + std::string(1, '\xD9'));
}

// Drawing the top line writes outside the normal text flow, so a script that prints next must
// continue from the same cursor position and in the same window.
TEST(ScreenLines, CursorAndOutputWindowAreUnchanged) {
    TestRun t;
    kit::MoveCursor(t.run->screen, 5, 7);
    const kit::CursorState before = t.run->screen.cursor;
    Exec(*t.run, "SETTOPLINETO Title");
    EXPECT_EQ(t.run->screen.cursor, before);
    EXPECT_EQ(t.run->screen.output, kit::kFullScreen);
}

// The expected position is compared with the screen's cursor, which is in absolute screen
// coordinates.
struct GotoCase {
    const char* name;
    const char* operand;
    int col;
    int row;
};

class GotoXy : public ::testing::TestWithParam<GotoCase> {};

// The cursor starts at (5, 7) on the full screen.
TEST_P(GotoXy, MovesTheCursor) {
    const GotoCase& c = GetParam();
    TestRun t;
    kit::MoveCursor(t.run->screen, 5, 7);
    Exec(*t.run, std::string("GOTOXY ") + c.operand);
    EXPECT_EQ(t.run->screen.cursor.col, c.col);
    EXPECT_EQ(t.run->screen.cursor.row, c.row);
}

// On the 80 by 25 screen the centre is 79 / 2 rounded up to 40, and 24 / 2 = 12. A move is all or
// nothing: @XY(81,3) has a valid row, yet neither coordinate changes. WHERENOW keeps the current
// value of its own coordinate, so column 5 stays while the row becomes 2.
INSTANTIATE_TEST_SUITE_P(Cases, GotoXy,
                         ::testing::Values(GotoCase{"CentreCentre", "@XY(CENTER,CENTER)", 40, 12},
                                           GotoCase{"CentreItLowerCase", "@xy(centerit,3)", 40, 3},
                                           GotoCase{"Numbers", "@XY(10,20)", 10, 20},
                                           GotoCase{"WhereNowKeepsThatCoordinate",
                                                    "@XY(WHERENOW,2)", 5, 2},
                                           GotoCase{"OutsideStays", "@XY(81,3)", 5, 7},
                                           GotoCase{"ZeroStays", "@XY(0,3)", 5, 7},
                                           GotoCase{"BelowStays", "@XY(3,26)", 5, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GotoXy, WorksInTheCurrentOutputWindow) {
    TestRun t;
    kit::SetOutputWindow(t.run->screen, kit::Rect{11, 6, 30, 15});
    Exec(*t.run, "GOTOXY @XY(CENTER,CENTER)");
    // Width 20 -> (19 / 2) -> 10, height 10 -> (9 / 2) -> 5, relative to (11, 6).
    EXPECT_EQ(t.run->screen.cursor.col, 20);
    // The window-relative centre (10, 5) becomes absolute by adding the window's origin less one:
    // 11 + 10 - 1 = 20 and 6 + 5 - 1 = 10.
    EXPECT_EQ(t.run->screen.cursor.row, 10);
}

// The bell count accumulates over the run, so the silent BEEP shows as a count that stays at 1.
// Switching the sound back on does not make up for the missed bell: the next BEEP takes the count
// to 2.
TEST(Sound, BeepRingsOnlyWithSoundOn) {
    TestRun t;
    Exec(*t.run, "BEEP");
    EXPECT_EQ(t.backend->bells, 1);
    Exec(*t.run, "SETSOUND off");
    Exec(*t.run, "BEEP");
    EXPECT_EQ(t.backend->bells, 1);
    Exec(*t.run, "SETSOUND ON");
    Exec(*t.run, "BEEP");
    EXPECT_EQ(t.backend->bells, 2);
}

TEST(Delay, WaitsOnTheKitClock) {
    struct Case {
        const char* statement;
        uint64_t ms;
    };
    // A comma in the number is accepted as a thousands separator, so 1,500 waits 1500 ms. A
    // missing, negative or non-numeric operand means no wait and is not a script error.
    for (const Case& c : {Case{"DELAY 500", 500}, Case{"DELAY 1,500", 1500}, Case{"DELAY", 0},
                          Case{"DELAY -5", 0}, Case{"DELAY abc", 0}}) {
        // A new run for each case starts its clock at zero, so now_ms can be compared directly
        // with the expected delay.
        TestRun t;
        Exec(*t.run, c.statement);
        EXPECT_EQ(t.backend->now_ms, c.ms) << c.statement;
    }
}

TEST(Shadows, SettingReachesTheKit) {
    TestRun t;
    Exec(*t.run, "SETSHADOWS OFF");
    EXPECT_FALSE(t.run->screen.shadow);
    // The attribute is set while shadows are off, and must still be in force on the screen once
    // they are turned on again.
    Exec(*t.run, "SETSHADOWATTRTO 08");
    Exec(*t.run, "SETSHADOWS ON");
    EXPECT_TRUE(t.run->screen.shadow);
    EXPECT_EQ(t.run->screen.shadow_attr, 0x08);
}

TEST(CopyWindow, OpensOnceAndCloses) {
    TestRun t("x");
    // Taken by value, because the later comparisons need the screen as it was before the window
    // opened and not the live grid.
    const kit::Grid before = t.grid();
    Exec(*t.run, "OPENCOPYWINDOW 1F");
    // The window spans columns 4 to 76 and rows 14 to 22. DA and D9 are the corners of the single
    // frame, and the interior is blank in the requested attribute.
    EXPECT_EQ(kit::CellAt(t.grid(), 4, 14), (kit::Cell{0xDA, 0x1F}));
    EXPECT_EQ(kit::CellAt(t.grid(), 76, 22), (kit::Cell{0xD9, 0x1F}));
    EXPECT_EQ(kit::CellAt(t.grid(), 40, 18), (kit::Cell{' ', 0x1F}));
    Exec(*t.run, "CLOSECOPYWINDOW");
    EXPECT_EQ(t.grid(), before);
    Exec(*t.run, "CLOSECOPYWINDOW");  // not open: nothing
    EXPECT_EQ(t.grid(), before);
    Exec(*t.run, "OPENCOPYWINDOW 1F");
    // Opening twice is a script error, unlike closing twice, which does nothing. The window opened
    // just above must still be open for this to trigger.
    EXPECT_EQ(ExitCodeOf(*t.run, [&] { Exec(*t.run, "OPENCOPYWINDOW 1F"); }), 0);
    EXPECT_TRUE(AnyKeyScreenHas(*t.backend, "opening already open copy window"));
}

TEST(ProgressMark, WritesFeInTheAttributeUnderTheCursor) {
    TestRun t;
    kit::Screen& s = t.run->screen;
    // Just this one cell gets a different attribute, so the two marks can be told apart: the first
    // must keep 0x4E and the second the normal 0x17. That shows the attribute is taken from each
    // cell as it is overwritten and not carried along from the previous mark.
    kit::CellAt(s.grid, 5, 3).attr = 0x4E;
    kit::MoveCursor(s, 5, 3);
    ProgressMark(*t.run);
    ProgressMark(*t.run);
    EXPECT_EQ(kit::CellAt(s.grid, 5, 3), (kit::Cell{0xFE, 0x4E}));
    EXPECT_EQ(kit::CellAt(s.grid, 6, 3), (kit::Cell{0xFE, 0x17}));
    // Each mark moves the cursor one column on, so two marks starting at column 5 leave it at 7 on
    // the same row.
    EXPECT_EQ(s.cursor.col, 7);
    EXPECT_EQ(s.cursor.row, 3);
}

TEST(BrightBackgrounds, BlinkOffExceptOnVga) {
    TestRun t("x x");
    t.run->messages.lines[1] = "Hi";
    kit::WindowHandle h;
    std::string result;
    MessageWindow(*t.run, h, PopupMessage(*t.run, MessageKind::PressKey), result);
    EXPECT_FALSE(t.backend->last_blink);
    TestRun vga("x");
    // The flag is set by hand on a run that already exists, so the blink choice has to follow its
    // value at the time the message window is opened.
    vga.run->screen_settings.vga = true;
    vga.run->messages.lines[1] = "Hi";
    MessageWindow(*vga.run, h, PopupMessage(*vga.run, MessageKind::PressKey), result);
    EXPECT_TRUE(vga.backend->last_blink);
}

}  // namespace
}  // namespace kvx

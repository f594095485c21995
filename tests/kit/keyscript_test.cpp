// The key script grammar, its errors, the headless backend's snapshots, media actions and
// the exhausted stop, and the screen log format byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/kit_test_util.h"
#include "ui/kit/headless.h"
#include "ui/kit/keyscript.h"

namespace kvx::kit {
namespace {

using testing::HeadlessScreen;

// Keeps the key codes in script order and drops media and door items. The ahead flag and line
// number are lost here, so tests that need them look at the items directly.
std::vector<KeyCode> Keys(const KeyScript& ks) {
    std::vector<KeyCode> out;
    for (const KeyScriptItem& item : ks.items)
        if (item.kind == KeyScriptItem::Kind::Key) out.push_back(item.key);
    return out;
}

struct TokenCase {
    const char* script;
    std::vector<KeyCode> keys;
};

class KeyTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(KeyTokenTest, GivesTheKeys) {
    const TokenCase& c = GetParam();
    EXPECT_EQ(Keys(ParseKeyScript(c.script).value()), c.keys) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, KeyTokenTest,
    ::testing::Values(TokenCase{"<Enter> <Esc> <Tab> <BS> <Space>", {13, 27, 9, 8, 32}},
                      TokenCase{"<Up> <Down> <Left> <Right>", {0x148, 0x150, 0x14B, 0x14D}},
                      TokenCase{"<Home> <End> <PgUp> <PgDn> <Ins> <Del>",
                                {0x147, 0x14F, 0x149, 0x151, 0x152, 0x153}},
                      TokenCase{"<F1> <F10> <F11> <F12>", {0x13B, 0x144, 0x185, 0x186}},
                      TokenCase{"<CtrlA> <CtrlX> <CtrlZ>", {1, 24, 26}},
                      TokenCase{"<enter> <ctrlx>", {13, 24}},
                      TokenCase{"Y n 2 ! < >", {'Y', 'n', '2', '!', '<', '>'}},
                      TokenCase{"\"a b\"", {'a', ' ', 'b'}},
                      TokenCase{"\"q\\\"u\\\\x\"", {'q', '"', 'u', '\\', 'x'}},
                      TokenCase{"\"\"", {}},
                      TokenCase{"\"#\" # a comment with <Nonsense> \"in it\nZ", {'#', 'Z'}},
                      TokenCase{"\"\u2591\u00e9\" \u00fc", {0xB0, 0x82, 0x81}},
                      TokenCase{"\xEF\xBB\xBF"
                                "a\r\n\tb",
                                {'a', 'b'}},  // BOM, CR LF, tab
                      TokenCase{"", {}}));

TEST(KeyScript, EveryFunctionAndCtrlKeyHasItsName) {
    // The scan codes of the function keys are not one run: F10 gives 0x144 but F11 gives 0x185.
    // The expected value therefore comes from FunctionKeyScan and not from adding n to a base.
    for (int n = 1; n <= 12; ++n) {
        const KeyScript ks = ParseKeyScript("<F" + std::to_string(n) + ">").value();
        ASSERT_EQ(ks.items.size(), 1u);
        EXPECT_EQ(ks.items[0].key, ExtendedKey(FunctionKeyScan(n))) << n;
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const KeyScript ks = ParseKeyScript(std::string("<Ctrl") + letter + ">").value();
        ASSERT_EQ(ks.items.size(), 1u);
        // Control characters count from 1 in alphabet order, so CtrlA is 1 and CtrlZ is 'Z' - 'A'
        // + 1 = 26.
        EXPECT_EQ(ks.items[0].key, static_cast<KeyCode>(letter - 'A' + 1)) << letter;
    }
}

TEST(KeyScript, PressedAheadAndLinesAreRecorded) {
    const KeyScript ks = ParseKeyScript("a\n\n!<Space> !\"xy\"\n# note\nb").value();
    // The loop below indexes five items, so a wrong count has to stop the test here.
    ASSERT_EQ(ks.items.size(), 5u);
    const bool ahead[] = {false, true, true, true, false};
    const int line[] = {1, 3, 3, 3, 5};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ks.items[i].ahead, ahead[i]) << i;
        EXPECT_EQ(ks.items[i].line, line[i]) << i;
    }
}

TEST(KeyScript, MediaAndDoorActions) {
    const KeyScript ks =
        ParseKeyScript("<Media A 2> <Media b 0> <Door A open> <Door B closed>").value();
    ASSERT_EQ(ks.items.size(), 4u);
    // Drive letters come out in upper case even when the script has "b". Whole actions are
    // compared, so the members an action does not use must stay at 0 and false.
    const MediaAction expect[] = {
        {MediaAction::Kind::Insert, 'A', 2, false},
        {MediaAction::Kind::Insert, 'B', 0, false},
        {MediaAction::Kind::Door, 'A', 0, true},
        {MediaAction::Kind::Door, 'B', 0, false},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ks.items[i].kind, KeyScriptItem::Kind::Media);
        EXPECT_EQ(ks.items[i].media, expect[i]) << i;
    }
}

class BadTokenTest : public ::testing::TestWithParam<const char*> {};

// The error names the token and the line it is on.
TEST_P(BadTokenTest, ErrorNamesTokenAndLine) {
    const std::string token = GetParam();
    const std::string script = "<Enter>\n# fine so far\n  a " + token + " b\n<Esc>";
    const KeyScriptResult result = ParseKeyScript(script);
    ASSERT_FALSE(result.ok()) << "accepted " << token;
    const std::string& what = result.error().message;
    EXPECT_NE(what.find("line 3"), std::string::npos) << what;
    EXPECT_NE(what.find(token), std::string::npos) << what;
}

// Several characters need quotes, nothing may be glued to the end of a token, and '!' is refused
// in front of a media action. The drive must be a letter, the function keys stop at F12, and a
// backslash followed by n is not an escape in quoted text.
INSTANTIATE_TEST_SUITE_P(Bad, BadTokenTest,
                         ::testing::Values("<Foo>", "xy", "\"open", "<Media A>", "<Media 1 2>",
                                           "<Media A x>", "<Door A ajar>", "<F13>", "<F0>",
                                           "<Ctrl1>", "<CtrlXY>", "!<Media A 1>", "\"a\\n\"",
                                           "<Enter>x", "\"ab\"c", "<>", "\u263A\u263A"));

// The error also says what kind of token was refused and, as a field, the line it is on.
TEST(KeyScript, ErrorCarriesItsCodeAndLine) {
    const struct {
        const char* script;
        KeyScriptErrorCode code;
        uint32_t line;
    } cases[] = {
        {"a\n\"x\\n\"", KeyScriptErrorCode::BadEscape, 2},
        {"\"\xFF\"", KeyScriptErrorCode::UnmappedCharacter, 1},
        {"\"\u4E2D\"", KeyScriptErrorCode::UnmappedCharacter, 1},
        {"\n\n\"open", KeyScriptErrorCode::UnterminatedText, 3},
        {"<Enter>\n# <Foo>\n<Foo>", KeyScriptErrorCode::UnknownKey, 3},
        {"a\r\nb\n\nxy", KeyScriptErrorCode::BadToken, 4},
        {"!<Media A 1>", KeyScriptErrorCode::BadToken, 1},
    };
    for (const auto& c : cases) {
        const KeyScriptResult result = ParseKeyScript(c.script);
        ASSERT_FALSE(result.ok()) << c.script;
        EXPECT_EQ(result.error().code, c.code) << c.script;
        EXPECT_EQ(result.error().where.line, c.line) << c.script;
        EXPECT_EQ(
            result.error().message.rfind("key script line " + std::to_string(c.line) + ": ", 0), 0u)
            << result.error().message;
    }
}

TEST(Headless, SnapshotsEachWaitAndTheExit) {
    // The log is declared before the backend that holds a pointer to it, so it is destroyed later.
    // The same order holds between the backend and the Screen made from it.
    std::ostringstream log;
    auto backend = MakeHeadlessBackend(ParseKeyScript("a b").value(), &log, false);
    Screen s = MakeScreen(backend.get());
    FastWrite(s, "first", 1, 1, 0x07);
    ReadKey(s);
    FastWrite(s, "second", 1, 1, 0x07);
    ReadKey(s);
    FinishScreen(s);
    const std::string text = log.str();
    const size_t one = text.find("=== screen 1: wait ===\nfirst");
    const size_t two = text.find("=== screen 2: wait ===\nsecond");
    // Nothing is drawn between the second wait and FinishScreen, so the exit snapshot repeats
    // "second" under the next number.
    const size_t three = text.find("=== screen 3: exit ===\nsecond");
    EXPECT_NE(one, std::string::npos);
    EXPECT_NE(two, std::string::npos);
    EXPECT_NE(three, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
}

TEST(Headless, AScreenShownBrieflyIsOneSnapshotWithItsReasonAndTakesNoKey) {
    std::ostringstream log;
    auto backend = MakeHeadlessBackend(ParseKeyScript("k").value(), &log, false);
    Screen s = MakeScreen(backend.get());
    FastWrite(s, "answered", 1, 1, 0x07);
    const uint64_t before = ClockMs(s);
    ShowBriefly(s, 1000, "auto");
    // The difference is exact, so the headless clock has to move by the time asked for and not by
    // the time that really passed.
    EXPECT_EQ(ClockMs(s), before + 1000);
    FastWrite(s, "asked", 1, 1, 0x07);
    // Had ShowBriefly consumed the key, this read would find the script exhausted and throw.
    EXPECT_EQ(ReadKey(s), 'k');  // the key is still there for the next wait
    const std::string text = log.str();
    const size_t one = text.find("=== screen 1: auto ===\nanswered");
    const size_t two = text.find("=== screen 2: wait ===\nasked");
    EXPECT_NE(one, std::string::npos) << text;
    EXPECT_NE(two, std::string::npos) << text;
    EXPECT_LT(one, two);
}

TEST(Headless, ExhaustedStopLogsTheScreenAndThrows) {
    std::ostringstream log;
    auto backend = MakeHeadlessBackend(ParseKeyScript("x").value(), &log, false);
    Screen s = MakeScreen(backend.get());
    EXPECT_EQ(ReadKey(s), 'x');
    FastWrite(s, "waiting here", 3, 1, 0x07);
    // The snapshot is written before the exception is thrown, so the log ends with the screen that
    // was waiting. It is numbered 2 because reading 'x' took number 1.
    EXPECT_THROW(ReadKey(s), KeyScriptExhausted);
    const std::string text = log.str();
    EXPECT_NE(text.find("=== screen 2: wait ==="), std::string::npos);
    EXPECT_NE(text.find("waiting here"), std::string::npos);
    EXPECT_EQ(text.find("screen 3"), std::string::npos);
}

TEST(Headless, PressedAheadKeysAreReadWithoutASnapshot) {
    std::ostringstream log;
    auto backend = MakeHeadlessBackend(ParseKeyScript("!a b").value(), &log, false);
    Screen s = MakeScreen(backend.get());
    EXPECT_EQ(ReadKey(s), 'a');
    // A key marked with '!' counts as already pressed, so there is no wait to record. It uses up
    // no number either: the read of 'b' below logs screen 1.
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(ReadKey(s), 'b');
    EXPECT_NE(log.str().find("=== screen 1: wait ==="), std::string::npos);
}

TEST(Headless, MediaActionsApplyWhenTheReaderReachesThemNotOnPolls) {
    std::vector<MediaAction> applied;
    // A null log is allowed and means that no snapshots are written.
    auto backend = MakeHeadlessBackend(
        ParseKeyScript("<Enter> <Media A 2> <Door B open> Y <Media A 0>").value(), nullptr, false);
    // The callback holds a reference to applied, which is declared before the backend and
    // therefore outlives it.
    backend->SetMediaCallback([&](const MediaAction& a) { applied.push_back(a); });
    Screen s = MakeScreen(backend.get());
    EXPECT_EQ(ReadKey(s), kKeyEnter);
    EXPECT_TRUE(applied.empty());
    // The next items are two media actions with Y behind them. A poll reports no key and leaves
    // the actions alone, and the flush neither runs them nor discards Y.
    EXPECT_FALSE(KeyWaiting(s));
    FlushKeyboard(s);
    EXPECT_TRUE(applied.empty());
    // On its way to Y this read passes both actions and applies them in script order.
    EXPECT_EQ(ReadKey(s), 'Y');
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0], (MediaAction{MediaAction::Kind::Insert, 'A', 2, false}));
    EXPECT_EQ(applied[1], (MediaAction{MediaAction::Kind::Door, 'B', 0, true}));
    // The read runs the last action first and only then finds no key left.
    EXPECT_THROW(ReadKey(s), KeyScriptExhausted);
    ASSERT_EQ(applied.size(), 3u);  // the trailing action still took effect
    EXPECT_EQ(applied[2].medium, 0);
}

// A known screen: "Hello" in 1F at the top left, a double corner in 4F bottom right.
Grid KnownGrid() {
    Grid g = BlankGrid();
    const std::string hello = "Hello";
    // CellAt takes the column first, then the row, both counted from 1, hence the + 1 on the
    // zero-based index.
    for (size_t i = 0; i < hello.size(); ++i)
        CellAt(g, static_cast<int>(i) + 1, 1) = Cell{static_cast<uint8_t>(hello[i]), 0x1F};
    CellAt(g, 80, 25) = Cell{0xC9, 0x4F};
    return g;
}

// Spells out the expected text by hand instead of calling the formatter, so the two can disagree.
// Blank cells are written as spaces and no row is trimmed. The last row is 79 spaces plus one
// glyph of three UTF-8 bytes, which makes 82 bytes before the line end.
std::string KnownText() {
    std::string out = "Hello" + std::string(75, ' ') + "\n";
    for (int row = 2; row <= 24; ++row) out += std::string(80, ' ') + "\n";
    out += std::string(79, ' ') + "\xE2\x95\x94\n";  // U+2554
    return out;
}

// Each cell is two upper-case hex digits without separators, so a row has 160 characters. Cells
// nobody wrote to have the attribute 07 of the blank grid.
std::string KnownAttrs() {
    std::string out;
    for (int i = 0; i < 5; ++i) out += "1F";
    for (int i = 5; i < 80; ++i) out += "07";
    out += "\n";
    for (int row = 2; row <= 24; ++row) {
        for (int i = 0; i < 80; ++i) out += "07";
        out += "\n";
    }
    for (int i = 0; i < 79; ++i) out += "07";
    out += "4F\n";
    return out;
}

TEST(ScreenLog, ByteExactWithoutAttributes) {
    EXPECT_EQ(FormatSnapshot(KnownGrid(), 1, "wait", false),
              "=== screen 1: wait ===\n" + KnownText());
}

TEST(ScreenLog, ByteExactWithAttributes) {
    // The number is printed without padding, so 12 simply makes the header one character longer.
    EXPECT_EQ(FormatSnapshot(KnownGrid(), 12, "exit", true),
              "=== screen 12: exit ===\n" + KnownText() + KnownAttrs());
}

TEST(ScreenLog, HeadlessBackendWritesTheSameBytes) {
    std::ostringstream log;
    // An empty script is enough because Finish reads no key. The exit snapshot is then the first
    // one and gets number 1.
    auto backend = MakeHeadlessBackend(ParseKeyScript("").value(), &log, true);
    backend->Finish(KnownGrid());
    EXPECT_EQ(log.str(), "=== screen 1: exit ===\n" + KnownText() + KnownAttrs());
}

TEST(Cp437, GlyphsTheScreenUses) {
    const std::pair<uint8_t, const char*> glyphs[] = {
        {0xB0, "\u2591"}, {0xB1, "\u2592"}, {0xB2, "\u2593"}, {0xDB, "\u2588"},
        {0xDC, "\u2584"}, {0xFB, "\u221A"}, {0xFE, "\u25A0"}, {0xC4, "\u2500"},
        {0xCD, "\u2550"}, {0xDA, "\u250C"}, {0xBC, "\u255D"}, {0x00, " "},
        {0xFF, " "},      {'A', "A"},       {0x7F, "\u2302"}, {0x84, "\u00E4"},
    };
    // int{ch} makes a failure print the code as a number; a uint8_t would be printed as a
    // character.
    for (auto [ch, utf8] : glyphs) EXPECT_EQ(Cp437ToUtf8(ch), utf8) << int{ch};
    // Codes 0x00 and 0xFF also print as a blank, so they are left out together with the space
    // itself. The remaining codes must survive the trip to Unicode and back, which also means that
    // no two of them may share a character.
    for (int ch = 1; ch < 255; ++ch) {
        if (ch == ' ') continue;
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(ch))), ch) << ch;
    }
}

}  // namespace
}  // namespace kvx::kit

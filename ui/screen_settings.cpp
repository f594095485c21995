// Screen settings and the screen commands: colour strings, frame styles, monochrome
// rules, the main screen with its top and bottom lines, redraw, GOTOXY, BEEP, DELAY, the
// copy window, the ProgressMark and the settings applied while the script is stored.
#include "ui/screen_settings.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr uint8_t kWideChar = 0xDB;
// This value is refused even where equal foreground and background are allowed, so neither "FF"
// nor "WHITEONWHITE" can be set.
constexpr uint8_t kInvalidColour = 0xFF;
constexpr int kTopRow = 1;
constexpr int kBottomRow = kit::kScreenRows;
constexpr size_t kMaxHexColourDigits = 2;
constexpr uint8_t kMonoVideoMode = 7;

struct ColourName {
    std::string_view name;
    uint8_t value = 0;
};

// Names are in upper case because the lookup is exact. None of them contains "ON", so the first
// "ON" in a colour string is the separator, as in "BROWNONBLUE". Values stay within 0 to 15 so
// that each fits half of an attribute byte.
constexpr std::array<ColourName, 16> kColourNames{{
    {"BLACK", 0},
    {"BLUE", 1},
    {"GREEN", 2},
    {"CYAN", 3},
    {"RED", 4},
    {"MAGENTA", 5},
    {"BROWN", 6},
    {"LIGHTGRAY", 7},
    {"DARKGRAY", 8},
    {"LIGHTBLUE", 9},
    {"LIGHTGREEN", 10},
    {"LIGHTCYAN", 11},
    {"LIGHTRED", 12},
    {"LIGHTMAGENTA", 13},
    {"YELLOW", 14},
    {"WHITE", 15},
}};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects a character that IsHexDigit has accepted; whatever is not 0-9 or a-f is taken as an
// upper case digit, so 'B' gives 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::optional<uint8_t> ColourByName(std::string_view name) {
    for (const ColourName& c : kColourNames)
        if (c.name == name) return c.value;
    return std::nullopt;
}

// Word n (0-based) of a span of words, or empty.
std::string_view WordAt(std::span<const std::string> words, size_t n) {
    // A missing operand therefore looks the same as an empty one. The view points into the
    // caller's words and must not outlive them.
    return n < words.size() ? std::string_view(words[n]) : std::string_view();
}

// Columns count from 1 and the saved array from 0, hence the col - 1 here and in SaveRow.
void RestoreRow(kit::Screen& s, int row, const std::array<kit::Cell, kit::kScreenCols>& saved) {
    for (int col = 1; col <= kit::kScreenCols; ++col)
        kit::CellAt(s.grid, col, row) = saved[static_cast<size_t>(col - 1)];
}

void SaveRow(const kit::Screen& s, int row, std::array<kit::Cell, kit::kScreenCols>& saved) {
    for (int col = 1; col <= kit::kScreenCols; ++col)
        saved[static_cast<size_t>(col - 1)] = kit::CellAt(s.grid, col, row);
}

// Shared by the top and bottom lines: puts back the bare row if the text changed, strips the
// quotes, then places the text left, right or centred. The flag is a reference to the caller's
// setting and is cleared here, so one change causes at most one restore.
void DrawScreenLine(Run& run, const std::string& stored, bool& changed,
                    const std::array<kit::Cell, kit::kScreenCols>& saved, int row, uint8_t attr) {
    kit::Screen& s = run.screen;
    // FastWrite is only given the new text, so without the restore a shorter text would leave the
    // ends of the old one showing. Before BuildMainScreen has saved the rows there is nothing to
    // put back.
    if (changed && run.screen_settings.rows_saved) RestoreRow(s, row, saved);
    changed = false;
    std::string text = stored;
    // One quote is dropped from each end independently. For a lone quote the first step empties
    // the text, which is why the second tests for empty again.
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    // Leaving only after the restore lets an empty text wipe the previous line.
    if (text.empty()) return;
    const std::string trimmed(TrimBlanks(text));
    int col = 1;
    // A leading .L or .R picks the side and is not shown; the text after it is trimmed.
    if (trimmed.size() >= 2 && trimmed[0] == '.' &&
        (trimmed[1] == 'L' || trimmed[1] == 'l' || trimmed[1] == 'R' || trimmed[1] == 'r')) {
        const bool right = trimmed[1] == 'R' || trimmed[1] == 'r';
        text = std::string(TrimBlanks(std::string_view(trimmed).substr(2)));
        // Ends the text at the output window's right edge: with x2 at 80 and 10 characters it
        // starts in column 71 and ends in column 80.
        col = right ? s.output.x2 - static_cast<int>(text.size()) + 1 : 1;
    } else {
        // The centred text is not trimmed, so blanks inside the quotes count towards its width and
        // shift it.
        col = HalfUp(kit::kScreenCols - static_cast<int>(text.size()), 2);
    }
    // Text wider than the space gives a column below 1 and is made to start in column 1 instead.
    kit::FastWrite(s, text, row, std::max(col, 1), attr);
}

}  // namespace

// The screen holds its own copies, so call this again after changing any of these settings.
void SyncKitSettings(Run& run) {
    kit::Screen& s = run.screen;
    const ScreenSettings& st = run.screen_settings;
    s.shadow = st.shadows;
    s.shadow_attr = st.shadow_attr;
    s.direct_video = st.direct_video;
}

// Builds the value digit by digit, so "B1" gives 11 * 16 + 1 = 177. Blanks around the word are
// ignored, but an empty word is an error.
uint8_t ReadBackgroundChar(Run& run, std::string_view word) {
    const std::string w(TrimBlanks(word));
    bool ok = !w.empty() && w.size() <= kMaxHexColourDigits;
    int value = 0;
    // A word too long for a byte is refused before its digits are added up.
    for (char c : w) {
        if (!ok) break;
        if (!IsHexDigit(c))
            ok = false;
        else
            value = value * 16 + HexValue(c);
    }
    if (!ok) ScriptError(run, "background " + std::string(word));
    return static_cast<uint8_t>(value);
}

// ---- colour strings ----

ColourParse ParseColourString(std::string_view word, bool allow_same) {
    ColourParse result;
    // The word is not trimmed: "YELLOWONBLUE" is accepted, while "YELLOW ON BLUE" fails because
    // "YELLOW " matches no name.
    const std::string w = UpperCase(word);
    if (w.empty()) return result;
    int attr = 0;
    // The two forms cannot be confused, since the "ON" of the name form contains letters that are
    // not hex digits. Checking the length first keeps the sum within a byte.
    if (std::all_of(w.begin(), w.end(), IsHexDigit)) {
        if (w.size() > kMaxHexColourDigits) {
            result.error = ColourError::TooLong;
            return result;
        }
        for (char c : w) attr = attr * 16 + HexValue(c);
    } else {
        const size_t on = w.find("ON");
        const std::optional<uint8_t> fg =
            on == std::string::npos ? std::nullopt : ColourByName(w.substr(0, on));
        const std::optional<uint8_t> bg =
            on == std::string::npos ? std::nullopt : ColourByName(w.substr(on + 2));
        if (!fg || !bg) {
            result.error = ColourError::WindowColors;
            return result;
        }
        // Foreground goes in the low four bits and background in the high four: "YELLOWONBLUE"
        // gives 14 + 16 * 1 = 30, the same as "1E".
        attr = *fg + 16 * *bg;
    }
    if (attr == kInvalidColour) {
        result.error = ColourError::WindowColors;
        return result;
    }
    // "44" is refused here unless allow_same is set, and so is the single digit "0", which means
    // black on black.
    if (!allow_same && (attr & 0x0F) == (attr >> 4)) {
        result.error = ColourError::SameColours;
        return result;
    }
    result.attr = static_cast<uint8_t>(attr);
    return result;
}

std::string_view ColourErrorText(ColourError error) {
    switch (error) {
        case ColourError::TooLong:
            return "color string too long";
        case ColourError::WindowColors:
            return "window colors";
        case ColourError::SameColours:
            return "background/foreground colors same";
        case ColourError::None:
            break;
    }
    return {};
}

// Monochrome mode returns before the word is parsed, so a bad colour string raises no error there.
uint8_t ReadColourString(Run& run, std::string_view word, bool allow_same) {
    if (run.settings.monochrome_mode) return kPlainAttr;
    const ColourParse parse = ParseColourString(word, allow_same);
    if (parse.error != ColourError::None) ScriptError(run, ColourErrorText(parse.error));
    return parse.attr;
}

// ---- frame styles ----

std::optional<FrameStyle> ParseFrameStyle(std::string_view word) {
    const std::string w = UpperCase(TrimBlanks(word));
    if (w == "DOUBLE") return FrameStyle::Double;
    if (w == "SINGLE") return FrameStyle::Single;
    if (w == "WIDE") return FrameStyle::Wide;
    if (w == "NONE") return FrameStyle::None;
    return std::nullopt;
}

// NONE yields blanks rather than no characters, so the result can be assigned to the screen's
// frame for any style.
kit::FrameChars FrameCharsFor(FrameStyle style) {
    switch (style) {
        case FrameStyle::Double:
            return kit::kDoubleFrame;
        case FrameStyle::Single:
            return kit::kSingleFrame;
        case FrameStyle::Wide:
            return kit::FrameChars{kWideChar, kWideChar, kWideChar, kWideChar,
                                   kWideChar, kWideChar, kWideChar, kWideChar};
        case FrameStyle::None:
            break;
    }
    return kit::FrameChars{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}

FrameStyle ReadFrameStyle(Run& run, std::string_view word) {
    const std::optional<FrameStyle> style = ParseFrameStyle(word);
    if (!style) ScriptError(run, "unrecognized window border type");
    // Safe to dereference only because ScriptError does not return.
    return *style;
}

// ---- monochrome ----

void ApplyMonochromeAtStart(Run& run) {
    ScreenSettings& st = run.screen_settings;
    const vpc::MachineFacts& facts = run.pc.profile.facts;
    const std::string adapter = UpperCase(facts.video);
    // Any adapter name containing HGC counts, whereas VGA and MCGA must match in full.
    const bool hercules = adapter.find("HGC") != std::string::npos;
    const bool mode7 = vpc::BiosVideoMode(run.pc) == kMonoVideoMode;
    st.vga = adapter == "VGA";
    st.mono_hardware = mode7 || hercules;
    if ((adapter == "VGA" || adapter == "MCGA") && facts.monochrome_display)
        run.settings.monochrome_mode = true;
    if (st.mono_hardware) run.settings.monochrome_mode = true;
    // The mode is only ever switched on here, so one already set before the call also leads to the
    // attribute changes below.
    if (!run.settings.monochrome_mode) return;
    // These are copies, so a later change of mono_menu_attr does not reach them.
    st.popup_attr = st.mono_menu_attr;
    st.attention_attr = st.mono_menu_attr;
    st.screen_attr = st.mono_menu_attr;
    st.bottom_line_attr = st.mono_menu_attr;
    run.screen.text_attr = st.mono_menu_attr;
}

// Asks for the video mode on each call, so a switch to mode 7 after start-up is noticed too.
uint8_t MonoAdjusted(const Run& run, uint8_t attr) {
    const ScreenSettings& st = run.screen_settings;
    const bool mono = st.mono_hardware || run.settings.monochrome_mode ||
                      vpc::BiosVideoMode(run.pc) == kMonoVideoMode;
    return mono ? st.mono_menu_attr : attr;
}

// ---- the main screen ----

void BuildMainScreen(Run& run) {
    kit::Screen& s = run.screen;
    ScreenSettings& st = run.screen_settings;
    SyncKitSettings(run);
    // The main border is the current frame only while this one window is made; both the failure
    // and the success path then switch to the popup border.
    s.frame = FrameCharsFor(st.main_border);
    kit::WindowSpec main;
    main.rect = kit::kFullScreen;
    main.framed = st.main_border != FrameStyle::None;
    main.clear = true;
    main.window_attr = st.screen_attr;
    main.frame_attr = st.screen_attr;
    main.header_attr = st.screen_attr;
    if (!kit::MakeWindow(s, st.main_window, main)) {
        s.frame = FrameCharsFor(st.popup_border);
        WindowFailure(run);
    }
    s.frame = FrameCharsFor(st.popup_border);
    s.fill_char = st.background_char;
    s.text_attr = st.screen_attr;
    kit::ClearOutputWindow(s);
    kit::Refresh(s);
    // The rows must be saved after the clear and before the lines are drawn, so that they hold the
    // bare background or frame that DrawScreenLine later puts back.
    SaveRow(s, kBottomRow, st.saved_bottom_row);
    SaveRow(s, kTopRow, st.saved_top_row);
    st.rows_saved = true;
    if (!st.bottom_line.empty()) DrawBottomLine(run);
    DrawTopLine(run);
}

void RedrawScreen(Run& run) {
    kit::Screen& s = run.screen;
    ScreenSettings& st = run.screen_settings;
    s.fill_char = st.background_char;
    kit::ClearOutputWindow(s);
    run.messages.persistent = PersistentRect{};
    if (!st.bottom_line.empty()) DrawBottomLine(run);
    if (!st.top_line.empty()) DrawTopLine(run);
}

void DrawBottomLine(Run& run) {
    ScreenSettings& st = run.screen_settings;
    DrawScreenLine(run, st.bottom_line, st.bottom_line_changed, st.saved_bottom_row, kBottomRow,
                   st.bottom_line_attr);
}

void DrawTopLine(Run& run) {
    ScreenSettings& st = run.screen_settings;
    DrawScreenLine(run, st.top_line, st.top_line_changed, st.saved_top_row, kTopRow,
                   st.top_line_attr);
}

// Relies on the vga flag that ApplyMonochromeAtStart sets, so it must run after that.
void BrightBackgrounds(Run& run) {
    if (!run.screen_settings.vga) kit::SetBlink(run.screen, false);
}

// ---- copy window and progress mark ----

void OpenProgressWindow(Run& run, uint8_t attr, int top, int height, std::string_view header) {
    ScreenSettings& st = run.screen_settings;
    // While the window is open, a further call changes nothing: its attribute, position and header
    // are ignored.
    if (kit::WindowOpen(run.screen, st.copy_window)) return;
    // With the defaults, top 15 and height 6, the frame covers rows 14 to 22.
    const kit::Rect rect{kCopyWindowLeft, top - 1, kCopyWindowRight, top + height + 1};
    OpenMessageFrame(run, st.copy_window, rect, attr, true, FrameFailure::EndRun,
                     header.empty() ? std::string_view("NONE") : header);
}

void CloseProgressWindow(Run& run) {
    kit::RemoveWindow(run.screen, run.screen_settings.copy_window);
}

void ProgressMark(Run& run) {
    kit::Screen& s = run.screen;
    const kit::Cell under = kit::ReadCellAtCursor(s);
    if (kit::OnScreen(s.cursor.col, s.cursor.row))
        kit::CellAt(s.grid, s.cursor.col, s.cursor.row) = kit::Cell{kProgressMarkChar, under.attr};
    // The cursor stops in the last column and does not wrap, so further marks overwrite that cell.
    if (s.cursor.col < kit::kScreenCols) ++s.cursor.col;
}

// ---- script side ----

bool ApplyLoadTimeSetting(Run& run, std::span<const std::string> words) {
    const std::string keyword = UpperCase(WordAt(words, 0));
    const std::string_view operand = WordAt(words, 1);
    ScreenSettings& st = run.screen_settings;
    if (keyword == "SETSCREENATTRTO") {
        // In monochrome mode ReadColourString gives 07 and MonoAdjusted then replaces it with the
        // mono menu attribute.
        st.screen_attr = MonoAdjusted(run, ReadColourString(run, operand, false));
        run.screen.text_attr = st.screen_attr;
    } else if (keyword == "SETMONOMENUATTRTO") {
        st.mono_menu_attr = ReadColourString(run, operand, false);
    } else if (keyword == "SETBACKGROUNDCHARTO") {
        st.background_char = ReadBackgroundChar(run, operand);
        run.screen.fill_char = st.background_char;
    } else if (keyword == "SETMAINBORDERTO") {
        // Only stored here; the border takes effect when BuildMainScreen reads it, and the popup
        // border likewise.
        st.main_border = ReadFrameStyle(run, operand);
    } else if (keyword == "SETPOPUPBORDERTO") {
        st.popup_border = ReadFrameStyle(run, operand);
    } else if (keyword == "SETDIRECTVIDEO") {
        // Any operand other than ON, even a missing one, switches direct video off without an
        // error.
        st.direct_video = UpperCase(TrimBlanks(operand)) == "ON";
        SyncKitSettings(run);
    } else {
        return false;
    }
    return true;
}

}  // namespace kvx

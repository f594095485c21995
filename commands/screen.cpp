// The screen commands: colours and attributes, the background character, shadows and
// sound, the top and bottom lines, CLEARSCREEN, GOTOXY, BEEP, DELAY, the copy window and
// PRESSANYKEY.
#include <optional>
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr std::string_view kBlankString = "BLANKSTRING";

// The text after the keyword and one blank on the statement line, trimmed and cut.
std::string LineTextOperand(const Run& run) {
    const std::string& text = run.statement_text;
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) return {};
    at += run.words[1].size();
    if (at < text.size() && text[at] == ' ') ++at;
    std::string rest =
        at < text.size() ? std::string(TrimBlanks(std::string_view(text).substr(at))) : "";
    if (rest.size() > kScreenLineMaxChars) rest.resize(kScreenLineMaxChars);
    return rest;
}

// How an attribute command reads its colour: whether monochrome displays replace it with
// the mono menu attribute, and whether equal foreground and background are accepted.
struct AttrRule {
    bool mono_replaced = true;
    bool same_colours_allowed = false;
};
constexpr AttrRule kColourAttr{};
constexpr AttrRule kMonoMenuAttr{.mono_replaced = false};
constexpr AttrRule kShadowAttr{.mono_replaced = false, .same_colours_allowed = true};

void SetAttr(Run& run, uint8_t ScreenSettings::*member, AttrRule rule) {
    const uint8_t attr = ReadColourString(run, run.words[2], rule.same_colours_allowed);
    run.screen_settings.*member = rule.mono_replaced ? MonoAdjusted(run, attr) : attr;
}

// SETSCREENATTRTO colour
void SetScreenAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::screen_attr, kColourAttr);
    run.screen.text_attr = run.screen_settings.screen_attr;
    RedrawScreen(run);
}
// SETMONOMENUATTRTO colour
void SetMonoMenuAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::mono_menu_attr, kMonoMenuAttr);
}
// SETPOPUPATTRTO colour
void SetPopupAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::popup_attr, kColourAttr);
}
// SETATTENTIONATTRTO colour
void SetAttentionAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::attention_attr, kColourAttr);
}
// SETBOTTOMLINEATTRTO colour
void SetBottomLineAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::bottom_line_attr, kColourAttr);
}
// SETTOPLINEATTRTO colour
void SetTopLineAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::top_line_attr, kColourAttr);
}
// SETSHADOWATTRTO colour (equal colours allowed)
void SetShadowAttrStatement(Run& run) {
    SetAttr(run, &ScreenSettings::shadow_attr, kShadowAttr);
    SyncKitSettings(run);
}
// SETBACKGROUNDCHARTO hexbyte
void SetBackgroundCharStatement(Run& run) {
    run.screen_settings.background_char = ReadBackgroundChar(run, run.words[2]);
    RedrawScreen(run);
}
// SETMAINBORDERTO / SETPOPUPBORDERTO / SETDIRECTVIDEO: applied while loading only.
void LoadTimeOnlyStatement(Run&) {}
// SETSHADOWS ON|OFF
void SetShadowsStatement(Run& run) {
    run.screen_settings.shadows = ReadOnOff(run, run.words[2], "SetShadows");
    SyncKitSettings(run);
}
// SETSOUND ON|OFF
void SetSoundStatement(Run& run) {
    run.screen_settings.sound = ReadOnOff(run, run.words[2], "SetSound");
}
// SETBOTTOMLINETO text | BLANKSTRING
void SetBottomLineStatement(Run& run) {
    std::string text = LineTextOperand(run);
    if (UpperCase(text) == kBlankString) text.clear();
    run.screen_settings.bottom_line = text;
    run.screen_settings.bottom_line_changed = true;
    DrawBottomLine(run);
}
// SETTOPLINETO text | BLANKSTRING
void SetTopLineStatement(Run& run) {
    std::string text = LineTextOperand(run);
    if (UpperCase(text) == kBlankString) text.clear();
    run.screen_settings.top_line = text;
    run.screen_settings.top_line_changed = true;
    DrawTopLine(run);
}
// CLEARSCREEN
void ClearScreenStatement(Run& run) {
    RedrawScreen(run);
}

// One coordinate of @XY(x,y): CENTER/CENTERIT 255, WHERENOW 254, else a whole number.
std::optional<int32_t> ReadXyValue(std::string_view text) {
    const std::string word = UpperCase(TrimBlanks(text));
    if (word == "CENTER") return kCenterItValue;
    const NumberReading reading = ReadNumber(word);
    if (!reading.ok()) return std::nullopt;
    return reading.value;
}

// GOTOXY @XY(x,y)
void GotoXyStatement(Run& run) {
    kit::Screen& s = run.screen;
    const std::string word(TrimBlanks(run.words[2]));
    const std::string upper = UpperCase(word);
    constexpr std::string_view kPrefix = "@XY(";
    const size_t comma = word.find(',');
    if (upper.rfind(kPrefix, 0) != 0 || word.size() < kPrefix.size() + 1 || word.back() != ')' ||
        comma == std::string::npos || comma < kPrefix.size())
        ScriptError(run, "GoToXY values");
    const std::string_view inner =
        std::string_view(word).substr(kPrefix.size(), word.size() - kPrefix.size() - 1);
    const size_t split = comma - kPrefix.size();
    const std::optional<int32_t> x = ReadXyValue(inner.substr(0, split));
    const std::optional<int32_t> y = ReadXyValue(inner.substr(split + 1));
    if (!x || !y) ScriptError(run, "GoToXY values");
    const int width = kit::RectWidth(s.output);
    const int height = kit::RectHeight(s.output);
    int col = *x;
    int row = *y;
    if (col == kCenterItValue) col = HalfUp(width - 1, 2);
    if (row == kCenterItValue) row = HalfUp(height - 1, 2);
    // WHERENOW keeps that coordinate where the cursor is.
    if (col == kWhereNowValue) col = kit::CursorColumn(s);
    if (row == kWhereNowValue) row = kit::CursorRow(s);
    if (col < 1 || col > width || row < 1 || row > height) return;
    kit::MoveCursor(s, col, row);
}

// BEEP
void BeepStatement(Run& run) {
    if (!run.screen_settings.sound) return;
    kit::Bell(run.screen);
    kit::Delay(run.screen, kBeepMs);
}

// DELAY milliseconds
void DelayStatement(Run& run) {
    const NumberReading reading = ReadNumber(run.words[2]);
    if (reading.value > 0) kit::Delay(run.screen, static_cast<uint32_t>(reading.value));
}

// OPENCOPYWINDOW colour
void OpenCopyWindowStatement(Run& run) {
    if (kit::WindowOpen(run.screen, run.screen_settings.copy_window))
        ScriptError(run, "opening already open copy window");
    const uint8_t attr = ReadColourString(run, run.words[2], false);
    OpenProgressWindow(run, attr);
}

// CLOSECOPYWINDOW
void CloseCopyWindowStatement(Run& run) {
    CloseProgressWindow(run);
}

// PRESSANYKEY
void PressAnyKeyStatement(Run& run) {
    PressKeyOrQuit(run, false);
    kit::Write(run.screen, "\r\n");
}

constexpr CommandRow kScreenRows[] = {
    {"SETSCREENATTRTO", SetScreenAttrStatement},
    {"SETMONOMENUATTRTO", SetMonoMenuAttrStatement},
    {"SETPOPUPATTRTO", SetPopupAttrStatement},
    {"SETATTENTIONATTRTO", SetAttentionAttrStatement},
    {"SETBOTTOMLINEATTRTO", SetBottomLineAttrStatement},
    {"SETTOPLINEATTRTO", SetTopLineAttrStatement},
    {"SETSHADOWATTRTO", SetShadowAttrStatement},
    {"SETBACKGROUNDCHARTO", SetBackgroundCharStatement},
    {"SETMAINBORDERTO", LoadTimeOnlyStatement},
    {"SETPOPUPBORDERTO", LoadTimeOnlyStatement},
    {"SETDIRECTVIDEO", LoadTimeOnlyStatement},
    {"SETSHADOWS", SetShadowsStatement},
    {"SETSOUND", SetSoundStatement},
    {"SETBOTTOMLINETO", SetBottomLineStatement},
    {"SETTOPLINETO", SetTopLineStatement},
    {"CLEARSCREEN", ClearScreenStatement},
    {"GOTOXY", GotoXyStatement},
    {"BEEP", BeepStatement},
    {"DELAY", DelayStatement},
    {"OPENCOPYWINDOW", OpenCopyWindowStatement},
    {"CLOSECOPYWINDOW", CloseCopyWindowStatement},
    {"PRESSANYKEY", PressAnyKeyStatement},
};

}  // namespace

std::span<const CommandRow> ScreenRows() {
    return kScreenRows;
}

}  // namespace kvx

// The installer's screen settings (colours, borders, background, top and bottom lines,
// sound, shadows) with their defaults, colour strings and frame styles, and the screen
// commands of the script: the main screen and its redraw, GOTOXY, BEEP, DELAY, the copy
// window and the load-time settings applied while the script is stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ui_state.h"
#include "ui/kit/cells.h"
#include "ui/kit/screen.h"

namespace kvx {

struct Run;

// What an empty colour string, and every colour string in monochrome mode, gives.
inline constexpr uint8_t kPlainAttr = 0x07;
inline constexpr size_t kScreenLineMaxChars = 128;  // top and bottom line texts
inline constexpr uint8_t kProgressMarkChar = 0xFE;
inline constexpr int kScreenLineBatch = 100;  // script lines per ProgressMark
inline constexpr uint32_t kBeepHz = 500;
inline constexpr uint32_t kBeepMs = 100;
// Copy (progress) window: columns 4 to 76, rows top - 1 to top + height + 1.
inline constexpr int kCopyWindowLeft = 4;
inline constexpr int kCopyWindowRight = 76;
inline constexpr int kCopyWindowTop = 15;
inline constexpr int kCopyWindowHeight = 6;

// ---- colour strings ----
enum class ColourError : uint8_t { None, TooLong, WindowColors, SameColours };

struct ColourParse {
    uint8_t attr = kPlainAttr;
    ColourError error = ColourError::None;
};

// Reads one colour string: one or two hex digits, or FOREGROUND + "ON" + BACKGROUND in
// colour names (any case). Empty gives 07. allow_same accepts equal foreground and
// background (the shadow attribute). Monochrome handling is not applied here.
ColourParse ParseColourString(std::string_view word, bool allow_same);
// The script error text for an error ("color string too long", "window colors",
// "background/foreground colors same").
std::string_view ColourErrorText(ColourError error);
// The attribute a colour string gives in this run: 07 in monochrome mode, else the parse;
// a bad string is a script error (does not return).
uint8_t ReadColourString(Run& run, std::string_view word, bool allow_same);

// ---- frame styles ----
// DOUBLE, SINGLE, WIDE or NONE in any case; nothing for any other name.
std::optional<FrameStyle> ParseFrameStyle(std::string_view word);
kit::FrameChars FrameCharsFor(FrameStyle style);
// As ParseFrameStyle; any other name is the script error "unrecognized window border type".
FrameStyle ReadFrameStyle(Run& run, std::string_view word);

// ---- monochrome ----
// After detection: reads the machine's adapter and video mode (VGA; monochrome hardware:
// mode 7 or a Hercules adapter) and sets MonochromeMode for monochrome hardware or an
// MCGA/VGA on a monochrome display. With MonochromeMode set, the popup, attention, screen
// and bottom line attributes and the current text attribute become the mono menu attribute.
void ApplyMonochromeAtStart(Run& run);
// An attribute being set by a command: the mono menu attribute on monochrome hardware or
// in monochrome mode, else the attribute itself.
uint8_t MonoAdjusted(const Run& run, uint8_t attr);

// ---- the main screen ----
// Builds the full-screen main window in the screen attribute (framed in the main border
// unless NONE), makes the popup border the frame for every later window, saves rows 1 and
// 25 and draws the bottom and top lines. A window that cannot be made ends the run
// through WindowFailure.
void BuildMainScreen(Run& run);
// Clears the current output window with the background character in the current text
// attribute, forgets the PersistentWindow and draws the bottom and top lines.
void RedrawScreen(Run& run);
// Draw the line texts into rows 25 and 1 (saved row first when the text was changed).
void DrawBottomLine(Run& run);
void DrawTopLine(Run& run);
// Switches blinking off so bit 7 gives bright backgrounds, except on a VGA.
void BrightBackgrounds(Run& run);

// ---- copy window and progress mark ----
// Opens the progress window (columns 4 to 76, rows top - 1 to top + height + 1) when it is
// not open; a window that cannot be made is WindowFailure. Header "" means none.
void OpenProgressWindow(Run& run, uint8_t attr, int top = kCopyWindowTop,
                        int height = kCopyWindowHeight, std::string_view header = {});
void CloseProgressWindow(Run& run);
// Writes FE hex at the cursor in the attribute already there; the cursor moves right.
void ProgressMark(Run& run);

// Hands the shadow, shadow attribute and direct-video settings to the kit.
void SyncKitSettings(Run& run);
// A SETBACKGROUNDCHARTO operand: one or two hex digits ("background " + word otherwise).
uint8_t ReadBackgroundChar(Run& run, std::string_view word);

// ---- script side ----
// While the script is stored: applies SETSCREENATTRTO, SETMONOMENUATTRTO,
// SETBACKGROUNDCHARTO, SETMAINBORDERTO, SETPOPUPBORDERTO and SETDIRECTVIDEO lines at once
// (nothing is redrawn). words[0] is the keyword (upper case). Returns true when the line
// was one of them. Bad operands are script errors.
bool ApplyLoadTimeSetting(Run& run, std::span<const std::string> words);

}  // namespace kvx

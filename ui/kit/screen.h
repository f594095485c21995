// The kit's screen state and its operations: stacked framed windows with shadows, direct
// writes, attributes, the output window, the cursor, the keyboard, delays and the key
// tables of the line editor and the pick list. All drawing goes into Screen::grid; the
// backend is shown the grid whenever the program reads or polls a key or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/backend.h"
#include "ui/kit/cells.h"
#include "ui/kit/keys.h"

namespace kvx::kit {

// Commands of the line editor. A key maps to one; values from UserExit upward end the
// editing and are reported as the ending command.
enum class EditCommand : uint8_t {
    None = 0,  // the key does nothing
    Enter,
    Escape,
    Left,
    Right,
    WordLeft,
    WordRight,
    Home,
    End,
    Backspace,
    DeleteChar,
    DeleteToEnd,
    DeleteLine,
    ToggleInsert,
    Restore,  // back to the text the editing started with
    UserExit = 20,
};

// Commands of the pick list. Values from User upward end the list and are reported.
enum class PickCommand : uint8_t {
    None = 0,  // the key does nothing
    Select,    // Enter: ends the list
    Escape,    // ends the list
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Toggle,     // multiple selection: the current item in or out of the selected set
    ToggleAll,  // multiple selection: all out when the current is in, else all in
    User = 15,
};

// The editor's user-exit command that QuitKey yields in the installer.
inline constexpr EditCommand kEditQuitCommand = EditCommand::UserExit;
// The pick list's user command that QuitKey yields in the installer.
inline constexpr PickCommand kPickQuitCommand = PickCommand::User;

struct WindowHandle {
    int id = 0;  // 0: none
    bool operator==(const WindowHandle&) const = default;
};
inline constexpr WindowHandle kNoWindow{};

struct WindowSpec {
    Rect rect{};  // outer corners, absolute
    bool framed = true;
    bool clear = true;          // fill the interior with blanks in window_attr
    bool keep_contents = true;  // the window's cells survive re-stacking (always so here)
    uint8_t window_attr = kDefaultAttr;
    uint8_t frame_attr = kDefaultAttr;
    uint8_t header_attr = kDefaultAttr;
    std::string header;  // centred in the top frame line, cut to the inner width
};

// One window of the stack; what lies beneath it is kept until it is removed.
struct Window {
    WindowHandle handle{};
    WindowSpec spec{};
    bool shadow = false;        // drawn with a shadow
    SavedRect beneath{};        // frame rectangle plus shadow area
    Rect prev_output{};         // output window before this one was made
    CursorState prev_cursor{};  // cursor before this one was made
    uint8_t prev_text_attr = kDefaultAttr;
    uint8_t shadow_attr = 0x07;  // the shadow's attribute when it was drawn
    size_t cost_bytes = 0;       // taken from the window memory budget
};

inline constexpr size_t kDefaultWindowMemoryBytes = 64 * 1024;

struct Screen {
    Grid grid = BlankGrid();
    Backend* backend = nullptr;  // may be null for pure drawing; keys then throw

    std::vector<Window> windows;  // bottom first
    int next_window_id = 1;
    size_t window_memory_bytes = kDefaultWindowMemoryBytes;  // budget for saved cells
    size_t window_memory_used = 0;

    FrameChars frame = kSingleFrame;
    bool shadow = true;
    uint8_t shadow_attr = 0x07;
    uint8_t text_attr = kDefaultAttr;
    uint8_t fill_char = ' ';
    Rect output = kFullScreen;  // the output window
    CursorState cursor{};
    // A character was written in the last column: the next one starts a new line first,
    // so a line that fills the window followed by a line end leaves no empty line.
    bool wrap_pending = false;
    bool blink = true;  // off: bit 7 gives a bright background
    bool direct_video = true;

    std::optional<uint8_t> pending_scan;  // second byte of an extended key
    std::map<KeyCode, EditCommand> edit_keys;
    std::map<KeyCode, PickCommand> pick_keys;
};

// A screen with blank cells, the default key tables and the given backend (may be null).
Screen MakeScreen(Backend* backend);

// ---- windows ----
// Saves what lies beneath, draws the frame and header in the current FrameChars, adds a
// shadow when the shadow setting is on and there is room (x2 + 2 <= 80 and y2 < 25),
// clears the interior when asked, and makes the interior the output window with the
// cursor at its top left and the text attribute the window attribute. Returns false (and
// changes nothing) when the rectangle is not on the screen, a framed window is smaller
// than 3 x 3, or the window memory budget cannot hold the saved cells.
bool MakeWindow(Screen& s, WindowHandle& handle, const WindowSpec& spec);
// Puts back what lay beneath, restores the output window, cursor and text attribute of
// before, and sets the handle to none. A window below others is taken out without
// disturbing those above it. A handle of none (or unknown) does nothing.
void RemoveWindow(Screen& s, WindowHandle& handle);
// Removes every window, topmost first.
void RemoveAllWindows(Screen& s);
bool WindowOpen(const Screen& s, WindowHandle handle);
// Memory the budget still has for windows.
size_t WindowMemoryFree(const Screen& s);

// ---- rectangles and frames ----
SavedRect SaveRect(const Screen& s, const Rect& r);  // the part on the screen
void RestoreRect(Screen& s, const SavedRect& saved);
// A frame in the current FrameChars with the header centred in the top line and cut to
// the inner width (x2 - x1 - 1). The interior is left alone.
void DrawFrame(Screen& s, const Rect& r, uint8_t frame_attr, uint8_t header_attr,
               std::string_view header);
// First column of a header of this length centred in the top line of r.
int HeaderColumn(const Rect& r, size_t header_length);
// Paints the shadow attribute over the shadow area of r (2 columns right of it on rows
// y1+1..y2+1, row y2+1 from column x1+2), as far as it lies on the screen.
void DrawShadow(Screen& s, const Rect& r);
// Whether a window at r gets a shadow: the setting is on and x2 + 2 <= 80, y2 < 25.
bool ShadowFits(const Screen& s, const Rect& r);

// ---- writing ----
// Writes at the cursor in the output window in the text attribute; the cursor advances,
// wraps at the right edge and the window scrolls up at the bottom. CR goes to column 1,
// LF to the next line, BS one column back, BEL rings the bell.
void Write(Screen& s, std::string_view text);
void WriteLine(Screen& s, std::string_view text);  // Write, then CR LF
// Straight into the cells at absolute (col, row), clipped at the screen edge; the cursor
// stays where it is.
void FastWrite(Screen& s, std::string_view text, int row, int col, uint8_t attr);
// As FastWrite, with row and column relative to the output window (1 = first).
void FastWriteWindow(Screen& s, std::string_view text, int row, int col, uint8_t attr);
// Sets the attribute of count cells from absolute (col, row) on, continuing on the next
// rows; the characters are untouched.
void ChangeAttribute(Screen& s, int count, int row, int col, uint8_t attr);
void ChangeAttributeWindow(Screen& s, int count, int row, int col, uint8_t attr);

// ---- output window ----
// Sets the output window (clipped to the screen) and puts the cursor at its top left.
void SetOutputWindow(Screen& s, const Rect& r);
// Fills the output window with the fill character in the text attribute; cursor to top
// left.
void ClearOutputWindow(Screen& s);
// Fills from the cursor to the end of its row of the output window.
void ClearToEndOfLine(Screen& s);

// ---- cursor ----
CursorState SaveCursor(const Screen& s);
void RestoreCursor(Screen& s, const CursorState& saved);
void HideCursor(Screen& s);
void ShowCursor(Screen& s);
void SetCursorShape(Screen& s, CursorShape shape);
// Relative to the output window (1, 1 = its top left); kept inside it.
void MoveCursor(Screen& s, int col, int row);
void MoveCursorAbsolute(Screen& s, int col, int row);
int CursorColumn(const Screen& s);  // relative to the output window
int CursorRow(const Screen& s);
// The character and attribute under the cursor.
Cell ReadCellAtCursor(const Screen& s);

// ---- keyboard and time ----
// Shows the grid and cursor through the backend.
void Refresh(Screen& s);
bool KeyWaiting(Screen& s);  // false without a backend
// One byte: an extended key gives 0, and the next call its scan code. Throws
// KeyScriptExhausted (headless) or std::logic_error without a backend.
uint8_t ReadKey(Screen& s);
// A whole key as a KeyCode (completes a half-read extended key).
KeyCode ReadKeyCode(Screen& s);
// Drops every key waiting, including the second half of an extended key.
void FlushKeyboard(Screen& s);
void Delay(Screen& s, uint32_t delay_ms);
// Shows the screen for delay_ms without waiting for a key: a prompt answered for the
// user. Headless, the screen log gets one snapshot with why as its reason.
void ShowBriefly(Screen& s, uint32_t delay_ms, std::string_view why);
// A short host-side notice beside the screen (the terminal shows it for a while;
// headless drops it).
void ShowNotice(Screen& s, std::string_view text);
uint64_t ClockMs(const Screen& s);
void Bell(Screen& s);
// Leaves the screen for a program that needs the terminal, then shows the grid again;
// without a backend run gets false at once.
void RunOutside(Screen& s, const std::function<void(bool terminal)>& run);
// The final snapshot of a run.
void FinishScreen(Screen& s);

// ---- modes ----
// Off: attribute bit 7 gives a bright background instead of blinking.
void SetBlink(Screen& s, bool on);
void SetDirectVideo(Screen& s, bool on);

// ---- key tables ----
void AddEditorKey(Screen& s, KeyCode key, EditCommand command);
void AddPickKey(Screen& s, KeyCode key, PickCommand command);
// The command a key gives now (None when it has none).
EditCommand EditorCommandFor(const Screen& s, KeyCode key);
PickCommand PickCommandFor(const Screen& s, KeyCode key);
// The keys the installer adds at start: in the editor QuitKey gives the user-exit command
// 20 and Ins does nothing; in pick lists QuitKey gives user command 15 and the digit keys
// 8, 2, 4, 6 move up, down, left and right.
void InstallInstallerKeys(Screen& s);

}  // namespace kvx::kit

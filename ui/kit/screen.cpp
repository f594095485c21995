// Windows, direct writes, the output window, the cursor, the keyboard and the key tables
// of the kit. Everything draws into Screen::grid; the backend sees it on Refresh.
#include "ui/kit/screen.h"

#include <algorithm>
#include <stdexcept>

namespace kvx::kit {

namespace {

// Bytes a saved cell costs in the window memory budget (character and attribute).
constexpr size_t kBytesPerSavedCell = 2;
// A framed window needs an interior of at least one cell.
constexpr int kMinFramedSize = 3;

// Corners are inclusive, so a framed interior is one cell in on each side: a 3 x 3 frame at
// 5,5..7,7 leaves the single cell 6,6..6,6. Without a frame the window writes over its whole
// rectangle.
Rect Interior(const WindowSpec& spec) {
    if (!spec.framed) return spec.rect;
    return Rect{spec.rect.x1 + 1, spec.rect.y1 + 1, spec.rect.x2 - 1, spec.rect.y2 - 1};
}

// The frame rectangle plus the shadow area, clipped to the screen.
Rect SavedArea(const Rect& r, bool shadow) {
    if (!shadow) return r;
    // The shadow reaches two columns right and one row down: 10,5..20,10 becomes 10,5..22,11,
    // which is 13 x 7 = 91 cells.
    return Rect{r.x1, r.y1, std::min(r.x2 + 2, kScreenCols), std::min(r.y2 + 1, kScreenRows)};
}

size_t CellCount(const Rect& r) {
    return static_cast<size_t>(RectWidth(r)) * static_cast<size_t>(RectHeight(r));
}

void FillRect(Screen& s, const Rect& r, uint8_t ch, uint8_t attr) {
    for (int row = r.y1; row <= r.y2; ++row)
        for (int col = r.x1; col <= r.x2; ++col) CellAt(s.grid, col, row) = Cell{ch, attr};
}

// Moves the rows up one at a time from the top, so each row is read before it is overwritten. A
// window one row high skips the copying and just has its row blanked, in the current text
// attribute.
void ScrollOutputUp(Screen& s) {
    const Rect& w = s.output;
    for (int row = w.y1; row < w.y2; ++row)
        for (int col = w.x1; col <= w.x2; ++col)
            CellAt(s.grid, col, row) = CellAt(s.grid, col, row + 1);
    for (int col = w.x1; col <= w.x2; ++col)
        CellAt(s.grid, col, w.y2) = Cell{s.fill_char, s.text_attr};
}

// Keeps the cursor inside the output window (it may have been left outside by a move of
// the window or an absolute move).
void ClampCursorToOutput(Screen& s) {
    // A pending wrap is dropped only when the cursor really lay outside. Inside, it must survive
    // between calls, so that text split over two calls to Write wraps like text written in one.
    if (s.cursor.col < s.output.x1 || s.cursor.col > s.output.x2 || s.cursor.row < s.output.y1 ||
        s.cursor.row > s.output.y2)
        s.wrap_pending = false;
    s.cursor.col = std::clamp(s.cursor.col, s.output.x1, s.output.x2);
    s.cursor.row = std::clamp(s.cursor.row, s.output.y1, s.output.y2);
}

// Goes to the left edge of the next line. On the bottom row the cursor stays where it is and the
// contents scroll instead, so the row never passes output.y2.
void NextLine(Screen& s) {
    s.cursor.col = s.output.x1;
    if (s.cursor.row >= s.output.y2) {
        s.cursor.row = s.output.y2;
        ScrollOutputUp(s);
    } else {
        ++s.cursor.row;
    }
}

// Only reading a key needs a backend; the other operations treat a null one as nothing to do.
Backend& RequireBackend(Screen& s) {
    if (s.backend == nullptr) throw std::logic_error("screen kit: no backend for keyboard input");
    return *s.backend;
}

void DefaultKeys(Screen& s) {
    // Assigning the whole map discards earlier bindings, so keys of the program's own must be
    // added after this has run.
    s.edit_keys = {
        {kKeyEnter, EditCommand::Enter},
        {kKeyEsc, EditCommand::Escape},
        {kKeyLeft, EditCommand::Left},
        {kKeyRight, EditCommand::Right},
        {ExtendedKey(scan::kCtrlLeft), EditCommand::WordLeft},
        {ExtendedKey(scan::kCtrlRight), EditCommand::WordRight},
        {kKeyHome, EditCommand::Home},
        {kKeyEnd, EditCommand::End},
        {kKeyBackspace, EditCommand::Backspace},
        {kKeyDel, EditCommand::DeleteChar},
        {kKeyIns, EditCommand::ToggleInsert},
        {CtrlKey('Y'), EditCommand::DeleteLine},
        {CtrlKey('K'), EditCommand::DeleteToEnd},
        {CtrlKey('R'), EditCommand::Restore},
    };
    s.pick_keys = {
        {kKeyEnter, PickCommand::Select}, {kKeyEsc, PickCommand::Escape},
        {kKeyUp, PickCommand::Up},        {kKeyDown, PickCommand::Down},
        {kKeyLeft, PickCommand::Left},    {kKeyRight, PickCommand::Right},
        {kKeyPgUp, PickCommand::PageUp},  {kKeyPgDn, PickCommand::PageDown},
        {kKeyHome, PickCommand::Home},    {kKeyEnd, PickCommand::End},
    };
}

}  // namespace

Screen MakeScreen(Backend* backend) {
    Screen s;
    s.backend = backend;
    DefaultKeys(s);
    return s;
}

// ---- windows ----

bool ShadowFits(const Screen& s, const Rect& r) {
    return s.shadow && r.x2 + 2 <= kScreenCols && r.y2 < kScreenRows;
}

// Every check comes before the first change to the screen, which is what lets a refusal leave it
// untouched. The saved cells are charged to the budget: a full-screen window costs 80 x 25 x 2 =
// 4000 bytes, so the default 65536 holds sixteen of them.
bool MakeWindow(Screen& s, WindowHandle& handle, const WindowSpec& spec) {
    const Rect& r = spec.rect;
    if (!RectOnScreen(r)) return false;
    if (spec.framed && (RectWidth(r) < kMinFramedSize || RectHeight(r) < kMinFramedSize))
        return false;
    const bool shadow = ShadowFits(s, r);
    const Rect area = SavedArea(r, shadow);
    const size_t cost = CellCount(area) * kBytesPerSavedCell;
    if (cost > WindowMemoryFree(s)) return false;

    Window w;
    w.handle = WindowHandle{s.next_window_id++};
    w.spec = spec;
    w.shadow = shadow;
    w.shadow_attr = s.shadow_attr;
    // Must come before any drawing, or the window's own frame would be saved as what lies beneath.
    // The output window, cursor and text attribute are likewise recorded before they are replaced
    // below.
    w.beneath = SaveRect(s, area);
    w.prev_output = s.output;
    w.prev_cursor = s.cursor;
    w.prev_text_attr = s.text_attr;
    w.cost_bytes = cost;

    const Rect inner = Interior(spec);
    if (spec.framed) DrawFrame(s, r, spec.frame_attr, spec.header_attr, spec.header);
    if (spec.clear) FillRect(s, inner, ' ', spec.window_attr);
    if (shadow) DrawShadow(s, r);

    s.window_memory_used += cost;
    s.windows.push_back(std::move(w));
    s.output = inner;
    // A wrap left pending belonged to the old cursor position; kept, it would push the first
    // character written here to the second line.
    s.wrap_pending = false;
    s.cursor.col = inner.x1;
    s.cursor.row = inner.y1;
    s.text_attr = spec.window_attr;
    handle = s.windows.back().handle;
    return true;
}

// Takes a window out of any place in the stack. The caller's handle is cleared even when no window
// matches it; other copies of the handle stay as they are and simply find nothing later.
void RemoveWindow(Screen& s, WindowHandle& handle) {
    if (handle == kNoWindow) return;
    auto it = std::find_if(s.windows.begin(), s.windows.end(),
                           [&](const Window& w) { return w.handle == handle; });
    handle = kNoWindow;
    if (it == s.windows.end()) return;
    const size_t index = static_cast<size_t>(it - s.windows.begin());

    // Windows above this one are lifted off top first, keeping their own cells, then put
    // back bottom first over the uncovered screen so they look exactly as before.
    std::vector<SavedRect> lifted;
    // Only the window rectangle is lifted, not its shadow. With windows 0 to 3 and index 1, window
    // 3 is lifted, then 2, so the back of the list is the lowest one and is the first to be put
    // back.
    for (size_t j = s.windows.size() - 1; j > index; --j) {
        lifted.push_back(SaveRect(s, s.windows[j].spec.rect));
        RestoreRect(s, s.windows[j].beneath);
    }
    // Moved out before the erase, because its saved cells, cost and previous state are all needed
    // after the entry is gone.
    Window removed = std::move(s.windows[index]);
    RestoreRect(s, removed.beneath);
    s.windows.erase(s.windows.begin() + static_cast<std::ptrdiff_t>(index));
    s.window_memory_used -= removed.cost_bytes;

    for (size_t j = index; j < s.windows.size(); ++j) {
        Window& w = s.windows[j];
        // The old copy was taken while the removed window was still showing. Saving the area again
        // keeps that window's cells from reappearing when this one is removed later.
        w.beneath = SaveRect(s, w.beneath.rect);
        RestoreRect(s, lifted.back());
        lifted.pop_back();
        if (w.shadow) {
            // DrawShadow takes its colour from the screen setting, so the attribute this window
            // was made with is put in for the call and the current one set back afterwards. The
            // shadow is drawn anew because the characters under it may have changed.
            const uint8_t current = s.shadow_attr;
            s.shadow_attr = w.shadow_attr;
            DrawShadow(s, w.spec.rect);
            s.shadow_attr = current;
        }
    }

    if (index < s.windows.size()) {
        // The window just above inherits what was current before the removed one.
        Window& above = s.windows[index];
        // Take windows A, B and C stacked in that order. After B is removed, C must lead back to
        // A's interior, not to B's. The current output window, cursor and attribute still belong
        // to the top window and are left alone.
        above.prev_output = removed.prev_output;
        above.prev_cursor = removed.prev_cursor;
        above.prev_text_attr = removed.prev_text_attr;
    } else {
        s.wrap_pending = false;
        s.output = removed.prev_output;
        s.cursor = removed.prev_cursor;
        s.text_attr = removed.prev_text_attr;
    }
}

void RemoveAllWindows(Screen& s) {
    while (!s.windows.empty()) {
        // A copy is needed, since RemoveWindow clears the handle it is given and erases the entry.
        // Starting from the top also means no other window has to be lifted.
        WindowHandle h = s.windows.back().handle;
        RemoveWindow(s, h);
    }
}

bool WindowOpen(const Screen& s, WindowHandle handle) {
    if (handle == kNoWindow) return false;
    return std::any_of(s.windows.begin(), s.windows.end(),
                       [&](const Window& w) { return w.handle == handle; });
}

size_t WindowMemoryFree(const Screen& s) {
    // The sizes are unsigned, so a budget set below what is already in use would wrap to a huge
    // number without this test.
    return s.window_memory_used >= s.window_memory_bytes
               ? 0
               : s.window_memory_bytes - s.window_memory_used;
}

// ---- rectangles and frames ----

SavedRect SaveRect(const Screen& s, const Rect& r) {
    SavedRect saved;
    saved.rect = Rect{std::max(r.x1, 1), std::max(r.y1, 1), std::min(r.x2, kScreenCols),
                      std::min(r.y2, kScreenRows)};
    // Nothing of the rectangle is on the screen. Leaving here keeps an inverted width or height
    // from being turned into a huge unsigned cell count.
    if (saved.rect.x1 > saved.rect.x2 || saved.rect.y1 > saved.rect.y2) return saved;
    saved.cells.reserve(CellCount(saved.rect));
    for (int row = saved.rect.y1; row <= saved.rect.y2; ++row)
        for (int col = saved.rect.x1; col <= saved.rect.x2; ++col)
            saved.cells.push_back(CellAt(s.grid, col, row));
    return saved;
}

void RestoreRect(Screen& s, const SavedRect& saved) {
    const Rect& r = saved.rect;
    // The cells are stored row by row, as SaveRect wrote them. Unless their number matches the
    // rectangle exactly nothing is put back, so the index cannot run past the end.
    if (!RectOnScreen(r) || saved.cells.size() != CellCount(r)) return;
    size_t i = 0;
    for (int row = r.y1; row <= r.y2; ++row)
        for (int col = r.x1; col <= r.x2; ++col) CellAt(s.grid, col, row) = saved.cells[i++];
}

// For x1 = 10, x2 = 20 and a length of 4, the inner width is 9 and the start is 10 + 1 + 5 / 2 =
// 13. That leaves two frame cells to the left and three to the right; an odd cell goes to the
// right. A header that is too long starts at x1 + 1.
int HeaderColumn(const Rect& r, size_t header_length) {
    const int inner = std::max(r.x2 - r.x1 - 1, 0);
    const int len = std::min(static_cast<int>(header_length), inner);
    return r.x1 + 1 + (inner - len) / 2;
}

void DrawFrame(Screen& s, const Rect& r, uint8_t frame_attr, uint8_t header_attr,
               std::string_view header) {
    // Two by two is enough for four corners. The check also keeps the inner width below from being
    // negative when it is cast to an unsigned type.
    if (!RectOnScreen(r) || RectWidth(r) < 2 || RectHeight(r) < 2) return;
    const FrameChars& f = s.frame;
    auto put = [&](int col, int row, uint8_t ch) { CellAt(s.grid, col, row) = {ch, frame_attr}; };
    put(r.x1, r.y1, f.top_left);
    put(r.x2, r.y1, f.top_right);
    put(r.x1, r.y2, f.bottom_left);
    put(r.x2, r.y2, f.bottom_right);
    for (int col = r.x1 + 1; col < r.x2; ++col) {
        put(col, r.y1, f.top);
        put(col, r.y2, f.bottom);
    }
    for (int row = r.y1 + 1; row < r.y2; ++row) {
        put(r.x1, row, f.left);
        put(r.x2, row, f.right);
    }
    const size_t inner = static_cast<size_t>(r.x2 - r.x1 - 1);
    // Written after the top line, because it replaces frame cells already drawn there.
    const std::string_view shown = header.substr(0, std::min(header.size(), inner));
    const int start = HeaderColumn(r, shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
        CellAt(s.grid, start + static_cast<int>(i), r.y1) =
            Cell{static_cast<uint8_t>(shown[i]), header_attr};
}

// Changes attributes only, so the characters beneath show through the shadow. The corner at the
// lower right is covered by the two-column strip, which is why the bottom row stops at x2.
void DrawShadow(Screen& s, const Rect& r) {
    auto shade = [&](int col, int row) {
        if (OnScreen(col, row)) CellAt(s.grid, col, row).attr = s.shadow_attr;
    };
    for (int row = r.y1 + 1; row <= r.y2 + 1; ++row) {
        shade(r.x2 + 1, row);
        shade(r.x2 + 2, row);
    }
    for (int col = r.x1 + 2; col <= r.x2; ++col) shade(col, r.y2 + 1);
}

// ---- writing ----

void Write(Screen& s, std::string_view text) {
    // The output window may have moved since the last write, and the cells below are addressed
    // straight from the cursor.
    ClampCursorToOutput(s);
    for (char c : text) {
        // Bytes above 127 may be negative as plain char; the grid needs them as 128 to 255.
        const auto ch = static_cast<uint8_t>(c);
        switch (ch) {
            case '\r':
                s.cursor.col = s.output.x1;
                s.wrap_pending = false;
                break;
            case '\n': {
                // NextLine returns to the left edge, but a line feed alone keeps its column, so
                // the column is put back. That is why WriteLine sends CR as well.
                const int col = s.cursor.col;
                NextLine(s);
                s.cursor.col = col;
                s.wrap_pending = false;
                break;
            }
            case '\b':
                // With a wrap pending the cursor still stands on the last character written, so
                // cancelling the wrap is already the step back. At the left edge it stays put and
                // does not climb to the row above.
                if (!s.wrap_pending && s.cursor.col > s.output.x1) --s.cursor.col;
                s.wrap_pending = false;
                break;
            case '\a':
                Bell(s);
                break;
            default:
                // In a window ten columns wide, the tenth character leaves the cursor on column 10
                // with the wrap pending. An eleventh moves to the next line here, while a CR LF
                // clears the flag and advances just one line.
                if (s.wrap_pending) {
                    NextLine(s);
                    s.wrap_pending = false;
                }
                CellAt(s.grid, s.cursor.col, s.cursor.row) = Cell{ch, s.text_attr};
                if (s.cursor.col >= s.output.x2)
                    s.wrap_pending = true;
                else
                    ++s.cursor.col;
        }
    }
}

void WriteLine(Screen& s, std::string_view text) {
    Write(s, text);
    Write(s, "\r\n");
}

// The row comes before the column here, unlike in CellAt. Characters left of the screen are
// skipped, not shifted: "Menu" at column -1 shows "nu" in columns 1 and 2. Control characters are
// stored as cells and not acted on.
void FastWrite(Screen& s, std::string_view text, int row, int col, uint8_t attr) {
    if (row < 1 || row > kScreenRows) return;
    for (size_t i = 0; i < text.size(); ++i) {
        const int c = col + static_cast<int>(i);
        if (c > kScreenCols) break;
        if (c >= 1) CellAt(s.grid, c, row) = Cell{static_cast<uint8_t>(text[i]), attr};
    }
}

void FastWriteWindow(Screen& s, std::string_view text, int row, int col, uint8_t attr) {
    // Only the starting point is relative; the text is cut at the screen edge, not at the edge of
    // the output window.
    FastWrite(s, text, s.output.y1 + row - 1, s.output.x1 + col - 1, attr);
}

void ChangeAttribute(Screen& s, int count, int row, int col, uint8_t attr) {
    if (!OnScreen(col, row)) return;
    // Counts through the grid as one run of rows, so going on to the next row needs no extra step.
    // Row 2, column 79 is index 158; a count of 4 covers 158 to 161, ending at row 3, column 2.
    size_t index = static_cast<size_t>((row - 1) * kScreenCols + (col - 1));
    for (int i = 0; i < count && index < s.grid.size(); ++i, ++index) s.grid[index].attr = attr;
}

// Unlike ChangeAttribute, continues at the window's left edge. With output columns 11 to 20, a
// count of 4 from column 9 covers columns 19 and 20, then 11 and 12 one row down, and stops below
// the last row.
void ChangeAttributeWindow(Screen& s, int count, int row, int col, uint8_t attr) {
    int c = s.output.x1 + col - 1;
    int r = s.output.y1 + row - 1;
    for (int i = 0; i < count; ++i) {
        if (c > s.output.x2) {
            c = s.output.x1;
            ++r;
        }
        if (r > s.output.y2) break;
        if (OnScreen(c, r)) CellAt(s.grid, c, r).attr = attr;
        ++c;
    }
}

// ---- output window ----

void SetOutputWindow(Screen& s, const Rect& r) {
    s.wrap_pending = false;
    const Rect clipped{std::max(r.x1, 1), std::max(r.y1, 1), std::min(r.x2, kScreenCols),
                       std::min(r.y2, kScreenRows)};
    // A rectangle with nothing on the screen keeps the old output window and cursor position.
    if (!RectOnScreen(clipped)) return;
    s.output = clipped;
    s.cursor.col = clipped.x1;
    s.cursor.row = clipped.y1;
}

void ClearOutputWindow(Screen& s) {
    s.wrap_pending = false;
    FillRect(s, s.output, s.fill_char, s.text_attr);
    s.cursor.col = s.output.x1;
    s.cursor.row = s.output.y1;
}

void ClearToEndOfLine(Screen& s) {
    ClampCursorToOutput(s);
    for (int col = s.cursor.col; col <= s.output.x2; ++col)
        CellAt(s.grid, col, s.cursor.row) = Cell{s.fill_char, s.text_attr};
}

// ---- cursor ----

CursorState SaveCursor(const Screen& s) {
    return s.cursor;
}
// Shape and visibility come back along with the position. The position is not checked against the
// output window here; Write pulls it inside when needed.
void RestoreCursor(Screen& s, const CursorState& saved) {
    s.cursor = saved;
    s.wrap_pending = false;
}
void HideCursor(Screen& s) {
    s.cursor.visible = false;
}
void ShowCursor(Screen& s) {
    s.cursor.visible = true;
}
void SetCursorShape(Screen& s, CursorShape shape) {
    s.cursor.shape = shape;
}

void MoveCursor(Screen& s, int col, int row) {
    s.wrap_pending = false;
    s.cursor.col = std::clamp(s.output.x1 + col - 1, s.output.x1, s.output.x2);
    s.cursor.row = std::clamp(s.output.y1 + row - 1, s.output.y1, s.output.y2);
}

// Limited to the screen, not the output window, so CursorColumn and CursorRow may then give values
// below 1 or beyond the window's size.
void MoveCursorAbsolute(Screen& s, int col, int row) {
    s.wrap_pending = false;
    s.cursor.col = std::clamp(col, 1, kScreenCols);
    s.cursor.row = std::clamp(row, 1, kScreenRows);
}

int CursorColumn(const Screen& s) {
    return s.cursor.col - s.output.x1 + 1;
}
int CursorRow(const Screen& s) {
    return s.cursor.row - s.output.y1 + 1;
}

Cell ReadCellAtCursor(const Screen& s) {
    if (!OnScreen(s.cursor.col, s.cursor.row)) return Cell{};
    return CellAt(s.grid, s.cursor.col, s.cursor.row);
}

// ---- keyboard and time ----

void Refresh(Screen& s) {
    if (s.backend != nullptr) s.backend->Present(s.grid, s.cursor, s.blink);
}

// A half-read extended key counts as waiting even without a backend. Otherwise the screen is shown
// before polling, so a loop that only polls still displays what it has drawn.
bool KeyWaiting(Screen& s) {
    if (s.pending_scan) return true;
    if (s.backend == nullptr) return false;
    Refresh(s);
    return s.backend->KeyWaiting();
}

uint8_t ReadKey(Screen& s) {
    if (s.pending_scan) {
        const uint8_t scan_code = *s.pending_scan;
        s.pending_scan.reset();
        return scan_code;
    }
    Backend& b = RequireBackend(s);
    Refresh(s);
    const KeyCode key = b.ReadKey();
    if (IsExtended(key)) {
        // The scan code is held back for the next call, which returns it without asking the
        // backend. A caller that gets 0 must therefore read once more.
        s.pending_scan = ScanCode(key);
        return 0;
    }
    return static_cast<uint8_t>(key & 0xFF);
}

KeyCode ReadKeyCode(Screen& s) {
    if (s.pending_scan) {
        const uint8_t scan_code = *s.pending_scan;
        s.pending_scan.reset();
        // Lets the two ways of reading be mixed: if ReadKey has already given the 0 of an extended
        // key, the full code is rebuilt from the scan code it kept.
        return ExtendedKey(scan_code);
    }
    Backend& b = RequireBackend(s);
    Refresh(s);
    return b.ReadKey();
}

// Asks the backend directly, not through the KeyWaiting above, so the screen is not presented
// again for each key dropped.
void FlushKeyboard(Screen& s) {
    s.pending_scan.reset();
    if (s.backend == nullptr) return;
    while (s.backend->KeyWaiting()) s.backend->ReadKey();
}

void Delay(Screen& s, uint32_t delay_ms) {
    Refresh(s);
    if (s.backend != nullptr) s.backend->Delay(delay_ms);
}

void ShowBriefly(Screen& s, uint32_t delay_ms, std::string_view why) {
    Refresh(s);
    if (s.backend != nullptr) s.backend->ShowBriefly(delay_ms, why);
}

void ShowNotice(Screen& s, std::string_view text) {
    if (s.backend != nullptr) s.backend->ShowNotice(text);
}

// Without a backend the clock stands at 0, so a loop waiting for time to pass would never see it
// move.
uint64_t ClockMs(const Screen& s) {
    return s.backend != nullptr ? s.backend->NowMs() : 0;
}

void Bell(Screen& s) {
    if (s.backend != nullptr) s.backend->Bell();
}

void RunOutside(Screen& s, const std::function<void(bool terminal)>& run) {
    if (s.backend == nullptr) {
        run(false);
        return;
    }
    s.backend->RunOutside(run);
    // The other program may have overwritten the display. The terminal backend forgets what it had
    // shown when it returns, so presenting the grid here draws every cell again.
    Refresh(s);
}

void FinishScreen(Screen& s) {
    if (s.backend == nullptr) return;
    Refresh(s);
    s.backend->Finish(s.grid);
}

// ---- modes ----

void SetBlink(Screen& s, bool on) {
    s.blink = on;
}
void SetDirectVideo(Screen& s, bool on) {
    s.direct_video = on;
}

// ---- key tables ----

void AddEditorKey(Screen& s, KeyCode key, EditCommand command) {
    s.edit_keys[key] = command;
}
void AddPickKey(Screen& s, KeyCode key, PickCommand command) {
    s.pick_keys[key] = command;
}

// Looks up with find, so asking about an unknown key adds no entry. A key bound to None and a key
// without a binding give the same answer.
EditCommand EditorCommandFor(const Screen& s, KeyCode key) {
    auto it = s.edit_keys.find(key);
    return it == s.edit_keys.end() ? EditCommand::None : it->second;
}

PickCommand PickCommandFor(const Screen& s, KeyCode key) {
    auto it = s.pick_keys.find(key);
    return it == s.pick_keys.end() ? PickCommand::None : it->second;
}

// Relies on the default tables being in place already: binding a key again replaces its command,
// which is how Ins loses its insert toggle. The digits go into the pick table only, leaving the
// editor's table without them.
void InstallInstallerKeys(Screen& s) {
    AddEditorKey(s, kQuitKey, kEditQuitCommand);
    AddEditorKey(s, kKeyIns, EditCommand::None);
    AddPickKey(s, kQuitKey, kPickQuitCommand);
    AddPickKey(s, '8', PickCommand::Up);
    AddPickKey(s, '2', PickCommand::Down);
    AddPickKey(s, '4', PickCommand::Left);
    AddPickKey(s, '6', PickCommand::Right);
}

}  // namespace kvx::kit

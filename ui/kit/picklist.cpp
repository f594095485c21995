// The pick list. Items are laid out row by row in `columns` columns inside the window's
// interior; the visible rows scroll so that the current item is always shown.
#include "ui/kit/picklist.h"

#include <algorithm>
#include <set>

namespace kvx::kit {

namespace {

// Shows a scrolling grid of items in its own window and returns how the user left it. The state
// holds the layout, the scroll position, the current item and the selection; drawing and hook
// calls work from it. Each command first updates the state, then the view scrolls if it must, then
// the changed part is drawn, and last the caller's hook runs and may ask for another redraw. Items
// are numbered from 1, and 0 as current means an empty list.
struct PickState {
    const PickSpec* spec = nullptr;
    // Absolute screen coordinates, so drawing uses FastWrite and not the window-relative call.
    Rect inner{};
    int columns = 1;
    int col_width = 1;
    int visible_rows = 1;
    int top_row = 0;  // 0-based index of the first visible row of items
    int current = 0;  // 0 when the list is empty
    std::set<int> selected;
};

// Numbering from 1 needs the -1: with 3 columns, items 1 to 3 are in row 0 and item 4 starts row
// 1.
int RowOf(const PickState& st, int item) {
    return (item - 1) / st.columns;
}

// Scrolls so that the current item is visible; true when the view moved.
bool KeepCurrentVisible(PickState& st) {
    if (st.current < 1) return false;
    const int row = RowOf(st, st.current);
    const int old = st.top_row;
    if (row < st.top_row) st.top_row = row;
    // Scrolls just far enough to make the row the last visible one: with 5 visible rows, row 7
    // gives top row 3.
    if (row >= st.top_row + st.visible_rows) st.top_row = row - st.visible_rows + 1;
    return st.top_row != old;
}

void DrawItem(Screen& s, const PickState& st, int item) {
    const int row = RowOf(st, item) - st.top_row;
    if (row < 0 || row >= st.visible_rows) return;
    // The text is asked for at each drawing, so a change in what the caller supplies shows after a
    // redraw.
    const PickItem it = st.spec->items ? st.spec->items(item) : PickItem{};
    const PickColors& c = st.spec->colors;
    const bool current = item == st.current;
    const uint8_t attr =
        it.dimmed ? (current ? c.dimmed_highlight : c.dimmed) : (current ? c.highlight : c.window);
    std::string shown = it.text.substr(0, static_cast<size_t>(st.col_width));
    // Padding to the full column width overwrites the old text and extends the highlight over the
    // column.
    shown.resize(static_cast<size_t>(st.col_width), ' ');
    const int col = st.inner.x1 + ((item - 1) % st.columns) * st.col_width;
    FastWrite(s, shown, st.inner.y1 + row, col, attr);
}

void DrawAll(Screen& s, const PickState& st) {
    // The interior is blanked first, since items need not cover it: width 80 in 3 columns leaves 2
    // cells over, and a short list leaves rows empty.
    for (int row = st.inner.y1; row <= st.inner.y2; ++row)
        FastWrite(s, std::string(static_cast<size_t>(RectWidth(st.inner)), ' '), row, st.inner.x1,
                  st.spec->colors.window);
    const int first = st.top_row * st.columns + 1;
    // With 10 items, 3 columns, 2 visible rows and top row 1, this draws items 4 to 9.
    const int last = std::min(st.spec->count, (st.top_row + st.visible_rows) * st.columns);
    for (int item = first; item <= last; ++item) DrawItem(s, st, item);
}

PickRedraw CallHook(const PickState& st, PickCommand cmd, std::vector<int>& selected_view) {
    if (!st.spec->on_move || st.current < 1) return PickRedraw::None;
    // The hook gets a pointer to this copy, in ascending order. It is refilled at the next call,
    // so a hook must not rely on it staying unchanged.
    selected_view.assign(st.selected.begin(), st.selected.end());
    PickMove move;
    move.item = st.current;
    move.command = cmd;
    move.row = st.inner.y1 + RowOf(st, st.current) - st.top_row;
    move.col = st.inner.x1 + ((st.current - 1) % st.columns) * st.col_width;
    move.width = st.col_width;
    move.selected = &selected_view;
    return st.spec->on_move(move);
}

}  // namespace

std::optional<PickResult> RunPickList(Screen& s, const PickSpec& spec) {
    WindowSpec ws;
    ws.rect = spec.rect;
    ws.framed = spec.framed;
    ws.clear = true;
    ws.window_attr = spec.colors.window;
    ws.frame_attr = spec.colors.frame;
    ws.header_attr = spec.colors.header;
    ws.header = spec.header;
    WindowHandle handle;
    const CursorState saved_cursor = SaveCursor(s);
    if (!MakeWindow(s, handle, ws)) return std::nullopt;
    HideCursor(s);

    PickState st;
    st.spec = &spec;
    // Must be read after MakeWindow, when the output area is that of the new window.
    st.inner = s.output;
    // Limiting the columns to the width keeps each column at least one cell wide.
    st.columns = std::clamp(spec.columns, 1, RectWidth(st.inner));
    st.col_width = RectWidth(st.inner) / st.columns;
    st.visible_rows = RectHeight(st.inner);
    st.current = spec.count > 0 ? std::clamp(spec.current, 1, spec.count) : 0;
    // Numbers outside the list are dropped and duplicates merge in the set. Preset items are kept
    // even if spec.multiple is false.
    for (int item : spec.selected)
        if (item >= 1 && item <= spec.count) st.selected.insert(item);
    KeepCurrentVisible(st);
    DrawAll(s, st);

    std::vector<int> selected_view;
    auto after_hook = [&](PickRedraw redraw) {
        if (redraw == PickRedraw::All) DrawAll(s, st);
        if (redraw == PickRedraw::Current) DrawItem(s, st, st.current);
    };
    // The hook sees None only for this opening call, because keys without a command are skipped in
    // the loop.
    after_hook(CallHook(st, PickCommand::None, selected_view));

    PickResult result;
    for (;;) {
        const KeyCode key = ReadKeyCode(s);
        const PickCommand cmd = PickCommandFor(s, key);
        if (cmd == PickCommand::None) continue;
        // Ending commands leave here, before any move or hook call.
        if (cmd == PickCommand::Select || cmd == PickCommand::Escape ||
            static_cast<uint8_t>(cmd) >= static_cast<uint8_t>(PickCommand::User)) {
            result.end = cmd == PickCommand::Select   ? PickEnd::Select
                         : cmd == PickCommand::Escape ? PickEnd::Escape
                                                      : PickEnd::User;
            result.command = cmd;
            break;
        }

        const int old = st.current;
        int next = st.current;
        const int page = st.visible_rows * st.columns;
        const int count = spec.count;
        switch (cmd) {
            case PickCommand::Up:
                if (next - st.columns >= 1) next -= st.columns;
                break;
            case PickCommand::Down:
                // Stays put if no item is directly below: with 10 items in 3 columns, Down on item
                // 8 would reach 11.
                if (next + st.columns <= count) next += st.columns;
                break;
            case PickCommand::Left:
                if (next > 1) --next;
                break;
            case PickCommand::Right:
                if (next < count) ++next;
                break;
            case PickCommand::PageUp:
                // min(1, count) is 0 for an empty list, so the current item stays 0. A page up
                // from near the top lands on item 1, whatever the column.
                next = std::max(next - page, std::min(1, count));
                break;
            case PickCommand::PageDown:
                next = std::min(next + page, count);
                break;
            case PickCommand::Home:
                next = std::min(1, count);
                break;
            case PickCommand::End:
                next = count;
                break;
            case PickCommand::Toggle:
                if (spec.multiple && st.current >= 1) {
                    if (!st.selected.erase(st.current)) st.selected.insert(st.current);
                }
                break;
            case PickCommand::ToggleAll:
                if (spec.multiple && st.current >= 1) {
                    // The current item decides: if it is selected, the whole selection is cleared,
                    // otherwise all items are selected.
                    if (st.selected.count(st.current) != 0) {
                        st.selected.clear();
                    } else {
                        for (int i = 1; i <= count; ++i) st.selected.insert(i);
                    }
                }
                break;
            default:
                break;
        }
        st.current = next;
        // A toggle moves nothing and so draws nothing here; a hook that wants the item redrawn has
        // to return Current or All.
        if (KeepCurrentVisible(st)) {
            DrawAll(s, st);
        } else if (old != st.current) {
            DrawItem(s, st, old);
            DrawItem(s, st, st.current);
        }
        // Runs after the list is drawn, also when the command changed nothing, such as Up in the
        // first row.
        after_hook(CallHook(st, cmd, selected_view));
    }

    result.current = st.current;
    result.selected.assign(st.selected.begin(), st.selected.end());
    RemoveWindow(s, handle);
    RestoreCursor(s, saved_cursor);
    return result;
}

}  // namespace kvx::kit

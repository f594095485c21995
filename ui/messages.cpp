// Message boxes and key prompts: MessageWindow with its line preparation (markers,
// cutting, wrapping, fitting), fields and pauses; ShortMessage; the key-waiting rules with
// QuitKey; message frames and the failure of a window that cannot be made.
#include "ui/messages.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "text/ascii.h"
#include "ui/kit/editor.h"
#include "ui/kit/keys.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr std::string_view kEllipsis = "...";
// Width added to a window when it is narrower than kPadLimit: fields get more room.
constexpr int kPadLimit = 75;
constexpr int kPadField = 5;
constexpr int kPadOther = 3;
// Right-aligned lines are padded to the window width less this.
constexpr int kRightPadShort = 3;
constexpr int kIndentBlanks = 3;

// The leading .c is the centring marker that PlaceLine strips.
constexpr std::string_view kPressKeyPrompt = ".cPress a key to continue...";
constexpr std::string_view kSkipSuffix = "or <Esc> to skip.";
// The short prompts carry no marker, because ShortMessage writes them with WriteCentred, which
// does not interpret markers. They begin with a blank, as ShortMessage makes its text do.
constexpr std::string_view kShortYesNoPrompt = " Press \"Y\" for Yes or \"N\" for No";
constexpr std::string_view kShortPressKeyPrompt = " Press a key to continue.";
constexpr std::string_view kShortOneMomentPrompt = " One moment, please.";
constexpr std::string_view kShortAnswerPrompt = " Press the key corresponding to your answer now.";
constexpr std::string_view kPressKeyOrQuitText = " Press a key to continue or <CtrlX> to quit.";

// Built from the same letter constants that AwaitMessageAnswer waits for, so the prompt and the
// accepted keys stay in step.
std::string YesNoPrompt() {
    std::string p = ".cPress \"";
    p += kYesLetter;
    p += "\" for Yes, \"";
    p += kNoLetter;
    p += "\" for No or ";
    p += kQuitKeyName;
    p += " to quit.";
    return p;
}

void TrimRightBlanks(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

void TrimLeftBlanks(std::string& s) {
    // A string of blanks only gives npos and is emptied completely.
    const size_t first = s.find_first_not_of(' ');
    s.erase(0, first == std::string::npos ? s.size() : first);
}

// Splits an over-long slot at the last blank that keeps the head within width (a word
// longer than the width is cut at the width); blanks at the cut are dropped. Returns the
// overflow, or nothing when the text fits.
std::optional<std::string> CutToWidth(std::string& text, int width) {
    const auto limit = static_cast<size_t>(std::max(width, 1));
    if (text.size() <= limit) return std::nullopt;
    size_t cut = std::string::npos;
    // The search starts one place past the head, since a blank there still leaves a head of full
    // width: "one two three" at width 7 is cut at index 7 into "one two" and "three". Blanks of
    // the leading indent are no cut points, as they would leave an empty head.
    for (size_t p = std::min(limit, text.size() - 1); p > 0; --p) {
        if (text[p] == ' ' && text.find_first_not_of(' ') < p) {
            cut = p;
            break;
        }
    }
    std::string head;
    std::string rest;
    // A single long word is split without losing a character: "abcdefghij" at width 4 gives "abcd"
    // and "efghij".
    if (cut == std::string::npos) {
        head = text.substr(0, limit);
        rest = text.substr(limit);
    } else {
        head = text.substr(0, cut);
        rest = text.substr(cut + 1);
    }
    TrimRightBlanks(head);
    TrimLeftBlanks(rest);
    text = head;
    return rest;
}

// Step 3 of the line preparation for one slot: cut very long lines, measure when fitting,
// wrap when a width is given (the overflow moves into the next slot).
void PrepareSlot(MessageLines& lines, int i, bool fitting, int width, int& w) {
    // A reference into the slots, so cutting it changes the line in place. The caller goes through
    // the slots in ascending order, which lets overflow moved into slot i + 1 be wrapped in its
    // turn.
    std::string& text = lines[i];
    if (text.size() > kMessageLineMaxChars)
        text = text.substr(0, kMessageLineCutChars) + std::string(kEllipsis);
    // A fitting window grows to its longest line instead of wrapping, so w only ever increases
    // here.
    if (fitting) {
        w = std::max(w, static_cast<int>(text.size()));
        return;
    }
    std::optional<std::string> overflow = CutToWidth(text, width);
    // Overflow is dropped when there is no next slot to take it. It can also be empty, when only
    // blanks stood beyond the width, and then no extra line is made.
    if (!overflow || overflow->empty() || i >= kMessageSlots) return;
    // A blank slot separates paragraphs, so it is moved down and not filled. The copy runs from
    // the end upwards; the other direction would overwrite slots before they are moved.
    if (BlankSlot(lines[i + 1])) {
        // The blank slot and those after it move down one place; slot 24 is lost.
        for (int j = kMessageShownSlots - 1; j >= i + 1; --j) lines[j + 1] = lines[j];
        lines[i + 1] = *overflow;
    } else {
        // The next line belongs to the same paragraph: the overflow goes in front of it, and the
        // joined text is wrapped again when its turn comes. Text beyond kMessageSlotMaxChars is
        // cut off.
        std::string joined = *overflow + " " + lines[i + 1];
        if (joined.size() > kMessageSlotMaxChars) joined.resize(kMessageSlotMaxChars);
        lines[i + 1] = joined;
    }
}

// Where and how a prepared line is written in an interior of the given width; w is the
// window's text width (right-aligned lines are padded to w - 3). The text is cut to the
// room left on the row; nothing is written when the column is past the interior.
std::optional<PlacedMessageLine> PlaceLine(const std::string& line, int row, int interior_width,
                                           int w) {
    PlacedMessageLine placed;
    placed.row = row;
    // An interior of 40 and a text of 11 give column HalfUp(28, 2) = 14. Text wider than the
    // interior starts at column 1 and is cut at the end.
    auto centred_col = [&](size_t len) {
        const int col = HalfUp(interior_width - 1 - static_cast<int>(len), 2);
        return std::max(col, 1);
    };
    // The text for a line without a marker. It also stays in force when a dot is followed by a
    // letter the switch does not know, and then the dot is shown.
    placed.text = (!line.empty() && line[0] == ' ') ? line : " " + line;
    if (line.size() >= 2 && line[0] == '.') {
        const uint8_t letter = static_cast<uint8_t>(UpperAscii(line[1]));
        const std::string body = line.substr(2);
        switch (letter) {
            case 'C':
                placed.text = " " + body;
                placed.col = centred_col(placed.text.size());
                break;
            case 'I':
                placed.text = std::string(kIndentBlanks, ' ') + body;
                break;
            case 'L':
                placed.text = " " + body;
                break;
            case 'R': {
                placed.text = " " + body;
                // With w = 40 the target is 37, so a text of 4 characters gets 33 blanks in front.
                // The maximum with 0 keeps a narrow window from giving a huge unsigned value.
                const auto target = static_cast<size_t>(std::max(w - kRightPadShort, 0));
                if (placed.text.size() < target)
                    placed.text.insert(0, target - placed.text.size(), ' ');
                break;
            }
            default:
                break;
        }
    }
    // After this test the room left on the row is at least 1, so the cast to size_t below cannot
    // wrap round.
    if (placed.col > interior_width) return std::nullopt;
    placed.text.resize(
        std::min(placed.text.size(), static_cast<size_t>(interior_width - placed.col + 1)));
    return placed;
}

// Kind 4: one character in a one-character field.
void CharField(Run& run, std::string& result, int row, int col, uint8_t attr) {
    kit::Screen& s = run.screen;
    // Kept whole for Esc, because the field itself works on the first character only.
    const std::string incoming = result;
    std::string value = incoming.substr(0, 1);
    for (;;) {
        // An empty value is shown as a blank but remains empty, so Enter on an untouched empty
        // field returns an empty result.
        const std::string shown = value.empty() ? std::string(" ") : value;
        kit::FastWriteWindow(s, shown, row, col, attr);
        kit::MoveCursor(s, col, row);
        kit::ShowCursor(s);
        const uint8_t key = static_cast<uint8_t>(UpperAscii(static_cast<char>(kit::ReadKey(s))));
        if (key == kit::kKeyEsc) {
            result = incoming;
            run.messages.escaped = true;
            return;
        }
        // 0 announces an extended key whose scan code follows. Flushing drops that code, which
        // would otherwise be read as the next typed character.
        if (key == 0) {
            kit::FlushKeyboard(s);
            continue;
        }
        if (key == kit::kKeyEnter) {
            result = value;
            return;
        }
        // AskQuit comes back only when the user declines; the field is then drawn again with its
        // value unchanged.
        if (key == kit::kQuitKey) {
            AskQuit(run);
            continue;
        }
        // Each further key replaces the character, already in upper case. Only Enter accepts it.
        value.assign(1, static_cast<char>(key));
    }
}

// Kinds 3 and 5: the line editor on the field.
void EditField(Run& run, const MessageWindowSpec& spec, std::string& result, int row, int col,
               int field_length, uint8_t attr) {
    kit::Screen& s = run.screen;
    // Esc gives back this untouched text, while the editor starts from a copy without trailing
    // blanks and control characters.
    const std::string incoming = result;
    std::string value = incoming;
    while (!value.empty() && static_cast<uint8_t>(value.back()) <= ' ') value.pop_back();
    for (;;) {
        kit::EditSpec edit;
        edit.row = row;
        edit.col = col;
        edit.width = field_length;
        edit.prompt_attr = attr;
        edit.text_attr = attr;
        edit.ctrl_attr = attr;
        edit.text = value;
        edit.force_upper = spec.kind == MessageKind::Path;
        edit.keep_text_on_first_key = true;
        const kit::EditResult edited = kit::EditLine(s, edit);
        if (edited.command == kit::kEditQuitCommand) {
            AskQuit(run);  // declined: the value as it was before this edit
            continue;
        }
        if (edited.escaped) {
            result = incoming;
            run.messages.escaped = true;
            return;
        }
        // Stored before the check, so that a refused path comes back into the editor for
        // correction and need not be typed again.
        value = edited.text;
        if (spec.kind == MessageKind::Path && spec.path_check != nullptr) {
            const std::optional<std::string> problem = spec.path_check(run, value);
            if (problem) {
                // The message box is closed again before the loop continues, so the field is still
                // on screen for the next edit.
                ShortMessage(run, *problem, ShortKind::PressKey);
                continue;
            }
        }
        result = value;
        return;
    }
}

// Kind 6: the frame is drawn straight onto the screen (no kit window) and remembered as the
// PersistentWindow; the previous one is erased first.
void DrawPersistent(Run& run, const kit::Rect& r, uint8_t attr, const std::string& header) {
    kit::Screen& s = run.screen;
    const ScreenSettings& st = run.screen_settings;
    // A reference to the shared state: the reset below marks the old window as gone before the new
    // rectangle is tested and drawn.
    PersistentRect& old = run.messages.persistent;
    if (old.x1 != 0) {
        const uint8_t erase_attr = run.messages.persistent_erase_attr.value_or(st.screen_attr);
        for (int row = old.y1; row <= std::min(old.y2 + 1, kit::kScreenRows); ++row)
            for (int col = old.x1; col <= std::min(old.x2 + 2, kit::kScreenCols); ++col)
                if (kit::OnScreen(col, row))
                    kit::CellAt(s.grid, col, row) = kit::Cell{st.background_char, erase_attr};
        old = PersistentRect{};
        DrawBottomLine(run);
        DrawTopLine(run);
    }
    // The grid is written directly here, so the rectangle has to be tested first. A frame needs at
    // least two rows and two columns.
    if (!kit::RectOnScreen(r) || kit::RectWidth(r) < 2 || kit::RectHeight(r) < 2)
        WindowFailure(run);
    kit::DrawFrame(s, r, attr, attr, header);
    // Only attributes change, so the characters under the shadow stay readable. For a frame from
    // column 10 to 20 the right part covers columns 21 and 22, and the bottom part runs from 12 to
    // 21.
    if (st.shadows) {
        for (int row = r.y1 + 1; row <= r.y2 + 1; ++row)
            for (int col = r.x2 + 1; col <= r.x2 + 2; ++col)
                if (kit::OnScreen(col, row)) kit::CellAt(s.grid, col, row).attr = st.shadow_attr;
        for (int i = 0; i < r.x2 - r.x1; ++i)
            if (kit::OnScreen(r.x1 + 2 + i, r.y2 + 1))
                kit::CellAt(s.grid, r.x1 + 2 + i, r.y2 + 1).attr = st.shadow_attr;
    }
    // Remembered without the shadow; whoever erases the window adds one row and two columns for
    // it.
    run.messages.persistent = PersistentRect{r.x1, r.y1, r.x2, r.y2};
    s.text_attr = attr;
    s.fill_char = ' ';
    // A frame of two rows or columns has no interior, and its inner rectangle would be turned
    // inside out.
    if (r.x2 - r.x1 >= 2 && r.y2 - r.y1 >= 2) {
        kit::SetOutputWindow(s, kit::Rect{r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1});
        kit::ClearOutputWindow(s);
    }
}

// The drawing step: the frame (a kit window, or the PersistentWindow for kind 6), the
// lines and the field's brackets. A frame that cannot be made ends the run.
void DrawMessageWindow(Run& run, kit::WindowHandle& handle, const MessageWindowSpec& spec,
                       const MessageLayout& layout) {
    kit::Screen& s = run.screen;
    if (spec.kind == MessageKind::Persistent) {
        DrawPersistent(run, layout.frame, spec.attr, layout.header);
    } else {
        // OpenMessageFrame takes the word NONE as its sign for a frame without a header, so an
        // empty header is translated.
        const std::string_view header =
            layout.header.empty() ? std::string_view("NONE") : std::string_view(layout.header);
        OpenMessageFrame(run, handle, layout.frame, spec.attr, spec.keep_contents,
                         FrameFailure::EndRun, header);
    }
    BrightBackgrounds(run);
    for (const PlacedMessageLine& line : layout.placed)
        kit::FastWriteWindow(s, line.text, line.row, line.col, spec.attr);
    // The field text stands between the brackets: with bracket_col 5 and length 10 it takes
    // columns 6 to 15 and the closing bracket is at 16.
    if (layout.field) {
        const MessageField& f = *layout.field;
        kit::FastWriteWindow(s, "[", f.row, f.bracket_col, spec.attr);
        kit::FastWriteWindow(s, "]", f.row, f.bracket_col + 1 + f.length, spec.attr);
    }
}

// The input step: waits as the kind says; result receives the answer of kinds 1 to 5.
void AwaitMessageAnswer(Run& run, const MessageWindowSpec& spec, const MessageLayout& layout,
                        std::string& result) {
    // The caller has already put the answer into result, which is left unchanged and only shown
    // for a moment. Open, Persistent and Pause ask nothing, so they take their normal way through
    // the switch.
    if (spec.answered_for_user && spec.kind != MessageKind::Open &&
        spec.kind != MessageKind::Persistent && spec.kind != MessageKind::Pause) {
        if (layout.field) {
            const MessageField& f = *layout.field;
            kit::FastWriteWindow(run.screen, result.substr(0, static_cast<size_t>(f.length)), f.row,
                                 f.bracket_col + 1, spec.attr);
        }
        kit::ShowBriefly(run.screen, kAnsweredShowMs, kAnsweredWhy);
        return;
    }
    switch (spec.kind) {
        case MessageKind::YesNo: {
            // The key comes back in upper case, so result is exactly one of the two letters. Other
            // keys are ignored while waiting, Esc among them.
            const std::string yes_no{kYesLetter, kNoLetter};
            result.assign(1, static_cast<char>(WaitForKey(run, KeysOf(yes_no), true)));
            break;
        }
        case MessageKind::PressKey:
            // Esc counts as a key here; MessageWindow finds it in result and sets escaped.
            result.assign(1, static_cast<char>(WaitForKey(run, AnyKey(), true)));
            break;
        case MessageKind::Char:
            // LayOutMessageWindow fills in the field for Char, Path and Text, which is what the
            // dereferences here and below rely on.
            CharField(run, result, layout.field->row, layout.field->bracket_col + 1, spec.attr);
            break;
        case MessageKind::Path:
        case MessageKind::Text:
            EditField(run, spec, result, layout.field->row, layout.field->bracket_col + 1,
                      layout.field->length, spec.attr);
            break;
        case MessageKind::Pause:
            kit::Delay(run.screen, std::max(spec.pause_ms, kMinPauseMs));
            break;
        case MessageKind::Open:
        case MessageKind::Persistent:
            break;
    }
}

}  // namespace

int HalfUp(int num, int den) {
    // floor(num / den + 1/2) for a positive denominator, also for negative numerators.
    const int twice = 2 * num + den;
    // Integer division truncates towards zero, so a negative sum is rounded by hand. HalfUp(5, 2)
    // is 12 / 4 = 3, and HalfUp(-3, 2) is -((4 + 3) / 4) = -1.
    const int d = 2 * den;
    return twice >= 0 ? twice / d : -((-twice + d - 1) / d);
}

void ClearMessageLines(MessageLines& lines) {
    for (std::string& slot : lines.slots) slot.clear();
}

bool BlankSlot(std::string_view text) {
    // An empty slot counts as blank too, since the search finds nothing in it.
    return text.find_first_not_of(' ') == std::string_view::npos;
}

MessageWindowSpec PopupMessage(const Run& run, MessageKind kind) {
    MessageWindowSpec spec;
    spec.attr = run.screen_settings.popup_attr;
    spec.kind = kind;
    return spec;
}

// Computes everything from its arguments and draws nothing. The order matters: the lines settle
// the text width and row count, these give the frame, and only then can lines and field be placed
// in its interior.
MessageLayout LayOutMessageWindow(const MessageWindowSpec& spec, const MessageLines& lines_in,
                                  const kit::Rect& output, const kit::CursorState& cursor) {
    MessageLayout layout;
    layout.lines = lines_in;
    MessageLines& lines = layout.lines;

    std::string& header = layout.header;
    header = spec.header.substr(0, kMessageHeaderMaxChars);
    if (EqualNoCase(header, "NONE")) header.clear();
    // A width of 0 or less asks for a window as wide as its longest line; a positive width makes
    // the lines wrap instead.
    const bool fitting = spec.width <= 0;
    const bool has_field = spec.kind == MessageKind::Path || spec.kind == MessageKind::Char ||
                           spec.kind == MessageKind::Text;
    const bool has_prompt_slot =
        has_field || spec.kind == MessageKind::YesNo || spec.kind == MessageKind::PressKey;
    int field = std::max(spec.field_length, 0);

    // The text width w: wide enough for the field and the header, then for every line.
    int w = fitting ? 0 : spec.width;
    if (field > w) w = field + 3;
    if (static_cast<int>(header.size()) > w) w = static_cast<int>(header.size()) + 3;

    // The index of the last slot with text. It is taken afresh on each pass, so slots filled by
    // overflow from the line before are counted.
    int last = 0;
    for (int i = 1; i <= kMessageShownSlots; ++i) {
        if (BlankSlot(lines[i])) continue;
        last = i;
        PrepareSlot(lines, i, fitting, spec.width, w);
    }
    if (spec.kind == MessageKind::Path && field == 0 && w < kPathFieldMaxChars)
        w = kPathFieldMaxChars;

    // n: the frame's rows below its top line; the last interior row is n - 1.
    int n = last;
    if (has_prompt_slot) {
        // One empty line, then the prompt (or field) slot. The prompt slot is kept where
        // it can still be seen in a window of at most 24 rows.
        const int prompt_limit =
            spec.kind == MessageKind::Path ? kMessageShownSlots - 2 : kMessageShownSlots - 1;
        // With text up to slot 3, slot 4 is the empty line and slot 5 the prompt or field. Both
        // are cleared, because slots past the last text may still hold blanks.
        n = std::min(last + 2, prompt_limit);
        lines[n - 1].clear();
        lines[n].clear();
        if (spec.kind == MessageKind::YesNo) lines[n] = YesNoPrompt();
        if (spec.kind == MessageKind::PressKey) {
            lines[n] = std::string(kPressKeyPrompt);
            if (spec.skip_allowed) lines[n] += kSkipSuffix;
        }
        // The prompt is prepared like the text, so a fitting window is widened when the prompt is
        // the longest line.
        if (!BlankSlot(lines[n])) PrepareSlot(lines, n, fitting, spec.width, w);
    }
    // From here n is the offset of the bottom frame line. With one line of text a Text window ends
    // at n = 4 with its field on row 3; a Path window gets one row more, so n = 5 and the field is
    // on row 4.
    if (n < kMessageShownSlots) ++n;
    if (spec.kind == MessageKind::Path) ++n;

    // A Char field is one character long whatever field_length says.
    if (spec.kind == MessageKind::Char) field = 1;
    if (spec.kind == MessageKind::Path) {
        if (field == 0) field = kPathFieldMaxChars;
        field = std::min(field, kPathFieldMaxChars);
    }
    // For kinds without a field this only sets a least width for a fitting window. Open is left
    // out and may be narrower.
    if (fitting && field == 0 && spec.kind != MessageKind::Open) field = kFittedFieldChars;
    w = std::max(w, field);
    if (w < kPadLimit)
        w += (spec.kind == MessageKind::Path || spec.kind == MessageKind::Text) ? kPadField
                                                                                : kPadOther;
    layout.text_width = w;

    // 0 is treated differently for the two axes: as x it centres the window, as y it means the
    // cursor row.
    int x = spec.x;
    if (x == 0 || x == kPositionCentre)
        x = HalfUp(kit::kScreenCols - w, 2);
    else if (x == kPositionCursor)
        x = cursor.col;
    int y = spec.y;
    if (y == kPositionCentre)
        y = HalfUp(kit::kScreenRows - n, 2);
    else if (y == 0 || y == kPositionCursor)
        y = cursor.row;

    // The PersistentWindow's frame is one column narrower than a kit window's.
    if (spec.kind == MessageKind::Persistent)
        layout.frame = kit::Rect{x, y, x + w, y + n};
    else
        layout.frame = kit::Rect{x, y, x + w + 1, y + n};
    const kit::Rect& frame = layout.frame;
    // Equals w for a kit window and w - 1 for the Persistent kind. With w = 40 centred, the frame
    // runs from column 20 to 61, or to 60 when persistent.
    layout.interior_width = frame.x2 - frame.x1 - 1;

    // The slot number is the row, so an empty slot is skipped but still leaves its empty row in
    // the window.
    for (int i = 1; i <= n - 1; ++i) {
        if (lines[i].empty()) continue;
        if (auto placed = PlaceLine(lines[i], i, layout.interior_width, w))
            layout.placed.push_back(std::move(*placed));
    }
    if (has_field) {
        // An interior of 40 and a field of 10 put the opening bracket at (40 - 1 - 10) / 2 = 14
        // and the closing one at 25.
        const int bracket = std::max((layout.interior_width - 1 - field) / 2, 1);
        layout.field = MessageField{n - 1, bracket, field};
    }
    // The caller's cursor goes to the row below the persistent frame, kept inside the output
    // window. Other kinds leave it empty and the cursor returns to its old place.
    if (spec.kind == MessageKind::Persistent)
        layout.cursor_after = {output.x1, std::clamp(frame.y2 + 1, output.y1, output.y2)};
    return layout;
}

void MessageWindow(Run& run, kit::WindowHandle& handle, const MessageWindowSpec& spec,
                   std::string& result) {
    kit::Screen& s = run.screen;
    MessageState& m = run.messages;
    // Cleared first, so that afterwards it tells about this message alone.
    m.escaped = false;

    // Drawing and input change these four, and the caller must find them as they were.
    const kit::Rect saved_output = s.output;
    const kit::CursorState saved_cursor = s.cursor;
    const uint8_t saved_attr = s.text_attr;
    const uint8_t saved_fill = s.fill_char;

    // Must come before the drawing, since a position given as the cursor's refers to the cursor
    // the caller left.
    const MessageLayout layout = LayOutMessageWindow(spec, m.lines, s.output, s.cursor);
    // The wrapped lines and the prompt stay in the shared slots after the call, so a caller clears
    // them before filling in the next message.
    m.lines = layout.lines;
    DrawMessageWindow(run, handle, spec, layout);
    AwaitMessageAnswer(run, spec, layout, result);

    if (!result.empty() && static_cast<uint8_t>(result[0]) == kit::kKeyEsc) m.escaped = true;
    // An Open window stays on screen, and the caller's handle is what removes it later. A
    // Persistent one has no kit window to remove.
    if (spec.kind != MessageKind::Open && spec.kind != MessageKind::Persistent)
        kit::RemoveWindow(s, handle);
    // Restored after the window is removed, so that nothing done while closing it can disturb the
    // caller's values.
    s.output = saved_output;
    s.cursor = saved_cursor;
    s.text_attr = saved_attr;
    s.fill_char = saved_fill;
    if (layout.cursor_after) {
        s.cursor.col = layout.cursor_after->first;
        s.cursor.row = layout.cursor_after->second;
    }
}

uint8_t ShortMessage(Run& run, std::string_view text_in, ShortKind kind) {
    kit::Screen& s = run.screen;
    MessageState& m = run.messages;
    const uint8_t saved_attr = s.text_attr;
    const bool saved_blink = s.blink;
    const kit::Rect saved_output = s.output;
    const kit::CursorState saved_cursor = s.cursor;
    const uint8_t saved_fill = s.fill_char;

    s.fill_char = ' ';
    kit::HideCursor(s);
    // Cut first, then given its leading blank, and shortened with an ellipsis only when the result
    // is still longer than kShortTextLongChars.
    std::string text(text_in.substr(0, kShortTextMaxChars));
    if (text.empty() || text[0] != ' ') text.insert(0, " ");
    if (text.size() > kShortTextLongChars)
        text = text.substr(0, kShortTextCutChars) + std::string(kEllipsis);

    // A short message can open while another waits for its key, as when WaitForKey calls AskQuit.
    // Only the outermost call clears the flag again.
    const bool nested = m.short_active;
    m.short_active = true;

    std::string_view prompt;
    // Stays empty for OneMoment, which does not wait.
    KeySet keys;
    switch (kind) {
        case ShortKind::YesNo:
            prompt = kShortYesNoPrompt;
            keys = KeysOf(std::string{kYesLetter, kNoLetter});
            break;
        case ShortKind::PressKey:
            prompt = kShortPressKeyPrompt;
            keys = AnyKey();
            break;
        case ShortKind::OneMoment:
            prompt = kShortOneMomentPrompt;
            break;
        case ShortKind::Answer:
            prompt = kShortAnswerPrompt;
            keys = AnyKey();
            // Esc is taken out of the set, so WaitForKey ignores it and the question stays until
            // another key is pressed.
            keys.reset(kit::kKeyEsc);
            break;
    }

    // The 2 is room beside the longer of the two texts. A longest text of 30 gives width 32 and a
    // frame from column 25 to 57, with 31 columns inside.
    const int width = static_cast<int>(std::max(text.size(), prompt.size())) + 2;
    const kit::Rect rect{HalfUp(kit::kScreenCols - width, 2) + 1, kShortMessageTop,
                         HalfUp(width, 2) + 41, kShortMessageBottom};
    const uint8_t attr = run.screen_settings.attention_attr;
    kit::WindowHandle own{};
    if (kind == ShortKind::OneMoment) {
        kit::RemoveWindow(s, m.one_moment);  // a stale one would never be removed
        // This handle lives in the message state and not on the stack, because the notice outlasts
        // the call and CloseOneMoment removes it.
        OpenMessageFrame(run, m.one_moment, rect, attr, true, FrameFailure::EndRun, "NONE");
    } else if (!OpenMessageFrame(run, own, rect, attr, true, FrameFailure::Report, "NONE")) {
        WindowFailure(run);
    }

    BrightBackgrounds(run);
    WriteCentred(run, text, true);
    WriteCentred(run, prompt, false);
    // WaitForKey flushes as well, but for OneMoment this is the only place where keys typed ahead
    // are dropped.
    FlushKeyboard(run);

    if (kind != ShortKind::OneMoment) {
        // Assigned after the wait, so the answer to a question nested inside it is replaced by
        // this one's. A nested message passes false, so that an extended key cannot open the quit
        // question again.
        m.short_answer = WaitForKey(run, keys, !nested);
        kit::RemoveWindow(s, own);
    }

    // For OneMoment the window is still there, but output goes back to where the caller was
    // writing.
    s.text_attr = saved_attr;
    s.blink = saved_blink;
    s.output = saved_output;
    s.cursor = saved_cursor;
    if (!nested) m.short_active = false;
    s.fill_char = saved_fill;
    return kind == ShortKind::OneMoment ? 0 : m.short_answer;
}

void CloseOneMoment(Run& run) {
    kit::RemoveWindow(run.screen, run.messages.one_moment);
}

// The count of exceptions in flight is taken now, so the destructor can tell whether a new one is
// ending this object's scope.
OneMomentNotice::OneMomentNotice(Run& run, bool show)
    : run_(run), exceptions_(std::uncaught_exceptions()) {
    if (!show) return;
    // The shared lines are overwritten, so a caller must not have a message of its own prepared in
    // them.
    ClearMessageLines(run.messages.lines);
    run.messages.lines[1] = ".cOne moment, please...";
    std::string result;
    MessageWindow(run, handle_, PopupMessage(run, MessageKind::Open), result);
    shown_ = true;
}

OneMomentNotice::~OneMomentNotice() {
    // When an exception is unwinding the scope, there is no pause and the window is not removed
    // here. Comparing counts, and not testing for zero, lets the notice also work inside cleanup
    // that runs during another exception.
    if (std::uncaught_exceptions() == exceptions_) Close();
}

void OneMomentNotice::Close() {
    // Makes closing by hand and then by the destructor work: the second call finds shown_ false
    // and returns without another pause.
    if (!shown_) return;
    shown_ = false;
    kit::Delay(run_.screen, kOneMomentNoticePauseMs);
    kit::RemoveWindow(run_.screen, handle_);
}

// Includes Esc. The bits for 0 and the quit key are set too but have no effect, as WaitForKey
// handles both before it looks at the set.
KeySet AnyKey() {
    KeySet all;
    all.set();
    return all;
}

KeySet KeysOf(std::string_view chars) {
    KeySet set;
    // Upper case to match WaitForKey, which converts each key before testing it; a lower-case
    // entry could never match.
    for (char c : chars) set.set(static_cast<uint8_t>(UpperAscii(c)));
    return set;
}

uint8_t WaitForKey(Run& run, const KeySet& allowed, bool quit_check) {
    kit::Screen& s = run.screen;
    for (;;) {
        // Flushed on every round, so keys typed before the prompt, or during the quit question, do
        // not count as the answer. There is no flush between the two reads of an extended key,
        // which would lose its scan code.
        kit::FlushKeyboard(s);
        const uint8_t key = static_cast<uint8_t>(UpperAscii(static_cast<char>(kit::ReadKey(s))));
        // Tested before the set, so the quit key is never returned as an answer, even with AnyKey.
        // This happens whatever quit_check says.
        if (key == kit::kQuitKey) {
            AskQuit(run);
            continue;
        }
        if (key == 0) {
            // The second half of an extended key must be read here, or it would pass for an
            // ordinary key. Extended keys are never returned.
            const uint8_t scan = kit::ReadKey(s);
            if (scan == kit::kQuitKey && quit_check) AskQuit(run);
            continue;
        }
        // A key outside the set is dropped without a sign, and the wait goes on.
        if (allowed.test(key)) return key;
    }
}

void FlushKeyboard(Run& run) {
    kit::FlushKeyboard(run.screen);
}

uint8_t ReadOneKey(Run& run) {
    kit::FlushKeyboard(run.screen);
    // An extended key comes back as 0 with its scan code still waiting; the flush in the next
    // prompt drops it. The quit key gets no special treatment and is returned like any other.
    return static_cast<uint8_t>(UpperAscii(static_cast<char>(kit::ReadKey(run.screen))));
}

void PressKeyOrQuit(Run& run, bool centred) {
    kit::Screen& s = run.screen;
    if (centred)
        WriteCentred(run, kPressKeyOrQuitText, false);
    else
        kit::Write(s, kPressKeyOrQuitText);
    // Flushed once, before the first read. After a declined quit the next key read simply
    // continues.
    kit::FlushKeyboard(s);
    for (;;) {
        const uint8_t key = kit::ReadKey(s);
        if (key == 0) {
            kit::ReadKey(s);  // the scan code: an extended key is dropped
            return;
        }
        if (key == kit::kQuitKey) {
            AskQuit(run);
            continue;
        }
        return;
    }
}

void WriteCentred(Run& run, std::string_view text, bool new_line) {
    kit::Screen& s = run.screen;
    const int width = kit::RectWidth(s.output);
    // Columns count from 1 within the output window: 28 characters in a width of 80 start at 52 /
    // 2 + 1 = 27. Text wider than the window starts at column 1.
    const int col = std::max((width - static_cast<int>(text.size())) / 2 + 1, 1);
    kit::MoveCursor(s, col, kit::CursorRow(s));
    kit::Write(s, text);
    if (new_line) kit::Write(s, "\r\n");
}

bool OpenMessageFrame(Run& run, kit::WindowHandle& handle, const kit::Rect& rect, uint8_t attr,
                      bool keep_contents, FrameFailure failure, std::string_view header) {
    kit::WindowSpec ws;
    ws.rect = rect;
    ws.framed = true;
    ws.clear = true;
    ws.keep_contents = keep_contents;
    ws.window_attr = attr;
    ws.frame_attr = attr;
    ws.header_attr = attr;
    // The header stays empty for NONE in any case of letters.
    if (!EqualNoCase(header, "NONE")) ws.header = std::string(header);
    // A frame only two rows (or columns) high has no interior, which the kit does not make
    // as a framed window: it is made unframed and the frame drawn over it.
    const bool frame_only = kit::RectHeight(rect) == 2 || kit::RectWidth(rect) == 2;
    if (frame_only) ws.framed = false;
    if (kit::MakeWindow(run.screen, handle, ws)) {
        // Drawn after the window is made, because making it clears the same area.
        if (frame_only) kit::DrawFrame(run.screen, rect, attr, attr, ws.header);
        kit::Refresh(run.screen);
        return true;
    }
    switch (failure) {
        case FrameFailure::EndRun:
            WindowFailure(run);
        case FrameFailure::Report:
            kit::WriteLine(run.screen, kFrameFailureText);
            kit::Delay(run.screen, kFrameFailurePauseMs);
            return false;
        case FrameFailure::Ignore:
            // The caller is told true although no window was made, so it carries on as if the
            // frame were there.
            break;
    }
    return true;
}

void WindowFailure(Run& run) {
    kit::Screen& s = run.screen;
    const ScreenSettings& st = run.screen_settings;
    // The main window's interior (or the whole screen before it exists) in its colours.
    kit::Rect main = kit::kFullScreen;
    // The main window is found by its handle. If it is not in the list, the full screen set above
    // is used.
    for (const kit::Window& w : s.windows) {
        if (w.handle != st.main_window) continue;
        main = w.spec.rect;
        if (w.spec.framed) main = kit::Rect{main.x1 + 1, main.y1 + 1, main.x2 - 1, main.y2 - 1};
    }
    // The output window and colour are set before the redraw, and the text is written after it, so
    // that the redraw does not cover the message.
    kit::SetOutputWindow(s, main);
    s.text_attr = st.screen_attr;
    RedrawScreen(run);
    kit::MoveCursorAbsolute(s, s.output.x1, kWindowFailureRow);
    WriteCentred(run, kWindowFailureText, true);
    kit::Write(s, "\r\n");
    kit::FlushKeyboard(s);
    kit::ReadKeyCode(s);  // waits for a key; which one does not matter
    EndRun(run);
}

void DoorMessage(Run& run) {
    // The drive number counts from 0, so 2 gives 'C'.
    DoorMessage(run, static_cast<char>('A' + run.pc.error.critical.drive));
}

void DoorMessage(Run& run, char drive) {
    // Set before the box opens and not cleared here, so it still holds after the key is pressed.
    run.messages.drive_door_open = true;
    std::string text = "Please close drive ";
    text += UpperAscii(drive);
    text += "'s door or check the media.";
    ShortMessage(run, text, ShortKind::PressKey);
}

void AskQuit(Run& run) {
    const uint8_t answer =
        ShortMessage(run, "Please confirm that you wish to quit installing.", ShortKind::YesNo);
    // Only No comes back to the caller, whose loop then reads on. ShortMessage lets through just
    // the two letters, so anything else is Yes and leaves by the exception.
    if (answer == static_cast<uint8_t>(kNoLetter)) return;
    throw QuitRequested{};
}

}  // namespace kvx

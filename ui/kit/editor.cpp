// The one-line editor. Keys are looked up in the screen's editor table; a key without a
// command that is a printable character is typed into the field.
#include "ui/kit/editor.h"

#include <algorithm>

namespace kvx::kit {

namespace {

// Edits one line of text in place: each pass redraws the field, places the cursor, reads a key and
// applies it to a local string and position. A key found in the screen's command table is a
// command and is not typed, even if printable. Otherwise it must pass the printable test before it
// goes into the text. Enter, Escape and the user-exit commands end the loop, after which the
// result is drawn once more and the saved cursor comes back.
constexpr uint8_t kKeyDeleteChar = 0x7F;

bool Printable(KeyCode key) {
    return !IsExtended(key) && key >= 0x20 && key != kKeyDeleteChar;
}

uint8_t ToUpperAscii(uint8_t ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<uint8_t>(ch - 'a' + 'A') : ch;
}

bool IsBlank(char c) {
    return c == ' ';
}

// Every cell of the field is written, with blanks past the end of the text, so characters left
// from a longer text vanish after a deletion.
void DrawField(Screen& s, const EditSpec& spec, int width, int field_col, const std::string& text) {
    for (int i = 0; i < width; ++i) {
        const bool inside = i < static_cast<int>(text.size());
        const auto ch = inside ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : ' ';
        // Control characters show as their letter in the control attribute.
        const bool ctrl = inside && ch < 0x20;
        // Adding '@' turns a control code into its letter: 1 becomes 'A' and 24 becomes 'X'.
        const char shown = static_cast<char>(ctrl ? ch + '@' : ch);
        FastWriteWindow(s, std::string_view(&shown, 1), spec.row, field_col + i,
                        ctrl ? spec.ctrl_attr : spec.text_attr);
    }
}

}  // namespace

EditResult EditLine(Screen& s, const EditSpec& spec) {
    const int width = std::max(spec.width, 1);
    // Escape and Restore go back to this copy, so they give the starting text already cut to the
    // width.
    const std::string original = spec.text.substr(0, static_cast<size_t>(width));
    std::string text = original;
    size_t pos = text.size();
    bool insert = true;
    bool first_key = true;

    const CursorState saved_cursor = SaveCursor(s);
    if (!spec.prompt.empty()) FastWriteWindow(s, spec.prompt, spec.row, spec.col, spec.prompt_attr);
    const int field_col = spec.col + static_cast<int>(spec.prompt.size());
    ShowCursor(s);

    EditResult result;
    for (;;) {
        DrawField(s, spec, width, field_col, text);
        // In a full field the position can equal the width. With width 8 and 8 characters,
        // position 8 shows the cursor at offset 7, the last cell.
        const int cursor_offset = std::min(static_cast<int>(pos), width - 1);
        // Window coordinates start at 1, hence the -1: with x1 = 10, field column 5 and offset 2
        // the cursor goes to screen column 16.
        MoveCursorAbsolute(s, s.output.x1 + field_col - 1 + cursor_offset,
                           s.output.y1 + spec.row - 1);
        SetCursorShape(s, insert ? CursorShape::Underline : CursorShape::Block);

        const KeyCode key = ReadKeyCode(s);
        // Any first key uses up the chance to replace the text, even a command or an ignored key.
        // After Left, a typed character edits the starting text.
        const bool was_first = first_key;
        first_key = false;

        auto it = s.edit_keys.find(key);
        if (it == s.edit_keys.end()) {
            if (!Printable(key)) continue;
            auto ch = static_cast<uint8_t>(key);
            if (spec.force_upper) ch = ToUpperAscii(ch);
            if (was_first && !spec.keep_text_on_first_key) {
                text.clear();
                pos = 0;
            }
            // At the end of the text overwrite mode has nothing to replace, so it appends and
            // obeys the width limit like insert mode.
            if (insert || pos >= text.size()) {
                if (static_cast<int>(text.size()) >= width) continue;
                text.insert(pos, 1, static_cast<char>(ch));
            } else {
                text[pos] = static_cast<char>(ch);
            }
            ++pos;
            continue;
        }

        const EditCommand cmd = it->second;
        // This test is by number, so every command from UserExit upward ends the edit with the
        // current text, including values without a name in the switch.
        if (static_cast<uint8_t>(cmd) >= static_cast<uint8_t>(EditCommand::UserExit)) {
            result = EditResult{text, false, cmd};
            break;
        }
        switch (cmd) {
            case EditCommand::None:
                break;
            case EditCommand::Enter:
                result = EditResult{text, false, EditCommand::Enter};
                break;
            case EditCommand::Escape:
                result = EditResult{original, true, EditCommand::Escape};
                break;
            case EditCommand::Left:
                if (pos > 0) --pos;
                break;
            case EditCommand::Right:
                if (pos < text.size()) ++pos;
                break;
            // Blanks are skipped before the word: in "ab cd" position 3 goes to 0, and WordRight
            // takes 0 back to 3.
            case EditCommand::WordLeft:
                while (pos > 0 && IsBlank(text[pos - 1])) --pos;
                while (pos > 0 && !IsBlank(text[pos - 1])) --pos;
                break;
            case EditCommand::WordRight:
                while (pos < text.size() && !IsBlank(text[pos])) ++pos;
                while (pos < text.size() && IsBlank(text[pos])) ++pos;
                break;
            case EditCommand::Home:
                pos = 0;
                break;
            case EditCommand::End:
                pos = text.size();
                break;
            case EditCommand::Backspace:
                if (pos > 0) text.erase(--pos, 1);
                break;
            case EditCommand::DeleteChar:
                if (pos < text.size()) text.erase(pos, 1);
                break;
            case EditCommand::DeleteToEnd:
                text.erase(pos);
                break;
            case EditCommand::DeleteLine:
                text.clear();
                pos = 0;
                break;
            case EditCommand::ToggleInsert:
                insert = !insert;
                break;
            case EditCommand::Restore:
                text = original;
                pos = text.size();
                break;
            case EditCommand::UserExit:
                break;
        }
        // A break inside the switch leaves only the switch, so the loop needs this second test.
        if (cmd == EditCommand::Enter || cmd == EditCommand::Escape) break;
    }
    // After Escape this puts the starting text back on the screen in place of the abandoned edit.
    DrawField(s, spec, width, field_col, result.text);
    RestoreCursor(s, saved_cursor);
    return result;
}

}  // namespace kvx::kit

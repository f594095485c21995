// GETMENUCHOICE with its options, items and description lines, and SETCHECKMARKS.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/script_store.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/dialogs.h"
#include "ui/menu.h"

namespace kvx {

namespace {

// Builds a menu from the script lines between the command and its end line and shows it. Option
// words are read first, while the command's line is current; then the store is advanced line by
// line, collecting items with their descriptions and charging each text to the emulated machine's
// memory. The collected items become a MenuSpec for Menu, and the memory is given back afterwards.
// The check mark setting, switched by its own command, decides how far the item texts are
// indented.
constexpr std::string_view kEndMenu = "ENDGETMENUCHOICE";
constexpr std::string_view kHighlightWord = "HIGHLIGHT";
constexpr std::string_view kAllowMultipleWord = "ALLOWMULTIPLE";
constexpr std::string_view kConfirmIfNoneWord = "CONFIRMIFNONE";
constexpr std::string_view kAllowIfNoneWord = "ALLOWIFNONE";
constexpr std::string_view kDisallowIfNoneWord = "DISALLOWIFNONE";
constexpr int kLastOptionWord = 10;
constexpr char kDescriptionMark = ';';

struct MenuItemText {
    std::string text;
    std::vector<std::string> descriptions;
};

// Takes memory for one item or description line; a shortage ends the run.
void TakeLineMemory(Run& run, size_t chars, uint32_t& taken_bytes) {
    // One byte more than the text is charged, so 5 characters take 6. The running total lets the
    // caller give everything back in one call.
    const auto bytes = static_cast<uint32_t>(chars + 1);
    if (!vpc::TakeMemory(run.pc, bytes)) InsufficientMemory(run);
    taken_bytes += bytes;
}

// GETMENUCHOICE [options] ... ENDGETMENUCHOICE
void GetMenuChoiceStatement(Run& run) {
    StatementWords& words = run.words;
    const WindowOptions options = ReadWindowOptions(run, words);
    bool multiple = false;
    NoneRule none_rule = NoneRule::Confirm;
    int highlight = 1;
    // Words that match nothing here are skipped without an error, since the same words also carry
    // the window options read above. Of several rules for an empty choice, the last one wins.
    for (int n = 2; n <= std::min(words.count, kLastOptionWord); ++n) {
        const std::string& word = words[n];
        if (SameScriptText(word, kHighlightWord)) {
            const NumberReading reading = ReadNumber(words[n + 1]);
            // The number of items is not known yet, so only the general limit is checked here; the
            // check against the real count follows after the block is read.
            if (!reading.ok() || reading.value < 1 || reading.value > kMaxMenuItems)
                ScriptError(run, kInvalidHighlightError);
            highlight = reading.value;
            ++n;
        } else if (SameScriptText(word, kAllowMultipleWord)) {
            multiple = true;
        } else if (SameScriptText(word, kConfirmIfNoneWord)) {
            none_rule = NoneRule::Confirm;
        } else if (SameScriptText(word, kAllowIfNoneWord)) {
            none_rule = NoneRule::Allow;
        } else if (SameScriptText(word, kDisallowIfNoneWord)) {
            none_rule = NoneRule::Disallow;
        }
    }
    // Kept because reading the block moves current_line away from the command.
    const int highlight_line = run.store.current_line;

    // The items and their description lines.
    std::vector<MenuItemText> items;
    bool has_descriptions = false;
    uint32_t taken_bytes = 0;
    // The lead is part of the item text: it counts toward kMenuItemMaxChars and toward the menu's
    // width.
    const std::string lead = run.screen_settings.check_marks ? "  " : " ";
    ScriptStore& store = run.store;
    for (;;) {
        Advance(run);
        if (store.current_line > store.line_count) Advance(run);  // no end line
        const std::string& stored = StoredLine(store, store.current_line);
        if (ComparisonForm(stored).starts_with(kEndMenu)) break;
        const std::string_view start = TrimControlStart(stored);
        // This test has to come before the one for a single ";", or lines starting with ";;" would
        // be taken as descriptions.
        if (start.starts_with(";;") || start.empty()) continue;
        if (start.starts_with(kDescriptionMark)) {
            // A description belongs to the item above it. One that comes before the first item, or
            // beyond the limit for its item, is dropped before any memory is taken.
            if (items.empty() || items.back().descriptions.size() >= kMaxDescriptionLines) continue;
            std::string text = LineText(run, store.current_line, 1);
            const size_t mark = text.find(kDescriptionMark);
            // Removes everything up to and including the first ";", so "  ;Copies all" becomes
            // "Copies all". Later semicolons stay in the text.
            if (mark != std::string::npos) text.erase(0, mark + 1);
            text.resize(std::min(text.size(), kDescriptionMaxChars));
            TakeLineMemory(run, text.size(), taken_bytes);
            items.back().descriptions.push_back(std::move(text));
            has_descriptions = true;
            continue;
        }
        if (static_cast<int>(items.size()) >= kMaxMenuItems) ScriptError(run, kMenuOverflowError);
        std::string text = lead + LineText(run, store.current_line, 1);
        // Cut before the memory is taken, so that only the characters kept are charged.
        text.resize(std::min(text.size(), kMenuItemMaxChars));
        TakeLineMemory(run, text.size(), taken_bytes);
        items.push_back(MenuItemText{std::move(text), {}});
    }
    const int count = static_cast<int>(items.size());
    // HIGHLIGHT 5 with three items ends here. The current line is set back first, so that the
    // error names the command's line and not the end line. An empty menu is not checked against
    // the highlight.
    if (count > 0 && highlight > count) {
        store.current_line = highlight_line;
        ScriptError(run, kInvalidHighlightError);
    }

    MenuSpec spec;
    // Menu numbers its items from 1, so item 1 is items[0]. The lambda holds a reference, so items
    // must stay alive and unchanged until Menu returns.
    spec.items = [&items](int item) {
        return kit::PickItem{items[static_cast<size_t>(item - 1)].text, false};
    };
    spec.count = count;
    // The widest item, lead included, sets the width.
    for (const MenuItemText& item : items)
        spec.width = std::max(spec.width, static_cast<int>(item.text.size()));
    spec.columns = 1;
    spec.header = SameScriptText(options.header, "NONE") ? std::string() : options.header;
    spec.attr = MenuAttr(run, options.AttrOr(run.screen_settings.popup_attr));
    spec.multiple = multiple;
    spec.none_rule = none_rule;
    spec.x = options.position.x;
    spec.y = options.position.y;
    if (has_descriptions) {
        // Once one item has a description, each item gets an entry, empty or not, so that the
        // positions in spec.descriptions match those in items.
        for (const MenuItemText& item : items) spec.descriptions.push_back(item.descriptions);
    }

    // Clears the choices of an earlier menu before this one is shown.
    run.control.choice_set.reset();
    {
        // Esc does nothing in this menu.
        PickKeyOverride no_escape(run.screen, kit::kKeyEsc, kit::PickCommand::None);
        int current = highlight;
        Menu(run, spec, current);
    }
    // Returns the whole amount taken for items and descriptions.
    vpc::GiveBackMemory(run.pc, taken_bytes);
}

// SETCHECKMARKS ON|OFF
void SetCheckMarksStatement(Run& run) {
    run.screen_settings.check_marks = ReadOnOff(run, run.words[2], "SetCheckMarks");
}

constexpr CommandRow kMenuRows[] = {
    {"GETMENUCHOICE", GetMenuChoiceStatement},
    {"SETCHECKMARKS", SetCheckMarksStatement},
};

}  // namespace

std::span<const CommandRow> MenuRows() {
    return kMenuRows;
}

}  // namespace kvx

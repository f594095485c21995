// Menus: the Menu routine shared by GETMENUCHOICE, the drive selection and the system-file
// menu, with its colours, check marks, none rules and item descriptions.
#include "ui/menu.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/vpc/machine.h"
#include "text/numbers.h"
#include "ui/dialogs.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

// Erases a description window still on screen: its frame and shadow become background in
// the attribute read when the menu started, and the top and bottom lines come back.
void EraseDescription(Run& run) {
    // The reference is to the shared state in messages, so the reset further down is what tells
    // DrawPersistent that nothing is left to erase.
    PersistentRect& p = run.messages.persistent;
    // x1 == 0 stands for no window on screen, which makes a second call harmless.
    if (p.x1 == 0) return;
    const ScreenSettings& st = run.screen_settings;
    const uint8_t attr = run.messages.persistent_erase_attr.value_or(st.screen_attr);
    // The stored rectangle is the frame alone. The shadow reaches one row below and two columns to
    // the right, so both loops go that much further, stopped at the screen edge.
    for (int row = p.y1; row <= std::min(p.y2 + 1, kit::kScreenRows); ++row)
        for (int col = p.x1; col <= std::min(p.x2 + 2, kit::kScreenCols); ++col)
            if (kit::OnScreen(col, row))
                kit::CellAt(run.screen.grid, col, row) = kit::Cell{st.background_char, attr};
    p = PersistentRect{};
    DrawBottomLine(run);
    DrawTopLine(run);
}

// The move hook's description part: item i's lines in a window at row 18, or none.
void ShowDescription(Run& run, const std::vector<std::string>& lines, uint8_t attr) {
    // Without this an item that has no description would keep showing the text of the item
    // highlighted before it.
    if (lines.empty()) {
        EraseDescription(run);
        return;
    }
    // The shared message lines are reused here, so whatever a caller had put in them is gone.
    // Lines past kMaxDescriptionLines are dropped.
    ClearMessageLines(run.messages.lines);
    for (size_t i = 0; i < lines.size() && i < kMaxDescriptionLines; ++i)
        run.messages.lines[static_cast<int>(i) + 1] = lines[i];
    MessageWindowSpec spec;
    spec.x = kPositionCentre;
    spec.y = kDescriptionTop;
    spec.attr = attr;
    spec.header = std::string(kDescriptionHeader);
    spec.kind = MessageKind::Persistent;
    // A Persistent message is drawn straight onto the grid and makes no kit window, so this handle
    // stays unused and needs no removal.
    kit::WindowHandle none{};
    std::string result;
    MessageWindow(run, none, spec, result);
}

// Items are numbered from 1, so bit 0 is not looked at.
bool AnyChosen(const ChoiceSet& choice, int count) {
    for (int i = 1; i <= count && i <= kMaxMenuItems; ++i)
        if (choice.test(static_cast<size_t>(i))) return true;
    return false;
}

}  // namespace

// 0x3F becomes 0xF3: the foreground moves to the background and the other way round. The result
// can have bit 7 set, which PC attributes read as blink or as a bright background.
uint8_t SwapNibbles(uint8_t attr) {
    return static_cast<uint8_t>(((attr & 0x0F) << 4) | (attr >> 4));
}

uint8_t MenuAttr(const Run& run, uint8_t attr) {
    const bool mono = run.settings.monochrome_mode || run.screen_settings.mono_hardware;
    return mono ? run.screen_settings.mono_menu_attr : attr;
}

// For 0x3F the highlight is 0xF3 and dimmed items are 0x37. A dimmed item under the highlight
// looks like any other highlighted item.
kit::PickColors MenuColors(uint8_t attr) {
    kit::PickColors colors;
    colors.window = attr;
    colors.frame = attr;
    colors.header = attr;
    colors.highlight = SwapNibbles(attr);
    colors.dimmed = static_cast<uint8_t>(attr & ~0x08);
    colors.dimmed_highlight = SwapNibbles(attr);
    return colors;
}

PickKeyOverride::PickKeyOverride(kit::Screen& screen, kit::KeyCode key, kit::PickCommand command)
    : screen_(screen), key_(key) {
    // The old entry must be read before AddPickKey changes the table. had_ keeps a key without an
    // entry apart from one that has a command, so the destructor knows whether to restore or
    // erase.
    const auto it = screen_.pick_keys.find(key);
    had_ = it != screen_.pick_keys.end();
    if (had_) old_ = it->second;
    kit::AddPickKey(screen_, key, command);
}

PickKeyOverride::~PickKeyOverride() {
    if (had_)
        screen_.pick_keys[key_] = old_;
    else
        screen_.pick_keys.erase(key_);
}

void Menu(Run& run, const MenuSpec& spec, int& current) {
    kit::Screen& s = run.screen;
    const ScreenSettings& st = run.screen_settings;
    ChoiceSet& choice = run.control.choice_set;
    // Choices of an earlier menu are dropped once, before the loop, so those made here survive
    // when the list is shown again.
    choice.reset();
    // Read before anything is drawn, because a description window would cover this cell.
    run.messages.persistent_erase_attr = kit::CellAt(s.grid, kEraseAttrColumn, kEraseAttrRow).attr;

    // These live until Menu returns or throws, so the keys get their old commands back on every
    // way out, including a confirmed quit.
    std::optional<PickKeyOverride> toggle;
    std::optional<PickKeyOverride> toggle_all;
    if (spec.multiple) {
        toggle.emplace(s, kit::kKeySpace, kit::PickCommand::Toggle);
        toggle_all.emplace(s, kit::kKeyF10, kit::PickCommand::ToggleAll);
    }

    const int count = std::clamp(spec.count, 0, kMaxMenuItems);
    const int columns = std::max(spec.columns, 1);
    int width = std::max(spec.width, 1);
    int x = spec.x;
    // Only real columns move, for example 10 to 12. The special values 254 and 255 are above the
    // test and stay recognisable below.
    if (x < kit::kScreenCols) x += kMenuXShift;
    if (static_cast<int>(spec.header.size()) > width)
        width = static_cast<int>(spec.header.size()) + 2;
    const uint8_t attr = MenuAttr(run, spec.attr);

    const bool has_descriptions = !spec.descriptions.empty();
    int limit = has_descriptions ? kMenuLimitWithDescriptions : kMenuLimitPlain;
    if (st.shadows) --limit;
    if (x == kPositionCentre)
        x = HalfUp(s.output.x2 - width * columns, 2);
    else if (x == kPositionCursor)
        x = s.cursor.col;
    int y = spec.y;
    // With limit 23, 5 items give row HalfUp(18, 2) = 9, while 20 items would need 25 rows and
    // fall back to row 3.
    if (y == kPositionCentre)
        y = limit >= count + kMenuCentreSlack ? HalfUp(limit - count, 2) : kMenuFallbackTop;
    else if (y == kPositionCursor)
        y = s.cursor.row;
    // With limit 23 the lowest top row accepted is 19.
    if (y > limit - kMenuMinRows) {
        ShortMessage(run, kMenuDoesNotFitText, ShortKind::PressKey);
        EndRun(run);
    }

    const bool marks = spec.multiple && st.check_marks;
    kit::PickSpec pick;
    // The lambdas refer to locals of Menu, so pick must not outlive this call. The mark overwrites
    // the first character of the text, a blank when the item is not chosen.
    pick.items = [&](int item) {
        kit::PickItem it = spec.items ? spec.items(item) : kit::PickItem{};
        if (marks && !it.text.empty())
            it.text[0] =
                static_cast<char>(choice.test(static_cast<size_t>(item)) ? kCheckMarkChar : ' ');
        return it;
    };
    pick.count = count;
    pick.rect = kit::Rect{x, y, x + columns * width + 2, limit};
    pick.framed = true;
    pick.colors = MenuColors(attr);
    pick.header = spec.header;
    pick.multiple = false;  // the chosen set is ChoiceSet, kept by the hook
    pick.columns = columns;
    pick.on_move = [&](const kit::PickMove& move) {
        const auto item = static_cast<size_t>(move.item);
        if (move.command == kit::PickCommand::Toggle) {
            choice.flip(item);
        } else if (move.command == kit::PickCommand::ToggleAll) {
            // The highlighted item decides for all: if it is chosen the whole set is cleared,
            // otherwise every item is chosen.
            if (choice.test(item)) {
                choice.reset();
            } else {
                for (int i = 1; i <= count; ++i) choice.set(static_cast<size_t>(i));
            }
        }
        kit::PickRedraw redraw = kit::PickRedraw::None;
        if (marks)
            redraw = move.command == kit::PickCommand::ToggleAll ? kit::PickRedraw::All
                                                                 : kit::PickRedraw::Current;
        // An item beyond the end of descriptions leaves the window as it is; one with an empty
        // list of lines erases it.
        if (has_descriptions && move.item >= 1 &&
            static_cast<size_t>(move.item) <= spec.descriptions.size())
            ShowDescription(run, spec.descriptions[item - 1], attr);
        return redraw;
    };

    for (;;) {
        // Set on each pass, so the list opens again on the item last highlighted.
        pick.current = current;
        BrightBackgrounds(run);
        const std::optional<kit::PickResult> result = kit::RunPickList(s, pick);
        if (!result) WindowFailure(run);
        current = result->current;
        if (result->end == kit::PickEnd::User) {
            // AskQuit returns only when the user declines, and then the menu is shown again.
            if (result->command == kit::kPickQuitCommand) {
                AskQuit(run);
                continue;
            }
            if (!spec.on_user_command || !spec.on_user_command(result->command, current)) continue;
        }
        if (!spec.multiple) {
            // A current of 0 leaves the set empty.
            if (current >= 1) choice.set(static_cast<size_t>(current));
        } else if (!AnyChosen(choice, count)) {
            // The two rules go round again on opposite answers: Yes means try again here, No means
            // the empty choice was not wanted below. The other answer accepts the empty set.
            if (spec.none_rule == NoneRule::Disallow &&
                ShortMessage(run, kDisallowNoneText, ShortKind::YesNo) == kYesLetter)
                continue;
            if (spec.none_rule == NoneRule::Confirm &&
                ShortMessage(run, kConfirmNoneText, ShortKind::YesNo) == kNoLetter)
                continue;
        }
        break;
    }
    EraseDescription(run);
}

}  // namespace kvx

// The pick list: items drawn from a callback in a (framed) window, one highlighted, moved
// with the keys of the pick-list table; scrolls when the items do not fit. Ends on Enter,
// Esc or a user command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/screen.h"

namespace kvx::kit {

struct PickItem {
    std::string text;
    bool dimmed = false;  // shown in the dimmed colours; still selectable
};

// Items are numbered from 1.
using PickItemSource = std::function<PickItem(int item)>;

struct PickColors {
    uint8_t window = kDefaultAttr;  // items and the interior
    uint8_t frame = kDefaultAttr;
    uint8_t header = kDefaultAttr;
    uint8_t highlight = 0x70;  // the current item
    uint8_t dimmed = 0x08;
    uint8_t dimmed_highlight = 0x70;
};

enum class PickRedraw : uint8_t { None, Current, All };

// What the move hook is told: the current item, the command that led here (None for the
// first call) and where the item stands on the screen (absolute).
struct PickMove {
    int item = 1;
    PickCommand command = PickCommand::None;
    int row = 1;
    int col = 1;
    int width = 1;
    const std::vector<int>* selected = nullptr;  // multiple selection: chosen items
};

// Called once at the start and after every command that does not end the list. Returns
// which items to redraw from the callback (the hook may have changed their texts).
using PickMoveHook = std::function<PickRedraw(const PickMove&)>;

struct PickSpec {
    PickItemSource items;
    int count = 0;
    Rect rect{};  // outer corners of the window
    bool framed = true;
    PickColors colors{};
    std::string header;
    int current = 1;            // the item highlighted first
    bool multiple = false;      // Toggle and ToggleAll keep a selected set
    std::vector<int> selected;  // the starting selected set (multiple)
    int columns = 1;            // items laid out row by row in this many columns
    PickMoveHook on_move;       // may be empty
};

enum class PickEnd : uint8_t { Select, Escape, User };

struct PickResult {
    PickEnd end = PickEnd::Select;
    PickCommand command = PickCommand::Select;  // the ending command (>= User for User)
    int current = 1;
    std::vector<int> selected;  // ascending
};

// Shows the list in its own window, runs it and removes the window. nullopt when the
// window cannot be made. Throws KeyScriptExhausted.
std::optional<PickResult> RunPickList(Screen& s, const PickSpec& spec);

}  // namespace kvx::kit

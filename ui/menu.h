// Menus: the shared Menu routine (placement and limits, colours with the swapped highlight
// and dimmed items, single and multiple choice with check marks, the none rules, item
// descriptions shown while an item is highlighted, QuitKey). The chosen items go into
// ChoiceSet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/picklist.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx {

struct Run;

inline constexpr int kMaxMenuItems = 254;
inline constexpr size_t kMenuItemMaxChars = 80;
inline constexpr size_t kMaxDescriptionLines = 4;
inline constexpr size_t kDescriptionMaxChars = 80;
inline constexpr uint8_t kCheckMarkChar = 0xFB;
// Bottom row limits of the menu window: with descriptions the list stays above them.
inline constexpr int kMenuLimitWithDescriptions = 16;
inline constexpr int kMenuLimitPlain = 23;
// The menu needs this many rows between its top row and its limit.
inline constexpr int kMenuMinRows = 4;
// A centred menu stands at this row when the limit leaves no room to centre it.
inline constexpr int kMenuFallbackTop = 3;
inline constexpr int kMenuCentreSlack = 5;
// The description window: centred, top row 18.
inline constexpr int kDescriptionTop = 18;
inline constexpr std::string_view kDescriptionHeader = "Description";
// Where the attribute a description window is erased with is read.
inline constexpr int kEraseAttrColumn = 29;
inline constexpr int kEraseAttrRow = 19;
inline constexpr int kMenuXShift = 2;  // a given x below 80 moves right by this

inline constexpr std::string_view kMenuDoesNotFitText = "Can't display menu properly.";
inline constexpr std::string_view kDisallowNoneText =
    "You must select at least one of the listed items.  Try again?";
inline constexpr std::string_view kConfirmNoneText =
    "Did you wish to select none of the listed items?";
inline constexpr std::string_view kMenuOverflowError = "menu overflow";
inline constexpr std::string_view kInvalidHighlightError = "invalid initial menu selection";

// What a multiple-choice menu does when nothing is chosen.
enum class NoneRule : uint8_t {
    Confirm,   // CONFIRMIFNONE: "Did you wish to select none ...?", No shows the menu again
    Allow,     // ALLOWIFNONE: accepted
    Disallow,  // DISALLOWIFNONE: "You must select at least one ...  Try again?", Yes again
};

struct MenuSpec {
    // Item texts (1-based); the first character is the check-mark column. An item may be
    // dimmed.
    kit::PickItemSource items;
    int count = 0;
    int width = 0;  // of one column
    int columns = 1;
    std::string header;  // empty: none
    uint8_t attr = 0x3F;
    bool multiple = false;
    NoneRule none_rule = NoneRule::Confirm;
    int x = kPositionCentre;  // 255 centred, 254 the cursor column, else the left column
    int y = kPositionCentre;  // 255 centred, 254 the cursor row, else the top row
    // Description lines per item (index item - 1). Empty: the menu has no descriptions.
    std::vector<std::vector<std::string>> descriptions;
    // A pick-list user command other than QuitKey's (keys a caller added, such as drive
    // letters): returns true to end the menu with current as the chosen item. Without it,
    // or when it returns false, the menu is shown again.
    std::function<bool(kit::PickCommand command, int& current)> on_user_command;
};

// The menu attribute of a colour: the mono menu attribute on monochrome displays.
uint8_t MenuAttr(const Run& run, uint8_t attr);
// The colours of a menu in attribute a: the highlight with the nibbles swapped, dimmed
// items with bit 3 cleared.
kit::PickColors MenuColors(uint8_t attr);
uint8_t SwapNibbles(uint8_t attr);

// Shows the menu until the user chooses; the chosen items are left in ChoiceSet and the
// item last highlighted in current. Esc ends the menu only when the pick list's Esc key
// has its command (callers switch it off with PickKeyOverride). A menu that does not fit
// ends the installation after "Can't display menu properly.".
void Menu(Run& run, const MenuSpec& spec, int& current);

// Gives a pick-list key a command for a while; the old command comes back on destruction.
class PickKeyOverride {
  public:
    PickKeyOverride(kit::Screen& screen, kit::KeyCode key, kit::PickCommand command);
    ~PickKeyOverride();
    PickKeyOverride(const PickKeyOverride&) = delete;
    PickKeyOverride& operator=(const PickKeyOverride&) = delete;

  private:
    kit::Screen& screen_;
    kit::KeyCode key_ = kit::kNoKey;
    bool had_ = false;
    kit::PickCommand old_ = kit::PickCommand::None;
};

}  // namespace kvx

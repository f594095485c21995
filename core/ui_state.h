// The user interface's state for a run: the screen settings, the message window state
// with its 25 text slots, and the DIALOG state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/kit/cells.h"
#include "ui/kit/screen.h"

namespace kvx {

enum class FrameStyle : uint8_t { None, Single, Double, Wide };

inline constexpr uint8_t kDefaultScreenAttr = 0x17;
inline constexpr uint8_t kDefaultPopupAttr = 0x3F;
inline constexpr uint8_t kDefaultAttentionAttr = 0x4F;
inline constexpr uint8_t kDefaultMonoMenuAttr = 0x07;
inline constexpr uint8_t kDefaultBottomLineAttr = 0x7F;
inline constexpr uint8_t kDefaultTopLineAttr = 0x7F;
inline constexpr uint8_t kDefaultShadowAttr = 0x07;
inline constexpr uint8_t kDefaultBackgroundChar = 0x20;

struct ScreenSettings {
    uint8_t screen_attr = kDefaultScreenAttr;
    uint8_t popup_attr = kDefaultPopupAttr;
    uint8_t attention_attr = kDefaultAttentionAttr;
    uint8_t mono_menu_attr = kDefaultMonoMenuAttr;
    uint8_t bottom_line_attr = kDefaultBottomLineAttr;
    uint8_t top_line_attr = kDefaultTopLineAttr;
    uint8_t shadow_attr = kDefaultShadowAttr;
    uint8_t background_char = kDefaultBackgroundChar;
    FrameStyle main_border = FrameStyle::None;
    FrameStyle popup_border = FrameStyle::Single;
    bool direct_video = false;
    bool shadows = true;
    bool sound = true;
    bool check_marks = true;
    std::string bottom_line;  // at most kScreenLineMaxChars
    std::string top_line;
    // Set by SETBOTTOMLINETO / SETTOPLINETO: the saved row is put back before the next
    // drawing, so a shorter text leaves nothing of a longer one.
    bool bottom_line_changed = false;
    bool top_line_changed = false;

    // (MonochromeMode itself is run.settings.monochrome_mode: -M or detection.)
    // The hardware is monochrome (BIOS video mode 7 or a Hercules adapter): attributes
    // set later are replaced by the mono menu attribute. Filled in by detection.
    bool mono_hardware = false;
    // The adapter is a VGA: blinking stays on (no bright backgrounds).
    bool vga = false;

    // Rows 1 and 25 as they were just after the main window was first shown.
    std::array<kit::Cell, kit::kScreenCols> saved_top_row{};
    std::array<kit::Cell, kit::kScreenCols> saved_bottom_row{};
    bool rows_saved = false;

    kit::WindowHandle main_window{};
    kit::WindowHandle copy_window{};  // OPENCOPYWINDOW's progress window
};

inline constexpr int kMessageSlots = 25;  // slot 25 only catches wrapped overflow

// The text slots of message windows, numbered 1 to 25.
struct MessageLines {
    std::array<std::string, kMessageSlots> slots{};
    std::string& operator[](int n) { return slots[static_cast<size_t>(n - 1)]; }
    const std::string& operator[](int n) const { return slots[static_cast<size_t>(n - 1)]; }
};

// A rectangle x1, y1, x2, y2; x1 = 0 means none.
struct PersistentRect {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};

// The message state of one run.
struct MessageState {
    MessageLines lines{};
    bool escaped = false;            // MessageEscaped: the last MessageWindow ended with Esc
    uint8_t short_answer = 0;        // ShortMessageAnswer
    kit::WindowHandle one_moment{};  // OneMomentWindow (ShortMessage kind 3)
    PersistentRect persistent{};     // PersistentWindow (MessageWindow kind 6)
    bool short_active = false;       // ShortMessageActive
    bool drive_door_open = false;    // DriveDoorOpenFlag: the door message was shown
    // The attribute a kind-6 window erases its predecessor with (the menu sets it when it
    // starts); the screen attribute until then.
    std::optional<uint8_t> persistent_erase_attr;
};

// The state of DIALOG commands.
struct DialogState {
    std::string answer;          // DialogAnswer: the field's initial value, then the answer
    kit::WindowHandle window{};  // DialogWindow: the window of the last DIALOG
};

}  // namespace kvx

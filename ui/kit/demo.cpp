// The kit demo: a background, framed windows with shadows (single and double frames, a
// header), a pick list of a dozen items that scrolls, the line editor and a closing
// window. Esc or Ctrl-X leaves at any prompt.
#include "ui/kit/demo.h"

#include <algorithm>
#include <array>
#include <string>

#include "ui/kit/editor.h"
#include "ui/kit/picklist.h"

namespace kvx::kit {

namespace {

constexpr uint8_t kBackgroundChar = 0xB0;  // light shading
constexpr uint8_t kCheckMark = 0xFB;
constexpr uint8_t kBackgroundAttr = 0x17;
constexpr uint8_t kTitleAttr = 0x1F;
constexpr uint8_t kPopupAttr = 0x3F;
constexpr uint8_t kListAttr = 0x70;
constexpr uint8_t kBarAttr = 0x1F;
constexpr uint8_t kClosingAttr = 0x4F;
constexpr size_t kDirectoryWidth = 36;

constexpr std::array<const char*, 12> kComponents = {
    "Program files",        "Help files",           "Examples",      "Fonts",
    "Drivers for printers", "Drivers for displays", "Utilities",     "Tutorial",
    "Sample data",          "Source code",          "Documentation", "Read-me notes",
};

// Sets the screen's frame characters before making the window and leaves them set; RunDemo puts
// the caller's back at its end. One attribute serves window, frame and header. The result is
// MakeWindow's, so a caller can skip the contents of a window that did not open.
bool OpenWindow(Screen& s, WindowHandle& h, Rect r, uint8_t attr, const std::string& header,
                const FrameChars& frame) {
    s.frame = frame;
    WindowSpec spec;
    spec.rect = r;
    spec.window_attr = attr;
    spec.frame_attr = attr;
    spec.header_attr = attr;
    spec.header = header;
    return MakeWindow(s, h, spec);
}

// Centres within the current output area, not the whole screen: 20 characters in a width of 55
// start at column (55 - 20) / 2 + 1 = 18. Text wider than the area starts at column 1.
void WriteCentred(Screen& s, const std::string& text, int row) {
    const int width = RectWidth(s.output);
    const int col = std::max(1, (width - static_cast<int>(text.size())) / 2 + 1);
    FastWriteWindow(s, text, row, col, s.text_attr);
}

bool Leaving(PickEnd end) {
    return end != PickEnd::Select;
}

}  // namespace

// Runs the steps in order: background, title and help windows, pick list, directory question,
// closing window. Leaving a prompt early only turns go_on false, so control still reaches the
// removal of the windows and the restoring of the screen settings.
void RunDemo(Screen& s) {
    // Key tables, frame and shadow belong to the caller's Screen and are changed below, so copies
    // are kept for the end.
    const auto saved_edit = s.edit_keys;
    const auto saved_pick = s.pick_keys;
    const FrameChars saved_frame = s.frame;
    const bool saved_shadow = s.shadow;
    InstallInstallerKeys(s);
    AddPickKey(s, kKeySpace, PickCommand::Toggle);
    s.shadow = true;

    WindowHandle background, title, help;
    WindowSpec bg;
    bg.rect = kFullScreen;
    bg.framed = false;
    bg.window_attr = kBackgroundAttr;
    MakeWindow(s, background, bg);
    // The window is made with blanks in its attribute; the shading character has to be written
    // over it row by row.
    for (int row = 1; row <= kScreenRows; ++row)
        FastWrite(s, std::string(kScreenCols, static_cast<char>(kBackgroundChar)), row, 1,
                  kBackgroundAttr);

    OpenWindow(s, title, Rect{12, 2, 68, 5}, kTitleAttr, " KORVANEX 2.15 ", kDoubleFrame);
    WriteCentred(s, "Text screen kit demo", 1);
    WriteCentred(s, "Windows, shadows, a pick list and the line editor", 2);

    OpenWindow(s, help, Rect{4, 19, 76, 23}, kPopupAttr, " Keys ", kSingleFrame);
    WriteLine(s, " Up/Down, PgUp/PgDn, Home/End or 8/2: move    Space: mark an item");
    WriteLine(s, " Enter: go on                                  Esc or Ctrl-X: leave");

    // Shared by the two callbacks below: on_move writes the marks and items reads them when a
    // row's text is built. Both capture by reference, so the array must outlive RunPickList.
    std::array<bool, kComponents.size()> marked{};
    PickSpec pick;
    pick.count = static_cast<int>(kComponents.size());
    // Item numbers count from 1, the arrays from 0, hence item - 1.
    pick.items = [&](int item) {
        std::string text = " ";
        text += static_cast<char>(marked[static_cast<size_t>(item - 1)] ? kCheckMark : ' ');
        text += ' ';
        text += kComponents[static_cast<size_t>(item - 1)];
        return PickItem{text, false};
    };
    // Eight rows high, frame included, for twelve items, so the list has to scroll.
    pick.rect = Rect{24, 8, 56, 15};
    pick.colors = PickColors{kListAttr, kListAttr, kListAttr, kBarAttr, 0x78, kBarAttr};
    pick.header = " Components ";
    pick.multiple = true;
    pick.on_move = [&](const PickMove& move) {
        if (move.command != PickCommand::Toggle) return PickRedraw::None;
        // The marks are rebuilt from the list's own selection instead of flipping one entry, so
        // the two cannot drift apart.
        marked.fill(false);
        for (int item : *move.selected) marked[static_cast<size_t>(item - 1)] = true;
        return PickRedraw::Current;
    };
    s.frame = kSingleFrame;
    const std::optional<PickResult> picked = RunPickList(s, pick);

    std::string directory = "C:\\KORVANEX";
    // go_on can be true only when picked holds a result, which is what lets the closing window
    // dereference it.
    bool go_on = picked && !Leaving(picked->end);
    if (go_on) {
        WindowHandle ask;
        // If the window does not open, the question is skipped, directory keeps its initial value
        // and the demo goes on.
        if (OpenWindow(s, ask, Rect{14, 9, 66, 13}, kPopupAttr, " Install to ", kSingleFrame)) {
            WriteCentred(s, "Where should the files go?", 1);
            EditSpec edit;
            edit.prompt = "Directory: ";
            edit.row = 3;
            edit.col = 2;
            edit.width = static_cast<int>(kDirectoryWidth);
            edit.prompt_attr = kPopupAttr;
            edit.text_attr = kTitleAttr;
            edit.ctrl_attr = kTitleAttr;
            edit.text = directory;
            edit.force_upper = true;
            const EditResult result = EditLine(s, edit);
            RemoveWindow(s, ask);
            // Any command but Enter ends the demo here; the text is copied either way but shown
            // only when go_on is true.
            go_on = result.command == EditCommand::Enter;
            directory = result.text;
        }
    }

    if (go_on) {
        WindowHandle closing;
        if (OpenWindow(s, closing, Rect{16, 8, 64, 14}, kClosingAttr, " Done ", kDoubleFrame)) {
            // Enter without any marked item leaves the selection empty, and that counts as one
            // component; three marked items give 3.
            const size_t chosen = picked->selected.empty() ? 1 : picked->selected.size();
            WriteCentred(s, std::to_string(chosen) + " component(s) chosen", 1);
            WriteCentred(s, "Directory " + directory, 2);
            WriteCentred(s, "Press a key to leave the demo.", 4);
            HideCursor(s);
            // Only waits; which key was pressed does not matter.
            ReadKeyCode(s);
            RemoveWindow(s, closing);
        }
    }

    // Windows go in the reverse of the order they were opened, the topmost first.
    RemoveWindow(s, help);
    RemoveWindow(s, title);
    RemoveWindow(s, background);
    s.edit_keys = saved_edit;
    s.pick_keys = saved_pick;
    s.frame = saved_frame;
    s.shadow = saved_shadow;
}

}  // namespace kvx::kit

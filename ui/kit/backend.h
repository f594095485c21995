// The screen backend: where the kit's cell grid is shown and where keys and time come
// from. Two implementations exist, the terminal (ncursesw) and the headless one (key
// script in, screen log out); see terminal.h and headless.h.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ui/kit/cells.h"
#include "ui/kit/keys.h"

namespace kvx::kit {

enum class CursorShape : uint8_t { Underline, HalfBlock, Block };

struct CursorState {
    int col = 1;  // absolute, 1-based
    int row = 1;
    bool visible = true;
    CursorShape shape = CursorShape::Underline;
    bool operator==(const CursorState&) const = default;
};

// A change to a removable drive asked for from outside the program: by the key script
// (<Media A 2>, <Door A open>) or by the terminal's hotkey Ctrl-F4.
struct MediaAction {
    enum class Kind : uint8_t {
        Insert,      // put medium `medium` into `drive`; 0 leaves the drive empty
        Door,        // open or close the door of `drive`
        NextMedium,  // the next medium into the first removable drive (terminal hotkey)
    };
    Kind kind = Kind::Insert;
    char drive = 'A';  // upper-case letter; unused for NextMedium
    int medium = 0;
    bool door_open = false;
    bool operator==(const MediaAction&) const = default;
};

using MediaCallback = std::function<void(const MediaAction&)>;

// Thrown by the headless backend when the program waits for a key and the key script has
// none left. The screen has been logged already; the program's main reports it and exits
// with kExitKeyScriptExhausted.
struct KeyScriptExhausted : std::runtime_error {
    KeyScriptExhausted() : std::runtime_error("key script exhausted") {}
};

inline constexpr int kExitKeyScriptExhausted = 125;

class Backend {
  public:
    virtual ~Backend() = default;

    // Shows the grid, the cursor and the blink mode (blink on: attribute bit 7 blinks;
    // off: bit 7 selects a bright background).
    virtual void Present(const Grid& grid, const CursorState& cursor, bool blink) = 0;
    // Blocks until a key is pressed and returns it. Headless: logs the last presented
    // screen as a "wait" snapshot first. Throws KeyScriptExhausted.
    virtual KeyCode ReadKey() = 0;
    // True when a key is waiting, without taking it.
    virtual bool KeyWaiting() = 0;
    // Waits this long: the terminal sleeps, headless advances its virtual clock.
    virtual void Delay(uint32_t delay_ms) = 0;
    // Shows the last presented grid for this long without reading a key (a prompt the
    // program answers itself). Headless: logs it as a snapshot with why as its reason.
    virtual void ShowBriefly(uint32_t delay_ms, std::string_view /*why*/) { Delay(delay_ms); }
    // Milliseconds on the backend's clock since it started.
    virtual uint64_t NowMs() const = 0;
    virtual void Bell() = 0;
    // The final snapshot at the end of a run (headless: an "exit" snapshot).
    virtual void Finish(const Grid& grid) = 0;
    // Registers who applies media changes (the virtual PC). Without one they are dropped.
    virtual void SetMediaCallback(MediaCallback callback) = 0;
    // Leaves the screen for the length of run (a command shell) and shows it again
    // afterwards; run learns whether it has the terminal. Headless: run(false) alone.
    virtual void RunOutside(const std::function<void(bool terminal)>& run) { run(false); }
    // A short host-side notice (which medium the hotkey put in which drive): the terminal
    // shows it briefly beside the DOS screen; headless drops it.
    virtual void ShowNotice(std::string_view) {}
};

}  // namespace kvx::kit

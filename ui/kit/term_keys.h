// Decoding of the key sequences a terminal sends after Esc ("[A", "OF", "[5~", ...) when
// its terminal database did not turn them into keys; used by the terminal backend.
#pragma once

#include <string_view>

#include "ui/kit/keys.h"

namespace kvx::kit {

struct EscapeSequenceKey {
    KeyCode key = kNoKey;       // kNoKey: not a key the PC keyboard has
    bool media_hotkey = false;  // Ctrl-F4: the next medium into the first removable drive
};

// seq is what followed the Esc, e.g. "[3~" for Del.
EscapeSequenceKey DecodeEscapeSequence(std::string_view seq);

}  // namespace kvx::kit

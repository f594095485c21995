// Key sequences after Esc that terminals send, decoded into PC key codes.
#include "ui/kit/term_keys.h"

#include <map>
#include <string>

namespace kvx::kit {

namespace {

// Ctrl-F4 as xterm sends it, for terminals whose database lacks it.
constexpr std::string_view kMediaHotkeySequence = "[1;5S";

}  // namespace

// The sequence is given without its leading Esc and must be complete, because only whole matches
// count. A part such as "[1" gives the same kNoKey as an unknown sequence, so the caller has to
// collect all of it first.
EscapeSequenceKey DecodeEscapeSequence(std::string_view seq) {
    // This one has no key code: the flag alone reports it, so callers must look at the flag before
    // treating kNoKey as unknown.
    if (seq == kMediaHotkeySequence) return EscapeSequenceKey{kNoKey, true};
    // Terminals differ, so one key may have several entries; Home has four. The map is built once,
    // on the first call, and its transparent comparison lets find take the view without making a
    // string.
    static const std::map<std::string, KeyCode, std::less<>> kSequences = {
        {"[A", kKeyUp},
        {"[B", kKeyDown},
        {"[C", kKeyRight},
        {"[D", kKeyLeft},
        {"OA", kKeyUp},
        {"OB", kKeyDown},
        {"OC", kKeyRight},
        {"OD", kKeyLeft},
        {"[H", kKeyHome},
        {"OH", kKeyHome},
        {"[1~", kKeyHome},
        {"[7~", kKeyHome},
        {"[F", kKeyEnd},
        {"OF", kKeyEnd},
        {"[4~", kKeyEnd},
        {"[8~", kKeyEnd},
        {"[2~", kKeyIns},
        {"[3~", kKeyDel},
        {"[5~", kKeyPgUp},
        {"[6~", kKeyPgDn},
        {"OP", ExtendedKey(scan::kF1)},
        {"OQ", ExtendedKey(scan::kF2)},
        {"OR", ExtendedKey(scan::kF3)},
        {"OS", ExtendedKey(scan::kF4)},
        {"[11~", ExtendedKey(scan::kF1)},
        {"[12~", ExtendedKey(scan::kF2)},
        {"[13~", ExtendedKey(scan::kF3)},
        {"[14~", ExtendedKey(scan::kF4)},
        {"[15~", ExtendedKey(scan::kF5)},
        {"[17~", ExtendedKey(scan::kF6)},
        {"[18~", ExtendedKey(scan::kF7)},
        {"[19~", ExtendedKey(scan::kF8)},
        {"[20~", ExtendedKey(scan::kF9)},
        {"[21~", ExtendedKey(scan::kF10)},
        {"[23~", ExtendedKey(scan::kF11)},
        {"[24~", ExtendedKey(scan::kF12)},
    };
    auto it = kSequences.find(seq);
    return EscapeSequenceKey{it != kSequences.end() ? it->second : kNoKey, false};
}

}  // namespace kvx::kit

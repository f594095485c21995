// Key codes of the PC keyboard as the kit delivers them. A key read gives one byte; an
// extended key reads as 0 and then its scan code. KeyCode packs either form in 16 bits:
// an ordinary key is its byte, an extended key is kExtendedKey | scan code.
#pragma once

#include <cstdint>

namespace kvx::kit {

using KeyCode = uint16_t;

inline constexpr KeyCode kExtendedKey = 0x100;
inline constexpr KeyCode kNoKey = 0xFFFF;

inline constexpr KeyCode ExtendedKey(uint8_t scan) {
    return kExtendedKey | scan;
}
inline constexpr bool IsExtended(KeyCode key) {
    return (key & 0xFF00) == kExtendedKey;
}
inline constexpr uint8_t ScanCode(KeyCode key) {
    return static_cast<uint8_t>(key & 0xFF);
}
// Ctrl plus a letter ('A'..'Z' or 'a'..'z') gives 1..26.
inline constexpr uint8_t CtrlKey(char letter) {
    return static_cast<uint8_t>((letter & 0x1F));
}

inline constexpr uint8_t kKeyBackspace = 8;
inline constexpr uint8_t kKeyTab = 9;
inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEsc = 27;
inline constexpr uint8_t kKeySpace = 32;
// Ctrl-X: offers to abandon the installation from any prompt.
inline constexpr uint8_t kQuitKey = 0x18;

// Scan codes of extended keys.
namespace scan {
inline constexpr uint8_t kF1 = 0x3B;
inline constexpr uint8_t kF2 = 0x3C;
inline constexpr uint8_t kF3 = 0x3D;
inline constexpr uint8_t kF4 = 0x3E;
inline constexpr uint8_t kF5 = 0x3F;
inline constexpr uint8_t kF6 = 0x40;
inline constexpr uint8_t kF7 = 0x41;
inline constexpr uint8_t kF8 = 0x42;
inline constexpr uint8_t kF9 = 0x43;
inline constexpr uint8_t kF10 = 0x44;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPgUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPgDn = 0x51;
inline constexpr uint8_t kIns = 0x52;
inline constexpr uint8_t kDel = 0x53;
inline constexpr uint8_t kCtrlLeft = 0x73;
inline constexpr uint8_t kCtrlRight = 0x74;
inline constexpr uint8_t kF11 = 0x85;
inline constexpr uint8_t kF12 = 0x86;
}  // namespace scan

// Scan code of function key n (1..12).
inline constexpr uint8_t FunctionKeyScan(int n) {
    return n <= 10 ? static_cast<uint8_t>(scan::kF1 + n - 1)
                   : static_cast<uint8_t>(scan::kF11 + n - 11);
}

inline constexpr KeyCode kKeyUp = ExtendedKey(scan::kUp);
inline constexpr KeyCode kKeyDown = ExtendedKey(scan::kDown);
inline constexpr KeyCode kKeyLeft = ExtendedKey(scan::kLeft);
inline constexpr KeyCode kKeyRight = ExtendedKey(scan::kRight);
inline constexpr KeyCode kKeyHome = ExtendedKey(scan::kHome);
inline constexpr KeyCode kKeyEnd = ExtendedKey(scan::kEnd);
inline constexpr KeyCode kKeyPgUp = ExtendedKey(scan::kPgUp);
inline constexpr KeyCode kKeyPgDn = ExtendedKey(scan::kPgDn);
inline constexpr KeyCode kKeyIns = ExtendedKey(scan::kIns);
inline constexpr KeyCode kKeyDel = ExtendedKey(scan::kDel);
inline constexpr KeyCode kKeyF10 = ExtendedKey(scan::kF10);

}  // namespace kvx::kit

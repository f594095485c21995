// The DOS 8.3 file name rule: a name part of 1 to 8 characters and, after a dot, an
// optional extension of 1 to 3. Names are bytes in code page 437; only ASCII letters have
// a case, so the rule reads the same whatever locale the terminal backend has set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvx {

inline constexpr size_t kDosNameChars = 8;
inline constexpr size_t kDosExtChars = 3;

// True for a byte DOS allows in a file name: ASCII letters and digits, the punctuation
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ and every byte from 80h (the code page's letters).
// Spaces, dots, wildcards, path separators and control bytes are not name characters.
bool IsDosNameChar(char c);

// Whether a lower-case ASCII letter is allowed in a name.
enum class DosNameCase : uint8_t { Any, UpperOnly };

// True when the name is a valid 8.3 name: NAME or NAME.EXT, name characters only, one dot
// at most and never a dot at either end.
bool IsDosFileName(std::string_view name, DosNameCase letters = DosNameCase::Any);

}  // namespace kvx

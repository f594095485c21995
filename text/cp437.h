// Code page 437, the PC's character set: the Unicode character of each byte, and the
// conversion of a UTF-8 text to CP437 bytes for scripts written in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

// The PC's glyph for a byte as one Unicode code point. 0x00 and 0xFF show as a blank;
// 0x01-0x1F and 0x7F as the PC's picture characters.
char32_t Cp437Unicode(uint8_t byte);

// Whether text is well-formed UTF-8 with at least one character beyond ASCII: a script
// written in UTF-8 rather than in the code page (whose letters beyond ASCII rarely form
// valid UTF-8 sequences).
bool IsUtf8BeyondAscii(std::string_view text);

struct Cp437Conversion {
    std::string bytes;  // the converted text (as far as it got on failure)
    bool ok = true;
    // On failure: where (1-based; the column counts characters) and what.
    size_t line = 0;
    size_t column = 0;
    std::string problem;     // "the character U+2192 (→) has no CP437 form", "invalid UTF-8"
    char32_t character = 0;  // the character without a CP437 form; 0: invalid UTF-8
};

// UTF-8 to CP437: ASCII stays as it is (line ends, tabs and control characters too); every
// other character becomes its byte of 0x80..0xFF. A character the code page lacks, or
// bytes that are no UTF-8, stop the conversion.
// A CP437 text (a name from a package, an exit message) for a UTF-8 terminal: control
// characters shown as ^A..^_ and ^? (never sent raw), bytes beyond ASCII as their glyph.
std::string VisibleText(std::string_view cp437);

// A CP437 text as a JSON string, quotes included: control characters as \u00XX, bytes
// beyond ASCII as their glyph in UTF-8.
std::string JsonText(std::string_view cp437);

// "U+2192": the usual writing of a character's code.
std::string CodePointText(char32_t cp);
Cp437Conversion Utf8ToCp437(std::string_view utf8);

}  // namespace kvx

// The CP437 table and the UTF-8 conversion.
#include "text/cp437.h"

namespace kvx {

namespace {

// The PC's glyph for every byte. 0x00 and 0xFF are shown as blanks.
constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U' ',
};

constexpr uint8_t kFirstHighByte = 0x80;
// 0xFF is the no-break space; its table entry shows it as a blank.
constexpr uint8_t kNoBreakSpaceByte = 0xFF;
// Used in both directions in place of the table's plain blank, so that byte FFh survives a trip to
// UTF-8 and back and is not turned into 20h.
constexpr char32_t kNoBreakSpace = U'\u00A0';

// Decodes one UTF-8 character at text[at]; returns its length, 0 when the bytes are no
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp) {
    // Unsigned, because a signed char would make bytes from 80h up negative and let them pass the
    // ASCII test below. The caller must keep at below text.size(), since the first byte is read
    // unchecked.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(at);
    size_t length = 0;
    char32_t min = 0;
    if (first < 0x80) {
        cp = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this many bytes; the check at the end uses it
        // to refuse overlong forms. C0 80, for example, decodes to 0, which is below 0x80.
        length = 2, cp = first & 0x1F, min = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, cp = first & 0x0F, min = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, cp = first & 0x07, min = 0x10000;
    } else {
        // A continuation byte (80h to BFh) or a byte from F8h up cannot start a character.
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 86 92 starts as 0x2, becomes 0x86 and then
        // 0x2192.
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string CodePointText(char32_t cp) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // top is the shift that brings down the first digit: 12 gives four digits, 16 five and 20 six.
    // U+00A0 therefore keeps its leading zeros, and 0x1F600 is written with five digits.
    const int top = cp > 0xFFFFF ? 20 : cp > 0xFFFF ? 16 : 12;  // four digits at least
    for (int shift = top; shift >= 0; shift -= 4) {
        text += kDigits[(cp >> shift) & 0xF];
    }
    return "U+" + text;
}

namespace {

// Writes three bytes at most, which covers the no-break space and every entry of kCp437, as they
// all lie below U+10000. A higher code point would come out wrong. For example, U+00E9 becomes C3
// A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint8_t kDelete = 0x7F;

}  // namespace

std::string VisibleText(std::string_view cp437) {
    std::string out;
    for (char ch : cp437) {
        // Unsigned, or bytes from 80h up could compare as less than 0x20 and be shown as control
        // characters.
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20) {
            out += '^';
            // Control codes lie 40h below their caret letter: 01h gives ^A, 1Bh gives ^[ and 00h
            // gives ^@.
            out += static_cast<char>('@' + c);
        } else if (c == kDelete) {
            out += "^?";
        } else if (c >= kFirstHighByte) {
            AppendUtf8(out, c == kNoBreakSpaceByte ? kNoBreakSpace : kCp437[c]);
        } else {
            out += ch;
        }
    }
    return out;
}

// Differs from VisibleText in how it escapes: quote and backslash get a backslash, control
// characters a hex escape. Bytes beyond ASCII take the same path through AppendUtf8, so the result
// is valid UTF-8.
std::string JsonText(std::string_view cp437) {
    std::string out = "\"";
    for (char ch : cp437) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == kDelete) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\u00";
            // Two digits are enough after the fixed "00", since c is a single byte: 1Bh ends in
            // 1b.
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        } else if (c >= kFirstHighByte) {
            AppendUtf8(out, c == kNoBreakSpaceByte ? kNoBreakSpace : kCp437[c]);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

char32_t Cp437Unicode(uint8_t byte) {
    // Needs no range check, as a uint8_t cannot index past the 256 entries.
    return kCp437[byte];
}

bool IsUtf8BeyondAscii(std::string_view text) {
    bool beyond = false;
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(text, at, cp);
        // One malformed sequence settles the answer, even after well-formed characters beyond
        // ASCII. Empty and purely ASCII texts run to the end and also give false.
        if (length == 0) return false;
        beyond |= length > 1;
        at += length;
    }
    return beyond;
}

// Decodes one character at a time and stops at the first that fails. line and column are moved on
// only after a character has been converted, so on failure they point at the offending character
// itself.
Cp437Conversion Utf8ToCp437(std::string_view utf8) {
    Cp437Conversion out;
    size_t line = 1, column = 1;
    for (size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(utf8, at, cp);
        // Fills in the failure fields and returns a copy of out, which still holds the bytes
        // converted so far.
        const auto fail = [&](std::string problem) {
            out.ok = false;
            out.line = line;
            out.column = column;
            out.problem = std::move(problem);
            return out;
        };
        // character stays 0 here, which lets a caller tell broken UTF-8 from a character the code
        // page lacks.
        if (length == 0) return fail("invalid UTF-8");
        if (cp < kFirstHighByte) {
            out.bytes += static_cast<char>(cp);
        } else {
            // The no-break space is settled before the search, because the table holds a plain
            // blank at FFh and would never match it.
            int found = cp == kNoBreakSpace ? kNoBreakSpaceByte : -1;
            // Only 80h to FEh are searched. The picture characters of the low bytes, such as
            // U+263A, are therefore reported as having no CP437 form instead of turning into
            // control bytes.
            for (int b = kFirstHighByte; b < kNoBreakSpaceByte && found < 0; ++b) {
                if (kCp437[b] == cp) found = b;
            }
            if (found < 0) {
                out.character = cp;
                return fail("the character " + CodePointText(cp) + " (" +
                            std::string(utf8.substr(at, length)) + ") has no CP437 form");
            }
            out.bytes += static_cast<char>(found);
        }
        if (cp == '\n') {
            ++line;
            column = 1;
        } else if (cp != '\r') {
            ++column;
        }
        // length is at least 1 here, so the loop always moves forward.
        at += length;
    }
    return out;
}

}  // namespace kvx

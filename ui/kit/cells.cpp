// CP437 glyphs as Unicode for the terminal and the screen log, and small grid helpers.
#include "ui/kit/cells.h"

#include "text/cp437.h"

namespace kvx::kit {

namespace {

// The PC's glyph for every byte. 0x00 and 0xFF are shown as blanks.

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits of the code point: U+2500, the horizontal line,
        // becomes E2 94 80.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct Utf8Table {
    std::string text[256];
    Utf8Table() {
        for (int i = 0; i < 256; ++i) AppendUtf8(text[i], Cp437Unicode(static_cast<uint8_t>(i)));
    }
};

// Built on the first call and kept from then on, so the views Cp437ToUtf8 returns point into
// strings that do not move.
const Utf8Table& Table() {
    static const Utf8Table table;
    return table;
}

}  // namespace

Grid BlankGrid(uint8_t attr) {
    Grid g;
    g.fill(Cell{' ', attr});
    return g;
}

std::string_view Cp437ToUtf8(uint8_t ch) {
    return Table().text[ch];
}

char32_t Cp437ToUnicode(uint8_t ch) {
    return Cp437Unicode(ch);
}

int UnicodeToCp437(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
    // The lowest matching byte wins. 0, 0x20 and 0xFF are left out because they show as blanks; a
    // space was already answered with 0x20 above, so it cannot come back as 0 or 0xFF.
    for (int i = 1; i < 256; ++i) {
        if (i == 0x20 || i == 0xFF) continue;
        if (Cp437Unicode(static_cast<uint8_t>(i)) == cp) return i;
    }
    return -1;
}

std::string CellsToUtf8(const Cell* cells, size_t count) {
    std::string out;
    // Room for three-byte glyphs such as frame lines; the string still grows if this is too
    // little.
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) out += Cp437ToUtf8(cells[i].ch);
    return out;
}

}  // namespace kvx::kit

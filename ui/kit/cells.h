// The 80 x 25 text screen as the kit sees it: cells of one CP437 character and one
// attribute byte, 1-based rectangles, frame character sets and the CP437 -> Unicode map
// used by the terminal backend and the screen log.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::kit {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;
inline constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = kDefaultAttr;
    bool operator==(const Cell&) const = default;
};

// Row-major, row 1 first; use CellAt for 1-based access.
using Grid = std::array<Cell, kScreenCols * kScreenRows>;

// Corners are 1-based and inclusive: (x1, y1) top left, (x2, y2) bottom right.
struct Rect {
    int x1 = 1;
    int y1 = 1;
    int x2 = kScreenCols;
    int y2 = kScreenRows;
    bool operator==(const Rect&) const = default;
};

inline constexpr Rect kFullScreen{1, 1, kScreenCols, kScreenRows};

inline int RectWidth(const Rect& r) {
    return r.x2 - r.x1 + 1;
}
inline int RectHeight(const Rect& r) {
    return r.y2 - r.y1 + 1;
}
inline bool OnScreen(int col, int row) {
    return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}
// True when the rectangle is non-empty and lies wholly on the screen.
inline bool RectOnScreen(const Rect& r) {
    return r.x1 <= r.x2 && r.y1 <= r.y2 && OnScreen(r.x1, r.y1) && OnScreen(r.x2, r.y2);
}

// The cell at 1-based (col, row); the position must be on the screen.
inline Cell& CellAt(Grid& g, int col, int row) {
    return g[static_cast<size_t>((row - 1) * kScreenCols + (col - 1))];
}
inline const Cell& CellAt(const Grid& g, int col, int row) {
    return g[static_cast<size_t>((row - 1) * kScreenCols + (col - 1))];
}

// A blank screen: every cell a blank in the given attribute.
Grid BlankGrid(uint8_t attr = kDefaultAttr);

// The characters of a frame, in CP437.
struct FrameChars {
    uint8_t top_left = 0xDA;
    uint8_t top = 0xC4;
    uint8_t top_right = 0xBF;
    uint8_t left = 0xB3;
    uint8_t right = 0xB3;
    uint8_t bottom_left = 0xC0;
    uint8_t bottom = 0xC4;
    uint8_t bottom_right = 0xD9;
    bool operator==(const FrameChars&) const = default;
};

inline constexpr FrameChars kSingleFrame{0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9};
inline constexpr FrameChars kDoubleFrame{0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC};

// A saved rectangle of the screen, cells row by row.
struct SavedRect {
    Rect rect{};
    std::vector<Cell> cells;
};

// CP437 glyph of a byte as UTF-8 (0x00 and 0xFF show as a blank; 0x01-0x1F and 0x7F
// as the PC's picture characters).
std::string_view Cp437ToUtf8(uint8_t ch);
// The same glyph as one Unicode code point.
char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte for a Unicode code point, or -1 when the code page has none.
int UnicodeToCp437(char32_t cp);

// UTF-8 text of a row of cells, no trailing blanks removed.
std::string CellsToUtf8(const Cell* cells, size_t count);

}  // namespace kvx::kit

// Helpers for the screen kit tests: a screen on the headless backend fed from a key
// script text, and reading text back from the grid.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "ui/kit/cells.h"
#include "ui/kit/headless.h"
#include "ui/kit/keyscript.h"
#include "ui/kit/screen.h"

namespace kvx::kit::testing {

struct HeadlessScreen {
    std::ostringstream log;
    std::unique_ptr<Backend> backend;
    Screen screen;

    explicit HeadlessScreen(std::string_view keys, bool attrs = false)
        : backend(MakeHeadlessBackend(ParseKeyScript(keys).value(), &log, attrs)),
          screen(MakeScreen(backend.get())) {}
};

// The characters of a row from column `col` on, `count` cells, as CP437 bytes.
inline std::string RowText(const Screen& s, int row, int col = 1, int count = kScreenCols) {
    std::string out;
    for (int c = col; c < col + count && c <= kScreenCols; ++c)
        out += static_cast<char>(CellAt(s.grid, c, row).ch);
    return out;
}

// A grid where every cell differs from its neighbours, so a misplaced restore shows.
inline Grid PatternGrid() {
    Grid g;
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = Cell{static_cast<uint8_t>('!' + i % 90), static_cast<uint8_t>(i % 251)};
    return g;
}

}  // namespace kvx::kit::testing

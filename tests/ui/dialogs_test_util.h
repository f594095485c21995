// Test helpers for dialogs and menus: a fresh run on the recording backend with a script
// stored line by line, run through the real interpreter loop, and screen probes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "engine/interpreter.h"
#include "engine/script_store.h"
#include "platform/vpc/machine.h"
#include "tests/ui/ui_test_util.h"

namespace kvx::testing {

inline constexpr uint32_t kTestMemoryBytes = 200000;

struct ScriptTest : TestRun {
    ScriptTest(const std::vector<std::string>& lines, std::string_view keys) : TestRun(keys) {
        run->pc.memory_free_bytes = kTestMemoryBytes;
        for (const std::string& line : lines) {
            ++run->store.line_count;
            StoreLine(*run, line);
        }
        Prescan(*run);
        run->store.current_line = 1;
    }
    // Runs the script to its end; the exit code when the run ended, -1 when it ran out.
    int RunScript() {
        return ExitCodeOf(*run, [&] { RunLoop(*run); });
    }
    Run& r() { return *run; }
};

// The screen as shown at key read n (0-based).
inline const kit::Grid& AtKey(const TestRun& t, size_t n) {
    return t.backend->at_key.at(n);
}

// The attributes of count cells of a row from col on.
inline std::vector<uint8_t> RowAttrs(const kit::Grid& g, int row, int col, int count) {
    std::vector<uint8_t> out;
    for (int c = col; c < col + count; ++c) out.push_back(kit::CellAt(g, c, row).attr);
    return out;
}

// The first row that holds the text, 0 when none does.
inline int RowOf(const kit::Grid& g, std::string_view text) {
    for (int row = 1; row <= kit::kScreenRows; ++row)
        if (RowText(g, row).find(text) != std::string::npos) return row;
    return 0;
}

// The first column of the text in a row, 0 when it is not there.
inline int ColumnOf(const kit::Grid& g, int row, std::string_view text) {
    const size_t at = RowText(g, row).find(text);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace kvx::testing

// Test helpers for the message and screen tests: a backend that plays a list of keys and
// keeps a copy of the screen at every key read, counts bells and keeps a virtual clock,
// and a fresh run on it with the main screen built.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "core/run.h"
#include "engine/expand.h"
#include "engine/run_end.h"
#include "ui/kit/backend.h"
#include "ui/kit/keyscript.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx::testing {

class RecordingBackend final : public kit::Backend {
  public:
    explicit RecordingBackend(std::vector<kit::KeyCode> keys) : keys_(std::move(keys)) {}

    void Present(const kit::Grid& grid, const kit::CursorState& cursor, bool blink) override {
        last = grid;
        last_cursor = cursor;
        last_blink = blink;
    }
    kit::KeyCode ReadKey() override {
        at_key.push_back(last);
        if (next_ >= keys_.size()) throw kit::KeyScriptExhausted();
        return keys_[next_++];
    }
    bool KeyWaiting() override { return false; }
    void Delay(uint32_t delay_ms) override { now_ms += delay_ms; }
    uint64_t NowMs() const override { return now_ms; }
    void Bell() override { ++bells; }
    void Finish(const kit::Grid& grid) override { last = grid; }
    void SetMediaCallback(kit::MediaCallback) override {}

    size_t KeysLeft() const { return keys_.size() - next_; }

    kit::Grid last = kit::BlankGrid();
    kit::CursorState last_cursor{};
    bool last_blink = true;
    std::vector<kit::Grid> at_key;  // the screen as shown at each key read
    uint64_t now_ms = 0;
    int bells = 0;

  private:
    std::vector<kit::KeyCode> keys_;
    size_t next_ = 0;
};

// Keys written as a key script ("text", <Enter>, Y ...).
inline std::vector<kit::KeyCode> Keys(std::string_view script) {
    std::vector<kit::KeyCode> keys;
    const kit::KeyScript parsed = kit::ParseKeyScript(script).value();
    for (const kit::KeyScriptItem& item : parsed.items)
        if (item.kind == kit::KeyScriptItem::Kind::Key) keys.push_back(item.key);
    return keys;
}

struct TestRun {
    explicit TestRun(std::string_view key_script = "", bool build_main = true)
        : backend(std::make_unique<RecordingBackend>(Keys(key_script))),
          run(std::make_unique<Run>()) {
        run->screen = kit::MakeScreen(backend.get());
        run->command_table = CommandTable();
        HandDownEngineHooks(*run);
        kit::InstallInstallerKeys(run->screen);
        if (build_main) BuildMainScreen(*run);
    }
    kit::Grid& grid() { return run->screen.grid; }

    std::unique_ptr<RecordingBackend> backend;
    std::unique_ptr<Run> run;
};

// Characters of row `row`, columns col .. col + count - 1, as CP437 bytes.
inline std::string RowText(const kit::Grid& g, int row, int col = 1, int count = kit::kScreenCols) {
    std::string out;
    for (int c = col; c < col + count && c <= kit::kScreenCols; ++c)
        out += static_cast<char>(kit::CellAt(g, c, row).ch);
    return out;
}

inline bool ScreenHas(const kit::Grid& g, std::string_view text) {
    for (int row = 1; row <= kit::kScreenRows; ++row)
        if (RowText(g, row).find(text) != std::string::npos) return true;
    return false;
}

inline bool AnyKeyScreenHas(const RecordingBackend& b, std::string_view text) {
    for (const kit::Grid& g : b.at_key)
        if (ScreenHas(g, text)) return true;
    return false;
}

// Runs f with the engine carrying out the ends of the run; returns the exit code when the
// run ended, or -1 when f returned.
template <typename F>
int ExitCodeOf(Run& run, F&& f) {
    try {
        RunWithEnds(run, f);
    } catch (const RunEnded& ended) {
        return ended.exit_code;
    }
    return -1;
}

}  // namespace kvx::testing

// The headless backend: keys from the key script, snapshots to the screen log at every
// wait for a key and at the end, and a virtual clock that delays only advance.
#include "ui/kit/headless.h"

#include <utility>

namespace kvx::kit {

namespace {

class HeadlessBackend final : public Backend {
  public:
    HeadlessBackend(KeyScript keys, std::ostream* log, bool log_attrs)
        : keys_(std::move(keys)), log_{log, log_attrs, 0} {}

    void Present(const Grid& grid, const CursorState&, bool) override { last_ = grid; }

    KeyCode ReadKey() override {
        ApplyMediaActions();
        if (next_ < keys_.items.size() && keys_.items[next_].ahead) {
            return keys_.items[next_++].key;  // pressed ahead: no waiting, no snapshot
        }
        WriteSnapshot(log_, last_, "wait");
        if (next_ >= keys_.items.size()) throw KeyScriptExhausted();
        return keys_.items[next_++].key;
    }

    bool KeyWaiting() override {
        return next_ < keys_.items.size() && keys_.items[next_].kind == KeyScriptItem::Kind::Key &&
               keys_.items[next_].ahead;
    }

    void Delay(uint32_t delay_ms) override { now_ms_ += delay_ms; }
    void ShowBriefly(uint32_t delay_ms, std::string_view why) override {
        WriteSnapshot(log_, last_, why);
        now_ms_ += delay_ms;
    }
    uint64_t NowMs() const override { return now_ms_; }
    void Bell() override {}
    void Finish(const Grid& grid) override { WriteSnapshot(log_, grid, "exit"); }
    void SetMediaCallback(MediaCallback callback) override { media_ = std::move(callback); }

  private:
    // Media and door changes before the next key take effect when the reader gets there.
    void ApplyMediaActions() {
        while (next_ < keys_.items.size() &&
               keys_.items[next_].kind == KeyScriptItem::Kind::Media) {
            if (media_) media_(keys_.items[next_].media);
            ++next_;
        }
    }

    KeyScript keys_;
    size_t next_ = 0;
    ScreenLog log_;
    Grid last_ = BlankGrid();
    uint64_t now_ms_ = 0;
    MediaCallback media_;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend(KeyScript keys, std::ostream* log, bool log_attrs) {
    return std::make_unique<HeadlessBackend>(std::move(keys), log, log_attrs);
}

}  // namespace kvx::kit

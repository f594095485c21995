// libFuzzer target for the key script parser of headless runs: any text either parses or
// is refused with a KeyScriptError naming the token.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/kit/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const kvx::kit::KeyScript script = kvx::kit::ParseKeyScript(text);
        for (const auto& item : script.items) {
            if (item.line < 1) __builtin_trap();  // every item names the line it came from
        }
    } catch (const kvx::kit::KeyScriptError&) {
        // A refused script is an expected outcome.
    }
    return 0;
}

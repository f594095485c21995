// libFuzzer target for the key script parser of headless runs: any text either parses or
// is refused with an error naming the token and its line; nothing is thrown.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/kit/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kvx::kit::KeyScriptResult result = kvx::kit::ParseKeyScript(text);
    if (result) {
        for (const auto& item : result->items) {
            if (item.line < 1) __builtin_trap();  // every item names the line it came from
        }
    } else if (result.error().where.line < 1) {
        __builtin_trap();  // a refused script names the line of the token
    }
    return 0;
}

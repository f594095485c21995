// libFuzzer target for loading an external .INF script: the input is split into DOS text
// lines, handed to the script store line by line as the loader does, and prescanned on a
// fresh run with a headless screen and no keys. A run ended through a script error (or
// left waiting for a key that the empty key script lacks) is an expected outcome.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/run.h"
#include "engine/loader.h"
#include "engine/run_end.h"
#include "engine/script_store.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/profile.h"
#include "ui/kit/headless.h"

namespace {

struct Machine {
    std::filesystem::path installer;
    kvx::vpc::MachineProfile profile;
};

// The default machine, with its C: folder in a private temporary folder removed when the
// process ends; the installer is a file of that folder.
const Machine& FuzzMachine() {
    static const Machine machine = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "fuzz_script.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        static const std::filesystem::path keep = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        setenv("KORVANEX_PREFIX", folder.c_str(), 1);
        Machine m;
        m.installer = keep / "KORVANEX.EXE";
        m.profile = kvx::vpc::DefaultMachineProfile(keep).value();
        return m;
    }();
    return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Machine& machine = FuzzMachine();
    auto run = std::make_unique<kvx::Run>();
    run->pc = kvx::vpc::CreateVirtualPc(machine.profile, machine.installer).value();
    std::unique_ptr<kvx::kit::Backend> backend =
        kvx::kit::MakeHeadlessBackend(kvx::kit::KeyScript{}, nullptr, false);
    run->screen = kvx::kit::MakeScreen(backend.get());

    try {
        kvx::RunWithEnds(*run, [&] {
            const std::vector<std::string> lines =
                kvx::TextFileLines(std::span<const uint8_t>(data, size));
            kvx::ScriptStore& store = run->store;
            for (const std::string& line : lines) {
                ++store.line_count;
                store.current_line = store.line_count;
                if (store.line_count > kvx::kMaxScriptLines) {
                    --store.line_count;
                    kvx::ScriptError(*run, "too many script lines");
                }
                kvx::StoreLine(*run, line);
                if (kvx::SameScriptText(line, "EndScript")) break;
            }
            kvx::Prescan(*run);
            kvx::StatementWords words;
            for (int n = 1; n <= store.line_count; ++n)
                kvx::SplitWords(kvx::StoredLine(store, n), words);
        });
    } catch (const kvx::RunEnded&) {
        // The run ended through a script error.
    } catch (const kvx::kit::KeyScriptExhausted&) {
        // The error message waits for a key that the empty key script does not have.
    }
    run->screen.backend = nullptr;
    return 0;
}

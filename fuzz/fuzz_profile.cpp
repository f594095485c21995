// libFuzzer target for the machine profile reader: the input is written to one temporary
// file (made once per process, rewritten for each input) and loaded from there. A refused
// profile is an expected outcome; no input may make the reader throw.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/vpc/profile.h"

namespace {

// A private folder holding "machine.toml", removed when the process ends.
const std::filesystem::path& ProfilePath() {
    static const std::filesystem::path path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "fuzz_profile.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        static const std::filesystem::path keep = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return keep / "machine.toml";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& path = ProfilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    const kvx::vpc::ProfileResult result = kvx::vpc::LoadMachineProfile(path);
    if (result) {
        if (result->faults.size() > size) __builtin_trap();  // each fault takes some text
    } else {
        // A refused profile is an expected outcome; its error names the file it came from.
        const kvx::vpc::ProfileInputError& error = result.error();
        if (error.where.file != path.string()) __builtin_trap();
        if (error.message.rfind(path.string() + ": ", 0) != 0) __builtin_trap();
    }
    return 0;
}

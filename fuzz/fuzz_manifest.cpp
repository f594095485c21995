// libFuzzer target for the korvanex-pack manifest reader: the input is written to one
// temporary file (made once per process, rewritten for each input) and parsed from there.
// A refused manifest comes back as a located ManifestError, so any exception is a finding;
// so is a manifest that the batched reading and the one-tree reading do not read alike.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pack/manifest.h"

namespace {

// A private folder holding "product.toml", removed when the process ends.
const std::filesystem::path& ManifestPath() {
    static const std::filesystem::path path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "fuzz_manifest.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        static const std::filesystem::path keep = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return keep / "product.toml";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& path = ManifestPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    // No catch here: an exception out of the reader is a finding.
    const kvx::pack::ManifestResult manifest = kvx::pack::ParseManifest(path);
    if (!manifest && manifest.error().message.empty()) __builtin_trap();  // a refusal says why
    // The reading in batches of [[file]] tables accepts what one tree of the whole manifest
    // accepts, and reads it the same.
    const kvx::pack::ManifestResult whole = kvx::pack::ParseManifestInOneTree(path);
    if (manifest.ok() != whole.ok()) __builtin_trap();
    if (manifest.ok() && !(*manifest == *whole)) __builtin_trap();
    return 0;
}

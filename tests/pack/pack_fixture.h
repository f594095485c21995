// Shared helpers of the korvanex-pack tests: a scratch folder, a stand-in installer that
// ends with the blank trailer, file writing, and running korvanex-pack in-process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "library/codec/records.h"
#include "pack/commands.h"
#include "tests/pack/mini_json.h"

namespace kvx::pack::testing {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline RunResult RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    PackContext context;
    context.self = "/nonexistent/korvanex-pack";
    RunResult r;
    r.status = RunPack(args, context, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const fs::path& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
    return kvx::testing::ReadBinaryFile(path.string());
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

class PackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvx-pack-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // A stand-in for the as-built installer: some bytes and the blank trailer.
        installer_bytes_ = RandomBytes(3000, 7);
        auto blank = codec::PackageTrailer{}.store();
        std::vector<uint8_t> file = installer_bytes_;
        file.insert(file.end(), blank.begin(), blank.end());
        WriteBytes(dir_ / "korvanex", file);
    }
    void TearDown() override {
        std::error_code ec;
        // Extracted read-only files and folders must be writable to be removed.
        for (auto it = fs::recursive_directory_iterator(dir_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Builds the manifest text into OUT with the stand-in installer, which cannot run, so
    // the script is not checked (tests/app checks it with the real installer).
    RunResult Build(const std::string& manifest, const std::string& out) {
        WriteText(Path("m.toml"), manifest);
        return RunTool({"build", Path("m.toml").string(), "-o", Path(out).string(), "--installer",
                        Path("korvanex").string(), "--no-check"});
    }

    fs::path dir_;
    std::vector<uint8_t> installer_bytes_;
};

}  // namespace kvx::pack::testing

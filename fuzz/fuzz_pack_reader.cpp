// libFuzzer target for the package reader of korvanex-pack: the input becomes a package
// (or, when it holds the part separator, a library of part files), and list, test, script
// and extract run on it. When the first piece is taken for a disk image, every piece is
// named, as the diskette images of a set. Extraction goes to a folder of its own; anything
// that appears beside it, or beside the input files, is a finding, and so is any exception
// and any change to an input file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pack/commands.h"
#include "pack/image_source.h"

namespace {

namespace fs = std::filesystem;

// Splits the input into part files NAME.001, NAME.002, ...
constexpr std::string_view kPartSeparator = "\n--KVXPART--\n";
constexpr size_t kMaxParts = 4;

// A private folder for the process, removed when it ends.
const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        std::string name = (fs::temp_directory_path() / "fuzz_pack_reader.XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(WorkFolder(), ec);
        });
        return fs::path(name);
    }();
    return folder;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& work = WorkFolder();
    const fs::path in = work / "in";
    const fs::path out_folder = work / "out" / "deeper";
    std::error_code ec;
    fs::remove_all(in, ec);
    fs::remove_all(work / "out", ec);
    fs::create_directories(in);
    fs::create_directories(out_folder);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (pieces.size() + 1 < kMaxParts) {
        const size_t cut = input.find(kPartSeparator, at);
        if (cut == std::string_view::npos) break;
        pieces.push_back(input.substr(at, cut - at));
        at = cut + kPartSeparator.size();
    }
    pieces.push_back(input.substr(at));
    std::set<std::string> written;
    fs::path named;
    if (pieces.size() == 1) {
        named = in / "P.EXE";
        Write(named, input);
        written.insert("P.EXE");
    } else {
        for (size_t i = 0; i < pieces.size(); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "SET.%03zu", i + 1);
            Write(in / name, pieces[i]);
            written.insert(name);
        }
        named = in / "SET.001";
    }

    // Diskette images are all named, in order; a package or part file alone.
    std::vector<std::string> names = {named.string()};
    if (pieces.size() > 1 && kvx::pack::GuessDiskImage(named) != kvx::pack::ImageGuess::kNotImage) {
        for (size_t i = 1; i < pieces.size(); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "SET.%03zu", i + 1);
            names.push_back((in / name).string());
        }
    }
    kvx::pack::PackContext context;
    context.self = work / "korvanex-pack";
    for (const char* command : {"list", "test", "script"}) {
        std::vector<std::string> args = {command};
        args.insert(args.end(), names.begin(), names.end());
        std::ostringstream out, err;
        kvx::pack::RunPack(args, context, out, err);
    }
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"-d", out_folder.string()});
    std::ostringstream out, err;
    kvx::pack::RunPack(args, context, out, err);

    // Nothing may appear outside the extraction folder.
    if (Names(work) != std::set<std::string>{"in", "out"}) std::abort();
    if (Names(in) != written) std::abort();
    // The input files, images among them, are read and never written.
    if (pieces.size() == 1) {
        if (Read(named) != input) std::abort();
    } else {
        for (size_t i = 0; i < pieces.size(); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "SET.%03zu", i + 1);
            if (Read(in / name) != pieces[i]) std::abort();
        }
    }
    if (Names(work / "out") != std::set<std::string>{"deeper"}) std::abort();
    // The folders extraction made are real folders, never links.
    for (fs::recursive_directory_iterator it(out_folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink()) std::abort();
    }
    // Extracted read-only files must be removable next time.
    for (fs::recursive_directory_iterator it(out_folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    return 0;
}

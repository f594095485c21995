// Walks a few system folders in a fixed order and takes files until each kind's share of
// the corpus is used; unreadable entries and symbolic links are skipped. Man pages are
// stored gzipped on this system and enter the corpus as their text, read through zlib.
#include "bench/corpus.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace kvx::bench {
namespace {

namespace fs = std::filesystem;

using Loader = std::function<Bytes(const fs::path&, size_t cap)>;

struct Source {
    const char* kind = "";
    std::vector<const char*> roots;
    double share = 0;  // of the total cap
    std::function<bool(const fs::path&)> wanted;
    Loader load;
};

constexpr double kShareOfEachKind = 0.2;  // five kinds, none favoured

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<fs::path> FilesUnder(const Source& source) {
    std::vector<fs::path> files;
    for (const char* root : source.roots) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            const auto status = it->symlink_status(sec);
            if (sec || !fs::is_regular_file(status)) continue;
            if (source.wanted(it->path())) files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes ReadPrefix(const fs::path& path, size_t cap) {
    std::ifstream f(path, std::ios::binary);
    Bytes data(cap);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(cap));
    data.resize(static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
    return data;
}

// The first cap bytes of a gzip file's content; a damaged file gives what came before the
// damage.
Bytes ReadGunzipped(const fs::path& path, size_t cap) {
    Bytes data(cap);
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    size_t n = 0;
    while (n < cap) {
        const auto want = static_cast<unsigned>(std::min<size_t>(cap - n, 1u << 20));
        const int got = gzread(f, data.data() + n, want);
        if (got <= 0) break;
        n += static_cast<size_t>(got);
    }
    gzclose(f);
    data.resize(n);
    return data;
}

bool HasCompressedExtension(const fs::path& p) {
    static const std::vector<std::string> kExtensions = {".gz",  ".xz",  ".bz2", ".zst", ".zip",
                                                         ".jar", ".png", ".jpg", ".gif", ".Z"};
    const std::string name = p.string();
    if (name.rfind("/usr/share/man/", 0) == 0) return false;  // those are the man pages
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](const std::string& e) { return EndsWith(name, e); });
}

}  // namespace

std::vector<Member> BuildCorpus(const CorpusLimits& limits) {
    const std::vector<Source> sources = {
        {"program",
         {"/usr/bin"},
         kShareOfEachKind,
         [](const fs::path& p) {
             std::error_code ec;
             return (fs::status(p, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
         },
         ReadPrefix},
        {"library",
         {"/usr/lib/x86_64-linux-gnu"},
         kShareOfEachKind,
         [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; },
         ReadPrefix},
        {"man",
         {"/usr/share/man"},
         kShareOfEachKind,
         [](const fs::path& p) { return EndsWith(p.string(), ".gz"); },
         ReadGunzipped},
        {"header",
         {"/usr/include"},
         kShareOfEachKind,
         [](const fs::path& p) { return EndsWith(p.string(), ".h"); },
         ReadPrefix},
        {"compressed",
         {"/usr/share", "/usr/lib"},
         kShareOfEachKind,
         HasCompressedExtension,
         ReadPrefix},
    };
    std::vector<Member> members;
    for (const auto& source : sources) {
        const auto budget = static_cast<size_t>(source.share * limits.total_cap_bytes);
        // Every k-th file, so that one folder's first few subtrees do not make up its share.
        const auto files = FilesUnder(source);
        size_t used = 0;
        const size_t stride = std::max<size_t>(1, files.size() / 400);
        for (size_t start = 0; start < stride && used < budget; ++start) {
            for (size_t i = start; i < files.size() && used < budget; i += stride) {
                Bytes data =
                    source.load(files[i], std::min(limits.member_cap_bytes, budget - used));
                if (data.empty()) continue;
                used += data.size();
                members.push_back({files[i].string(), source.kind, std::move(data)});
            }
        }
    }
    return members;
}

size_t TotalBytes(const std::vector<Member>& members) {
    size_t n = 0;
    for (const auto& m : members) n += m.data.size();
    return n;
}

}  // namespace kvx::bench

// Walks a few system folders in a fixed order and takes files until each folder's share of
// the corpus is used; unreadable entries and symbolic links are skipped.
#include "bench/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace kvx::bench {
namespace {

namespace fs = std::filesystem;

struct Source {
    const char* kind = "";
    const char* root = "";
    double share = 0;  // of the total cap
    std::function<bool(const fs::path&)> wanted;
};

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<fs::path> FilesUnder(const Source& source) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(source.root, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        const auto status = it->symlink_status(sec);
        if (sec || !fs::is_regular_file(status)) continue;
        if (source.wanted(it->path())) files.push_back(it->path());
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

}  // namespace

std::vector<Member> BuildCorpus(const CorpusLimits& limits) {
    const std::vector<Source> sources = {
        {"program", "/usr/bin", 0.3,
         [](const fs::path& p) {
             std::error_code ec;
             return (fs::status(p, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
         }},
        {"library", "/usr/lib/x86_64-linux-gnu", 0.3,
         [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }},
        {"man-gz", "/usr/share/man", 0.2,
         [](const fs::path& p) { return EndsWith(p.string(), ".gz"); }},
        {"header", "/usr/include", 0.2,
         [](const fs::path& p) { return EndsWith(p.string(), ".h"); }},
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
                Bytes data = ReadPrefix(files[i], std::min(limits.member_cap_bytes, budget - used));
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

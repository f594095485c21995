// korvanex_window_probe: the window encoder alone over the benchmark corpus, or over the files
// a list names (one path a line), so that a pinned clock or a profiler sees nothing but
// encoding. Prints the members' summed size per corpus kind and in total, a hash of every
// member's bytes (two runs that print the same hash wrote the same members) and the time;
// each member is decoded back and compared after the clock stops. zlib's deflate at level 9
// (what `gzip -9` runs) compresses the same members one by one beside it, in the same run.
//
//   korvanex_window_probe corpus [SIZES]       the benchmark corpus
//   korvanex_window_probe files LIST [SIZES]   the files LIST names
//
// SIZES, when given, receives one line per member: its size, packed size and path.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "library/codec/window_decoder.h"
#include "library/codec/window_encoder.h"

namespace kvx::bench {
namespace {

uint64_t Fnv1a(uint64_t h, const Bytes& bytes) {
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<Member> ListedFiles(const std::string& list) {
    std::ifstream in(list);
    std::vector<Member> members;
    for (std::string path; std::getline(in, path);) {
        if (path.empty()) continue;
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            continue;
        }
        Member m;
        m.path = path;
        m.kind = "listed";
        m.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (m.data.size() <= codec::kMaxWindowMemberBytes) members.push_back(std::move(m));
    }
    return members;
}

bool DecodesBack(const Bytes& member, const Bytes& data) {
    auto decoder = std::make_unique<codec::WindowDecoder>();
    codec::StartWindow(*decoder);
    Bytes out(data.size() + 1);
    const codec::DecodeResult r = codec::DecodeWindow(*decoder, member, out, true);
    return r.finished && r.produced == data.size() &&
           std::memcmp(out.data(), data.data(), data.size()) == 0;
}

int Probe(const std::vector<Member>& members, const char* sizes_path) {
    std::vector<Bytes> packed;
    packed.reserve(members.size());
    const double cpu_start = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, double> kind_cpu;
    for (const Member& m : members) {
        const double member_start = CpuSeconds();
        packed.push_back(codec::EncodeWindow(m.data));
        kind_cpu[m.kind] += CpuSeconds() - member_start;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu_start;

    // The peer: each member through deflate at level 9, window bits 15, as gzip -9 does.
    size_t deflated = 0;
    const double peer_start = CpuSeconds();
    for (const Member& m : members) {
        uLongf n = compressBound(static_cast<uLong>(m.data.size()));
        Bytes out(n);
        compress2(out.data(), &n, m.data.data(), static_cast<uLong>(m.data.size()), 9);
        deflated += n;
    }
    const double peer_cpu = CpuSeconds() - peer_start;

    std::map<std::string, std::pair<size_t, size_t>> by_kind;
    uint64_t hash = 1469598103934665603ull;
    size_t original = 0;
    size_t total = 0;
    size_t failures = 0;
    std::FILE* sizes = sizes_path != nullptr ? std::fopen(sizes_path, "w") : nullptr;
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        by_kind[m.kind].first += m.data.size();
        by_kind[m.kind].second += packed[i].size();
        original += m.data.size();
        total += packed[i].size();
        hash = Fnv1a(hash, packed[i]);
        if (!DecodesBack(packed[i], m.data)) {
            ++failures;
            std::fprintf(stderr, "does not decode back: %s\n", m.path.c_str());
        }
        if (sizes != nullptr) {
            std::fprintf(sizes, "%zu %zu %s\n", m.data.size(), packed[i].size(), m.path.c_str());
        }
    }
    if (sizes != nullptr) std::fclose(sizes);
    for (const auto& [kind, n] : by_kind) {
        std::printf("%-12s %12zu -> %12zu  %7.3f s CPU\n", kind.c_str(), n.first, n.second,
                    kind_cpu[kind]);
    }
    std::printf("total        %12zu -> %12zu  members %zu  hash %016llx\n", original, total,
                members.size(), static_cast<unsigned long long>(hash));
    std::printf("encode: %.3f s wall, %.3f s CPU, %.2f MB/s; %zu round-trip failures\n", wall, cpu,
                static_cast<double>(original) / wall / 1e6, failures);
    std::printf("deflate -9: %.3f s CPU, %zu bytes; window / deflate time %.2f\n", peer_cpu,
                deflated, cpu / peer_cpu);
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kvx::bench

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "corpus") == 0) {
        return kvx::bench::Probe(kvx::bench::BuildCorpus(kvx::bench::CorpusLimits{}),
                                 argc >= 3 ? argv[2] : nullptr);
    }
    if (argc >= 3 && std::strcmp(argv[1], "files") == 0) {
        return kvx::bench::Probe(kvx::bench::ListedFiles(argv[2]), argc >= 4 ? argv[3] : nullptr);
    }
    std::fprintf(stderr, "usage: %s corpus [SIZES] | files LIST [SIZES]\n", argv[0]);
    return 2;
}

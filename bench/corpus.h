// The benchmark corpus: files found on this machine (programs, shared libraries, man pages,
// headers, already compressed files), each a member on its own as a package would hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx::bench {

using Bytes = std::vector<uint8_t>;

struct Member {
    std::string path;
    std::string kind;  // program, library, man, header or compressed
    Bytes data;
};

struct CorpusLimits {
    size_t member_cap_bytes = 1 << 20;  // larger files contribute their first MiB
    size_t total_cap_bytes = 32u << 20;
};

// Collects the corpus; the same machine gives the same corpus on every run.
std::vector<Member> BuildCorpus(const CorpusLimits& limits);

size_t TotalBytes(const std::vector<Member>& members);

}  // namespace kvx::bench

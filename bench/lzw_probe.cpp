// korvanex_lzw_probe: the benchmark corpus written to files once, then the dictionary decoder
// run alone over the packed members, so that an instruction counter (callgrind) or a pinned
// wall clock sees nothing but decoding. `compress -d` can be run on the same original bytes.
//
//   korvanex_lzw_probe pack DIR            corpus.raw (all members) and members.lzw in DIR
//   korvanex_lzw_probe decode DIR [REPS]   decodes every member REPS times, checks the bytes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "library/codec/lzw_decoder.h"
#include "library/codec/lzw_encoder.h"
#include "library/codec/packing.h"

namespace kvx::bench {
namespace {

// Pack and Decode meet only through two files: corpus.raw holds the members' original bytes end to
// end, and members.lzw holds a count, then for each member its packed size, original size and
// packed bytes. Pack must run first on the same directory. Offsets into corpus.raw are not stored,
// so Decode sums them up again from the original sizes, which ties it to the order Pack wrote.
// Decode loads both files before its clock starts, then restarts one decoder for each member.
struct PackedMember {
    Bytes packed;
    size_t original_offset = 0;  // where its bytes start in corpus.raw
    size_t original_size = 0;
};

// Shifting out the low byte first makes the file independent of the host's byte order: 513 is
// stored as 01 02 00 00.
void PutU32(std::ofstream& f, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    f.write(reinterpret_cast<const char*>(b), 4);
}

uint32_t GetU32(const uint8_t* p) {
    // The bytes are widened to unsigned before the shift, because a top byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Bytes Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int Pack(const std::string& dir) {
    const auto corpus = BuildCorpus(CorpusLimits{});
    std::ofstream raw(dir + "/corpus.raw", std::ios::binary);
    std::ofstream packed(dir + "/members.lzw", std::ios::binary);
    PutU32(packed, static_cast<uint32_t>(corpus.size()));
    size_t packed_bytes = 0;
    for (const auto& m : corpus) {
        raw.write(reinterpret_cast<const char*>(m.data.data()),
                  static_cast<std::streamsize>(m.data.size()));
        const Bytes p = codec::EncodeLzw(m.data);
        // Decode reads these two sizes at offsets 0 and 4 of the member's header, so their order
        // is part of the format.
        PutU32(packed, static_cast<uint32_t>(p.size()));
        PutU32(packed, static_cast<uint32_t>(m.data.size()));
        packed.write(reinterpret_cast<const char*>(p.data()),
                     static_cast<std::streamsize>(p.size()));
        packed_bytes += p.size();
    }
    std::printf("%zu members, %zu bytes, packed %zu bytes\n", corpus.size(), TotalBytes(corpus),
                packed_bytes);
    return raw && packed ? 0 : 1;
}

int Decode(const std::string& dir, int reps) {
    const Bytes raw = Slurp(dir + "/corpus.raw");
    const Bytes file = Slurp(dir + "/members.lzw");
    std::vector<PackedMember> members(GetU32(file.data()));
    // Starts behind the count. With packed sizes 10 and 20 the headers lie at 4 and 22, and the
    // packed bytes at 12 and 30.
    size_t at = 4;
    size_t offset = 0;
    for (auto& m : members) {
        const uint32_t n = GetU32(&file[at]);
        m.original_size = GetU32(&file[at + 4]);
        at += 8;
        m.packed.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        m.original_offset = offset;
        offset += m.original_size;
    }
    auto d = std::make_unique<codec::LzwDecoder>();
    Bytes out(codec::kOutputBufferBytes);
    const auto start = std::chrono::steady_clock::now();
    size_t mismatches = 0;
    for (int rep = 0; rep < reps; ++rep) {
        for (const auto& m : members) {
            codec::StartLzw(*d);
            size_t in_at = 0;
            size_t produced = 0;
            for (;;) {
                const size_t n = std::min(codec::kInputBufferBytes, m.packed.size() - in_at);
                // True once the slice reaches the member's end, and it stays true if further calls
                // are needed to drain the output. An empty packed member has it set on the first
                // call.
                const bool final = in_at + n == m.packed.size();
                const auto r = codec::DecodeLzw(*d, std::span(m.packed).subspan(in_at, n),
                                                std::span(out), final);
                // The length test comes first, so that memcmp is not run over bytes belonging to
                // the next member.
                if (produced + r.produced > m.original_size ||
                    std::memcmp(out.data(), &raw[m.original_offset + produced], r.produced) != 0) {
                    ++mismatches;
                    break;
                }
                // The decoder may take less than it was offered; the next slice then begins at the
                // first byte left over.
                in_at += r.consumed;
                produced += r.produced;
                if (r.finished) break;
            }
            // Output that stops early passes each comparison above, so the total length is checked
            // as well.
            if (produced != m.original_size) ++mismatches;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d x %zu bytes in %.3f s: %.1f MB/s (compare included), %zu mismatches\n", reps,
                raw.size(), seconds, reps * static_cast<double>(raw.size()) / seconds / 1e6,
                mismatches);
    return mismatches == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kvx::bench

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "pack") == 0) return kvx::bench::Pack(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) {
        return kvx::bench::Decode(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1);
    }
    std::fprintf(stderr, "usage: %s pack DIR | decode DIR [REPS]\n", argv[0]);
    return 2;
}

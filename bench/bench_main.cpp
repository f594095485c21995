// korvanex_bench: the codecs of both methods, CRC-16, zlib raw deflate at window bits 13 and
// 15, memcpy and `compress -d` over one corpus, then a table of speeds and size ratios. Our
// decoders and inflate run as the installer drives them: 4096-byte pieces in and out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "bench/peers.h"
#include "library/codec/crc16.h"
#include "library/codec/lzw_encoder.h"
#include "library/codec/member_decoder.h"
#include "library/codec/packing.h"
#include "library/codec/window_encoder.h"

namespace kvx::bench {
namespace {

constexpr int kZlibLevel = 9;
// Decoders, CRC, memcpy and their peers run at least this long, so that the figures are those
// of warm caches and predictors rather than of the first pass (a few passes over the corpus).
constexpr double kMinDecodeSeconds = 2.0;

// Data through `compress`: the stream (its size is a figure too), and the file `compress -d`
// is timed on, kept only once the stream has been checked to decompress to the data.
struct CompressPeer {
    std::optional<Bytes> stream;
    std::shared_ptr<TempFile> file;
};

CompressPeer MakeCompressPeer(const Bytes& data) {
    CompressPeer peer;
    peer.stream = RunFilter({"compress", "-c", "-f"}, data);
    if (!peer.stream) return peer;
    const auto back = RunFilter({"compress", "-d", "-c"}, *peer.stream);
    if (back && *back == data) peer.file = std::make_shared<TempFile>(*peer.stream);
    return peer;
}

struct Packed {
    std::vector<Bytes> lzw;
    std::vector<Bytes> window;
    std::vector<Bytes> zlib13;
    std::vector<Bytes> zlib15;
    CompressPeer compress;                                 // the whole corpus as one stream
    std::map<std::string, CompressPeer> compress_by_kind;  // each kind as one stream
};

std::vector<Member>& Corpus() {
    static std::vector<Member> corpus;
    return corpus;
}
Packed& Pack() {
    static Packed packed;
    return packed;
}
size_t CorpusBytes() {
    return TotalBytes(Corpus());
}

size_t SumSizes(const std::vector<Bytes>& v) {
    size_t n = 0;
    for (const auto& b : v) n += b.size();
    return n;
}

// Feeds one member to the member decoder in input pieces, draining output pieces. The
// packing types carry no CRC flag, so the figures are the decoders' own.
size_t DecodeMember(codec::MemberDecoder& d, uint8_t packing_type, const Bytes& member,
                    Bytes& out) {
    codec::StartMemberDecoder(d, packing_type);
    size_t at = 0;
    size_t produced = 0;
    for (;;) {
        const size_t n = std::min(codec::kInputBufferBytes, member.size() - at);
        const bool final = at + n == member.size();
        const codec::MemberStep r =
            codec::DecodeMemberStep(d, std::span(member).subspan(at, n), std::span(out), final);
        at += r.consumed;
        produced += r.produced;
        benchmark::DoNotOptimize(out.data());
        if (r.status != codec::DecodeStatus::kMore) return produced;
    }
}

void BM_Memcpy(benchmark::State& state) {
    Bytes out(1 << 20);
    for (auto _ : state) {
        for (const auto& m : Corpus()) {
            std::memcpy(out.data(), m.data.data(), m.data.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

void BM_Crc16(benchmark::State& state) {
    uint16_t crc = 0;
    for (auto _ : state) {
        for (const auto& m : Corpus()) crc ^= codec::UpdateCrc(codec::kCrcInitial, m.data);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

// LZW decoding of the members listed, which hold `bytes` original bytes; shared by the
// whole-corpus and the per-kind benchmarks.
void TimeLzwDecode(benchmark::State& state, const std::vector<size_t>& members, size_t bytes) {
    auto d = std::make_unique<codec::MemberDecoder>();
    Bytes out(codec::kOutputBufferBytes);
    size_t produced = 0;
    for (auto _ : state) {
        produced = 0;
        for (size_t i : members) {
            produced += DecodeMember(*d, codec::kPackAdaptiveLzw, Pack().lzw[i], out);
        }
    }
    if (produced != bytes) state.SkipWithError("LZW decode size mismatch");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_LzwEncode(benchmark::State& state) {
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const auto& m : Corpus()) packed += codec::EncodeLzw(m.data).size();
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

// Window decoding and inflate (window bits wbits) of the members listed, which hold `bytes`
// original bytes; shared by the whole-corpus and the per-kind benchmarks.
void TimeWindowDecode(benchmark::State& state, const std::vector<size_t>& members, size_t bytes) {
    if (Pack().window.empty()) {
        state.SkipWithError("no window-method members (encoder missing)");
        return;
    }
    auto d = std::make_unique<codec::MemberDecoder>();
    Bytes out(codec::kOutputBufferBytes);
    size_t produced = 0;
    for (auto _ : state) {
        produced = 0;
        for (size_t i : members) {
            produced += DecodeMember(*d, codec::kPackWindowHuffman, Pack().window[i], out);
        }
    }
    if (produced != bytes) state.SkipWithError("window decode size mismatch");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void TimeInflate(benchmark::State& state, int wbits, const std::vector<size_t>& members,
                 size_t bytes) {
    const auto& packed = wbits == 13 ? Pack().zlib13 : Pack().zlib15;
    Bytes out(codec::kOutputBufferBytes);
    size_t produced = 0;
    for (auto _ : state) {
        produced = 0;
        for (size_t i : members) produced += InflatePieces(packed[i], wbits, out);
    }
    if (produced != bytes) state.SkipWithError("inflate size mismatch");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

const std::vector<size_t>& EveryMember() {
    static const std::vector<size_t> all = [] {
        std::vector<size_t> v(Corpus().size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = i;
        return v;
    }();
    return all;
}

void BM_LzwDecode(benchmark::State& state) {
    TimeLzwDecode(state, EveryMember(), CorpusBytes());
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond)->MinTime(kMinDecodeSeconds);

void BM_WindowDecode(benchmark::State& state) {
    TimeWindowDecode(state, EveryMember(), CorpusBytes());
}
BENCHMARK(BM_WindowDecode)->Unit(benchmark::kMillisecond)->MinTime(kMinDecodeSeconds);

void BM_WindowEncode(benchmark::State& state) {
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const auto& m : Corpus()) packed += codec::EncodeWindow(m.data).size();
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_WindowEncode)->Unit(benchmark::kMillisecond);

void BM_Inflate(benchmark::State& state) {
    TimeInflate(state, static_cast<int>(state.range(0)), EveryMember(), CorpusBytes());
}

void BM_Deflate(benchmark::State& state) {
    const int wbits = static_cast<int>(state.range(0));
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const auto& m : Corpus()) packed += Deflate(m.data, kZlibLevel, wbits).size();
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

// `compress -d` over one stream that decompresses to `bytes` bytes: one process per pass,
// reading the stream from a file and writing to /dev/null, so that only its own work is
// timed (through pipes, the reading end would share its core and its time).
void TimeCompressD(benchmark::State& state, const CompressPeer& peer, size_t bytes) {
    if (!peer.stream) {
        state.SkipWithError("compress not available");
        return;
    }
    if (!peer.file) {
        state.SkipWithError("compress -d does not give back the data");
        return;
    }
    bool ran = true;
    for (auto _ : state) ran = RunFilterOnFile({"compress", "-d", "-c"}, peer.file->path()) && ran;
    if (!ran) state.SkipWithError("compress -d failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_CompressD(benchmark::State& state) {
    TimeCompressD(state, Pack().compress, CorpusBytes());
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(kMinDecodeSeconds);
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond)->MinTime(kMinDecodeSeconds);
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Arg(13)->Arg(15)->Unit(benchmark::kMillisecond)->MinTime(kMinDecodeSeconds);
BENCHMARK(BM_Deflate)->Arg(13)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressD)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinDecodeSeconds);

// Keeps each run's throughput for the summary table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) mbps[run.benchmark_name()] = it->second.value / 1e6;
        }
    }
    std::map<std::string, double> mbps;
};

// Bytes of a window-method member's code tree: TreeSize, SlotBits and the slots.
size_t WindowTreeBytes(const Bytes& member) {
    if (member.size() < 3) return member.size();
    const size_t tree_size = member[0] | (member[1] << 8);
    return (24 + tree_size * member[2] + 7) / 8;
}

// The smallest code tree a window-method member of these bytes can carry if it has matches:
// a leaf for each byte value it holds (each needs a literal the first time, but a space that
// a match from the window's initial spaces gives) and one for a single match length, in
// 2L - 2 slots of the narrowest width that reaches the match symbol.
size_t WindowTreeFloorBytes(const Bytes& data) {
    std::array<bool, 256> seen{};
    size_t values = 0;
    for (uint8_t b : data) {
        if (!seen[b]) ++values;
        seen[b] = true;
    }
    if (values == 0) return 0;
    const size_t slots = 2 * (values + 1) - 2;
    const size_t slot_bits = slots + codec::kFirstMatchSymbol < 512 ? 9 : 10;
    return (24 + slots * slot_bits + 7) / 8;
}

// Summed member sizes of the window method and of zlib 9 wbits 13 for each corpus kind, with
// the window members' code trees apart: a member holding every byte value needs a tree of
// 641 bytes, where deflate stores an incompressible member in n + 5 bytes. "tree floor" sums
// WindowTreeFloorBytes (or the member's own tree where that is smaller: a member without
// matches needs no length leaf), and "at floor" is the ratio the window method would reach with its
// data as it is and every tree at that floor. The last columns keep each member stored
// instead where that is smaller, as `korvanex-pack` does in auto mode.
void PrintKindTable() {
    struct Sums {
        size_t members = 0;
        size_t original = 0;
        size_t window = 0;
        size_t tree = 0;
        size_t tree_floor = 0;
        size_t window_or_stored = 0;
        size_t zlib13 = 0;
    };
    std::map<std::string, Sums> by_kind;
    Sums total;
    for (size_t i = 0; i < Corpus().size(); ++i) {
        const size_t original = Corpus()[i].data.size();
        const size_t window = Pack().window[i].size();
        for (Sums* s : {&by_kind[Corpus()[i].kind], &total}) {
            ++s->members;
            s->original += original;
            s->window += window;
            s->tree += WindowTreeBytes(Pack().window[i]);
            s->tree_floor +=
                std::min(WindowTreeBytes(Pack().window[i]), WindowTreeFloorBytes(Corpus()[i].data));
            s->window_or_stored += std::min(window, original);
            s->zlib13 += Pack().zlib13[i].size();
        }
    }
    auto ratio = [](size_t a, size_t b) { return b ? static_cast<double>(a) / b : 0.0; };
    std::printf("\nWindow method against zlib 9 wbits 13 by corpus kind (summed member bytes)\n");
    std::printf("  %-10s %8s %11s %11s %11s %11s %7s %11s %8s %11s %7s\n", "kind", "members",
                "original", "zlib 13", "window", "its trees", "ratio", "tree floor", "at floor",
                "or stored", "ratio");
    auto row = [&](const std::string& name, const Sums& s) {
        std::printf("  %-10s %8zu %11zu %11zu %11zu %11zu %7.3f %11zu %8.4f %11zu %7.3f\n",
                    name.c_str(), s.members, s.original, s.zlib13, s.window, s.tree,
                    ratio(s.window, s.zlib13), s.tree_floor,
                    ratio(s.window - s.tree + s.tree_floor, s.zlib13), s.window_or_stored,
                    ratio(s.window_or_stored, s.zlib13));
    };
    for (const auto& [kind, s] : by_kind) row(kind, s);
    row("total", total);
}

// The MB/s of the first benchmark whose name starts with `name`.
std::optional<double> Speed(const std::map<std::string, double>& mbps, const std::string& name) {
    for (const auto& [key, value] : mbps) {
        if (key.rfind(name, 0) == 0) return value;
    }
    return std::nullopt;
}

std::string Show(std::optional<double> v) {
    char text[32];
    if (!v) return "n/a";
    std::snprintf(text, sizeof text, "%.1f", *v);
    return text;
}

std::string SpeedRatio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", *a / *b);
    return text;
}

// The per-kind decoder speeds beside their peers, where those benchmarks ran.
void PrintKindSpeedTable(const std::map<std::string, double>& mbps) {
    std::map<std::string, size_t> kinds;
    for (const auto& m : Corpus()) ++kinds[m.kind];
    bool any = false;
    for (const auto& entry : kinds) {
        any = any || Speed(mbps, "BM_KindLzwDecode/" + entry.first) ||
              Speed(mbps, "BM_KindWindowDecode/" + entry.first);
    }
    if (!any) return;
    std::printf("\nDecoders against their peers by corpus kind (MB/s of original bytes)\n");
    std::printf("  %-10s %10s %12s %7s %10s %10s %7s\n", "kind", "LZW", "compress -d", "ratio",
                "window", "inflate 13", "ratio");
    for (const auto& entry : kinds) {
        const std::string& kind = entry.first;
        const auto lzw = Speed(mbps, "BM_KindLzwDecode/" + kind);
        const auto compress_d = Speed(mbps, "BM_KindCompressD/" + kind);
        const auto window = Speed(mbps, "BM_KindWindowDecode/" + kind);
        const auto inflate = Speed(mbps, "BM_KindInflate13/" + kind);
        std::printf("  %-10s %10s %12s %7s %10s %10s %7s\n", kind.c_str(), Show(lzw).c_str(),
                    Show(compress_d).c_str(), SpeedRatio(lzw, compress_d).c_str(),
                    Show(window).c_str(), Show(inflate).c_str(),
                    SpeedRatio(window, inflate).c_str());
    }
}

void PrintTable(const std::map<std::string, double>& mbps) {
    auto get = [&](const std::string& name) { return Speed(mbps, name); };
    const double original = static_cast<double>(CorpusBytes());
    auto size_ratio = [&](size_t packed) {
        return packed == 0 ? std::string("n/a") : Show(100.0 * packed / original) + "%";
    };
    std::printf("\nSummary (MB/s of original bytes, corpus %.1f MB in %zu members)\n",
                original / 1e6, Corpus().size());
    std::printf("  %-28s %10s  %s\n", "benchmark", "MB/s", "packed size");
    std::printf("  %-28s %10s\n", "memcpy", Show(get("BM_Memcpy")).c_str());
    std::printf("  %-28s %10s\n", "CRC-16", Show(get("BM_Crc16")).c_str());
    std::printf("  %-28s %10s  %s\n", "LZW decode", Show(get("BM_LzwDecode")).c_str(),
                size_ratio(SumSizes(Pack().lzw)).c_str());
    std::printf("  %-28s %10s\n", "LZW encode", Show(get("BM_LzwEncode")).c_str());
    std::printf("  %-28s %10s  %s\n", "window decode", Show(get("BM_WindowDecode")).c_str(),
                size_ratio(SumSizes(Pack().window)).c_str());
    std::printf("  %-28s %10s\n", "window encode", Show(get("BM_WindowEncode")).c_str());
    std::printf("  %-28s %10s  %s\n", "inflate wbits 13", Show(get("BM_Inflate/13")).c_str(),
                size_ratio(SumSizes(Pack().zlib13)).c_str());
    std::printf("  %-28s %10s  %s\n", "inflate wbits 15", Show(get("BM_Inflate/15")).c_str(),
                size_ratio(SumSizes(Pack().zlib15)).c_str());
    std::printf("  %-28s %10s\n", "deflate 9 wbits 13", Show(get("BM_Deflate/13")).c_str());
    std::printf("  %-28s %10s\n", "deflate 9 wbits 15", Show(get("BM_Deflate/15")).c_str());
    std::printf(
        "  %-28s %10s  %s\n", "compress -d (one stream)", Show(get("BM_CompressD")).c_str(),
        Pack().compress.stream ? size_ratio(Pack().compress.stream->size()).c_str() : "n/a");
    std::printf("\nRatios\n");
    std::printf("  CRC-16 GB/s                         %s\n",
                get("BM_Crc16") ? Show(*get("BM_Crc16") / 1000).c_str() : "n/a");
    std::printf("  LZW decode / compress -d            %s\n",
                SpeedRatio(get("BM_LzwDecode"), get("BM_CompressD")).c_str());
    std::printf("  window decode / inflate wbits 13    %s\n",
                SpeedRatio(get("BM_WindowDecode"), get("BM_Inflate/13")).c_str());
    const size_t win = SumSizes(Pack().window);
    const size_t z13 = SumSizes(Pack().zlib13);
    std::printf("  window size / zlib 9 wbits 13 size  %s\n",
                (win && z13) ? (Show(100.0 * win / z13) + "%").c_str() : "n/a");
    std::printf(
        "  LZW size / compress size            %s\n",
        Pack().compress.stream
            ? (Show(100.0 * SumSizes(Pack().lzw) / Pack().compress.stream->size()) + "%").c_str()
            : "n/a");
    PrintKindSpeedTable(mbps);
    if (!Pack().window.empty()) PrintKindTable();
}

void Prepare() {
    Corpus() = BuildCorpus(CorpusLimits{});
    std::map<std::string, size_t> by_kind;
    for (const auto& m : Corpus()) by_kind[m.kind] += m.data.size();
    std::printf("corpus: %zu members, %.1f MB (", Corpus().size(), CorpusBytes() / 1e6);
    for (const auto& [kind, n] : by_kind) std::printf(" %s %.1f MB", kind.c_str(), n / 1e6);
    std::printf(" )\n");
    Bytes whole;
    for (const auto& m : Corpus()) {
        Pack().lzw.push_back(codec::EncodeLzw(m.data));
        Pack().window.push_back(codec::EncodeWindow(m.data));
        Pack().zlib13.push_back(Deflate(m.data, kZlibLevel, 13));
        Pack().zlib15.push_back(Deflate(m.data, kZlibLevel, 15));
        whole.insert(whole.end(), m.data.begin(), m.data.end());
    }
    Pack().compress = MakeCompressPeer(whole);
    if (Pack().compress.stream) {
        std::map<std::string, Bytes> streams;
        for (const auto& m : Corpus()) {
            Bytes& stream = streams[m.kind];
            stream.insert(stream.end(), m.data.begin(), m.data.end());
        }
        for (const auto& [kind, stream] : streams) {
            Pack().compress_by_kind[kind] = MakeCompressPeer(stream);
        }
    }
    if (!Pack().compress.stream) std::printf("compress: not found; its figures are n/a\n");
    std::fflush(stdout);
}

// The LZW decoder and `compress -d`, the window decoder and inflate (window bits 13) over the
// members of one corpus kind each, to show where the whole-corpus ratios come from.
void RegisterPerKind() {
    std::map<std::string, std::vector<size_t>> members_of;
    for (size_t i = 0; i < Corpus().size(); ++i) members_of[Corpus()[i].kind].push_back(i);
    for (const auto& entry : members_of) {
        // Copies, not the structured binding, so that the lambdas below can capture them.
        const std::string kind = entry.first;
        const std::vector<size_t> indexes = entry.second;
        size_t bytes = 0;
        for (size_t i : indexes) bytes += Corpus()[i].data.size();
        const auto window = [indexes, bytes](benchmark::State& state) {
            TimeWindowDecode(state, indexes, bytes);
        };
        const auto inflate = [indexes, bytes](benchmark::State& state) {
            TimeInflate(state, 13, indexes, bytes);
        };
        const auto lzw = [indexes, bytes](benchmark::State& state) {
            TimeLzwDecode(state, indexes, bytes);
        };
        const auto compress_d = [kind, bytes](benchmark::State& state) {
            TimeCompressD(state, Pack().compress_by_kind[kind], bytes);
        };
        benchmark::RegisterBenchmark(("BM_KindLzwDecode/" + kind).c_str(), lzw)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(kMinDecodeSeconds / 2);
        benchmark::RegisterBenchmark(("BM_KindCompressD/" + kind).c_str(), compress_d)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(kMinDecodeSeconds / 2);
        benchmark::RegisterBenchmark(("BM_KindWindowDecode/" + kind).c_str(), window)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(kMinDecodeSeconds / 2);
        benchmark::RegisterBenchmark(("BM_KindInflate13/" + kind).c_str(), inflate)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(kMinDecodeSeconds / 2);
    }
}

}  // namespace
}  // namespace kvx::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kvx::bench::Prepare();
    kvx::bench::RegisterPerKind();
    kvx::bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    kvx::bench::PrintTable(reporter.mbps);
    benchmark::Shutdown();
    return 0;
}

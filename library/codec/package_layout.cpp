// Block headers, script scrambling and line reading, trailer reading and the TrailerScan.
#include "library/codec/package_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace kvx::codec {

// Handles the parts of a package around its packed data: block headers, xor-scrambled script text
// and the trailer. A reader calls ReadTrailerAt first and tests the marker itself; if it is
// absent, TrailerScan yields a distance to pass to ReadTrailerAt again. The loaded positions then
// feed ScriptDataLength, whose length bounds the bytes for ReadScriptLines. File access goes
// through ByteSource::read_at, and no state is kept between calls.
ByteSource MemorySource(std::span<const uint8_t> bytes) {
    ByteSource source;
    source.size_bytes = bytes.size();
    source.read_at = [bytes](uint64_t pos, std::span<uint8_t> out) {
        // Comparing out.size() with the remainder avoids pos + out.size(), which could wrap. An
        // empty read at pos == size succeeds.
        if (pos > bytes.size() || out.size() > bytes.size() - pos) return false;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), out.size(), out.begin());
        return true;
    };
    return source;
}

std::vector<uint8_t> BlockHeader(std::string_view name) {
    std::vector<uint8_t> header(1 + name.size());
    header[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), header.begin() + 1);
    return header;
}

bool IsBlockHeader(std::span<const uint8_t> header, std::string_view name) {
    if (header.empty()) return false;
    // The stored length is clipped to the bytes present, so a wrong length byte cannot read past
    // the header.
    size_t length = std::min<size_t>(header[0], header.size() - 1);
    std::string_view text(reinterpret_cast<const char*>(header.data() + 1), length);
    return SameCatalogueText(text, name);
}

void ScrambleInPlace(std::span<uint8_t> data) {
    for (auto& b : data) b ^= kScriptKey;
}

std::vector<uint8_t> Scrambled(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(data.begin(), data.end());
    ScrambleInPlace(out);
    return out;
}

std::optional<uint64_t> ScriptDataLength(int32_t script_pos, uint32_t library_pos,
                                         uint64_t file_size) {
    // Signed 64-bit arithmetic lets positions in the wrong order show up as a negative length.
    // With S = 100, L = 0 and a 1000-byte file, end is 984 and length 984 - 100 - 9 = 875.
    int64_t end =
        library_pos != 0 ? static_cast<int64_t>(library_pos) : static_cast<int64_t>(file_size) - 16;
    int64_t length =
        end - static_cast<int64_t>(script_pos) - static_cast<int64_t>(kScriptHeaderBytes);
    if (script_pos <= 0 || length < 0) return std::nullopt;
    return static_cast<uint64_t>(length);
}

std::optional<std::string> NextScriptLine(std::span<const uint8_t> scrambled, size_t& offset) {
    constexpr uint8_t kScrambledCr = '\r' ^ kScriptKey;
    // The end of the data is reached when the offset is at or beyond length - 1; so is
    // the end of the search for a carriage return.
    const size_t last = scrambled.empty() ? 0 : scrambled.size() - 1;
    if (offset >= last) return std::nullopt;
    size_t cr = offset;
    while (cr < last && scrambled[cr] != kScrambledCr) ++cr;
    if (cr >= last) {
        offset = last;
        return std::string();
    }
    std::string line;
    const size_t keep = std::min(cr - offset, kMaxScriptLineChars);
    line.reserve(keep);
    for (size_t i = 0; i < keep; ++i) {
        line.push_back(static_cast<char>(scrambled[offset + i] ^ kScriptKey));
    }
    offset = cr + 2;
    return line;
}

std::vector<std::string> ReadScriptLines(std::span<const uint8_t> scrambled) {
    std::vector<std::string> lines;
    size_t offset = 0;
    while (auto line = NextScriptLine(scrambled, offset)) lines.push_back(std::move(*line));
    return lines;
}

std::optional<PackageTrailer> ReadTrailerAt(const ByteSource& file, uint64_t distance) {
    if (file.size_bytes < distance + kTrailerMarkerFieldBytes) return std::nullopt;
    uint64_t start = file.size_bytes - distance - kTrailerMarkerFieldBytes;
    // The remaining bytes equal distance + 13, so a distance below 16 leaves no room for the four
    // positions after the marker.
    if (file.size_bytes - start < kPackageTrailerBytes) return std::nullopt;
    std::array<uint8_t, kPackageTrailerBytes> bytes{};
    if (!file.read_at || !file.read_at(start, bytes)) return std::nullopt;
    PackageTrailer trailer;
    trailer.load(bytes);
    return trailer;
}

std::optional<uint64_t> TrailerScan(const ByteSource& file) {
    std::array<uint8_t, kScanWindowBytes> window{};
    int64_t start = static_cast<int64_t>(file.size_bytes) - static_cast<int64_t>(kScanWindowBytes);
    // Signed start goes negative for small files. A file of 4000 bytes or fewer is not scanned at
    // all, since start is then at most 2000.
    while (start > static_cast<int64_t>(kScanWindowBytes)) {
        if (!file.read_at || !file.read_at(static_cast<uint64_t>(start), window)) {
            return std::nullopt;
        }
        for (size_t i = 0; i + kTrailerMarker.size() <= window.size(); ++i) {
            if (window[i] != '9' || window[i + 1] != '3') continue;
            if (std::memcmp(window.data() + i, kTrailerMarker.data(), kTrailerMarker.size()) == 0) {
                // In a 10000-byte file, a match at i = 1900 of the first window ends at 8000 +
                // 1900 + 12 = 9912, giving distance 88.
                uint64_t marker_end = static_cast<uint64_t>(start) + i + kTrailerMarker.size();
                return file.size_bytes - marker_end;
            }
        }
        // The 13-byte overlap exceeds the 12 marker characters, so a marker cut by one window's
        // start lies whole in the next.
        start -= static_cast<int64_t>(kScanStepBytes);
    }
    return std::nullopt;
}

PackageTrailer BlankTrailer() {
    return PackageTrailer{};
}

bool EndsWithBlankTrailer(std::span<const uint8_t> file) {
    if (file.size() < kPackageTrailerBytes) return false;
    auto blank = BlankTrailer().store();
    return std::equal(blank.begin(), blank.end(), file.end() - kPackageTrailerBytes);
}

std::string PartExtension(unsigned part) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", part % 1000);
    return digits;
}

std::string PartFileName(std::string_view base_name, unsigned part) {
    return std::string(base_name) + "." + PartExtension(part);
}

}  // namespace kvx::codec

// Layout of an installer package and of library part files: the block headers, the script
// scrambling, the trailer at the end of the file and the TrailerScan that finds a trailer
// when bytes were added after it. Works over a ByteSource so the installer (virtual PC
// files) and korvanex-pack (host files) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/codec/records.h"

namespace kvx::codec {

// Every byte of the script data, line ends included, is stored xor this key.
inline constexpr uint8_t kScriptKey = 0xB7;

// Block headers: a length byte followed by the name.
inline constexpr std::string_view kScriptBlockName = "[SCRIPT]";
inline constexpr std::string_view kLibraryBlockName = "[PVL]";
inline constexpr std::string_view kCatalogueBlockName = "[PVM]";
inline constexpr size_t kScriptHeaderBytes = 9;
inline constexpr size_t kLibraryHeaderBytes = 6;
inline constexpr size_t kCatalogueHeaderBytes = 6;

// Distance from the end of the file to the end of the trailer's marker text, as the
// trailer is first looked for.
inline constexpr uint64_t kTrailerDistance = 16;
inline constexpr size_t kTrailerMarkerFieldBytes = 13;

// TrailerScan windows: 2000 bytes, stepping back 1987 so that neighbours overlap by 13.
inline constexpr uint64_t kScanWindowBytes = 2000;
inline constexpr uint64_t kScanStepBytes = 1987;

// Script data is held in 16 bits by the loader.
inline constexpr size_t kMaxScriptDataBytes = 0xFFFF;
// One stored line holds at most this many characters.
inline constexpr size_t kMaxScriptLineChars = 255;

// Random access to one file: read_at fills out completely from pos or returns false.
struct ByteSource {
    uint64_t size_bytes = 0;
    std::function<bool(uint64_t pos, std::span<uint8_t> out)> read_at;
    // Optional: moves to pos before a block is read there, so that a failed seek is told
    // apart from a failed read. Unset: positioning cannot fail.
    std::function<bool(uint64_t pos)> seek;
    // Called once when the reader is done with the file; false = the close failed.
    std::function<bool()> close;
};

// A ByteSource over bytes in memory (they must outlive the source).
ByteSource MemorySource(std::span<const uint8_t> bytes);

// The header of a block: length byte and name.
std::vector<uint8_t> BlockHeader(std::string_view name);
// Whether header bytes (length byte and text) equal name, ignoring case and surrounding
// blanks.
bool IsBlockHeader(std::span<const uint8_t> header, std::string_view name);

// Xor every byte with kScriptKey; the same call scrambles and unscrambles.
void ScrambleInPlace(std::span<uint8_t> data);
std::vector<uint8_t> Scrambled(std::span<const uint8_t> data);

// Length of the script data after the 9-byte header, from the trailer's S and L and the
// size of the file (with L = 0 the data runs up to the last 16 bytes). Empty when the
// positions give no valid length.
std::optional<uint64_t> ScriptDataLength(int32_t script_pos, uint32_t library_pos,
                                         uint64_t file_size);

// The loader's line reader over scrambled package data: each line ends at the scrambled
// carriage return and the byte after it is skipped; a fragment without a carriage return
// at the end reads as one empty line. Lines are cut to kMaxScriptLineChars.
std::vector<std::string> ReadScriptLines(std::span<const uint8_t> scrambled);

// The same reader one line at a time, from offset (0 at the start), which it moves past
// the line; nothing at the end. A reader that needs only some lines splits no more.
std::optional<std::string> NextScriptLine(std::span<const uint8_t> scrambled, size_t& offset);

// Reads the trailer whose marker text ends distance bytes before the end of the file
// (the loader starts with kTrailerDistance). Empty when the file is too short or the read
// fails. The marker is not checked here.
std::optional<PackageTrailer> ReadTrailerAt(const ByteSource& file,
                                            uint64_t distance = kTrailerDistance);

// Looks for the trailer marker from the end of the file backwards in overlapping windows.
// Returns the new distance D (file size - end of the marker); empty when the window start
// reached the first 2000 bytes or a read failed ("invalid position information").
std::optional<uint64_t> TrailerScan(const ByteSource& file);

// Library parts are numbered 1..255 (one byte); a part's file name is the media naming's
// base name, a dot and the number as three digits ("DEMO.001"). Numbers are taken modulo
// 1000 so the extension always has three digits.
inline constexpr unsigned kMaxLibraryParts = 255;
std::string PartExtension(unsigned part);  // "001", without the dot
std::string PartFileName(std::string_view base_name, unsigned part);

// The blank trailer the as-built installer ends with: marker and four zero positions.
PackageTrailer BlankTrailer();
bool EndsWithBlankTrailer(std::span<const uint8_t> file);

}  // namespace kvx::codec

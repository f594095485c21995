// Members read, decoded and checked piece by piece: test and extract hold the work areas
// below and nothing of a member's size, whatever size its record declares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "library/codec/member_decoder.h"
#include "library/codec/packing.h"
#include "pack/package_reader.h"

namespace kvx::pack {

// Packed bytes are read from the package or part file in pieces of this size, and decoded
// in the installer's output pieces.
inline constexpr size_t kPackedPieceBytes = size_t{256} << 10;
inline constexpr size_t kDecodedPieceBytes = codec::kOutputBufferBytes;

// The work areas of StreamMember, made once and used for every member.
struct MemberWork {
    std::unique_ptr<codec::MemberDecoder> decoder = std::make_unique<codec::MemberDecoder>();
    std::vector<uint8_t> packed = std::vector<uint8_t>(kPackedPieceBytes);
    std::vector<uint8_t> decoded = std::vector<uint8_t>(kDecodedPieceBytes);
    std::vector<DataSpan> spans;
};

// Receives each decoded piece in order; false (with error set) stops the member.
using DecodedSink = std::function<bool(std::span<const uint8_t> piece, std::string& error)>;

// Reads the member's data from its spans, decodes it and hands every decoded piece to sink
// (which may be empty: the member is only checked), then checks the length and, with the
// CRC flag, the CRC. The error says what is wrong; as DecodeMember, decoding stops as soon
// as the output would exceed the original size. progress, when given, learns the bytes
// decoded so far after each piece.
bool StreamMember(const OpenedLibrary& library, const codec::FileRecord& member, MemberWork& work,
                  const DecodedSink& sink, std::string& error,
                  const std::function<void(uint64_t)>& progress = nullptr);

// Makes the library open each of its files once and keep it open for later members (a
// library whose files are opened by other means keeps its own way). A part file found
// beside the package is never opened through a link.
void KeepFilesOpen(OpenedLibrary& library);

}  // namespace kvx::pack

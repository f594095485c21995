// The one front end of member decoding: a member's PackingType selects stored, adaptive
// dictionary or window decoding, and the bytes that come out go into the member's running
// CRC-16/ARC. Each step answers whether more is to come, the member has ended, or its data
// cannot be decoded. Used by the installer's extraction, korvanex-pack and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "library/codec/crc16.h"
#include "library/codec/lzw_decoder.h"
#include "library/codec/packing.h"
#include "library/codec/window_decoder.h"

namespace kvx::codec {

// What a decode step found, in the manner of a decompressor's result code.
enum class DecodeStatus : uint8_t {
    kMore,     // the member goes on: feed more input or give more output space
    kEnd,      // the member's data has ended
    kBadData,  // the data cannot be decoded (an unusable code tree); nothing more comes
};

// One decode step: bytes taken from the input, bytes written to the output, and the status.
struct MemberStep {
    size_t consumed = 0;
    size_t produced = 0;
    DecodeStatus status = DecodeStatus::kMore;
};

// The state of one member's decoding. Holds the work areas of both coded methods (several
// tens of kilobytes): keep it off the stack.
struct MemberDecoder {
    PackMethod method = PackMethod::kUnsupported;
    bool crc_check = false;  // the CrcCheckFlag of the PackingType
    // kMore until the end or bad data has been reported; then every further step repeats it.
    DecodeStatus status = DecodeStatus::kMore;
    uint16_t crc = kCrcInitial;  // of every byte produced so far, when the CRC is kept
    LzwDecoder lzw{};
    WindowDecoder window{};
};

// Prepares the decoder for a member of packing_type: resets the CRC and the work area of its
// method. Returns false when the method is none of the three (the decoder then has no
// member and every step answers kBadData).
bool StartMemberDecoder(MemberDecoder& decoder, uint8_t packing_type);

// Whether the member's bytes go into the running CRC: with the CrcCheckFlag, and always for
// a stored member.
bool KeepsCrc(const MemberDecoder& decoder);

// Decodes one piece of the member: takes bytes from input and writes bytes to output. final
// says that input holds the member's last bytes. A stored member copies as much of the piece
// as output holds. Once the end or bad data has been reported, the rest of that piece and
// every further piece count as consumed and produce nothing, so a caller looping until its
// input is used up always comes to an end. Only the first `produced` bytes of output are
// meaningful; the rest of the span may be overwritten.
MemberStep DecodeMemberStep(MemberDecoder& decoder, std::span<const uint8_t> input,
                            std::span<uint8_t> output, bool final);

}  // namespace kvx::codec

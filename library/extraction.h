// Extraction memory and the installer's side of member decoding: the buffers one
// GETQUEDFILES reads members into and decodes them through, taken from the DOS memory
// budget, and the current member, whose pieces go through the codec's MemberDecoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/library_state.h"
#include "library/catalogue.h"
#include "library/codec/crc16.h"
#include "library/codec/member_decoder.h"
#include "library/codec/packing.h"

namespace kvx {
struct Run;
}

namespace kvx::library {

// DOS memory figures of the extraction memory, in bytes of the largest free block.
inline constexpr uint32_t kExtractionReserveBytes = 10000;  // held free while the rest is taken
inline constexpr uint32_t kDecoderWorkAreaBytes = 40214;    // the larger decoder's work area
inline constexpr uint32_t kExtractionOutputBytes = codec::kOutputBufferBytes;
inline constexpr uint32_t kExtractionInputBytes = codec::kInputBufferBytes;
inline constexpr uint32_t kMinInputBufferMemoryBytes = 6000;  // needed for any input buffer
// Messages of AllocateExtractionMemory, and the one the installation raises for a member
// whose method is none of the three.
inline constexpr std::string_view kNoExtractionMemoryText = "Not enough memory for extraction.";
inline constexpr std::string_view kMaxavailText = "Maxavail less than variable_size";
inline constexpr std::string_view kNoVariablesMemoryText = "Not enough memory for variables";
inline constexpr std::string_view kNoOutputBufferText = "Not enough memory for output buffer";
inline constexpr std::string_view kNoInputBuffersText = "Not enough memory for input buffers";
inline constexpr std::string_view kUnrecognizedPackingTypeText = "Unrecognized packing type";

using InputBufferSpan = std::span<uint8_t, codec::kInputBufferBytes>;
using OutputBufferSpan = std::span<uint8_t, codec::kOutputBufferBytes>;

// Takes the extraction memory from the DOS memory budget: the reserve, the work area, the
// output buffer and as many input buffers as fit (1 to 100), then gives the reserve back.
// Does nothing when the memory is ready already. Does not return when memory is short:
// below the reserve it raises the script error, otherwise it shows the shortage and quits.
void AllocateExtractionMemory(Run& run);

// Gives all of the extraction memory back to the budget; the decoder has no current
// member afterwards. Does nothing when the memory is not ready. The host memory is kept
// for the next allocation.
void ReleaseExtractionMemory(Run& run);

bool ExtractionMemoryReady(const ExtractionState& state);
uint8_t InputBufferCount(const ExtractionState& state);

// Input buffer i, 1 .. InputBufferCount, and the output buffer. Throw std::logic_error
// when the memory is not ready and std::out_of_range for another i.
InputBufferSpan InputBuffer(ExtractionState& state, unsigned i);
OutputBufferSpan OutputBuffer(ExtractionState& state);

// Before the first piece of a member: resets the CRC and prepares the work area of the
// entry's method. Does nothing when entry is the current member already, so a member whose
// data spans several buffer loads is started once per load and decoded as one.
// Throws std::logic_error when the memory is not ready.
void StartMember(ExtractionState& state, const FileEntry& entry);

// Forgets the current member, so that the next StartMember starts afresh even for the
// same entry (a new pass of the installation).
void ClearCurrentMember(ExtractionState& state);

// The running CRC-16/ARC of the current member's bytes decoded so far (kept with the
// CrcCheckFlag and always for a stored member); kCrcInitial when there is no member.
uint16_t MemberCrc(const ExtractionState& state);

// Decodes one piece of the current member: takes bytes from input and writes bytes to
// output. final says that input holds the member's last bytes. A stored member copies as
// much of the piece as output holds. With the CrcCheckFlag (and always for a stored
// member) the produced bytes go into the running CRC.
// Once the member's end has been reported, every further call takes all of its input and
// produces nothing, so a caller looping until its piece is consumed always comes to an end.
// Data that cannot be decoded (an unusable code tree) ends the member: the result is
// finished with bad_data set.
// Returns nothing when the member's method is not supported (the caller raises
// kUnrecognizedPackingTypeText). Throws std::logic_error when no member has been started.
std::optional<codec::DecodeResult> Decode(ExtractionState& state, std::span<const uint8_t> input,
                                          std::span<uint8_t> output, bool final);

}  // namespace kvx::library

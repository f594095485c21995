// Piecewise decoder of the adaptive dictionary method (PackingType A0h): variable-width
// codes into a dictionary of up to 7935 strings with usage-based replacement, then a
// run-length stage. All state lives in LzwDecoder; decoding allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "library/codec/packing.h"

namespace kvx::codec {

inline constexpr int kLzwMaxEntries = 7935;           // dictionary entries 1..7935
inline constexpr int kLzwSlots = kLzwMaxEntries + 1;  // index 0 unused
inline constexpr int kLzwMaxWidthBits = 13;           // widest code ever read
inline constexpr int kLzwHistoryCodes = 500;          // codes the mode choice looks back on
inline constexpr int kLzwDictCodesForMode0 = 375;     // dictionary codes that select mode 0
inline constexpr int kLzwMode0Offset = 256;           // mode 0 sends entry k as k + 256
inline constexpr uint8_t kLzwNewUsage = 2;            // usage of a fresh entry
inline constexpr uint8_t kLzwTouchedUsage = 4;        // usage of entries on a decoded chain
inline constexpr uint8_t kRunMarker = 0x90;           // run-length marker byte
inline constexpr uint8_t kLzwInvalidByte = 0xFF;      // string of a code above NextCode
// Longest string: a chain through every entry plus its first byte.
inline constexpr int kLzwStringStackBytes = kLzwMaxEntries + 1;
inline constexpr size_t kLzwStackSlackBytes = 16;
// The recent pre-run-length bytes a growing dictionary copies strings from: at least
// kLzwRecentBytes of them are kept, and they slide back after kLzwRecentSlideBytes more.
inline constexpr uint32_t kLzwRecentBytes = 16384;
inline constexpr uint32_t kLzwRecentSlideBytes = 16384;
// Room after the slide point for one more string with a 16-byte block's overrun, and for the
// literals of a batch of codes (one per history flag), which are not checked one by one.
inline constexpr size_t kLzwRecentBufferBytes = kLzwRecentBytes + kLzwRecentSlideBytes +
                                                kLzwStringStackBytes + kLzwStackSlackBytes +
                                                kLzwHistoryCodes;
inline constexpr uint16_t kLzwStringMarkerFlag = 0x8000;  // in string_info: holds the marker

struct LzwDecoder {
    // Code model.
    int width_bits = 1;
    uint32_t limit = 2;  // compared unsigned: a negative limit in mode 0 never triggers growth
    int mode = 1;
    int next_code = 0;
    int prev_code = 0;
    int lru = 1;
    uint8_t scan_laps = 0;  // times the replacement scan has wrapped from the last entry to 1
    std::array<uint8_t, kLzwHistoryCodes> history{};
    int history_pos = 0;
    int dict_count = 0;
    // Dictionary entries 1..7935. A prefix is a signed code: below 0 the byte b as -(b + 1),
    // above 0 another entry. Separate arrays let the replacement scan read 16 entries at a time.
    std::array<int16_t, kLzwSlots> prefix{};
    std::array<uint8_t, kLzwSlots> suffix{};
    // Usage counts are kept as keys, so that the scan, which ages every entry it passes,
    // writes nothing: an entry's usage is its key minus the times the scan has passed it since
    // the key was set (8-bit arithmetic). See LzwUsage and SetLzwUsage.
    std::array<uint8_t, kLzwSlots> usage_key{};
    // The length each entry's string had when the fast loop made the entry (its PrevCode's
    // string plus one byte), or when a clean growth ended (see clean); 0 when unknown or above
    // 255. Only a hint, checked against the chain on use: replacing an entry changes the
    // strings of the entries made from it, and StartLzw leaves the hints of the last member.
    std::array<uint8_t, kLzwSlots> length_hint{};

    // Run-length stage.
    bool marker_pending = false;
    uint8_t last_byte = 0;
    uint32_t repeat_left = 0;  // copies of last_byte still to write

    // The decoded string not yet through the run-length stage: stack[string_pos..top), top
    // being kLzwStringStackBytes; the slack after it lets short strings be copied whole.
    std::array<uint8_t, kLzwStringStackBytes + kLzwStackSlackBytes> stack{};
    int string_pos = kLzwStringStackBytes;

    // Bits taken from the input but not yet used, least significant first.
    uint64_t bit_buffer = 0;
    int bit_count = 0;

    bool finished = false;

    // While the dictionary grows and no code above NextCode has come in this member (clean), no
    // entry ever changes, so each entry's string is known exactly: its length, whether it holds
    // the marker (string_info: length | kLzwStringMarkerFlag) and where it last appeared in the
    // stream of decoded strings before the run-length stage (string_at, a position in that
    // stream). recent holds the newest of those bytes: recent[0] is at stream position
    // recent_base, recent[recent_end] the next to come. Only entries made in this member are
    // read, and a member's clean growth covers fewer than 2^32 bytes (7936 strings of at most
    // 7936 bytes), so positions never wrap. Clean ends for good when the dictionary is full
    // or a code above NextCode comes, and the entries then get their length hints.
    bool clean = true;
    std::array<uint32_t, kLzwSlots> string_at{};
    std::array<uint16_t, kLzwSlots> string_info{};
    std::array<uint8_t, kLzwRecentBufferBytes> recent{};
    uint32_t recent_base = 0;
    uint32_t recent_end = 0;
    uint16_t prev_string_info = 0;  // of PrevCode's string, which ends at recent_end
};

// How often the replacement scan has passed entry e so far, counted from the member's start
// (8-bit): once per wrap, and once more for the entries it has passed in the current round
// (up to Lru). Entry 1 counts one pass too many from the start, which keys set and read alike
// cancel.
inline uint8_t LzwScanPasses(const LzwDecoder& d, int entry) {
    return static_cast<uint8_t>(d.scan_laps + (entry <= d.lru ? 1 : 0));
}

// The usage count of dictionary entry 1..7935.
inline uint8_t LzwUsage(const LzwDecoder& d, int entry) {
    return static_cast<uint8_t>(d.usage_key[entry] - LzwScanPasses(d, entry));
}

// Sets the usage count of dictionary entry 1..7935.
inline void SetLzwUsage(LzwDecoder& d, int entry, uint8_t usage) {
    d.usage_key[entry] = static_cast<uint8_t>(usage + LzwScanPasses(d, entry));
}

// Prepares the decoder for a new member.
void StartLzw(LzwDecoder& decoder);

// Decodes from input into output until the input runs out, the output is full or the member
// ends. final says that input holds the member's last bytes. Resumes exactly where the
// previous call stopped. After the end code the rest of input counts as consumed; after
// the member has finished, further calls consume all input and produce nothing. Only the
// first `produced` bytes of output are meaningful; the decoder may scribble on the rest of
// the span (short strings are copied as 16-byte blocks).
DecodeResult DecodeLzw(LzwDecoder& decoder, std::span<const uint8_t> input,
                       std::span<uint8_t> output, bool final);

namespace detail {
// The model step that follows every code but the end code, shared with the encoder so both
// keep the same dictionary: history and mode choice, the entry (PrevCode, first) made or
// replaced (not for the first code), then PrevCode := code. Returns the slot written, or 0.
int LzwAfterCode(LzwDecoder& decoder, int code, uint8_t first);
}  // namespace detail

}  // namespace kvx::codec

// StartMemberDecoder and DecodeMemberStep: the method dispatch and the running CRC in front
// of the two decoders.
#include "library/codec/member_decoder.h"

#include <algorithm>
#include <cstring>

namespace kvx::codec {

bool StartMemberDecoder(MemberDecoder& decoder, uint8_t packing_type) {
    decoder.method = MethodOf(packing_type);
    decoder.crc_check = (packing_type & kCrcCheckFlag) != 0;
    decoder.status = DecodeStatus::kMore;
    decoder.crc = kCrcInitial;
    switch (decoder.method) {
        case PackMethod::kAdaptiveLzw:
            StartLzw(decoder.lzw);
            return true;
        case PackMethod::kWindowHuffman:
            StartWindow(decoder.window);
            return true;
        case PackMethod::kStored:
            return true;
        case PackMethod::kUnsupported:
            decoder.status = DecodeStatus::kBadData;
            return false;
    }
    return false;
}

bool KeepsCrc(const MemberDecoder& decoder) {
    return decoder.crc_check || decoder.method == PackMethod::kStored;
}

MemberStep DecodeMemberStep(MemberDecoder& decoder, std::span<const uint8_t> input,
                            std::span<uint8_t> output, bool final) {
    if (decoder.status != DecodeStatus::kMore) return {input.size(), 0, decoder.status};

    DecodeResult result;
    switch (decoder.method) {
        case PackMethod::kStored: {
            const size_t n = std::min(input.size(), output.size());
            if (n != 0) std::memmove(output.data(), input.data(), n);
            result = {n, n, final && n == input.size(), false};
            break;
        }
        case PackMethod::kAdaptiveLzw:
            result = DecodeLzw(decoder.lzw, input, output, final);
            break;
        case PackMethod::kWindowHuffman:
            result = DecodeWindow(decoder.window, input, output, final);
            break;
        case PackMethod::kUnsupported:
            decoder.status = DecodeStatus::kBadData;
            return {input.size(), 0, decoder.status};
    }
    if (KeepsCrc(decoder)) decoder.crc = UpdateCrc(decoder.crc, output.first(result.produced));
    MemberStep step{result.consumed, result.produced, DecodeStatus::kMore};
    if (result.finished) {
        decoder.status = result.bad_data ? DecodeStatus::kBadData : DecodeStatus::kEnd;
        step.status = decoder.status;
        // Whatever follows the end in this piece belongs to no output.
        step.consumed = input.size();
    }
    return step;
}

}  // namespace kvx::codec

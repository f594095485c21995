// AllocateExtractionMemory and ReleaseExtractionMemory on the virtual PC's DOS memory
// budget, the buffers, and StartMember and Decode, which hand each piece of the current
// member to the codec's MemberDecoder.
#include "library/extraction.h"

#include <stdexcept>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "library/codec/crc16.h"
#include "platform/vpc/machine.h"
#include "ui/messages.h"

namespace kvx::library {

namespace {

// Charges the virtual PC's DOS memory budget for the extraction buffers and runs one member at a
// time through its decoder. The bytes taken add up in budget_taken_bytes, which is what a release
// pays back, while the real storage sits in ExtractionArea and outlives the release. Control goes
// from allocation to StartMember and then to repeated Decode calls, which share the method, the
// work area and the CRC in ExtractionState. Until memory_ready is set, buffer access, StartMember
// and Decode throw.
void ShowShortage(Run& run, std::string_view text) {
    ShortMessage(run, text, ShortKind::PressKey);
}

void Take(Run& run, uint32_t bytes) {
    // Every caller has compared the largest free block with the need first.
    if (!vpc::TakeMemory(run.pc, bytes)) throw std::logic_error("extraction memory: take failed");
    run.extraction.budget_taken_bytes += bytes;
}

ExtractionArea& AreaOf(ExtractionState& state) {
    // A release keeps the area, so the pointer alone does not prove that the budget is held;
    // memory_ready has to be checked as well.
    if (!state.memory_ready || !state.area) {
        throw std::logic_error("extraction memory is not allocated");
    }
    return *state.area;
}

}  // namespace

void AllocateExtractionMemory(Run& run) {
    ExtractionState& state = run.extraction;
    if (state.memory_ready) return;
    vpc::VirtualPc& pc = run.pc;

    if (vpc::LargestFreeBlock(pc) < kExtractionReserveBytes) {
        ScriptError(run, kNoExtractionMemoryText);
    }
    state.budget_taken_bytes = 0;
    Take(run, kExtractionReserveBytes);

    if (vpc::LargestFreeBlock(pc) < kDecoderWorkAreaBytes) {
        ShowShortage(run, kMaxavailText);
        // The block is measured again after the notice, and the run ends only if it is still too
        // small.
        if (vpc::LargestFreeBlock(pc) < kDecoderWorkAreaBytes) {
            ShowShortage(run, kNoVariablesMemoryText);
            EndRun(run);
        }
    }
    Take(run, kDecoderWorkAreaBytes);

    if (vpc::LargestFreeBlock(pc) < kExtractionOutputBytes) {
        ShowShortage(run, kNoOutputBufferText);
        EndRun(run);
    }
    Take(run, kExtractionOutputBytes);

    if (vpc::LargestFreeBlock(pc) < kMinInputBufferMemoryBytes) {
        ShowShortage(run, kNoInputBuffersText);
        EndRun(run);
    }
    uint8_t count = 0;
    // The comparison is strict: a free block of exactly one buffer's size is left alone. The limit
    // of 100 is the number of buffers ExtractionArea has room for.
    while (vpc::LargestFreeBlock(pc) > kExtractionInputBytes && count < kMaxInputBuffers) {
        Take(run, kExtractionInputBytes);
        ++count;
    }

    // Held until the input buffers were taken, so that their loop could not use it up. What stays
    // on the books is 40214 bytes plus the output buffer plus count input buffers.
    vpc::GiveBackMemory(pc, kExtractionReserveBytes);
    state.budget_taken_bytes -= kExtractionReserveBytes;
    if (!state.area) state.area = std::make_unique<ExtractionArea>();
    state.input_buffer_count = count;
    ClearCurrentMember(state);
    state.memory_ready = true;
}

void ReleaseExtractionMemory(Run& run) {
    ExtractionState& state = run.extraction;
    if (!state.memory_ready) return;
    vpc::GiveBackMemory(run.pc, state.budget_taken_bytes);
    state.budget_taken_bytes = 0;
    state.input_buffer_count = 0;
    ClearCurrentMember(state);
    state.memory_ready = false;
}

bool ExtractionMemoryReady(const ExtractionState& state) {
    return state.memory_ready;
}

uint8_t InputBufferCount(const ExtractionState& state) {
    return state.memory_ready ? state.input_buffer_count : 0;
}

InputBufferSpan InputBuffer(ExtractionState& state, unsigned i) {
    ExtractionArea& area = AreaOf(state);
    // The limit is the number taken from the budget, not the array's 100: with 7 buffers, 7 gives
    // input[6] and 8 throws although its storage exists.
    if (i < 1 || i > state.input_buffer_count) {
        throw std::out_of_range("input buffer " + std::to_string(i) + " of " +
                                std::to_string(state.input_buffer_count));
    }
    return InputBufferSpan(area.input[i - 1]);
}

OutputBufferSpan OutputBuffer(ExtractionState& state) {
    return OutputBufferSpan(AreaOf(state).output);
}

void StartMember(ExtractionState& state, const FileEntry& entry) {
    ExtractionArea& area = AreaOf(state);
    if (state.member_entry == entry.entry_number) return;
    state.member_entry = entry.entry_number;
    codec::StartMemberDecoder(area.decoder, entry.record.packing_type);
}

void ClearCurrentMember(ExtractionState& state) {
    state.member_entry.reset();
    if (!state.area) return;
    // The work areas are prepared again by the next StartMember.
    codec::MemberDecoder& decoder = state.area->decoder;
    decoder.method = codec::PackMethod::kUnsupported;
    decoder.crc_check = false;
    decoder.status = codec::DecodeStatus::kMore;
    decoder.crc = codec::kCrcInitial;
}

uint16_t MemberCrc(const ExtractionState& state) {
    if (!state.member_entry || !state.area) return codec::kCrcInitial;
    return state.area->decoder.crc;
}

std::optional<codec::DecodeResult> Decode(ExtractionState& state, std::span<const uint8_t> input,
                                          std::span<uint8_t> output, bool final) {
    ExtractionArea& area = AreaOf(state);
    if (!state.member_entry) throw std::logic_error("Decode before StartMember");
    if (area.decoder.method == codec::PackMethod::kUnsupported) return std::nullopt;
    const codec::MemberStep step = codec::DecodeMemberStep(area.decoder, input, output, final);
    return codec::DecodeResult{step.consumed, step.produced,
                               step.status != codec::DecodeStatus::kMore,
                               step.status == codec::DecodeStatus::kBadData};
}

}  // namespace kvx::library

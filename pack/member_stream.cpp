// StreamMember and the library's open files.
#include "pack/member_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "library/codec/packing.h"

namespace kvx::pack {

namespace fs = std::filesystem;

// Each turn of the loop reads at most one piece and runs one decoder step: MemberSpans says where
// the packed bytes lie, read_piece copies them to work.packed, and DecodeMemberStep fills
// work.decoded for the sink. The length and CRC are known only at the end, so the sink may already
// hold output when this returns false.
bool StreamMember(const OpenedLibrary& library, const codec::FileRecord& e, MemberWork& work,
                  const DecodedSink& sink, std::string& error,
                  const std::function<void(uint64_t)>& progress) {
    if (e.marker != codec::kFileRecordMarker) {
        error = "its record has no header marker";
        return false;
    }
    if (!MemberSpans(library, e, work.spans, error)) return false;
    codec::MemberDecoder& decoder = *work.decoder;
    if (!codec::StartMemberDecoder(decoder, e.packing_type)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", e.packing_type);
        error = std::string("unknown packing type ") + hex;
        return false;
    }
    uint64_t packed_left = 0;
    for (const DataSpan& span : work.spans) packed_left += span.length;

    // The span being read, its file and how much of it is read.
    size_t span_index = 0;
    uint64_t span_done = 0;
    std::optional<codec::ByteSource> file;
    auto read_piece = [&](std::span<const uint8_t>& piece) {
        // Steps past spans that are read to their end. MemberSpans stores no empty span and the
        // loop asks only while packed_left is above zero, so the index stays inside the vector.
        // Dropping file makes the next span open its own.
        while (work.spans[span_index].length == span_done) {
            ++span_index;
            span_done = 0;
            file.reset();
        }
        const DataSpan& span = work.spans[span_index];
        if (!file) {
            file = library.open_file
                       ? library.open_file(span.file)
                       : OpenFileSource(span.file, span.part == 0 || span.file == library.named);
        }
        // A piece stops at the end of its span: 600 KiB in one span arrives as 256, 256 and 88
        // KiB.
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(work.packed.size(), span.length - span_done));
        const std::span<uint8_t> into(work.packed.data(), take);
        if (!file || !file->read_at(span.pos + span_done, into)) {
            error = e.name + ": cannot read its data from " + span.file.string();
            return false;
        }
        span_done += take;
        packed_left -= take;
        piece = into;
        return true;
    };

    std::span<const uint8_t> piece;  // read and not yet consumed
    // A member without packed bytes is final from the start; the decoder still runs once on empty
    // input and the length check decides.
    bool final = packed_left == 0;
    uint64_t produced_total = 0;
    while (true) {
        if (piece.empty() && packed_left > 0) {
            if (!read_piece(piece)) return false;
            final = packed_left == 0;
        }
        const codec::MemberStep step = codec::DecodeMemberStep(decoder, piece, work.decoded, final);
        // Tested before the sink is called, so the sink gets no byte beyond original_size.
        if (produced_total + step.produced > e.original_size) {
            error = "the data decodes to more than its original size of " +
                    std::to_string(e.original_size) + " bytes";
            return false;
        }
        if (step.produced != 0) {
            if (sink && !sink(std::span(work.decoded.data(), step.produced), error)) return false;
            produced_total += step.produced;
            if (progress) progress(produced_total);
        }
        // Bytes the decoder did not take are offered again. The next read waits until piece is
        // empty, because it overwrites the same buffer.
        piece = piece.subspan(std::min(step.consumed, piece.size()));
        if (step.status == codec::DecodeStatus::kBadData) {
            error = "the data cannot be decoded (its code tree is unusable)";
            return false;
        }
        if (step.status == codec::DecodeStatus::kEnd) break;
        // With no input left to come, an idle step ends the loop and the length check judges the
        // result. With an empty piece the next turn reads more; with bytes still on offer the loop
        // would spin forever.
        if (step.consumed == 0 && step.produced == 0) {
            if (final) break;
            if (!piece.empty()) {
                error = "the decoder made no progress";
                return false;
            }
        }
    }
    if (produced_total != e.original_size) {
        error = "the data decodes to " + std::to_string(produced_total) + " bytes, not " +
                std::to_string(e.original_size);
        return false;
    }
    if ((e.packing_type & codec::kCrcCheckFlag) && decoder.crc != e.crc16) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC %04X differs from the catalogue's %04X", decoder.crc,
                      e.crc16);
        error = text;
        return false;
    }
    return true;
}

void KeepFilesOpen(OpenedLibrary& library) {
    if (library.open_file) return;
    // By the path's text: asked for at least once per member, so the lookup stays cheap.
    auto files =
        std::make_shared<std::unordered_map<std::string, std::optional<codec::ByteSource>>>();
    // Copies of this function share one map, and its files stay open until the last copy is gone.
    // A failed open is kept too, as an empty optional, so later calls for that path are refused
    // without another try.
    library.open_file = [files, named = library.named](const fs::path& path) {
        auto [at, added] = files->try_emplace(path.native());
        // The package itself (the named file) as named; a part file found beside it never
        // through a link.
        if (added) at->second = OpenFileSource(path, path == named);
        return at->second;
    };
}

}  // namespace kvx::pack

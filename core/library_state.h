// The library's state for a run: the LibraryCatalogue with the entries' run-time queue
// fields, and the extraction memory of one GETQUEDFILES with its member decoder.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/codec/member_decoder.h"
#include "library/codec/packing.h"
#include "library/codec/records.h"

namespace kvx::library {

// QueuedMedia value for "no destination media".
inline constexpr uint8_t kNoQueuedMedia = 255;

struct FileEntry {
    codec::FileRecord record;   // QueuedHandling is record.queued_handling
    uint32_t entry_number = 0;  // 1-based position in catalogue order
    uint16_t queued_directory = 0;
    uint8_t queued_media = kNoQueuedMedia;
    uint8_t last_buffer = 0;
    uint16_t last_buffer_bytes = 0;
    uint8_t extract_state = 0;
};

// The options of the queue command being executed (library/queue.h).
struct QueueOptions {
    uint16_t directory = 0;          // OptionDirectory: from TO, 0 = none
    uint8_t media = kNoQueuedMedia;  // OptionMedia: from ONTOMEDIA; kept after the command
};

// Lookups by name and by group over the entries, built by the queue on first use.
struct QueueIndex;

struct LibraryCatalogue {
    bool library_in_package = false;  // the package trailer's L is not 0
    bool library_parts = false;       // a *.001 file was found and L is 0
    // Positions from the trailer that located the catalogue.
    uint32_t library_pos = 0;    // L
    uint32_t catalogue_pos = 0;  // P
    uint32_t records_end = 0;    // E
    // The installer's own file (DOS path); part names are formed beside it.
    std::string installer_path;

    std::vector<FileEntry> file_entries;  // entry n at index n - 1
    codec::ProductRecord product;
    codec::MediaNaming media_naming;
    std::vector<codec::DirectoryRecord> directories;     // number n at index n - 1
    std::vector<codec::SourceMediaRecord> source_media;  // number n at index n - 1
    // SelectedGroups: absent until the first group is added, which counts as empty.
    std::optional<std::bitset<256>> selected_groups;
    QueueOptions queue_options;
    // A cache built from the entries' names and groups, which do not change after loading.
    mutable std::shared_ptr<const QueueIndex> queue_index;
};

inline constexpr uint8_t kMaxInputBuffers = 100;

// The host memory behind the buffers: every input buffer there can be, the output buffer
// and the member decoder with one fixed work area per coded method. Made once per run, at
// the first allocation.
struct ExtractionArea {
    std::array<std::array<uint8_t, codec::kInputBufferBytes>, kMaxInputBuffers> input{};
    std::array<uint8_t, codec::kOutputBufferBytes> output{};
    codec::MemberDecoder decoder{};
};

struct ExtractionState {
    bool memory_ready = false;        // ExtractionMemoryReady
    uint8_t input_buffer_count = 0;   // InputBufferCount while the memory is ready
    uint32_t budget_taken_bytes = 0;  // DOS memory held, all given back on release
    std::unique_ptr<ExtractionArea> area;

    // The member being decoded (its entry number); its method, end and running CRC-16/ARC
    // are the area's decoder.
    std::optional<uint32_t> member_entry;
};

}  // namespace kvx::library

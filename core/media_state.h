// The MediaTable's run state: the destination diskettes a script defined, the free space
// each showed when last seen, and which source and destination diskettes are believed to
// be in their drives. (The source diskettes are the catalogue's SourceMediaRecords.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

inline constexpr size_t kMaxDestinationMedia = 26;
inline constexpr size_t kMaxMediaDefinitionChars = 255;
inline constexpr size_t kMaxMediaLabelChars = 12;
// RememberedFreeSpace: a diskette never seen, and (while a check runs) one that must be
// empty.
inline constexpr int32_t kFreeSpaceNeverSeen = 2'000'000'000;
inline constexpr int32_t kFreeSpaceMustBeEmpty = 2'000'000'001;

struct DestinationMedium {
    std::string definition;  // disk name ";" volume label, variables expanded
    int32_t remembered_free_bytes = kFreeSpaceNeverSeen;
    // The drive and medium the automatic media search gave this diskette; '\0' and 0
    // before it gave one.
    char auto_drive = '\0';
    int auto_medium = 0;
};

struct MediaState {
    std::vector<DestinationMedium> destinations;  // medium n at index n - 1
    uint8_t current_source = 1;                   // CurrentSourceMedia
    bool source_in_drive = true;                  // SourceMediaInDrive
    uint8_t current_destination = 1;              // CurrentDestinationMedia, 0 = none
    uint8_t destination_pass = 1;                 // DestinationPass
    // Options of the running GETQUEDFILES that the destination prompt reads.
    bool skip_next_insertion_prompt = false;  // NOINSERTIONPROMPT, until a prompt uses it
    bool require_empty = false;               // REQUIREEMPTY
};

}  // namespace kvx

// The LibraryCatalogue: every member of the library with its run-time queue fields, the
// product, the media naming, the directory and source media lists, read once at start-up
// by ReadCatalogue from the installer package or from library part 001. The byte layout and
// the reader are the codec's catalogue image; this adds the installer's run-time fields and
// lookups on top.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/codec/catalogue_image.h"
#include "library/codec/package_layout.h"
#include "library/codec/records.h"

namespace kvx::library {

inline constexpr uint16_t kMaxCatalogueDirectories = codec::kMaxCatalogueDirectories;
inline constexpr uint16_t kMaxReferableDirectory = codec::kMaxReferableDirectory;
inline constexpr uint8_t kCreateBeforeUse = codec::kCreateBeforeUse;
// QueuedMedia value for "no destination media".
inline constexpr uint8_t kNoQueuedMedia = 255;
// DriveRequirement after ClearCatalogue.
inline constexpr uint8_t kDefaultDriveRequirement = 1;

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

// The reader's location and errors are the codec's.
using codec::CatalogueError;
using codec::CatalogueErrorText;
using codec::CatalogueLocation;

// Empties the catalogue as when there is no library (DriveRequirement becomes 1).
void ClearCatalogue(LibraryCatalogue& catalogue);

// Reads the catalogue from file into catalogue (cleared first) with codec::LoadCatalogue,
// and numbers the entries. On failure the catalogue holds no records, only the location,
// and the error names the step that failed. file.close, when set, is called at the end of
// a successful read.
CatalogueError ReadCatalogue(const codec::ByteSource& file, const CatalogueLocation& where,
                             LibraryCatalogue& catalogue);

// Lookups by number run in constant time; each returns nullptr when there is no such number.
FileEntry* FileEntryByNumber(LibraryCatalogue& catalogue, uint32_t number);
const FileEntry* FileEntryByNumber(const LibraryCatalogue& catalogue, uint32_t number);
codec::DirectoryRecord* DirectoryByNumber(LibraryCatalogue& catalogue, uint32_t number);
const codec::DirectoryRecord* DirectoryByNumber(const LibraryCatalogue& catalogue, uint32_t number);
const codec::SourceMediaRecord* SourceMediaByNumber(const LibraryCatalogue& catalogue,
                                                    uint32_t number);

// The first entry (in catalogue order) whose name equals name, letter case and surrounding
// blanks ignored; nullptr when there is none.
FileEntry* FileEntryByName(LibraryCatalogue& catalogue, std::string_view name);

// The name characters of the entry's FileRecord up to its zero byte.
std::string FileNameOf(const FileEntry& entry);

// Number of the directory whose name equals name (case and surrounding blanks ignored),
// 0 when there is none.
uint16_t DirectoryNumberOf(const LibraryCatalogue& catalogue, std::string_view name);

// Appends a directory named name with number DirectoryCount + 1 and the create-before-use
// flag, unless one with an equal name exists. Returns the number of the new or existing
// record.
uint16_t AddDirectory(LibraryCatalogue& catalogue, std::string_view name);

// The installer's directory, "\", and the part's file name (codec::PartFileName); part 0
// stands for the installer file itself. Runs of "\" are reduced to one.
std::string LibraryPartName(const LibraryCatalogue& catalogue, unsigned part);

}  // namespace kvx::library

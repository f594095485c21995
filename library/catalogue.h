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

#include "core/library_state.h"
#include "library/codec/catalogue_image.h"
#include "library/codec/package_layout.h"
#include "library/codec/records.h"

namespace kvx::library {

inline constexpr uint16_t kMaxCatalogueDirectories = codec::kMaxCatalogueDirectories;
inline constexpr uint16_t kMaxReferableDirectory = codec::kMaxReferableDirectory;
inline constexpr uint8_t kCreateBeforeUse = codec::kCreateBeforeUse;
// DriveRequirement after ClearCatalogue.
inline constexpr uint8_t kDefaultDriveRequirement = 1;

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

// The catalogue image: a library catalogue as it is stored, from the "[PVM]" header to the
// last source media record, with one load, one store and one size formula shared by the
// installer (which adds its run-time fields on top) and korvanex-pack. Loading reads an
// untrusted file and fails closed with the step that could not be completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/codec/package_layout.h"
#include "library/codec/records.h"
#include "text/result.h"

namespace kvx::codec {

// At most this many DirectoryRecords in a catalogue.
inline constexpr uint16_t kMaxCatalogueDirectories = 500;
// Only directory numbers 1..255 can be referred to by a FileRecord (low byte).
inline constexpr uint16_t kMaxReferableDirectory = 255;
// Create-before-use flag given to every directory read or added.
inline constexpr uint8_t kCreateBeforeUse = 2;
// The directory count after the media naming is 16 bits, the media count 8 bits.
inline constexpr size_t kDirectoryCountBytes = 2;
inline constexpr size_t kMediaCountBytes = 1;

struct CatalogueImage {
    std::vector<FileRecord> files;  // in catalogue order
    ProductRecord product;
    MediaNaming media_naming;
    std::vector<DirectoryRecord> directories;     // number n at index n - 1
    std::vector<SourceMediaRecord> source_media;  // number n at index n - 1
};

// Where the catalogue is: in the package (check the "[PVL]" header at L too) or in part 001.
struct CatalogueLocation {
    bool library_in_package = false;
    uint32_t library_pos = 0;    // L
    uint32_t catalogue_pos = 0;  // P
    uint32_t records_end = 0;    // E
};

enum class CatalogueError {
    kNone,
    kUnableToOpenSource,
    kInvalidPvlHeaderPosition,
    kSeekingPastEndOfFile,
    kReadingPvlHeader,
    kInvalidPvlHeader,
    kSeekingPvmHeader,
    kReadingPvmHeader,
    kInvalidPvmHeader,
    kReadingPvmRecord,
    kReadingProductInformation,
    kInvalidDirectoryInformation,
    kReadingDirectoryInformation,
    kInvalidInformation,
    kReadingMediaCount,
    kReadingMediaInformation,
    kInvalidMediaInformation,
    kUnableToCloseSource,
};

// The script error text of each failure ("" for kNone).
std::string_view CatalogueErrorText(CatalogueError error);

// A load failure: its code, the byte offset the failing step read at, and its text.
using CatalogueLoadError = text::InputError<CatalogueError>;
using CatalogueLoad = text::Result<CatalogueImage, CatalogueLoadError>;

// Reads the catalogue at where from file. Directories are numbered in the order read and a
// repeated name is skipped (AddDirectoryRecord); a source media record whose disk name
// repeats an earlier one is skipped and the others are numbered in order. file.close, when
// set, is called at the end of a successful read.
CatalogueLoad LoadCatalogue(const ByteSource& file, const CatalogueLocation& where);
// The same, each file record read into the record next_record gives instead of the image's
// files (which stay empty): the installer reads its entries in place.
CatalogueLoad LoadCatalogue(const ByteSource& file, const CatalogueLocation& where,
                            const std::function<FileRecord&()>& next_record);
// How many file records to make room for before reading the catalogue at where: as many as
// file can hold there, whatever records_end claims, and at most kMaxReservedRecords (an
// untrusted file may claim far more than it lists).
inline constexpr size_t kMaxReservedRecords = size_t{1} << 17;
size_t CatalogueRecordCount(const ByteSource& file, const CatalogueLocation& where);

// The stored catalogue: the "[PVM]" header, the file records, the product record, the media
// naming, the directory count and records, the media count and records.
std::vector<uint8_t> StoreCatalogue(const CatalogueImage& image);

// Bytes of a stored catalogue with these record counts (StoreCatalogue's size), and of its
// header and file records (E - P).
uint64_t CatalogueSizeBytes(size_t files, size_t directories, size_t source_media);
uint64_t CatalogueRecordsBytes(size_t files);

// Appends a directory named name (cut to 80 characters) with the next number and the
// create-before-use flag, unless one with an equal name (SameCatalogueText) exists. Returns
// the number of the new or existing record.
uint16_t AddDirectoryRecord(std::vector<DirectoryRecord>& directories, std::string_view name);

// Number of the directory whose name equals name (SameCatalogueText), 0 when there is none.
uint16_t FindDirectoryRecord(const std::vector<DirectoryRecord>& directories,
                             std::string_view name);

// Directory number 1.. of the image; nullptr when there is no such number.
const DirectoryRecord* DirectoryRecordByNumber(const CatalogueImage& image, uint32_t number);

}  // namespace kvx::codec

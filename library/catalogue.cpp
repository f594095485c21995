// ReadCatalogue and the catalogue's lookups. Every read of the untrusted file goes through
// one cursor that fails closed: a read that cannot be completed ends the load with the
// error of the step that asked for it.
#include "library/catalogue.h"

#include <array>
#include <cstdio>

namespace kvx::library {

using codec::ByteSource;

// The switch lists each enumerator and has no default, so a compiler that checks enum switches can
// point out a newly added error without a text. The views refer to string literals, so callers may
// keep them.
std::string_view CatalogueErrorText(CatalogueError error) {
    switch (error) {
        case CatalogueError::kNone:
            return "";
        case CatalogueError::kUnableToOpenSource:
            return "unable to open source";
        case CatalogueError::kInvalidPvlHeaderPosition:
            return "invalid PVL header position";
        case CatalogueError::kSeekingPastEndOfFile:
            return "seeking past end of file";
        case CatalogueError::kReadingPvlHeader:
            return "reading PVL header";
        case CatalogueError::kInvalidPvlHeader:
            return "invalid PVL header";
        case CatalogueError::kSeekingPvmHeader:
            return "seeking PVM header";
        case CatalogueError::kReadingPvmHeader:
            return "reading PVM header";
        case CatalogueError::kInvalidPvmHeader:
            return "invalid PVM header";
        case CatalogueError::kReadingPvmRecord:
            return "reading PVM record";
        case CatalogueError::kReadingProductInformation:
            return "reading product information";
        case CatalogueError::kInvalidDirectoryInformation:
            return "invalid directory information";
        case CatalogueError::kReadingDirectoryInformation:
            return "reading directory information";
        case CatalogueError::kInvalidInformation:
            return "invalid information";
        case CatalogueError::kReadingMediaCount:
            return "reading media count";
        case CatalogueError::kReadingMediaInformation:
            return "reading media information";
        case CatalogueError::kInvalidMediaInformation:
            return "invalid media information";
        case CatalogueError::kUnableToCloseSource:
            return "unable to close source";
    }
    // Reached only by a value that is not one of the enumerators.
    return "";
}

// The path is moved out first because assigning a fresh catalogue wipes every field. Selected
// groups, queue options and the cached queue index all go with the old entries, so no index built
// from earlier names survives a reload.
void ClearCatalogue(LibraryCatalogue& catalogue) {
    std::string installer_path = std::move(catalogue.installer_path);
    catalogue = LibraryCatalogue{};
    catalogue.installer_path = std::move(installer_path);
    catalogue.product.drive_requirement = kDefaultDriveRequirement;
}

namespace {

// Sequential reads from the catalogue file; the position only moves on success.
struct Cursor {
    // A reference, so the ByteSource must outlive the cursor.
    const ByteSource& file;
    uint64_t pos = 0;

    bool Read(std::span<uint8_t> out) {
        // The first test keeps the subtraction from wrapping, and comparing against the remaining
        // bytes avoids a sum that could overflow. With 100 bytes and pos 90, a read of 10 passes
        // and one of 11 is refused.
        if (pos > file.size_bytes || out.size() > file.size_bytes - pos) return false;
        if (!file.read_at || !file.read_at(pos, out)) return false;
        pos += out.size();
        return true;
    }
    bool AtEnd() const { return pos >= file.size_bytes; }
};

}  // namespace

CatalogueError ReadCatalogue(const ByteSource& file, const CatalogueLocation& where,
                             LibraryCatalogue& catalogue) {
    ClearCatalogue(catalogue);
    // A load that fails before the product record is read leaves 0 here, not the 1 that
    // ClearCatalogue sets.
    catalogue.product.drive_requirement = 0;
    catalogue.library_in_package = where.library_in_package;
    catalogue.library_parts = !where.library_in_package;
    catalogue.library_pos = where.library_pos;
    catalogue.catalogue_pos = where.catalogue_pos;
    catalogue.records_end = where.records_end;
    if (!file.read_at) return CatalogueError::kUnableToOpenSource;

    Cursor in{file};
    // Only a package has its library header checked; for a part file, library_pos is recorded but
    // never read from.
    if (where.library_in_package) {
        if (where.library_pos >= file.size_bytes) {
            return CatalogueError::kInvalidPvlHeaderPosition;
        }
        // The seek callback is optional and serves only to report its own failure: reads pass an
        // explicit position, which is why in.pos is set separately.
        if (file.seek && !file.seek(where.library_pos)) {
            return CatalogueError::kSeekingPastEndOfFile;
        }
        in.pos = where.library_pos;
        std::array<uint8_t, codec::kLibraryHeaderBytes> header{};
        if (!in.Read(header)) return CatalogueError::kReadingPvlHeader;
        if (!codec::IsBlockHeader(header, codec::kLibraryBlockName)) {
            return CatalogueError::kInvalidPvlHeader;
        }
    }

    if (where.catalogue_pos >= file.size_bytes) return CatalogueError::kSeekingPastEndOfFile;
    if (file.seek && !file.seek(where.catalogue_pos)) return CatalogueError::kSeekingPvmHeader;
    // An absolute jump, so the catalogue need not follow the library header directly.
    in.pos = where.catalogue_pos;
    std::array<uint8_t, codec::kCatalogueHeaderBytes> header{};
    if (!in.Read(header)) return CatalogueError::kReadingPvmHeader;
    if (!codec::IsBlockHeader(header, codec::kCatalogueBlockName)) {
        return CatalogueError::kInvalidPvmHeader;
    }

    // The test looks at where a record starts, not where it ends. If two and a half records fit
    // before records_end, three are read and the product information is taken from after the
    // third. An end at or before the current position gives no entries. A records_end beyond the
    // file cannot loop forever, since Read fails once the bytes run out.
    while (in.pos < where.records_end) {
        std::array<uint8_t, codec::kFileRecordBytes> bytes{};
        if (!in.Read(bytes)) return CatalogueError::kReadingPvmRecord;
        FileEntry entry;
        entry.record.load(bytes);
        // Taken before the push, so the first entry gets 1 and lands at index 0, the relation
        // FileEntryByNumber depends on.
        entry.entry_number = static_cast<uint32_t>(catalogue.file_entries.size() + 1);
        catalogue.file_entries.push_back(std::move(entry));
    }

    {
        std::array<uint8_t, codec::kProductRecordBytes> product{};
        std::array<uint8_t, codec::kMediaNamingBytes> naming{};
        std::array<uint8_t, 2> count{};
        // The operands run left to right and stop at the first failure, so their order is the
        // order of these blocks in the file.
        if (!in.Read(product) || !in.Read(naming) || !in.Read(count)) {
            return CatalogueError::kReadingProductInformation;
        }
        catalogue.product.load(product);
        catalogue.media_naming.load(naming);
        // Low byte first: bytes 0x2C 0x01 give 300.
        uint16_t directory_count = static_cast<uint16_t>(count[0] | (count[1] << 8));
        // 500 is accepted and 501 is refused before any directory is read.
        if (directory_count > kMaxCatalogueDirectories) {
            return CatalogueError::kInvalidDirectoryInformation;
        }
        for (uint16_t i = 0; i < directory_count; ++i) {
            std::array<uint8_t, codec::kDirectoryRecordBytes> bytes{};
            if (!in.Read(bytes)) return CatalogueError::kReadingDirectoryInformation;
            // The media count must still follow.
            if (in.AtEnd()) return CatalogueError::kInvalidInformation;
            codec::DirectoryRecord record;
            record.load(bytes);
            // Only the name is kept from the record. AddDirectory numbers by list position and
            // skips equal names, so if the third record repeats the first, the fourth becomes
            // directory 3.
            AddDirectory(catalogue, record.name);
        }
    }

    std::array<uint8_t, 1> media_count{};
    if (!in.Read(media_count)) return CatalogueError::kReadingMediaCount;
    // The count is a single byte, so at most 255 records follow; 0 skips the loop along with its
    // trailer check.
    for (unsigned i = 0; i < media_count[0]; ++i) {
        std::array<uint8_t, codec::kSourceMediaRecordBytes> bytes{};
        if (!in.Read(bytes)) return CatalogueError::kReadingMediaInformation;
        // The trailer must still follow.
        if (in.AtEnd()) return CatalogueError::kInvalidMediaInformation;
        codec::SourceMediaRecord record;
        record.load(bytes);
        bool duplicate = false;
        for (const auto& known : catalogue.source_media) {
            if (codec::SameCatalogueText(known.disk_name, record.disk_name)) duplicate = true;
        }
        // The record's bytes are already consumed, so skipping it leaves the cursor at the next
        // one.
        if (duplicate) continue;
        // Replaces any number loaded from the file, keeping number n at index n - 1 despite
        // skipped duplicates: if the second record repeats the first, the third gets 2.
        record.number = static_cast<uint16_t>(catalogue.source_media.size() + 1);
        record.link = 0;
        catalogue.source_media.push_back(std::move(record));
    }

    // A failed close is reported even though the catalogue is completely filled by then.
    if (file.close && !file.close()) return CatalogueError::kUnableToCloseSource;
    return CatalogueError::kNone;
}

FileEntry* FileEntryByNumber(LibraryCatalogue& catalogue, uint32_t number) {
    // Zero must be refused here, as number - 1 would wrap to a huge index.
    if (number == 0 || number > catalogue.file_entries.size()) return nullptr;
    return &catalogue.file_entries[number - 1];
}

const FileEntry* FileEntryByNumber(const LibraryCatalogue& catalogue, uint32_t number) {
    if (number == 0 || number > catalogue.file_entries.size()) return nullptr;
    return &catalogue.file_entries[number - 1];
}

// The pointer goes stale when AddDirectory makes the vector grow, so look it up again after
// adding.
codec::DirectoryRecord* DirectoryByNumber(LibraryCatalogue& catalogue, uint32_t number) {
    if (number == 0 || number > catalogue.directories.size()) return nullptr;
    return &catalogue.directories[number - 1];
}

const codec::DirectoryRecord* DirectoryByNumber(const LibraryCatalogue& catalogue,
                                                uint32_t number) {
    if (number == 0 || number > catalogue.directories.size()) return nullptr;
    return &catalogue.directories[number - 1];
}

const codec::SourceMediaRecord* SourceMediaByNumber(const LibraryCatalogue& catalogue,
                                                    uint32_t number) {
    if (number == 0 || number > catalogue.source_media.size()) return nullptr;
    return &catalogue.source_media[number - 1];
}

FileEntry* FileEntryByName(LibraryCatalogue& catalogue, std::string_view name) {
    // Loading does not filter out repeated entry names, so a later entry with an equal name is
    // reachable only by number.
    for (auto& entry : catalogue.file_entries) {
        if (codec::SameCatalogueText(entry.record.name, name)) return &entry;
    }
    return nullptr;
}

std::string FileNameOf(const FileEntry& entry) {
    return entry.record.name;
}

uint16_t DirectoryNumberOf(const LibraryCatalogue& catalogue, std::string_view name) {
    for (const auto& record : catalogue.directories) {
        if (codec::SameCatalogueText(record.name, name)) return record.number;
    }
    // Zero is free to mean "none" because AddDirectory numbers from 1.
    return 0;
}

uint16_t AddDirectory(LibraryCatalogue& catalogue, std::string_view name) {
    if (uint16_t known = DirectoryNumberOf(catalogue, name); known != 0) return known;
    codec::DirectoryRecord record;
    // Names longer than kLongTextChars are cut to that length.
    record.name = std::string(name.substr(0, codec::kLongTextChars));
    record.number = static_cast<uint16_t>(catalogue.directories.size() + 1);
    record.create_before_use = kCreateBeforeUse;
    catalogue.directories.push_back(std::move(record));
    return catalogue.directories.back().number;
}

std::string LibraryPartName(const LibraryCatalogue& catalogue, unsigned part) {
    std::string name;
    if (part == 0) {
        name = catalogue.installer_path;
    } else {
        const std::string& path = catalogue.installer_path;
        size_t slash = path.find_last_of('\\');
        // The slash itself is dropped and added back below: "C:\APP\SETUP.EXE" gives "C:\APP". A
        // path without a backslash gives an empty directory, so the part name then starts with
        // "\".
        std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
        char digits[8];
        // The remainder keeps the extension at three digits: 7 gives "007", 1000 gives "000".
        std::snprintf(digits, sizeof digits, "%03u", part % 1000);
        name = directory + "\\" + catalogue.media_naming.base_name + "." + digits;
    }
    // Applies to part 0 as well, so the installer path also comes back with its backslash runs
    // reduced.
    std::string reduced;
    for (char c : name) {
        if (c == '\\' && !reduced.empty() && reduced.back() == '\\') continue;
        reduced.push_back(c);
    }
    return reduced;
}

}  // namespace kvx::library

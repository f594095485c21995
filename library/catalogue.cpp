// ReadCatalogue over the codec's catalogue image, and the catalogue's lookups.
#include "library/catalogue.h"

#include <utility>

namespace kvx::library {

using codec::ByteSource;

// Only installer_path outlives the reset, because LibraryPartName builds its names from it. It is
// moved out first, since the assignment below replaces the whole object.
void ClearCatalogue(LibraryCatalogue& catalogue) {
    std::string installer_path = std::move(catalogue.installer_path);
    catalogue = LibraryCatalogue{};
    catalogue.installer_path = std::move(installer_path);
    catalogue.product.drive_requirement = kDefaultDriveRequirement;
}

// File records go straight into file_entries while the load runs; the other parts arrive in the
// returned image and are moved over only after the whole load has succeeded.
CatalogueError ReadCatalogue(const ByteSource& file, const CatalogueLocation& where,
                             LibraryCatalogue& catalogue) {
    ClearCatalogue(catalogue);
    // This 0 replaces the default of 1 set by ClearCatalogue, and it remains after a failed read
    // because product is assigned only on success.
    catalogue.product.drive_requirement = 0;
    catalogue.library_in_package = where.library_in_package;
    catalogue.library_parts = !where.library_in_package;
    catalogue.library_pos = where.library_pos;
    catalogue.catalogue_pos = where.catalogue_pos;
    catalogue.records_end = where.records_end;

    // The records are read straight into the entries.
    catalogue.file_entries.reserve(codec::CatalogueRecordCount(file, where));
    // The callback runs once per record, after its bytes have been read. The reference it returns
    // is filled before the next call, so a reallocation by a later emplace_back does no harm. The
    // size is taken after the append, so the first entry gets number 1.
    codec::CatalogueLoad load = codec::LoadCatalogue(file, where, [&]() -> codec::FileRecord& {
        FileEntry& entry = catalogue.file_entries.emplace_back();
        entry.entry_number = static_cast<uint32_t>(catalogue.file_entries.size());
        return entry.record;
    });
    if (!load) {
        // Entries filled before the failing step are still here, for example all of them when a
        // directory record cannot be read, so they are dropped.
        catalogue.file_entries.clear();
        return load.error().code;
    }
    codec::CatalogueImage& image = load.value();
    catalogue.product = std::move(image.product);
    catalogue.media_naming = std::move(image.media_naming);
    catalogue.directories = std::move(image.directories);
    catalogue.source_media = std::move(image.source_media);
    return CatalogueError::kNone;
}

// Number n sits at index n - 1: with 3 entries, 3 gives index 2, while 0 and 4 give nullptr. This
// relies on entries keeping their order.
FileEntry* FileEntryByNumber(LibraryCatalogue& catalogue, uint32_t number) {
    if (number == 0 || number > catalogue.file_entries.size()) return nullptr;
    return &catalogue.file_entries[number - 1];
}

const FileEntry* FileEntryByNumber(const LibraryCatalogue& catalogue, uint32_t number) {
    if (number == 0 || number > catalogue.file_entries.size()) return nullptr;
    return &catalogue.file_entries[number - 1];
}

// The pointer leads into the vector, so an AddDirectory call that appends a record can invalidate
// it.
codec::DirectoryRecord* DirectoryByNumber(LibraryCatalogue& catalogue, uint32_t number) {
    if (number == 0 || number > catalogue.directories.size()) return nullptr;
    return &catalogue.directories[number - 1];
}

const codec::DirectoryRecord* DirectoryByNumber(const LibraryCatalogue& catalogue,
                                                uint32_t number) {
    if (number == 0 || number > catalogue.directories.size()) return nullptr;
    return &catalogue.directories[number - 1];
}

// Position and number agree because LoadCatalogue numbers the media after dropping repeated disk
// names.
const codec::SourceMediaRecord* SourceMediaByNumber(const LibraryCatalogue& catalogue,
                                                    uint32_t number) {
    if (number == 0 || number > catalogue.source_media.size()) return nullptr;
    return &catalogue.source_media[number - 1];
}

// This walks the entries one by one, so its cost grows with the catalogue, unlike the lookups by
// number.
FileEntry* FileEntryByName(LibraryCatalogue& catalogue, std::string_view name) {
    for (auto& entry : catalogue.file_entries) {
        if (codec::SameCatalogueText(entry.record.name, name)) return &entry;
    }
    return nullptr;
}

std::string FileNameOf(const FileEntry& entry) {
    return entry.record.name;
}

uint16_t DirectoryNumberOf(const LibraryCatalogue& catalogue, std::string_view name) {
    return codec::FindDirectoryRecord(catalogue.directories, name);
}

uint16_t AddDirectory(LibraryCatalogue& catalogue, std::string_view name) {
    return codec::AddDirectoryRecord(catalogue.directories, name);
}

std::string LibraryPartName(const LibraryCatalogue& catalogue, unsigned part) {
    std::string name;
    if (part == 0) {
        name = catalogue.installer_path;
    } else {
        const std::string& path = catalogue.installer_path;
        size_t slash = path.find_last_of('\\');
        // The directory is cut before its last backslash and one is added back below, so
        // "C:\KVX\A.EXE" gives "C:\KVX\" plus the part's file name.
        std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
        name = directory + "\\" + codec::PartFileName(catalogue.media_naming.base_name, part);
    }
    std::string reduced;
    // A backslash is skipped when the last kept character is one too. This also applies to the
    // installer path returned for part 0.
    for (char c : name) {
        if (c == '\\' && !reduced.empty() && reduced.back() == '\\') continue;
        reduced.push_back(c);
    }
    return reduced;
}

}  // namespace kvx::library

// Reading existing packages and part files for list, test, extract and script: finds the
// trailer (with the TrailerScan when bytes follow it), the catalogue, the part files beside
// the named file or in its sibling diskette folders, and each member's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/codec/catalogue_image.h"
#include "library/codec/package_layout.h"

namespace kvx::pack {

// A host file as a ByteSource (pread on an open descriptor). Empty when it cannot be opened
// or is not a regular file (a FIFO, socket or device is never waited on). With follow_links
// false a link at path is not followed.
std::optional<codec::ByteSource> OpenFileSource(const std::filesystem::path& path,
                                                bool follow_links = true);

// The trailer of a file: at the end, or found by the TrailerScan when the one at the end
// has no marker. Empty when there is none.
std::optional<codec::PackageTrailer> LocateTrailer(const codec::ByteSource& file);

struct OpenedLibrary {
    std::filesystem::path named;           // the file given on the command line
    std::filesystem::path catalogue_file;  // the package, or part 001
    bool in_package = false;
    codec::PackageTrailer trailer;  // of the catalogue file
    uint64_t catalogue_file_size = 0;
    codec::CatalogueImage catalogue;
    std::map<unsigned, std::filesystem::path> parts;  // part number -> file
    // Opens one of the files above by its name; unset = files on the host. A library read
    // out of diskette images (pack/image_source.h) opens its files' bytes in memory.
    std::function<std::optional<codec::ByteSource>(const std::filesystem::path&)> open_file;
};

// Opens a package or a part-001 file (or an installer whose library lies beside it as
// part files) and reads its catalogue.
bool OpenLibrary(const std::filesystem::path& path, OpenedLibrary& library, std::string& error);

// One piece of a member's data: a byte range of one file.
struct DataSpan {
    unsigned part = 0;  // 0 = the package itself
    std::filesystem::path file;
    uint64_t pos = 0;
    uint64_t length = 0;
};

// Where the member's compressed bytes lie; a member of a part library may continue at the
// start of the following parts.
bool MemberSpans(const OpenedLibrary& library, const codec::FileRecord& member,
                 std::vector<DataSpan>& spans, std::string& error);

// The member's compressed bytes.
bool ReadMemberData(const OpenedLibrary& library, const codec::FileRecord& member,
                    std::vector<uint8_t>& data, std::string& error);

// Decodes a member's data with the method of packing_type through the codec's
// MemberDecoder. Stops with an error when the output would exceed original_size, so
// damaged data cannot grow without bound, and when the data cannot be decoded.
// decoded, when given, learns the bytes decoded so far after each piece (for progress).
bool DecodeMember(uint8_t packing_type, std::span<const uint8_t> packed, uint32_t original_size,
                  std::vector<uint8_t>& out, std::string& error,
                  const std::function<void(uint64_t)>& decoded = nullptr);

// The unscrambled script lines of the package in file; empty when it holds no script.
std::optional<std::vector<std::string>> ScriptOf(const codec::ByteSource& file);

// The unscrambled script lines of the package at path, or of the installer package beside
// a part file. Empty with error when there is none.
std::optional<std::vector<std::string>> ReadPackageScript(const std::filesystem::path& path,
                                                          std::string& error);

// The entries of folder, read with the non-throwing forms: a folder that cannot be read has
// none, and an entry that cannot be read ends the list.
std::vector<std::filesystem::directory_entry> FolderEntries(const std::filesystem::path& folder);

// The folders searched for files beside path: its own folder, then its sibling folders.
std::vector<std::filesystem::path> BesideFolders(const std::filesystem::path& path);

// A file in folder whose name equals name without regard to case.
std::optional<std::filesystem::path> FindCaseless(const std::filesystem::path& folder,
                                                  std::string_view name);

}  // namespace kvx::pack

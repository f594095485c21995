// Writing packages: members encoded with the method the manifest asks for (auto keeps the
// smallest), the catalogue, the scrambled script and the trailer appended to a copy of the
// installer, or with a diskette set the library split into part files, one folder per
// diskette with its DISK.ID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "library/codec/records.h"
#include "pack/manifest.h"

namespace kvx::pack {

// Name of the installer copy on the first diskette of a set.
inline constexpr const char* kDiskInstallerName = "INSTALL.EXE";
// The identification file in the root of every diskette.
inline constexpr const char* kDiskIdName = "DISK.ID";
// The profile fragment describing the diskette set for the virtual PC.
inline constexpr const char* kMediaProfileName = "media.toml";
// Most lines a script may have.
inline constexpr size_t kMaxScriptLines = 1500;

// One member after encoding.
struct EncodedMember {
    std::vector<uint8_t> data;
    uint8_t packing_type = 0;  // method and the CRC flag
    uint32_t original_size = 0;
    uint16_t crc16 = 0;
};

// Encodes data with the chosen method; auto tries both methods and keeps the smallest
// result, never one larger than stored. False with error when a method is not available.
bool EncodeMember(std::span<const uint8_t> data, MethodChoice method, EncodedMember& out,
                  std::string& error);

// The installer as it goes in front of a package: a blank trailer at its end is removed.
// Fails when the file already carries a package (a trailer with positions).
bool PrepareInstaller(std::vector<uint8_t>& installer, std::string& error);

// The script file as package data: line ends made CR LF, a final line end added. Fails
// when the script is too long for the loader.
bool PrepareScript(std::span<const uint8_t> text, std::vector<uint8_t>& data, std::string& error);

// DOS date and time (local time) of a file's modification time; clamped to 1980..2107.
void DosDateTimeOf(const std::filesystem::path& path, uint16_t& dos_date, uint16_t& dos_time);

// Where each member's data starts when the library is split into parts: part 1 holds
// first_part_bytes of member data, every later part other_part_bytes. A member never
// starts at the very end of a part (the installer would ask for the next diskette first).
struct Placement {
    uint8_t part = 1;
    uint32_t offset = 0;
};
struct PartLayout {
    std::vector<Placement> members;
    std::vector<uint64_t> data_bytes;  // member data in each part, part n at n - 1
};
bool PlaceMembers(std::span<const uint64_t> sizes, uint64_t first_part_bytes,
                  uint64_t other_part_bytes, PartLayout& layout, std::string& error);

// Serialised catalogue (from the "[PVM]" header to the last media record) for the given
// file records.
std::vector<uint8_t> CatalogueBytes(std::span<const codec::FileRecord> records,
                                    const codec::ProductRecord& product,
                                    const codec::MediaNaming& naming,
                                    std::span<const std::string> directories,
                                    std::span<const codec::SourceMediaRecord> media);

struct BuildOptions {
    std::filesystem::path output;     // package file, or folder of diskettes with [media]
    std::filesystem::path installer;  // the korvanex executable
    bool show_progress = false;       // progress lines on err
    unsigned threads = 0;             // members encoded at once; 0: as many as the machine has
};

// Builds the package; prints a summary on out. False with error on any failure.
bool BuildPackage(const Manifest& manifest, const BuildOptions& options, std::ostream& out,
                  std::ostream& err, std::string& error);

}  // namespace kvx::pack

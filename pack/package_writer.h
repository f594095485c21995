// Writing packages: members encoded with the method the manifest asks for (auto keeps the
// smallest), the catalogue, the scrambled script and the trailer appended to a copy of the
// installer, or with a diskette set the library split into part files, one folder per
// diskette with its DISK.ID.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "library/codec/catalogue_image.h"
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

// What the catalogue, the plan and the report need of a member once its data is written:
// the build keeps only these while it streams the data out.
struct MemberFacts {
    uint8_t packing_type = 0;
    uint32_t original_size = 0;
    uint32_t packed_size = 0;
    uint16_t crc16 = 0;
    uint16_t dos_date = 0;  // of the source file
    uint16_t dos_time = 0;
};

// What a member's encoding is doing, for the progress line.
enum class EncodeStep : uint8_t { kReading, kLzw, kLzwCheck, kWindow, kWindowCheck };
// Learns the step and how many of the member's bytes it has done so far.
using EncodeProgress = std::function<void(EncodeStep, uint64_t)>;

// Encodes data with the chosen method; auto tries both methods and keeps the smallest
// result, never one larger than stored. False with error when a method is not available.
// progress, when given, follows the encoders and the round-trip checks (the window
// encoder tells only its start).
bool EncodeMember(std::span<const uint8_t> data, MethodChoice method, EncodedMember& out,
                  std::string& error, const EncodeProgress& progress = nullptr);

// The installer as it goes in front of a package: a blank trailer at its end is removed.
// Fails when the file already carries a package (a trailer with positions).
bool PrepareInstaller(std::vector<uint8_t>& installer, std::string& error);

// The script file as package data: line ends made CR LF, a final line end added. Fails
// when the script is too long for the loader.
bool PrepareScript(std::span<const uint8_t> text, std::vector<uint8_t>& data, std::string& error);

// DOS date and time (local time) of a file's modification time; clamped to 1980..2107.
void DosDateTimeOf(const std::filesystem::path& path, uint16_t& dos_date, uint16_t& dos_time);
// The same for a modification time in seconds since 1970.
void DosDateTimeAt(std::time_t when, uint16_t& dos_date, uint16_t& dos_time);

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

// The steps of BuildPackage, each on its own: the records of the catalogue, a layout plan
// computed from sizes alone, the writing of the files and the report.

// The catalogue of the package from the manifest and the encoded members (in manifest
// order): file records, product, media naming, directories and source media. Data offsets
// and part numbers are left for the plan.
codec::CatalogueImage CatalogueRecords(const Manifest& manifest,
                                       std::span<const EncodedMember> members);
// The same from the members' facts (dates included).
codec::CatalogueImage CatalogueRecords(const Manifest& manifest,
                                       std::span<const MemberFacts> members);

// Where everything goes.
struct PackagePlan {
    codec::CatalogueImage catalogue;  // with every member's offset and part
    // The package's trailer, or with a diskette set that of part 001.
    codec::PackageTrailer trailer;
    // Diskette set: the trailer of the installer on disk 1 (the script only).
    codec::PackageTrailer installer_trailer;
    uint64_t package_bytes = 0;  // one package: its size
    PartLayout parts;            // diskette set: the member data of each part
};

// One package: installer, script block (script_block_bytes, 0 = none), library block,
// catalogue, trailer. Fails when the package would not fit the trailer's positions.
bool PlanSinglePackage(codec::CatalogueImage catalogue, std::span<const EncodedMember> members,
                       uint64_t installer_bytes, uint64_t script_block_bytes, PackagePlan& plan,
                       std::string& error);
bool PlanSinglePackage(codec::CatalogueImage catalogue, std::span<const uint64_t> packed_sizes,
                       uint64_t installer_bytes, uint64_t script_block_bytes, PackagePlan& plan,
                       std::string& error);

// A diskette set: the members placed in parts of set.capacity_bytes, part 001 keeping room
// for the catalogue and trailer. Fails when the capacity is too small or the diskettes too
// few.
bool PlanDiskettes(codec::CatalogueImage catalogue, std::span<const EncodedMember> members,
                   const ManifestMedia& set, uint64_t installer_bytes, uint64_t script_block_bytes,
                   PackagePlan& plan, std::string& error);
bool PlanDiskettes(codec::CatalogueImage catalogue, std::span<const uint64_t> packed_sizes,
                   const ManifestMedia& set, uint64_t installer_bytes, uint64_t script_block_bytes,
                   PackagePlan& plan, std::string& error);

struct BuildOptions {
    std::filesystem::path output;     // package file, or folder of diskettes with [media]
    std::filesystem::path installer;  // the korvanex executable
    bool show_progress = false;       // progress lines on err
    unsigned threads = 0;             // members encoded at once; 0: as many as the machine has
};

// The summary of a written build.
void ReportBuild(const PackagePlan& plan, std::span<const EncodedMember> members,
                 const Manifest& manifest, const std::filesystem::path& output, std::ostream& out);
void ReportBuild(const PackagePlan& plan, std::span<const MemberFacts> members,
                 const Manifest& manifest, const std::filesystem::path& output, std::ostream& out);

// Builds the package: reads the installer and script, encodes the members several at a time
// and writes each one out in manifest order as soon as it is done (a package straight into
// its temporary file, a diskette set into an unnamed spool file that the parts are cut from),
// then records, plan, the catalogue and the report. Only a bounded window of members is in
// memory at once. Errors come in the order of a build that encoded everything first: the
// first failing member, then the plan's refusals, then writing. Prints the summary on out.
// False with error on any failure, and nothing is left behind.
bool BuildPackage(const Manifest& manifest, const BuildOptions& options, std::ostream& out,
                  std::ostream& err, std::string& error);

}  // namespace kvx::pack

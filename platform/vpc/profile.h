// Machine profiles: the TOML description of the virtual PC (facts, environment, drives,
// injected faults) and the default machine used when no profile is given.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "text/result.h"

namespace kvx::vpc {

inline constexpr int kDriveCount = 26;

enum class DriveKind : uint8_t { Floppy, Removable, Fixed, Network, Ram, Bernoulli };

// The disk class the kit's DOS companion reports for a drive.
enum class DiskClass : uint8_t {
    Invalid,
    Unrecognised,
    Diskette360K,
    Diskette720K,
    Diskette1200K,
    Diskette1440K,
    OtherDiskette,
    Bernoulli,
    HardDisk,
    RamDisk,
    Network,
};

// Why a profile was refused.
enum class ProfileErrorCode : uint8_t {
    Syntax,        // not TOML, or the file cannot be read
    UnknownKey,    // a key the profile format does not have
    WrongType,     // a value of another TOML type than the key takes
    OutOfRange,    // a number or a length outside its bounds
    UnknownName,   // a string naming no known drive kind, processor, operation, ...
    BadForm,       // a value of the wrong form: version, drive letter, DOS path, power of two
    Missing,       // a key that must be given
    Conflict,      // keys that exclude or contradict each other, counts that disagree
    NoFolder,      // a drive folder that does not exist
    CannotCreate,  // the default machine's drive C: cannot be made
};

// A refused profile. where.file is the profile's path as given ("" for the default machine),
// where.key the key ("drives.A.kind"; "" for a syntax error, which sets where.line and
// where.column). message names the file, the key and the fault:
// "machine.toml: drives.A.kind: unknown drive kind \"tape\"".
using ProfileInputError = text::InputError<ProfileErrorCode>;

// The drive kind a profile names: "floppy", "removable", "fixed", "network", "ram" or
// "bernoulli"; nothing for any other text.
std::optional<DriveKind> DriveKindNamed(std::string_view text);

struct MediumProfile {
    std::filesystem::path folder;         // absolute host folder, or (folder empty)
    std::string label;                    // volume label, "" = none
    std::optional<uint32_t> free_bytes;   // reported free space; tracked as files change
    std::optional<uint32_t> total_bytes;  // reported total space
    bool write_protected = false;
    std::filesystem::path image{};  // absolute path of a FAT12/FAT16 disk image
};

struct DriveProfile {
    DriveKind kind = DriveKind::Fixed;
    std::vector<MediumProfile> media;  // one for fixed drives; several for removable
    int inserted = 1;                  // 1-based index into media; 0 = none inserted
    bool door_open = false;
    uint32_t cluster_bytes = 0;           // 0 = the default for the kind and class
    std::optional<DiskClass> disk_class;  // from `capacity`; derived when not given
    // Where the drive was given when not by a profile table ("--drive A=disk1.img",
    // "dosbox.conf: line 3"): an image that cannot be opened is named by it.
    std::string origin;
};

// Search: the first entry of a directory search; FindNext: each further entry.
// MakeDirectory and ChangeDirectory: making a directory and changing to one;
// GetDirectory: asking a drive's current directory. Seek and Close: moving a handle's
// position and closing it. Erase, Rename, RemoveDirectory: erasing a file, renaming a
// file or directory, removing a directory. SetAttributes and SetDateTime: changing a
// file's attributes and an open file's date and time.
enum class FaultOp : uint8_t {
    Read,
    Write,
    Open,
    Create,
    Search,
    FindNext,
    MakeDirectory,
    ChangeDirectory,
    GetDirectory,
    Seek,
    Close,
    Erase,
    Rename,
    RemoveDirectory,
    SetAttributes,
    SetDateTime,
};

struct FaultProfile {
    char drive = 'A';
    FaultOp op = FaultOp::Read;
    std::optional<uint8_t> critical;   // a critical-error code, or
    std::optional<uint8_t> dos_error;  // a plain DOS error code
    std::optional<uint32_t> times;     // failures before success; none = always
    uint64_t after_bytes = 0;          // read/write: fail once this many bytes passed
    uint32_t after_calls = 0;          // this many calls of the operation pass first
    int medium = 0;                    // 1-based: only with this medium; 0 = any
};

struct DosVersion {
    uint8_t major = 6;
    uint8_t minor = 22;  // "3.1" reads 10, as DOS reports 3.10
};

struct MachineFacts {
    DosVersion dos_version;
    std::string processor = "80386";  // 808X 8018X 80286 80386
    bool coprocessor = true;
    std::string video = "VGA";  // MDA HGC "HGC Plus" "Hercules InColor" CGA ...
    uint8_t video_mode = 3;
    bool monochrome_display = false;
    uint16_t conventional_kb = 640;
    uint32_t free_memory_bytes = 450000;  // the DOS memory budget at start
    uint32_t extended_kb = 3072;
    uint32_t extended_free_kb = 3072;  // defaults to extended_kb
    std::string ems_version;           // "" = no expanded memory
    uint16_t ems_pages = 0;
    bool ansi = false;
    bool novell = false;
    bool microchannel = false;
    bool enhanced_keyboard = true;
    uint16_t free_environment_bytes = 400;
};

struct MachineProfile {
    std::filesystem::path source;  // the profile file; empty for the default
    MachineFacts facts;
    // DOS environment strings in order; names upper case. COMSPEC gives the boot drive.
    std::vector<std::pair<std::string, std::string>> environment;
    std::array<std::optional<DriveProfile>, kDriveCount> drives;  // [0] = A:
    std::vector<FaultProfile> faults;
    std::string current_directory;  // 'C:\SOMEWHERE'; "" = the installer's folder
    // DOS program path (upper case, e.g. 'C:\COMMAND.COM') -> host command to run.
    std::vector<std::pair<std::string, std::string>> programs;
    // Media prompts look among the drive's media for the one they ask for and insert it.
    bool auto_media = false;
};

using ProfileResult = text::Result<MachineProfile, ProfileInputError>;

// Reads and checks a profile. Relative folders are taken from the profile's folder. The
// first problem found is the error; nothing is thrown for bad input.
ProfileResult LoadMachineProfile(const std::filesystem::path& path);

// The default machine: A: a floppy holding installer_dir; C: fixed at
// $KORVANEX_PREFIX/drive_c (default $HOME/.local/share/korvanex/drive_c), created when missing
// with an empty CONFIG.SYS and AUTOEXEC.BAT and a COMMAND.COM placeholder.
// An error when the C: folder cannot be created, neither variable is set, or installer_dir
// does not exist.
ProfileResult DefaultMachineProfile(const std::filesystem::path& installer_dir);

// The folder the default machine uses for C:; empty when neither KORVANEX_PREFIX nor HOME
// is set.
std::filesystem::path DefaultDriveCFolder();

// Standard formatted capacities of the diskette classes, in bytes.
uint32_t DisketteCapacityBytes(DiskClass disk_class);

}  // namespace kvx::vpc

// The drive table and the drive, media, space and directory tests: which letters exist,
// removable or fixed, local or remote (asking the user where DOS cannot tell), media
// checks with their reports, free space, cluster rounding, queue and group sizes,
// directory creation, and the DEFINEDRIVE command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvx {

struct Run;
struct CommandRow;

inline constexpr int kDriveLetters = 26;

// DriveKind values.
namespace drive_kind {
inline constexpr uint8_t kUndetermined = 153;    // counts as fixed
inline constexpr uint8_t kPresentUnknown = 136;  // present; the user is asked when it matters
inline constexpr uint8_t kAbsent = 205;
inline constexpr uint8_t kRemovable = 2;
inline constexpr uint8_t kFixed = 3;
}  // namespace drive_kind

// RemoteState values.
namespace remote_state {
inline constexpr uint8_t kLocal = 0;
inline constexpr uint8_t kRemote = 1;
inline constexpr uint8_t kUndetermined = 153;
}  // namespace remote_state

inline constexpr uint32_t kDefaultClusterBytes = 512;
inline constexpr uint8_t kAnyMedia = 255;  // QueueSize media filter
inline constexpr size_t kMaxPathComponents = 10;
inline constexpr size_t kMaxComponentChars = 12;
inline constexpr std::string_view kMediaTestFile = "835CF96H.R5G";
inline constexpr std::string_view kDirectoryTestFile = "CFGX89RG.7X3";

struct DriveEntry {
    uint8_t drive_kind = drive_kind::kUndetermined;
    uint8_t remote_state = remote_state::kUndetermined;
    uint8_t selection_mark = 0;  // set and read by drive selection
};

// What QueueSize remembers of its last sum.
struct QueueSizeMemo {
    bool valid = false;
    uint8_t media_filter = 0;
    bool round = false;
    bool add_extra = false;
    bool first_only = false;
    uint32_t cluster_bytes = 0;
    int32_t result = 0;
};

struct DriveTable {
    std::array<DriveEntry, kDriveLetters> entries{};  // [0] = A:
    uint8_t removable_drive_count = 0;                // kind 2
    uint8_t fixed_drive_count = 0;                    // kind 3
    uint16_t network_drive_count = 0;                 // remote at detection
    // Cluster size for space estimates and its mask (size - 1).
    uint32_t cluster_bytes = kDefaultClusterBytes;
    uint32_t cluster_mask = kDefaultClusterBytes - 1;
    // QueueChanged: set by every command that changes the queue, cleared by QueueSize.
    bool queue_changed = true;
    QueueSizeMemo queue_memo{};
};

// The entry of a letter (any case), or null for a character that is not a letter.
DriveEntry* EntryFor(DriveTable& table, char letter);
const DriveEntry* EntryFor(const DriveTable& table, char letter);

// ---- detection ----
// Fills the table from the DOS default drive, the IOCTL answers and the BIOS diskette
// count, then counts the drives.
void DetectDrives(Run& run);
// After DetectDrives: when the command line named an installation drive that is absent,
// the user classifies it (door handle, and local/remote when there is a network).
void AskPresetDriveQuestions(Run& run);
void CountDrives(DriveTable& table);

// ---- classification ----
bool IsDriveLetter(char c);
bool DriveIsAbsent(const Run& run, char letter);
bool DriveIsPresent(const Run& run, char letter);
// These may ask the user once per drive; the answer is kept.
bool DriveIsFixed(Run& run, char letter);
bool DriveIsRemovable(Run& run, char letter);
bool DriveIsRemote(Run& run, char letter);
// "Is drive X a removeable media type with a door handle?": Y removable, else fixed.
void AskRemovable(Run& run, char letter);
bool DriveIsRamDrive(Run& run, char letter);
bool DriveIsBernoulli(Run& run, char letter, bool hard_disks_count);

// ---- space ----
// Ends the run with "space check for an invalid drive" for an absent drive; repeats the
// media read check until it passes, offering to quit each time it gives up.
void SpaceCheck(Run& run, char letter);
// Bytes after SpaceCheck; -1 for an invalid drive.
int32_t DriveFreeBytes(Run& run, char letter);
int32_t DriveTotalBytes(Run& run, char letter);

// ---- media ----
enum class MediaTest : uint8_t { Write = 0, Read = 1 };
struct MediaCheckOptions {
    MediaTest test = MediaTest::Read;
    bool report_write_protect = false;
    bool report_format = false;
    bool show_notice = false;
};
// Returns true when the user gave up (Esc at a report). Sets the media flags and the
// door flag.
bool MediaCheck(Run& run, char letter, const MediaCheckOptions& options);
// True when the root holds no entry but possibly a volume label.
bool MediaIsEmpty(Run& run, char letter);

// ---- directories ----
// Whether a file can be written at the deepest existing level of the path; creates
// nothing that stays.
bool DirectoryAllowable(Run& run, std::string_view path);
enum class DirectoryMode : uint8_t { Create = 0, FindDeepest = 1 };
// Create: makes every missing level and returns the path. FindDeepest: returns the deepest
// existing level (with a trailing backslash when a level is missing). A missing required
// drive or a directory that cannot be made ends the installation with a message.
std::string CreateDirectoryPath(Run& run, std::string_view path, DirectoryMode mode);

// ---- clusters and sizes ----
struct ClusterInfo {
    uint32_t size_bytes = kDefaultClusterBytes;
    uint32_t mask = kDefaultClusterBytes - 1;
};
// 512 for a removable drive; else the drive's disk information; nothing when it cannot be
// read (the caller keeps the previous size).
std::optional<ClusterInfo> ClusterSize(Run& run, char letter);
uint32_t RoundToCluster(const Run& run, uint32_t size_bytes);
// Measures the cluster size for the chosen installation drive (not the preset drive).
void SetClusterDrive(Run& run, char letter);
// Sum of the decompressed sizes of the selected entries (media filter 255: any media).
int32_t QueueSize(Run& run, uint8_t media_filter, bool round, bool add_extra, bool first_only);
// Sum of the decompressed sizes of every entry of the group, rounded to clusters.
int32_t GroupSize(Run& run, uint8_t group);
// (GroupThousands, which shows these figures, is in engine/numbers.h.)

// ---- the script command ----
// DEFINEDRIVE d FIXED|REMOVEABLE|ABSENT|LOCAL|REMOTE ...
void DefineDriveCommand(Run& run);
std::span<const CommandRow> DriveCommandRows();

}  // namespace kvx

// The drive table and the drive, media, space and directory tests: which letters exist,
// removable or fixed, local or remote (asking the user where DOS cannot tell), media
// checks with their reports, free space, cluster rounding,
// directory creation, and the DEFINEDRIVE command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform_state.h"

namespace kvx {

struct Run;

inline constexpr size_t kMaxPathComponents = 10;
inline constexpr size_t kMaxComponentChars = 12;
inline constexpr std::string_view kMediaTestFile = "835CF96H.R5G";
inline constexpr std::string_view kDirectoryTestFile = "CFGX89RG.7X3";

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
// SplitPath: the components of a directory path, a leading drive root ("C:\\") first, then
// the names, each cut to 12 characters; leading backslashes and a trailing empty component
// are dropped. Nothing when the path has more levels than a path may hold.
std::optional<std::vector<std::string>> SplitPath(std::string_view path);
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
// Sizes are rounded to clusters only once an installation drive other than the preset one
// ("ON DRIVE x") has been chosen.
bool ClusterRoundingApplies(const Run& run);

}  // namespace kvx

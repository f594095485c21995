// Choosing the installation drive: the drive rules a script sets (fixed, RAM, network,
// Bernoulli), the list of fit drives with their kind and free space, the menu with its
// checks, and the first installation directory derived on the chosen drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/words.h"

namespace kvx {

struct Run;

// Fixed policy: the product's drive requirement, or the script's REQUIREFIXED and
// RECOMMENDED. Values 0 and 1 allow any drive; 4 and above ask nothing of the drive.
namespace fixed_policy {
inline constexpr uint8_t kRecommended = 2;
inline constexpr uint8_t kRequired = 3;
inline constexpr uint8_t kUnstated = 4;  // the directory screen shows no drive lines
}  // namespace fixed_policy

// RAM and network policies. kUnquestioned is the automatic inquiry's: neither kind is
// questioned.
namespace ram_policy {
inline constexpr uint8_t kConfirm = 0;   // CONFIRMRAM
inline constexpr uint8_t kRequire = 1;   // REQUIRERAM
inline constexpr uint8_t kAllow = 2;     // ALLOWRAM, the default
inline constexpr uint8_t kDisallow = 3;  // DISALLOWRAM
inline constexpr uint8_t kUnquestioned = 4;
}  // namespace ram_policy
namespace network_policy {
inline constexpr uint8_t kConfirm = 0;   // no option word gives it
inline constexpr uint8_t kRequire = 1;   // REQUIRENETWORK
inline constexpr uint8_t kAllow = 2;     // the default
inline constexpr uint8_t kDisallow = 3;  // DISALLOWNETWORK
inline constexpr uint8_t kUnquestioned = 4;
}  // namespace network_policy

struct DrivePolicies {
    uint8_t fixed = 1;
    uint8_t ram = ram_policy::kAllow;
    uint8_t network = network_policy::kAllow;
    bool bernoulli_as_fixed = false;  // BERNOULLIASFIXED
    bool rights_check = true;         // off with NORIGHTSCHECK
};

// Which fixed drives the list shows.
enum class DriveDisplay : uint8_t {
    DimShort,      // (default) those below the space needed are dimmed
    AdequateOnly,  // SHOWADEQUATEDRIVES: those below the space needed are left out
    WithSpace,     // SHOWDRIVESWITHSPACE: those without free space are left out
};

struct DriveListOptions {
    DrivePolicies policies{};
    DriveDisplay display = DriveDisplay::DimShort;
    bool dimming = true;  // off with NOGRAY
    int32_t space_needed = 0;
};

// The texts of the drive screen.
inline constexpr std::string_view kDriveScreenTitle = ".CSELECT A DRIVE FOR INSTALLATION ";
inline constexpr std::string_view kNoSuitableDriveText =
    "Sorry, no suitable installation drive is present.";
// The menu's top row; the information window's top row.
inline constexpr int kDriveMenuTop = 13;
inline constexpr int kDriveInfoTop = 3;
// A fixed drive's free space is padded on the left to this many characters.
inline constexpr size_t kFreeSpaceFieldChars = 13;

// The product's drive requirement: the fixed policy every drive rule starts from.
uint8_t DriveRequirement(const Run& run);
DrivePolicies DefaultPolicies(const Run& run);

// A removable drive that BERNOULLIASFIXED lets count as fixed: a Bernoulli drive (hard
// disks counted).
bool CountsAsFixed(Run& run, const DrivePolicies& policies, char letter);

// Reads and removes the drive rule words (REQUIREFIXED, RECOMMENDED, REQUIRERAM, ALLOWRAM,
// DISALLOWRAM, CONFIRMRAM, REQUIRENETWORK, DISALLOWNETWORK, BERNOULLIASFIXED,
// NORIGHTSCHECK) from words 2 on; the words after a removed one move down.
void ReadDrivePolicyWords(StatementWords& words, DrivePolicies& policies);

// The space the queued files need: QueueSize over all media, rounded to whole clusters,
// with [ADDITIONALSPACEREQUIRED] added to a total above 0.
int32_t QueueSpaceNeeded(Run& run);

// The drive selection: the preset drive from the command line, the single fixed drive of
// a REQUIREFIXED product, or the screen with the list, the menu and the checks. Sets
// InstallationDrive and measures its clusters; ChoiceSet is kept. Ends the run
// (QuitRequested) when the user declines the only drive there is, when no drive fits and
// there is no drive C:, or on a confirmed quit key.
void SelectInstallationDrive(Run& run, DriveListOptions options);

// The first installation directory on the chosen drive: the root, or the product's
// default directory under it on a fixed drive; a directory chosen earlier moves to the
// chosen drive. Sets InstallationDrive from it.
void DeriveInstallationDirectory(Run& run);

// One line of the drive list: "  C:  a local fixed drive (   1,500,000 bytes available)".
std::string FixedDriveItemText(char letter, bool remote, int64_t free_bytes);
std::string RemovableDriveItemText(char letter);

}  // namespace kvx

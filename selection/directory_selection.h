// Choosing the installation directory: the directory screen with its path field and the
// drive rules, the network rights warning and the directory creation, the command form
// with its default directory and space words, and the automatic directory inquiry the
// file commands start when no installation directory has been chosen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "selection/drive_selection.h"
#include "text/words.h"

namespace kvx {

struct Run;

inline constexpr std::string_view kDirectoryScreenTitle =
    ".c PLEASE CHOOSE YOUR INSTALLATION DIRECTORY ";
inline constexpr std::string_view kMakeYourChoiceText = " Make your choice and press <Enter>. ";
inline constexpr std::string_view kRamNotAllowedText = "RAM drive installation not allowed.";
inline constexpr std::string_view kRamRequiredText =
    "RAM drive installation is required.  Try again.";
inline constexpr std::string_view kNoNetworkText =
    "You cannot install to a network drive.  Please select another.";
inline constexpr std::string_view kFixedRequiredText =
    "You must install to a fixed drive.  Please select another.";
inline constexpr std::string_view kNetworkRequiredText =
    "You must install to a network drive.  Please select another.";
inline constexpr std::string_view kCreatingDirectoryText = "Checking/creating directory ";
// How long the creation notice stays before the directory is made.
inline constexpr uint32_t kCreatingNoticePauseMs = 300;
// The deepest path the directory screen accepts: a root and this many levels under it
// (the directory maker's limit).
inline constexpr size_t kMaxDirectoryLevels = 9;
inline constexpr std::string_view kTooDeepText =
    "Directory paths cannot be more than nine levels deep.";
// Words 2 to this may hold the default directory.
inline constexpr int kLastDirectoryWord = 20;

struct DirectoryScreenOptions {
    DrivePolicies policies{};
    int32_t space_needed = 0;  // bytes, as the caller has settled it
    bool no_create = false;    // NOCREATE
};

// The check of the directory screen's path field: DirectoryNameCheck, then the depth.
// Nothing when the path is acceptable.
std::optional<std::string> InstallationPathCheck(std::string_view path);

// The directory screen: asks until an answer passes every rule, warns about network
// rights, makes the directory (unless NOCREATE, and only on a fixed drive) and sets
// InstallationDrive from it. Returns the accepted path. [InstallationDirectory] is not
// changed. The quit key ends the run (QuitRequested) when the user confirms; a directory
// that cannot be made ends it too.
std::string DirectoryScreen(Run& run, std::string default_directory,
                            const DirectoryScreenOptions& options);

// DETERMINEINSTALLATIONDIRECTORY [directory] [space] [options] [NOCREATE] over the
// statement's words: the default directory, the drive selection first when the default
// has no drive and none is chosen, the screen, and [InstallationDirectory] set from the
// answer.
void DetermineInstallationDirectory(Run& run, StatementWords& words);

// The automatic directory inquiry, for the file commands that find no installation
// directory (their callers test the directory). Does nothing while DIRECTORYINQUIRY is
// OFF. Otherwise: the drive selection with the product's drive requirement (all drives
// shown, RAM and network drives not questioned), then the directory screen with the
// derived default and NOCREATE; [InstallationDirectory] and InstallationDrive are set.
void AutomaticDirectoryInquiry(Run& run);

}  // namespace kvx

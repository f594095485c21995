// Script loading: finds the installer's own file, reads its trailer (with the TrailerScan
// when the script header is not where the trailer says), takes the script from the
// package or from an external .INF file, stores it line by line and has the library
// catalogue read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

struct Run;

inline constexpr std::string_view kDefaultInstallerName = "KORVANEX.EXE";
inline constexpr size_t kMaxBannerChars = 13;
inline constexpr int kLinesPerProgressMark = 100;
// The notice printed under the banner of an external script.
inline constexpr std::string_view kBannerNotice =
    "KORVANEX installer 2.15: reading the installation script.";

// Sets run.start.installer_path (and the catalogue's copy of it).
void FindInstallerPath(Run& run);
// Loads the script into the store and reads the catalogue; ends the run on every error.
void LoadScript(Run& run);

// The lines of a DOS text file: CR LF, LF or a lone CR end a line, Ctrl-Z ends the file, a
// last line without a line end counts, and characters beyond 255 in a line are dropped.
std::vector<std::string> TextFileLines(std::span<const uint8_t> data);

// The directory part of a DOS path, without the trailing backslash ("A:\X.EXE" -> "A:").
std::string DirectoryOf(std::string_view path);

}  // namespace kvx

// InstallQueue: the installation of the queued files. A reader fills the input buffers with
// the members' data, across library parts and source diskettes; when they are full, or
// the queue is done, a writer decodes each buffered member into its destination file,
// across destination diskettes, deciding on replacement first and restoring the record's
// date, time and attributes after the CRC check. A file that replaces another is written
// under a temporary name and renamed into place once complete, so the old one stays whole
// until then; an abandoned file is removed, so it never stands truncated under its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/install_state.h"

namespace kvx {
struct Run;
}

namespace kvx::library {

inline constexpr std::string_view kInvalidHeaderMarkerError = "invalid header marker";
inline constexpr std::string_view kUnknownMediaReferenceError = "unknown media number reference";
inline constexpr std::string_view kOpeningArchiveError = "opening archive file";
inline constexpr std::string_view kInvalidHeaderOffsetError = "invalid header offset";
inline constexpr std::string_view kSeekingHeaderError = "seeking file header";
inline constexpr std::string_view kIncompleteLibraryError = "incomplete library";
inline constexpr std::string_view kUndefinedInstallationDirectoryError =
    "undefined installation directory";
inline constexpr std::string_view kDirectoryNameProblemText = "Directory name problem.";
inline constexpr std::string_view kGettingTimeError = "getting time of file";
inline constexpr std::string_view kClosingExtractedError = "closing extracted file";
inline constexpr std::string_view kUnrecognizedReplacementText = "Unrecognized replacement code.";
inline constexpr std::string_view kUnrecognizedHandlingText = "Unrecognized handling code.";
inline constexpr std::string_view kClosingLibraryFileError = "closing library file";
inline constexpr std::string_view kReseekingInputError = "reseeking input file";
inline constexpr std::string_view kReseekingOutputError = "reseeking output file";
inline constexpr std::string_view kSeekingOutputError = "seeking output file";
inline constexpr std::string_view kContinueInstallingText = "Continue installing?";
inline constexpr std::string_view kClosingLibraryError = "closing library";
inline constexpr std::string_view kCopyHeaderInterruptible =
    "Installing files.  Press a key to interrupt.";
inline constexpr std::string_view kCopyHeader = "Installing files.";

// The copy window of GETQUEDFILES: rows 7 to 15, with SHOWJUSTONE rows 9 to 12.
inline constexpr int kInstallCopyTop = 8;
inline constexpr int kInstallCopyHeight = 6;
inline constexpr int kJustOneCopyTop = 10;
inline constexpr int kJustOneCopyHeight = 1;

// In the package the members' data follows the "[PVL]" header at L.
inline constexpr uint32_t kLibraryHeaderBytes = 6;
// ExtractState: the decided half (the replacement decision is taken) and the created half
// (the destination file exists).
inline constexpr uint8_t kDecidedHalf = 0xF0;
inline constexpr uint8_t kCreatedHalf = 0x0F;
// A file is written beside the one it replaces when the drive has room for both, with
// this much to spare for the directory's growth.
inline constexpr uint32_t kReplaceSlackBytes = 4096;

// Installs the selected files with the options (the installation proper of GETQUEDFILES
// and of QUEFILES when memory is short). Does not return when the run ends inside it; the
// file being written is then removed, and a file it was to replace is left as it was.
void InstallQueue(Run& run, const InstallOptions& options);

// The temporary name a file is written under until it is complete: in the same directory
// as path, "KVX" and the entry number as five hexadecimal digits, extension "$$$".
std::string TemporaryNameFor(std::string_view path, uint32_t entry_number);

}  // namespace kvx::library

// The directory and copy operations shared by the installation, COPYFILES, the text file
// backups, the file and directory commands and the directory screen: CompleteDirectory
// resolves a directory text against the installation drive and directory,
// MakeDirectoryLevels makes the missing levels of a path, CopyByPattern and CopyOneFile
// copy plain files keeping their date, time and attributes, DeleteByPattern erases the
// files of a pattern and NoFilesMatch asks whether to go on without a pattern's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vpc/dos_files.h"

namespace kvx {

struct Run;

// Directory texts and paths keep at most this many characters.
inline constexpr size_t kMaxDirectoryTextChars = 80;

// CompleteDirectory: expands the text's variables as for a script line; a text beginning
// with "\" gets the installation drive and ":" in front; a text whose second character is
// then not ":" gets the installation directory and "\" in front (so an empty text becomes
// the installation directory and "\"); runs of "\" become one; the result is cut to 80.
void CompleteDirectory(Run& run, std::string& text);

// MakeDirectoryLevels: the path is cut to 80 characters and loses a trailing "\" unless it
// is a root ("C:\"); unless it exists, each of its levels is made in turn where it is not
// a directory yet. A level that cannot be made is not reported: the pending
// FileErrorState is returned, and the callers may ignore it.
uint16_t MakeDirectoryLevels(Run& run, std::string_view path);

// A copy moves at most this many bytes per read and write.
inline constexpr uint32_t kCopyBufferLimit = 65521;
// Copying needs more than this much free memory.
inline constexpr uint32_t kCopyMemoryMinimum = 3000;
// What a copy buffer leaves of the largest free block.
inline constexpr uint32_t kCopyMemoryReserve = 2048;
// Copy searches find normal, read-only, hidden, system and archive files (E7h: the
// directory and label bits are clear); deletion searches leave system files out (E3h).
inline constexpr uint8_t kCopySearchAttributes = 0xE7;
inline constexpr uint8_t kDeleteSearchAttributes = 0xE3;
// An AS name keeps at most this many characters.
inline constexpr size_t kMaxAsNameChars = 12;

// CopyByPattern: copies every file of source that matches pattern into destination (made
// level by level first), under as_name when it is not blank. The destination is completed
// (CompleteDirectory); the source is taken as it is. Unless quietly, the heading "Copying
// from ... to ..." (on the first line of a block only) and each name are written in the
// current window. A refused or missing directory ends the run after a message; a pattern
// that finds nothing asks NoFilesMatch.
void CopyByPattern(Run& run, std::string_view pattern, std::string source, std::string destination,
                   std::string_view as_name, bool first_line, bool quietly);

// CopyOneFile: copies one found file from source into destination (under as_name when not
// blank). The bytes go to a temporary file in the destination directory, which takes the
// target's name only when it is complete, with the source's date, time and attributes; a
// copy that fails or is stopped leaves the target as it was. A read-only target is
// replaced only when the user agrees.
void CopyOneFile(Run& run, const vpc::FindRecord& found, std::string_view source,
                 std::string destination, std::string_view as_name);

// DeleteByPattern: erases the files of directory matching pattern whose attributes
// (archive aside) are normal, read-only or hidden, listing them unless quietly. Erasing
// every file of a fixed drive's root asks for a confirmation first; N ends the run.
void DeleteByPattern(Run& run, std::string_view pattern, std::string_view directory, bool quietly);

// NoFilesMatch: " No files match the general description " + path + "." and "Do you wish
// to continue installation anyway?"; No ends the run, Yes returns.
void NoFilesMatch(Run& run, std::string_view path);

}  // namespace kvx

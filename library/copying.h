// The directory and copy operations shared by the installation, COPYFILES, the text file
// backups, the file and directory commands and the directory screen: CompleteDirectory
// resolves a directory text against the installation drive and directory, and
// MakeDirectoryLevels makes the missing levels of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace kvx

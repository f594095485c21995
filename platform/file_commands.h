// The file and directory commands' services: creating an empty file, renaming a file with
// its syntax rules, setting attributes, changing directory and finding a file along the
// installer's directory and the PATH. Refusals end the run with the commands' script
// errors.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

struct Run;

// CREATEFILE: creates the file (an existing one is emptied) and closes it.
void CreateEmptyFile(Run& run, std::string_view path);

// RENAMEFILE path AS|TO new_name: the path needs a directory part and the new name must
// have none; a file already under the new name is replaced.
void RenameFileTo(Run& run, std::string_view path, std::string_view as_word,
                  std::string_view new_name);

// CHANGEDIRECTORYTO with a resolved directory: also makes its drive the default drive.
void ChangeDirectoryTo(Run& run, std::string_view directory);

// SETFILEATTRTO attribute FOR path: a decimal attribute byte; the DOS answer is not
// reported.
void SetFileAttributesTo(Run& run, std::string_view attribute, std::string_view for_word,
                         std::string_view path);

// FULLPATHTO name [PATHONLY]: the full name of the first hit, empty when none. Without
// path_only: the name itself, the installer's directory, then the PATH directories in
// order; with path_only: the PATH directories only.
std::string FullPathTo(Run& run, std::string_view name, bool path_only);

}  // namespace kvx

// The file a run starts from when the host names it by its DOS path (korvanex --run
// A:\INSTALL.EXE) or leaves it to be found on A:. It is read through the virtual PC's
// drives, so a folder and a diskette image behave alike, and the program's own file then
// claims no drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/result.h"

namespace kvx {

struct Run;
namespace vpc {
struct VirtualPc;
}

// What the looked-for file is called when the host does not name one.
inline constexpr std::string_view kFoundPackageFile = "A:\\INSTALL.EXE";
inline constexpr std::string_view kFoundScriptPattern = "A:\\*.INF";
inline constexpr std::string_view kScriptExtension = ".INF";

// The file to run: an installer holding a package (its trailer is read from installer_path)
// or an external script (script_path; installer_path then names this program in the
// script's folder).
struct RunFile {
    std::string installer_path;
    std::string script_path;  // "" for an installer file
};

using RunFileResult = text::Result<RunFile, std::string>;

// The DOS path the host gave, in its full form: the drive, a backslash after it, '/' read
// as '\' and upper case ("a:install.exe" -> "A:\INSTALL.EXE", as a shell leaves
// A:\INSTALL.EXE unquoted). Nothing when it has no drive, no file name or a part that is
// not an 8.3 name.
std::optional<std::string> FullRunPath(std::string_view text);

// Whether a DOS path names an external script (its extension is .INF).
bool IsScriptPath(std::string_view dos_path);

// Checks the named file (in FullRunPath form): a script must be a file, any other file an
// installer ending with a package trailer. The error is a line for standard error.
RunFileResult NamedRunFile(vpc::VirtualPc& pc, const std::string& dos_path);

// A:\INSTALL.EXE when it holds a package (a trailer naming a script), else the one .INF
// file in A:\; otherwise an error saying what was looked for.
RunFileResult FoundRunFile(vpc::VirtualPc& pc);

// Makes the file the run's: the installer's DOS path, its drive and folder the default
// ones, and for a script the script the loader reads. False when its folder is gone.
bool UseRunFile(Run& run, const RunFile& file);

}  // namespace kvx

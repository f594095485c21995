// DOS paths on the virtual PC: parsing, the default drive and the current directory of
// each drive, 8.3 names and their ~N aliases, and resolution of a DOS path to a place
// below a drive's folder that never leaves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vpc/error_state.h"
#include "platform/vpc/machine.h"
#include "text/dos_names.h"

namespace kvx::vpc {

inline constexpr size_t kMaxDosPathChars = 80;  // longest full DOS path (with "C:\")

// A DOS path taken apart: "C:\PROD\..\X.TXT" gives drive 2, rooted, {"PROD", "..", "X.TXT"}.
struct ParsedDosPath {
    int drive = -1;                       // 0 = A:; -1 = no drive given (the default drive)
    bool rooted = false;                  // starts with '\' (or '/') after the drive
    std::vector<std::string> components;  // as written, '.' and '..' kept
};

ParsedDosPath ParseDosPath(std::string_view path);

// A name as DOS stores it: upper case, name part cut to 8 and extension to 3 characters.
std::string NormaliseDosName(std::string_view name);

// The default drive (INT 21h 19h / 0Eh). Selecting an absent drive leaves it unchanged.
int GetDefaultDrive(const VirtualPc& pc);
bool SelectDrive(VirtualPc& pc, int index);

// The full DOS path of a path in the current state, "." and ".." applied (".." at the root
// stays there) and names normalised: "c:sub\..\x.txt" -> "C:\CUR\X.TXT". Error 15 for a
// drive that is not mapped, 3 for an invalid name.
DosResult<std::string> FullDosPath(const VirtualPc& pc, std::string_view path);

// Where a DOS path lives on the host.
struct ResolvedPath {
    int drive = 0;              // 0 = A:
    std::string dos_path;       // full DOS path, upper case ("C:\PROD\X.TXT")
    std::string host_parent;    // existing parent directory below the medium root,
                                // '/' separated, host names ("" = root)
    std::string host_name;      // host name of the last component when it exists,
                                // else the name as the program gave it ("" for root)
    bool exists = false;        // the last component exists
    bool is_directory = false;  // ... and is a directory (symlinks followed inside)
};

// Resolves a path for a service. Every component but the last must exist as a directory
// (else error 3); names match in any case and by their ~N alias. Raises drive not ready
// for a removable drive without a medium or with the door open (error 21 plus critical
// error 2). Never resolves to anything outside the medium's folder.
DosResult<ResolvedPath> ResolveDosPath(VirtualPc& pc, std::string_view path);

// The DOS name (upper-case 8.3 or a ~N alias) of a host entry in a directory below the
// drive's inserted medium; stable for the run.
std::string DosNameFor(VirtualPc& pc, int drive, const std::string& host_dir,
                       const std::string& host_name);

// The DOS path of a host file or folder on one of the drives (inserted media first), e.g.
// the installer's own file: "/tmp/pkg/install.exe" -> "A:\INSTALL.EXE". A path that goes
// on through a disk image names a place inside it: "/tmp/disk1.img/SETUP.EXE" ->
// "A:\SETUP.EXE". Nothing when no drive holds it.
std::optional<std::string> HostToDosPath(VirtualPc& pc, const std::filesystem::path& host);

// The installer's own file as a DOS path: pc.installer_dos_path when set, else
// HostToDosPath of pc.installer_file.
std::optional<std::string> InstallerDosPath(VirtualPc& pc);

}  // namespace kvx::vpc

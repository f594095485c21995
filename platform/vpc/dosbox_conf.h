// Machines described without a profile file: by a DOSBox configuration's [autoexec] mount
// and imgmount lines, or by --drive options on the command line. Both give a MachineProfile
// like the profile reader's (folders and images as absolute host paths, checked to exist),
// and both fail closed with an error naming the line or the option.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vpc/profile.h"
#include "text/result.h"

namespace kvx::vpc {

// A machine read from a DOSBox configuration, and one note per line it passed over
// ("dosbox.conf: line 14: ignored: CD GAMES"), for standard error.
struct DosboxMachine {
    MachineProfile profile;
    std::vector<std::string> notes;
};
using DosboxResult = text::Result<DosboxMachine, ProfileInputError>;

// Reads a configuration's text. conf_path names it in messages and gives the folder that
// relative folders and images are taken from; "~/" is the home folder. In [autoexec]:
//   mount X folder [-t floppy|cdrom|dir] [-label NAME] [-freesize N] [-size B,S,T,F] [-ro]
//   imgmount X image [image ...] [-t floppy|hdd] [-fs fat] [-size ...] [-ro]
//   set NAME=VALUE
// -freesize counts megabytes, kilobytes on a floppy; -size gives bytes per sector, sectors
// per cluster, total and free clusters. A cdrom mount is a write-protected network drive, as
// a CD-ROM extension shows one. An image without -t is a floppy when it is of a diskette's
// size, else a fixed disk. Every other line of [autoexec] is noted; other sections are
// DOSBox's own settings and pass silently. The machine facts are the default machine's.
DosboxResult ParseDosboxConf(std::string_view text, const std::filesystem::path& conf_path);

// Reads the file, then ParseDosboxConf.
DosboxResult LoadDosboxConf(const std::filesystem::path& conf_path);

// The drive kind an image gets by letter and size when none is given: A: and B: and images
// up to a 2.88M diskette's size are floppies, larger images fixed disks.
DriveKind ImageDriveKind(char letter, uint64_t image_bytes);

// Applies --drive options to a machine (usually the default machine, whose facts and other
// drives stay): "A=disk1.img,disk2.img" (several media of one drive), "C=~/dos/c",
// "D=folder:network" (the kind after the last ':'; without one A: and B: are floppies,
// other folders fixed drives and images go by ImageDriveKind). Each medium is a folder or a
// disk image file, relative to working_dir. A letter given twice is an error.
ProfileResult ApplyDriveOptions(const std::vector<std::string>& options, MachineProfile base,
                                const std::filesystem::path& working_dir);

// The machine --drive options build on when no profile or configuration is given: the
// default machine's facts and environment and its drive C: (made when missing), or no C:
// when the options give one. No drive holds the installer's folder.
ProfileResult DriveOptionsBase(const std::vector<std::string>& options);

}  // namespace kvx::vpc

// DOS file services of the virtual PC (INT 21h): files, directories, attributes, dates,
// directory searches, free space, volume labels and device queries. Every service sets
// pc.error.io_result and raises critical errors where DOS would (drive not ready,
// write-protect, injected faults).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/dos_records.h"
#include "diskimage/fat_image.h"
#include "platform/vpc/error_state.h"
#include "platform/vpc/machine.h"

namespace kvx::vpc {

// The shared DOS records (attributes, dates, the search record, free space).
using diskimage::DiskFree;
using diskimage::DosDateTime;
using diskimage::DosDateTimeFromUnix;
using diskimage::DosWildcardMatch;
using diskimage::FindEntry;
using diskimage::FindRecord;
using diskimage::kAttrArchive;
using diskimage::kAttrDirectory;
using diskimage::kAttrHidden;
using diskimage::kAttrReadOnly;
using diskimage::kAttrSystem;
using diskimage::kAttrVolumeLabel;
using diskimage::SeekOrigin;
using diskimage::UnixFromDosDateTime;

// 3Dh open an existing file (or the devices NUL and EMMXXXX0). Error 2/3/5/12.
DosResult<DosHandle> DosOpen(VirtualPc& pc, std::string_view path, OpenMode mode);
// 3Ch create or truncate, with attributes (read-only, hidden, system, archive). An
// existing file is not emptied where it lies: the new content is written beside it,
// without a name, and takes the name when the handle is closed. Until then the name still
// reads as the old file; a handle never closed (a failed write the caller gives up on, the
// end of the run, a kill) leaves the old file as it was.
DosResult<DosHandle> DosCreate(VirtualPc& pc, std::string_view path, uint8_t attributes = 0);
// The new content of a create over an existing file goes under a temporary name in the
// same folder even where the file system could keep it without one (tests turn it on to
// check that way, which is taken where the file system has no unnamed files).
void UseNamedNewContent(bool on);
// 3Ch as DOS does it on the disk: an existing file is emptied where it lies. Only for a
// writer with no room on the drive for the new content beside the old.
DosResult<DosHandle> DosCreateInPlace(VirtualPc& pc, std::string_view path, uint8_t attributes = 0);
// 5Bh create a new file: as 3Ch, but a file of that name is error 80 (file exists).
DosResult<DosHandle> DosCreateNew(VirtualPc& pc, std::string_view path, uint8_t attributes = 0);
// Where an open file lies on the host: its medium's root (a handle of its own) and the
// path below it, for removing the file where no DOS call can be made (a signal handler).
struct HostPlace {
    HostFd root;
    std::string relative;
};
// Nothing for a device, a bad handle, a medium no longer in its drive or a file created
// over an existing one (its content has no name of its own until it is closed).
std::optional<HostPlace> HostPlaceOf(VirtualPc& pc, DosHandle handle);
// 3Fh; returns the count read, 0 at end of file.
DosResult<uint32_t> DosRead(VirtualPc& pc, DosHandle handle, std::span<uint8_t> buffer);
// 40h; returns the count written, short (without error) when the drive is full. A count
// of 0 bytes truncates the file at the current position, as DOS does.
DosResult<uint32_t> DosWrite(VirtualPc& pc, DosHandle handle, std::span<const uint8_t> data);

// 42h; returns the new position. A position before the start of the file is refused with
// error 1 (invalid function).
DosResult<uint32_t> DosSeek(VirtualPc& pc, DosHandle handle, int64_t offset, SeekOrigin origin);
// 3Eh. A file created over an existing one takes that file's name here; when that fails
// (access denied) the handle stays open and the old file as it was.
DosStatus DosClose(VirtualPc& pc, DosHandle handle);

DosStatus DosErase(VirtualPc& pc, std::string_view path);  // 41h; no wildcards
// 56h; both on one drive (else 17), the target must not exist (5). Works for files and
// directories; keeps the hidden/system/archive attributes.
DosStatus DosRename(VirtualPc& pc, std::string_view from, std::string_view to);
// The same, but an existing file of the target name is replaced in one step, as the
// system file editor needs to put a rewritten file in place.
DosStatus DosReplaceFile(VirtualPc& pc, std::string_view from, std::string_view to);
// 68h commit: the file's data is written through to the disk.
DosStatus DosCommitFile(VirtualPc& pc, DosHandle handle);

// 4300h / 4301h. Read-only is the host write permission; hidden, system and archive live
// in the xattr user.DOSATTRIB where the file system allows it (else they read back 0).
DosResult<uint8_t> DosGetAttributes(VirtualPc& pc, std::string_view path);
DosStatus DosSetAttributes(VirtualPc& pc, std::string_view path, uint8_t attributes);

DosResult<DosDateTime> DosGetFileDateTime(VirtualPc& pc, DosHandle handle);        // 5700h
DosStatus DosSetFileDateTime(VirtualPc& pc, DosHandle handle, DosDateTime stamp);  // 5701h

// 4Eh / 4Fh with DOS wildcards ('*' fills the rest of the name or extension with '?',
// '?' also matches an absent character). Mask: hidden, system and directory entries only
// when asked; exactly 08h gives only the volume label; 08h with others adds the label in
// the root. "." and ".." in subdirectories when directories are asked. Error 18 when no
// more entries, 2 when a first search finds none, 3 for a missing directory.
DosStatus DosFindFirst(VirtualPc& pc, std::string_view pattern, uint8_t attribute_mask,
                       FindRecord& record);
DosStatus DosFindNext(VirtualPc& pc, FindRecord& record);

DosStatus DosMakeDirectory(VirtualPc& pc, std::string_view path);    // 39h
DosStatus DosRemoveDirectory(VirtualPc& pc, std::string_view path);  // 3Ah; 16 current, 5 not empty
// 3Bh; changes the current directory of the path's drive (not the default drive).
DosStatus DosChangeDirectory(VirtualPc& pc, std::string_view path);
// 47h; drive 0 = default, 1 = A:. DOS form: no drive, no leading '\' ("" at the root).
DosResult<std::string> DosGetCurrentDirectory(VirtualPc& pc, int drive_number);

DosResult<DiskFree> DosGetDiskFree(VirtualPc& pc, int drive_number);

// The volume label of a drive (drive 0 = default, 1 = A:), "" when it has none.
DosResult<std::string> DosGetVolumeLabel(VirtualPc& pc, int drive_number);

// Ctrl-Z ends a DOS text file: nothing after it is read as text.
inline constexpr uint8_t kTextFileEnd = 0x1A;

// IOCTL 4408h came with DOS 3.0, 4409h with DOS 3.10.
inline constexpr DosVersion kIoctlRemovableSince{3, 0};
inline constexpr DosVersion kIoctlRemoteSince{3, 10};

// IOCTL 4408h: AL 0 removable, 1 fixed; error 15 invalid drive, 1 for a network drive
// and before DOS 3.0. Both queries answer for an unmapped B: as for a removable drive when
// the machine has one diskette drive, as DOS does.
inline constexpr uint8_t kIoctlRemovableAnswer = 0;
inline constexpr uint8_t kIoctlFixedAnswer = 1;
DosResult<uint8_t> DosIoctlIsRemovable(VirtualPc& pc, int drive_number);
// IOCTL 4409h: DX device attributes; bit 12 (1000h) set for a remote drive. Error 15
// invalid drive, 1 before DOS 3.10.
inline constexpr uint16_t kIoctlRemoteBit = 0x1000;
DosResult<uint16_t> DosIoctlIsRemote(VirtualPc& pc, int drive_number);

// The DOS error code of a disk image's error of the first group; 0 for a damaged disk or a
// host failure, which the drive layer reports as a critical error.
uint8_t DosErrorOf(diskimage::FatErrorCode code);

}  // namespace kvx::vpc

// The DOS services of a drive whose medium is a disk image: each service resolves its path
// and applies the drive state (not ready, write-protect, injected faults) as for a folder,
// then hands the work to these, which answer from the image with the same DOS codes.
// A damaged image fails the call with a critical error, as a bad diskette would, and its
// message (naming the image) is kept in VirtualPc::image_notes for standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "diskimage/fat_image.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "platform/vpc/internal.h"

namespace kvx::vpc::detail {

// Opens the image of a medium built from a profile: write-protected when the medium is, or
// when the host does not let the image file be written (the medium then reads as
// write-protected). The error names the image.
diskimage::FatResult<std::shared_ptr<diskimage::FatImage>> OpenMediumImage(
    const std::filesystem::path& image, bool& write_protected);

// The image's failure as a DOS answer: the DOS code of a good disk's error, write-protect
// as its critical error, and for a damaged image or a host failure a critical error (read
// or write fault for the host, general failure for the disk) with the message kept.
uint8_t ImageFailure(VirtualPc& pc, int drive, const diskimage::FatImageError& error, bool writing);

// ResolveDosPath on an image medium: every component but the last must be a directory.
DosResult<ResolvedPath> ResolveOnImage(VirtualPc& pc, const Medium& medium, const FullPath& full,
                                       ResolvedPath r);
// The path of a resolved place inside the image ("SUB\NAME.EXT"; "" for the root).
std::string ImagePathOf(const ResolvedPath& r);

// The image an open file lives on, whether or not its medium is still in the drive.
diskimage::FatImage* ImageOf(const VirtualPc& pc, const OpenFile& file);

// The host path "<image file>/SUB/NAME.EXT" as the DOS path on the drive ("A:\SUB\NAME.EXT")
// when the image holds that place.
std::optional<std::string> ImageHostToDos(const Medium& medium, int drive,
                                          const std::filesystem::path& host);

// The services; handle is the free DOS handle the caller found (nothing when none is left).
DosResult<DosHandle> ImageOpen(VirtualPc& pc, Medium& medium, const ResolvedPath& r, OpenMode mode,
                               std::optional<DosHandle> handle);
DosResult<DosHandle> ImageCreate(VirtualPc& pc, Medium& medium, const ResolvedPath& r,
                                 uint8_t attributes, DosHandle handle);
DosResult<uint32_t> ImageRead(VirtualPc& pc, OpenFile& file, std::span<uint8_t> buffer);
DosResult<uint32_t> ImageWrite(VirtualPc& pc, OpenFile& file, std::span<const uint8_t> data);
DosResult<uint32_t> ImageSeek(VirtualPc& pc, OpenFile& file, int64_t offset, SeekOrigin origin);
DosStatus ImageClose(VirtualPc& pc, OpenFile& file);
DosResult<DosDateTime> ImageGetFileDateTime(VirtualPc& pc, OpenFile& file);
DosStatus ImageSetFileDateTime(VirtualPc& pc, OpenFile& file, DosDateTime stamp);
DosStatus ImageErase(VirtualPc& pc, Medium& medium, const ResolvedPath& r);
DosStatus ImageRename(VirtualPc& pc, Medium& medium, const ResolvedPath& from,
                      const ResolvedPath& to, bool replace);
DosResult<uint8_t> ImageGetAttributes(VirtualPc& pc, Medium& medium, const ResolvedPath& r);
DosStatus ImageSetAttributes(VirtualPc& pc, Medium& medium, const ResolvedPath& r,
                             uint8_t attributes);
DosStatus ImageFindFirst(VirtualPc& pc, Medium& medium, const ResolvedPath& directory,
                         const std::string& name_pattern, uint8_t attribute_mask,
                         FindRecord& record);
DosStatus ImageMakeDirectory(VirtualPc& pc, Medium& medium, const ResolvedPath& r);
DosStatus ImageRemoveDirectory(VirtualPc& pc, Medium& medium, const ResolvedPath& r);
DosResult<DiskFree> ImageDiskFree(VirtualPc& pc, const Medium& medium);
DosResult<std::string> ImageVolumeLabel(VirtualPc& pc, int drive, const Medium& medium);

}  // namespace kvx::vpc::detail

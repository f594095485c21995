// DOS services on a disk-image medium: the FAT image answers what the host folder answers
// for a folder medium, with the same DOS codes and critical errors.

#include "platform/vpc/image_drive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "text/ascii.h"

namespace kvx::vpc::detail {
namespace {

namespace fs = std::filesystem;
using diskimage::FatErrorCode;
using diskimage::FatImage;

// Writable attribute bits of a file: read-only, hidden, system and archive.
constexpr uint8_t kSettableBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Divides failures in two: those listed here reach the program as critical errors through
// ImageFailure, the others are ordinary DOS answers of a good disk, such as a missing file. A code
// added to FatErrorCode counts as ordinary until it is listed.
bool IsDamage(FatErrorCode code) {
    switch (code) {
        case FatErrorCode::BadBootSector:
        case FatErrorCode::BadFat:
        case FatErrorCode::BadDirectory:
        case FatErrorCode::BadFileSize:
        case FatErrorCode::Unsupported:
        case FatErrorCode::HostIo:
            return true;
        default:
            return false;
    }
}

// Leaves the backslash out when either side is empty, so a name in the root becomes "NAME.EXT" and
// not "\NAME.EXT", and an empty name gives the parent itself.
std::string Below(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    if (name.empty()) return parent;
    return parent + "\\" + name;
}

}  // namespace

// write_protected goes in as what the medium asks for and can only be raised to true here;
// MakeDrive carries the raised flag back to the medium.
diskimage::FatResult<std::shared_ptr<FatImage>> OpenMediumImage(const fs::path& image,
                                                                bool& write_protected) {
    // An image no one may write is a write-protected diskette, for the superuser too, as a
    // folder's read-only file is; so is one this user may not write.
    struct stat info {};
    // The mode bits are read first because access() grants the superuser writing even on a file of
    // mode 0444. A stat that fails leaves the flag as it was.
    if (!write_protected && ::stat(image.c_str(), &info) == 0 &&
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        write_protected = true;
    // Catches what the mode bits do not show, such as a file of another user or a read-only file
    // system.
    if (!write_protected && ::access(image.c_str(), W_OK) != 0) write_protected = true;
    auto opened = FatImage::Open(image, write_protected);
    if (!opened) return opened.error();
    // Shared ownership, since several media may hold the same image.
    return std::shared_ptr<FatImage>(std::move(opened).value());
}

// Gives back the I/O result for the caller to pass on. The writing flag matters only for a host
// failure, where it picks the write fault over the read fault.
uint8_t ImageFailure(VirtualPc& pc, int drive, const diskimage::FatImageError& error,
                     bool writing) {
    // Comes before the damage test: IsDamage does not list this code, so it would otherwise go out
    // as a plain DOS code instead of a critical error.
    if (error.code == FatErrorCode::WriteProtected)
        return RaiseCritical(pc, static_cast<uint8_t>(CriticalCode::WriteProtect), drive);
    if (!IsDamage(error.code)) return SetResult(pc, DosErrorOf(error.code));
    // Only damage and host failures leave a note; ordinary answers such as a missing file returned
    // above.
    KeepImageNote(pc, error.message);
    CriticalCode code = CriticalCode::GeneralFailure;
    if (error.code == FatErrorCode::HostIo)
        code = writing ? CriticalCode::WriteFault : CriticalCode::ReadFault;
    return RaiseCritical(pc, static_cast<uint8_t>(code), drive);
}

// Gives "" for the root, where both parts are empty, "NAME.EXT" for an entry of the root and
// "SUB\NAME.EXT" below a directory.
std::string ImagePathOf(const ResolvedPath& r) {
    return Below(r.host_parent, r.host_name);
}

// Walks the components from the root, lengthening r.host_parent as it goes, so r must come in with
// an empty parent. A missing last component is still a success, with exists false, so that the
// place can be created: for SUB\NEW.TXT where only SUB exists, host_parent is "SUB" and host_name
// "NEW.TXT".
DosResult<ResolvedPath> ResolveOnImage(VirtualPc& pc, const Medium& medium, const FullPath& full,
                                       ResolvedPath r) {
    // No components means the root, which has no entry to look up.
    if (full.upper.empty()) {
        r.exists = true;
        r.is_directory = true;
        return {r, SetResult(pc, dos_error::kNone)};
    }
    for (size_t i = 0; i < full.upper.size(); ++i) {
        const bool last = i + 1 == full.upper.size();
        const auto entry = medium.image->Stat(Below(r.host_parent, full.upper[i]));
        // Damage ends the walk with a critical error; any other failure only means that the entry
        // is not there and is handled as not found below.
        if (!entry && IsDamage(entry.error().code))
            return {{}, ImageFailure(pc, full.drive, entry.error(), false)};
        // A volume label is stored as a directory entry but is neither file nor directory, so a
        // name that meets one counts as missing.
        const bool found = entry && (entry->attributes & kAttrVolumeLabel) == 0;
        const bool directory = found && (entry->attributes & kAttrDirectory) != 0;
        if (!last) {
            // A file in the middle of a path gives the same answer as a missing directory.
            if (!directory) return {{}, SetResult(pc, dos_error::kPathNotFound)};
            r.host_parent = Below(r.host_parent, entry->name);
            continue;
        }
        r.exists = found;
        r.is_directory = directory;
        // An existing entry takes the image's own name; a new one takes the name as the program
        // gave it.
        r.host_name = found ? entry->name : full.given[i];
    }
    return {r, SetResult(pc, dos_error::kNone)};
}

// Goes by the medium number kept when the file was opened, not by the one now inserted, so a
// handle still reaches its own diskette after a swap. Numbers start at 1, so medium 2 is media[1].
// Null for a number out of range or a folder medium.
FatImage* ImageOf(const VirtualPc& pc, const OpenFile& file) {
    const Drive* d = FindDrive(pc, file.drive);
    if (d == nullptr || file.medium < 1 || file.medium > static_cast<int>(d->media.size()))
        return nullptr;
    return d->media[static_cast<size_t>(file.medium - 1)].image.get();
}

// Treats the image file as if it were a folder, by comparing path text only: with the image
// /d/a.img on drive 0, /d/a.img/sub/x.txt becomes A:\SUB\X.TXT.
std::optional<std::string> ImageHostToDos(const Medium& medium, int drive, const fs::path& host) {
    const fs::path rel = host.lexically_relative(medium.image_file);
    // An empty result means the two paths cannot be related; a leading ".." means the host path
    // lies outside the image.
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::string inside;
    for (const fs::path& part : rel) {
        // The path of the image file itself comes out as ".", which stands for the root and adds
        // nothing.
        if (part == ".") continue;
        inside = Below(inside, UpperCase(part.string()));
    }
    // The root needs no lookup; any other place must exist in the image.
    if (!inside.empty() && !medium.image->Stat(inside)) return std::nullopt;
    return std::string{DriveLetter(drive), ':', '\\'} + inside;
}

// The order of the checks decides the answer: a missing file is reported before a read-only one,
// and both before a lack of handles.
DosResult<DosHandle> ImageOpen(VirtualPc& pc, Medium& medium, const ResolvedPath& r, OpenMode mode,
                               std::optional<DosHandle> handle) {
    const std::string path = ImagePathOf(r);
    const auto attributes = medium.image->GetAttributes(path);
    if (!attributes) return {0, ImageFailure(pc, r.drive, attributes.error(), false)};
    if (mode != OpenMode::Read && (*attributes & kAttrReadOnly) != 0)
        return {0, SetResult(pc, dos_error::kAccessDenied)};
    // Tested before the image opens the file, so that no image handle is left without a DOS handle
    // to close it.
    if (!handle) return {0, SetResult(pc, dos_error::kTooManyOpenFiles)};
    // A write-protected medium opens for reading in the image: a write then meets the
    // write-protect check of the drive, as on a folder.
    const auto opened =
        medium.image->OpenFile(path, medium.write_protected ? OpenMode::Read : mode);
    if (!opened) return {0, ImageFailure(pc, r.drive, opened.error(), false)};
    OpenFile f;
    f.image_handle = *opened;
    f.drive = r.drive;
    // Ties the handle to the medium now in the drive, which ImageOf reads later. The drive must
    // exist, as it does once r was resolved on it.
    f.medium = FindDrive(pc, r.drive)->inserted;
    // Keeps the mode the program asked for, even where the image was opened for reading only.
    f.mode = mode;
    f.dos_path = r.dos_path;
    pc.files.emplace(*handle, std::move(f));
    return {*handle, SetResult(pc, dos_error::kNone)};
}

// A failure leaves pc.files untouched, so the caller's handle stays free. A host failure counts as
// a write fault here.
DosResult<DosHandle> ImageCreate(VirtualPc& pc, Medium& medium, const ResolvedPath& r,
                                 uint8_t attributes, DosHandle handle) {
    const auto created = medium.image->CreateFile(ImagePathOf(r), attributes);
    if (!created) return {0, ImageFailure(pc, r.drive, created.error(), true)};
    OpenFile f;
    f.image_handle = *created;
    f.drive = r.drive;
    f.medium = FindDrive(pc, r.drive)->inserted;
    f.mode = OpenMode::ReadWrite;
    f.dos_path = r.dos_path;
    pc.files.emplace(handle, std::move(f));
    return {handle, SetResult(pc, dos_error::kNone)};
}

// Like the other services that take an open file, it answers invalid handle when ImageOf finds no
// image; only ImageClose passes over that.
DosResult<uint32_t> ImageRead(VirtualPc& pc, OpenFile& file, std::span<uint8_t> buffer) {
    FatImage* image = ImageOf(pc, file);
    if (image == nullptr) return {0, SetResult(pc, dos_error::kInvalidHandle)};
    const auto n = image->Read(file.image_handle, buffer);
    if (!n) return {0, ImageFailure(pc, file.drive, n.error(), false)};
    return {*n, SetResult(pc, dos_error::kNone)};
}

DosResult<uint32_t> ImageWrite(VirtualPc& pc, OpenFile& file, std::span<const uint8_t> data) {
    FatImage* image = ImageOf(pc, file);
    if (image == nullptr) return {0, SetResult(pc, dos_error::kInvalidHandle)};
    const auto n = image->Write(file.image_handle, data);
    if (!n) return {0, ImageFailure(pc, file.drive, n.error(), true)};
    // Set only once the image took the data; a failed write leaves the flag as it was.
    file.written = true;
    return {*n, SetResult(pc, dos_error::kNone)};
}

DosResult<uint32_t> ImageSeek(VirtualPc& pc, OpenFile& file, int64_t offset, SeekOrigin origin) {
    FatImage* image = ImageOf(pc, file);
    if (image == nullptr) return {0, SetResult(pc, dos_error::kInvalidHandle)};
    const auto to = image->Seek(file.image_handle, offset, origin);
    if (!to) return {0, ImageFailure(pc, file.drive, to.error(), false)};
    return {*to, SetResult(pc, dos_error::kNone)};
}

// Reports success even when there is no image, as nothing is then left to end. The entry in
// pc.files is not removed here.
DosStatus ImageClose(VirtualPc& pc, OpenFile& file) {
    FatImage* image = ImageOf(pc, file);
    // Every change reached the image before its call returned: closing only ends the handle.
    if (image != nullptr) (void)image->Close(file.image_handle);
    return {SetResult(pc, dos_error::kNone)};
}

DosResult<DosDateTime> ImageGetFileDateTime(VirtualPc& pc, OpenFile& file) {
    FatImage* image = ImageOf(pc, file);
    if (image == nullptr) return {{}, SetResult(pc, dos_error::kInvalidHandle)};
    const auto stamp = image->GetFileDateTime(file.image_handle);
    if (!stamp) return {{}, ImageFailure(pc, file.drive, stamp.error(), false)};
    return {*stamp, SetResult(pc, dos_error::kNone)};
}

DosStatus ImageSetFileDateTime(VirtualPc& pc, OpenFile& file, DosDateTime stamp) {
    FatImage* image = ImageOf(pc, file);
    if (image == nullptr) return {SetResult(pc, dos_error::kInvalidHandle)};
    const auto set = image->SetFileDateTime(file.image_handle, stamp);
    if (!set) return {ImageFailure(pc, file.drive, set.error(), true)};
    file.stamp_set = true;
    return {SetResult(pc, dos_error::kNone)};
}

DosStatus ImageErase(VirtualPc& pc, Medium& medium, const ResolvedPath& r) {
    const auto erased = medium.image->Erase(ImagePathOf(r));
    if (!erased) return {ImageFailure(pc, r.drive, erased.error(), true)};
    return {SetResult(pc, dos_error::kNone)};
}

// Both places must lie on this medium: one image does the whole work, and a failure is raised for
// the drive of from.
DosStatus ImageRename(VirtualPc& pc, Medium& medium, const ResolvedPath& from,
                      const ResolvedPath& to, bool replace) {
    const std::string a = ImagePathOf(from);
    const std::string b = ImagePathOf(to);
    const auto done = replace ? medium.image->ReplaceFile(a, b) : medium.image->Rename(a, b);
    if (!done) return {ImageFailure(pc, from.drive, done.error(), true)};
    return {SetResult(pc, dos_error::kNone)};
}

DosResult<uint8_t> ImageGetAttributes(VirtualPc& pc, Medium& medium, const ResolvedPath& r) {
    // The root has no directory entry of its own in a FAT volume, so it is answered without asking
    // the image.
    if (r.host_name.empty()) return {kAttrDirectory, SetResult(pc, dos_error::kNone)};
    const auto attributes = medium.image->GetAttributes(ImagePathOf(r));
    if (!attributes) return {0, ImageFailure(pc, r.drive, attributes.error(), false)};
    return {*attributes, SetResult(pc, dos_error::kNone)};
}

// Reads the present attributes first, only to keep the directory bit. Asking for hidden and volume
// label on a directory sets hidden and directory: the label bit is dropped by the mask.
DosStatus ImageSetAttributes(VirtualPc& pc, Medium& medium, const ResolvedPath& r,
                             uint8_t attributes) {
    const std::string path = ImagePathOf(r);
    const auto now = medium.image->GetAttributes(path);
    if (!now) return {ImageFailure(pc, r.drive, now.error(), false)};
    // The directory bit stays as it is, as on a folder.
    const uint8_t bits =
        static_cast<uint8_t>((attributes & kSettableBits) | (*now & kAttrDirectory));
    const auto set = medium.image->SetAttributes(path, bits);
    if (!set) return {ImageFailure(pc, r.drive, set.error(), true)};
    return {SetResult(pc, dos_error::kNone)};
}

// The image takes directory and pattern as one path: SUB with *.TXT is searched as SUB\*.TXT, and
// the root as *.TXT alone.
DosStatus ImageFindFirst(VirtualPc& pc, Medium& medium, const ResolvedPath& directory,
                         const std::string& name_pattern, uint8_t attribute_mask,
                         FindRecord& record) {
    const auto found = medium.image->FindFirst(Below(ImagePathOf(directory), name_pattern),
                                               attribute_mask, record);
    if (!found) return {ImageFailure(pc, directory.drive, found.error(), false)};
    // The image is not told which drive it is in, so the drive is added to the record here.
    record.drive = directory.drive;
    return {SetResult(pc, dos_error::kNone)};
}

DosStatus ImageMakeDirectory(VirtualPc& pc, Medium& medium, const ResolvedPath& r) {
    const auto made = medium.image->MakeDirectory(ImagePathOf(r));
    if (!made) return {ImageFailure(pc, r.drive, made.error(), true)};
    return {SetResult(pc, dos_error::kNone)};
}

DosStatus ImageRemoveDirectory(VirtualPc& pc, Medium& medium, const ResolvedPath& r) {
    const auto removed = medium.image->RemoveDirectory(ImagePathOf(r));
    if (!removed) return {ImageFailure(pc, r.drive, removed.error(), true)};
    return {SetResult(pc, dos_error::kNone)};
}

// There is no failure branch, as the image hands out its figures directly.
DosResult<DiskFree> ImageDiskFree(VirtualPc& pc, const Medium& medium) {
    return {medium.image->GetDiskFree(), SetResult(pc, dos_error::kNone)};
}

DosResult<std::string> ImageVolumeLabel(VirtualPc& pc, int drive, const Medium& medium) {
    const auto label = medium.image->Label();
    if (!label) return {{}, ImageFailure(pc, drive, label.error(), false)};
    return {*label, SetResult(pc, dos_error::kNone)};
}

}  // namespace kvx::vpc::detail

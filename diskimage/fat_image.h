// FAT12 and FAT16 disk images: raw diskette images (160K to 2.88M) and small hard-disk images
// (a bare FAT16 volume or one behind a partition table), read and written in process. The
// whole image is held in memory and every change is written through to the file before the
// call returns. Every structure is checked before it is used: the boot sector's parameters,
// each FAT entry a chain steps through, each directory entry and the size of each file, so
// a corrupt or hostile image gives an error naming the image, and nothing is ever written
// outside the image's own bytes.
//
// Paths are DOS paths below the volume's root, '\' separated, with or without a leading
// '\' and without a drive letter ("PROD\SUB\NAME.EXT"); names match in any case. The calls
// are those a drive backend needs to stand beside the host-folder backend: directory
// searches into the DOS search record, files by handle or by path, attributes, dates,
// directories, renaming and erasing, free space and the volume label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/dos_records.h"
#include "text/result.h"

namespace kvx::diskimage {

// Why a call on an image failed. The first group is what DOS reports for a good disk; the
// second is a disk that cannot be trusted or a host that failed.
enum class FatErrorCode : uint8_t {
    InvalidFunction,  // DOS error 1: a seek before the start of a file
    FileNotFound,     // DOS error 2
    PathNotFound,     // DOS error 3
    AccessDenied,     // DOS error 5: read-only, exists, not empty, root directory full
    InvalidHandle,    // DOS error 6
    NoMoreFiles,      // DOS error 18
    WriteProtected,   // the image was opened write-protected (critical error 0)
    BadBootSector,    // the boot sector's parameters do not describe a FAT12/FAT16 volume
    BadFat,           // a chain leaves the clusters, loops, hits a free or bad cluster
    BadDirectory,     // a directory entry that cannot be, or a directory loop
    BadFileSize,      // a file larger than its clusters
    Unsupported,      // FAT32, or an image too large for this reader
    HostIo,           // the image file cannot be opened, read or written
};

// message reads "<image>: <what>", the image named as the caller gave it.
using FatImageError = text::InputError<FatErrorCode>;
template <typename T>
using FatResult = text::Result<T, FatImageError>;

// What the boot sector and the FAT say about the volume.
struct FatVolumeInfo {
    int fat_bits = 12;  // 12 or 16
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 1;
    uint8_t media_descriptor = 0xF0;
    uint32_t total_clusters = 0;  // data clusters, numbered 2 to total_clusters + 1
    uint32_t free_clusters = 0;
    uint32_t serial = 0;               // 0 without an extended boot record
    uint64_t volume_offset_bytes = 0;  // where the volume starts in the image file
};

// One directory entry as DOS reads it.
struct FatEntry {
    std::string name;  // "README.TXT", "SUB", "." or ".."; a label as "ACME DISK 1"
    uint8_t attributes = 0;
    DosDateTime stamp;  // last written
    uint32_t size_bytes = 0;
    uint32_t first_cluster = 0;
};

using FatHandle = uint32_t;

class FatImage {
  public:
    // Opens and checks an image. write_protected: every change is refused with
    // WriteProtected and the file is opened read-only. display_name names the image in
    // messages; "" = the path as given.
    static FatResult<std::unique_ptr<FatImage>> Open(const std::filesystem::path& image,
                                                     bool write_protected,
                                                     std::string display_name = "");
    // The same on bytes in memory (tests and the fuzzer): changes stay in memory.
    static FatResult<std::unique_ptr<FatImage>> FromBytes(std::vector<uint8_t> bytes,
                                                          std::string display_name,
                                                          bool write_protected = false);

    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;
    ~FatImage();

    const std::string& Name() const { return name_; }
    bool WriteProtected() const { return write_protected_; }
    FatVolumeInfo Info() const;
    const std::vector<uint8_t>& Bytes() const { return bytes_; }  // the whole image file

    // The date and time new and written files get; local host time unless set.
    void SetClock(std::function<DosDateTime()> clock) { clock_ = std::move(clock); }

    // The volume label from the root directory ("" = none), as DOS reads it. Setting an
    // empty label removes it; the boot record's copy follows.
    FatResult<std::string> Label();
    FatResult<text::Done> SetLabel(std::string_view label);

    // Free and total space: 36h figures.
    DiskFree GetDiskFree() const;

    // Every entry of a directory in order (no deleted or long-name entries); the root's
    // volume label entry included.
    FatResult<std::vector<FatEntry>> List(std::string_view directory);
    // One entry by path; the root itself is a directory entry named "\".
    FatResult<FatEntry> Stat(std::string_view path);

    // 4Eh: fills the record with what the pattern ("SUB\*.TXT") finds under the DOS
    // rules of the attribute mask and reports the first; FindNext (4Fh) the rest.
    FatResult<text::Done> FindFirst(std::string_view pattern, uint8_t attribute_mask,
                                    FindRecord& record);
    FatResult<text::Done> FindNext(FindRecord& record);

    // Files by handle. Create makes a file or truncates one (not read-only, not a
    // directory) with the attributes given; Write of 0 bytes truncates at the position and
    // a write that does not fit stops short, as DOS does.
    FatResult<FatHandle> OpenFile(std::string_view path, OpenMode mode);
    FatResult<FatHandle> CreateFile(std::string_view path, uint8_t attributes = 0);
    FatResult<uint32_t> Read(FatHandle handle, std::span<uint8_t> buffer);
    FatResult<uint32_t> Write(FatHandle handle, std::span<const uint8_t> data);
    FatResult<uint32_t> Seek(FatHandle handle, int64_t offset, SeekOrigin origin);
    FatResult<DosDateTime> GetFileDateTime(FatHandle handle);
    FatResult<text::Done> SetFileDateTime(FatHandle handle, DosDateTime stamp);
    FatResult<text::Done> Close(FatHandle handle);
    size_t OpenFileCount() const { return open_.size(); }

    // Files by path.
    FatResult<std::vector<uint8_t>> ReadFile(std::string_view path);
    // Creates or replaces a file with these bytes and date. Refused when it does not fit.
    FatResult<text::Done> WriteFile(std::string_view path, std::span<const uint8_t> data,
                                    DosDateTime stamp, uint8_t attributes = kAttrArchive);
    FatResult<uint8_t> GetAttributes(std::string_view path);
    // Read-only, hidden, system and archive; the directory bit must stay as it is.
    FatResult<text::Done> SetAttributes(std::string_view path, uint8_t attributes);
    FatResult<text::Done> Erase(std::string_view path);
    // A file moves to another directory too; a directory is renamed in its own directory
    // only. The target must not exist.
    FatResult<text::Done> Rename(std::string_view from, std::string_view to);
    // The same, but an existing file of the target name (not read-only) is replaced in one
    // step, as the system file editor puts a rewritten file in place.
    FatResult<text::Done> ReplaceFile(std::string_view from, std::string_view to);
    FatResult<text::Done> MakeDirectory(std::string_view path);
    FatResult<text::Done> RemoveDirectory(std::string_view path);

    // Where a directory entry lies: the directory's first cluster (0 = the root) and the
    // entry's index in it.
    struct Slot {
        uint32_t directory = 0;
        uint32_t index = 0;
    };

  private:
    struct OpenFileState {
        Slot slot;
        OpenMode mode = OpenMode::Read;
        uint32_t position = 0;
        bool stamp_set = false;  // a date was set: writes keep it
    };
    struct Layout;
    struct Located;

    FatImage() = default;
    FatResult<text::Done> CheckBootSector();
    FatImageError Fail(FatErrorCode code, std::string what) const;

    // Low level: sectors, FAT entries, chains, directory entries.
    void MarkDirty(uint64_t offset, uint64_t length);
    FatResult<text::Done> Flush();
    uint32_t FatGet(uint32_t cluster) const;
    void FatSet(uint32_t cluster, uint32_t value);
    bool IsEnd(uint32_t value) const;
    FatResult<std::vector<uint32_t>> Chain(uint32_t first, std::string_view owner) const;
    FatResult<uint32_t> Allocate(uint32_t count, uint32_t after, std::string_view owner);
    void FreeChain(const std::vector<uint32_t>& chain);
    uint64_t ClusterOffset(uint32_t cluster) const;
    uint32_t ClusterBytes() const;
    FatResult<std::vector<uint64_t>> DirectoryEntryOffsets(uint32_t directory,
                                                           std::string_view owner);
    uint8_t* EntryAt(Slot slot, const std::vector<uint64_t>& offsets);
    FatResult<uint8_t*> Entry(Slot slot);
    FatResult<Located> Locate(std::string_view path, bool want_parent);
    FatResult<Slot> FreeSlot(uint32_t directory, std::string_view owner);
    FatResult<FatEntry> ReadEntryChecked(const uint8_t* raw, std::string_view where) const;
    FatResult<std::vector<uint32_t>> FileChain(const uint8_t* raw, std::string_view where);
    void EraseLongNames(Slot slot, const std::vector<uint64_t>& offsets);
    FatResult<OpenFileState*> Handle(FatHandle handle);
    FatResult<text::Done> Writable() const;
    FatResult<text::Done> Truncate(uint8_t* raw, uint32_t size, std::string_view where);
    FatResult<text::Done> RenameEntry(std::string_view from, std::string_view to, bool replace);

    std::string name_;
    int fd_ = -1;  // the image file; -1 for an image in memory
    bool write_protected_ = false;
    std::vector<uint8_t> bytes_;
    std::vector<bool> dirty_;  // per sector of the file
    std::unique_ptr<Layout> layout_;
    std::function<DosDateTime()> clock_;
    std::map<FatHandle, OpenFileState> open_;
    FatHandle next_handle_ = 1;
};

}  // namespace kvx::diskimage

// DOS file services of the virtual PC: each one resolves its path inside the drive's
// medium, applies the drive state (not ready, write-protect, injected faults, a free-space
// figure) and answers with DOS codes.

#include "platform/vpc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "platform/vpc/dos_path.h"
#include "platform/vpc/image_drive.h"
#include "platform/vpc/internal.h"
#include "text/ascii.h"

namespace kvx::vpc {

// Resetting replace runs PendingReplace's destructor, which unlinks a temporary name that is still
// set, so a create that is given up leaves no stray file. The strings are cleared in place, so the
// next file in this slot can reuse their storage.
void OpenFile::Clear() {
    replace.reset();
    host = HostFd();
    drive = 0;
    medium = 0;
    mode = OpenMode::Read;
    device = DeviceKind::None;
    host_relative.clear();
    dos_path.clear();
    written = false;
    stamp_set = false;
    stamp_current = false;
    stamp_unix = 0;
    image_handle = 0;
}

// Turns a handle into a slot number: kFirstFileHandle is slot 0, and kFirstFileHandle +
// kMaxOpenFiles is the first handle past the end. The lower bound is tested before the
// subtraction, so a smaller handle can't wrap to a large index. On false, index is left as it was.
bool OpenFileTable::SlotOf(DosHandle h, size_t& index) {
    if (h < kFirstFileHandle || static_cast<size_t>(h - kFirstFileHandle) >= kMaxOpenFiles)
        return false;
    index = static_cast<size_t>(h - kFirstFileHandle);
    return true;
}

// Answers nullptr both for a handle outside the table and for a slot not in use. The pointer goes
// straight into the slot array, so it must not be used after erase() of the same handle: the slot
// is then empty and may be given to another file.
OpenFile* OpenFileTable::find(DosHandle h) {
    size_t i = 0;
    return SlotOf(h, i) && used_[i] ? &slots_[i] : nullptr;
}

const OpenFile* OpenFileTable::find(DosHandle h) const {
    size_t i = 0;
    return SlotOf(h, i) && used_[i] ? &slots_[i] : nullptr;
}

// The file is moved from only when the slot is accepted; with a bad or used handle the caller
// still owns it unchanged.
bool OpenFileTable::emplace(DosHandle h, OpenFile&& f) {
    size_t i = 0;
    if (!SlotOf(h, i) || used_[i]) return false;
    slots_[i] = std::move(f);
    used_[i] = true;
    ++count_;
    return true;
}

// Erasing a free or unknown handle does nothing, so count_ can't drop twice for one file. Clear()
// gives up what the file holds before the slot counts as free.
void OpenFileTable::erase(DosHandle h) {
    size_t i = 0;
    if (!SlotOf(h, i) || !used_[i]) return;
    slots_[i].Clear();
    used_[i] = false;
    --count_;
}

// Gives a caller the slot to fill in place. used_ and count_ stay untouched until Keep(), so
// find() doesn't see a half-filled file; for the same reason no second claim or emplace on this
// handle may happen while the claim is pending.
OpenFileTable::Claim::Claim(OpenFileTable& table, DosHandle h) : table_(table), index_(0) {
    // Only a free handle of the table is claimed (FreeHandle gives no other).
    if (!SlotOf(h, index_) || table_.used_[index_]) std::abort();
    table_.slots_[index_].Clear();
}

// This is what undoes a failed open or create: each early return in DosOpen and CreateFile ends
// the claim, and an unkept slot is emptied, along with any pending temporary file in it.
OpenFileTable::Claim::~Claim() {
    if (!kept_) table_.slots_[index_].Clear();
}

// Must be the last step once the file is fully filled in, and be called once per claim, since each
// call adds one to the count.
void OpenFileTable::Claim::Keep() {
    kept_ = true;
    table_.used_[index_] = true;
    ++table_.count_;
}

namespace {

using detail::RaiseCritical;
using detail::SetResult;

// The attribute bits that have no counterpart in host permissions and are stored through
// host::WriteDosAttrib. Read-only isn't among them: it is expressed by taking away the write
// permission bits.
constexpr uint8_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;
constexpr uint8_t kSettableBits = kAttrReadOnly | kXattrBits;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr size_t kFcbNameChars = 8;

uint8_t WriteProtectError(VirtualPc& pc, int drive) {
    return RaiseCritical(pc, static_cast<uint8_t>(CriticalCode::WriteProtect), drive);
}

// The index counts from 1, as DosClose uses it for media[index - 1]; 0 therefore stands for no
// drive or nothing inserted.
int InsertedIndex(const VirtualPc& pc, int drive) {
    const Drive* d = FindDrive(pc, drive);
    return d == nullptr ? 0 : d->inserted;
}

// An injected fault that fails this operation, or 0. Read and write faults with
// after_bytes fail the first call that would carry the bytes passed beyond that count; a
// fault with after_calls lets that many matching calls pass first.
uint8_t InjectedFault(VirtualPc& pc, int drive, FaultOp op, uint64_t request_bytes) {
    const int medium = InsertedIndex(pc, drive);
    // fault_counters runs parallel to profile.faults, one counter per entry at the same index. The
    // first entry that decides to fail ends the search; later entries are then neither tested nor
    // counted for this call.
    for (size_t i = 0; i < pc.profile.faults.size(); ++i) {
        const FaultProfile& f = pc.profile.faults[i];
        FaultCounter& c = pc.fault_counters[i];
        // A fault with medium 0 fits whichever disk is inserted; any other number fits that disk
        // only.
        if (DriveIndex(f.drive) != drive || f.op != op || (f.medium != 0 && f.medium != medium)) {
            continue;
        }
        // With after_calls at 2, the first two matching calls raise calls_seen to 1 and 2 and pass
        // this entry, and the third goes on to the tests below. A call let through here can still
        // fail on a later entry.
        if (c.calls_seen < f.after_calls) {
            ++c.calls_seen;
            continue;
        }
        // Without times the fault goes on failing with no limit. With times at 1 the first failure
        // sets failures to 1, and from then on 1 >= 1 skips the entry.
        if (f.times && c.failures >= *f.times) continue;
        // With after_bytes at 1000 and 900 bytes passed, a request for 100 still fits exactly,
        // while one for 101 fails as a whole before a byte is moved. The bytes themselves are
        // added later by CountBytes, once the transfer has taken place.
        if (f.after_bytes != 0 && c.bytes_passed + request_bytes <= f.after_bytes) continue;
        ++c.failures;
        // An entry has to carry critical or dos_error, because dos_error is read without a test.
        // When both are set, critical wins.
        if (f.critical) return RaiseCritical(pc, *f.critical, drive);
        return SetResult(pc, *f.dos_error);
    }
    return 0;
}

// Called after a transfer with the count that really went through, not the count asked for, so a
// short read or write uses up only its own bytes of a fault's after_bytes.
void CountBytes(VirtualPc& pc, int drive, FaultOp op, uint64_t bytes) {
    for (size_t i = 0; i < pc.profile.faults.size(); ++i) {
        const FaultProfile& f = pc.profile.faults[i];
        if (DriveIndex(f.drive) == drive && f.op == op) pc.fault_counters[i].bytes_passed += bytes;
    }
}

// The missing argument says what ENOENT means to the caller: for an open or erase the file itself
// is absent, while for a create or a new directory it can only be the folder, hence path not
// found. Whatever isn't listed, such as EEXIST, ENOTEMPTY or EACCES, becomes access denied. The
// errno must be passed before another call can change it.
uint8_t ErrnoToDos(int err, uint8_t missing = dos_error::kFileNotFound) {
    switch (err) {
        case ENOENT:
            return missing;
        case ENOTDIR:
            return dos_error::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return dos_error::kTooManyOpenFiles;
        default:
            return dos_error::kAccessDenied;
    }
}

// Gives the lowest free handle. The size test comes first and is what makes the loop end: with
// fewer than kMaxOpenFiles in use, one handle of the table must be free. Nothing is reserved, so
// asking twice without filling the slot gives the same number.
std::optional<DosHandle> FreeHandle(const VirtualPc& pc) {
    if (pc.files.size() >= kMaxOpenFiles) return std::nullopt;
    DosHandle h = kFirstFileHandle;
    while (pc.files.count(h) != 0) ++h;
    return h;
}

// The device a name stands for in any directory and with any extension.
DeviceKind DeviceFor(const VirtualPc& pc, std::string_view path) {
    // For C:\DIR\nul.txt the cut leaves nul.txt, the part before the dot is nul, and upper case
    // makes it NUL. A name without a dot is taken whole, since substr accepts npos as a length.
    const size_t cut = path.find_last_of("\\/:");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    name = name.substr(0, name.find('.'));
    const std::string up = UpperCase(name);
    if (up == "NUL") return DeviceKind::Nul;
    // Without expanded memory this name is no device and falls through to be treated like any
    // other file name.
    if (up == "EMMXXXX0" && ExpandedMemoryPresent(pc)) return DeviceKind::ExpandedMemory;
    return DeviceKind::None;
}

// A device handle has no drive, medium or host descriptor, which is why the handle services test
// device before they touch any of those. The handle comes from FreeHandle, so emplace finds its
// slot free.
DosResult<DosHandle> OpenDevice(VirtualPc& pc, DeviceKind device, OpenMode mode,
                                std::string_view path) {
    const auto h = FreeHandle(pc);
    if (!h) return {0, SetResult(pc, dos_error::kTooManyOpenFiles)};
    OpenFile f;
    f.device = device;
    f.mode = mode;
    f.dos_path = std::string(path);
    pc.files.emplace(*h, std::move(f));
    return {*h, SetResult(pc, dos_error::kNone)};
}

// A resolved path opened as a path-only handle, to stat it or change its attributes.
struct Located {
    // Kept beside the node so that callers can open the same file again, or its parent, below the
    // same root.
    HostFd root;
    HostFd node;
    struct stat info {};
};

// O_PATH only refers to the file: it needs no read permission on it and doesn't block on a FIFO,
// so the kind can be looked at before a real open. The descriptor can't read or write. Any failure
// gives nullopt, and the caller picks the DOS error.
std::optional<Located> Locate(const Medium& m, const ResolvedPath& r) {
    Located l;
    l.root = host::OpenRoot(m);
    if (l.root.fd < 0) return std::nullopt;
    l.node = HostFd(host::OpenBelow(l.root.fd, host::Join(r.host_parent, r.host_name), O_PATH));
    if (l.node.fd < 0 || ::fstat(l.node.fd, &l.info) != 0) return std::nullopt;
    return l;
}

// True when fd is a regular file; its O_NONBLOCK is then cleared for ordinary reads.
bool OnlyRegular(int fd) {
    struct stat info {};
    // Asks the open descriptor rather than the name, so the answer holds for the very file that
    // will be read, even if the name has come to stand for something else since Locate looked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
}

// Directory and read-only come from the host's mode, the rest from the stored attribute. A regular
// file with mode 0444 and nothing stored reads as read-only plus archive; a directory with nothing
// stored gets the directory bit alone. A stored value of 0 is still a stored value, so such a file
// shows no archive bit.
uint8_t AttributesOf(int fd, const struct stat& info) {
    uint8_t attr = 0;
    if (S_ISDIR(info.st_mode)) attr |= kAttrDirectory;
    if ((info.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
    if (const auto bits = host::ReadDosAttrib(fd)) {
        attr |= *bits;
    } else if (S_ISREG(info.st_mode)) {
        attr |= kAttrArchive;  // a file nobody marked otherwise is one DOS would back up
    }
    return attr;
}

uint32_t ClusterOf(const VirtualPc& pc, int drive) {
    const Drive* d = FindDrive(pc, drive);
    return d == nullptr ? kFixedClusterBytes : d->cluster_bytes;
}

// Free-space bookkeeping for a medium whose figure the profile sets.
void Release(VirtualPc& pc, Medium& m, int drive, uint64_t bytes) {
    // No figure means the profile leaves the free space to be found elsewhere, so there is nothing
    // to keep in step here.
    if (!m.free_bytes) return;
    // Room is given back in whole clusters: with 1024-byte clusters a file of 1500 bytes returns
    // 2048. The sum is made in 64 bits and capped at UINT32_MAX, so it can't wrap round to a small
    // figure.
    const uint64_t freed = host::RoundUpToCluster(bytes, ClusterOf(pc, drive));
    m.free_bytes = static_cast<uint32_t>(std::min<uint64_t>(*m.free_bytes + freed, UINT32_MAX));
}

// Charges only the difference in whole clusters. With 1024-byte clusters, growing from 1000 to
// 1024 bytes costs nothing, while growing from 1000 to 1025 takes one more cluster.
void Resize(VirtualPc& pc, Medium& m, int drive, uint64_t old_size, uint64_t new_size) {
    if (!m.free_bytes) return;
    const uint32_t cluster = ClusterOf(pc, drive);
    const uint64_t before = host::RoundUpToCluster(old_size, cluster);
    const uint64_t after = host::RoundUpToCluster(new_size, cluster);
    if (after >= before) {
        // The charge is limited to what is left, so the unsigned figure stops at 0 instead of
        // wrapping.
        m.free_bytes = static_cast<uint32_t>(*m.free_bytes -
                                             std::min<uint64_t>(*m.free_bytes, after - before));
    } else {
        // Both sizes are already rounded, so the rounding in Release leaves this difference as it
        // is.
        Release(pc, m, drive, before - after);
    }
}

OpenFile* FindFile(VirtualPc& pc, DosHandle handle) {
    return pc.files.find(handle);
}

// The medium an open file lives on, when it is still in its drive.
Medium* FileMedium(VirtualPc& pc, const OpenFile& f) {
    // When this gives nullptr the callers answer with pc.error.io_result, so the error must have
    // been recorded before the return.
    Medium* m = detail::RequireMedium(pc, f.drive);
    if (m == nullptr) return nullptr;
    // A disk is in the drive, but not the one the file was opened on. Going on would charge the
    // free space and apply the write-protect state of the wrong disk, so the drive is reported as
    // not ready.
    if (InsertedIndex(pc, f.drive) != f.medium) {
        RaiseCritical(pc, static_cast<uint8_t>(CriticalCode::DriveNotReady), f.drive);
        return nullptr;
    }
    return m;
}

// The result is a view into path and lives no longer than it. A path ending in a separator gives
// an empty view.
std::string_view LastComponent(std::string_view path) {
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A label is one run of characters, but a directory search shows it like a file name with a dot
// after the eighth: MYDISKLABEL becomes MYDISKLA.BEL. A label of up to eight characters gets no
// dot.
std::string LabelEntryName(const std::string& label) {
    if (label.size() <= kFcbNameChars) return label;
    return label.substr(0, kFcbNameChars) + "." + label.substr(kFcbNameChars);
}

}  // namespace

// Checks run in a fixed order, since the first that fails decides the DOS code the program sees:
// mode, device, wildcards, path, injected fault, existence, kind, permission, free handle. Only
// then is the host file opened for its data, in a claimed slot that any later failure empties
// again.
DosResult<DosHandle> DosOpen(VirtualPc& pc, std::string_view path, OpenMode mode) {
    if (static_cast<uint8_t>(mode) > static_cast<uint8_t>(OpenMode::ReadWrite)) {
        return {0, SetResult(pc, dos_error::kInvalidAccessCode)};
    }
    // Tested before the path is resolved, so a device name opens even behind a directory that
    // doesn't exist.
    if (const DeviceKind dev = DeviceFor(pc, path); dev != DeviceKind::None) {
        return OpenDevice(pc, dev, mode, path);
    }
    if (detail::HasWildcards(LastComponent(path)))
        return {0, SetResult(pc, dos_error::kFileNotFound)};
    const detail::Lent<ResolvedPath> resolved = detail::LendResolvedPath(pc);
    const ResolvedPath& rv = *resolved;
    if (const uint8_t e = detail::ResolveDosPathInto(pc, path, *resolved); e != 0) return {0, e};
    const int drive = rv.drive;
    // The drive is known only once the path is resolved. Asking before the existence test lets a
    // faulty disk fail the open of a missing file too.
    if (const uint8_t e = InjectedFault(pc, drive, FaultOp::Open, 0)) return {0, e};
    if (!rv.exists) return {0, SetResult(pc, dos_error::kFileNotFound)};
    if (rv.is_directory) return {0, SetResult(pc, dos_error::kAccessDenied)};
    // The pointer is used without a null test: this relies on the path resolution above having
    // already failed for a drive with no usable medium.
    Medium* m = ReadyMedium(pc, drive);
    if (m->image) return detail::ImageOpen(pc, *m, rv, mode, FreeHandle(pc));
    auto loc = Locate(*m, rv);
    if (!loc) return {0, SetResult(pc, dos_error::kFileNotFound)};
    // The owner's write bit stands for the DOS read-only attribute. It is tested here because the
    // host's own check isn't enough: a process running as root could open such a file for writing.
    if (mode != OpenMode::Read && (loc->info.st_mode & S_IWUSR) == 0) {
        return {0, SetResult(pc, dos_error::kAccessDenied)};
    }
    const auto h = FreeHandle(pc);
    if (!h) return {0, SetResult(pc, dos_error::kTooManyOpenFiles)};
    const int flags = mode == OpenMode::Read    ? O_RDONLY
                      : mode == OpenMode::Write ? O_WRONLY
                                                : O_RDWR;
    // Only a regular file is opened: a FIFO, socket or device would block or never end.
    // The open does not wait, and the kind is checked again on what was opened.
    if (!S_ISREG(loc->info.st_mode)) return {0, SetResult(pc, dos_error::kAccessDenied)};
    OpenFileTable::Claim claim(pc.files, *h);
    OpenFile& f = claim.file();
    host::JoinInto(f.host_relative, rv.host_parent, rv.host_name);
    f.host = HostFd(host::OpenBelow(loc->root.fd, f.host_relative, flags | O_NONBLOCK));
    if (f.host.fd < 0) return {0, SetResult(pc, ErrnoToDos(errno))};
    if (!OnlyRegular(f.host.fd)) return {0, SetResult(pc, dos_error::kAccessDenied)};
    f.drive = drive;
    // Remembers which disk the file is on, so that FileMedium can tell when another has been put
    // in the drive.
    f.medium = InsertedIndex(pc, drive);
    f.mode = mode;
    f.dos_path = rv.dos_path;
    // From here on the handle is visible to the other services; every field they rely on has been
    // set above.
    claim.Keep();
    return {*h, SetResult(pc, dos_error::kNone)};
}

namespace {

// What a create does with an existing file of the name.
enum class Existing : uint8_t {
    Replace,  // 3Ch: the new content takes the name when it is closed
    Empty,    // 3Ch on the disk: emptied where it lies
    Refuse,   // 5Bh: error 80 (file exists)
};

// Host names of the new content's temporary names: .kvx-new-<pid>-<n>, the first one free.
constexpr std::string_view kTemporaryPrefix = ".kvx-new-";
// Limits both the search for a free name when the file is made and the one in TakeOldName when it
// is linked.
constexpr int kTemporaryNameTries = 1000;

// When set, NewContentFile doesn't try for a nameless file and goes straight to a temporary name.
// It is one switch for the whole process, not one per VirtualPc.
bool g_named_new_content = false;

// The process id keeps two running programs apart in the same folder; process 42 tries
// .kvx-new-42-0 first, then .kvx-new-42-1.
std::string TemporaryHostName(int n) {
    return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n);
}

// A file for the new content of folder/target, with the old file's permission bits: one
// without a name where the file system can make one, else under a temporary name made
// exclusively (O_EXCL: nothing there, and no link at the name followed).
HostFd NewContentFile(PendingReplace& pending, mode_t old_mode) {
    // The mask drops set-user-id, set-group-id and sticky bits, so only plain permissions carry
    // over. A read-only attribute asked for by the create is applied later, in CreateFile.
    const mode_t mode = (old_mode & 0777) | S_IWUSR;
    HostFd fd;
    // O_TMPFILE makes a file in this folder's file system that has no name and vanishes with its
    // last descriptor. Where that isn't supported the descriptor stays negative, which is what
    // starts the loop below.
    if (!g_named_new_content)
        fd = HostFd(::openat(pending.folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    for (int n = 0; fd.fd < 0 && n < kTemporaryNameTries; ++n) {
        const std::string name = TemporaryHostName(n);
        fd = HostFd(::openat(pending.folder.fd, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.fd >= 0) {
            // Noted at once, so that PendingReplace's destructor removes the file if a later step
            // of the create fails.
            pending.temporary = name;
        } else if (errno != EEXIST) {
            // Only a name already taken is helped by trying the next number. Leaving at once also
            // keeps errno for the caller, which turns it into a DOS code.
            break;
        }
    }
    if (fd.fd >= 0) (void)::fchmod(fd.fd, mode);  // as the old file had it, whatever the umask
    return fd;
}

// The closed content takes the old file's name in one step. Content without a name is
// given a temporary one first (linked through its descriptor), since only a name can be
// renamed. False with errno set when that fails; the old file is then as it was.
bool TakeOldName(PendingReplace& pending, int content_fd) {
    // A name may be there already, either because the content was made under one or because an
    // earlier close linked it and then failed to rename. The step is then skipped, so a repeated
    // close carries on from the rename.
    if (pending.temporary.empty()) {
        for (int n = 0; n < kTemporaryNameTries; ++n) {
            const std::string name = TemporaryHostName(n);
            // The descriptor's path is itself a symbolic link to the open file; AT_SYMLINK_FOLLOW
            // makes the new name point at that file and not at the link.
            if (::linkat(AT_FDCWD, host::FdPath(content_fd).c_str(), pending.folder.fd,
                         name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                pending.temporary = name;
                break;
            }
            if (errno != EEXIST) return false;
        }
        // Reached with no name when all tries were taken; errno is then still EEXIST from the last
        // one.
        if (pending.temporary.empty()) return false;
    }
    // Both names are in the same folder, so the rename never has to cross file systems, and the
    // target goes from the old file to the new one with no moment in which it is absent.
    if (::renameat(pending.folder.fd, pending.temporary.c_str(), pending.folder.fd,
                   pending.target.c_str()) != 0) {
        return false;
    }
    // The temporary name no longer exists; clearing it keeps the destructor from trying to unlink
    // it.
    pending.temporary.clear();
    return true;
}

// 3Ch, or 5Bh when existing files are refused.
DosResult<DosHandle> CreateFile(VirtualPc& pc, std::string_view path, uint8_t attributes,
                                Existing existing) {
    // The three public creates share this path and differ only in what they do with an existing
    // file. On the host the file is always made or opened before the attributes are applied, and
    // the claim is kept last, so a failure in between leaves no open handle behind.
    const bool exclusive = existing == Existing::Refuse;
    if (DeviceFor(pc, path) == DeviceKind::Nul)
        return OpenDevice(pc, DeviceKind::Nul, OpenMode::ReadWrite, path);
    if (detail::HasWildcards(LastComponent(path)))
        return {0, SetResult(pc, dos_error::kPathNotFound)};
    const detail::Lent<ResolvedPath> resolved = detail::LendResolvedPath(pc);
    const ResolvedPath& rv = *resolved;
    if (const uint8_t e = detail::ResolveDosPathInto(pc, path, *resolved); e != 0) return {0, e};
    const int drive = rv.drive;
    // An empty host name means the path is the root directory itself, which can't be created as a
    // file.
    if (rv.host_name.empty()) return {0, SetResult(pc, dos_error::kAccessDenied)};
    if (const uint8_t e = InjectedFault(pc, drive, FaultOp::Create, 0)) return {0, e};
    Medium* m = ReadyMedium(pc, drive);
    if (m->write_protected) return {0, WriteProtectError(pc, drive)};
    if (rv.is_directory) return {0, SetResult(pc, dos_error::kAccessDenied)};
    // This settles the usual case of a refused name; the O_EXCL open further down covers a name
    // that appears between the two.
    if (exclusive && rv.exists) return {0, SetResult(pc, dos_error::kFileExists)};
    const auto h = FreeHandle(pc);
    if (!h) return {0, SetResult(pc, dos_error::kTooManyOpenFiles)};
    if (m->image) return detail::ImageCreate(pc, *m, rv, attributes, *h);
    // Filled in its slot of the table, whose strings keep their room from earlier files.
    OpenFileTable::Claim claim(pc.files, *h);
    OpenFile& f = claim.file();
    host::JoinInto(f.host_relative, rv.host_parent, rv.host_name);
    const int root_fd = host::KeptRootFd(*m);  // the medium's own, kept for the run
    if (rv.exists) {
        auto loc = Locate(*m, rv);
        if (!loc) return {0, SetResult(pc, dos_error::kPathNotFound)};
        // The replacing rename would not look at the old file's own permission, so a read-only
        // file has to be refused here.
        if ((loc->info.st_mode & S_IWUSR) == 0 || !S_ISREG(loc->info.st_mode))
            return {0, SetResult(pc, dos_error::kAccessDenied)};
        if (existing == Existing::Empty) {
            f.host = HostFd(host::OpenBelow(root_fd, f.host_relative, O_RDWR | O_NONBLOCK));
            if (f.host.fd < 0)
                return {0, SetResult(pc, ErrnoToDos(errno, dos_error::kPathNotFound))};
            // The file is cut through the open descriptor and only after its kind has been
            // confirmed; O_TRUNC in the open would have acted before that check.
            if (!OnlyRegular(f.host.fd) || ::ftruncate(f.host.fd, 0) != 0)
                return {0, SetResult(pc, dos_error::kAccessDenied)};
            // The size was taken by Locate before the cut, since afterwards it would read as 0.
            Release(pc, *m, drive, static_cast<uint64_t>(loc->info.st_size));
        } else {
            // The old file keeps its name, its bytes and its room until the new content
            // is closed.
            PendingReplace pending;
            // The folder stays open until the close, so the temporary file and the final rename
            // refer to this same directory even if its path is renamed in the meantime.
            pending.folder = HostFd(host::OpenBelow(root_fd, rv.host_parent, O_PATH | O_DIRECTORY));
            if (pending.folder.fd < 0) return {0, SetResult(pc, dos_error::kPathNotFound)};
            pending.target = rv.host_name;
            f.host = NewContentFile(pending, loc->info.st_mode);
            if (f.host.fd < 0)
                return {0, SetResult(pc, ErrnoToDos(errno, dos_error::kPathNotFound))};
            // Ownership of the temporary name passes to the slot: from now on clearing the slot is
            // what removes it.
            f.replace = std::move(pending);
        }
    } else {
        // O_EXCL: a name that looked free must not turn out to be a link to follow.
        f.host = HostFd(host::OpenBelow(root_fd, f.host_relative, O_RDWR | O_CREAT | O_EXCL, 0666));
        // For 5Bh a name that turned up at the last moment is still error 80. For 3Ch the same
        // EEXIST goes through ErrnoToDos and becomes access denied.
        if (f.host.fd < 0 && errno == EEXIST && exclusive)
            return {0, SetResult(pc, dos_error::kFileExists)};
        if (f.host.fd < 0) return {0, SetResult(pc, ErrnoToDos(errno, dos_error::kPathNotFound))};
        detail::NoteMadeFile(pc, *m, rv.host_parent, rv.host_name);
    }
    // A new file without the attribute reads as one with the archive bit alone.
    const auto bits = static_cast<uint8_t>((attributes & kXattrBits) | kAttrArchive);
    // For an existing name the attribute is written even when it is archive alone, since the
    // emptied file may still carry hidden or system from before. For a new file that case is
    // skipped, as AttributesOf gives the same answer without it.
    if (rv.exists || bits != kAttrArchive) (void)host::WriteDosAttrib(f.host.fd, bits);
    // Host permission is checked when a file is opened, so dropping the write bits now doesn't
    // stop this handle from being written to. The next open for writing is refused.
    if ((attributes & kAttrReadOnly) != 0) {
        struct stat info {};
        if (::fstat(f.host.fd, &info) == 0)
            (void)::fchmod(f.host.fd, info.st_mode & 07777 & ~kWriteBits);
    }
    f.drive = drive;
    f.medium = InsertedIndex(pc, drive);
    f.mode = OpenMode::ReadWrite;
    f.dos_path = rv.dos_path;
    claim.Keep();
    return {*h, SetResult(pc, dos_error::kNone)};
}

}  // namespace

// Until DosClose succeeds, a reader of the name still gets the old content; a handle dropped
// without that close leaves the old file as it was.
DosResult<DosHandle> DosCreate(VirtualPc& pc, std::string_view path, uint8_t attributes) {
    return CreateFile(pc, path, attributes, Existing::Replace);
}

// Affects creates from now on; files already open keep the kind of content they were made with.
void UseNamedNewContent(bool on) {
    g_named_new_content = on;
}

// The old bytes are gone as soon as this succeeds, not at the close. In return the host file stays
// the same one, so no second copy needs room on the host disk.
DosResult<DosHandle> DosCreateInPlace(VirtualPc& pc, std::string_view path, uint8_t attributes) {
    return CreateFile(pc, path, attributes, Existing::Empty);
}

DosResult<DosHandle> DosCreateNew(VirtualPc& pc, std::string_view path, uint8_t attributes) {
    return CreateFile(pc, path, attributes, Existing::Refuse);
}

// A moved-from string may still hold its text. exchange empties it for certain, otherwise the
// source's destructor could unlink the file that now belongs to this object.
PendingReplace::PendingReplace(PendingReplace&& o) noexcept
    : folder(std::move(o.folder)),
      target(std::move(o.target)),
      temporary(std::exchange(o.temporary, std::string())) {}

// Any temporary file this object already has is removed first, while its own folder descriptor is
// still there to find it through.
PendingReplace& PendingReplace::operator=(PendingReplace&& o) noexcept {
    if (this != &o) {
        if (folder.fd >= 0 && !temporary.empty()) (void)::unlinkat(folder.fd, temporary.c_str(), 0);
        folder = std::move(o.folder);
        target = std::move(o.target);
        temporary = std::exchange(o.temporary, std::string());
    }
    return *this;
}

// Once TakeOldName has succeeded the temporary name is empty and nothing is unlinked, so this
// removes only content that never took its final name.
PendingReplace::~PendingReplace() {
    if (folder.fd >= 0 && !temporary.empty()) (void)::unlinkat(folder.fd, temporary.c_str(), 0);
}

// Answers nullopt instead of raising a DOS error, so asking has no effect on the program in the
// virtual PC. The root in the result is opened anew and belongs to the caller.
std::optional<HostPlace> HostPlaceOf(VirtualPc& pc, DosHandle handle) {
    const OpenFile* f = FindFile(pc, handle);
    if (f == nullptr || f->device != DeviceKind::None) return std::nullopt;
    // A file still waiting to replace another has none either: its name on the host leads to the
    // old content until the close.
    if (f->image_handle != 0 || f->replace)
        return std::nullopt;  // a file on a disk image has no host place
    const Medium* m = ReadyMedium(pc, f->drive);
    if (m == nullptr || InsertedIndex(pc, f->drive) != f->medium) return std::nullopt;
    HostPlace place{host::OpenRoot(*m), f->host_relative};
    if (place.root.fd < 0) return std::nullopt;
    return place;
}

// Reads until the buffer is full or the file ends. A count below the buffer size with no error is
// how the end of the file shows, and 0 means the position is at or past it.
DosResult<uint32_t> DosRead(VirtualPc& pc, DosHandle handle, std::span<uint8_t> buffer) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {0, SetResult(pc, dos_error::kInvalidHandle)};
    if (f->mode == OpenMode::Write) return {0, SetResult(pc, dos_error::kAccessDenied)};
    // A device reads as if it were at its end: no bytes and no error.
    if (f->device != DeviceKind::None) return {0, SetResult(pc, dos_error::kNone)};
    if (FileMedium(pc, *f) == nullptr) return {0, pc.error.io_result};
    // The fault is judged by the size asked for, before a byte moves, so a failing read leaves the
    // file position where it was.
    if (const uint8_t e = InjectedFault(pc, f->drive, FaultOp::Read, buffer.size())) return {0, e};
    if (f->image_handle != 0) {
        const auto read = detail::ImageRead(pc, *f, buffer);
        CountBytes(pc, f->drive, FaultOp::Read, read.value);
        return read;
    }
    // One host read may bring less than asked without being at the end, so it is repeated for the
    // rest; a signal that interrupts it is not an error.
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(f->host.fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The bytes that arrived before the failure are already in the buffer, and their count
            // is returned along with the error.
            return {static_cast<uint32_t>(done),
                    RaiseCritical(pc, static_cast<uint8_t>(CriticalCode::ReadFault), f->drive)};
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    CountBytes(pc, f->drive, FaultOp::Read, done);
    return {static_cast<uint32_t>(done), SetResult(pc, dos_error::kNone)};
}

DosResult<uint32_t> DosWrite(VirtualPc& pc, DosHandle handle, std::span<const uint8_t> data) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {0, SetResult(pc, dos_error::kInvalidHandle)};
    if (f->mode == OpenMode::Read) return {0, SetResult(pc, dos_error::kAccessDenied)};
    // A device swallows everything and reports it all as written.
    if (f->device != DeviceKind::None)
        return {static_cast<uint32_t>(data.size()), SetResult(pc, dos_error::kNone)};
    Medium* m = FileMedium(pc, *f);
    if (m == nullptr) return {0, pc.error.io_result};
    if (const uint8_t e = InjectedFault(pc, f->drive, FaultOp::Write, data.size())) return {0, e};
    if (m->write_protected) return {0, WriteProtectError(pc, f->drive)};
    if (f->image_handle != 0) {
        const auto written = detail::ImageWrite(pc, *f, data);
        CountBytes(pc, f->drive, FaultOp::Write, written.value);
        return written;
    }
    // The position and size are needed only to cut the file or to count its clusters.
    off_t pos = 0;
    uint64_t old_size = 0;
    // On a medium with no set figure an ordinary write skips both host calls. The zeros left in
    // pos and old_size do no harm then, because Resize returns at once without a figure.
    if (data.empty() || m->free_bytes) {
        struct stat info {};
        pos = ::lseek(f->host.fd, 0, SEEK_CUR);
        if (pos < 0 || ::fstat(f->host.fd, &info) != 0)
            return {0, SetResult(pc, dos_error::kAccessDenied)};
        old_size = static_cast<uint64_t>(info.st_size);
    }
    // Both flags are set before the host is touched. written makes DosClose add the archive bit,
    // and stamp_current makes it put a chosen time stamp back, since a write moves the host's
    // modification time.
    f->written = true;
    f->stamp_current = false;
    if (data.empty()) {
        // A write of no bytes sets the file's end at the current position.
        if (::ftruncate(f->host.fd, pos) != 0) return {0, SetResult(pc, dos_error::kAccessDenied)};
        // Moves the figure either way: a cut gives clusters back, and an end set beyond the old
        // one takes some.
        Resize(pc, *m, f->drive, old_size, static_cast<uint64_t>(pos));
        return {0, SetResult(pc, dos_error::kNone)};
    }
    size_t count = data.size();
    if (m->free_bytes) {
        // The file may grow into its last cluster's slack and the free clusters, no more.
        const uint32_t cluster = ClusterOf(pc, f->drive);
        // With 1024-byte clusters, a size of 1500 and 2500 bytes free, the limit is 2048 + 2 *
        // 1024 = 4096. A write of 3000 bytes at position 1500 is then cut to 2596.
        const uint64_t limit = host::RoundUpToCluster(old_size, cluster) +
                               static_cast<uint64_t>(*m->free_bytes / cluster) * cluster;
        const auto upos = static_cast<uint64_t>(pos);
        // A position at or past the limit gives 0; subtracting there would wrap to a huge unsigned
        // count.
        count = limit > upos ? static_cast<size_t>(std::min<uint64_t>(count, limit - upos)) : 0;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(f->host.fd, data.data() + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the host disk is full: a short write, as DOS gives
        done += static_cast<size_t>(n);
    }
    // Writing inside the file doesn't change its size: 50 bytes at position 100 of a 1000-byte
    // file leave it at 1000. Only what was really written counts, so a short write is charged for
    // its own length.
    Resize(pc, *m, f->drive, old_size,
           std::max<uint64_t>(old_size, static_cast<uint64_t>(pos) + done));
    CountBytes(pc, f->drive, FaultOp::Write, done);
    return {static_cast<uint32_t>(done), SetResult(pc, dos_error::kNone)};
}

DosResult<uint32_t> DosSeek(VirtualPc& pc, DosHandle handle, int64_t offset, SeekOrigin origin) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {0, SetResult(pc, dos_error::kInvalidHandle)};
    if (f->device != DeviceKind::None) return {0, SetResult(pc, dos_error::kNone)};
    if (const uint8_t e = InjectedFault(pc, f->drive, FaultOp::Seek, 0)) return {0, e};
    if (f->image_handle != 0) return detail::ImageSeek(pc, *f, offset, origin);
    // A base of -1 marks a position or size the host couldn't give; the test below turns it into
    // an error.
    int64_t base = 0;
    if (origin == SeekOrigin::Current) {
        base = ::lseek(f->host.fd, 0, SEEK_CUR);
    } else if (origin == SeekOrigin::End) {
        struct stat info {};
        base = ::fstat(f->host.fd, &info) == 0 ? info.st_size : -1;
    }
    const int64_t target = base + offset;
    // Reading the position (a move by nothing from it) needs no second seek.
    const bool moves = origin != SeekOrigin::Current || offset != 0;
    // DOS positions are unsigned 32-bit numbers. From the end of a 100-byte file, an offset of
    // -101 gives -1 and is refused without moving the position; a target beyond the end is
    // allowed.
    if (base < 0 || target < 0 || target > static_cast<int64_t>(UINT32_MAX) ||
        (moves && ::lseek(f->host.fd, static_cast<off_t>(target), SEEK_SET) < 0)) {
        return {0, SetResult(pc, dos_error::kInvalidFunction)};
    }
    return {static_cast<uint32_t>(target), SetResult(pc, dos_error::kNone)};
}

// The steps before the end work on the still open descriptor, and their order matters: attributes
// and time stamp go onto the content first, then it takes the old name, and only then is the slot
// freed.
DosStatus DosClose(VirtualPc& pc, DosHandle handle) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {SetResult(pc, dos_error::kInvalidHandle)};
    if (f->device == DeviceKind::None) {
        // A failed close leaves the handle open, so the caller may close it again.
        if (const uint8_t e = InjectedFault(pc, f->drive, FaultOp::Close, 0)) return {e};
        // Here the handle is freed whatever the image code answers, unlike the refused closes
        // before and after it.
        if (f->image_handle != 0) {
            const DosStatus closed = detail::ImageClose(pc, *f);
            pc.files.erase(handle);
            return closed;
        }
        // A file without the attribute is one with the archive bit already.
        if (f->written) {
            const auto bits = host::ReadDosAttrib(f->host.fd);
            if (bits && (*bits & kAttrArchive) == 0)
                (void)host::WriteDosAttrib(f->host.fd, static_cast<uint8_t>(*bits | kAttrArchive));
        }
        // Needed when a write came after the stamp was set, or when setting it failed at the time.
        // A stamp that is still in force isn't written again.
        if (f->stamp_set && !f->stamp_current) {
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f->stamp_unix), 0}};
            (void)::futimens(f->host.fd, times);
        }
        if (f->replace) {
            // The old file's room is given back once the new content holds its name.
            struct stat old {};
            // The old size has to be read before the rename, as the old file is unreachable by
            // this name afterwards. If the name has been erased since the create, its room was
            // dealt with then and nothing is given back here.
            const bool had_old = ::fstatat(f->replace->folder.fd, f->replace->target.c_str(), &old,
                                           AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISREG(old.st_mode);
            // The handle and the new content stay as they are on failure, so the program can close
            // again.
            if (!TakeOldName(*f->replace, f->host.fd))
                return {SetResult(pc, dos_error::kAccessDenied)};
            Drive* d = FindDrive(pc, f->drive);
            // The disk is picked by the number noted at the create, not by what is in the drive
            // now, so after a disk change the room still goes back to the right one. Numbers start
            // at 1, hence the bounds and the subtraction.
            if (had_old && d != nullptr && f->medium >= 1 &&
                static_cast<size_t>(f->medium) <= d->media.size()) {
                Release(pc, d->media[static_cast<size_t>(f->medium) - 1], f->drive,
                        static_cast<uint64_t>(old.st_size));
            }
        }
    }
    pc.files.erase(handle);
    return {SetResult(pc, dos_error::kNone)};
}

DosStatus DosErase(VirtualPc& pc, std::string_view path) {
    if (detail::HasWildcards(LastComponent(path))) return {SetResult(pc, dos_error::kFileNotFound)};
    const auto r = ResolveDosPath(pc, path);
    if (!r.ok()) return {r.error};
    const int drive = r.value.drive;
    if (const uint8_t e = InjectedFault(pc, drive, FaultOp::Erase, 0)) return {e};
    if (!r.value.exists) return {SetResult(pc, dos_error::kFileNotFound)};
    if (r.value.is_directory) return {SetResult(pc, dos_error::kAccessDenied)};
    Medium* m = ReadyMedium(pc, drive);
    if (m->write_protected) return {WriteProtectError(pc, drive)};
    if (m->image) return detail::ImageErase(pc, *m, r.value);
    // Looked up before the file goes, because its size is needed afterwards for the free-space
    // figure.
    auto loc = Locate(*m, r.value);
    if (!loc) return {SetResult(pc, dos_error::kFileNotFound)};
    // The host lets a file be unlinked by anyone who may write to its directory, whatever the
    // file's own permission, so the DOS read-only attribute must be enforced here.
    if ((loc->info.st_mode & S_IWUSR) == 0) return {SetResult(pc, dos_error::kAccessDenied)};
    const HostFd parent(host::OpenBelow(loc->root.fd, r.value.host_parent, O_PATH | O_DIRECTORY));
    if (parent.fd < 0 || ::unlinkat(parent.fd, r.value.host_name.c_str(), 0) != 0) {
        return {SetResult(pc, ErrnoToDos(errno))};
    }
    Release(pc, *m, drive, static_cast<uint64_t>(loc->info.st_size));
    return {SetResult(pc, dos_error::kNone)};
}

namespace {

// The rename of 56h; with replace an existing file of the target name is replaced in one
// step (the host's rename), so the name never stands without a file.
DosStatus RenameEntry(VirtualPc& pc, std::string_view from, std::string_view to, bool replace) {
    // Wildcards in the old name mean no such file, in the new name no such path, so the two tests
    // can't be merged.
    if (detail::HasWildcards(LastComponent(from))) return {SetResult(pc, dos_error::kFileNotFound)};
    if (detail::HasWildcards(LastComponent(to))) return {SetResult(pc, dos_error::kPathNotFound)};
    const auto src = ResolveDosPath(pc, from);
    if (!src.ok()) return {src.error};
    // The fault goes by the source drive and is asked before the target is resolved, so a faulty
    // disk answers ahead of any error in the new name.
    if (const uint8_t e = InjectedFault(pc, src.value.drive, FaultOp::Rename, 0)) return {e};
    if (!src.value.exists) return {SetResult(pc, dos_error::kFileNotFound)};
    if (src.value.host_name.empty()) return {SetResult(pc, dos_error::kAccessDenied)};
    const auto dst = ResolveDosPath(pc, to);
    if (!dst.ok()) return {dst.error};
    if (dst.value.drive != src.value.drive) return {SetResult(pc, dos_error::kNotSameDevice)};
    if (dst.value.host_name.empty()) return {SetResult(pc, dos_error::kAccessDenied)};
    // The host's rename would silently replace an existing file, so the plain rename has to refuse
    // one beforehand. With replace set only a file may take the place of a file, never a directory
    // on either side.
    if (dst.value.exists && (!replace || dst.value.is_directory || src.value.is_directory))
        return {SetResult(pc, dos_error::kAccessDenied)};
    const int drive = src.value.drive;
    Medium* m = ReadyMedium(pc, drive);
    if (m->write_protected) return {WriteProtectError(pc, drive)};
    if (m->image) return detail::ImageRename(pc, *m, src.value, dst.value, replace);
    const HostFd root = host::OpenRoot(*m);
    // The two parents are opened separately, since a rename may also move the entry to another
    // directory of the same drive.
    const HostFd sp(host::OpenBelow(root.fd, src.value.host_parent, O_PATH | O_DIRECTORY));
    const HostFd dp(host::OpenBelow(root.fd, dst.value.host_parent, O_PATH | O_DIRECTORY));
    if (sp.fd < 0 || dp.fd < 0) return {SetResult(pc, dos_error::kPathNotFound)};
    if (::renameat(sp.fd, src.value.host_name.c_str(), dp.fd, dst.value.host_name.c_str()) != 0) {
        return {SetResult(pc, ErrnoToDos(errno))};
    }
    return {SetResult(pc, dos_error::kNone)};
}

}  // namespace

DosStatus DosRename(VirtualPc& pc, std::string_view from, std::string_view to) {
    return RenameEntry(pc, from, to, false);
}

DosStatus DosReplaceFile(VirtualPc& pc, std::string_view from, std::string_view to) {
    return RenameEntry(pc, from, to, true);
}

// For a file made by DosCreate over an old one this secures the new bytes only. The old file keeps
// the name until DosClose.
DosStatus DosCommitFile(VirtualPc& pc, DosHandle handle) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {SetResult(pc, dos_error::kInvalidHandle)};
    // A disk image is written through before each call returns.
    if (f->device == DeviceKind::None && f->image_handle == 0 && ::fsync(f->host.fd) != 0) {
        return {SetResult(pc, ErrnoToDos(errno))};
    }
    return {SetResult(pc, dos_error::kNone)};
}

DosResult<uint8_t> DosGetAttributes(VirtualPc& pc, std::string_view path) {
    if (detail::HasWildcards(LastComponent(path)))
        return {0, SetResult(pc, dos_error::kFileNotFound)};
    const auto r = ResolveDosPath(pc, path);
    if (!r.ok()) return {0, r.error};
    if (!r.value.exists) return {0, SetResult(pc, dos_error::kFileNotFound)};
    if (Medium* m = ReadyMedium(pc, r.value.drive); m->image)
        return detail::ImageGetAttributes(pc, *m, r.value);
    auto loc = Locate(*ReadyMedium(pc, r.value.drive), r.value);
    if (!loc) return {0, SetResult(pc, dos_error::kFileNotFound)};
    return {AttributesOf(loc->node.fd, loc->info), SetResult(pc, dos_error::kNone)};
}

DosStatus DosSetAttributes(VirtualPc& pc, std::string_view path, uint8_t attributes) {
    if (detail::HasWildcards(LastComponent(path))) return {SetResult(pc, dos_error::kFileNotFound)};
    const auto r = ResolveDosPath(pc, path);
    if (!r.ok()) return {r.error};
    if (const uint8_t e = InjectedFault(pc, r.value.drive, FaultOp::SetAttributes, 0)) return {e};
    if (!r.value.exists || r.value.host_name.empty())
        return {SetResult(pc, dos_error::kFileNotFound)};
    // Directory and volume label describe what an entry is, so a request to set either is refused
    // as a whole, with nothing changed.
    if ((attributes & ~kSettableBits) != 0) return {SetResult(pc, dos_error::kAccessDenied)};
    Medium* m = ReadyMedium(pc, r.value.drive);
    if (m->write_protected) return {WriteProtectError(pc, r.value.drive)};
    if (m->image) return detail::ImageSetAttributes(pc, *m, r.value, attributes);
    auto loc = Locate(*m, r.value);
    if (!loc) return {SetResult(pc, dos_error::kFileNotFound)};
    mode_t mode = loc->info.st_mode & 07777;
    // Setting read-only takes all three write bits away, clearing it restores the owner's alone:
    // 0664 becomes 0444 and then 0644.
    mode = (attributes & kAttrReadOnly) != 0 ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    // The node is an O_PATH descriptor, on which fchmod fails, so the change goes through the
    // descriptor's path. That still reaches the file that was located, whatever its name stands
    // for by now.
    if (::chmod(host::FdPath(loc->node.fd).c_str(), mode) != 0) {
        return {SetResult(pc, dos_error::kAccessDenied)};
    }
    // Where the file system keeps no extended attributes the other bits are not kept.
    (void)host::WriteDosAttrib(loc->node.fd, attributes & kXattrBits);
    return {SetResult(pc, dos_error::kNone)};
}

DosResult<DosDateTime> DosGetFileDateTime(VirtualPc& pc, DosHandle handle) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {{}, SetResult(pc, dos_error::kInvalidHandle)};
    // A device has no stored time, so it answers with the present one.
    if (f->device != DeviceKind::None)
        return {DosDateTimeFromUnix(std::time(nullptr)), SetResult(pc, dos_error::kNone)};
    if (f->image_handle != 0) return detail::ImageGetFileDateTime(pc, *f);
    struct stat info {};
    if (::fstat(f->host.fd, &info) != 0) return {{}, SetResult(pc, dos_error::kInvalidHandle)};
    // A stamp the program chose is reported even after later writes have moved the host's time, as
    // DosClose will put it back.
    if (f->stamp_set) return {DosDateTimeFromUnix(f->stamp_unix), SetResult(pc, dos_error::kNone)};
    return {DosDateTimeFromUnix(info.st_mtim.tv_sec), SetResult(pc, dos_error::kNone)};
}

DosStatus DosSetFileDateTime(VirtualPc& pc, DosHandle handle, DosDateTime stamp) {
    OpenFile* f = FindFile(pc, handle);
    if (f == nullptr) return {SetResult(pc, dos_error::kInvalidHandle)};
    if (f->device != DeviceKind::None) return {SetResult(pc, dos_error::kNone)};
    Medium* m = FileMedium(pc, *f);
    if (m == nullptr) return {pc.error.io_result};
    if (const uint8_t e = InjectedFault(pc, f->drive, FaultOp::SetDateTime, 0)) return {e};
    if (m->write_protected) return {WriteProtectError(pc, f->drive)};
    if (f->image_handle != 0) return detail::ImageSetFileDateTime(pc, *f, stamp);
    // Noted before the host call, so if that fails DosClose tries once more. UTIME_OMIT leaves the
    // access time alone.
    f->stamp_set = true;
    f->stamp_unix = UnixFromDosDateTime(stamp);
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f->stamp_unix), 0}};
    if (::futimens(f->host.fd, times) != 0) return {SetResult(pc, dos_error::kAccessDenied)};
    f->stamp_current = true;
    return {SetResult(pc, dos_error::kNone)};
}

namespace {
// Copies the next pending entry into the record's result; the caller made sure one is left.
DosStatus ReportNextEntry(VirtualPc& pc, FindRecord& record) {
    // The step forward happens here and nowhere else, so an error raised before this call leaves
    // the same entry next in line.
    const FindEntry& e = record.pending[record.next++];
    record.name = e.name;
    record.attributes = e.attributes;
    record.stamp = e.stamp;
    record.size_bytes = e.size_bytes;
    return {SetResult(pc, dos_error::kNone)};
}
}  // namespace

DosStatus DosFindFirst(VirtualPc& pc, std::string_view pattern, uint8_t attribute_mask,
                       FindRecord& record) {
    // Reset before anything can fail, so after an unsuccessful search DosFindNext finds nothing
    // left over from an earlier one.
    record.pending.clear();
    record.next = 0;
    record.active = false;
    const detail::Lent<detail::FullPath> lent_full = detail::LendFullPath(pc);
    const detail::FullPath& full = *lent_full;
    detail::BuildFullPath(pc, pattern, true, *lent_full);
    if (full.error != dos_error::kNone)
        return {SetResult(
            pc, full.error == dos_error::kInvalidDrive ? full.error : dos_error::kPathNotFound)};
    // No components means the pattern is the root itself, leaving no name to search for.
    if (full.upper.empty()) return {SetResult(pc, dos_error::kPathNotFound)};
    const detail::Lent<std::string> lent_dir = detail::LendText(pc);
    std::string& dir = *lent_dir;
    dir.assign({DriveLetter(full.drive), ':', '\\'});
    for (size_t i = 0; i + 1 < full.upper.size(); ++i) {
        if (i != 0) dir += '\\';
        dir += full.upper[i];
    }
    const detail::Lent<ResolvedPath> lent_resolved = detail::LendResolvedPath(pc);
    const ResolvedPath& rv = *lent_resolved;
    if (const uint8_t e = detail::ResolveDosPathInto(pc, dir, *lent_resolved); e != 0) return {e};
    if (!rv.exists || !rv.is_directory) return {SetResult(pc, dos_error::kPathNotFound)};
    const std::string& name_pattern = full.upper.back();
    const bool root = full.upper.size() == 1;
    const int drive = rv.drive;
    if (const uint8_t e = InjectedFault(pc, drive, FaultOp::Search, 0)) return {e};
    Medium* m = ReadyMedium(pc, drive);
    if (m->image) return detail::ImageFindFirst(pc, *m, rv, name_pattern, attribute_mask, record);
    // The medium's kept handle: nothing opened here outlives the search.
    const int root_fd = host::KeptRootFd(*m);
    const detail::Lent<std::string> lent_host_dir = detail::LendText(pc);
    std::string& host_dir = *lent_host_dir;
    host::JoinInto(host_dir, rv.host_parent, rv.host_name);

    std::vector<FindEntry> found;
    // The label appears only in a root search that asks for it, and it must fit the pattern like
    // any other name.
    if ((attribute_mask & kAttrVolumeLabel) != 0 && root && !m->label.empty()) {
        FindEntry label;
        label.name = LabelEntryName(m->label);
        label.attributes = kAttrVolumeLabel;
        if (DosWildcardMatch(name_pattern, label.name)) found.push_back(label);
    }
    // A mask of exactly the label bit asks for the label and nothing else; with further bits the
    // ordinary entries follow it.
    if (attribute_mask != kAttrVolumeLabel) {
        // The root has no dot entries. Elsewhere both carry the time of the searched directory
        // itself, the parent entry included.
        if (!root && (attribute_mask & kAttrDirectory) != 0) {
            struct stat info {};
            const HostFd self(host::OpenBelow(root_fd, host_dir, O_PATH));
            if (self.fd >= 0) (void)::fstat(self.fd, &info);
            for (const char* dots : {".", ".."}) {
                FindEntry e;
                e.name = dots;
                e.attributes = kAttrDirectory;
                e.stamp = DosDateTimeFromUnix(info.st_mtim.tv_sec);
                if (DosWildcardMatch(name_pattern, e.name)) found.push_back(e);
            }
        }
        const auto listing = detail::NamedMatches(pc, *m, root_fd, host_dir, name_pattern);
        if (!listing) return {SetResult(pc, dos_error::kPathNotFound)};
        for (const detail::NamedEntry& n : *listing) {
            if (!DosWildcardMatch(name_pattern, n.dos_name)) continue;
            const HostFd node(host::OpenBelow(root_fd, host::Join(host_dir, n.entry.name), O_PATH));
            // An entry that can't be opened, for instance because it has gone since the listing,
            // is passed over without failing the search.
            if (node.fd < 0) continue;
            FindEntry e;
            e.name = n.dos_name;
            // Each special bit has to be covered by the mask: a hidden directory is left out when
            // only directories are asked for, since its hidden bit remains. Read-only and archive
            // never keep an entry out.
            e.attributes = AttributesOf(node.fd, n.entry.info);
            // Hidden, system and directory entries only when the mask asks for them.
            if ((e.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute_mask) !=
                0)
                continue;
            e.stamp = DosDateTimeFromUnix(n.entry.info.st_mtim.tv_sec);
            if (S_ISREG(n.entry.info.st_mode)) {
                e.size_bytes =
                    static_cast<uint32_t>(std::min<int64_t>(n.entry.info.st_size, UINT32_MAX));
            }
            found.push_back(e);
        }
    }
    // A pattern that fits nothing reports no more files, while a plain name reports file not
    // found.
    if (found.empty()) {
        return {SetResult(pc, detail::HasWildcards(name_pattern) ? dos_error::kNoMoreFiles
                                                                 : dos_error::kFileNotFound)};
    }
    // The whole result is collected now, so files made or erased later don't change what
    // DosFindNext reports.
    record.pending = std::move(found);
    record.active = true;
    record.drive = drive;
    return ReportNextEntry(pc, record);
}

// Walks the list DosFindFirst gathered; the host directory isn't read again. Past the last entry
// the record is made inactive, and each further call gives the same answer.
DosStatus DosFindNext(VirtualPc& pc, FindRecord& record) {
    if (!record.active || record.next >= record.pending.size()) {
        record.active = false;
        return {SetResult(pc, dos_error::kNoMoreFiles)};
    }
    if (detail::RequireMedium(pc, record.drive) == nullptr) return {pc.error.io_result};
    // A failed step leaves the record as it was, so the same entry comes next.
    if (const uint8_t e = InjectedFault(pc, record.drive, FaultOp::FindNext, 0)) return {e};
    return ReportNextEntry(pc, record);
}

DosStatus DosMakeDirectory(VirtualPc& pc, std::string_view path) {
    if (detail::HasWildcards(LastComponent(path))) return {SetResult(pc, dos_error::kPathNotFound)};
    const auto r = ResolveDosPath(pc, path);
    if (!r.ok()) return {r.error};
    // A name in use is refused the same way whether it belongs to a file or a directory.
    if (r.value.exists) return {SetResult(pc, dos_error::kAccessDenied)};
    if (const uint8_t e = InjectedFault(pc, r.value.drive, FaultOp::MakeDirectory, 0)) return {e};
    Medium* m = ReadyMedium(pc, r.value.drive);
    if (m->write_protected) return {WriteProtectError(pc, r.value.drive)};
    if (m->image) return detail::ImageMakeDirectory(pc, *m, r.value);
    const HostFd root = host::OpenRoot(*m);
    const HostFd parent(host::OpenBelow(root.fd, r.value.host_parent, O_PATH | O_DIRECTORY));
    if (parent.fd < 0) return {SetResult(pc, dos_error::kPathNotFound)};
    if (::mkdirat(parent.fd, r.value.host_name.c_str(), 0777) != 0) {
        return {SetResult(pc, ErrnoToDos(errno, dos_error::kPathNotFound))};
    }
    return {SetResult(pc, dos_error::kNone)};
}

DosStatus DosRemoveDirectory(VirtualPc& pc, std::string_view path) {
    const auto r = ResolveDosPath(pc, path);
    if (!r.ok()) return {r.error};
    if (const uint8_t e = InjectedFault(pc, r.value.drive, FaultOp::RemoveDirectory, 0)) return {e};
    if (!r.value.exists || !r.value.is_directory) return {SetResult(pc, dos_error::kPathNotFound)};
    if (r.value.host_name.empty()) return {SetResult(pc, dos_error::kAccessDenied)};
    const Drive* d = FindDrive(pc, r.value.drive);
    // The current directory is stored without its drive and leading backslash, so these are put in
    // front to compare it with the resolved path: WORK on drive C becomes C:\WORK.
    const std::string current =
        std::string{DriveLetter(r.value.drive), ':', '\\'} + d->current_directory;
    if (current == r.value.dos_path) return {SetResult(pc, dos_error::kRemoveCurrentDirectory)};
    Medium* m = ReadyMedium(pc, r.value.drive);
    if (m->write_protected) return {WriteProtectError(pc, r.value.drive)};
    if (m->image) return detail::ImageRemoveDirectory(pc, *m, r.value);
    const HostFd root = host::OpenRoot(*m);
    const HostFd parent(host::OpenBelow(root.fd, r.value.host_parent, O_PATH | O_DIRECTORY));
    // The host refuses to remove a directory that isn't empty, and ErrnoToDos turns that into
    // access denied.
    if (parent.fd < 0 || ::unlinkat(parent.fd, r.value.host_name.c_str(), AT_REMOVEDIR) != 0) {
        return {SetResult(pc, ErrnoToDos(errno, dos_error::kPathNotFound))};
    }
    return {SetResult(pc, dos_error::kNone)};
}

DosStatus DosChangeDirectory(VirtualPc& pc, std::string_view path) {
    // The whole path is tested here, not just its last part.
    if (path.empty() || detail::HasWildcards(path))
        return {SetResult(pc, dos_error::kPathNotFound)};
    const auto r = ResolveDosPath(pc, path);
    if (!r.ok()) return {r.error};
    // The disk is read to find the directory, so a fault comes before the answer.
    if (const uint8_t e = InjectedFault(pc, r.value.drive, FaultOp::ChangeDirectory, 0)) return {e};
    if (!r.value.exists || !r.value.is_directory) return {SetResult(pc, dos_error::kPathNotFound)};
    // Cuts the drive letter, colon and backslash: C:\WORK\SRC is kept as WORK\SRC, and the root as
    // an empty string. Only this drive's directory changes; the default drive stays the same.
    FindDrive(pc, r.value.drive)->current_directory = r.value.dos_path.substr(3);
    return {SetResult(pc, dos_error::kNone)};
}

namespace {
// Drive numbers count from 1 with 0 for the default drive, while the indexes used inside count
// from 0: number 3 is C:, index 2.
int DriveFromNumber(const VirtualPc& pc, int drive_number) {
    return drive_number == 0 ? pc.default_drive : drive_number - 1;
}

// On a machine with one diskette drive DOS also answers for B:, the same drive as A:.
bool PhantomDriveB(const VirtualPc& pc, int drive) {
    constexpr int kDriveB = 1;
    // A configured B: is never taken for the phantom; the lookup must find no such drive first.
    return drive == kDriveB && FindDrive(pc, drive) == nullptr && DisketteDriveCount(pc) == 1;
}
}  // namespace

// The text comes without drive letter or leading backslash, so in the root it is empty. No disk
// has to be in the drive.
DosResult<std::string> DosGetCurrentDirectory(VirtualPc& pc, int drive_number) {
    const int drive = DriveFromNumber(pc, drive_number);
    const Drive* d = FindDrive(pc, drive);
    if (d == nullptr) return {{}, SetResult(pc, dos_error::kInvalidDrive)};
    if (const uint8_t e = InjectedFault(pc, drive, FaultOp::GetDirectory, 0)) return {{}, e};
    return {d->current_directory, SetResult(pc, dos_error::kNone)};
}

DosResult<DiskFree> DosGetDiskFree(VirtualPc& pc, int drive_number) {
    const int drive = DriveFromNumber(pc, drive_number);
    const Medium* m = detail::RequireMedium(pc, drive);
    if (m == nullptr) return {{}, pc.error.io_result};
    if (m->image) return detail::ImageDiskFree(pc, *m);
    DiskFree df;
    const uint32_t cluster = ClusterOf(pc, drive);
    df.bytes_per_sector = kBytesPerSector;
    df.sectors_per_cluster = static_cast<uint16_t>(cluster / kBytesPerSector);
    // A size that can't be found counts as 0, which gives a full or empty disk instead of an
    // error.
    df.free_bytes = DriveFreeBytes(pc, drive).value_or(0);
    df.total_bytes = DriveTotalBytes(pc, drive).value_or(0);
    // Only whole clusters count: 2500 free bytes in 1024-byte clusters are 2.
    df.free_clusters = df.free_bytes / cluster;
    df.total_clusters = df.total_bytes / cluster;
    return {df, SetResult(pc, dos_error::kNone)};
}

DosResult<std::string> DosGetVolumeLabel(VirtualPc& pc, int drive_number) {
    const int drive = DriveFromNumber(pc, drive_number);
    const Medium* m = detail::RequireMedium(pc, drive);
    if (m == nullptr) return {{}, pc.error.io_result};
    if (m->image) return detail::ImageVolumeLabel(pc, drive, *m);
    // The label as stored, without the dot that DosFindFirst puts into it for a directory entry.
    return {m->label, SetResult(pc, dos_error::kNone)};
}

DosResult<uint8_t> DosIoctlIsRemovable(VirtualPc& pc, int drive_number) {
    if (GetDosVersion(pc).major < kIoctlRemovableSince.major) {
        return {0, SetResult(pc, dos_error::kInvalidFunction)};
    }
    const int drive = DriveFromNumber(pc, drive_number);
    // Must come before the drive lookup, which finds no B: and would answer with an invalid drive.
    if (PhantomDriveB(pc, drive)) return {0, SetResult(pc, dos_error::kNone)};
    const Drive* d = FindDrive(pc, drive);
    if (d == nullptr) return {0, SetResult(pc, dos_error::kInvalidDrive)};
    // The question has no answer for a network drive, so the call itself is refused.
    if (d->kind == DriveKind::Network) return {0, SetResult(pc, dos_error::kInvalidFunction)};
    const uint8_t answer = IsRemovableKind(d->kind) ? kIoctlRemovableAnswer : kIoctlFixedAnswer;
    return {answer, SetResult(pc, dos_error::kNone)};
}

DosResult<uint16_t> DosIoctlIsRemote(VirtualPc& pc, int drive_number) {
    const DosVersion v = GetDosVersion(pc);
    // The minor number matters only when the major ones are equal; a later major version passes
    // whatever its minor is.
    if (v.major < kIoctlRemoteSince.major ||
        (v.major == kIoctlRemoteSince.major && v.minor < kIoctlRemoteSince.minor)) {
        return {0, SetResult(pc, dos_error::kInvalidFunction)};
    }
    const int drive = DriveFromNumber(pc, drive_number);
    if (PhantomDriveB(pc, drive)) return {0, SetResult(pc, dos_error::kNone)};
    const Drive* d = FindDrive(pc, drive);
    if (d == nullptr) return {0, SetResult(pc, dos_error::kInvalidDrive)};
    return {static_cast<uint16_t>(d->kind == DriveKind::Network ? kIoctlRemoteBit : 0),
            SetResult(pc, dos_error::kNone)};
}

// A code with no entry here gives 0, so a caller has to be ready for an image error that has no
// DOS code.
uint8_t DosErrorOf(diskimage::FatErrorCode code) {
    switch (code) {
        case diskimage::FatErrorCode::InvalidFunction:
            return dos_error::kInvalidFunction;
        case diskimage::FatErrorCode::FileNotFound:
            return dos_error::kFileNotFound;
        case diskimage::FatErrorCode::PathNotFound:
            return dos_error::kPathNotFound;
        case diskimage::FatErrorCode::AccessDenied:
            return dos_error::kAccessDenied;
        case diskimage::FatErrorCode::InvalidHandle:
            return dos_error::kInvalidHandle;
        case diskimage::FatErrorCode::NoMoreFiles:
            return dos_error::kNoMoreFiles;
        default:
            return 0;
    }
}

}  // namespace kvx::vpc

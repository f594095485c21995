// Host file-system access below a medium's folder (openat2 with RESOLVE_IN_ROOT).

#include "platform/vpc/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kvx::vpc {

// Takes over the other handle's descriptor after closing its own, and leaves -1 behind so that the
// source's destructor closes nothing. Without the self-check, a move onto itself would close the
// descriptor and then lose it.
HostFd& HostFd::operator=(HostFd&& o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = o.fd;
        o.fd = -1;
    }
    return *this;
}

HostFd::~HostFd() {
    if (fd >= 0) ::close(fd);
}

namespace host {
namespace {
constexpr const char* kDosAttribName = "user.DOSATTRIB";
// Masks the attribute both when it is read and when it is written, so the read-only bit (0x01)
// never passes through it: 0x27 becomes 0x26.
constexpr uint8_t kXattrBits = 0x26;  // hidden, system, archive
}  // namespace

// Gives the caller a descriptor of its own for the medium's folder. The folder is opened by path
// only when nothing is kept yet or medium.folder has changed; otherwise the kept handle is
// duplicated. A failure gives a HostFd holding -1.
HostFd OpenRoot(const Medium& medium) {
    KeptRoot& kept = medium.root;
    if (!kept.handle || kept.handle->fd < 0 || kept.folder != medium.folder) {
        const int fd = ::open(medium.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return HostFd();
        kept.folder = medium.folder;
        kept.handle = std::make_shared<const HostFd>(fd);
    }
    // Asks for the close-on-exec flag again because a duplicate doesn't inherit it.
    return HostFd(::fcntl(kept.handle->fd, F_DUPFD_CLOEXEC, 0));
}

// Returns the kept descriptor itself, not a duplicate: it is borrowed, and the caller must not
// close it. Gives -1 when the folder can't be opened.
int KeptRootFd(const Medium& medium) {
    const KeptRoot& kept = medium.root;
    if (kept.handle && kept.handle->fd >= 0 && kept.folder == medium.folder) return kept.handle->fd;
    // Called for its effect of filling medium.root; the duplicate it returns is closed when this
    // function ends.
    const HostFd opened = OpenRoot(medium);
    return opened.fd < 0 || !kept.handle ? -1 : kept.handle->fd;
}

namespace {

// 0 = not yet known, 1 = openat2 works, 2 = the component walk is used.
std::atomic<int> resolve_mode{0};

constexpr int kMaxLinksFollowed = 40;  // as the kernel's own limit

// Drops empty and "." parts but keeps ".." for the walk to handle: "/a//b/./../c/" gives a, b,
// "..", c. A leading slash therefore means nothing here, and the caller must look for it where it
// matters.
std::vector<std::string> SplitRelative(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t cut = path.find('/', at);
        const std::string part =
            path.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (cut == std::string::npos) break;
        at = cut + 1;
    }
    return parts;
}

// The same resolution as openat2 with RESOLVE_IN_ROOT, done one component at a time with
// O_NOFOLLOW: ".." stops at the root, and a link is read and its target walked again
// from the root (absolute) or from the directory it lies in (relative).
int WalkBelow(int root_fd, const std::string& relative, int flags, mode_t mode) {
    // Owns a handle for each directory entered below the root, so going up for ".." is just
    // dropping the last one. root_fd stays the caller's and is never put here.
    std::vector<HostFd> stack;  // the directories walked through; empty = at the root
    auto dir = [&] { return stack.empty() ? root_fd : stack.back().fd; };
    std::vector<std::string> todo = SplitRelative(relative);
    std::reverse(todo.begin(), todo.end());  // taken from the back
    int links = 0;
    if (todo.empty()) return ::openat(root_fd, ".", flags | O_CLOEXEC, mode);
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        if (name == "..") {
            if (!stack.empty()) stack.pop_back();
            // A path that ends in ".." names a directory already held, so that directory is opened
            // through ".".
            if (todo.empty()) return ::openat(dir(), ".", flags | O_CLOEXEC, mode);
            continue;
        }
        const bool last = todo.empty();
        struct stat info {};
        if (::fstatat(dir(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing last name still goes to openat, which creates it if flags hold O_CREAT and
            // otherwise fails with ENOENT. A missing name earlier in the path is an error at once.
            if (errno == ENOENT && last)
                return ::openat(dir(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            return -1;
        }
        if (S_ISLNK(info.st_mode)) {
            // An exclusive create must fail on an existing link, even a dangling one, as open does
            // with O_CREAT and O_EXCL.
            if (last && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
                errno = EEXIST;
                return -1;
            }
            if (++links > kMaxLinksFollowed) {
                errno = ELOOP;
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir(), name.c_str(), target, sizeof target - 1);
            if (n < 0) return -1;
            // readlinkat writes no terminator, which is why one byte of the buffer was held back.
            target[n] = 0;
            if (target[0] == '/') stack.clear();
            std::vector<std::string> more = SplitRelative(target);
            for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
            // A target such as "/" or "." has no parts, so the directory reached is itself the
            // result.
            if (todo.empty()) return ::openat(dir(), ".", flags | O_CLOEXEC, mode);
            continue;
        }
        // O_NOFOLLOW keeps the kernel from following a link that took this name's place after the
        // fstatat above.
        if (last) return ::openat(dir(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        HostFd next(::openat(dir(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return -1;
        stack.push_back(std::move(next));
    }
    return -1;
}

}  // namespace

// Switching it off returns to the unknown state, so the next OpenBelow tries openat2 again.
void UseComponentWalk(bool on) {
    resolve_mode = on ? 2 : 0;
}

// Opens a path with root_fd acting as "/", through openat2 where it works and WalkBelow where it
// doesn't. Returns a descriptor the caller must close, or -1 with errno set.
int OpenBelow(int root_fd, const std::string& relative, int flags, mode_t mode) {
    // openat2 rejects a nonzero mode with EINVAL when nothing is to be created, whereas openat
    // ignores it.
    const mode_t create_mode = (flags & O_CREAT) != 0 ? mode : 0;
    if (resolve_mode != 2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.mode = create_mode;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        // The kernel answers an empty path with ENOENT, so the root itself is asked for as ".".
        const char* path = relative.empty() ? "." : relative.c_str();
        for (;;) {
            const long fd = ::syscall(SYS_openat2, root_fd, path, &how, sizeof how);
            if (fd >= 0) {
                resolve_mode = 1;
                return static_cast<int>(fd);
            }
            // The kernel gives EAGAIN when a rename or mount elsewhere kept it from proving that a
            // ".." stayed inside the root; trying again is the expected answer.
            if (errno == EAGAIN) continue;
            // Kernels before 5.6, and sandboxes that filter the call, have no openat2.
            if ((errno == ENOSYS || errno == EPERM) && resolve_mode == 0) {
                // Decided only while the mode is unknown. Once openat2 has worked, EPERM is a real
                // refusal and goes back to the caller.
                resolve_mode = 2;
                break;
            }
            return -1;
        }
    }
    return WalkBelow(root_fd, relative, flags, create_mode);
}

std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    return dir + "/" + name;
}

// Gives the same result as Join but reuses the storage of out. name must not refer to out, because
// out is overwritten before name is read.
void JoinInto(std::string& out, const std::string& dir, const std::string& name) {
    out.assign(dir);
    if (!dir.empty() && !name.empty()) out += '/';
    out += name;
}

namespace {
std::atomic<uint64_t> listings_read{0};
}  // namespace

uint64_t DirectoryListings() {
    return listings_read;
}

// Returns nullopt when the directory can't be opened and an empty list when it has no entries. The
// stream takes over fd, so closedir closes it; only a failed fdopendir leaves it to be closed by
// hand.
std::optional<std::vector<Entry>> ListDirectory(int root_fd, const std::string& relative) {
    ++listings_read;
    const int fd = OpenBelow(root_fd, relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        Entry e;
        e.name = name;
        if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            // A link is followed inside the root; one that leads nowhere is left out.
            const int target = OpenBelow(root_fd, Join(relative, name), O_PATH);
            if (target < 0) continue;
            const int rc = ::fstat(target, &e.info);
            ::close(target);
            if (rc != 0) continue;
            e.followed = true;
        } else if (::fstatat(::dirfd(dir), name.c_str(), &e.info, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry went away or could not be examined after readdir named it, so it is left
            // out and the listing goes on.
            continue;
        }
        entries.push_back(e);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting by bytes makes the result repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

namespace {

NameKind KindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return NameKind::kDirectory;
    if (S_ISREG(mode)) return NameKind::kFile;
    if (S_ISLNK(mode)) return NameKind::kLink;
    return NameKind::kOther;
}

// A link is kept only when its target can be reached inside the root.
bool LinkLeadsSomewhere(int root_fd, const std::string& relative) {
    const HostFd target(OpenBelow(root_fd, relative, O_PATH));
    struct stat info {};
    return target.fd >= 0 && ::fstat(target.fd, &info) == 0;
}

}  // namespace

// Gives nullopt both for a name that can't be opened and for a link whose target can't be reached
// below the root.
std::optional<NameKind> KindOfName(int root_fd, const std::string& relative) {
    const HostFd node(OpenBelow(root_fd, relative, O_PATH | O_NOFOLLOW));
    struct stat info {};
    if (node.fd < 0 || ::fstat(node.fd, &info) != 0) return std::nullopt;
    const NameKind kind = KindOfMode(info.st_mode);
    if (kind == NameKind::kLink && !LinkLeadsSomewhere(root_fd, relative)) return std::nullopt;
    return kind;
}

// Lists names and kinds, mostly without a stat per entry. dir_fd must be the directory that
// relative names below root_fd, since links are resolved through the path while names are read
// through the handle.
std::optional<std::vector<NameEntry>> ListNames(int root_fd, const std::string& relative,
                                                int dir_fd) {
    ++listings_read;
    // Opens the directory anew because closedir will close the descriptor, while dir_fd stays the
    // caller's; this also gives a fresh read position and works when dir_fd is path-only.
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<NameEntry> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        NameEntry e;
        e.name = name;
        switch (d->d_type) {
            case DT_DIR:
                e.kind = NameKind::kDirectory;
                break;
            case DT_REG:
                e.kind = NameKind::kFile;
                break;
            case DT_LNK:
            // Some file systems don't report a type, so these entries need a lookup of their own.
            case DT_UNKNOWN: {
                const auto kind = KindOfName(root_fd, Join(relative, e.name));
                if (!kind) continue;
                e.kind = *kind;
                break;
            }
            default:
                e.kind = NameKind::kOther;
        }
        names.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const NameEntry& a, const NameEntry& b) { return a.name < b.name; });
    return names;
}

// A path-only handle takes no attribute calls of its own: those go through its
// /proc/self/fd path, which costs a path lookup.
std::optional<uint8_t> ReadDosAttrib(int fd) {
    // Zero-filled and read one byte short, so the text is always terminated for strtoul.
    char buf[32] = {};
    ssize_t n = ::fgetxattr(fd, kDosAttribName, buf, sizeof buf - 1);
    if (n < 0 && errno == EBADF)
        n = ::getxattr(FdPath(fd).c_str(), kDosAttribName, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    // Base 16 accepts the value with or without "0x": "0x27" and "27" both give 0x26 after the
    // mask.
    const unsigned long v = std::strtoul(buf, &end, 16);
    if (end == buf) return std::nullopt;
    return static_cast<uint8_t>(v & kXattrBits);
}

bool WriteDosAttrib(int fd, uint8_t bits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", bits & kXattrBits);
    // The terminator is not stored: bits 0x21 are written as the four characters "0x20".
    const size_t length = std::char_traits<char>::length(buf);
    if (::fsetxattr(fd, kDosAttribName, buf, length, 0) == 0) return true;
    return errno == EBADF && ::setxattr(FdPath(fd).c_str(), kDosAttribName, buf, length, 0) == 0;
}

// With 2048-byte clusters, 5000 bytes become 7047 / 2048 = 3 clusters, or 6144 bytes; an empty
// file stays 0. A cluster size of 0 turns rounding off and avoids the division.
uint64_t RoundUpToCluster(uint64_t size_bytes, uint32_t cluster_bytes) {
    if (cluster_bytes == 0) return size_bytes;
    return (size_bytes + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
}

// Adds up the regular files in the whole tree, each rounded up to full clusters; directories add
// nothing. An iteration error ends the walk and the sum so far is returned, so a folder that can't
// be opened gives 0.
uint64_t UsedBytes(const std::string& folder, uint32_t cluster_bytes) {
    namespace fs = std::filesystem;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // is_regular_file follows links, so links need the second test to be left out.
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) {
            total += RoundUpToCluster(it->file_size(e2), cluster_bytes);
        }
    }
    return total;
}

}  // namespace host
}  // namespace kvx::vpc

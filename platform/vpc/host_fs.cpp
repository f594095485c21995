// Host file-system access below a medium's folder (openat2 with RESOLVE_IN_ROOT).

#include "platform/vpc/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kvx::vpc {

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
constexpr uint8_t kXattrBits = 0x26;  // hidden, system, archive
}  // namespace

HostFd OpenRoot(const Medium& medium) {
    return HostFd(::open(medium.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int OpenBelow(int root_fd, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    for (;;) {
        const long fd = ::syscall(SYS_openat2, root_fd, path, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
}

std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    return dir + "/" + name;
}

std::optional<std::vector<Entry>> ListDirectory(int root_fd, const std::string& relative) {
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
        } else if (::fstatat(::dirfd(dir), name.c_str(), &e.info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries.push_back(e);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

std::optional<uint8_t> ReadDosAttrib(int fd) {
    char buf[32] = {};
    const ssize_t n = ::getxattr(FdPath(fd).c_str(), kDosAttribName, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(buf, &end, 16);
    if (end == buf) return std::nullopt;
    return static_cast<uint8_t>(v & kXattrBits);
}

bool WriteDosAttrib(int fd, uint8_t bits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", bits & kXattrBits);
    return ::setxattr(FdPath(fd).c_str(), kDosAttribName, buf, std::char_traits<char>::length(buf),
                      0) == 0;
}

uint64_t RoundUpToCluster(uint64_t size_bytes, uint32_t cluster_bytes) {
    if (cluster_bytes == 0) return size_bytes;
    return (size_bytes + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
}

uint64_t UsedBytes(const std::string& folder, uint32_t cluster_bytes) {
    namespace fs = std::filesystem;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) {
            total += RoundUpToCluster(it->file_size(e2), cluster_bytes);
        }
    }
    return total;
}

}  // namespace host
}  // namespace kvx::vpc

// Host file-system access below a medium's folder, used only inside the virtual PC. Every
// open goes through openat2 with RESOLVE_IN_ROOT, so ".." and links (absolute or
// relative) are resolved inside the medium's folder and never reach outside it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vpc/machine.h"

namespace kvx::vpc::host {

// The medium's folder as a directory handle of its own (a duplicate of the one kept in the
// medium, opened the first time and kept for the run); fd -1 when it cannot be opened.
HostFd OpenRoot(const Medium& medium);

// The kept handle itself (OpenRoot first makes sure it is open): valid while the medium
// keeps its folder, for lookups that need no handle of their own. -1 when it cannot be
// opened.
int KeptRootFd(const Medium& medium);

// openat2(root, relative, flags, mode) resolved inside root; "" means the root itself.
// Returns the fd or -1 with errno set.
int OpenBelow(int root_fd, const std::string& relative, int flags, mode_t mode = 0);

// Resolves by a checked component walk with O_NOFOLLOW instead of openat2 (used by itself
// where the kernel has no openat2; tests turn it on to check the walk).
void UseComponentWalk(bool on);

// "/proc/self/fd/N", the path by which path-only calls (xattr, chmod) reach an open fd.
std::string FdPath(int fd);

std::string Join(const std::string& dir, const std::string& name);
// Join into out, which keeps its room (out must be neither dir nor name).
void JoinInto(std::string& out, const std::string& dir, const std::string& name);

struct Entry {
    std::string name;       // host name
    struct stat info {};    // of the entry, links followed inside the root
    bool followed = false;  // a link (or an entry of unknown kind) whose target info is
};

// The entries of a directory below the root, sorted by name, without "." and "..".
// Entries whose links lead nowhere are left out. Nothing when the directory cannot be
// opened.
std::optional<std::vector<Entry>> ListDirectory(int root_fd, const std::string& relative);
// The kind of a listed name as far as the folder itself tells it: an entry that is no
// link keeps its kind until its name is removed from the folder.
enum class NameKind : uint8_t { kDirectory, kFile, kOther, kLink };

struct NameEntry {
    std::string name;
    NameKind kind = NameKind::kOther;
};

// The names of the open directory dir_fd (below root_fd at relative), sorted, without "."
// and "..": no entry is stat'ed but links (and names of unknown kind), and links that lead
// nowhere are left out. Nothing when the directory cannot be read.
std::optional<std::vector<NameEntry>> ListNames(int root_fd, const std::string& relative,
                                                int dir_fd);

// The kind of one name below the root as ListNames gives it; nothing when it is missing or
// a link that leads nowhere.
std::optional<NameKind> KindOfName(int root_fd, const std::string& relative);

// How many directories ListDirectory and ListNames have read in this process.
uint64_t DirectoryListings();

// Hidden, system and archive bits kept in the xattr user.DOSATTRIB ("0x22"); nothing
// when the file system keeps none or the file has none.
std::optional<uint8_t> ReadDosAttrib(int fd);
bool WriteDosAttrib(int fd, uint8_t bits);

// Sum of the file sizes below a folder, each rounded up to the cluster size.
uint64_t UsedBytes(const std::string& folder, uint32_t cluster_bytes);

uint64_t RoundUpToCluster(uint64_t size_bytes, uint32_t cluster_bytes);

}  // namespace kvx::vpc::host

// DOS paths: parsing, full paths, 8.3 names and ~N aliases, and resolution of a path to a
// place below the drive's inserted medium.

#include "platform/vpc/dos_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "platform/vpc/image_drive.h"
#include "platform/vpc/internal.h"
#include "text/ascii.h"
#include "text/dos_names.h"

namespace kvx::vpc {
namespace {

namespace fs = std::filesystem;

std::string_view RightTrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Name and extension of a component, cut to 8 and 3 characters; the case is kept.
// Nothing when the component has a second dot.
std::optional<std::pair<std::string, std::string>> SplitName(std::string_view name) {
    const size_t dot = name.find('.');
    const std::string_view base = RightTrim(name.substr(0, dot));
    std::string_view ext;
    if (dot != std::string_view::npos) {
        const std::string_view rest = name.substr(dot + 1);
        if (rest.find('.') != std::string_view::npos) return std::nullopt;
        ext = RightTrim(rest);
    }
    return std::make_pair(std::string(base.substr(0, kDosNameChars)),
                          std::string(ext.substr(0, kDosExtChars)));
}

// An empty extension drops the dot as well, so "NAME." and "NAME" give the same DOS name.
std::string Compose(const std::string& base, const std::string& ext) {
    return ext.empty() ? base : base + "." + ext;
}

bool ValidPart(std::string_view part, bool wildcards) {
    return std::all_of(part.begin(), part.end(), [&](char c) {
        return IsDosNameChar(c) || (wildcards && (c == '?' || c == '*'));
    });
}

// Alias of a host name that has no 8.3 form: BASE~N.EXT with the smallest free N from
// the first one not yet tried for this BASE and EXT in the pass (next holds it), so that
// a folder of many similar names is named in one pass.
std::string MakeAlias(const std::string& host_name,
                      const std::pmr::unordered_map<std::string, std::string>& taken,
                      std::unordered_map<std::string, unsigned>& next) {
    auto filter = [](std::string_view s) {
        std::string out;
        for (char ch : s) {
            if (ch == ' ' || ch == '.') continue;
            out += IsDosNameChar(ch) ? UpperAscii(ch) : '_';
        }
        return out;
    };
    const size_t dot = host_name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    std::string base = filter(has_ext ? std::string_view(host_name).substr(0, dot) : host_name);
    std::string ext = has_ext ? filter(std::string_view(host_name).substr(dot + 1)) : "";
    if (base.empty()) base = "_";
    if (ext.size() > kDosExtChars) ext.resize(kDosExtChars);
    unsigned& first = next[base + "." + ext];
    for (unsigned n = std::max(first, 1u);; ++n) {
        const std::string suffix = "~" + std::to_string(n);
        const std::string alias = Compose(
            base.substr(0, kDosNameChars - std::min(suffix.size(), kDosNameChars)) + suffix, ext);
        if (taken.count(alias) == 0) {
            first = n + 1;
            return alias;
        }
    }
}

// A folder counts as unchanged only when its modification time is older than the read by
// more than this: file systems keep times in steps of a clock tick.
constexpr int64_t kTimeStepNs = 100'000'000;

int64_t WallClockNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t Ns(const struct timespec& t) {
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool SameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && Ns(a.st_mtim) == Ns(b.st_mtim) &&
           Ns(a.st_ctim) == Ns(b.st_ctim);
}

}  // namespace

namespace detail {

bool HasWildcards(std::string_view text) {
    return text.find_first_of("?*") != std::string_view::npos;
}

// Hands the code back so that a caller can record and return it in one expression. The
// critical-error record is left as it is.
uint8_t SetResult(VirtualPc& pc, uint8_t code) {
    pc.error.io_result = code;
    return code;
}

// Leaves two traces: the raw code in the critical record and the shifted one as I/O result. Drive
// not ready is recorded as 2 and returned as 2 + 19 = 21.
uint8_t RaiseCritical(VirtualPc& pc, uint8_t code, int drive) {
    RecordCriticalError(pc.error, code, static_cast<uint8_t>(drive));
    return SetResult(pc, static_cast<uint8_t>(code + kCriticalToDosErrorOffset));
}

// On nullptr the I/O result is already set, to invalid drive or to the critical error's code, so
// callers pass pc.error.io_result on instead of choosing a code.
Medium* RequireMedium(VirtualPc& pc, int drive) {
    Drive* d = FindDrive(pc, drive);
    if (d == nullptr) {
        SetResult(pc, dos_error::kInvalidDrive);
        return nullptr;
    }
    // Noted before the readiness test, so a removable drive that turns out not to be ready is
    // remembered too.
    if (IsRemovableKind(d->kind)) pc.last_media_drive = drive;
    Medium* m = ReadyMedium(pc, drive);
    if (m == nullptr) RaiseCritical(pc, static_cast<uint8_t>(CriticalCode::DriveNotReady), drive);
    return m;
}

}  // namespace detail

struct FolderNameCache {
    // The entries of every folder's names (made before the folders, given up after them).
    std::pmr::unsynchronized_pool_resource names;
    std::unordered_map<std::string, detail::FolderNames> folders;  // by folder key
    HostFd notify;  // the host's change reports (inotify), fd -1 when it gives none
    bool notify_opened = false;
    std::unordered_map<int, std::vector<std::string>> keys_of_watch;
    std::vector<char> events;       // read buffer for the reports
    std::string key;                // the key being looked up
    std::vector<std::string> keys;  // the keys of the watch being reported on
    std::vector<std::pair<detail::FolderNames*, std::string>> made;  // names without DOS names
    std::vector<const std::string*> fresh;                           // of one folder
    std::string path;                                                // a name below the root
};

namespace detail {
namespace {

using host::NameKind;

// What a watch reports: names made, removed or moved, and the folder itself going away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFolderGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr size_t kEventBufferBytes = 64 * 1024;

// File systems whose change reports cover every change to a folder, wherever it is made
// on this host. Network and user-space file systems report only the changes made through
// this machine's kernel, so their folders are trusted by their times only.
constexpr std::array<unsigned long, 7> kReportingFileSystems = {
    EXT4_SUPER_MAGIC, TMPFS_MAGIC,           XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC,
    F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC};

bool ReportsEveryChange(int dir_fd) {
    struct statfs fs_info {};
    if (::fstatfs(dir_fd, &fs_info) != 0) return false;
    const auto type = static_cast<unsigned long>(fs_info.f_type);
    return std::find(kReportingFileSystems.begin(), kReportingFileSystems.end(), type) !=
           kReportingFileSystems.end();
}

FolderNameCache& Cache(VirtualPc& pc) {
    if (!pc.folder_names) pc.folder_names = std::make_shared<FolderNameCache>();
    return *pc.folder_names;
}

const std::string& KeyOf(FolderNameCache& c, const Medium& medium, const std::string& host_dir) {
    c.key.assign(medium.folder.native());
    c.key += '\n';
    c.key += host_dir;
    return c.key;
}

// The key of a folder's entry name, and whether key lies in the tree of top.
std::string ChildKey(const std::string& key, std::string_view name) {
    std::string child = key;
    if (child.back() != '\n') child += '/';
    child += name;
    return child;
}

bool InTree(const std::string& key, const std::string& top) {
    if (!key.starts_with(top)) return false;
    return key.size() == top.size() || top.back() == '\n' || key[top.size()] == '/';
}

void Unwatch(FolderNameCache& c, FolderNames& f, const std::string& key) {
    if (f.watch < 0) return;
    const auto it = c.keys_of_watch.find(f.watch);
    if (it != c.keys_of_watch.end()) {
        std::erase(it->second, key);
        if (it->second.empty()) {
            (void)::inotify_rm_watch(c.notify.fd, f.watch);
            c.keys_of_watch.erase(it);
        }
    }
    f.watch = -1;
}

// A watch on the folder open as dir_fd, made before it is read so that no later change
// goes unreported.
void Watch(FolderNameCache& c, FolderNames& f, const std::string& key, int dir_fd) {
    if (!c.notify_opened) {
        c.notify = HostFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        c.notify_opened = true;
    }
    if (c.notify.fd < 0 || !ReportsEveryChange(dir_fd)) return;
    const int wd = ::inotify_add_watch(c.notify.fd, host::FdPath(dir_fd).c_str(), kWatchMask);
    if (wd < 0) return;  // no watch to spare: the folder is trusted by its times
    auto& keys = c.keys_of_watch[wd];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    f.watch = wd;
}

// The folder (and every folder below it) is read again before its next use, under a new
// watch: the old one may follow the folder to where it was moved.
void MarkTreeStale(FolderNameCache& c, const std::string& top) {
    for (auto& [key, f] : c.folders) {
        if (!InTree(key, top)) continue;
        f.stale = true;
        Unwatch(c, f, key);
    }
}

void MarkAllStale(FolderNameCache& c) {
    for (auto& [key, f] : c.folders) {
        f.stale = true;
        if (f.watch >= 0) (void)::inotify_rm_watch(c.notify.fd, f.watch);
        f.watch = -1;
    }
    c.keys_of_watch.clear();
}

// DOS names for the entries that have none yet (names sorted): the upper-case name where
// it is a free 8.3 name, then ~N aliases, as one pass over a listing gives them.
void NameNew(FolderNames& f, const std::vector<const std::string*>& fresh) {
    for (const std::string* host_name : fresh) {
        std::string up = UpperCase(*host_name);
        if (IsDosFileName(up, DosNameCase::UpperOnly) && f.host_of.count(up) == 0) {
            f.dos_of[*host_name].dos = up;
            f.host_of.emplace(std::move(up), *host_name);
        }
    }
    std::unordered_map<std::string, unsigned> next;
    for (const std::string* host_name : fresh) {
        FolderNames::Name& name = f.dos_of[*host_name];
        if (!name.dos.empty()) continue;
        name.dos = MakeAlias(*host_name, f.host_of, next);
        f.host_of.emplace(name.dos, *host_name);
    }
}

void RemoveName(FolderNames& f, decltype(FolderNames::dos_of)::iterator it) {
    if (!it->second.dos.empty()) f.host_of.erase(it->second.dos);
    f.dos_of.erase(it);
}

// The index brought to a listing (sorted by name): names gone are given up, so a new file
// may take their 8.3 name; names kept keep their DOS names for the run.
template <typename Listing, typename KindOf>
void Reindex(FolderNames& f, const Listing& listing, KindOf kind_of) {
    std::unordered_set<std::string_view> present;
    present.reserve(listing.size());
    for (const auto& e : listing) present.insert(e.name);
    for (auto it = f.dos_of.begin(); it != f.dos_of.end();) {
        const auto next = std::next(it);
        if (present.count(it->first) == 0) RemoveName(f, it);
        it = next;
    }
    std::vector<const std::string*> fresh;
    for (const auto& e : listing) {
        FolderNames::Name& name = f.dos_of[e.name];
        name.kind = kind_of(e);
        if (name.dos.empty()) fresh.push_back(&e.name);
    }
    NameNew(f, fresh);
    f.stale = false;
}

// One reported change to a name of a watched folder.
void ApplyNameChange(FolderNameCache& c, const std::string& key, FolderNames& f,
                     const inotify_event& ev,
                     std::vector<std::pair<FolderNames*, std::string>>& made) {
    const std::string_view name(ev.name);
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    auto it = f.dos_of.find(std::string(name));
    const bool had_tree = it != f.dos_of.end() && it->second.kind != NameKind::kFile &&
                          it->second.kind != NameKind::kOther;
    if (is_dir || had_tree) MarkTreeStale(c, ChildKey(key, name));
    if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        if (it != f.dos_of.end()) RemoveName(f, it);
        return;
    }
    // Made here under a name the index already holds: the machine made it and noted it
    // (a removal in between would have been reported before this).
    if ((ev.mask & IN_CREATE) != 0 && it != f.dos_of.end()) return;
    // Made or moved here: what stands at the name now (it may be gone again already, and
    // a link that leads nowhere is left out, as a listing leaves it out).
    std::optional<NameKind> kind = NameKind::kDirectory;
    if (!is_dir) {
        std::string& relative = c.path;
        relative.assign(f.host_dir);
        if (!relative.empty()) relative += '/';
        relative += name;
        kind = f.root ? host::KindOfName(f.root->fd, relative) : std::nullopt;
    }
    if (!kind) {
        if (it != f.dos_of.end()) RemoveName(f, it);
        return;
    }
    if (it != f.dos_of.end()) {
        it->second.kind = *kind;
        return;
    }
    f.dos_of[std::string(name)].kind = *kind;
    made.emplace_back(&f, name);
}

// Applies every change reported since the last call.
void Drain(FolderNameCache& c) {
    if (c.notify.fd < 0) return;
    if (c.events.empty()) c.events.resize(kEventBufferBytes);
    std::vector<std::pair<FolderNames*, std::string>>& made = c.made;
    made.clear();
    for (;;) {
        const ssize_t n = ::read(c.notify.fd, c.events.data(), c.events.size());
        if (n <= 0) break;
        // The reports lie at aligned offsets of the buffer, as the kernel writes them.
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            const auto& ev = *reinterpret_cast<const inotify_event*>(c.events.data() + at);
            at += sizeof ev + ev.len;
            if ((ev.mask & IN_Q_OVERFLOW) != 0) {
                MarkAllStale(c);
                made.clear();
                continue;
            }
            const auto watched = c.keys_of_watch.find(ev.wd);
            if (watched == c.keys_of_watch.end()) continue;
            // A copy: marking folders stale may change the watch's keys.
            c.keys = watched->second;
            if ((ev.mask & kFolderGoneMask) != 0) {
                for (const std::string& key : c.keys) MarkTreeStale(c, key);
                continue;
            }
            if (ev.len == 0) continue;
            for (const std::string& key : c.keys) {
                const auto f = c.folders.find(key);
                if (f == c.folders.end() || f->second.stale) continue;
                ApplyNameChange(c, key, f->second, ev, made);
            }
        }
        // A read that left room for another report took every report there was.
        if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= c.events.size()) break;
    }
    if (made.empty()) return;
    std::sort(made.begin(), made.end());
    made.erase(std::unique(made.begin(), made.end()), made.end());
    std::vector<const std::string*>& fresh = c.fresh;
    for (size_t i = 0; i < made.size();) {
        FolderNames& f = *made[i].first;
        fresh.clear();
        for (; i < made.size() && made[i].first == &f; ++i) {
            const auto it = f.dos_of.find(made[i].second);
            if (!f.stale && it != f.dos_of.end() && it->second.dos.empty())
                fresh.push_back(&it->first);
        }
        NameNew(f, fresh);
    }
}

bool StillValid(const FolderNames& index, const struct stat& now) {
    return SameFolder(index.folder, now) && Ns(index.folder.st_mtim) < index.read_ns - kTimeStepNs;
}

// The index of a folder, read where it is stale or cannot be trusted; reports drained.
FolderNames* Lookup(FolderNameCache& c, const Medium& medium, int root_fd,
                    const std::string& host_dir) {
    const std::string& key = KeyOf(c, medium, host_dir);
    auto it = c.folders.find(key);
    if (it != c.folders.end() && !it->second.stale && it->second.watch >= 0) return &it->second;
    const int64_t read_ns = WallClockNs();
    const HostFd dir(host::OpenBelow(root_fd, host_dir, O_RDONLY | O_DIRECTORY));
    struct stat now {};
    if (dir.fd < 0 || ::fstat(dir.fd, &now) != 0) return nullptr;
    if (it == c.folders.end()) it = c.folders.try_emplace(key, &c.names).first;
    FolderNames& f = it->second;
    if (!f.stale && f.watch < 0 && StillValid(f, now)) return &f;
    Unwatch(c, f, it->first);
    Watch(c, f, it->first, dir.fd);
    const auto listing = host::ListNames(root_fd, host_dir, dir.fd);
    if (!listing) {
        Unwatch(c, f, it->first);
        f.stale = true;
        return nullptr;
    }
    f.folder = now;
    f.read_ns = read_ns;
    f.host_dir = host_dir;
    f.root = medium.root.handle;
    Reindex(f, *listing, [](const host::NameEntry& e) { return e.kind; });
    return &f;
}

}  // namespace

const FolderNames* FolderIndex(VirtualPc& pc, const Medium& medium, int root_fd,
                               const std::string& host_dir) {
    FolderNameCache& c = Cache(pc);
    Drain(c);
    return Lookup(c, medium, root_fd, host_dir);
}

std::optional<std::vector<NamedEntry>> NamedListing(VirtualPc& pc, const Medium& medium,
                                                    int root_fd, const std::string& host_dir) {
    FolderNameCache& c = Cache(pc);
    Drain(c);
    const int64_t read_ns = WallClockNs();
    const HostFd dir(host::OpenBelow(root_fd, host_dir, O_RDONLY | O_DIRECTORY));
    struct stat before {};
    if (dir.fd < 0 || ::fstat(dir.fd, &before) != 0) return std::nullopt;
    const std::string& key = KeyOf(c, medium, host_dir);
    auto it = c.folders.try_emplace(key, &c.names).first;
    FolderNames& f = it->second;
    const bool trusted = !f.stale && (f.watch >= 0 || StillValid(f, before));
    if (!trusted) {
        Unwatch(c, f, it->first);
        Watch(c, f, it->first, dir.fd);
    }
    auto listing = host::ListDirectory(root_fd, host_dir);
    if (!listing) return std::nullopt;
    const bool known = trusted && f.dos_of.size() == listing->size() &&
                       std::all_of(listing->begin(), listing->end(), [&](const host::Entry& e) {
                           return f.dos_of.count(e.name) != 0;
                       });
    if (!known) {
        f.folder = before;
        f.read_ns = read_ns;
        f.host_dir = host_dir;
        f.root = medium.root.handle;
        Reindex(f, *listing, [](const host::Entry& e) {
            if (e.followed) return NameKind::kLink;
            if (S_ISDIR(e.info.st_mode)) return NameKind::kDirectory;
            return S_ISREG(e.info.st_mode) ? NameKind::kFile : NameKind::kOther;
        });
    }
    std::vector<NamedEntry> out;
    out.reserve(listing->size());
    for (host::Entry& e : *listing) {
        NamedEntry n;
        n.dos_name = f.dos_of.at(e.name).dos;
        n.entry = std::move(e);
        out.push_back(std::move(n));
    }
    return out;
}

void NoteMadeFile(VirtualPc& pc, const Medium& medium, const std::string& host_dir,
                  const std::string& host_name) {
    if (!pc.folder_names) return;
    FolderNameCache& c = *pc.folder_names;
    const auto it = c.folders.find(KeyOf(c, medium, host_dir));
    if (it == c.folders.end() || it->second.stale || it->second.watch < 0) return;
    FolderNames& f = it->second;
    const auto [name, made] = f.dos_of.try_emplace(host_name);
    if (!made) return;
    name->second.kind = NameKind::kFile;
    std::vector<const std::string*>& fresh = c.fresh;
    fresh.assign(1, &name->first);
    NameNew(f, fresh);
}

std::optional<std::vector<NamedEntry>> NamedMatches(VirtualPc& pc, const Medium& medium,
                                                    int root_fd, const std::string& host_dir,
                                                    const std::string& pattern) {
    if (HasWildcards(pattern)) return NamedListing(pc, medium, root_fd, host_dir);
    // The folder was resolved just before, which took the host's reports.
    const FolderNames* index = Lookup(Cache(pc), medium, root_fd, host_dir);
    if (index == nullptr) return std::nullopt;
    std::vector<NamedEntry> out;
    const auto match = index->host_of.find(pattern);
    if (match == index->host_of.end()) return out;
    NamedEntry n;
    n.entry.name = match->second;
    const HostFd node(host::OpenBelow(root_fd, host::Join(host_dir, match->second), O_PATH));
    if (node.fd < 0 || ::fstat(node.fd, &n.entry.info) != 0) return out;
    n.dos_name = pattern;
    out.push_back(std::move(n));
    return out;
}

ServiceScratch& Scratch(const VirtualPc& pc) {
    if (!pc.scratch) pc.scratch = std::make_shared<ServiceScratch>();
    return *pc.scratch;
}

void BuildFullPath(const VirtualPc& pc, std::string_view path, bool wildcards_in_last,
                   FullPath& full) {
    full.upper.clear();
    full.given.clear();
    full.error = dos_error::kNone;
    // The path is taken apart as ParseDosPath does, without a list of its parts.
    int drive = -1;
    if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) {
        drive = UpperAscii(path[0]) - 'A';
        path.remove_prefix(2);
    }
    const bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (rooted) path.remove_prefix(1);
    full.drive = drive < 0 ? pc.default_drive : drive;
    const Drive* d = FindDrive(pc, full.drive);
    if (d == nullptr) {
        full.error = dos_error::kInvalidDrive;
        return;
    }
    // Room for the current directory's levels and the path's parts (none is allocated once
    // the lists have room: names of up to 8.3 characters are kept inside their strings).
    const auto count = [](std::string_view text, auto is_separator) {
        return static_cast<size_t>(std::count_if(text.begin(), text.end(), is_separator)) + 1;
    };
    const size_t levels =
        rooted ? 0 : count(d->current_directory, [](char c) { return c == '\\'; });
    const size_t parts = count(path, [](char c) { return c == '\\' || c == '/'; });
    full.upper.reserve(levels + parts);
    full.given.reserve(levels + parts);
    if (!rooted && !d->current_directory.empty()) {
        std::string_view cur = d->current_directory;
        while (!cur.empty()) {
            const size_t cut = cur.find('\\');
            full.upper.emplace_back(cur.substr(0, cut));
            full.given.emplace_back(cur.substr(0, cut));
            cur = cut == std::string_view::npos ? std::string_view() : cur.substr(cut + 1);
        }
    }
    while (!path.empty()) {
        const size_t cut = path.find_first_of("\\/");
        const std::string_view comp = path.substr(0, cut);
        // A separator at the end leaves an empty last part, which counts for nothing.
        const bool last = cut == std::string_view::npos;
        path = last ? std::string_view() : path.substr(cut + 1);
        if (comp.empty() || comp == ".") continue;
        if (comp.find_first_not_of('.') == std::string_view::npos) {
            // ".." goes up one level and stays at the root; "..." counts as ".." too.
            if (!full.upper.empty()) {
                full.upper.pop_back();
                full.given.pop_back();
            }
            continue;
        }
        const auto split = SplitName(comp);
        const bool wild = wildcards_in_last && last;
        if (!split || split->first.empty() || !ValidPart(split->first, wild) ||
            !ValidPart(split->second, wild)) {
            full.error = dos_error::kPathNotFound;
            return;
        }
        std::string given = Compose(split->first, split->second);
        full.upper.push_back(UpperCase(given));
        full.given.push_back(std::move(given));
    }
    size_t length = 3;
    for (const std::string& part : full.upper) length += part.size() + 1;
    if (length > kMaxDosPathChars + 1) full.error = dos_error::kPathNotFound;
}

}  // namespace detail

ParsedDosPath ParseDosPath(std::string_view path) {
    ParsedDosPath parsed;
    if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) {
        parsed.drive = UpperAscii(path[0]) - 'A';
        path.remove_prefix(2);
    }
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        parsed.rooted = true;
        path.remove_prefix(1);
    }
    parsed.components.reserve(static_cast<size_t>(
        std::count_if(path.begin(), path.end(), [](char c) { return c == '\\' || c == '/'; }) + 1));
    while (!path.empty()) {
        const size_t cut = path.find_first_of("\\/");
        parsed.components.emplace_back(path.substr(0, cut));
        if (cut == std::string_view::npos) break;
        path.remove_prefix(cut + 1);
        if (path.empty()) parsed.components.emplace_back();
    }
    return parsed;
}

std::string NormaliseDosName(std::string_view name) {
    const auto split = SplitName(name);
    if (!split) return UpperCase(name);
    return UpperCase(Compose(split->first, split->second));
}

int GetDefaultDrive(const VirtualPc& pc) {
    return pc.default_drive;
}

// The drive only has to be mapped; whether a medium is ready is not checked, and the I/O result
// stays untouched.
bool SelectDrive(VirtualPc& pc, int index) {
    if (FindDrive(pc, index) == nullptr) return false;
    pc.default_drive = index;
    return true;
}

DosResult<std::string> FullDosPath(const VirtualPc& pc, std::string_view path) {
    const detail::Lent<detail::FullPath> lent = detail::LendFullPath(pc);
    const detail::FullPath& full = *lent;
    detail::BuildFullPath(pc, path, true, *lent);
    if (full.error != dos_error::kNone) return {{}, full.error};
    std::string out{DriveLetter(full.drive), ':', '\\'};
    for (size_t i = 0; i < full.upper.size(); ++i) {
        if (i != 0) out += '\\';
        out += full.upper[i];
    }
    return {out, 0};
}

DosResult<ResolvedPath> ResolveDosPath(VirtualPc& pc, std::string_view path) {
    ResolvedPath r;
    const uint8_t error = detail::ResolveDosPathInto(pc, path, r);
    if (error != 0) return {{}, error};
    return {std::move(r), error};
}

namespace detail {

uint8_t ResolveDosPathInto(VirtualPc& pc, std::string_view path, ResolvedPath& r) {
    const Lent<FullPath> lent = LendFullPath(pc);
    const FullPath& full = *lent;
    BuildFullPath(pc, path, true, *lent);
    r.drive = full.drive;
    r.dos_path.clear();
    r.host_parent.clear();
    r.host_name.clear();
    r.exists = false;
    r.is_directory = false;
    if (full.error != dos_error::kNone) return SetResult(pc, full.error);
    const Medium* medium = RequireMedium(pc, full.drive);
    if (medium == nullptr) return pc.error.io_result;
    r.dos_path.assign({DriveLetter(full.drive), ':', '\\'});
    for (size_t i = 0; i < full.upper.size(); ++i) {
        if (i != 0) r.dos_path += '\\';
        r.dos_path += full.upper[i];
    }
    if (medium->image) {
        DosResult<ResolvedPath> on_image = ResolveOnImage(pc, *medium, full, std::move(r));
        r = std::move(on_image.value);
        return on_image.error;
    }
    const int root_fd = host::KeptRootFd(*medium);
    if (root_fd < 0) return SetResult(pc, dos_error::kPathNotFound);
    // The host's reports are taken for the root too: a search below it follows.
    FolderNameCache& cache = Cache(pc);
    Drain(cache);
    if (full.upper.empty()) {
        r.exists = true;
        r.is_directory = true;
        return SetResult(pc, 0);
    }
    for (size_t i = 0; i < full.upper.size(); ++i) {
        const bool last = i + 1 == full.upper.size();
        const FolderNames* index = Lookup(cache, *medium, root_fd, r.host_parent);
        if (index == nullptr) return SetResult(pc, dos_error::kPathNotFound);
        const auto match = index->host_of.find(full.upper[i]);
        // An entry that is no link keeps its kind while the index holds its name; a link
        // is followed now, and one that leads nowhere counts as no entry.
        bool found = false;
        bool is_directory = false;
        if (match != index->host_of.end()) {
            const host::NameKind kind = index->dos_of.at(match->second).kind;
            if (kind == host::NameKind::kLink) {
                struct stat info {};
                const HostFd node(
                    host::OpenBelow(root_fd, host::Join(r.host_parent, match->second), O_PATH));
                found = node.fd >= 0 && ::fstat(node.fd, &info) == 0;
                is_directory = found && S_ISDIR(info.st_mode);
            } else {
                found = true;
                is_directory = kind == host::NameKind::kDirectory;
            }
        }
        if (!last) {
            if (!found || !is_directory) return SetResult(pc, dos_error::kPathNotFound);
            if (!r.host_parent.empty()) r.host_parent += '/';
            r.host_parent += match->second;
            continue;
        }
        if (found) {
            r.host_name = match->second;
            r.exists = true;
            r.is_directory = is_directory;
        } else {
            r.host_name = full.given[i];
        }
    }
    return SetResult(pc, 0);
}

}  // namespace detail

std::string DosNameFor(VirtualPc& pc, int drive, const std::string& host_dir,
                       const std::string& host_name) {
    const Medium* medium = ReadyMedium(pc, drive);
    if (medium == nullptr) return {};
    const HostFd root = host::OpenRoot(*medium);
    if (root.fd < 0) return {};
    const detail::FolderNames* index = detail::FolderIndex(pc, *medium, root.fd, host_dir);
    if (index == nullptr) return {};
    const auto it = index->dos_of.find(host_name);
    return it == index->dos_of.end() ? std::string() : it->second.dos;
}

std::optional<std::string> HostToDosPath(VirtualPc& pc, const std::filesystem::path& host) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(host, ec), ec);
    for (int i = 0; i < kDriveCount; ++i) {
        const Medium* medium = ReadyMedium(pc, i);
        if (medium == nullptr) continue;
        if (medium->image) {
            if (auto dos = detail::ImageHostToDos(*medium, i, target)) return dos;
            continue;
        }
        const fs::path rel = target.lexically_relative(medium->folder);
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string dos{DriveLetter(i), ':', '\\'};
        std::string host_dir;
        bool first = true;
        bool found = true;
        for (const fs::path& part : rel) {
            if (part == ".") continue;
            const std::string name = DosNameFor(pc, i, host_dir, part.string());
            if (name.empty()) {
                found = false;
                break;
            }
            if (!first) dos += '\\';
            dos += name;
            first = false;
            host_dir = host::Join(host_dir, part.string());
        }
        if (found) return dos;
    }
    return std::nullopt;
}

std::optional<std::string> InstallerDosPath(VirtualPc& pc) {
    if (!pc.installer_dos_path.empty()) return pc.installer_dos_path;
    return HostToDosPath(pc, pc.installer_file);
}

}  // namespace kvx::vpc

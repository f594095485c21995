// DOS paths: parsing, full paths, 8.3 names and ~N aliases, and resolution of a path to a
// place below the drive's inserted medium.

#include "platform/vpc/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/vpc/image_drive.h"
#include "platform/vpc/internal.h"
#include "text/ascii.h"
#include "text/dos_names.h"

namespace kvx::vpc {
namespace {

namespace fs = std::filesystem;

std::string RightTrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// Name and extension of a component, cut to 8 and 3 characters; the case is kept.
// Nothing when the component has a second dot.
std::optional<std::pair<std::string, std::string>> SplitName(std::string_view name) {
    const size_t dot = name.find('.');
    std::string base = RightTrim(name.substr(0, dot));
    std::string ext;
    if (dot != std::string_view::npos) {
        const std::string_view rest = name.substr(dot + 1);
        if (rest.find('.') != std::string_view::npos) return std::nullopt;
        ext = RightTrim(rest);
    }
    if (base.size() > kDosNameChars) base.resize(kDosNameChars);
    if (ext.size() > kDosExtChars) ext.resize(kDosExtChars);
    return std::make_pair(base, ext);
}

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
std::string MakeAlias(const std::string& host_name, const std::unordered_set<std::string>& taken,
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

// Gives every entry of a listing its DOS name, keeping the names of entries seen before
// (names: host name -> DOS name, for the run), in one pass over the listing.
void AssignDosNames(std::map<std::string, std::string>& names,
                    const std::vector<host::Entry>& listing) {
    std::unordered_set<std::string> present;
    present.reserve(listing.size());
    for (const host::Entry& e : listing) present.insert(e.name);
    // Names of entries that are gone are given up, so a new file may take its 8.3 name.
    for (auto it = names.begin(); it != names.end();) {
        it = present.count(it->first) != 0 ? std::next(it) : names.erase(it);
    }
    std::unordered_set<std::string> taken;
    taken.reserve(listing.size());
    for (const auto& [host_name, dos] : names) taken.insert(dos);
    for (const host::Entry& e : listing) {
        if (names.count(e.name) != 0) continue;
        const std::string up = UpperCase(e.name);
        if (IsDosFileName(up, DosNameCase::UpperOnly) && taken.insert(up).second) {
            names[e.name] = up;
        }
    }
    std::unordered_map<std::string, unsigned> next;
    for (const host::Entry& e : listing) {
        if (names.count(e.name) != 0) continue;
        const std::string alias = MakeAlias(e.name, taken, next);
        taken.insert(alias);
        names[e.name] = alias;
    }
}

}  // namespace

namespace detail {

bool HasWildcards(std::string_view text) {
    return text.find_first_of("?*") != std::string_view::npos;
}

uint8_t SetResult(VirtualPc& pc, uint8_t code) {
    pc.error.io_result = code;
    return code;
}

uint8_t RaiseCritical(VirtualPc& pc, uint8_t code, int drive) {
    RecordCriticalError(pc.error, code, static_cast<uint8_t>(drive));
    return SetResult(pc, static_cast<uint8_t>(code + kCriticalToDosErrorOffset));
}

Medium* RequireMedium(VirtualPc& pc, int drive) {
    Drive* d = FindDrive(pc, drive);
    if (d == nullptr) {
        SetResult(pc, dos_error::kInvalidDrive);
        return nullptr;
    }
    if (IsRemovableKind(d->kind)) pc.last_media_drive = drive;
    Medium* m = ReadyMedium(pc, drive);
    if (m == nullptr) RaiseCritical(pc, static_cast<uint8_t>(CriticalCode::DriveNotReady), drive);
    return m;
}

}  // namespace detail

struct FolderNameCache {
    std::unordered_map<std::string, detail::FolderNames> folders;  // by folder key
};

namespace detail {
namespace {

std::string FolderKey(const Medium& medium, const std::string& host_dir) {
    return medium.folder.string() + "\n" + host_dir;
}

// The folder's state now; false when it cannot be opened.
bool FolderState(int root_fd, const std::string& host_dir, struct stat& info) {
    const HostFd dir(host::OpenBelow(root_fd, host_dir, O_PATH | O_DIRECTORY));
    return dir.fd >= 0 && ::fstat(dir.fd, &info) == 0;
}

bool StillValid(const FolderNames& index, const struct stat& now) {
    return SameFolder(index.folder, now) && Ns(index.folder.st_mtim) < index.read_ns - kTimeStepNs;
}

// Indexes a listing read at read_ns of a folder in the state before.
const FolderNames& Reindex(VirtualPc& pc, const std::string& key, const struct stat& before,
                           int64_t read_ns, const std::vector<host::Entry>& listing) {
    auto& names = pc.aliases[key];
    AssignDosNames(names, listing);
    if (!pc.folder_names) pc.folder_names = std::make_shared<FolderNameCache>();
    FolderNames& index = pc.folder_names->folders[key];
    index.folder = before;
    index.read_ns = read_ns;
    index.host_of.clear();
    index.dos_of.clear();
    index.host_of.reserve(listing.size());
    index.dos_of.reserve(listing.size());
    for (const host::Entry& e : listing) {
        const std::string& dos = names[e.name];
        index.host_of.emplace(dos, e.name);
        index.dos_of.emplace(e.name, dos);
    }
    return index;
}

const FolderNames* CachedIndex(VirtualPc& pc, const std::string& key) {
    if (!pc.folder_names) return nullptr;
    const auto it = pc.folder_names->folders.find(key);
    return it == pc.folder_names->folders.end() ? nullptr : &it->second;
}

}  // namespace

const FolderNames* FolderIndex(VirtualPc& pc, const Medium& medium, int root_fd,
                               const std::string& host_dir) {
    const std::string key = FolderKey(medium, host_dir);
    const int64_t read_ns = WallClockNs();
    struct stat before {};
    if (!FolderState(root_fd, host_dir, before)) return nullptr;
    if (const FolderNames* index = CachedIndex(pc, key); index && StillValid(*index, before)) {
        return index;
    }
    const auto listing = host::ListDirectory(root_fd, host_dir);
    if (!listing) return nullptr;
    return &Reindex(pc, key, before, read_ns, *listing);
}

std::optional<std::vector<NamedEntry>> NamedListing(VirtualPc& pc, const Medium& medium,
                                                    int root_fd, const std::string& host_dir) {
    const std::string key = FolderKey(medium, host_dir);
    const int64_t read_ns = WallClockNs();
    struct stat before {};
    if (!FolderState(root_fd, host_dir, before)) return std::nullopt;
    auto listing = host::ListDirectory(root_fd, host_dir);
    if (!listing) return std::nullopt;
    const FolderNames* index = CachedIndex(pc, key);
    const bool known =
        index && StillValid(*index, before) && index->dos_of.size() == listing->size() &&
        std::all_of(listing->begin(), listing->end(),
                    [&](const host::Entry& e) { return index->dos_of.count(e.name) != 0; });
    if (!known) index = &Reindex(pc, key, before, read_ns, *listing);
    std::vector<NamedEntry> out;
    out.reserve(listing->size());
    for (host::Entry& e : *listing) {
        NamedEntry n;
        n.dos_name = index->dos_of.at(e.name);
        n.entry = std::move(e);
        out.push_back(std::move(n));
    }
    return out;
}

FullPath BuildFullPath(const VirtualPc& pc, std::string_view path, bool wildcards_in_last) {
    FullPath full;
    const ParsedDosPath parsed = ParseDosPath(path);
    full.drive = parsed.drive < 0 ? pc.default_drive : parsed.drive;
    const Drive* d = FindDrive(pc, full.drive);
    if (d == nullptr) {
        full.error = dos_error::kInvalidDrive;
        return full;
    }
    if (!parsed.rooted && !d->current_directory.empty()) {
        std::string_view cur = d->current_directory;
        while (!cur.empty()) {
            const size_t cut = cur.find('\\');
            const std::string part(cur.substr(0, cut));
            full.upper.push_back(part);
            full.given.push_back(part);
            cur = cut == std::string_view::npos ? std::string_view() : cur.substr(cut + 1);
        }
    }
    for (size_t i = 0; i < parsed.components.size(); ++i) {
        const std::string& comp = parsed.components[i];
        const bool last = i + 1 == parsed.components.size();
        if (comp.empty() || comp == ".") continue;
        if (comp.find_first_not_of('.') == std::string::npos) {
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
            return full;
        }
        const std::string given = Compose(split->first, split->second);
        full.given.push_back(given);
        full.upper.push_back(UpperCase(given));
    }
    size_t length = 3;
    for (const std::string& part : full.upper) length += part.size() + 1;
    if (length > kMaxDosPathChars + 1) full.error = dos_error::kPathNotFound;
    return full;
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

bool SelectDrive(VirtualPc& pc, int index) {
    if (FindDrive(pc, index) == nullptr) return false;
    pc.default_drive = index;
    return true;
}

DosResult<std::string> FullDosPath(const VirtualPc& pc, std::string_view path) {
    const detail::FullPath full = detail::BuildFullPath(pc, path, true);
    if (full.error != dos_error::kNone) return {{}, full.error};
    std::string out{DriveLetter(full.drive), ':', '\\'};
    for (size_t i = 0; i < full.upper.size(); ++i) {
        if (i != 0) out += '\\';
        out += full.upper[i];
    }
    return {out, 0};
}

DosResult<ResolvedPath> ResolveDosPath(VirtualPc& pc, std::string_view path) {
    using detail::SetResult;
    const detail::FullPath full = detail::BuildFullPath(pc, path, true);
    if (full.error != dos_error::kNone) return {{}, SetResult(pc, full.error)};
    ResolvedPath r;
    r.drive = full.drive;
    const Medium* medium = detail::RequireMedium(pc, full.drive);
    if (medium == nullptr) return {{}, pc.error.io_result};
    r.dos_path = FullDosPath(pc, path).value;
    if (medium->image) return detail::ResolveOnImage(pc, *medium, full, std::move(r));
    const HostFd root = host::OpenRoot(*medium);
    if (root.fd < 0) return {{}, SetResult(pc, dos_error::kPathNotFound)};
    if (full.upper.empty()) {
        r.exists = true;
        r.is_directory = true;
        return {r, SetResult(pc, 0)};
    }
    for (size_t i = 0; i < full.upper.size(); ++i) {
        const bool last = i + 1 == full.upper.size();
        const detail::FolderNames* index = detail::FolderIndex(pc, *medium, root.fd, r.host_parent);
        if (index == nullptr) return {{}, SetResult(pc, dos_error::kPathNotFound)};
        const auto match = index->host_of.find(full.upper[i]);
        // The entry's own facts are read now: only its name comes from the index. A link
        // that leads nowhere counts as no entry.
        struct stat info {};
        bool found = false;
        if (match != index->host_of.end()) {
            const HostFd node(
                host::OpenBelow(root.fd, host::Join(r.host_parent, match->second), O_PATH));
            found = node.fd >= 0 && ::fstat(node.fd, &info) == 0;
        }
        if (!last) {
            if (!found || !S_ISDIR(info.st_mode)) {
                return {{}, SetResult(pc, dos_error::kPathNotFound)};
            }
            r.host_parent = host::Join(r.host_parent, match->second);
            continue;
        }
        if (found) {
            r.host_name = match->second;
            r.exists = true;
            r.is_directory = S_ISDIR(info.st_mode);
        } else {
            r.host_name = full.given[i];
        }
    }
    return {r, SetResult(pc, 0)};
}

std::string DosNameFor(VirtualPc& pc, int drive, const std::string& host_dir,
                       const std::string& host_name) {
    const Medium* medium = ReadyMedium(pc, drive);
    if (medium == nullptr) return {};
    const HostFd root = host::OpenRoot(*medium);
    if (root.fd < 0) return {};
    const detail::FolderNames* index = detail::FolderIndex(pc, *medium, root.fd, host_dir);
    if (index == nullptr) return {};
    const auto it = index->dos_of.find(host_name);
    return it == index->dos_of.end() ? std::string() : it->second;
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

// DOS paths: parsing, full paths, 8.3 names and ~N aliases, and resolution of a path to a
// place below the drive's inserted medium.

#include "platform/vpc/dos_path.h"

#include <algorithm>
#include <set>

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

// Alias of a host name that has no 8.3 form: BASE~N.EXT with the smallest free N.
std::string MakeAlias(const std::string& host_name, const std::set<std::string>& taken) {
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
    for (unsigned n = 1;; ++n) {
        const std::string suffix = "~" + std::to_string(n);
        const std::string alias = Compose(
            base.substr(0, kDosNameChars - std::min(suffix.size(), kDosNameChars)) + suffix, ext);
        if (taken.count(alias) == 0) return alias;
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

std::optional<std::vector<NamedEntry>> NamedListing(VirtualPc& pc, const Medium& medium,
                                                    int root_fd, const std::string& host_dir) {
    auto listing = host::ListDirectory(root_fd, host_dir);
    if (!listing) return std::nullopt;
    auto& names = pc.aliases[medium.folder.string() + "\n" + host_dir];
    // Names of entries that are gone are given up, so a new file may take its 8.3 name.
    for (auto it = names.begin(); it != names.end();) {
        const bool present = std::any_of(listing->begin(), listing->end(),
                                         [&](const host::Entry& e) { return e.name == it->first; });
        it = present ? std::next(it) : names.erase(it);
    }
    std::set<std::string> taken;
    for (const auto& [host_name, dos] : names) taken.insert(dos);
    for (const host::Entry& e : *listing) {
        if (names.count(e.name) != 0) continue;
        const std::string up = UpperCase(e.name);
        if (IsDosFileName(up, DosNameCase::UpperOnly) && taken.insert(up).second) {
            names[e.name] = up;
        }
    }
    for (const host::Entry& e : *listing) {
        if (names.count(e.name) != 0) continue;
        const std::string alias = MakeAlias(e.name, taken);
        taken.insert(alias);
        names[e.name] = alias;
    }
    std::vector<NamedEntry> out;
    out.reserve(listing->size());
    for (host::Entry& e : *listing) {
        NamedEntry n;
        n.dos_name = names[e.name];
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
    const HostFd root = host::OpenRoot(*medium);
    if (root.fd < 0) return {{}, SetResult(pc, dos_error::kPathNotFound)};
    if (full.upper.empty()) {
        r.exists = true;
        r.is_directory = true;
        return {r, SetResult(pc, 0)};
    }
    for (size_t i = 0; i < full.upper.size(); ++i) {
        const bool last = i + 1 == full.upper.size();
        const auto listing = detail::NamedListing(pc, *medium, root.fd, r.host_parent);
        if (!listing) return {{}, SetResult(pc, dos_error::kPathNotFound)};
        const auto match =
            std::find_if(listing->begin(), listing->end(),
                         [&](const detail::NamedEntry& e) { return e.dos_name == full.upper[i]; });
        if (!last) {
            if (match == listing->end() || !S_ISDIR(match->entry.info.st_mode)) {
                return {{}, SetResult(pc, dos_error::kPathNotFound)};
            }
            r.host_parent = host::Join(r.host_parent, match->entry.name);
            continue;
        }
        if (match != listing->end()) {
            r.host_name = match->entry.name;
            r.exists = true;
            r.is_directory = S_ISDIR(match->entry.info.st_mode);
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
    const auto listing = detail::NamedListing(pc, *medium, root.fd, host_dir);
    if (!listing) return {};
    for (const auto& e : *listing) {
        if (e.entry.name == host_name) return e.dos_name;
    }
    return {};
}

std::optional<std::string> HostToDosPath(VirtualPc& pc, const std::filesystem::path& host) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(host, ec), ec);
    for (int i = 0; i < kDriveCount; ++i) {
        const Medium* medium = ReadyMedium(pc, i);
        if (medium == nullptr) continue;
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
    return HostToDosPath(pc, pc.installer_file);
}

}  // namespace kvx::vpc

// The file queue: name match, selection, group closure, the queue operations over the
// catalogue (with an index by name and by group, so long catalogues stay fast) and the
// script commands and size words built on them.
#include "library/queue.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <unordered_map>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/messages.h"

namespace kvx::library {

// The queue has two halves: the queue fields of each entry and a set of selected groups that is
// created on first need; an entry is taken when either half selects it. Pattern operations split
// names DOS-style and look them up through a cached index, group operations use the same index by
// group number, and both then write the entries' fields. The size words read the result: QueueSize
// first closes the group set over required groups, then sums the selected entries and remembers
// the sum. That memory relies on drives.queue_changed, which the operations here do not raise, as
// they receive just the catalogue.
constexpr size_t kGroupCount = 256;

// Entries by name (for patterns without wildcards) and by member group, as indexes into
// the catalogue's entries.
struct QueueIndex {
    // The number of catalogue entries at the time of building. Index compares only this figure, so
    // names and member groups must stay as they are while the count is unchanged.
    size_t entry_count = 0;
    // Key: the base, a dot and the extension as the match splits them.
    std::unordered_map<std::string, std::vector<uint32_t>> by_name;
    // Entries whose own names hold wildcard characters: always matched one by one.
    std::vector<uint32_t> wild_names;
    // Slot g holds the entries of group g in ascending order. Slot 0 stays empty, because 0 in a
    // record means an unused group slot.
    std::array<std::vector<uint32_t>, kGroupCount> by_group;
};

namespace {

struct MatchParts {
    std::string base;
    std::string extension;
};

// The filler counts as a wildcard too: a name or pattern that holds it literally matches more than
// itself, so it cannot be looked up by an exact key.
bool IsWildcard(char c) {
    return c == '?' || c == '*' || c == kMatchFiller;
}

bool HasWildcard(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsWildcard);
}

// The first "*" removed and the part then filled to its width.
void ExpandStar(std::string& part, size_t width) {
    const size_t star = part.find('*');
    if (star == std::string::npos) return;
    // What follows the star moves left before the fill: "A*B" at width 8 becomes "AB" and six
    // fillers. A second star stays in the part, and as MatchesAnything does not know it, it then
    // stands for itself.
    part.erase(star, 1);
    if (part.size() < width) part.append(width - part.size(), kMatchFiller);
}

// Cut to 12 characters, directory part dropped, base before the first dot (8 characters)
// and extension after the last dot (3 characters), each with its "*" expanded.
MatchParts SplitForMatch(std::string_view text) {
    // The cut comes before the directory is dropped, so a long directory eats into the name:
    // "C:\DIR\FILE.TXT" is cut to "C:\DIR\FILE." and gives the base "FILE" with an empty
    // extension.
    text = text.substr(0, kMatchTextChars);
    if (const size_t slash = text.rfind('\\'); slash != std::string_view::npos) {
        text.remove_prefix(slash + 1);
    }
    MatchParts parts;
    // Without a dot, find returns npos and min takes the whole text as the base.
    parts.base = std::string(text.substr(0, std::min(text.find('.'), text.size())));
    if (parts.base.size() > kMatchBaseChars) parts.base.resize(kMatchBaseChars);
    // The first dot ends the base and the last one starts the extension, so "A.B.C" gives "A" and
    // "C" and the middle is lost. "NAME." and "NAME" split alike, both with an empty extension.
    if (const size_t dot = text.rfind('.'); dot != std::string_view::npos) {
        parts.extension = std::string(text.substr(dot + 1, kMatchExtensionChars));
    }
    // The stars are expanded after the cut to width, so a star in the ninth place of a base is
    // already gone and adds no filler.
    ExpandStar(parts.base, kMatchBaseChars);
    ExpandStar(parts.extension, kMatchExtensionChars);
    return parts;
}

bool MatchesAnything(char c) {
    return c == '?' || c == kMatchFiller;
}

// The shorter part against the longer: equal characters or a wildcard on either side,
// and only wildcards beyond the shorter one. An empty part matches only an empty part.
bool PartsMatch(const std::string& a, const std::string& b) {
    const std::string& s = a.size() <= b.size() ? a : b;
    const std::string& g = a.size() <= b.size() ? b : a;
    // This is why "*.*" passes over a name without an extension: its extension part is three
    // fillers, and fillers do not match an empty part.
    if (s.empty()) return g.empty();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != g[i] && !MatchesAnything(s[i]) && !MatchesAnything(g[i])) return false;
    }
    // "AB" against "AB" with six fillers matches, since the rest is all wildcards; "AB" against
    // "ABC" does not, since C is none.
    return std::all_of(g.begin() + static_cast<std::ptrdiff_t>(s.size()), g.end(), MatchesAnything);
}

// Neither part can contain a dot after SplitForMatch, so two different pairs of parts cannot give
// the same key.
std::string NameKey(const MatchParts& parts) {
    return parts.base + '.' + parts.extension;
}

// Entries are visited in ascending order, so each list in the index is ascending as well;
// MatchingEntries needs that for its merge.
std::shared_ptr<const QueueIndex> BuildIndex(const LibraryCatalogue& catalogue) {
    auto index = std::make_shared<QueueIndex>();
    const auto& entries = catalogue.file_entries;
    index->entry_count = entries.size();
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const std::string name = FileNameOf(entries[i]);
        // The test looks at the same leading characters that SplitForMatch keeps; a wildcard
        // beyond them has no effect on the match and need not make the entry a slow one.
        if (HasWildcard(name.substr(0, kMatchTextChars))) {
            index->wild_names.push_back(i);
        } else {
            index->by_name[NameKey(SplitForMatch(name))].push_back(i);
        }
        const auto& groups = entries[i].record.member_groups;
        for (size_t k = 0; k < groups.size(); ++k) {
            const uint8_t g = groups[k];
            // A group named twice in one record lists the entry once.
            if (g == 0 || std::find(groups.begin(), groups.begin() + k, g) != groups.begin() + k) {
                continue;
            }
            index->by_group[g].push_back(i);
        }
    }
    return index;
}

// Builds the index on first use and again when the number of entries has changed. It writes the
// cache even through a const catalogue, and the reference returned holds until the next rebuild.
const QueueIndex& Index(const LibraryCatalogue& catalogue) {
    if (!catalogue.queue_index ||
        catalogue.queue_index->entry_count != catalogue.file_entries.size()) {
        catalogue.queue_index = BuildIndex(catalogue);
    }
    return *catalogue.queue_index;
}

bool InSelectedGroup(const LibraryCatalogue& catalogue, const FileEntry& entry) {
    if (!catalogue.selected_groups) return false;
    const auto& selected = *catalogue.selected_groups;
    return std::any_of(entry.record.member_groups.begin(), entry.record.member_groups.end(),
                       [&](uint8_t g) { return g != 0 && selected.test(g); });
}

// Creates the set when it is missing. EmptySelectedGroups clears the bits but keeps an existing
// set, and GroupClosure and InSelectedGroup treat a missing set as no group selected.
std::bitset<kGroupCount>& SelectedGroups(LibraryCatalogue& catalogue) {
    if (!catalogue.selected_groups) catalogue.selected_groups.emplace();
    return *catalogue.selected_groups;
}

void EmptySelectedGroups(LibraryCatalogue& catalogue) {
    if (catalogue.selected_groups) catalogue.selected_groups->reset();
}

}  // namespace

bool MatchFileName(std::string_view name, std::string_view pattern) {
    const MatchParts n = SplitForMatch(name);
    const MatchParts p = SplitForMatch(pattern);
    return PartsMatch(n.base, p.base) && PartsMatch(n.extension, p.extension);
}

bool LibraryExists(const LibraryCatalogue& catalogue) {
    return catalogue.library_in_package || catalogue.library_parts;
}

// QueueByPattern, QueueGroup and QueueAll copy default_handling into queued_handling, so an entry
// whose default is 0 is selected through its groups alone.
bool IsSelected(const LibraryCatalogue& catalogue, const FileEntry& entry) {
    return entry.record.queued_handling != 0 || InSelectedGroup(catalogue, entry);
}

void GroupClosure(LibraryCatalogue& catalogue) {
    if (!catalogue.selected_groups) return;
    const QueueIndex& index = Index(catalogue);
    auto& selected = *catalogue.selected_groups;
    // Every selected group's files are visited once; a group they require joins the work.
    std::vector<uint8_t> work;
    for (size_t g = 1; g < kGroupCount; ++g) {
        if (selected.test(g)) work.push_back(static_cast<uint8_t>(g));
    }
    // A group enters the work list once, either at the start or when its bit is first set, so
    // circular requirements end too: if 1 requires 2 and 2 requires 1, 2 is added on the first
    // round and nothing on the second.
    while (!work.empty()) {
        const uint8_t group = work.back();
        work.pop_back();
        for (uint32_t i : index.by_group[group]) {
            for (uint8_t required : catalogue.file_entries[i].record.required_groups) {
                if (required != 0 && !selected.test(required)) {
                    selected.set(required);
                    work.push_back(required);
                }
            }
        }
    }
}

void EndOfInstallQueue(LibraryCatalogue& catalogue) {
    EmptySelectedGroups(catalogue);
    for (FileEntry& e : catalogue.file_entries) e.queued_directory = 0;
}

std::vector<uint32_t> MatchingEntries(const LibraryCatalogue& catalogue, std::string_view pattern) {
    const auto& entries = catalogue.file_entries;
    std::vector<uint32_t> out;
    // A wildcard pattern has no single key, so each entry is matched in turn, which also gives the
    // result in ascending order.
    if (HasWildcard(pattern.substr(0, kMatchTextChars))) {
        for (uint32_t i = 0; i < entries.size(); ++i) {
            if (MatchFileName(FileNameOf(entries[i]), pattern)) out.push_back(i);
        }
        return out;
    }
    const QueueIndex& index = Index(catalogue);
    if (auto it = index.by_name.find(NameKey(SplitForMatch(pattern))); it != index.by_name.end()) {
        out = it->second;
    }
    // From here on the list has two ascending runs: exact hits, then names that hold wildcards
    // themselves. An entry is in by_name or in wild_names but not in both, so no index appears
    // twice, and the merge turns {2, 7} and {4} into {2, 4, 7}.
    const size_t exact = out.size();
    for (uint32_t i : index.wild_names) {
        if (MatchFileName(FileNameOf(entries[i]), pattern)) out.push_back(i);
    }
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(exact), out.end());
    return out;
}

bool FileIsInLibrary(const LibraryCatalogue& catalogue, std::string_view pattern) {
    return !MatchingEntries(catalogue, UpperCase(pattern.substr(0, kMaxLibraryPatternChars)))
                .empty();
}

size_t QueueByPattern(LibraryCatalogue& catalogue, std::string_view pattern) {
    pattern = pattern.substr(0, kMatchTextChars);
    const std::vector<uint32_t> matches = MatchingEntries(catalogue, pattern);
    const QueueOptions& options = catalogue.queue_options;
    for (uint32_t i : matches) {
        FileEntry& e = catalogue.file_entries[i];
        e.record.queued_handling = e.record.default_handling;
        // Only the group bits are set here. The files of those groups keep their own handling,
        // directory and media, and count as selected through IsSelected; what their groups require
        // in turn is added later by GroupClosure.
        for (uint8_t required : e.record.required_groups) {
            if (required != 0) SelectedGroups(catalogue).set(required);
        }
        e.queued_directory = options.directory;
        e.queued_media = options.media;
    }
    return matches.size();
}

// An entry that also belongs to a selected group remains selected after this, because IsSelected
// looks at the group set as well.
size_t UnqueueByPattern(LibraryCatalogue& catalogue, std::string_view pattern) {
    pattern = pattern.substr(0, kMatchTextChars);
    const std::vector<uint32_t> matches = MatchingEntries(catalogue, pattern);
    for (uint32_t i : matches) {
        FileEntry& e = catalogue.file_entries[i];
        e.record.queued_handling = 0;
        e.queued_directory = 0;
        e.queued_media = 0;
    }
    return matches.size();
}

void QueueGroup(LibraryCatalogue& catalogue, uint8_t group) {
    const QueueIndex& index = Index(catalogue);
    auto& selected = SelectedGroups(catalogue);
    // The group must be 1 to 255, as ReadGroupWord ensures; bit 0 would be set but skipped by the
    // loops, which start at 1.
    selected.set(group);
    // Every file of every selected group is queued again ...
    for (size_t g = 1; g < kGroupCount; ++g) {
        if (!selected.test(g)) continue;
        for (uint32_t i : index.by_group[g]) {
            FileEntry& e = catalogue.file_entries[i];
            // This brings back files that were unqueued by pattern after their group had been
            // selected.
            e.record.queued_handling = e.record.default_handling;
        }
    }
    // ... and only the files of this group take the options.
    for (uint32_t i : index.by_group[group]) {
        FileEntry& e = catalogue.file_entries[i];
        e.queued_directory = catalogue.queue_options.directory;
        e.queued_media = catalogue.queue_options.media;
    }
}

void UnqueueGroup(LibraryCatalogue& catalogue, uint8_t group) {
    // The whole set is emptied, not just this group. Files of other groups stay selected if their
    // own handling was set, as QueueGroup does; those selected only because another file required
    // their group drop out.
    EmptySelectedGroups(catalogue);
    for (uint32_t i : Index(catalogue).by_group[group]) {
        FileEntry& e = catalogue.file_entries[i];
        e.queued_directory = 0;
        e.record.queued_handling = 0;
    }
}

void QueueAll(LibraryCatalogue& catalogue) {
    for (FileEntry& e : catalogue.file_entries) {
        e.record.queued_handling = e.record.default_handling;
        e.queued_directory = catalogue.queue_options.directory;
        e.queued_media = catalogue.queue_options.media;
    }
}

void UnqueueAll(LibraryCatalogue& catalogue) {
    for (FileEntry& e : catalogue.file_entries) {
        e.record.queued_handling = 0;
        e.queued_directory = 0;
    }
    EmptySelectedGroups(catalogue);
}

}  // namespace kvx::library

namespace kvx {

namespace {

using library::LibraryCatalogue;

constexpr std::string_view kInvalidMediaError = "invalid queued media";
constexpr int32_t kLastMediaNumber = 255;

// The sums are kept in 64 bits and limited here, so a total of 3,000,000,000 bytes is returned as
// 2,147,483,647 instead of turning negative.
int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

uint8_t ReadGroupWord(Run& run, const std::string& word) {
    const NumberReading g = ReadNumber(word);
    if (word.empty() || !g.ok() || g.value < library::kFirstFileGroup ||
        g.value > library::kLastFileGroup) {
        // ScriptError ends the run, so the cast below sees only values that fit into a byte.
        ScriptError(run, "invalid file group " + word + " requested");
    }
    return static_cast<uint8_t>(g.value);
}

int32_t QueueSize(Run& run, const QueueSizeOptions& options) {
    DriveTable& t = run.drives;
    QueueSizeMemo& m = t.queue_memo;
    // The memo keeps the sum of the files; [ADDITIONALSPACEREQUIRED] is added afresh each
    // time, so a change of it is never hidden behind a remembered figure.
    if (!m.valid || t.queue_changed || m.media_filter != options.media ||
        m.round != options.round_to_clusters || m.first_only != options.first_only ||
        m.cluster_bytes != t.cluster_bytes) {
        LibraryCatalogue& c = run.catalogue;
        int64_t sum = 0;
        {
            OneMomentNotice notice(run, c.file_entries.size() > kSizeNoticeEntries);
            // The closure must come before the loop, or files of groups that are only required
            // would be missing from the sum. It changes the catalogue: asking for a size can add
            // groups to the selected set.
            library::GroupClosure(c);
            const bool rounding = options.round_to_clusters && ClusterRoundingApplies(run);
            for (const library::FileEntry& e : c.file_entries) {
                if (!library::IsSelected(c, e)) continue;
                if (options.media != kAnyMedia && e.queued_media != options.media) continue;
                const uint32_t size = e.record.original_size;
                sum += rounding ? RoundToCluster(run, size) : size;
                // The break stands after the media filter, so the first file is the first selected
                // one on the wanted medium.
                if (options.first_only) break;
            }
        }
        m = QueueSizeMemo{
            true, options.media, options.round_to_clusters, options.first_only, t.cluster_bytes,
            sum};
        t.queue_changed = false;
    }
    int64_t total = m.files_bytes;
    // The extra is left out of an empty queue and of the size of a single file. As it is added
    // after the memo, add_extra need not be among the memo's keys.
    if (!options.first_only && total != 0 && options.add_extra) {
        total += ReadNumber(NumberValue(run.vars, kAdditionalSpaceSlot)).value;
    }
    return Saturate(total);
}

int32_t GroupSize(Run& run, uint8_t group) {
    const LibraryCatalogue& c = run.catalogue;
    OneMomentNotice notice(run, c.file_entries.size() > kSizeNoticeEntries);
    const bool rounding = ClusterRoundingApplies(run);
    int64_t sum = 0;
    for (const library::FileEntry& e : c.file_entries) {
        const auto& groups = e.record.member_groups;
        // Membership alone decides here, whether or not the file is queued. The search stops at
        // the first hit, so a record that names the group twice is counted once.
        if (group == 0 || std::find(groups.begin(), groups.end(), group) == groups.end()) continue;
        const uint32_t size = e.record.original_size;
        sum += rounding ? RoundToCluster(run, size) : size;
    }
    return Saturate(sum);
}

int32_t SizeOfGroupsValue(Run& run) {
    int64_t sum = 0;
    for (int n = 4; n <= run.words.count; ++n) {
        // A file that belongs to two of the named groups is counted for each of them.
        sum += GroupSize(run, ReadGroupWord(run, run.words[n]));
    }
    return Saturate(sum);
}

int32_t SizeOfQueueForMediaValue(Run& run) {
    const std::string& word = run.words[4];
    const NumberReading media = ReadNumber(word);
    if (word.empty() || !media.ok() || media.value < 0 || media.value > kLastMediaNumber) {
        ScriptError(run, kInvalidMediaError);
    }
    return QueueSize(run, QueueSizeOptions{.media = static_cast<uint8_t>(media.value)});
}

int32_t QueueSizeTotal(Run& run) {
    return QueueSize(run, QueueSizeOptions{});
}

}  // namespace kvx

// The file queue: which library members the installation takes, chosen by name pattern, by
// group or all at once. The queue is the entries' queue fields plus SelectedGroups; this
// file holds the DOS-style name match, the selection rule, the group closure, and the
// queue commands of the script with the size words that read the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalogue.h"

namespace kvx {

struct Run;

}  // namespace kvx

namespace kvx::library {

// Name match: both texts are cut to this many characters; a base has 8, an extension 3.
inline constexpr size_t kMatchTextChars = 12;
inline constexpr size_t kMatchBaseChars = 8;
inline constexpr size_t kMatchExtensionChars = 3;
// The character a part is filled with after its "*"; it matches anything.
inline constexpr char kMatchFiller = ';';
// FILEISINLIBRARY reads at most this much of its pattern.
inline constexpr size_t kMaxLibraryPatternChars = 80;
// A TO directory text keeps at most this many characters.
inline constexpr size_t kMaxQueuedDirectoryChars = 80;
// Group numbers a script may name.
inline constexpr int kFirstFileGroup = 1;
inline constexpr int kLastFileGroup = 255;
// FileCount above which a queue command shows the one-moment notice.
inline constexpr size_t kQueueNoticeEntries = 150;     // by pattern and by group
inline constexpr size_t kQueueAllNoticeEntries = 200;  // QUEALLFILES, UNQUEALLFILES
inline constexpr uint32_t kQueueNoticePauseMs = 400;

// DOS-style match of a file name against a pattern: "?" and the filler after a "*" match
// any character or none, only the first "*" of a base or extension counts, letter case is
// significant ("*.*" needs an extension; "A*B.TXT" works like "AB*.TXT").
bool MatchFileName(std::string_view name, std::string_view pattern);

// A library exists: in the package or as part files.
bool LibraryExists(const LibraryCatalogue& catalogue);

// Queued by name, or a member of a selected group.
bool IsSelected(const LibraryCatalogue& catalogue, const FileEntry& entry);

// Adds to SelectedGroups every group required by a file of a selected group, until no
// group is added (nothing when SelectedGroups does not exist yet).
void GroupClosure(LibraryCatalogue& catalogue);

// After an installation: SelectedGroups emptied, every QueuedDirectory 0. Files not
// installed keep their QueuedHandling and QueuedMedia.
void EndOfInstallQueue(LibraryCatalogue& catalogue);

// A member's name matches the pattern (cut to 80 characters, upper-cased).
bool FileIsInLibrary(const LibraryCatalogue& catalogue, std::string_view pattern);

// The indexes (0-based, ascending) of the entries whose names match the pattern. A
// pattern without wildcards is looked up by name instead of matched against every entry.
std::vector<uint32_t> MatchingEntries(const LibraryCatalogue& catalogue, std::string_view pattern);

// ---- the queue operations, without notice or script errors ----
// The options come from catalogue.queue_options.

// Queues every entry matching the pattern (cut to 12 characters) with the options and
// selects the groups it requires; returns how many entries matched.
size_t QueueByPattern(LibraryCatalogue& catalogue, std::string_view pattern);
// Unqueues every entry matching the pattern (cut to 12 characters): handling, directory
// and media 0. SelectedGroups is kept. Returns how many matched.
size_t UnqueueByPattern(LibraryCatalogue& catalogue, std::string_view pattern);
// Selects group g (1..255), requeues every file of a selected group, and gives the files
// of g the options' directory and media.
void QueueGroup(LibraryCatalogue& catalogue, uint8_t group);
// Empties SelectedGroups and unqueues the files of g (their QueuedMedia is kept).
void UnqueueGroup(LibraryCatalogue& catalogue, uint8_t group);
// Queues every entry with the options; SelectedGroups is kept.
void QueueAll(LibraryCatalogue& catalogue);
// Unqueues every entry (QueuedMedia is kept) and empties SelectedGroups.
void UnqueueAll(LibraryCatalogue& catalogue);

}  // namespace kvx::library

namespace kvx {

// QueueSize's media filter for every medium.
inline constexpr uint8_t kAnyMedia = 255;
// FileCount above which QueueSize and GroupSize show the one-moment notice.
inline constexpr size_t kSizeNoticeEntries = 100;

struct QueueSizeOptions {
    uint8_t media = kAnyMedia;       // only files queued onto this destination medium
    bool round_to_clusters = false;  // each file rounded to whole clusters of the drive
    bool add_extra = false;          // [ADDITIONALSPACEREQUIRED] added to a total above 0
    bool first_only = false;         // the first selected file alone (never the extra)
};

// The sum of the decompressed sizes of the selected entries. The sum of the files is
// remembered until the queue or the cluster size changes; the extra is always current.
int32_t QueueSize(Run& run, const QueueSizeOptions& options);
// The sum of the decompressed sizes of every entry of the group, rounded to clusters.
int32_t GroupSize(Run& run, uint8_t group);

// A group word: 1 to 255, else the run ends with "invalid file group <word> requested".
uint8_t ReadGroupWord(Run& run, const std::string& word);

// The size words. SIZEOFGROUP g ...: the sum of GroupSize over words 4 to the last (0
// with no word 4); a word that is not a group 1..255 ends the run with "invalid file
// group ... requested".
int32_t SizeOfGroupsValue(Run& run);
// SIZEOFQUEFORMEDIA n: QueueSize for media word 4 (255: all media), unrounded, without
// the extra space; a word that is not 0..255 ends the run with "invalid queued media".
int32_t SizeOfQueueForMediaValue(Run& run);
// QUESIZE as a word of a text or an assignment: QueueSize over all media, unrounded and
// without the extra space.
int32_t QueueSizeTotal(Run& run);

}  // namespace kvx

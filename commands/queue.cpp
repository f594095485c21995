// The queue commands: QUEFILES, UNQUEFILES, QUEFILEGROUP, UNQUEFILEGROUP, QUEALLFILES
// and UNQUEALLFILES with their TO and ONTOMEDIA options.
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/script_store.h"
#include "library/extraction.h"
#include "library/queue.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/messages.h"

namespace kvx {

namespace {

using library::LibraryCatalogue;

constexpr std::string_view kNoLibraryError = "no library for queued files";
constexpr std::string_view kInvalidMediaError = "invalid queued media";
constexpr std::string_view kMissingDirectoryError = "missing queued directory";
constexpr std::string_view kTooManyDirectoriesError = "too many directories for queued files";
constexpr std::string_view kQueFilesEnd = "ENDQUEFILES";
constexpr std::string_view kUnqueFilesEnd = "ENDUNQUEFILES";
constexpr int32_t kLastMediaNumber = 255;

void LibraryCheck(Run& run) {
    if (!library::LibraryExists(run.catalogue)) ScriptError(run, kNoLibraryError);
}

bool LongCatalogue(const Run& run, size_t threshold) {
    return run.catalogue.file_entries.size() > threshold;
}

bool IsKeyword(std::string_view word, std::string_view keyword) {
    return UpperCase(word) == keyword;
}

// TO dir and ONTOMEDIA m anywhere from word first on; other words are passed over.
void ParseQueueOptions(Run& run, int first) {
    LibraryCatalogue& c = run.catalogue;
    library::QueueOptions& options = c.queue_options;
    options = library::QueueOptions{};
    const StatementWords& w = run.words;
    for (int n = first; n <= w.count; ++n) {
        if (IsKeyword(w[n], "TO")) {
            const std::string name =
                UpperCase(w[n + 1]).substr(0, library::kMaxQueuedDirectoryChars);
            if (n + 1 > w.count || name.empty()) ScriptError(run, kMissingDirectoryError);
            uint16_t number = library::DirectoryNumberOf(c, name);
            if (number == 0) {
                // Files can refer to directories 1 to 255 only.
                if (c.directories.size() >= library::kMaxReferableDirectory) {
                    ScriptError(run, kTooManyDirectoriesError);
                }
                number = library::AddDirectory(c, name);
            }
            options.directory = number;
            ++n;
        } else if (IsKeyword(w[n], "ONTOMEDIA")) {
            const NumberReading media = ReadNumber(w[n + 1]);
            if (n + 1 > w.count || !media.ok() || media.value < 0 ||
                media.value > kLastMediaNumber) {
                ScriptError(run, kInvalidMediaError);
            }
            options.media = static_cast<uint8_t>(media.value);
            ++n;
        }
    }
}

// QUEFILES [TO dir] [ONTOMEDIA m] ... ENDQUEFILES
void QueFilesStatement(Run& run) {
    OneMomentNotice notice(run, LongCatalogue(run, library::kQueueNoticeEntries));
    ParseQueueOptions(run, 2);
    LibraryCheck(run);
    run.drives.queue_changed = true;
    ForEachBlockLine(run, kQueFilesEnd, [&run](const StatementWords& words) {
        const std::string word = UpperCase(words[1]);
        if (word.empty()) return;
        const std::string pattern = word.substr(0, library::kMatchTextChars);
        if (library::QueueByPattern(run.catalogue, pattern) == 0) {
            ScriptError(run, "file " + pattern + " not available");
        }
    });
    notice.Close();
    // Short of memory for the buffers later: install what is queued now.
    if (vpc::LargestFreeBlock(run.pc) < library::kExtractionReserveBytes &&
        !library::ExtractionMemoryReady(run.extraction)) {
        InstallOptions options;
        options.for_media = run.catalogue.queue_options.media;
        options.thermometer = false;
        options.show_just_one = run.install.last_show_just_one;
        InstallQueuedFiles(run, options);
    }
}

// UNQUEFILES ... ENDUNQUEFILES
void UnqueFilesStatement(Run& run) {
    OneMomentNotice notice(run, LongCatalogue(run, library::kQueueNoticeEntries));
    ParseQueueOptions(run, 2);
    LibraryCheck(run);
    run.drives.queue_changed = true;
    ForEachBlockLine(run, kUnqueFilesEnd, [&run](const StatementWords& words) {
        const std::string word = UpperCase(words[1]);
        if (!word.empty()) library::UnqueueByPattern(run.catalogue, word);
    });
}

// QUEFILEGROUP g [TO dir] [ONTOMEDIA m]
void QueFileGroupStatement(Run& run) {
    OneMomentNotice notice(run, LongCatalogue(run, library::kQueueNoticeEntries));
    LibraryCheck(run);
    ParseQueueOptions(run, 3);
    run.drives.queue_changed = true;
    library::QueueGroup(run.catalogue, ReadGroupWord(run, run.words[2]));
}

// UNQUEFILEGROUP g
void UnqueFileGroupStatement(Run& run) {
    OneMomentNotice notice(run, LongCatalogue(run, library::kQueueNoticeEntries));
    LibraryCheck(run);
    ParseQueueOptions(run, 3);
    run.drives.queue_changed = true;
    library::UnqueueGroup(run.catalogue, ReadGroupWord(run, run.words[2]));
}

// QUEALLFILES [TO dir] [ONTOMEDIA m]
void QueAllFilesStatement(Run& run) {
    OneMomentNotice notice(run, LongCatalogue(run, library::kQueueAllNoticeEntries));
    LibraryCheck(run);
    ParseQueueOptions(run, 2);
    run.drives.queue_changed = true;
    library::QueueAll(run.catalogue);
}

// UNQUEALLFILES
void UnqueAllFilesStatement(Run& run) {
    OneMomentNotice notice(run, LongCatalogue(run, library::kQueueAllNoticeEntries));
    LibraryCheck(run);
    run.drives.queue_changed = true;
    library::UnqueueAll(run.catalogue);
}

constexpr CommandRow kQueueRows[] = {
    {"QUEFILES", QueFilesStatement},         {"UNQUEFILES", UnqueFilesStatement},
    {"QUEFILEGROUP", QueFileGroupStatement}, {"UNQUEFILEGROUP", UnqueFileGroupStatement},
    {"QUEALLFILES", QueAllFilesStatement},   {"UNQUEALLFILES", UnqueAllFilesStatement},
};

}  // namespace

std::span<const CommandRow> QueueRows() {
    return kQueueRows;
}

}  // namespace kvx

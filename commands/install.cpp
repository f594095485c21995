// The installation commands: GETQUEDFILES with its options, and the two settings that
// decide whether the user is asked before a file is replaced.
#include <string>

#include "commands/rows.h"
#include "core/install_state.h"
#include "core/run.h"
#include "core/run_end.h"
#include "library/install.h"
#include "library/queue.h"
#include "platform/guarded.h"
#include "selection/directory_selection.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/messages.h"

namespace kvx {

namespace {

// Turns the option words of a script line into InstallOptions and runs the queued installation
// with them. The statement needs an existing library, closes the groups in the catalogue and then
// hands over to InstallQueuedFiles, which makes sure of a destination directory, installs the
// queue and ends it. That last step can also be called from outside with options built elsewhere.
// The two inquiry settings are only stored in the run's install state.
constexpr std::string_view kNoLibraryError = "no library for queued files";
constexpr std::string_view kInvalidForMediaError = "invalid FORMEDIA media";
constexpr int32_t kLastMediaNumber = 255;

// The installation directory is a full path: a drive letter and ":\" first.
bool FullInstallationDirectory(const Run& run) {
    // "C:\" is the shortest directory that passes; "C:" and "\APP" do not.
    const std::string& dir = run.vars.installation_directory;
    return dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\';
}

// GETQUEDFILES [FORMEDIA n] [NOINTERRUPTION] [NOTHERMOMETER] [QUIETLY] [ONEPERLINE]
//              [NOINSERTIONPROMPT] [REQUIREEMPTY] [SHOWJUSTONE]
void GetQuedFilesStatement(Run& run) {
    // The notice is wanted only for a catalogue with more than kSizeNoticeEntries files.
    OneMomentNotice notice(run, run.catalogue.file_entries.size() > kSizeNoticeEntries);
    if (!library::LibraryExists(run.catalogue)) ScriptError(run, kNoLibraryError);
    run.guard.interruption_allowed = true;
    InstallOptions options;
    const StatementWords& w = run.words;
    // Words that are no option are passed over without an error, which also covers the command's
    // own name in word 1.
    for (int n = 1; n <= w.count; ++n) {
        const std::string word = ComparisonForm(w[n]);
        if (word == "FORMEDIA") {
            const NumberReading media = ReadNumber(w[n + 1]);
            // FORMEDIA as the last word has no number after it and is an error. The range 0 to 255
            // keeps the cast to uint8_t below exact.
            if (n + 1 > w.count || !media.ok() || media.value < 0 || media.value > kLastMediaNumber)
                ScriptError(run, kInvalidForMediaError);
            options.for_media = static_cast<uint8_t>(media.value);
            // Steps over the number, so that it is not looked at as an option.
            ++n;
        } else if (word == "NOINTERRUPTION") {
            options.no_interruption = true;
        } else if (word == "NOTHERMOMETER") {
            options.thermometer = false;
        } else if (word == "QUIETLY") {
            options.quietly = true;
        } else if (word == "ONEPERLINE") {
            options.one_per_line = true;
        } else if (word == "NOINSERTIONPROMPT") {
            options.no_insertion_prompt = true;
        } else if (word == "REQUIREEMPTY") {
            options.require_empty = true;
        } else if (word == "SHOWJUSTONE") {
            options.show_just_one = true;
        }
    }
    library::GroupClosure(run.catalogue);
    // Closed before the installation starts, as that may put its own questions on the screen.
    notice.Close();
    InstallQueuedFiles(run, options);
}

// SETREPLACEMENTINQUIRY ON|OFF
void SetReplacementInquiryStatement(Run& run) {
    run.install.replacement_inquiry = ReadOnOff(run, run.words[2], "SetReplacementInquiry");
}

// SETREADONLYINQUIRY ON|OFF
void SetReadOnlyInquiryStatement(Run& run) {
    run.install.read_only_inquiry = ReadOnOff(run, run.words[2], "SetReadOnlyInquiry");
}

constexpr CommandRow kInstallRows[] = {
    {"GETQUEDFILES", GetQuedFilesStatement},
    {"SETREPLACEMENTINQUIRY", SetReplacementInquiryStatement},
    {"SETREADONLYINQUIRY", SetReadOnlyInquiryStatement},
};

}  // namespace

void InstallQueuedFiles(Run& run, const InstallOptions& options) {
    // A directory that is set but not a full path leads to the inquiry too, not just an empty one.
    if (!FullInstallationDirectory(run)) AutomaticDirectoryInquiry(run);
    // Drops any file error left by earlier steps, so that the installation starts with a clear
    // state.
    ClearFileErrorState(run);
    library::InstallQueue(run, options);
    library::EndOfInstallQueue(run.catalogue);
    // Whatever the options asked for, interruption is allowed again once the queue is done.
    run.guard.interruption_allowed = true;
}

std::span<const CommandRow> InstallRows() {
    return kInstallRows;
}

}  // namespace kvx

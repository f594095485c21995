// CompleteDirectory, MakeDirectoryLevels, the pattern copy and deletion.
#include "library/copying.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "text/ascii.h"
#include "ui/directory_name.h"
#include "ui/kit/keys.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr size_t kRootChars = 3;  // "C:\"
// The refusal of a root deletion starts on this row of the main screen.
constexpr int kRootRefusalRow = 9;
constexpr std::string_view kCopyFromText = "Copying from ";
constexpr std::string_view kCopyToText = " to ";
constexpr size_t kScreenLineChars = 80;
// Temporary copies are named ~KVX0000.TMP to ~KVX9999.TMP in the destination directory.
constexpr std::string_view kTemporaryPrefix = "~KVX";
constexpr std::string_view kTemporarySuffix = ".TMP";
constexpr int kTemporaryNames = 10000;
// The question when putting a complete copy in place keeps failing.
constexpr std::string_view kPlacingText = "renaming a file";
// The report for a copy whose date or attributes cannot be set.
constexpr std::string_view kLastStepText = "FILECOPY.6";

constexpr uint8_t kCopyableAttributes =
    vpc::kAttrReadOnly | vpc::kAttrHidden | vpc::kAttrSystem | vpc::kAttrArchive;

bool HasWildcard(std::string_view pattern) {
    return pattern.find_first_of("?*") != std::string_view::npos;
}

bool NothingFound(uint8_t dos_result) {
    return dos_result == vpc::dos_error::kNoMoreFiles ||
           dos_result == vpc::dos_error::kFileNotFound ||
           dos_result == vpc::dos_error::kPathNotFound;
}

std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// The last interior column of the current output window, counted from 0 at the screen's
// left edge.
int LastInteriorColumn(const Run& run) {
    return run.screen.output.x2 - 1;
}

// A listed name: on a new line when it would reach the window's last columns.
void WriteListedName(Run& run, std::string_view text) {
    const int c = kit::CursorColumn(run.screen);
    if (c + static_cast<int>(text.size()) >= LastInteriorColumn(run) - 1)
        kit::WriteLine(run.screen, "");
    kit::Write(run.screen, text);
}

// A message in the popup attribute, centred and fitted, that waits for a key; the run
// ends afterwards.
[[noreturn]] void StopWithMessage(Run& run) {
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(run, handle, PopupMessage(run, MessageKind::PressKey), result);
    EndRun(run);
}

void QuitIfStopRequested(Run& run) {
    if (StopRequested(run)) AskQuit(run);
}

// The files of one copy: the opened source, and the temporary file the bytes go to until
// it takes the target's name. Whatever is still open or made when the copy ends early (a
// script error, the end of the run) is closed and the temporary file erased, with the
// machine's services alone, so nothing is asked while the run unwinds.
struct CopyFiles {
    Run& run;
    GuardedFile source;
    std::optional<uint8_t> source_attributes;  // to give back: read-only was cleared
    GuardedFile temporary;
    bool temporary_made = false;

    explicit CopyFiles(Run& r) : run(r) {}
    CopyFiles(const CopyFiles&) = delete;
    CopyFiles& operator=(const CopyFiles&) = delete;
    ~CopyFiles() {
        const vpc::ErrorState saved = run.pc.error;
        if (temporary.handle) (void)vpc::DosClose(run.pc, *temporary.handle);
        if (temporary_made) (void)vpc::DosErase(run.pc, temporary.name);
        if (source.handle) (void)vpc::DosClose(run.pc, *source.handle);
        GiveBackSourceAttributes();
        run.pc.error = saved;
    }

    void GiveBackSourceAttributes() {
        if (!source_attributes) return;
        const vpc::ErrorState saved = run.pc.error;
        (void)vpc::DosSetAttributes(run.pc, source.name, *source_attributes);
        run.pc.error = saved;
        source_attributes.reset();
    }

    // Closes the source (failure: the script error) and gives it back its read-only bit.
    void CloseSource(std::string_view failure) {
        if (source.handle && !GuardedFileOp(run, FileOp::Close, source)) ScriptError(run, failure);
        GiveBackSourceAttributes();
    }
};

// The copy buffer, taken from the DOS memory budget for one file.
struct CopyBuffer {
    vpc::VirtualPc& pc;
    std::vector<uint8_t> bytes;
    bool taken = false;
    CopyBuffer(vpc::VirtualPc& p, uint32_t size)
        : pc(p), bytes(size), taken(vpc::TakeMemory(p, size)) {}
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;
    ~CopyBuffer() {
        if (taken) vpc::GiveBackMemory(pc, static_cast<uint32_t>(bytes.size()));
    }
};

// A name for the temporary copy that nothing in the directory has yet.
std::string TemporaryName(Run& run, const std::string& directory) {
    for (int n = 0; n < kTemporaryNames; ++n) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04d", n);
        std::string name =
            directory + std::string(kTemporaryPrefix) + digits + std::string(kTemporarySuffix);
        if (!FileExists(run, name)) return name;
    }
    ScriptError(run, "rewriting destination file");
}

// Opens the source for reading; false when it is not there any more (the user was asked).
bool OpenSource(Run& run, GuardedFile& source) {
    for (;;) {
        const bool ok = GuardedService(run, FileOpDescription(FileOp::OpenRecord1), [&] {
            const auto r = vpc::DosOpen(run.pc, source.name, vpc::OpenMode::Read);
            if (r.ok()) source.handle = r.value;
        });
        if (ok) {
            source.record_bytes = kSmallRecordBytes;
            return true;
        }
        const uint16_t word = run.guard.file_error_state;
        if (HighByte(word) == 0 && LowByte(word) == vpc::dos_error::kFileNotFound) {
            ClearFileErrorState(run);
            NoFilesMatch(run, source.name);
            return false;
        }
        ReportFileError(run, "FILECOPY.1");
    }
}

[[noreturn]] void DiskFull(Run& run, CopyFiles& files) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = " Sorry, but inadequate disk space is available for the files";
    lines[2] = " required to be copied during this installation process.";
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(run, handle, PopupMessage(run, MessageKind::PressKey), result);
    ErrorBeep(run);
    if (!GuardedFileOp(run, FileOp::Close, files.temporary)) ScriptError(run, "closing files");
    if (!GuardedFileOp(run, FileOp::Erase, files.temporary)) ScriptError(run, "erasing files");
    files.temporary_made = false;
    EndRun(run);
}

// The last step of a copy (its date, its attributes): repeated after the report while an
// error is pending. A failure the report showed nothing for may be given up on, which
// ends the run as a failed close of the copy does.
template <typename Step>
void RepeatUntilDone(Run& run, Step step) {
    for (;;) {
        ClearFileErrorState(run);
        step();
        const uint16_t word = ReadFileErrorState(run);
        if (word == 0) return;
        ReportFileError(run, kLastStepText);
        if (GaveUpAfterReport(run, word)) ScriptError(run, "closing destination file");
    }
}

// The complete temporary copy takes the target's name in one step, replacing a target
// already there (whose read-only bit is cleared first). Then the source's attributes.
void PutInPlace(Run& run, CopyFiles& files, const std::string& target, uint8_t attributes) {
    if (FileExists(run, target)) {
        const auto old = vpc::DosGetAttributes(run.pc, target);
        if (old.ok() && (old.value & vpc::kAttrReadOnly) != 0) {
            (void)vpc::DosSetAttributes(run.pc, target, old.value & ~vpc::kAttrReadOnly);
        }
        ClearFileErrorState(run);
    }
    const bool placed = GuardedService(run, kPlacingText, [&] {
        (void)vpc::DosReplaceFile(run.pc, files.temporary.name, target);
    });
    if (!placed) ScriptError(run, "rewriting destination file");
    files.temporary_made = false;
    if (attributes == 0) return;
    RepeatUntilDone(run, [&] {
        (void)vpc::DosSetAttributes(run.pc, target, attributes & kCopyableAttributes);
    });
}

// The root guard of DeleteByPattern: returns when the user answers Y, ends the run on N.
void ConfirmRootDeletion(Run& run, char drive) {
    kit::Screen& s = run.screen;
    kit::WriteLine(s, "");
    kit::WriteLine(s, "We're ready to delete all files in the root directory");
    kit::WriteLine(s, std::string("of fixed drive ") + drive + ".");
    kit::WriteLine(s, "");
    kit::WriteLine(s, "Are you sure that doing so is OK?  You must be absolutely certain!");
    kit::WriteLine(s, "");
    kit::WriteLine(s, std::string("Press ") + kYesLetter + " for Yes or " + kNoLetter + " for No.");
    if (WaitForKey(run, KeysOf("YN"), true) == kYesLetter) return;
    RedrawScreen(run);
    kit::MoveCursor(s, 1, kRootRefusalRow);
    kit::WriteLine(s, "Since such a deletion is undesirable, this particular installation");
    kit::WriteLine(s, "option can't be completed.");
    kit::MoveCursor(s, 1, kit::CursorRow(s) + 2);
    PressKeyOrQuit(run, false);
    EndRun(run);
}

}  // namespace

void CompleteDirectory(Run& run, std::string& text) {
    if (run.engine.expand_text) run.engine.expand_text(run, text);
    if (!text.empty() && text.front() == '\\') {
        text.insert(0, std::string{run.vars.installation_drive, ':'});
    }
    if (text.size() < 2 || text[1] != ':') {
        text.insert(0, run.vars.installation_directory + "\\");
    }
    ReduceDoubledBackslashes(text);
    if (text.size() > kMaxDirectoryTextChars) text.resize(kMaxDirectoryTextChars);
}

uint16_t MakeDirectoryLevels(Run& run, std::string_view path_in) {
    std::string path(path_in.substr(0, kMaxDirectoryTextChars));
    if (path.size() != kRootChars && !path.empty() && path.back() == '\\') path.pop_back();
    if (!DirectoryExists(run, path)) {
        if (const auto parts = SplitPath(path)) {
            std::string partial;
            for (const std::string& part : *parts) {
                if (!partial.empty()) {
                    partial += '\\';
                    ReduceDoubledBackslashes(partial);
                }
                partial += part;
                if (!DirectoryExists(run, partial)) (void)vpc::DosMakeDirectory(run.pc, partial);
            }
        }
    }
    return ReadFileErrorState(run);
}

void NoFilesMatch(Run& run, std::string_view path) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    ErrorBeep(run);
    lines[1] = " No files match the general description " + std::string(path) + ".";
    lines[3] = " Do you wish to continue installation anyway?";
    kit::WindowHandle handle;
    std::string answer;
    MessageWindow(run, handle, PopupMessage(run, MessageKind::YesNo), answer);
    if (answer != std::string(1, kYesLetter)) EndRun(run);
}

void CopyByPattern(Run& run, std::string_view pattern, std::string source, std::string destination,
                   std::string_view as_name, bool first_line, bool quietly) {
    FlushKeyboard(run);
    CompleteDirectory(run, destination);
    ReduceDoubledBackslashes(destination);
    ReduceDoubledBackslashes(source);

    const bool source_refused = !DirectoryNameCheck(source).empty();
    const bool destination_refused = !DirectoryNameCheck(destination).empty();
    MessageLines& lines = run.messages.lines;
    if (source_refused || destination_refused) {
        ClearMessageLines(lines);
        if (source_refused) lines[1] = " Invalid source directory " + source;
        if (destination_refused) lines[2] = " Invalid destination directory " + destination;
        lines[3] = " ";
        StopWithMessage(run);
    }
    if (!DirectoryExists(run, source)) {
        ClearMessageLines(lines);
        lines[1] = "Source path " + source + " doesn't exist. Can't continue.";
        StopWithMessage(run);
    }
    if (!quietly && first_line) {
        const std::string from = (std::string(kCopyFromText) + source).substr(0, kScreenLineChars);
        const std::string to = (std::string(kCopyToText) + destination).substr(0, kScreenLineChars);
        kit::Write(run.screen, from);
        if (from.size() + to.size() > kScreenLineChars) kit::WriteLine(run.screen, "");
        kit::WriteLine(run.screen, to);
    }
    CompleteDirectory(run, destination);
    (void)MakeDirectoryLevels(run, destination);

    source = WithBackslash(std::move(source));
    const std::string search_path = source + std::string(pattern);
    GuardedSearch search;
    const bool searched = GuardedFindFirst(run, search_path, kCopySearchAttributes, search);
    QuitIfStopRequested(run);
    if (!searched || NothingFound(search.dos_result)) {
        NoFilesMatch(run, search_path);
        return;
    }
    auto copy_found = [&] {
        if (!quietly) WriteListedName(run, "  " + search.record.name);
        CopyOneFile(run, search.record, source, destination, as_name);
    };
    copy_found();
    if (!HasWildcard(pattern)) return;
    for (;;) {
        if (!GuardedFindNext(run, search)) ScriptError(run, "finding next copy file");
        QuitIfStopRequested(run);
        if (NothingFound(search.dos_result)) break;
        copy_found();
        QuitIfStopRequested(run);
    }
}

void CopyOneFile(Run& run, const vpc::FindRecord& found, std::string_view source,
                 std::string destination, std::string_view as_name) {
    MessageLines& lines = run.messages.lines;
    if (vpc::LargestFreeBlock(run.pc) <= kCopyMemoryMinimum) {
        ClearMessageLines(lines);
        ErrorBeep(run);
        lines[1] = " Sorry, but not enough memory is available to do file copying.";
        lines[2] = " Consequently, we must discontinue this installation process.";
        lines[3] = " Temporary unloading of any memory resident programs may help.";
        StopWithMessage(run);
    }
    CopyFiles files(run);
    files.source.name = WithBackslash(std::string(source)) + found.name;
    if (const auto attributes = vpc::DosGetAttributes(run.pc, files.source.name);
        attributes.ok() && (attributes.value & vpc::kAttrReadOnly) != 0) {
        if (vpc::DosSetAttributes(run.pc, files.source.name, attributes.value & ~vpc::kAttrReadOnly)
                .ok()) {
            files.source_attributes = attributes.value;
        }
    }
    ClearFileErrorState(run);
    if (!OpenSource(run, files.source)) return;

    const uint32_t buffer_bytes =
        std::min(kCopyBufferLimit, vpc::LargestFreeBlock(run.pc) - kCopyMemoryReserve);

    CompleteDirectory(run, destination);
    destination = WithBackslash(std::move(destination));
    const std::string as(TrimBlanks(as_name).substr(0, kMaxAsNameChars));
    const std::string target = destination + (as.empty() ? found.name : as);

    if (FileExists(run, target)) {
        const auto attributes = vpc::DosGetAttributes(run.pc, target);
        ClearFileErrorState(run);
        if (attributes.ok() && (attributes.value & vpc::kAttrReadOnly) != 0 &&
            ShortMessage(run, "File " + target + " is read-only.  Replace it?", ShortKind::YesNo) !=
                kYesLetter) {
            files.CloseSource("closing source");
            return;
        }
    }

    CopyBuffer buffer(run.pc, buffer_bytes);
    uint32_t copied = 0;
    bool first_pass = true;
    for (;;) {
        if (StopRequested(run)) {
            files.CloseSource("closing source file");
            if (files.temporary.handle && !GuardedFileOp(run, FileOp::Close, files.temporary)) {
                ScriptError(run, "closing destination file");
            }
            EndRun(run);  // the temporary copy is erased on the way out
        }
        const uint32_t wanted = std::min<uint32_t>(buffer_bytes, found.size_bytes - copied);
        uint32_t got = 0;
        while (!GuardedBlockRead(run, files.source, buffer.bytes, wanted, got)) {
            ReportFileError(run, "FILECOPY.3");
        }
        copied += got;
        if (first_pass) {
            files.temporary.name = TemporaryName(run, destination);
            if (!GuardedFileOp(run, FileOp::CreateRecord1, files.temporary)) {
                ScriptError(run, "rewriting destination file");
            }
            files.temporary_made = true;
            first_pass = false;
        }
        if (got > 0) {
            uint32_t written = 0;
            if (!GuardedBlockWrite(run, files.temporary, buffer.bytes, got, written)) {
                ScriptError(run, "writing copy file destination");
            }
            if (written < got) DiskFull(run, files);
        }
        // A source that became shorter since the search ends the copy where it ends now.
        if (copied >= found.size_bytes || got == 0) {
            RepeatUntilDone(run, [&] {
                (void)vpc::DosSetFileDateTime(run.pc, *files.temporary.handle, found.stamp);
            });
            if (!GuardedFileOp(run, FileOp::Close, files.temporary)) {
                ScriptError(run, "closing destination file");
            }
            PutInPlace(run, files, target, found.attributes);
            break;
        }
    }
    files.CloseSource("closing source file");
}

void DeleteByPattern(Run& run, std::string_view pattern, std::string_view directory, bool quietly) {
    if (directory.size() == kRootChars && directory.substr(1) == ":\\" &&
        DriveIsFixed(run, directory[0]) && pattern == "*.*") {
        ConfirmRootDeletion(run, UpperAscii(directory[0]));
    }
    std::string search_path = std::string(directory) + "\\" + std::string(pattern);
    ReduceDoubledBackslashes(search_path);
    if (search_path.size() > kMaxDirectoryTextChars) search_path.resize(kMaxDirectoryTextChars);
    GuardedSearch search;
    if (!GuardedFindFirst(run, search_path, kDeleteSearchAttributes, search) ||
        NothingFound(search.dos_result)) {
        ClearFileErrorState(run);
        return;
    }
    if (!quietly) {
        kit::WriteLine(run.screen, "");
        kit::WriteLine(run.screen,
                       "Deleting the following files from " + std::string(directory) + ":");
    }
    QuitIfStopRequested(run);
    int deleted = 0;
    for (;;) {
        std::string path = std::string(directory) + "\\" + search.record.name;
        ReduceDoubledBackslashes(path);
        const auto attributes = vpc::DosGetAttributes(run.pc, path);
        ClearFileErrorState(run);
        const uint8_t bits = attributes.ok() ? attributes.value : search.record.attributes;
        const uint8_t kind = bits & static_cast<uint8_t>(~vpc::kAttrArchive);
        if (kind == 0 || kind == vpc::kAttrReadOnly || kind == vpc::kAttrHidden) {
            if ((kind & vpc::kAttrReadOnly) != 0) {
                (void)vpc::DosSetAttributes(run.pc, path, bits & ~vpc::kAttrReadOnly);
                ClearFileErrorState(run);
            }
            if (!quietly) kit::WriteLine(run.screen, "  " + path);
            GuardedFile file;
            file.name = path;
            if (!GuardedFileOp(run, FileOp::Erase, file)) {
                ScriptError(run, deleted == 0 ? "finding file for erasure"
                                              : "finding next file for erasure");
            }
            ++deleted;
        }
        if (!GuardedFindNext(run, search)) ScriptError(run, "finding next copy file");
        if (NothingFound(search.dos_result)) break;
    }
}

}  // namespace kvx

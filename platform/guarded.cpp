// The guarded family over the virtual PC's DOS services: one retry loop shared by every
// operation, the error report with its media prompts, and the existence tests and text
// line reading built on them.
#include "platform/guarded.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "platform/vpc/dos_path.h"
#include "text/ascii.h"
#include "ui/kit/keys.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx {

using vpc::CriticalCode;
using vpc::StoredCriticalCode;

namespace {

constexpr uint32_t kErrorBeepMs = 100;
// The amount by which FillText extends the read-ahead with each read.
constexpr size_t kTextChunkBytes = 512;
// Stands in for the handle of a file that is not open, so that DOS itself refuses the transfer and
// the failure takes the normal error path.
constexpr vpc::DosHandle kNoHandle = 0xFFFF;

// Indexed by the numeric value of FileOp, so the order here must follow the enumeration. Each text
// has to read well both after "We had a problem " and after "while ".
constexpr std::array<std::string_view, kFileOpCount> kFileOpDescriptions = {
    "opening a file (1)", "opening a file", "creating a file (1)", "creating a file",
    "renaming a file",    "erasing a file", "closing a file",
};

// Seeks use two wordings: this one completes the try-again question, the next one completes the
// "Code is ... while" error.
constexpr std::string_view kSeekQuestion = "doing a file seek";
constexpr std::string_view kSeekReport = "file seek operation";
constexpr std::string_view kReadText = "reading a buffer";
constexpr std::string_view kWriteText = "writing a buffer";
constexpr std::string_view kRenameText = "renaming a file";
constexpr std::string_view kGetDirText = "getting current directory";
constexpr std::string_view kChangeDirText = "changing directories";
constexpr std::string_view kFindFirstText = "finding first file";
constexpr std::string_view kFindNextText = "finding next file";
constexpr std::string_view kFileExistsQuestion = "checking for file existence";
constexpr std::string_view kFileExistsReport = "UTILITY2.4";
constexpr std::string_view kDirectoryCheckText = "checking for directory";
constexpr std::string_view kReadingFileText = "reading file";

constexpr std::string_view kWriteProtectedText =
    "Media is write protected; please correct the situation.";
constexpr std::string_view kUnformattedSuffix = " error or unformatted media.";

// The fixed texts of the recovery prompts.
constexpr std::string_view kTryAgainStart = "We had a problem ";
constexpr std::string_view kTryAgainEnd = ".  Try again?";
constexpr std::string_view kStopQuestion = "Do you wish to stop installing?";

// What a guarded loop does after ReportFileError returned.
enum class AfterReport : uint8_t { Retry, GiveUp };

// The name of a media error the report records without a word, for the prompt that keeps
// a repeated failure from looping for ever.
std::string_view MediaErrorName(uint8_t code) {
    // An empty name tells the caller that the code needs no prompt of its own. A code that
    // ReportFileError handles without showing anything needs a name here, or the loops would retry
    // it with no way out.
    switch (code) {
        case StoredCriticalCode(CriticalCode::Seek):
            return "Seek";
        case StoredCriticalCode(CriticalCode::SectorNotFound):
            return "Sector not found";
        case StoredCriticalCode(CriticalCode::GeneralFailure):
            return "General failure";
        case StoredCriticalCode(CriticalCode::OutOfPaper):
            return "Printer out of paper";
        case StoredCriticalCode(CriticalCode::WriteFault):
            return "Write fault";
        default:
            return "";
    }
}

// After a report that showed nothing (write-protect, an unformatted-media error, or a
// printer or write fault outside the transient set), DOS would fail again at once: tell
// the user and let Esc give up instead of retrying for ever.
AfterReport PromptAfterSilentReport(Run& run, uint16_t word) {
    // The word holds the critical error code in its high byte and the DOS result in its low byte.
    // It must be the copy taken before ReportFileError, because the report sets the stored state
    // back to 0.
    const uint8_t code = HighByte(word);
    std::string text;
    if (code == StoredCriticalCode(CriticalCode::WriteProtect)) {
        text = std::string(kWriteProtectedText);
    } else if (const std::string_view name = MediaErrorName(code); !name.empty()) {
        text = std::string(name) + std::string(kUnformattedSuffix);
    } else {
        return AfterReport::Retry;  // the report showed its own prompt and waited for a key
    }
    // Esc is the only key that gives up; any other one means that the user wants another try.
    const uint8_t key = ShortMessage(run, text, ShortKind::PressKey);
    return key == kit::kKeyEsc ? AfterReport::GiveUp : AfterReport::Retry;
}

// Gives up with the failure readable by the caller.
bool Fail(Run& run, uint16_t word) {
    // ReportFileError may already have zeroed the state, so the word is put back before false is
    // returned. The caller can then see why the operation failed.
    run.guard.file_error_state = word;
    return false;
}

// The guarded loop. op performs the DOS service once; before_retry runs before every
// counted retry (block transfers restore the file position there); start runs at the
// start of every pass.
struct LoopSpec {
    // The question text completes the AskTryAgain prompt, the report text completes the message of
    // ReportFileError.
    std::string_view question;
    std::string_view report;
};

// Returns true once op leaves a zero error word, and false only when the user gives up. A plain
// DOS error, with a high byte of 0, does not come back to the caller: ReportFileError ends the run
// for it. The inner loop repeats transient media errors, while the outer loop begins a new pass
// after a reported one.
template <typename Op, typename Start, typename BeforeRetry>
bool GuardedLoop(Run& run, const LoopSpec& spec, Op op, Start start, BeforeRetry before_retry) {
    for (;;) {
        int attempts = 0;
        start();
        for (;;) {
            // Cleared before each attempt, so that the word read afterwards belongs to this
            // attempt alone and not to start, before_retry or an earlier operation.
            ClearFileErrorState(run);
            op();
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) return true;
            if (IsRetryableCritical(HighByte(word))) {
                ++attempts;
                // Failures below the limit are retried silently. The count is not reset when the
                // user chooses to go on, so from the limit onward each further failure in this
                // pass asks again. AskTryAgain returns true for "No".
                if (attempts >= kSilentRetryLimit && AskTryAgain(run, spec.question)) {
                    return Fail(run, word);
                }
                before_retry();
                continue;
            }
            ReportFileError(run, spec.report);
            if (PromptAfterSilentReport(run, word) == AfterReport::GiveUp) return Fail(run, word);
            // Leaves only the inner loop. The new pass counts from 0 again and calls start again,
            // so a block transfer takes its file position afresh.
            break;
        }
    }
}

// For operations that can simply be repeated, with nothing to prepare before a pass or to restore
// before a retry.
template <typename Op>
bool GuardedLoop(Run& run, const LoopSpec& spec, Op op) {
    return GuardedLoop(
        run, spec, op, [] {}, [] {});
}

vpc::DosHandle HandleOf(const GuardedFile& file) {
    return file.handle.value_or(kNoHandle);
}

// Buffered bytes belong to the earlier use of the file. Left in place after a new open, they would
// be returned as the first lines of the new file.
void ResetText(GuardedFile& file) {
    file.read_ahead.clear();
    file.read_pos = 0;
    file.source_exhausted = false;
}

// One attempt of an open, create, erase or close; the error state says how it went.
void PerformFileOp(Run& run, FileOp op, GuardedFile& file, vpc::OpenMode open_mode) {
    vpc::VirtualPc& pc = run.pc;
    switch (op) {
        case FileOp::OpenRecord1:
        case FileOp::Open: {
            const auto r = vpc::DosOpen(pc, file.name, open_mode);
            // The handle is replaced only on success, so a failed attempt leaves the previous
            // value untouched.
            if (r.ok()) file.handle = r.value;
            break;
        }
        case FileOp::CreateRecord1:
        case FileOp::Create: {
            const auto r = file.create_in_place ? vpc::DosCreateInPlace(pc, file.name)
                                                : vpc::DosCreate(pc, file.name);
            if (r.ok()) file.handle = r.value;
            break;
        }
        case FileOp::Nothing:
            // The error state stays clear, so the guarded loop takes this as success on its first
            // attempt.
            break;
        case FileOp::Erase:
            vpc::DosErase(pc, file.name);
            break;
        case FileOp::Close:
            // No DOS call is made without a handle; the error is set by hand so that the loop sees
            // a failure. Since a successful close empties the handle, closing a file twice ends
            // the run through the report.
            if (!file.handle) {
                pc.error.io_result = vpc::dos_error::kInvalidHandle;
                break;
            }
            if (vpc::DosClose(pc, *file.handle).ok()) file.handle.reset();
            break;
    }
}

bool RunFileOp(Run& run, FileOp op, GuardedFile& file, vpc::OpenMode open_mode) {
    const std::string_view text = FileOpDescription(op);
    const bool ok =
        GuardedLoop(run, {text, text}, [&] { PerformFileOp(run, op, file, open_mode); });
    if (ok) {
        // The record size is the unit in which GuardedSeek and the block transfers count, so the
        // kind of open decides what their numbers mean. Erase and close leave it alone.
        if (op == FileOp::OpenRecord1 || op == FileOp::CreateRecord1) {
            file.record_bytes = kSmallRecordBytes;
        } else if (op == FileOp::Open || op == FileOp::Create) {
            file.record_bytes = kLargeRecordBytes;
        }
        if (op != FileOp::Nothing) ResetText(file);
    }
    return ok;
}

bool SeekBytes(Run& run, GuardedFile& file, uint32_t position_bytes) {
    // The seek is absolute, so a repeated attempt lands at the same place and needs no restoring
    // step.
    return GuardedLoop(run, {kSeekQuestion, kSeekReport}, [&] {
        vpc::DosSeek(run.pc, HandleOf(file), position_bytes, vpc::SeekOrigin::Start);
    });
}

// The current byte position of an open file, read like a seek: transient failures are
// retried, so a failed reading never passes for position 0. Nothing when the user gave up
// or DOS refused the handle (the transfer itself then reports that).
std::optional<uint32_t> CurrentPosition(Run& run, const GuardedFile& file) {
    uint32_t position = 0;
    bool refused = false;
    const bool ok = GuardedLoop(run, {kSeekQuestion, kSeekReport}, [&] {
        // Moving by 0 from the current position makes DOS return the position without changing it.
        const auto r = vpc::DosSeek(run.pc, HandleOf(file), 0, vpc::SeekOrigin::Current);
        if (r.ok()) {
            position = r.value;
        } else if (!run.pc.error.critical.happened) {
            // A plain refusal would make the loop end the run with a seek error. The error is
            // cleared so that the loop counts it as success, and the flag carries the refusal out
            // to the caller.
            refused = true;
            vpc::ClearErrorState(run.pc.error);
        }
    });
    if (!ok || refused) return std::nullopt;
    return position;
}

// Block transfers: the position is taken at every pass and put back before each counted
// retry, so a retried transfer starts where the failed one did. Without a known position
// a retry cannot be put back, which ends the run like a failed re-seek.
template <typename Transfer>
bool BlockTransfer(Run& run, GuardedFile& file, std::string_view text,
                   std::string_view reseek_error, Transfer transfer) {
    // Shared by the two callbacks below: the first fills it at the start of each pass, the second
    // uses it before a retry. A failed transfer may have moved the file pointer, and without the
    // seek back the retry would skip or misplace data.
    std::optional<uint32_t> position;
    return GuardedLoop(
        run, {text, text}, transfer, [&] { position = CurrentPosition(run, file); },
        [&] {
            if (!position || !SeekBytes(run, file, *position)) ScriptError(run, reseek_error);
        });
}

bool IsDotOrBlank(std::string_view name) {
    // An empty name counts as blank too, since all_of is true for an empty range.
    const bool blank = std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
    return blank || name == "." || name == "..";
}

bool HasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':';
}

// One attempt of a change of directory: the drive prefix selects the default drive first.
void PerformChangeDir(Run& run, std::string_view path) {
    if (HasDrivePrefix(path) && IsDriveLetter(path[0])) {
        // Drives are numbered from 0 here, so "C:" selects 2. The selection stays in effect even
        // when the change of directory below fails, which is why DirectoryExists restores the
        // default drive.
        vpc::SelectDrive(run.pc, UpperAscii(path[0]) - 'A');
        if (path.size() == 2) {
            run.pc.error.io_result = 0;  // "X:" alone only selects the drive
            return;
        }
    }
    vpc::DosChangeDirectory(run.pc, path);
}

// Reads more of a text file into its read-ahead. False with FileErrorState set when the
// read failed.
bool FillText(Run& run, GuardedFile& file) {
    // True here means only that nothing failed, not that bytes were added; callers must look at
    // source_exhausted as well.
    if (file.source_exhausted) return true;
    // Removing the consumed bytes shifts the rest to the front, so an index into read_ahead is no
    // longer valid after this call. Callers keep an offset from read_pos instead: with read_pos
    // 500 and an index of 512 they hold 12, and continue at 0 + 12.
    if (file.read_pos > 0) {
        file.read_ahead.erase(file.read_ahead.begin(),
                              file.read_ahead.begin() + static_cast<long>(file.read_pos));
        file.read_pos = 0;
    }
    ClearFileErrorState(run);
    const size_t old = file.read_ahead.size();
    // The buffer grows by a full chunk for the read and is then cut to the bytes delivered. A
    // failed read leaves just the unread bytes that were there before, so it can be repeated.
    file.read_ahead.resize(old + kTextChunkBytes);
    const auto r =
        vpc::DosRead(run.pc, HandleOf(file), std::span<uint8_t>(file.read_ahead).subspan(old));
    file.read_ahead.resize(old + (r.ok() ? r.value : 0));
    if (ReadFileErrorState(run) != 0) return false;
    // Only a successful read of 0 bytes marks the end. A short read does not, and the next call
    // asks DOS again.
    if (r.value == 0) file.source_exhausted = true;
    return true;
}

// A failed text read: reported (plain errors end the run); when the user gives up on a
// repeated media failure the file counts as ended so that no caller loops for ever.
void TextReadFailed(Run& run, GuardedFile& file) {
    // Copied first, because ReportFileError sets the stored state to 0 and the prompt below still
    // needs the code.
    const uint16_t word = run.guard.file_error_state;
    ReportFileError(run, kReadingFileText);
    if (PromptAfterSilentReport(run, word) == AfterReport::GiveUp) {
        // Unread bytes are discarded along with the rest of the file. ReadTextLine then returns an
        // empty string, and the restored error word lets the caller tell this from a normal end.
        file.read_ahead.clear();
        file.read_pos = 0;
        file.source_exhausted = true;
        run.guard.file_error_state = word;
    }
}

bool AtTextEnd(const GuardedFile& file) {
    // The end mark ends the text even when more bytes follow it. Nothing moves read_pos past the
    // mark, so the answer stays true on later calls.
    if (file.read_pos < file.read_ahead.size()) {
        return file.read_ahead[file.read_pos] == vpc::kTextFileEnd;
    }
    return file.source_exhausted;
}

}  // namespace

std::string_view FileOpDescription(FileOp op) {
    const auto index = static_cast<size_t>(op);
    // A value beyond the table gives an empty text instead of reading outside the array.
    return index < kFileOpDescriptions.size() ? kFileOpDescriptions[index] : "";
}

// Decides which path a guarded loop takes: codes listed here are repeated silently at first, the
// others go to ReportFileError on their first failure. A code added here thus no longer reaches
// its own case in that report from the loops.
bool IsRetryableCritical(uint8_t critical_code) {
    switch (critical_code) {
        case StoredCriticalCode(CriticalCode::DataCrc):
        case StoredCriticalCode(CriticalCode::Seek):
        case StoredCriticalCode(CriticalCode::UnknownMedia):
        case StoredCriticalCode(CriticalCode::SectorNotFound):
        case StoredCriticalCode(CriticalCode::WriteFault):
        case StoredCriticalCode(CriticalCode::ReadFault):
            return true;
        default:
            return false;
    }
}

uint16_t ReadFileErrorState(Run& run) {
    const vpc::ErrorState& e = run.pc.error;
    // The word and the failing drive must be taken before the clear, which wipes the virtual PC's
    // record of them. From then on the copy in run.guard is the only one, and it is the one that
    // ReportFileError reads.
    const uint16_t word = vpc::PeekFileErrorState(e);
    run.guard.critical_drive = e.critical.happened ? e.critical.drive : 0;
    vpc::ClearErrorState(run.pc.error);
    run.guard.file_error_state = word;
    return word;
}

void ClearFileErrorState(Run& run) {
    vpc::ClearErrorState(run.pc.error);
    run.guard.file_error_state = 0;
}

bool GuardedFileOp(Run& run, FileOp op, GuardedFile& file) {
    // Marks the file as binary; this family opens with the file's own open_mode, whereas the text
    // family passes OpenMode::Read.
    file.text = false;
    return RunFileOp(run, op, file, file.open_mode);
}

bool GuardedTextFileOp(Run& run, FileOp op, GuardedFile& file) {
    // The one-record open and create variants and FileOp::Nothing have no text form, so they end
    // the run.
    switch (op) {
        case FileOp::Open:
        case FileOp::Create:
        case FileOp::Erase:
        case FileOp::Close:
            break;
        default:
            ScriptError(run, "illegal text file operation request");
    }
    file.text = true;
    const bool ok = RunFileOp(run, op, file, vpc::OpenMode::Read);
    // RunFileOp has just set the large record size for these two operations; text files count in
    // the small one.
    if (ok && (op == FileOp::Open || op == FileOp::Create)) file.record_bytes = kSmallRecordBytes;
    return ok;
}

bool GuardedSeek(Run& run, GuardedFile& file, uint32_t position_records) {
    // The product is formed in 64 bits because it can exceed 32: 40,000,000 records of 128 bytes
    // make 5,120,000,000, which is then held at UINT32_MAX instead of wrapping to a wrong, lower
    // position.
    const uint64_t bytes = static_cast<uint64_t>(position_records) * file.record_bytes;
    return SeekBytes(run, file, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
}

bool GuardedBlockRead(Run& run, GuardedFile& file, std::span<uint8_t> buffer, uint32_t count,
                      uint32_t& actual) {
    actual = 0;
    // At least 1, because the transferred byte count is divided by it below.
    const uint32_t record = std::max<uint32_t>(file.record_bytes, 1);
    // The request is cut to the buffer, so a count that is too large cannot overrun it. The result
    // counts whole records: with 128-byte records, 300 bytes read give 2. Reading less than asked
    // is not an error, so callers must look at actual.
    const size_t bytes = std::min<size_t>(static_cast<size_t>(count) * record, buffer.size());
    return BlockTransfer(run, file, kReadText, "unable to re-seek file read location", [&] {
        const auto r = vpc::DosRead(run.pc, HandleOf(file), buffer.first(bytes));
        actual = r.ok() ? r.value / record : 0;
    });
}

bool GuardedBlockWrite(Run& run, GuardedFile& file, std::span<const uint8_t> buffer, uint32_t count,
                       uint32_t& actual) {
    // Stays 0 when the user gives up. A write that stores fewer bytes without an error still
    // returns true, so the caller has to compare actual with count, as WriteTextLine does.
    actual = 0;
    const uint32_t record = std::max<uint32_t>(file.record_bytes, 1);
    const size_t bytes = std::min<size_t>(static_cast<size_t>(count) * record, buffer.size());
    return BlockTransfer(run, file, kWriteText, "unable to re-seek file write location", [&] {
        const auto r = vpc::DosWrite(run.pc, HandleOf(file), buffer.first(bytes));
        actual = r.ok() ? r.value / record : 0;
    });
}

bool GuardedRename(Run& run, GuardedFile& file, std::string_view new_name) {
    const std::string target(new_name.substr(0, kMaxRenameChars));
    const bool ok = GuardedLoop(run, {kRenameText, kRenameText},
                                [&] { vpc::DosRename(run.pc, file.name, target); });
    // The object follows the renamed file, so that a later operation by name reaches it. After a
    // failure it keeps the old name.
    if (ok) file.name = target;
    return ok;
}

std::optional<std::string> GuardedGetDir(Run& run, int drive_number) {
    std::string result;
    const bool ok = GuardedLoop(run, {kGetDirText, kGetDirText}, [&] {
        // Three numberings meet here: the parameter uses 0 for the default drive and 1 for A, the
        // local value uses 0 for A, and the DOS call again 1 for A. For 3 the local value is 2,
        // the call gets 3 and the letter is C. The default drive is resolved first because the
        // result needs its letter.
        const int drive = drive_number == 0 ? vpc::GetDefaultDrive(run.pc) : drive_number - 1;
        const auto r = vpc::DosGetCurrentDirectory(run.pc, drive + 1);
        if (r.ok()) result = std::string{vpc::DriveLetter(drive), ':', '\\'} + r.value;
    });
    if (!ok) return std::nullopt;
    return result;
}

// Has its own loop because a failed change is an ordinary answer here: a plain DOS error returns
// false without a report. Transient media errors also return false once the limit is reached,
// without asking. In both cases the word remains in file_error_state.
bool GuardedChangeDir(Run& run, std::string_view path) {
    for (;;) {
        int attempts = 0;
        for (;;) {
            ClearFileErrorState(run);
            PerformChangeDir(run, path);
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) return true;
            if (HighByte(word) == 0) return false;
            if (IsRetryableCritical(HighByte(word))) {
                if (++attempts >= kSilentRetryLimit) return false;
                continue;
            }
            ReportFileError(run, kChangeDirText);
            if (PromptAfterSilentReport(run, word) == AfterReport::GiveUp) return Fail(run, word);
            break;
        }
    }
}

// Works like GuardedLoop except that a plain DOS error returns false and leaves its code in
// file_error_state for the caller, instead of ending the run.
bool GuardedService(Run& run, std::string_view description, const std::function<void()>& service,
                    const std::function<void()>& before_retry) {
    for (;;) {
        int attempts = 0;
        for (;;) {
            ClearFileErrorState(run);
            service();
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) return true;
            if (HighByte(word) == 0) return false;
            if (IsRetryableCritical(HighByte(word))) {
                ++attempts;
                if (attempts >= kSilentRetryLimit && AskTryAgain(run, description)) {
                    return Fail(run, word);
                }
                // The hook may be left empty, and calling an empty std::function throws.
                if (before_retry) before_retry();
                continue;
            }
            ReportFileError(run, description);
            if (PromptAfterSilentReport(run, word) == AfterReport::GiveUp) return Fail(run, word);
            break;
        }
    }
}

namespace {

// The directory searches: only critical errors count as failures; the DOS result of the
// search is kept for the caller. A first search on unformatted media asks for a formatted
// one in formatted_drive; later steps get the media text like the other operations.
template <typename Search>
bool GuardedSearchLoop(Run& run, std::string_view text, std::optional<char> formatted_drive,
                       GuardedSearch& search, Search perform) {
    for (;;) {
        int attempts = 0;
        for (;;) {
            ClearFileErrorState(run);
            perform();
            const uint16_t word = ReadFileErrorState(run);
            // Stored on each attempt, since a true return means only that no critical error
            // occurred. "No more files" also returns true, so callers must check dos_result before
            // they use the record.
            search.dos_result = LowByte(word);
            if (HighByte(word) == 0) return true;
            if (IsRetryableCritical(HighByte(word))) {
                ++attempts;
                if (attempts >= kSilentRetryLimit && AskTryAgain(run, text)) {
                    return Fail(run, word);
                }
                continue;
            }
            ReportFileError(run, text);
            // ReportFileError has just set this flag. The message waits for a key, and then the
            // search starts a new pass.
            if (formatted_drive && run.guard.media_unformatted) {
                std::string prompt = "Please place a formatted media into drive ";
                prompt += *formatted_drive;
                prompt += ".";
                ShortMessage(run, prompt, ShortKind::PressKey);
            } else if (PromptAfterSilentReport(run, word) == AfterReport::GiveUp) {
                return Fail(run, word);
            }
            break;
        }
    }
}

}  // namespace

bool GuardedFindFirst(Run& run, std::string_view pattern, uint8_t attributes,
                      GuardedSearch& search) {
    // The pattern is expected to start with its drive letter: "A:\*.*" puts A into the prompt for
    // formatted media. An empty pattern gives a blank.
    const char drive_char = pattern.empty() ? ' ' : pattern[0];
    return GuardedSearchLoop(run, kFindFirstText, drive_char, search, [&] {
        vpc::DosFindFirst(run.pc, pattern, attributes, search.record);
    });
}

bool GuardedFindNext(Run& run, GuardedSearch& search) {
    return GuardedSearchLoop(run, kFindNextText, std::nullopt, search,
                             [&] { vpc::DosFindNext(run.pc, search.record); });
}

bool FileExists(Run& run, std::string_view name) {
    int attempts = 0;
    for (;;) {
        // Only names with ":\" are checked against the drive table, which spares a disk access to
        // a drive that does not exist. A name such as "NOTES.TXT" goes straight to the DOS search.
        if (name.find(":\\") != std::string_view::npos &&
            (name.empty() || !IsDriveLetter(name[0]) || DriveIsAbsent(run, name[0]))) {
            return false;
        }
        ClearFileErrorState(run);
        vpc::FindRecord record;
        const uint8_t result = vpc::DosFindFirst(run.pc, name, kFileExistsAttributes, record).error;
        const bool found = result != vpc::dos_error::kFileNotFound &&
                           result != vpc::dos_error::kPathNotFound &&
                           result != vpc::dos_error::kNoMoreFiles;
        const uint16_t word = ReadFileErrorState(run);
        // The search result counts only when no error was recorded. Any plain DOS error means that
        // the file is absent, so unlike the guarded loop this test does not end the run for one.
        if (word == 0) return found;
        const uint8_t low = LowByte(word);
        const uint8_t high = HighByte(word);
        if (low == vpc::dos_error::kFileNotFound) return false;
        if (high == 0) return false;
        if (IsRetryableCritical(high)) {
            ++attempts;
            if (attempts >= kSilentRetryLimit && AskTryAgain(run, kFileExistsQuestion)) {
                // False here does not mean that the file is missing but that the user gave up; the
                // word in file_error_state is what tells the two apart.
                return Fail(run, word);
            }
            continue;
        }
        attempts = 0;
        ReportFileError(run, kFileExistsReport);
        if (PromptAfterSilentReport(run, word) == AfterReport::GiveUp) return Fail(run, word);
    }
}

bool DirectoryExists(Run& run, std::string_view path) {
    if (path.empty() || !IsDriveLetter(path[0]) || DriveIsAbsent(run, path[0])) return false;
    // A root such as "C:\" exists whenever its drive does, so it is answered without touching the
    // disk.
    if (path.size() == 3 && path.find(":\\") != std::string_view::npos) return true;
    const char letter = UpperAscii(path[0]);
    int attempts = 0;
    for (;;) {
        // The test works by trying to change into the directory, which alters the current
        // directory of that drive and the default drive. Both are read first, and failing to read
        // either ends the run, since they could not be put back.
        const auto drive_dir = GuardedGetDir(run, letter - 'A' + 1);
        if (!drive_dir) {
            ScriptError(run, std::string("getting current directory for drive ") + letter);
        }
        const auto default_dir = GuardedGetDir(run, 0);
        if (!default_dir) ScriptError(run, "getting current directory for default drive");

        bool answer = false;
        bool again = false;
        // Already being there saves the attempt. The comparison is exact, so the same directory in
        // other letter case merely goes through the change below.
        if (*drive_dir == path) {
            answer = true;
        } else {
            ClearFileErrorState(run);
            PerformChangeDir(run, path);
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) {
                answer = true;
            } else if (HighByte(word) == 0) {
                answer = false;
            } else if (IsRetryableCritical(HighByte(word))) {
                ++attempts;
                // Below the limit the question is not asked. From the limit on, "No" leaves again
                // false, and the function returns the answer false.
                again = attempts < kSilentRetryLimit || !AskTryAgain(run, kDirectoryCheckText);
            } else {
                attempts = 0;
                ReportFileError(run, kDirectoryCheckText);
                again = PromptAfterSilentReport(run, word) == AfterReport::Retry;
            }
        }
        // Both current directories go back to what they were, whatever the answer.
        const vpc::ErrorState saved = run.pc.error;
        // The restoring calls below clear and overwrite the error state, so the outcome of the
        // test itself is kept aside and put back after them.
        const uint16_t saved_word = run.guard.file_error_state;
        GuardedChangeDir(run, *drive_dir);
        // Restoring the tested drive also makes it the default, so the default drive has to come
        // second. With "A:\" as default and a test on C:, the first call leaves C: selected and
        // this one returns to A:.
        if (drive_dir->front() != default_dir->front()) GuardedChangeDir(run, *default_dir);
        run.pc.error = saved;
        run.guard.file_error_state = saved_word;
        if (!again) return answer;
    }
}

bool DirectoryHasEntries(Run& run, std::string_view path) {
    // For a root the joined text is "C:\\*.*", which needs its doubled backslash removed before
    // the search.
    const std::string pattern = WithSingleBackslashes(std::string(path) + "\\*.*");
    GuardedSearch search;
    // A search that was given up and one that finds nothing both answer false.
    if (!GuardedFindFirst(run, pattern, kAllAttributes, search) ||
        search.dos_result != vpc::dos_error::kNone) {
        return false;
    }
    // The first entry must be tested by itself: a root directory has no "." and "..", so it may
    // already be a real one.
    if (!IsDotOrBlank(search.record.name)) return true;
    for (;;) {
        // The loop recognizes the end by an empty name. Without clearing, a search that fills in
        // nothing would leave the previous name there.
        search.record.name.clear();
        if (!GuardedFindNext(run, search) || search.record.name.empty()) return false;
        if (!IsDotOrBlank(search.record.name)) return true;
    }
}

std::string ReadTextLine(Run& run, GuardedFile& file, size_t max_chars) {
    for (;;) {
        // An empty string is returned both at the end and for a blank line, so callers need
        // TextFileAtEnd to tell them apart.
        if (TextFileAtEnd(run, file)) return {};
        // Find the end of the line in the read-ahead, reading more as needed; a failed
        // read leaves the line to be read again from its start.
        size_t end = file.read_pos;
        bool failed = false;
        for (;;) {
            while (end < file.read_ahead.size() && file.read_ahead[end] != '\r' &&
                   file.read_ahead[end] != '\n' && file.read_ahead[end] != vpc::kTextFileEnd) {
                ++end;
            }
            // The line is complete at a terminator or at the end of the source; a last line
            // without a line ending is returned too.
            if (end < file.read_ahead.size() || file.source_exhausted) break;
            const size_t offset = end - file.read_pos;
            if (!FillText(run, file)) {
                failed = true;
                break;
            }
            end = file.read_pos + offset;
        }
        if (failed) {
            TextReadFailed(run, file);
            continue;
        }
        // A CR LF pair may straddle the read-ahead's end.
        if (end < file.read_ahead.size() && file.read_ahead[end] == '\r' &&
            end + 1 == file.read_ahead.size() && !file.source_exhausted) {
            // Without this read the LF would stay behind and come out as an additional blank line.
            // The offset is kept because FillText moves the bytes.
            const size_t offset = end - file.read_pos;
            if (!FillText(run, file)) {
                TextReadFailed(run, file);
                continue;
            }
            end = file.read_pos + offset;
        }
        const auto* first = file.read_ahead.data() + file.read_pos;
        const size_t length = end - file.read_pos;
        std::string line(reinterpret_cast<const char*>(first),
                         std::min({length, kMaxTextLineChars, max_chars}));
        // CR, LF and CR LF each end one line. For "AB\r\nC" end is 2, next goes to 3 and then 4,
        // and the next line starts at C. An end mark is not skipped, so it is still there for
        // AtTextEnd. Skipping counts from the real end of the line, so characters cut off by the
        // length limits are dropped.
        size_t next = end;
        if (next < file.read_ahead.size() && file.read_ahead[next] == '\r') ++next;
        if (next < file.read_ahead.size() && file.read_ahead[next] == '\n' &&
            (next == end || file.read_ahead[end] == '\r')) {
            ++next;
        }
        file.read_pos = next;
        run.guard.file_error_state = 0;
        return line;
    }
}

bool TextFileAtEnd(Run& run, GuardedFile& file) {
    // Asking for the end may read from the disk and prompt the user. The loop runs until a byte is
    // buffered or the source is exhausted, and giving up in TextReadFailed sets the latter.
    while (file.read_pos >= file.read_ahead.size() && !file.source_exhausted) {
        if (!FillText(run, file)) TextReadFailed(run, file);
    }
    return AtTextEnd(file);
}

bool WriteTextLine(Run& run, GuardedFile& file, std::string_view line) {
    std::string bytes(line);
    // The line ending is sent in the same transfer as the text, so the single count at the end
    // covers both.
    bytes += "\r\n";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
    // The byte count is passed as a record count, so the small record size has to be in force
    // during the write. The caller's size is put back whether the write succeeded or not.
    const uint16_t saved_record = file.record_bytes;
    file.record_bytes = kSmallRecordBytes;
    uint32_t written = 0;
    const bool ok = GuardedBlockWrite(run, file, data, static_cast<uint32_t>(data.size()), written);
    file.record_bytes = saved_record;
    return ok && written == data.size();
}

void ReportFileError(Run& run, std::string_view description) {
    FileGuardState& g = run.guard;
    // The three flags describe the latest report only; a leftover from an earlier failure would
    // mislead callers such as GuardedSearchLoop.
    g.media_write_protected = false;
    g.media_unformatted = false;
    run.messages.drive_door_open = false;
    const kit::CursorState cursor = kit::SaveCursor(run.screen);
    ErrorBeep(run);

    // The code comes from the stored state and not from a parameter, so ReadFileErrorState must
    // have run just before, with no clear in between.
    const uint16_t word = g.file_error_state;
    const uint8_t high = HighByte(word);
    switch (high) {
        case StoredCriticalCode(CriticalCode::WriteProtect):
            g.media_write_protected = true;
            break;
        case StoredCriticalCode(CriticalCode::DriveNotReady):
            DoorMessage(run, vpc::DriveLetter(g.critical_drive));
            break;
        case StoredCriticalCode(CriticalCode::UnknownMedia):
            ShortMessage(run, "Unrecognized disk format.", ShortKind::PressKey);
            // The cursor goes back to where it stood before the message, and only then is the key
            // awaited.
            kit::RestoreCursor(run.screen, cursor);
            run.messages.short_answer = ReadOneKey(run);
            break;
        case StoredCriticalCode(CriticalCode::OutOfPaper):
        case StoredCriticalCode(CriticalCode::WriteFault):
            break;
        case StoredCriticalCode(CriticalCode::Seek):
        case StoredCriticalCode(CriticalCode::SectorNotFound):
        case StoredCriticalCode(CriticalCode::GeneralFailure):
            g.media_unformatted = true;
            break;
        default: {
            // Access denied by DOS with no critical error is taken as a read-only file and gets
            // its own message in place of the code.
            if (LowByte(word) == vpc::dos_error::kAccessDenied && high == 0) {
                ScriptError(run, "file is read-only");
            }
            // Room for four hexadecimal digits and the terminator. A word of 0x0003 while opening
            // gives "Code is 0003 while opening a file"; the first two digits are the critical
            // code, the last two the DOS result.
            char digits[5] = {};
            std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(word));
            ScriptError(run,
                        "Code is " + std::string(digits) + " while " + std::string(description));
        }
    }
    // Reached only for media errors that the user can correct, as the default case has ended the
    // run. Callers that still need the code must have kept a copy.
    g.file_error_state = 0;
}

// Gives loops written elsewhere the same prompt as the guarded ones. The word must be the copy
// taken before ReportFileError.
bool GaveUpAfterReport(Run& run, uint16_t word) {
    return PromptAfterSilentReport(run, word) == AfterReport::GiveUp;
}

bool AskTryAgain(Run& run, std::string_view description) {
    const std::string text =
        std::string(kTryAgainStart) + std::string(description) + std::string(kTryAgainEnd);
    // True means stop: the result is the answer "No", the opposite of what the name suggests.
    return ShortMessage(run, text, ShortKind::YesNo) == kNoLetter;
}

void ErrorBeep(Run& run) {
    // With sound off the pause is skipped along with the bell.
    if (!run.screen_settings.sound) return;
    kit::Bell(run.screen);
    kit::Delay(run.screen, kErrorBeepMs);
}

bool StopRequested(Run& run) {
    // When interruption is not allowed the keyboard is not even looked at, so a waiting key
    // remains for whoever reads next.
    if (!run.guard.interruption_allowed || !kit::KeyWaiting(run.screen)) return false;
    kit::ReadKeyCode(run.screen);  // the key that asked is not an answer
    return ShortMessage(run, kStopQuestion, ShortKind::YesNo) == kYesLetter;
}

}  // namespace kvx

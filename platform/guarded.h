// Guarded file operations: every file and directory service of the installer goes through
// these. Each performs one DOS service, reads the error state back and either succeeds,
// retries transient disk errors silently, asks the user whether to try again, or reports
// the failure (a prompt to fix the media, or the end of the run through ScriptError).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform_state.h"
#include "platform/vpc/dos_files.h"

namespace kvx {

struct Run;

// Transient failures are retried this many times without a word; from then on the user
// is asked each time.
inline constexpr int kSilentRetryLimit = 15;
inline constexpr size_t kMaxRenameChars = 79;
inline constexpr size_t kMaxTextLineChars = 255;
// FileExists searches with read-only, hidden, system, volume label and archive (2Fh).
inline constexpr uint8_t kFileExistsAttributes = vpc::kAttrReadOnly | vpc::kAttrHidden |
                                                 vpc::kAttrSystem | vpc::kAttrVolumeLabel |
                                                 vpc::kAttrArchive;
inline constexpr uint8_t kAllAttributes = 0xFF;

// Operation codes of GuardedFileOp and GuardedTextFileOp; the code also indexes the
// descriptions. The "(1)" variants use a record size of 1 byte, the others 128.
enum class FileOp : uint8_t {
    OpenRecord1 = 0,    // open an existing file, record size 1
    Open = 1,           // open an existing file, record size 128 (text: for reading)
    CreateRecord1 = 2,  // create (truncate), record size 1
    Create = 3,         // create (truncate), record size 128 (text: for writing)
    Nothing = 4,        // performs nothing and succeeds (record files only)
    Erase = 5,
    Close = 6,
};
inline constexpr uint8_t kFileOpCount = 7;
inline constexpr uint16_t kSmallRecordBytes = 1;
inline constexpr uint16_t kLargeRecordBytes = 128;

// "opening a file (1)", "opening a file", ..., "closing a file".
std::string_view FileOpDescription(FileOp op);

// The high byte of FileErrorState that marks a transient disk error: CRC, seek, unknown
// media type, sector not found, write fault, read fault. The high byte holds
// vpc::StoredCriticalCode of the critical error (write-protect stored as 13).
bool IsRetryableCritical(uint8_t critical_code);

inline uint8_t HighByte(uint16_t word) {
    return static_cast<uint8_t>(word >> 8);
}
inline uint8_t LowByte(uint16_t word) {
    return static_cast<uint8_t>(word & 0xFF);
}

// An assigned file: a name and, while open, a DOS handle. Record files transfer whole
// records; text files are read line by line and written as bytes.
struct GuardedFile {
    std::string name;  // DOS path, set before opening, erasing or renaming
    std::optional<vpc::DosHandle> handle;
    uint16_t record_bytes = kLargeRecordBytes;
    // How GuardedFileOp opens an existing record file; text files always read.
    vpc::OpenMode open_mode = vpc::OpenMode::Read;
    // How a create treats an existing file: false, the new content takes the name when the
    // file is closed (the old one stays until then); true, it is emptied where it lies, for
    // a writer with no room for both.
    bool create_in_place = false;
    bool text = false;
    // Text reading: bytes read ahead from the file, and whether the file is exhausted.
    std::vector<uint8_t> read_ahead;
    size_t read_pos = 0;
    bool source_exhausted = false;
};

// A directory search: the search record and the DOS result code of the last search
// (0, 2 file not found, 3 path not found, 18 no more files).
struct GuardedSearch {
    vpc::FindRecord record;
    uint8_t dos_result = vpc::dos_error::kNone;
};

// ---- the error state ----
// Reads the machine's error state into FileErrorState (and the critical drive), clears the
// machine's state, and returns the word.
uint16_t ReadFileErrorState(Run& run);
// Discards any pending error: the machine's state and FileErrorState both become 0.
void ClearFileErrorState(Run& run);

// ---- the guarded family; each returns true on success and leaves FileErrorState
// readable. Plain DOS errors end the run through ReportFileError. ----
bool GuardedFileOp(Run& run, FileOp op, GuardedFile& file);
// Codes 1 (open for reading), 3 (create for writing), 5 and 6; any other code ends the run
// with "illegal text file operation request".
bool GuardedTextFileOp(Run& run, FileOp op, GuardedFile& file);
// Position in records from the start of the file.
bool GuardedSeek(Run& run, GuardedFile& file, uint32_t position_records);
// Up to count records into buffer (which holds at least count records); actual receives
// the whole records transferred. A short transfer is not an error.
bool GuardedBlockRead(Run& run, GuardedFile& file, std::span<uint8_t> buffer, uint32_t count,
                      uint32_t& actual);
bool GuardedBlockWrite(Run& run, GuardedFile& file, std::span<const uint8_t> buffer, uint32_t count,
                       uint32_t& actual);
// Renames the assigned (closed) file; on success file.name becomes new_name. A name longer
// than 79 characters is cut.
bool GuardedRename(Run& run, GuardedFile& file, std::string_view new_name);
// Drive 0 = default, 1 = A:. The current directory as "C:\PATH" ("C:\" at the root).
std::optional<std::string> GuardedGetDir(Run& run, int drive_number);
// Changes the current directory; a "X:" prefix also makes X the default drive. Plain DOS
// errors return false at once; 15 transient failures return false without asking.
bool GuardedChangeDir(Run& run, std::string_view path);
// Directory searches fail only on critical errors the user gave up on; "not found" and "no
// more files" are left in search.dos_result (the record is then unchanged).
bool GuardedFindFirst(Run& run, std::string_view pattern, uint8_t attributes,
                      GuardedSearch& search);
bool GuardedFindNext(Run& run, GuardedSearch& search);

// One DOS service under the guarded loop, for callers that report a plain DOS failure
// with their own text (the loader): transient errors are retried and then asked about,
// other critical errors are reported (door, media prompts) and tried again; a plain DOS
// error returns false at once with FileErrorState readable. before_retry, when set, runs
// before every counted retry.
bool GuardedService(Run& run, std::string_view description, const std::function<void()>& service,
                    const std::function<void()>& before_retry = nullptr);

// ---- tests built on the family ----
// Wildcards allowed; directories are not counted.
bool FileExists(Run& run, std::string_view name);
// Leaves the drive's and the default drive's current directories as they were.
bool DirectoryExists(Run& run, std::string_view path);
// Any entry other than ".", ".." and blank names.
bool DirectoryHasEntries(Run& run, std::string_view path);

// ---- text files ----
// The next line of a text file opened for reading, cut to max_chars; empty at the end of
// the file. A line ends at CR LF, LF or CR; a Ctrl-Z ends the file.
std::string ReadTextLine(Run& run, GuardedFile& file, size_t max_chars = kMaxTextLineChars);
// True when nothing is left to read.
bool TextFileAtEnd(Run& run, GuardedFile& file);
// Writes the line and CR LF to a text file created for writing (as a guarded block write).
bool WriteTextLine(Run& run, GuardedFile& file, std::string_view line);

// ---- reports and questions ----
// Tells the user what to fix, or ends the run with ScriptError ("file is read-only", or
// "Code is XXXX while " + description). Decides by FileErrorState; clears it on return.
void ReportFileError(Run& run, std::string_view description);
// For a caller that repeats a step after ReportFileError: a failure the report showed
// nothing for (write-protect, unformatted media, a write fault) would come back at once,
// so the user is told and may give up with Esc. word is FileErrorState as the report
// read it; true when the user gave up.
bool GaveUpAfterReport(Run& run, uint16_t word);
// "We had a problem " + description + ".  Try again?"; true when the user declines.
bool AskTryAgain(Run& run, std::string_view description);
// 500 Hz for 100 ms when sound is on; FileErrorState is left as it was.
void ErrorBeep(Run& run);
// With interruption allowed and a key waiting: discards the key and asks "Do you wish to
// stop installing?"; true on Y. Otherwise false without touching the keyboard.
bool StopRequested(Run& run);

}  // namespace kvx

// What the installation shows while it works: the list of files read and written in the
// copy window, the ProgressIndicator with a bar for the current file and one for the
// queue, and ReportTransferError, the question after a failed library read or file write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {
struct Run;
}

namespace kvx::library {

// The ProgressIndicator: columns 15 to 67, rows 18 to 20 + L (L: 1 with SHOWJUSTONE,
// else 2), with its shadow to the right and below.
inline constexpr int kProgressLeft = 15;
inline constexpr int kProgressRight = 67;
inline constexpr int kProgressTop = 18;
inline constexpr int kProgressBarColumn = 16;
inline constexpr int kProgressBarCells = 50;
inline constexpr int kFileBarRow = 20;
inline constexpr int kJustOneFileBarColumn = 12;  // in the copy window, on its row 2
// A file shorter than this shows no file bar.
inline constexpr uint32_t kFileBarMinBytes = 30000;
inline constexpr std::string_view kProgressHeader = "PROGRESS INDICATOR";
// The copy window's last interior column (counted from 0), for the file list's line rule.
inline constexpr int kCopyListRightColumn = 74;

inline constexpr std::string_view kReadingLibraryText = "error reading library";
inline constexpr std::string_view kWritingFileText = "error writing to file";

// The file list. ShowReading before each piece of a file's data is read, WritingHeading
// at the start of each write phase, ShowWriting before a file's data is written.
void ShowReading(Run& run, std::string_view name);
void WritingHeading(Run& run);
void ShowWriting(Run& run, std::string_view path);

// The ProgressIndicator; nothing of it is done while the queue total is 0.
void OpenProgress(Run& run);
void UpdateProgress(Run& run, uint32_t file_done, uint32_t file_total, uint32_t queue_done,
                    uint32_t queue_total);
void CloseProgress(Run& run);

// Filled cells of a bar for done of total: 50 for a total of 0, else done / total x 50
// rounded half away from zero, at least 1 and at most 50 (a file written again in a later
// pass can bring the queue past its total).
int BarCells(uint32_t done, uint32_t total);

// The text ReportTransferError asks with for an error state other than a full disk.
std::string TransferErrorText(uint16_t error_state);

// After a failed or short library read or file write: a full disk (a short transfer
// without an error and less room than byte_count) is reported and answered No; otherwise
// the user is asked whether to try again. Returns true for Yes.
bool ReportTransferError(Run& run, std::string_view description, char drive, uint32_t byte_count);

}  // namespace kvx::library

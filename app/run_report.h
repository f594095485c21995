// How a run ended, told to the host: the one line on standard error for a run that did
// not end by the script's own end, the JSON run report of --report, the distinct exit
// statuses of --strict, and the files a run created, changed and deleted on each drive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/run_end.h"

namespace kvx {
namespace vpc {
struct VirtualPc;
}
}  // namespace kvx

namespace kvx::app {

// Exit statuses with --strict (the script's own exit code otherwise, which DOS callers
// rely on). A run that found no script or several is counted as a script error, a memory
// shortage as a fatal report.
inline constexpr int kExitStrictScriptError = 121;
inline constexpr int kExitStrictFatalReport = 122;
inline constexpr int kExitStrictQuit = 123;

// Every file below each drive's folders (all media of a removable drive), by drive letter
// and DOS-style path ("C:\PRODUCT\README.TXT"), with what tells a change.
struct FileStamp {
    uintmax_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
using DriveFiles = std::map<std::string, FileStamp>;  // path -> stamp
using DriveSnapshot = std::map<char, DriveFiles>;
DriveSnapshot TakeDriveSnapshot(const vpc::VirtualPc& pc);

struct DriveChanges {
    std::vector<std::string> created, changed, deleted;
};
std::map<char, DriveChanges> CompareSnapshots(const DriveSnapshot& before,
                                              const DriveSnapshot& after);

// What the host knows of a run when it is over.
struct RunSummary {
    bool ran = false;             // the installer ran (the host options were usable)
    bool keys_exhausted = false;  // headless: the key script ran out
    RunEndRecord end;
    int status = 0;  // the exit status as returned
    std::map<char, DriveChanges> changes;
};

// "korvanex: ..." for a run that did not end by the script's own end; nothing otherwise.
std::optional<std::string> EndLine(const RunSummary& summary);

// The --strict status for the way the run ended; the status itself for the script's end.
int StrictStatus(const RunSummary& summary);

// The --report JSON text (one object, ending with a line end).
std::string ReportJson(const RunSummary& summary);

}  // namespace kvx::app

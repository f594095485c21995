// The command line of korvanex-pack: build, list, test, extract and script. Only this layer
// prints; the writer and reader return their errors.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kvx::pack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a member failed its test or could not be extracted
inline constexpr int kExitUsage = 2;   // bad arguments, unreadable manifest or package

// Name of the installer executable looked for beside korvanex-pack.
inline constexpr const char* kInstallerProgram = "korvanex";

struct PackContext {
    std::filesystem::path self;  // the running korvanex-pack, for the default installer
    bool progress = false;       // show progress lines on err (a terminal)
};

// Runs one command; args exclude the program name. Returns the exit status.
int RunPack(const std::vector<std::string>& args, const PackContext& context, std::ostream& out,
            std::ostream& err);

// The DOS date and time of a member as "YYYY-MM-DD" and "HH:MM:SS".
std::string DosDateText(uint16_t dos_date);
std::string DosTimeText(uint16_t dos_time);

// Host path (relative, with "/") of a catalogue directory name: the drive and leading
// backslash are dropped. Empty with ok = false when a component could reach outside the
// extraction folder ("." or "..", "/", control characters).
std::string SafeRelativeDirectory(const std::string& dos_directory, bool& ok);

}  // namespace kvx::pack

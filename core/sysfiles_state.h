// The state of system file editing: the TextFileBuffer with its lines and sections, the
// backup mode, the examined flags and backups of the three system files, and the policy
// the user chose for changes to them. One instance lives in the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvx {

inline constexpr int kMaxTextFileLines = 400;
inline constexpr size_t kMaxTextFileLineChars = 255;
inline constexpr size_t kMaxSectionHeaderChars = 80;

// One line of the buffer. text is what the commands see: at most 255 characters, without
// the line end. original holds the line's bytes exactly as they were read (a longer line
// in full, bytes above 127, its own line end, or none on a last line without one); it is
// emptied when the line is changed, so only lines the script touched are written anew.
struct BufferLine {
    std::string text;
    std::string original;
};

struct SectionRecord {
    uint8_t number = 0;  // 1 for the first header, counting up
    std::string header;  // "[" to the first "]", trimmed, at most 80 characters
    int first_line = 0;  // the header line
    int last_line = 0;   // the line before the next header, or LineCount
};

struct TextFileBuffer {
    std::vector<BufferLine> lines;  // line n is lines[n - 1]
    std::vector<SectionRecord> sections;
    int preamble_end = 0;  // the line before the first header; meaningful with sections
    // A Ctrl-Z and whatever follows it, as read; written back after the last line.
    std::string tail;
    std::string name;  // the file the buffer was loaded from; empty when none

    int LineCount() const { return static_cast<int>(lines.size()); }
};

enum class BackupMode : uint8_t { Sequential, Bak };

// How changes to CONFIG.SYS, AUTOEXEC.BAT and WIN.INI are handled.
enum class SystemFilePolicy : uint8_t { NotAsked, Modify, ExampleFiles, Bypass };

enum class SystemFile : uint8_t { ConfigSys = 0, AutoexecBat = 1, WinIni = 2 };
inline constexpr size_t kSystemFileCount = 3;

// What the run keeps about one system file.
struct SystemFileRecord {
    bool examined = false;     // asked where it really is
    bool backup_done = false;  // the original was kept (or there was none) in this run
    std::string backup_name;   // SystemFileBackupName: the backup's file name part
    std::string backup_path;   // where that backup really is (empty until it is made)
};

struct SysFilesState {
    TextFileBuffer buffer{};
    BackupMode backup_mode = BackupMode::Sequential;
    bool confirmation = true;  // SystemFileConfirmation
    SystemFilePolicy policy = SystemFilePolicy::NotAsked;
    bool policy_asked = false;
    std::array<SystemFileRecord, kSystemFileCount> files{};
    // The current section of a MODIFY block: an index into buffer.sections, or none.
    std::optional<size_t> section;
};

inline SystemFileRecord& FileRecord(SysFilesState& state, SystemFile file) {
    return state.files[static_cast<size_t>(file)];
}

}  // namespace kvx

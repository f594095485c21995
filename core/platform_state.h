// The platform services' state for a run: the drive table, the state of the guarded file
// operations and the facts detected at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

inline constexpr int kDriveLetters = 26;

// DriveKind values.
namespace drive_kind {
inline constexpr uint8_t kUndetermined = 153;    // counts as fixed
inline constexpr uint8_t kPresentUnknown = 136;  // present; the user is asked when it matters
inline constexpr uint8_t kAbsent = 205;
inline constexpr uint8_t kRemovable = 2;
inline constexpr uint8_t kFixed = 3;
}  // namespace drive_kind

// RemoteState values.
namespace remote_state {
inline constexpr uint8_t kLocal = 0;
inline constexpr uint8_t kRemote = 1;
inline constexpr uint8_t kUndetermined = 153;
}  // namespace remote_state

inline constexpr uint32_t kDefaultClusterBytes = 512;

struct DriveEntry {
    uint8_t drive_kind = drive_kind::kUndetermined;
    uint8_t remote_state = remote_state::kUndetermined;
    uint8_t selection_mark = 0;  // set and read by drive selection
};

// What QueueSize remembers of its last sum of the files (the extra space is not in it).
struct QueueSizeMemo {
    bool valid = false;
    uint8_t media_filter = 0;
    bool round = false;
    bool first_only = false;
    uint32_t cluster_bytes = 0;
    int64_t files_bytes = 0;
};

struct DriveTable {
    std::array<DriveEntry, kDriveLetters> entries{};  // [0] = A:
    uint8_t removable_drive_count = 0;                // kind 2
    uint8_t fixed_drive_count = 0;                    // kind 3
    uint16_t network_drive_count = 0;                 // remote at detection
    // Cluster size for space estimates and its mask (size - 1).
    uint32_t cluster_bytes = kDefaultClusterBytes;
    uint32_t cluster_mask = kDefaultClusterBytes - 1;
    // QueueChanged: set by every command that changes the queue, cleared by QueueSize.
    bool queue_changed = true;
    QueueSizeMemo queue_memo{};
};

// The guarded family's run state.
struct FileGuardState {
    // FileErrorState as it was last read: low byte the DOS result of the operation, high
    // byte the critical-error code (write-protect as 13), 0 when the operation succeeded.
    uint16_t file_error_state = 0;
    uint8_t critical_drive = 0;  // drive of the critical error read with it (0 = A:)
    // Media flags, cleared at the start of every error report and shared with MediaCheck.
    // (DriveDoorOpenFlag is run.messages.drive_door_open.)
    bool media_write_protected = false;  // MediaWriteProtectedFlag
    bool media_unformatted = false;      // MediaUnformattedFlag
    // The interruption-allowed switch StopRequested obeys.
    bool interruption_allowed = true;
};

inline constexpr std::string_view kDefaultWinIniName = "WIN.INI";

// Start-up facts and the system file locations.
struct SystemFacts {
    std::string processor_class;  // "808X", "8018X", "80286" or "80386"
    bool coprocessor_present = false;
    std::string video_adapter_name;  // "MDA", "HGC", "HGC Plus", "Hercules InColor", ...
    std::string config_sys_path;     // BootDrive + ":\CONFIG.SYS"
    std::string autoexec_bat_path;   // BootDrive + ":\AUTOEXEC.BAT"
    std::string win_ini_name{kDefaultWinIniName};
    // WindowsDirectory is the variable [WINDOWSDIRECTORY].
};

}  // namespace kvx

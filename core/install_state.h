// The installation's run state: the two replacement settings, the options of the running
// GETQUEDFILES that the file list and the progress indicator read, and the indicator's
// saved screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/kit/cells.h"

namespace kvx {

// FORMEDIA not given: every destination medium in turn.
inline constexpr uint8_t kAllMedia = 255;

struct InstallOptions {
    uint8_t for_media = kAllMedia;  // FORMEDIA
    bool no_interruption = false;   // NOINTERRUPTION
    bool thermometer = true;        // off with NOTHERMOMETER
    bool quietly = false;           // QUIETLY
    bool one_per_line = false;      // ONEPERLINE
    bool no_insertion_prompt = false;
    bool require_empty = false;
    bool show_just_one = false;  // SHOWJUSTONE
};

struct ProgressState {
    bool open = false;
    std::optional<kit::SavedRect> saved;   // the screen the indicator covers
    bool reading_heading_written = false;  // " Reading:" shown in this buffer load
    uint32_t queue_total_bytes = 0;        // QueueTotal; 0: no indicator
    uint32_t queue_done_bytes = 0;         // QueueDone
    // The filled cells each bar shows (-1: not drawn since the indicator opened): a bar is
    // drawn again only when they change.
    int file_bar_cells = -1;
    int queue_bar_cells = -1;
    std::string line;  // the SHOWJUSTONE line, kept so that showing a file allocates nothing
};

struct InstallState {
    bool replacement_inquiry = true;  // SETREPLACEMENTINQUIRY
    bool read_only_inquiry = true;    // SETREADONLYINQUIRY
    // SHOWJUSTONE as the last GETQUEDFILES left it (QUEFILES' early install takes it).
    bool last_show_just_one = false;
    InstallOptions options{};  // of the running installation
    // The drive of the destination path being written ('\0' before the first), which a
    // source prompt reads to remember the destination diskette's free space.
    char destination_drive = '\0';
    ProgressState progress{};
};

}  // namespace kvx

// The file list goes to the output window (the copy window while files are installed);
// the ProgressIndicator is drawn straight into the screen cells over a saved rectangle,
// so it needs no window of its own and leaves the caller's window, attribute and cursor
// as they were.
#include "library/progress.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "core/run.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/error_state.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx::library {

namespace {

constexpr uint8_t kJustOneFilled = 0xDB;
constexpr uint8_t kJustOneEmpty = 0xB0;
constexpr uint8_t kListFilled = 0xDC;
constexpr uint8_t kListEmpty = ' ';
constexpr int kListLinePadding = 3;  // the two blanks before a name and one after
// The run-time result "file not open" in the low byte of an error state.
constexpr uint8_t kFileNotOpenResult = 103;

// Counts the bar rows inside the indicator's frame: the queue bar alone with SHOWJUSTONE, since
// the file bar then stands in the copy window, otherwise both. The frame, its shadow and the queue
// bar's row are all derived from this, so they must change together.
int ProgressRows(const Run& run) {
    return run.install.options.show_just_one ? 1 : 2;
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A line end before a name that would not fit the row, or before every name with
// ONEPERLINE.
void BreakLineFor(Run& run, std::string_view text) {
    kit::Screen& s = run.screen;
    const int c = kit::CursorColumn(s);
    // The name and its padding must end two columns short of the list's right edge: a 10-character
    // name at column c stays on the row only while c + 13 <= kCopyListRightColumn - 2.
    const bool no_room =
        c + static_cast<int>(text.size()) + kListLinePadding > kCopyListRightColumn - 2;
    // At column 1 the row is already fresh, so ONEPERLINE adds no blank line there.
    if (no_room || (run.install.options.one_per_line && c != 1)) kit::Write(s, "\r\n");
}

// The SHOWJUSTONE line in the state's kept buffer, so a file costs no allocation.
std::string_view JustOneLine(ProgressState& p, std::string_view verb, std::string_view name) {
    // The returned view points into p.line, so it holds only until the next call overwrites the
    // buffer.
    p.line.assign(verb);
    p.line.append(name);
    return p.line;
}

void ShowJustOne(Run& run, std::string_view text) {
    kit::Screen& s = run.screen;
    // Each name replaces the last one on the window's first row. Without the clearing, the ends of
    // a longer name would show on both sides of a shorter centred one.
    kit::MoveCursor(s, 1, 1);
    kit::ClearToEndOfLine(s);
    WriteCentred(run, text, false);
}

// Draws a bar only when its rounded length differs from shown_cells, which the caller keeps
// between calls; most small transfers therefore cost no screen write. BarCells never returns a
// negative, so a shown_cells of -1 forces the drawing.
void DrawBar(Run& run, int row, int col, uint32_t done, uint32_t total, int& shown_cells) {
    const bool just_one = run.install.options.show_just_one;
    const int n = BarCells(done, total);
    if (n == shown_cells) return;
    shown_cells = n;
    std::array<char, kProgressBarCells> bar;  // on the stack: a redraw allocates nothing
    std::fill(bar.begin(), bar.begin() + n,
              static_cast<char>(just_one ? kJustOneFilled : kListFilled));
    std::fill(bar.begin() + n, bar.end(), static_cast<char>(just_one ? kJustOneEmpty : kListEmpty));
    kit::FastWrite(run.screen, std::string_view(bar.data(), bar.size()), row, col,
                   run.screen_settings.popup_attr);
}

}  // namespace

// Scales done to bar cells, rounding halves up: the product is doubled before the division, then
// one is added and the result halved. Were the bar 40 cells long, 5 of 16 bytes would give 400 /
// 16 = 25, then 26 / 2 = 13. A zero total counts as complete, and the clamp shows at least one
// cell from the start and never overruns the bar.
int BarCells(uint32_t done, uint32_t total) {
    if (total == 0) return kProgressBarCells;
    // Widened to 64 bits first, because done times the doubled cell count can exceed 32 bits for
    // large files.
    const uint64_t scaled = static_cast<uint64_t>(done) * kProgressBarCells * 2 / total;
    const int n = static_cast<int>((scaled + 1) / 2);
    return std::clamp(n, 1, kProgressBarCells);
}

void ShowReading(Run& run, std::string_view name) {
    ProgressState& p = run.install.progress;
    const bool just_one = run.install.options.show_just_one;
    // The flag lets the heading appear once for a run of names; it is not cleared here, so a
    // further heading needs the flag reset elsewhere.
    if (!just_one && !p.reading_heading_written) {
        kit::Write(run.screen, "\r\n Reading:\r\n");
        p.reading_heading_written = true;
    }
    if (just_one) {
        ShowJustOne(run, JustOneLine(p, "Reading ", name));
        return;
    }
    BreakLineFor(run, name);
    kit::Write(run.screen, "  ");
    kit::Write(run.screen, name);
}

void WritingHeading(Run& run) {
    // No flag guards this heading, unlike the reading one: each call writes it again.
    kit::Write(run.screen, "\r\n Writing:\r\n");
}

void ShowWriting(Run& run, std::string_view path) {
    if (run.install.options.show_just_one) {
        ShowJustOne(run, JustOneLine(run.install.progress, "Writing ", path));
        return;
    }
    BreakLineFor(run, path);
    kit::Write(run.screen, "  ");
    kit::Write(run.screen, path);
}

void OpenProgress(Run& run) {
    ProgressState& p = run.install.progress;
    // Calling this while the indicator is open must do nothing, or the second save would capture
    // the indicator itself and closing would restore that instead of the screen beneath.
    if (p.open || p.queue_total_bytes == 0) return;
    kit::Screen& s = run.screen;
    const int rows = ProgressRows(run);
    const kit::Rect frame{kProgressLeft, kProgressTop, kProgressRight, kProgressTop + 2 + rows};
    // The saved cells take the shadow in too, so closing leaves nothing of it behind.
    const kit::Rect covered{kProgressLeft, kProgressTop, kProgressRight + 2,
                            kProgressTop + 3 + rows};
    p.saved = kit::SaveRect(s, covered);
    // No bar is on the screen yet, so both remembered lengths are made invalid and the first
    // DrawBar of each bar draws it.
    p.file_bar_cells = -1;
    p.queue_bar_cells = -1;
    // An empty save means there would be nothing to restore, so this is reported before anything
    // is drawn.
    if (p.saved->cells.empty()) WindowFailure(run);
    const uint8_t attr = run.screen_settings.popup_attr;
    kit::DrawFrame(s, frame, attr, attr, kProgressHeader);
    if (run.screen_settings.shadows) {
        const uint8_t shadow = run.screen_settings.shadow_attr;
        // The shadow is two columns wide at the right and one row high below, shifted down and to
        // the right of the frame. Only attributes change, so the text under it stays readable.
        for (int row = kProgressTop + 1; row <= kProgressTop + 3 + rows; ++row)
            kit::ChangeAttribute(s, 2, row, kProgressRight + 1, shadow);
        kit::ChangeAttribute(s, kProgressRight + 2 - (kProgressLeft + 2) + 1,
                             kProgressTop + 3 + rows, kProgressLeft + 2, shadow);
    }
    const int width = kProgressRight - kProgressLeft - 1;
    // Blanks the inside of the frame: one caption row and below it one row for each bar.
    for (int row = kProgressTop + 1; row <= kProgressTop + 1 + rows; ++row)
        kit::FastWrite(s, std::string(static_cast<size_t>(width), ' '), row, kProgressLeft + 1,
                       attr);
    const std::string_view caption =
        run.install.options.show_just_one ? "Current Queue" : "Current File/Current Queue";
    const int col = kProgressLeft + 1 + (width - static_cast<int>(caption.size())) / 2;
    kit::FastWrite(s, caption, kProgressTop + 1, col, attr);
    p.open = true;
}

void UpdateProgress(Run& run, uint32_t file_done, uint32_t file_total, uint32_t queue_done,
                    uint32_t queue_total) {
    // With no bytes in the queue OpenProgress would not open the frame, and the bars would be
    // drawn over the bare screen.
    if (run.install.progress.queue_total_bytes == 0) return;
    OpenProgress(run);
    const int rows = ProgressRows(run);
    ProgressState& p = run.install.progress;
    // Smaller files get no file bar update, but their bytes still move the queue bar below.
    if (file_total >= kFileBarMinBytes) {
        if (run.install.options.show_just_one) {
            // This bar stands in the copy window, which other text may pass over.
            const kit::Rect& out = run.screen.output;
            // A throwaway length of -1 makes DrawBar repaint on each call, so text that has passed
            // over the bar cannot leave it damaged until its length next changes.
            int always = -1;
            DrawBar(run, out.y1 + 1, out.x1 + kJustOneFileBarColumn - 1, file_done, file_total,
                    always);
        } else {
            DrawBar(run, kFileBarRow, kProgressBarColumn, file_done, file_total, p.file_bar_cells);
        }
    }
    // The queue bar takes the last row inside the frame: the second with SHOWJUSTONE, the third
    // otherwise, the caption being the first.
    DrawBar(run, kProgressTop + 1 + rows, kProgressBarColumn, queue_done, queue_total,
            p.queue_bar_cells);
}

void CloseProgress(Run& run) {
    ProgressState& p = run.install.progress;
    if (!p.open) return;
    // Puts back the cells as they were when the indicator opened, so whatever was written in that
    // rectangle since is lost. A later UpdateProgress opens it afresh.
    if (p.saved) kit::RestoreRect(run.screen, *p.saved);
    p.saved.reset();
    p.open = false;
}

std::string TransferErrorText(uint16_t state) {
    // A critical error code in the high byte decides the text alone; the low byte, a run-time
    // result, counts only when the high byte is zero. State 0067h thus has low byte 103 and reads
    // as a file not open.
    const uint8_t critical = HighByte(state);
    if (critical != 0) {
        using vpc::CriticalCode;
        switch (critical) {
            case static_cast<uint8_t>(CriticalCode::DataCrc):
                return "DOS CRC";
            case static_cast<uint8_t>(CriticalCode::Seek):
                return "DOS seek";
            case static_cast<uint8_t>(CriticalCode::SectorNotFound):
                return "\"Sector not found\"";
            case static_cast<uint8_t>(CriticalCode::WriteFault):
                return "DOS write";
            case static_cast<uint8_t>(CriticalCode::ReadFault):
                return "DOS read";
            case static_cast<uint8_t>(CriticalCode::GeneralFailure):
                return "General failure";
            default:
                return "Unrecognized ";
        }
    }
    const uint8_t low = LowByte(state);
    if (low == 0) return "Error (" + Hex4(state) + "h)";
    if (low == kFileNotOpenResult) return "\"File not open\" ";
    return "Unrecognized ";
}

// Returns true only when the user answers Yes to trying again. A full disk is merely announced and
// returns false, without offering a retry.
bool ReportTransferError(Run& run, std::string_view description, char drive, uint32_t byte_count) {
    const uint16_t state = run.guard.file_error_state;
    // A zero state means no error was recorded, so free space is compared with byte_count: 4096
    // bytes free for 5000 is reported as a full disk. If the drive letter is invalid or its free
    // space cannot be read, the general question below is asked instead.
    if (state == 0) {
        const int index = vpc::DriveIndex(drive);
        const auto free = index < 0 ? std::nullopt : vpc::DriveFreeBytes(run.pc, index);
        if (free && *free < byte_count) {
            ShortMessage(run,
                         "Disk full (" + Hex4(state) + ") error on drive " + std::string(1, drive) +
                             " " + std::string(description) + ".",
                         ShortKind::PressKey);
            return false;
        }
    }
    const std::string text =
        TransferErrorText(state) + " " + std::string(description) + ". Try again?";
    return ShortMessage(run, text, ShortKind::YesNo) == kYesLetter;
}

}  // namespace kvx::library

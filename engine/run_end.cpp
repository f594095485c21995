// The ends of a run: QuitInstallation with its confirmation and reminders, FinalExit,
// ScriptError, the memory-shortage end and the fatal-error report.
#include "engine/run_end.h"

#include <cstdio>

#include "text/numbers.h"
#include "engine/run.h"
#include "engine/variables.h"
#include "platform/guarded.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr size_t kScriptErrorLongChars = 80;  // longer messages are cut
constexpr size_t kScriptErrorCutChars = 70;
constexpr int kMemoryMessageRow = 12;
constexpr uint8_t kPlainTextAttr = 0x07;

// IsSelected of the file queue: queued by name, or one of its groups is selected.
bool FilesSelectedButNotInstalled(const library::LibraryCatalogue& catalogue) {
    for (const library::FileEntry& entry : catalogue.file_entries) {
        if (entry.record.queued_handling != 0) return true;
        if (!catalogue.selected_groups) continue;
        for (uint8_t group : entry.record.member_groups) {
            if (group != 0 && catalogue.selected_groups->test(group)) return true;
        }
    }
    return false;
}

}  // namespace

void ScriptError(Run& run, std::string_view message) {
    std::string text(message);
    if (text.size() > kScriptErrorLongChars) text.resize(kScriptErrorCutChars);
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = " We've encountered an error as follows:";
    if (run.store.current_line != 0) {
        lines[3] =
            " On script line " + std::to_string(run.store.current_line) + " we had a problem: ";
        lines[4] = "   " + text + ".";
    } else {
        lines[3] = " " + text + ".";
    }
    MessageWindowSpec window = PopupMessage(run, MessageKind::PressKey);
    window.attr = run.screen_settings.attention_attr;
    window.header = "NONE";
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(run, handle, window, result);
    EndRun(run);
}

void QuitInstallation(Run& run, bool confirm) {
    if (confirm) {
        const uint8_t answer =
            ShortMessage(run, "Please confirm that you wish to quit installing.", ShortKind::YesNo);
        if (answer == static_cast<uint8_t>(kNoLetter)) return;
    }
    const SystemFilesModified& modified = run.files_modified;
    if (run.settings.completion_status == CompletionStatus::Unfinished) {
        ShortMessage(run, "The installation process is not complete.", ShortKind::PressKey);
        FinalExit(run);
    }
    if (modified.config_sys || modified.autoexec_bat || modified.win_ini) {
        std::string reminder;
        if (UpperCase(modified.autoexec_bat_path).find(".EXM") != std::string::npos) {
            reminder = "Please remember to make the requested system file changes.";
        } else {
            reminder = std::string("Please remember to ") +
                       (modified.config_sys || modified.autoexec_bat ? "reboot your computer"
                                                                     : "restart Windows") +
                       ".";
        }
        ShortMessage(run, reminder, ShortKind::PressKey);
    }
    if (FilesSelectedButNotInstalled(run.catalogue)) {
        ShortMessage(run, "Some files were selected but not installed.", ShortKind::PressKey);
    }
    FinalExit(run);
}

void EndRun(Run& run) {
    QuitInstallation(run, false);
    // QuitInstallation without confirmation always ends in FinalExit.
    FinalExit(run);
}

void FinalExit(Run& run) {
    kit::Screen& screen = run.screen;
    // The last snapshot shows the screen as the run left it; on the host, the exit message
    // is written to the restored terminal (or standard output) by RunInstaller.
    kit::FinishScreen(screen);
    if (vpc::BiosVideoMode(run.pc) != run.start.start_video_mode) {
        run.pc.profile.facts.video_mode = run.start.start_video_mode;
    }
    screen.text_attr &= 0x0F;  // black text background
    kit::RemoveAllWindows(screen);
    kit::SetOutputWindow(screen, kit::kFullScreen);
    kit::RestoreCursor(screen, run.start.saved_cursor);
    kit::SetBlink(screen, true);
    screen.text_attr = kPlainTextAttr;

    const NumberReading code = ReadNumber(NumberValue(run.vars, kExitCodeSlot));
    const int exit_code = code.ok() ? (code.value & 0xFF) : 0;

    if (run.settings.clear_screen_on_exit) {
        screen.fill_char = ' ';
        kit::ClearOutputWindow(screen);
    }
    if (kit::CursorColumn(screen) != 1) kit::WriteLine(screen, "");
    kit::WriteLine(screen, run.settings.exit_message);
    run.start.exit_text = run.settings.exit_message;
    run.start.ended = true;
    throw RunEnded{exit_code};
}

void InsufficientMemory(Run& run) {
    kit::Screen& screen = run.screen;
    kit::SetOutputWindow(screen, kit::kFullScreen);
    kit::ClearOutputWindow(screen);
    kit::MoveCursorAbsolute(screen, 1, kMemoryMessageRow);
    WriteCentred(run, "Insufficient memory.", true);
    EndRun(run);
}

void FatalErrorReport(Run& run, const InternalFault& fault) {
    kit::Screen& screen = run.screen;
    ClearFileErrorState(run);
    ErrorBeep(run);
    kit::SetOutputWindow(screen, kit::kFullScreen);
    screen.fill_char = ' ';
    kit::ClearOutputWindow(screen);
    kit::WriteLine(screen,
                   "We've encountered a problem and we can't continue  until it is resolved.");
    kit::WriteLine(screen, "");
    if (!run.settings.support_lines.empty()) {
        for (const std::string& line : run.settings.support_lines) kit::WriteLine(screen, line);
        kit::WriteLine(screen, "");
    }
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", (fault.address >> 16) & 0xFFFF,
                  fault.address & 0xFFFF);
    kit::WriteLine(screen, "Error number " + std::to_string(fault.error_number) +
                               " occurred at address " + where + ".");
    kit::WriteLine(screen, "");
    kit::WriteLine(screen, "Press a key to continue.");
    kit::ReadKeyCode(screen);
    EndRun(run);
}

}  // namespace kvx

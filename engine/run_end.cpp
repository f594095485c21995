// How the engine carries out the ends of a run raised anywhere below it: the script error's
// window, the memory-shortage screen, QuitInstallation's closing reminders, and the
// fatal-error report for internal faults.
#include "engine/run_end.h"

#include <cstdio>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "library/catalogue.h"
#include "platform/guarded.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

// An 81-character message keeps its first 70 characters, while one of exactly 80 is shown whole.
constexpr size_t kScriptErrorLongChars = 80;  // longer messages are cut
constexpr size_t kScriptErrorCutChars = 70;
constexpr int kMemoryMessageRow = 12;

// IsSelected of the file queue: queued by name, or one of its groups is selected.
bool FilesSelectedButNotInstalled(const library::LibraryCatalogue& catalogue) {
    // One match anywhere settles the answer. An entry counts when it carries its own queued
    // handling, even if no group set exists; the groups are looked at only for entries without
    // one.
    for (const library::FileEntry& entry : catalogue.file_entries) {
        if (entry.record.queued_handling != 0) return true;
        if (!catalogue.selected_groups) continue;
        for (uint8_t group : entry.record.member_groups) {
            // Group number 0 is skipped before the bit test, so bit 0 of the set never makes a
            // file count as selected.
            if (group != 0 && catalogue.selected_groups->test(group)) return true;
        }
    }
    return false;
}

}  // namespace

// Builds the window's text in the shared message lines, which are cleared first so that nothing of
// an earlier message shows between the new ones. It returns once the window is done; ending the
// run is left to the caller.
void ShowScriptError(Run& run, std::string_view message) {
    std::string text(message);
    if (text.size() > kScriptErrorLongChars) text.resize(kScriptErrorCutChars);
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = " We've encountered an error as follows:";
    // A current line of 0 means the error belongs to no script line, so the message stands alone
    // without a line number.
    if (run.store.current_line != 0) {
        lines[3] =
            " On script line " + std::to_string(run.store.current_line) + " we had a problem: ";
        lines[4] = "   " + text + ".";
    } else {
        lines[3] = " " + text + ".";
    }
    // The spec is a local copy, so the attention colour and the header apply to this window alone.
    MessageWindowSpec window = PopupMessage(run, MessageKind::PressKey);
    window.attr = run.screen_settings.attention_attr;
    window.header = "NONE";
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(run, handle, window, result);
}

// FinalExit leaves by raising RunEnded, so nothing after a call to it runs. A reminder may itself
// raise another end, such as the quit key; RunWithEnds catches that and starts this method again
// from the top.
void QuitInstallation(Run& run) {
    const SystemFilesModified& modified = run.files_modified;
    // An unfinished run gets this one message and leaves here; the reminders about system files
    // and uninstalled files are for the other states.
    if (run.settings.completion_status == CompletionStatus::Unfinished) {
        ShortMessage(run, "The installation process is not complete.", ShortKind::PressKey);
        FinalExit(run);
    }
    if (modified.config_sys || modified.autoexec_bat || modified.win_ini) {
        std::string reminder;
        // An .EXM in the AUTOEXEC path, in either case, decides the wording before the other flags
        // are looked at: with C:\AUTOEXEC.EXM the user is asked to make the changes, even if
        // CONFIG.SYS was modified too.
        if (UpperCase(modified.autoexec_bat_path).find(".EXM") != std::string::npos) {
            reminder = "Please remember to make the requested system file changes.";
        } else {
            // A reboot outranks a Windows restart: CONFIG.SYS or AUTOEXEC.BAT asks for the reboot
            // even when WIN.INI changed as well, and WIN.INI alone asks for the restart.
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

void ShowMemoryShortage(Run& run) {
    kit::Screen& screen = run.screen;
    // The output window may still be a smaller one, so it is widened first; otherwise the clear
    // would reach only that part of the screen.
    kit::SetOutputWindow(screen, kit::kFullScreen);
    kit::ClearOutputWindow(screen);
    kit::MoveCursorAbsolute(screen, 1, kMemoryMessageRow);
    WriteCentred(run, "Insufficient memory.", true);
}

void FatalErrorReport(Run& run, const InternalFault& fault) {
    // The fault is recorded before anything is drawn, so the record does not depend on the report
    // being finished.
    RecordRunEnd(run, RunEndKind::FatalReport,
                 "error number " + std::to_string(fault.error_number) + " (" + fault.what() + ")",
                 run.store.current_line);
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
    // Ten bytes are used: two groups of four hex digits, the colon and the terminator. The masks
    // keep each half to four digits, so address 0x12340056 is printed as 1234:0056.
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", (fault.address >> 16) & 0xFFFF,
                  fault.address & 0xFFFF);
    kit::WriteLine(screen, "Error number " + std::to_string(fault.error_number) +
                               " occurred at address " + where + ".");
    kit::WriteLine(screen, "");
    kit::WriteLine(screen, "Press a key to continue.");
    // Waits for the key before EndRun, so that the report stays readable. EndRun raises
    // QuitRequested, which inside RunWithEnds leads on to QuitInstallation.
    kit::ReadKeyCode(screen);
    EndRun(run);
}

void RunWithEnds(Run& run, const std::function<void()>& body) {
    // An end raised while another end is carried out (the quit key at a reminder, say)
    // starts that end afresh, as a nested QuitInstallation would.
    std::function<void()> next = body;
    // Declared outside the loop because the script error's step captures it by reference and runs
    // in a later pass. The text must be copied here, as the exception object is gone once its
    // handler ends.
    std::string message;
    // Each pass runs one step, and a caught end only chooses the next step, which then runs inside
    // the try again. A script error, for example, leads to its window; a quit key there raises
    // QuitRequested, and the next pass runs QuitInstallation alone. RunEnded and InternalFault are
    // not caught here and pass to the caller.
    for (;;) {
        try {
            next();
            // Reached only when body itself returns, since each replacement step finishes in
            // QuitInstallation, which does not return.
            return;
        } catch (const ScriptErrorRaised& error) {
            RecordRunEnd(run, RunEndKind::ScriptError, error.message, run.store.current_line);
            message = error.message;
            next = [&run, &message] {
                ShowScriptError(run, message);
                QuitInstallation(run);
            };
        } catch (const QuitRequested& quit) {
            RecordRunEnd(run, quit.why, "", run.store.current_line);
            next = [&run] { QuitInstallation(run); };
        } catch (const MemoryShortage&) {
            RecordRunEnd(run, RunEndKind::MemoryShortage, "insufficient memory",
                         run.store.current_line);
            next = [&run] {
                ShowMemoryShortage(run);
                QuitInstallation(run);
            };
        }
    }
}

}  // namespace kvx

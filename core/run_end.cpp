// The ends of a run that need nothing above the core: the exceptions the engine catches,
// and FinalExit.
#include "core/run_end.h"

#include "core/run.h"
#include "core/variables.h"
#include "platform/vpc/machine.h"
#include "text/numbers.h"
#include "ui/kit/screen.h"

namespace kvx {

namespace {

constexpr uint8_t kPlainTextAttr = 0x07;
constexpr uint8_t kBlackBorder = 0;

}  // namespace

void ScriptError(Run&, std::string_view message) {
    throw ScriptErrorRaised{std::string(message)};
}

void RecordRunEnd(Run& run, RunEndKind kind, std::string_view error, int line) {
    RunEndRecord& end = run.end;
    if (end.recorded) return;
    end.recorded = true;
    end.kind = kind;
    end.error = std::string(error);
    end.line = line;
}

void EndRun(Run&, RunEndKind why) {
    throw QuitRequested{why};
}

void InsufficientMemory(Run&) {
    throw MemoryShortage{};
}

void FinalExit(Run& run) {
    kit::Screen& screen = run.screen;
    // The last snapshot shows the screen as the run left it; on the host, the exit message
    // is written to the restored terminal (or standard output) by RunInstaller.
    kit::FinishScreen(screen);
    if (vpc::BiosVideoMode(run.pc) != run.start.start_video_mode) {
        run.pc.profile.facts.video_mode = run.start.start_video_mode;
    }
    vpc::BiosSetBorderColour(run.pc, kBlackBorder);  // the border black, as DOS expects it
    screen.text_attr &= 0x0F;                        // black text background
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

}  // namespace kvx

// The commands that belong to the run itself: ENDSCRIPT, the completion status, the exit
// message, clear-screen-on-exit, SETALLOWEXIT, the support lines and FORCEERROR.
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/script_store.h"

namespace kvx {

namespace {

// ENDSCRIPT
void EndScriptStatement(Run& run) {
    EndRun(run, RunEndKind::ScriptEnd);
}

// SETCOMPLETIONSTATUSTO DONTCARE|UNFINISHED|FINISHED
void SetCompletionStatusStatement(Run& run) {
    const std::string& word = run.words[2];
    if (SameScriptText(word, "DONTCARE")) {
        run.settings.completion_status = CompletionStatus::DontCare;
    } else if (SameScriptText(word, "UNFINISHED")) {
        run.settings.completion_status = CompletionStatus::Unfinished;
    } else if (SameScriptText(word, "FINISHED")) {
        run.settings.completion_status = CompletionStatus::Finished;
    } else {
        ScriptError(run, "unknown completion status");
    }
}

// SETEXITMESSAGETO BLANKSTRING | text ...
void SetExitMessageStatement(Run& run) {
    if (SameScriptText(run.words[2], "BLANKSTRING")) {
        run.settings.exit_message.clear();
        return;
    }
    std::string message;
    for (int n = 2; n <= run.words.count; ++n) message += " " + run.words[n];
    const size_t first = message.find_first_not_of(' ');
    const size_t last = message.find_last_not_of(' ');
    message = first == std::string::npos ? std::string() : message.substr(first, last - first + 1);
    if (message.size() > kMaxSettingChars) message.resize(kMaxSettingChars);
    run.settings.exit_message = message;
}

// SETCLEARSCREENONEXIT ON|OFF
void SetClearScreenOnExitStatement(Run& run) {
    run.settings.clear_screen_on_exit = ReadOnOff(run, run.words[2], "SetClearScreenOnExit");
}

// SETALLOWEXIT ON|OFF (kept; nothing else reads it)
void SetAllowExitStatement(Run& run) {
    run.settings.allow_exit = ReadOnOff(run, run.words[2], "SetAllowExit");
}

// SETSUPPORTINFORMATION ... ENDSETSUPPORTINFORMATION
void SetSupportInformationStatement(Run& run) {
    std::vector<std::string> lines;
    while (true) {
        const std::string next = UpperCase(LineText(run, run.store.current_line + 1, 1));
        if (next.find("ENDSETSUPPORTINFORMATION") != std::string::npos) break;
        if (lines.size() + 1 > kMaxSupportLines) ScriptError(run, "too many support info lines");
        Advance(run);
        if (run.store.current_line >= run.store.line_count) {
            ScriptError(run, "missing EndSupportInformation line");
        }
        std::string line = LineText(run, run.store.current_line, 1);
        if (line.size() > kMaxSettingChars) line.resize(kMaxSettingChars);
        lines.push_back(std::move(line));
    }
    Advance(run);
    run.settings.support_lines = std::move(lines);
}

// FORCEERROR
// An internal fault, reported with error number 204; its address is the script line.
void ForceErrorStatement(Run& run) {
    throw InternalFault(kForcedErrorNumber, static_cast<uint32_t>(run.store.current_line),
                        "FORCEERROR");
}

constexpr CommandRow kRunRows[] = {
    {"ENDSCRIPT", EndScriptStatement},
    {"SETCOMPLETIONSTATUSTO", SetCompletionStatusStatement},
    {"SETEXITMESSAGETO", SetExitMessageStatement},
    {"SETCLEARSCREENONEXIT", SetClearScreenOnExitStatement},
    {"SETALLOWEXIT", SetAllowExitStatement},
    {"SETSUPPORTINFORMATION", SetSupportInformationStatement},
    {"FORCEERROR", ForceErrorStatement},
};

}  // namespace

std::span<const CommandRow> RunSettingRows() {
    return kRunRows;
}

}  // namespace kvx

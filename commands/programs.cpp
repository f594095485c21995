// Running programs: RUN, DOSCOMMAND (and OSCOMMAND) and EXITTODOS.
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "library/extraction.h"
#include "platform/programs.h"
#include "text/ascii.h"
#include "ui/dialogs.h"

namespace kvx {

namespace {

// The window, the options and the command tail of RUN and DOSCOMMAND. The command (for
// DOSCOMMAND) or the parameters (for RUN) start at word first_text.
ProgramRequest ReadProgramStatement(Run& run, bool dos_command) {
    StatementWords words = run.words;
    const WindowOptions window = ReadWindowOptions(run, words, dos_command ? 2 : 3);
    ProgramRequest request;
    request.attr = window.attr.value_or(kDefaultProgramAttr);
    const bool placed = window.position.x != kPositionCentre ||
                        window.position.y != kPositionCentre || window.second.has_value();
    if (placed) {
        const auto coordinate = [](int v) {
            return v == kPositionCentre || v == kPositionCursor ? 0 : v;
        };
        request.frame = {coordinate(window.position.x), coordinate(window.position.y),
                         window.second ? coordinate(window.second->x) : 0,
                         window.second ? coordinate(window.second->y) : 0};
    }
    std::string text;
    const int first_text = dos_command ? 2 : 3;
    for (int n = first_text; n <= words.count; ++n) {
        const std::string word = ComparisonForm(words[n]);
        if (n >= 3 && word == "QUIETLY") {
            request.quiet = true;
        } else if (n >= 3 && word == "NOPROMPT") {
            request.prompt_after = false;
        } else if (!dos_command && word == "USESECOND") {
            request.use_second = true;
        } else if (!words[n].empty()) {
            if (!text.empty()) text += ' ';
            text += words[n];
        }
    }
    if (text.size() > kMaxParameterChars) text.resize(kMaxParameterChars);
    request.parameters = text;
    if (request.quiet) request.prompt_after = false;
    if (!dos_command) {
        request.program = words[2];
        request.title = words[2];
    }
    return request;
}

// RUN program [parameters...] [USESECOND] [QUIETLY] [NOPROMPT] [window and colour words]
void RunStatement(Run& run) {
    ProgramRequest request = ReadProgramStatement(run, false);
    if (request.program.find('.') == std::string::npos) {
        ScriptError(run, "Run instruction requires file extension .COM or .EXE");
    }
    library::ReleaseExtractionMemory(run);
    RunProgram(run, request);
}

// DOSCOMMAND command... [QUIETLY] [NOPROMPT] [window and colour words]
void DosCommandStatement(Run& run) {
    ProgramRequest request = ReadProgramStatement(run, true);
    request.use_second = true;
    library::ReleaseExtractionMemory(run);
    RunProgram(run, request);
}

// EXITTODOS
void ExitToDosStatement(Run& run) {
    library::ReleaseExtractionMemory(run);
    DosShell(run);
}

constexpr CommandRow kProgramRows[] = {
    {"RUN", RunStatement},
    {"DOSCOMMAND", DosCommandStatement},
    {"OSCOMMAND", DosCommandStatement},
    {"EXITTODOS", ExitToDosStatement},
};

}  // namespace

std::span<const CommandRow> ProgramRows() {
    return kProgramRows;
}

}  // namespace kvx

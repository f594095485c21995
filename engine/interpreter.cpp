// The interpreter loop: prepares each line's statement, handles labels, dot commands,
// ELSE and INCASE case lines itself, decides IF lines with ConditionHolds and hands everything else
// to ExecuteStatement; also GOTO, procedures, the IF skip and the unrecognised-instruction
// question.
#include "engine/interpreter.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/run.h"
#include "core/run_end.h"
#include "engine/conditions.h"
#include "engine/dispatch.h"
#include "engine/expand.h"
#include "engine/script_store.h"
#include "platform/guarded.h"
#include "text/ascii.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx {

namespace {

// Each pass of RunLoop takes one non-blank line through RunLine, which applies the case rules,
// expands the text, splits it into run.words and ends in DispatchStatement. Control flow works by
// changing run.store.current_line and the depth counters in run.control. Jumps and skips leave the
// current line on one that is finished with, and the loop's Advance then steps past it. Labels, IF
// blocks and procedures are looked up in run.prescan, so that must be filled before GotoLabel or
// CallProcedure is used.
constexpr size_t kPromptStatementChars = 68;  // longer statements are cut and get "..."
constexpr int kMaxCaseSelector = 255;

// Empty text counts as blank too; a tab does not.
bool Blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

std::string WithoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out.push_back(c);
    }
    return out;
}

// A case line: "=" n ":" statement, with T upper-cased and without blanks. Nothing when
// the text is not one (no "=", or nothing but ":" or no ":" after it).
std::optional<std::string> CaseSelectorText(const std::string& t) {
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string_view after = std::string_view(t).substr(eq + 1);
    const size_t colon = after.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return std::string(after.substr(0, colon));
}

// The whole text must be a number: "12" gives 12, while "12X", a lone "+" and a value too large
// for int give nothing. A leading "+" is stepped over because from_chars does not accept one. A
// minus sign is read, so callers must check the range themselves.
std::optional<int> ReadDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return value;
}

std::string CaseLineForm(Run& run, int line) {
    return WithoutBlanks(UpperCase(LineText(run, line, 0)));
}

bool IsDotCommand(std::string_view text) {
    if (text.size() < 2 || text[0] != '.') return false;
    const char c = UpperAscii(text[1]);
    return c == 'T' || c == 'L' || c == 'I' || c == 'C' || c == 'R';
}

// .T .L .I .C .R: writes the text after the command at the cursor, at column 1 or 3 of
// the cursor's row, centred in the active window, or right-aligned.
void RunDotCommand(Run& run, std::string text) {
    // Expansion can change the text's length, so the size is checked and the command letter read
    // only afterwards.
    ExpandText(run, text, 1, true);
    if (text.size() < 2) return;
    const char command = UpperAscii(text[1]);
    std::string output = text.size() > 2 ? text.substr(2) : std::string();
    kit::Screen& screen = run.screen;
    const int width = screen.output.x2 - screen.output.x1 + 1;
    const int row = kit::CursorRow(screen);
    switch (command) {
        case 'L':
            kit::MoveCursor(screen, 1, row);
            break;
        case 'I':
            kit::MoveCursor(screen, 3, row);
            break;
        case 'C': {
            // In an 80-column window, 10 characters leave a room of 69 and start at column
            // HalfUp(69, 2). Text too wide for the window starts at column 1.
            const int room = width - 1 - static_cast<int>(output.size());
            kit::MoveCursor(screen, std::max(1, room >= 0 ? HalfUp(room, 2) : 1), row);
            break;
        }
        case 'R': {
            // Right alignment pads with blanks instead of moving the cursor. A width of 80 gives a
            // target of 78, so 10 characters get 68 blanks in front; text already that long is
            // written as it is.
            const size_t target = std::min<size_t>(std::max(width - 2, 0), 80);
            if (output.size() < target) output.insert(0, target - output.size(), ' ');
            break;
        }
        default:
            break;
    }
    kit::WriteLine(screen, output);
}

void UnrecognizedInstructionPrompt(Run& run) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = " We've encountered an unrecognized installation instruction ";
    lines[2] = " on script line " + std::to_string(run.store.current_line) + ".";
    std::string statement = run.statement_text;
    if (statement.size() > kPromptStatementChars) {
        statement = statement.substr(0, kPromptStatementChars) + "...";
    }
    int advice = 4;
    if (run.start.script_external) {
        lines[4] = "   " + statement;
        advice = 6;
    }
    lines[advice] = " We strongly recommend that this situation be resolved ";
    lines[advice + 1] = " before continuing.  Shall we continue? ";
    MessageWindowSpec window = PopupMessage(run, MessageKind::YesNo);
    window.attr = run.screen_settings.attention_attr;
    window.header = "NONE";
    kit::WindowHandle handle;
    std::string answer;
    MessageWindow(run, handle, window, answer);
    if (answer != std::string(1, kYesLetter)) EndRun(run);
}

// The statement of a case line: the text after the first ":" of its expanded line.
void RunChosenCaseLine(Run& run) {
    // The line is fetched again because the form RunIncase matched on is upper-cased and has lost
    // its blanks, which the statement's arguments still need.
    std::string text = LineText(run, run.store.current_line, 1);
    const size_t colon = text.find(':');
    text = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    MarkOperators(text);
    text = std::string(TrimBlanks(text));
    MarkOperators(text);
    run.statement_text = text;
    SplitStatement(run, text);
    // DispatchStatement compares word 1 with "ELSE" and "IF" exactly, so it has to be in upper
    // case by now.
    run.words.Word(1) = UpperCase(run.words[1]);
    if (Blank(text) || StartsWithText(text, ";;")) return;
    if (IsDotCommand(text)) {
        RunDotCommand(run, text);
        return;
    }
    DispatchStatement(run);
}

// INCASE Choice is: runs the first case whose number is chosen, or passes to ENDINCASE.
void RunIncase(Run& run) {
    // The depth stays raised after a chosen case has run. RunLine therefore keeps applying
    // ApplyCaseRules to the lines that follow, which lets a case span several lines and lets
    // further chosen cases run, until ENDINCASE lowers it.
    ++run.control.incase_depth;
    const ChoiceSet chosen = run.control.choice_set;
    if (SameScriptText(StoredLine(run.store, run.store.current_line + 1), "ENDINCASE")) {
        --run.control.incase_depth;
        Advance(run);
        return;
    }
    while (true) {
        Advance(run);
        const std::string t =
            WithoutBlanks(UpperCase(StoredLine(run.store, run.store.current_line)));
        if (Contains(t, "ENDINCASE")) {
            --run.control.incase_depth;
            return;
        }
        const std::optional<std::string> selector = CaseSelectorText(t);
        if (!selector) continue;
        const std::optional<int> number = ReadDecimal(*selector);
        // While looking for the first chosen case, a selector that is not a number is passed over;
        // ApplyCaseRules reports the same thing as an error.
        if (!number) continue;
        // Selectors run from 1 to 255, so "=0:" and "=256:" are errors. The check has to come
        // before the number is used to index the choice set.
        if (*number <= 0 || *number > kMaxCaseSelector) {
            ScriptError(run, "incase selector out of range");
        }
        if (!chosen.test(static_cast<size_t>(*number))) continue;
        RunChosenCaseLine(run);
        return;
    }
}

enum class CaseOutcome { LineDone, Statement };

// The case-line rules while IncaseDepth > 0. May replace text by a chosen case's
// statement, or move past cases that were not chosen.
CaseOutcome ApplyCaseRules(Run& run, std::string& text) {
    // Each round judges one line. With only choice 3 set, "=2:COPY" is passed over up to the next
    // case line; if that is "=3:DO X", text becomes "DO X" and is run as a statement. A line
    // without a selector is returned unchanged, as it continues the case being run.
    while (true) {
        const std::string t = WithoutBlanks(UpperCase(text));
        if (StartsWithText(t, "ENDINCASE")) {
            if (run.control.incase_depth > 0) --run.control.incase_depth;
            return CaseOutcome::LineDone;
        }
        const std::optional<std::string> selector = CaseSelectorText(t);
        if (!selector) return CaseOutcome::Statement;
        const std::optional<int> number = ReadDecimal(*selector);
        if (!number) ScriptError(run, "invalid case selector");
        if (*number <= 0 || *number > kMaxCaseSelector) {
            ScriptError(run, "incase selector out of range");
        }
        if (run.control.choice_set.test(static_cast<size_t>(*number))) {
            text = text.substr(text.find(':') + 1);
            return CaseOutcome::Statement;
        }
        // Not chosen: pass over this case and the lines that continue it.
        std::string next;
        do {
            Advance(run);
            next = CaseLineForm(run, run.store.current_line);
        } while (!StartsWithText(next, "=") && !StartsWithText(next, "ENDINCASE"));
        text = LineText(run, run.store.current_line, 0);
        MarkOperators(text);
    }
}

// One line of the loop, from its text to its dispatch.
void RunLine(Run& run) {
    std::string text = LineText(run, run.store.current_line, 0);
    MarkOperators(text);
    // The case rules come first because they may replace text or move the current line, and the
    // checks below must see the result.
    if (run.control.incase_depth > 0 && ApplyCaseRules(run, text) == CaseOutcome::LineDone) {
        return;
    }
    if (Blank(text) || StartsWithText(TrimControlStart(text), ";;")) return;
    text = std::string(TrimControlStart(text));
    run.statement_text = text;
    const std::string upper = UpperCase(text);
    if (StartsWithText(upper, "[POINT")) return;
    // Dot commands leave before the general expansion, since RunDotCommand expands the text itself
    // with a different mode.
    if (IsDotCommand(text)) {
        RunDotCommand(run, text);
        return;
    }
    ExpandText(run, text, 0, true);
    // The statement is stored again so that the unrecognised-instruction question quotes it as
    // expanded.
    run.statement_text = text;
    SplitStatement(run, text);
    run.words.Word(1) = UpperCase(run.words[1]);
    if (SameScriptText(run.words[1], "INCASE") && SameScriptText(run.words[2], "Choice") &&
        SameScriptText(run.words[3], "is")) {
        RunIncase(run);
        return;
    }
    DispatchStatement(run);
}

// One IF level more: past the counter's range it is an error on the IF's own line, so a
// wrapped count can never make a later ENDIF read as unbalanced.
void EnterIfLevel(Run& run) {
    if (run.control.if_depth >= kMaxIfDepth) {
        ScriptError(run, "IF nested deeper than " + std::to_string(kMaxIfDepth) + " levels");
    }
    ++run.control.if_depth;
}

}  // namespace

// Expects run.words to be split already, with word 1 in upper case. ENDIF has no branch here and
// goes to ExecuteStatement like other keywords.
void DispatchStatement(Run& run) {
    const std::string& keyword = run.words[1];
    if (keyword == "ELSE") {
        if (run.words.count > 1) ScriptError(run, "instruction on \"Else\" line");
        // Reaching ELSE in normal flow means the part above it has run, so the rest is skipped to
        // ENDIF and the level that the IF entered is given back.
        SkipToElseOrEndif(run);
        if (run.control.if_depth > 0) --run.control.if_depth;
        return;
    }
    if (keyword == "IF") {
        if (ConditionHolds(run)) {
            EnterIfLevel(run);
        } else {
            // A false IF enters no level here: the skip raises the depth itself if it stops at an
            // ELSE, and leaves it alone if it stops at the ENDIF.
            SkipToElseOrEndif(run);
        }
        return;
    }
    const bool handled = ExecuteStatement(run);
    ClearFileErrorState(run);
    if (!handled) UnrecognizedInstructionPrompt(run);
}

void RunLoop(Run& run) {
    ScriptStore& store = run.store;
    if (store.current_line < 1 || store.current_line > store.line_count) return;
    // The first line, like every line the loop moves to, is skipped while it is blank.
    while (Blank(StoredLine(store, store.current_line))) {
        Advance(run);
        if (store.current_line > store.line_count) return;
    }
    while (true) {
        if (run.engine.before_line != nullptr) run.engine.before_line(run);
        RunLine(run);
        // Advancing at least once is what steps past a label after GOTO, a procedure's start line
        // after a call, and the calling line after a return. The end check precedes StoredLine so
        // that no line beyond the last is fetched.
        do {
            Advance(run);
            if (store.current_line > store.line_count) return;
        } while (Blank(StoredLine(store, store.current_line)));
    }
}

void SkipToElseOrEndif(Run& run) {
    // Nesting counts the IFs still open, starting with the one being skipped. An inner IF makes it
    // 2, so that IF's ELSE is ignored; its ENDIF brings it back to 1, and the next ELSE is the one
    // wanted.
    int nesting = 1;
    bool in_block = false;
    bool in_incase = false;
    while (true) {
        if (Contains(UpperCase(LineText(run, run.store.current_line + 1, 0)), "ENDIF")) {
            --nesting;
            Advance(run);
            if (nesting == 0) return;
            continue;
        }
        Advance(run);
        std::string s = ComparisonForm(LineText(run, run.store.current_line, 0));
        // Inside INCASE the "=n:" prefix is removed, so an IF that is a case's statement still
        // counts towards the nesting.
        if (StartsWithText(s, "=") && Contains(s, ":") && in_incase) {
            s = std::string(TrimBlanks(std::string_view(s).substr(s.find(':') + 1)));
        }
        // Lines within these blocks are content, so one that happens to begin with "IF " or "ELSE"
        // must not affect the skip.
        if (!in_block) {
            if (StartsWithText(s, "IF ")) ++nesting;
            if (StartsWithText(s, "ELSE") && nesting == 1) {
                if (s.size() > 4) ScriptError(run, "instruction on \"Else\" line");
                EnterIfLevel(run);
                return;
            }
        }
        if (StartsWithText(s, "TEXTBOX") || StartsWithText(s, "DIALOG") ||
            StartsWithText(s, "MODIFYTEXTFILE") || StartsWithText(s, "APPENDFILE")) {
            in_block = true;
        }
        if (StartsWithText(s, "INCASE ")) in_incase = true;
        if (StartsWithText(s, "ENDINCASE")) in_incase = false;
        if (StartsWithText(s, "ENDTEXTBOX") || StartsWithText(s, "ENDDIALOG") ||
            StartsWithText(s, "ENDMODIFYTEXTFILE") || StartsWithText(s, "ENDAPPENDFILE")) {
            in_block = false;
        }
    }
}

void GotoLabel(Run& run, std::string_view word) {
    const std::string form = ComparisonForm(word);
    std::optional<int> number;
    // The six characters of "[POINT" are dropped, so "[POINT12]" passes "12]" on to be read.
    if (StartsWithText(form, "[POINT")) number = ReadLabelNumber(std::string_view(form).substr(6));
    if (!number) ScriptError(run, "Invalid [PointXX]");
    const int line = LabelLine(run.prescan, *number);
    if (line == 0) ScriptError(run, "invalid goto [POINT]");
    if (run.control.current_procedure != kMainScript) {
        const ProcedureEntry& proc = run.prescan.procedures[run.control.current_procedure];
        if (line < proc.start_line || line > proc.end_line) {
            ScriptError(run, "invalid goto in procedure " + proc.name);
        }
    }
    run.store.current_line = line;
    int depth = 0;
    for (const IfBlock& block : run.prescan.if_blocks) {
        if (block.if_line < line && block.endif_line > line) ++depth;
    }
    if (depth > kMaxIfDepth) {
        ScriptError(run, "IF nested deeper than " + std::to_string(kMaxIfDepth) + " levels");
    }
    run.control.if_depth = static_cast<uint8_t>(depth);
}

// The caller's line, depths and choices are saved in the procedure's entry before they are
// overwritten. The depths restart at 0, but the choice set is kept, so the procedure begins with
// its caller's choices.
void CallProcedure(Run& run, std::string_view name) {
    const std::optional<size_t> index = FindProcedure(run.prescan, name);
    if (!index) ScriptError(run, "unknown procedure call");
    ProcedureEntry& entry = run.prescan.procedures[*index];
    // An entry holds one return record, so a running procedure cannot be called again.
    if (entry.running) ScriptError(run, "recursive procedure call");
    entry.return_line = run.store.current_line;
    entry.caller = run.control.current_procedure;
    entry.saved_if_depth = run.control.if_depth;
    entry.saved_incase_depth = run.control.incase_depth;
    entry.saved_choice_set = run.control.choice_set;
    entry.running = true;
    run.control.if_depth = 0;
    run.control.incase_depth = 0;
    run.control.current_procedure = static_cast<uint8_t>(*index);
    run.store.current_line = entry.start_line;
}

void ReturnFromProcedure(Run& run) {
    // Expects a procedure to be running. The entry is bound before current_procedure changes,
    // because the later lines still read from it.
    ProcedureEntry& entry = run.prescan.procedures[run.control.current_procedure];
    run.store.current_line = entry.return_line;
    run.control.if_depth = entry.saved_if_depth;
    run.control.incase_depth = entry.saved_incase_depth;
    run.control.choice_set = entry.saved_choice_set;
    run.control.current_procedure = entry.caller;
    entry.running = false;
}

}  // namespace kvx

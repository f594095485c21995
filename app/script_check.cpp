// The script checker. Two passes over the stored lines: the first finds the labels and
// procedures (as the prescan does, but going on after a problem), the second walks every
// line the way the interpreter would meet it: block commands are followed to their end
// line, statements are looked up in the keyword table, and conditions, assignments,
// jump targets and numbers are read for their form only.
#include "app/script_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "engine/assign.h"
#include "engine/conditions.h"
#include "engine/dispatch.h"
#include "engine/expand.h"
#include "engine/loader.h"
#include "engine/script_store.h"
#include "pack/image_source.h"
#include "pack/package_reader.h"
#include "text/ascii.h"
#include "text/cp437.h"
#include "text/numbers.h"
#include "text/words.h"

namespace kvx::app {

namespace {

// Six characters long. Both places that read a label's number skip exactly these six with
// substr(6), so a change to this text needs the same change there.
constexpr std::string_view kLabelStart = "[POINT";
// The reading loop in CheckScriptLines stops after the first line with this text. That line is
// still stored and checked, and whatever stands below it is ignored.
constexpr std::string_view kEndScript = "EndScript";
constexpr size_t kCaseSelectorMax = 255;
// A misspelling is offered the nearest keyword within this many edits.
constexpr size_t kMaxSuggestionEdits = 2;

// Every statement keyword of the script language. The keyword table holds those this
// installer runs; the others are named as not run yet.
constexpr std::string_view kLanguageKeywords[] = {
    "PROCEDURE",
    "ENDPROCEDURE",
    "DO",
    "EXIT",
    "GOTO",
    "ENDIF",
    "ENDINCASE",
    "INCREMENTNUMBER",
    "DECREMENTNUMBER",
    "INCREMENTSTRING",
    "DECREMENTSTRING",
    "ENDSCRIPT",
    "SETCOMPLETIONSTATUSTO",
    "SETEXITMESSAGETO",
    "SETCLEARSCREENONEXIT",
    "SETALLOWEXIT",
    "SETSUPPORTINFORMATION",
    "FORCEERROR",
    "DEFINEMEDIA",
    "DEFINEDRIVE",
    "SETCURRENTMEDIATO",
    "VERIFYCORRECTMEDIA",
    "QUEFILES",
    "UNQUEFILES",
    "QUEFILEGROUP",
    "UNQUEFILEGROUP",
    "QUEALLFILES",
    "UNQUEALLFILES",
    "GETQUEDFILES",
    "SETREPLACEMENTINQUIRY",
    "SETREADONLYINQUIRY",
    "COPYFILES",
    "DELETEFILES",
    "DELETEDIRECTORY",
    "SETBACKUPMODETO",
    "FORGETTEXTFILE",
    "MODIFYCONFIGSYS",
    "REJECTACTIVEDEVICES",
    "MODIFYAUTOEXECBAT",
    "MODIFYTEXTFILE",
    "APPENDFILE",
    "EXAMINETEXTFILE",
    "NOSYSFILECONFIRMATION",
    "SOLONG",
    "RUN",
    "DOSCOMMAND",
    "OSCOMMAND",
    "EXITTODOS",
    "CREATEDIRECTORYIFNECESSARY",
    "CHANGEDIRECTORYTO",
    "RENAMEFILE",
    "CREATEFILE",
    "SETFILEATTRTO",
    "SETSCREENATTRTO",
    "SETMONOMENUATTRTO",
    "SETPOPUPATTRTO",
    "SETSHADOWATTRTO",
    "SETATTENTIONATTRTO",
    "SETBOTTOMLINEATTRTO",
    "SETTOPLINEATTRTO",
    "SETBOTTOMLINETO",
    "SETTOPLINETO",
    "SETBACKGROUNDCHARTO",
    "SETMAINBORDERTO",
    "SETPOPUPBORDERTO",
    "SETDIRECTVIDEO",
    "SETSHADOWS",
    "SETSOUND",
    "CLEARSCREEN",
    "GOTOXY",
    "BEEP",
    "DELAY",
    "OPENCOPYWINDOW",
    "CLOSECOPYWINDOW",
    "TEXTBOX",
    "DIALOG",
    "POPUP",
    "PRESSANYKEY",
    "GETMENUCHOICE",
    "SETCHECKMARKS",
    "DETERMINEINSTALLATIONDRIVE",
    "DETERMINEINSTALLATIONDIRECTORY",
    "DIRECTORYINQUIRY",
    // handled by the interpreter loop itself
    "IF",
    "ELSE",
    "INCASE",
};

// Block commands: the lines after them up to the end line are the command's own (text,
// patterns, items, edit lines), not statements.
struct BlockRule {
    std::string_view keyword;
    std::string_view end_word;
    bool end_anywhere;  // the end word may stand anywhere in the line
};
// A keyword absent from this table and from kModifyBlocks takes only its own line. The entries are
// in upper case because Block compares them with the upper-case keyword.
constexpr BlockRule kBlocks[] = {
    {"DIALOG", "ENDDIALOG", false},
    {"TEXTBOX", "ENDTEXTBOX", false},
    {"SETSUPPORTINFORMATION", "ENDSETSUPPORTINFORMATION", true},
    {"APPENDFILE", "ENDAPPENDFILE", true},
    {"GETMENUCHOICE", "ENDGETMENUCHOICE", false},
    {"DEFINEMEDIA", "ENDDEFINEMEDIA", true},
    {"QUEFILES", "ENDQUEFILES", true},
    {"UNQUEFILES", "ENDUNQUEFILES", true},
    {"COPYFILES", "ENDCOPYFILES", true},
    {"DELETEFILES", "ENDDELETEFILES", true},
    {"REJECTACTIVEDEVICES", "ENDREJECTACTIVEDEVICES", true},
};

// The MODIFY blocks: one edit command per line up to the block's own end word.
struct ModifyRule {
    std::string_view keyword;
    std::string_view end_word;
    std::string_view name;  // as the error names the block
    // Shorter lists leave empty entries at the end. ModifyBlock drops them before it compares, so
    // that an empty word is never a candidate for a suggestion.
    std::array<std::string_view, 5> commands;
};
constexpr ModifyRule kModifyBlocks[] = {
    {"MODIFYCONFIGSYS",
     "ENDMODIFYCONFIGSYS",
     "ModifyConfigSys",
     {"INSERTATLINE", "DELETELINE", "ADDORCHANGELINEWITH", "SETFILESTOATLEAST",
      "SETBUFFERSTOATLEAST"}},
    {"MODIFYAUTOEXECBAT",
     "ENDMODIFYAUTOEXECBAT",
     "ModifyAutoexecBat",
     {"INSERTATLINE", "DELETELINE", "ADDORCHANGELINEWITH", "ADDPATHCOMPONENT"}},
    {"MODIFYTEXTFILE",
     "ENDMODIFYTEXTFILE",
     "ModifyTextFile",
     {"INSERTATLINE", "DELETELINE", "ADDORCHANGELINEWITH", "INSECTION"}},
};

// The ON/OFF settings with the name their error uses.
constexpr std::string_view kOnOffKeywords[] = {
    "SETSHADOWS",           "SETSOUND",         "SETREPLACEMENTINQUIRY",
    "SETREADONLYINQUIRY",   "SETCHECKMARKS",    "SETALLOWEXIT",
    "SETCLEARSCREENONEXIT", "DIRECTORYINQUIRY", "SETDIRECTVIDEO",
};
// Used both for the operand of SETCOMPLETIONSTATUSTO and for the value an IF compares the status
// with, so the two accept the same words.
constexpr std::string_view kStatusWords[] = {"DONTCARE", "UNFINISHED", "FINISHED"};
// Statements whose word 2 is a plain number.
constexpr std::string_view kNumberOperandKeywords[] = {"DELAY", "QUEFILEGROUP", "UNQUEFILEGROUP"};
// Statements whose operands are free text, where a bracketed word may be just text.
constexpr std::string_view kFreeTextKeywords[] = {"SETBOTTOMLINETO", "SETTOPLINETO",
                                                  "SETEXITMESSAGETO", "POPUP"};

// The names a script may write in square brackets besides the variables.
constexpr std::string_view kSpecialNames[] = {"[INSTALLATIONDIRECTORY]", "[BOOTDRIVE]",
                                              "[INSTALLFROMDRIVE]"};

// The comparison is exact. Callers pass a word that is already in upper case or in its
// ComparisonForm, as the lists are written.
bool Among(std::string_view word, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The nearest candidate within the edit limit (a short word allows only one edit).
std::optional<std::string> Nearest(std::string_view word,
                                   const std::vector<std::string_view>& candidates) {
    const size_t limit = word.size() <= 4 ? 1 : kMaxSuggestionEdits;
    std::optional<std::string> best;
    // Starting one above the limit makes the strict "less than" below accept distances up to the
    // limit and no more. With a word of four characters the limit is 1, with five it is 2. Among
    // equally near candidates the first in the list wins.
    size_t best_distance = limit + 1;
    for (std::string_view c : candidates) {
        const size_t d = EditDistance(word, c);
        if (d < best_distance) {
            best_distance = d;
            best = std::string(c);
        }
    }
    return best;
}

std::string DidYouMean(std::string_view word, const std::vector<std::string_view>& candidates) {
    // A word that is itself a candidate gets no suggestion. This happens when a real variable of
    // the wrong kind stands where a number variable is needed: the name is known, and offering it
    // again would tell the user nothing.
    if (std::find(candidates.begin(), candidates.end(), word) != candidates.end()) return "";
    const auto near = Nearest(word, candidates);
    // The text starts with a blank so that callers can append it directly to their message, and it
    // is empty when no candidate is near enough.
    return near ? " (did you mean " + *near + "?)" : "";
}

// The result holds views, not copies, and the checker keeps them in variables_ for its whole life.
// The lists behind them must therefore stay alive and unchanged that long.
std::vector<std::string_view> VariableNames() {
    std::vector<std::string_view> names;
    for (auto list : {StringVariableNames(), DirectoryVariableNames(), NumberVariableNames(),
                      YesNoVariableNames()}) {
        names.insert(names.end(), list.begin(), list.end());
    }
    names.insert(names.end(), std::begin(kSpecialNames), std::end(kSpecialNames));
    return names;
}

bool IsVariableName(std::string_view word) {
    // The word is brought to the same form as the listed names first, so a script may write a
    // variable in lower or mixed case.
    const std::string form = ComparisonForm(word);
    const auto names = VariableNames();
    return std::find(names.begin(), names.end(), form) != names.end();
}

bool IsNumberText(std::string_view word) {
    return ReadNumber(word).ok();
}

// A word whose value comes from a variable or a special word when the line runs.
bool HoldsVariable(std::string_view word) {
    // Any "[" is enough, whether or not a variable of that name exists. The checks of numbers and
    // paths use this to pass over words whose value is known only at run time; a misspelt name in
    // an operand is left to CheckReferences.
    const std::string form = ComparisonForm(word);
    return word.find('[') != std::string_view::npos || form == "QUESIZE" ||
           form == "INSTALLATIONDRIVE" || form.starts_with("ENVIRONMENTSETTINGFOR");
}

// The operator codes of a marked line written back as the script has them.
std::string Unmarked(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each "continue" goes on with the next character of the loop, so a code is replaced by
        // its text and never also copied by the line after the switch. Only characters that are no
        // operator code get there, where the assignment code is handled.
        switch (static_cast<OperatorCode>(c)) {
            case OperatorCode::Equal:
                out += "=";
                continue;
            case OperatorCode::NotEqual:
                out += "<>";
                continue;
            case OperatorCode::LessOrEqual:
                out += "<=";
                continue;
            case OperatorCode::GreaterOrEqual:
                out += ">=";
                continue;
            case OperatorCode::Less:
                out += "<";
                continue;
            case OperatorCode::Greater:
                out += ">";
                continue;
            case OperatorCode::Contains:
                out += "CONTAINS";
                continue;
        }
        out += c == kAssignmentCode ? std::string(":=") : std::string(1, c);
    }
    return out;
}

bool HasOperatorCode(std::string_view word) {
    // Unmarked leaves a word without codes as it is, so any difference means that at least one
    // code stands in it. The assignment code counts as well.
    return Unmarked(word) != word;
}

struct Label {
    // Line numbers start at 1, so 0 stands for a label that is not defined.
    int line = 0;
};

struct Procedure {
    std::string name;  // ComparisonForm
    int start_line = 0;
    int end_line = 0;  // the ENDPROCEDURE line; 0 when missing
};

// One object checks one script once. The tables and the problem list grow during Check and are not
// emptied, so a second call would find every label already defined. The stack of open items
// belongs to the second pass, the label and procedure tables are filled in the first and only read
// in the second.
class Checker {
  public:
    // The table is held as a span, so the rows must outlive the checker. keywords_ is filled from
    // the table and the language list without duplicates, and serves only the suggestions for
    // unknown statements.
    Checker(std::vector<std::string> lines, std::span<const CommandRow> table)
        : lines_(std::move(lines)), table_(table) {
        for (const CommandRow& row : table_) keywords_.push_back(row.keyword);
        for (std::string_view k : kLanguageKeywords) {
            if (std::find(keywords_.begin(), keywords_.end(), k) == keywords_.end()) {
                keywords_.push_back(k);
            }
        }
        variables_ = VariableNames();
    }

    std::vector<ScriptProblem> Check() {
        // The order matters: GOTO and DO may name a label or procedure that stands further down,
        // so both tables must be complete before the first statement is examined.
        FindLabelsAndProcedures();
        Walk();
        std::stable_sort(
            problems_.begin(), problems_.end(),
            [](const ScriptProblem& a, const ScriptProblem& b) { return a.line < b.line; });
        return problems_;
    }

  private:
    // What can stand open on the stack. A Procedure entry is also a barrier: an end word or a case
    // line never looks past it to an IF or INCASE outside the procedure.
    enum class Open : uint8_t { If, Incase, Procedure };
    struct OpenItem {
        Open kind;
        int line;
        // Meaningful for an If entry only; it lets the second ELSE of the same IF be reported.
        bool else_seen = false;
    };

    // Takes a line number as the problems show it, from 1 to Count(). There is no range check, so
    // callers stay within these bounds themselves.
    const std::string& Line(int n) const { return lines_[static_cast<size_t>(n - 1)]; }
    int Count() const { return static_cast<int>(lines_.size()); }

    void Problem(int line, std::string text) { problems_.push_back({line, std::move(text)}); }

    // ---- pass 1 ----
    void FindLabelsAndProcedures() {
        for (int n = 1; n <= Count(); ++n) {
            const std::string form = ComparisonForm(Line(n));
            if (form.starts_with(kLabelStart)) {
                // For the form "[POINT12]" the reader gets "12]". A line that starts like a label
                // but gives no number is reported here and then skipped, so the second pass does
                // not need to look at it.
                const auto number = ReadLabelNumber(std::string_view(form).substr(6));
                if (!number) {
                    // The branches are in a fixed order: the range is tested before the number is
                    // used as an index into labels_. A label defined twice keeps its first line,
                    // and later GOTOs are judged by that one.
                    Problem(n, Line(n) + ": a label is [POINT n] with a number n");
                } else if (*number < 1 || *number > kMaxPointLabel) {
                    Problem(n, "label [POINT" + std::to_string(*number) + "] out of range 1.." +
                                   std::to_string(kMaxPointLabel));
                } else if (labels_[static_cast<size_t>(*number)].line != 0) {
                    Problem(n, "label [POINT" + std::to_string(*number) +
                                   "] already defined on line " +
                                   std::to_string(labels_[static_cast<size_t>(*number)].line));
                } else {
                    labels_[static_cast<size_t>(*number)].line = n;
                }
                continue;
            }
            // The blank after the word is part of the test, so ENDPROCEDURE and a word that merely
            // begins with PROCEDURE do not match.
            if (form.starts_with("PROCEDURE ")) {
                Procedure proc;
                StatementWords words;
                SplitWords(form, words);
                proc.name = words[2];
                proc.start_line = n;
                for (int m = n + 1; m <= Count(); ++m) {
                    if (UpperCase(Line(m)).starts_with("ENDPROCEDURE")) {
                        proc.end_line = m;
                        break;
                    }
                }
                procedures_.push_back(proc);
                // Testing for equality gives one report, on the first procedure above the limit,
                // instead of one for each that follows. The extra procedures are still recorded,
                // so a DO that names them is not reported as well.
                if (procedures_.size() == kMaxProcedures + 1) {
                    Problem(n,
                            "too many procedures (at most " + std::to_string(kMaxProcedures) + ")");
                }
            }
        }
    }

    // The PROCEDURE and ENDPROCEDURE lines themselves do not count as inside, and a procedure
    // without an end contains no line at all. The result points into procedures_, which the second
    // pass does not change.
    const Procedure* ProcedureAt(int line) const {
        for (const Procedure& p : procedures_) {
            if (p.end_line != 0 && line > p.start_line && line < p.end_line) return &p;
        }
        return nullptr;
    }

    // ---- pass 2 ----
    void Walk() {
        for (int n = 1; n <= Count(); ++n) {
            // A copy, because CaseLine may cut it down to the statement behind the selector while
            // the stored line stays whole for messages and block searches.
            std::string text = Line(n);
            if (TrimBlanks(text).empty()) continue;
            const std::string form = ComparisonForm(text);
            // Labels were judged in the first pass. They are skipped before the INCASE test, so a
            // label between case lines is not taken for one.
            if (form.starts_with(kLabelStart)) continue;
            if (InIncase()) {
                if (!CaseLine(n, text)) continue;
            }
            n = Statement(n, text);
        }
        // What is still on the stack after the last line was never closed, and each problem is
        // placed on the line that opened it. Procedures are taken from the table of the first pass
        // instead, so that each is reported once.
        for (const OpenItem& item : open_) {
            switch (item.kind) {
                case Open::If:
                    Problem(item.line, "IF without ENDIF");
                    break;
                case Open::Incase:
                    Problem(item.line, "INCASE without ENDINCASE");
                    break;
                case Open::Procedure:
                    break;  // reported with the procedure's own line in pass 1 terms below
            }
        }
        for (const Procedure& p : procedures_) {
            if (p.end_line == 0)
                Problem(p.start_line, "PROCEDURE " + p.name + " without ENDPROCEDURE");
        }
    }

    bool InIncase() const {
        // The search runs from the innermost item outwards. An IF opened within the INCASE does
        // not hide it, so case lines are still recognised there, but a PROCEDURE ends the search.
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (it->kind == Open::Incase) return true;
            if (it->kind == Open::Procedure) return false;
        }
        return false;
    }

    // An INCASE case line "=n: statement": the selector is read and text becomes the
    // statement. False when nothing is left to examine.
    bool CaseLine(int n, std::string& text) {
        // A copy in upper case and without blanks, used only to find the selector. For "= 2 : GOTO
        // [POINT 5]" it is "=2:GOTO[POINT5]", which gives the selector "2"; the statement itself
        // is taken from the original text, where the blanks between its words remain.
        std::string t;
        for (char c : UpperCase(text)) {
            if (c != ' ') t.push_back(c);
        }
        if (t.starts_with("ENDINCASE")) return true;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) return true;
        const size_t colon = t.find(':', eq);
        // A line without "=", without a colon after it, or with nothing between the two is no case
        // line. It goes to Statement unchanged, so ordinary statements may stand within an INCASE.
        if (colon == std::string::npos || colon == eq + 1) return true;
        const std::string selector = t.substr(eq + 1, colon - eq - 1);
        const NumberReading number = ReadNumber(selector);
        if (!number.ok()) {
            Problem(n, "case selector " + selector + " is not a number");
            // After a bad selector the rest of the line is not examined, so one mistake gives one
            // problem.
            return false;
        }
        if (number.value < 1 || number.value > static_cast<int64_t>(kCaseSelectorMax)) {
            Problem(n, "case selector " + selector + " out of range 1.." +
                           std::to_string(kCaseSelectorMax));
            return false;
        }
        text = std::string(TrimBlanks(std::string_view(text).substr(text.find(':') + 1)));
        // A selector with nothing behind it, as "=2:", is accepted, and Walk goes on with the next
        // line.
        return !text.empty();
    }

    // Examines the statement of line n; returns the last line it takes (a block's end).
    int Statement(int n, std::string text) {
        text = std::string(TrimControlStart(text));
        if (text.empty()) return n;
        if (text[0] == '.') {
            // The cast to unsigned char is needed because toupper is not defined for negative
            // values, which characters above 127 can be. A lone "." is read as if a blank followed
            // it and is reported as unknown.
            const char kind = static_cast<char>(
                std::toupper(static_cast<unsigned char>(text.size() > 1 ? text[1] : ' ')));
            if (std::string_view("TLICR").find(kind) == std::string_view::npos) {
                Problem(n, "unknown dot command " + text.substr(0, 2) +
                               " (the dot commands are .T .L .I .C .R)");
            }
            return n;
        }
        // Must come before the split: the operators turn into single-character codes, and the
        // assignment test below relies on finding ":=" as a second word of exactly one character.
        MarkOperators(text);
        StatementWords words;
        SplitWords(text, words);
        const std::string keyword = UpperCase(words[1]);
        // Tested before any keyword, because the first word of an assignment is a variable and
        // would otherwise end up as an unknown statement.
        if (words[2].size() == 1 && words[2][0] == kAssignmentCode) {
            Assignment(n, words);
            return n;
        }
        // ModifyBlock consumes the end line of its own block, so such a line reaches this point
        // only outside a block. It is passed over without a report.
        if (ComparisonForm(words[1]).starts_with("ENDMODIFY")) return n;
        if (ComparisonForm(words[1]) == "INCASE") {
            // Without these words no INCASE is opened, so the lines below it are examined as plain
            // statements, not as case lines.
            if (ComparisonForm(words[2]) != "CHOICE" || ComparisonForm(words[3]) != "IS") {
                Problem(n, "INCASE needs the words Choice is (INCASE Choice is)");
                return n;
            }
            open_.push_back({Open::Incase, n});
            return n;
        }
        if (keyword == "IF") {
            // The IF is opened below even when its condition has a problem. Otherwise its ELSE and
            // ENDIF would be reported too, as having no IF.
            Condition(n, words, text);
            // A bare IF opens no block: the prescan counts only "IF " with a condition.
            if (words.count > 1) open_.push_back({Open::If, n});
            return n;
        }
        if (keyword == "ELSE") {
            if (words.count > 1) Problem(n, "ELSE stands alone on its line");
            // Only the innermost open item counts. If an INCASE was opened after the IF and is
            // still open, the ELSE does not belong to that IF.
            if (open_.empty() || open_.back().kind != Open::If) {
                Problem(n, "ELSE without IF");
            } else if (open_.back().else_seen) {
                Problem(n, "second ELSE for the IF of line " + std::to_string(open_.back().line));
            } else {
                open_.back().else_seen = true;
            }
            return n;
        }
        if (keyword == "ENDIF") {
            Close(n, Open::If, "ENDIF without IF");
            return n;
        }
        if (keyword == "ENDINCASE") {
            Close(n, Open::Incase, "ENDINCASE without INCASE");
            return n;
        }
        if (keyword == "PROCEDURE") {
            // Reported once, for the outermost open IF, as the stack is read from its bottom. The
            // procedure is opened all the same, so its ENDPROCEDURE finds a partner.
            for (const OpenItem& item : open_) {
                if (item.kind == Open::If) {
                    Problem(n, "PROCEDURE inside the IF of line " + std::to_string(item.line) +
                                   " (close every IF before a procedure)");
                    break;
                }
            }
            open_.push_back({Open::Procedure, n});
            return n;
        }
        if (keyword == "ENDPROCEDURE") {
            // Everything opened inside the procedure must be closed by now. What is not is
            // reported on its own line and taken off the stack, so Walk does not report it a
            // second time at the end of the script. With no procedure open this empties the stack.
            while (!open_.empty() && open_.back().kind != Open::Procedure) {
                Problem(open_.back().line, open_.back().kind == Open::If
                                               ? "IF without ENDIF"
                                               : "INCASE without ENDINCASE");
                open_.pop_back();
            }
            if (open_.empty()) {
                Problem(n, "ENDPROCEDURE without PROCEDURE");
            } else {
                open_.pop_back();
            }
            return n;
        }
        if (FindCommand(table_, keyword) == nullptr) {
            if (std::find(std::begin(kLanguageKeywords), std::end(kLanguageKeywords), keyword) !=
                std::end(kLanguageKeywords)) {
                Problem(n, keyword + " is a statement this installer does not run yet");
            } else {
                Problem(n, "unknown statement " + words[1] + DidYouMean(keyword, keywords_));
            }
            // The block is skipped even for a command that cannot run. Its text or file patterns
            // would otherwise be read as statements and give a problem for nearly every line. The
            // operands of such a command are not examined.
            return Block(n, keyword);
        }
        Operands(n, keyword, words);
        return Block(n, keyword);
    }

    void Close(int n, Open kind, std::string_view unmatched) {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (it->kind == Open::Procedure) break;
            if (it->kind == kind) {
                // Whatever opened after it is left unclosed.
                for (auto inner = open_.rbegin(); inner != it; ++inner) {
                    Problem(inner->line, inner->kind == Open::If ? "IF without ENDIF"
                                                                 : "INCASE without ENDINCASE");
                }
                // A reverse iterator's base() points one element behind the one it refers to, so
                // std::prev gives the item itself. It goes together with everything opened after
                // it, which is why the loop above has to report those first.
                open_.erase(std::prev(it.base()), open_.end());
                return;
            }
        }
        // Nothing matched, and the stack stays as it is, so an extra end word does not close
        // something outside the procedure.
        Problem(n, std::string(unmatched));
    }

    // A MODIFY block: each line is one of its edit commands, up to its own end word.
    int ModifyBlock(int n, const ModifyRule& rule) {
        std::vector<std::string_view> commands;
        for (std::string_view c : rule.commands) {
            if (!c.empty()) commands.push_back(c);
        }
        for (int m = n + 1; m <= Count(); ++m) {
            if (TrimBlanks(Line(m)).empty()) continue;
            StatementWords words;
            SplitWords(Line(m), words);
            const std::string word = UpperCase(words[1]);
            // The first word must be exactly this block's end word. The end word of another MODIFY
            // block, or a misspelt one, is reported as an unrecognized line and the block goes on.
            if (word == rule.end_word) return m;
            if (std::find(commands.begin(), commands.end(), word) == commands.end()) {
                Problem(m, "unrecognized " + std::string(rule.name) + " line: " + words[1] +
                               DidYouMean(word, commands));
            }
        }
        Problem(n, std::string(rule.keyword) + " without " + std::string(rule.end_word));
        // Returning the last line ends the walk: the rest of the script counts as part of the
        // unclosed block. Labels and procedures there are still known from the first pass.
        return Count();
    }

    // A block command takes the lines up to its end line.
    int Block(int n, const std::string& keyword) {
        for (const ModifyRule& rule : kModifyBlocks) {
            if (rule.keyword == keyword) return ModifyBlock(n, rule);
        }
        const auto rule = std::find_if(std::begin(kBlocks), std::end(kBlocks),
                                       [&](const BlockRule& b) { return b.keyword == keyword; });
        // Most statements are no block and take just their own line.
        if (rule == std::end(kBlocks)) return n;
        for (int m = n + 1; m <= Count(); ++m) {
            const std::string form = ComparisonForm(Line(m));
            // Where the end word may stand anywhere, a line with other text before it also closes
            // the block. For the others it must begin the line, so a dialog whose text mentions
            // ENDDIALOG in mid-line is not cut short.
            const bool end = rule->end_anywhere ? form.find(rule->end_word) != std::string::npos
                                                : form.starts_with(rule->end_word);
            if (end) return m;
        }
        Problem(n, keyword + " without " + std::string(rule->end_word));
        return Count();
    }

    void CheckVariable(int n, std::string_view word, std::string_view what) {
        if (IsVariableName(word)) return;
        Problem(n, std::string(what) + " " + std::string(TrimBlanks(word)) + " is no variable" +
                       DidYouMean(ComparisonForm(word), variables_));
    }

    // Bracketed names in the words of a statement that are close to a variable's name but
    // none: a misspelt variable stays as written when the line runs.
    void CheckReferences(int n, const StatementWords& words, int from) {
        for (int w = from; w <= words.count; ++w) {
            const std::string& word = words[w];
            // One word may hold several names, as a path built from two variables does. The search
            // resumes one character after the last "[", and a "[" without a closing bracket ends
            // it for this word.
            for (size_t open = word.find('['); open != std::string::npos;
                 open = word.find('[', open + 1)) {
                const size_t close = word.find(']', open);
                if (close == std::string::npos) break;
                const std::string name = UpperCase(word.substr(open, close - open + 1));
                // Label references such as the operand of GOTO are left to Goto, which looks them
                // up in the label table.
                if (name.starts_with(kLabelStart) || IsVariableName(name)) continue;
                // Only a near miss is reported: "[BOOTDRIV]" is one letter short of "[BOOTDRIVE]".
                // A bracketed word far from every variable may be meant as text and gives no
                // problem.
                if (const auto near = Nearest(name, variables_)) {
                    Problem(n, name + " is no variable (did you mean " + *near + "?)");
                }
            }
        }
    }

    void Operands(int n, const std::string& keyword, const StatementWords& words) {
        // Runs before the keyword's own checks, so a misspelt variable is named even for a
        // statement that has no further check below.
        if (!Among(keyword, kFreeTextKeywords)) CheckReferences(n, words, 2);
        if (keyword == "GOTO") return Goto(n, words[2]);
        if (keyword == "DO") {
            const std::string name = ComparisonForm(words[2]);
            if (name.empty()) return Problem(n, "DO needs the name of a procedure");
            // Collected while searching and used only when no procedure matches. The views refer
            // to the names in procedures_, which must not change before the message is built.
            std::vector<std::string_view> names;
            for (const Procedure& p : procedures_) {
                if (p.name == name) return;
                names.push_back(p.name);
            }
            return Problem(n, "DO " + name + ": no procedure " + name + DidYouMean(name, names));
        }
        if (keyword == "EXIT") {
            if (ProcedureAt(n) == nullptr) Problem(n, "EXIT outside a procedure");
            return;
        }
        if (Among(keyword, kOnOffKeywords)) {
            const std::string value = ComparisonForm(words[2]);
            if (value != "ON" && value != "OFF") {
                Problem(n, keyword + " needs ON or OFF, not " +
                               (value.empty() ? std::string("nothing") : words[2]));
            }
            return;
        }
        if (keyword == "SETCOMPLETIONSTATUSTO") {
            if (!Among(ComparisonForm(words[2]), kStatusWords)) {
                Problem(n, "SETCOMPLETIONSTATUSTO needs DONTCARE, UNFINISHED or FINISHED");
            }
            return;
        }
        if (keyword == "INCREMENTNUMBER" || keyword == "DECREMENTNUMBER") {
            // The suggestion covers variables of every kind, so it may offer one that is not a
            // number variable. A correctly spelt variable of another kind gets the message without
            // a suggestion.
            if (!NumberVariableSlot(words[2])) {
                Problem(n, keyword + " needs a number variable, not " + Shown(words[2]) +
                               DidYouMean(ComparisonForm(words[2]), variables_));
            }
            return;
        }
        if (keyword == "INCREMENTSTRING" || keyword == "DECREMENTSTRING") {
            if (!StringVariableSlot(words[2]) && !NumberVariableSlot(words[2])) {
                Problem(n, keyword + " needs a string or number variable, not " + Shown(words[2]) +
                               DidYouMean(ComparisonForm(words[2]), variables_));
            }
            return;
        }
        if (Among(keyword, kNumberOperandKeywords)) {
            // A word with a variable is accepted as it stands, since its value is known only when
            // the line runs.
            if (!IsNumberText(words[2]) && !HoldsVariable(words[2])) {
                Problem(n, keyword + " needs a number, not " + Shown(words[2]));
            }
        }
    }

    static std::string Shown(const std::string& word) {
        return word.empty() ? std::string("nothing") : word;
    }

    void Goto(int n, const std::string& word) {
        const std::string form = ComparisonForm(word);
        std::optional<int> number;
        if (form.starts_with(kLabelStart))
            number = ReadLabelNumber(std::string_view(form).substr(6));
        if (!number) return Problem(n, "GOTO needs a label [POINT n], not " + Shown(word));
        // The range test protects the array access. A number outside the range counts like a label
        // that was never defined, and both lead to the same message.
        const int line = *number >= 1 && *number <= kMaxPointLabel
                             ? labels_[static_cast<size_t>(*number)].line
                             : 0;
        if (line == 0) {
            return Problem(n, "GOTO [POINT" + std::to_string(*number) + "]: no label [POINT" +
                                  std::to_string(*number) + "] in the script");
        }
        if (const Procedure* proc = ProcedureAt(n)) {
            if (line < proc->start_line || line > proc->end_line + 1) {
                Problem(n, "GOTO [POINT" + std::to_string(*number) + "] leaves procedure " +
                               proc->name);
            }
        }
    }

    // ---- conditions ----
    void Condition(int n, const StatementWords& words, const std::string& text) {
        const std::string& subject_word = words[2];
        if (words.count < 2 || TrimBlanks(subject_word).empty()) {
            return Problem(n, "IF needs a condition");
        }
        // Must come before the subject is looked up. In "IF X=1" the second word holds name,
        // operator and value together; the lookup would call it an unknown name, while the real
        // trouble is the missing blanks.
        if (HasOperatorCode(subject_word)) {
            return Problem(
                n, Unmarked(subject_word) + ": a comparison needs blanks around its operator");
        }
        const ConditionSubject subject = ConditionSubjectOf(subject_word);
        const std::string name = ComparisonForm(subject_word);
        if (subject == ConditionSubject::None) {
            if (name.starts_with("[")) {
                return Problem(n, "IF " + name + ": " + name + " is no variable" +
                                      DidYouMean(name, variables_));
            }
            return Problem(n, "IF " + name + ": no test word or value of that name");
        }
        if (subject == ConditionSubject::Test) {
            // A test word takes no operator, so its check ends here. For FILEEXISTS a ":\"
            // anywhere in the path is enough; the file itself is not looked for.
            if (name == "FILEEXISTS" && !HoldsVariable(words[3]) &&
                words[3].find(":\\") == std::string::npos) {
                Problem(n, "IF FILEEXISTS needs a full path (with a drive, as C:\\NAME)");
            }
            return;
        }
        // Normally word 3 is the operator and word 4 the value. A value measured per drive has the
        // drive letter in word 3, which moves the operator to word 4 and the value to word 5.
        const int operator_word = subject == ConditionSubject::MeasuredDrive ? 4 : 3;
        const Comparison comparison = ComparisonOf(words[operator_word]);
        const std::string& value = words[operator_word + 1];
        const std::string start = "IF " + name + ": ";
        if (subject == ConditionSubject::MeasuredDrive && words[3].size() != 1 &&
            !HoldsVariable(words[3])) {
            return Problem(n, start + "the drive is one letter, not " + Shown(words[3]));
        }
        if (comparison == Comparison::None) {
            // An operator joined to its neighbour, as in "IF X =5", gives a word that is no
            // comparison but still contains a code. That separates missing blanks from a missing
            // operator, and the message shows the line with its operators written out again.
            if (HasOperatorCode(words[operator_word]) || HasOperatorCode(value)) {
                return Problem(n, Unmarked(TrimBlanks(text)) +
                                      ": a comparison needs blanks around its operator");
            }
            return Problem(
                n,
                start + "a comparison needs an operator (=, <>, <, >, <=, >=)" +
                    std::string(subject == ConditionSubject::TextVariable ? " or CONTAINS" : "") +
                    " after " + (operator_word == 4 ? "the drive" : name));
        }
        const bool equal_or_not =
            comparison == Comparison::Equal || comparison == Comparison::NotEqual;
        switch (subject) {
            case ConditionSubject::YesNoVariable:
            case ConditionSubject::DriveOrPath:
                if (!equal_or_not) Problem(n, start + "only = and <> compare this value");
                // IF, the name, the operator and the value make four words, so a fifth means that
                // something follows the condition.
                if (subject == ConditionSubject::YesNoVariable && words.count >= 5) {
                    Problem(n, start + "no statement may follow the condition");
                }
                return;
            case ConditionSubject::TextVariable:
                // The value is not examined, as any text may be compared with a text variable.
                if (!equal_or_not && comparison != Comparison::Contains) {
                    Problem(n, start + "a text is compared with =, <> or CONTAINS");
                }
                return;
            case ConditionSubject::Version:
                // Unlike the numbers, a version cannot be compared with <>, so that operator is
                // excluded by name.
                if (!IsOperatorComparison(comparison) || comparison == Comparison::NotEqual) {
                    Problem(n, start + "a version is compared with =, <, >, <= or >=");
                }
                if (!HoldsVariable(value) && !ReadVersionValue(value)) {
                    Problem(n, start + Shown(value) + " is no version number (as 3.30)");
                }
                if (words.count >= 5) Problem(n, start + "no statement may follow the condition");
                return;
            case ConditionSubject::Status:
                if (!equal_or_not) Problem(n, start + "only = and <> compare COMPLETIONSTATUS");
                // Besides the three words a plain number or a variable is accepted as the value.
                if (!Among(ComparisonForm(value), kStatusWords) && !IsNumberText(value) &&
                    !HoldsVariable(value)) {
                    Problem(n, start + "compare with DONTCARE, UNFINISHED or FINISHED");
                }
                return;
            case ConditionSubject::Measured:
            case ConditionSubject::MeasuredDrive:
            case ConditionSubject::NumberVariable:
                if (!IsOperatorComparison(comparison)) {
                    Problem(n, start + "a number is compared with =, <>, <, >, <= or >=");
                }
                if (!IsNumberText(value) && !HoldsVariable(value)) {
                    Problem(n, start + Shown(value) + " is not a number");
                }
                return;
            // Both kinds have already returned above. They are listed so that the switch names
            // every kind it may be given.
            case ConditionSubject::None:
            case ConditionSubject::Test:
                return;
        }
    }

    // ---- assignments ----
    void Assignment(int n, const StatementWords& words) {
        const std::string target = ComparisonForm(words[1]);
        const std::string& value = words[3];
        const std::string start = target + " := ";
        // The names in kSpecialNames are dealt with first, each with its own rule; what remains is
        // sorted by the kind of variable that the target is.
        if (target == "[BOOTDRIVE]" || target == "[INSTALLFROMDRIVE]") {
            if (TrimBlanks(value).empty()) Problem(n, start + "needs a drive letter");
            return;
        }
        if (target == "[INSTALLATIONDIRECTORY]") {
            // A single ":" or "\" is enough to pass as a path here, and a word with a variable is
            // not examined.
            if (!HoldsVariable(value) && value.find_first_of(":\\") == std::string::npos) {
                Problem(n, start + "needs a full path (with a drive, as C:\\NAME)");
            }
            return;
        }
        if (NumberVariableSlot(target)) {
            // A function that yields a number is no arithmetic expression, so it must be
            // recognised before the words are read as operands.
            if (IsAssignmentFunction(AssignedKind::Number, value)) return;
            std::vector<std::string> operands;
            for (int w = 3; w <= words.count; ++w) {
                // A variable or QUESIZE gives its number when the line runs.
                const std::string& word = words[w];
                // Zero stands in for each value that is not known yet, so that the form of the
                // whole expression can be read. "5 + [X]" becomes the operands 5, + and 0. The
                // computed result is not used, only whether it could be read.
                operands.push_back(HoldsVariable(word) || ComparisonForm(word) == "QUESIZE"
                                       ? std::string("0")
                                       : word);
            }
            const NumberExpressionResult result = NumberExpression(operands);
            if (!result.ok()) {
                Problem(n, start + result.error + " (a number, or numbers joined by + and -)");
            }
            CheckReferences(n, words, 3);
            return;
        }
        if (StringVariableSlot(target) || DirectoryVariableSlot(target)) {
            // Any text is a valid value for these variables, so only near misses of variable names
            // in it are looked for.
            CheckReferences(n, words, 3);
            return;
        }
        if (YesNoVariableSlot(target)) {
            if (TrimBlanks(value).empty()) Problem(n, start + "needs a value (Y or N)");
            return;
        }
        Problem(n, "assignment to " + Unmarked(words[1]) + ", which is no variable" +
                       DidYouMean(target, variables_));
    }

    std::vector<std::string> lines_;
    std::span<const CommandRow> table_;
    std::vector<std::string_view> keywords_;
    std::vector<std::string_view> variables_;
    // Indexed by the label number itself, hence one entry more than the highest number. Entry 0
    // stays unused, as labels start at 1.
    std::array<Label, kMaxPointLabel + 1> labels_{};
    std::vector<Procedure> procedures_;
    // A stack with the innermost item last. It may hold IFs, INCASEs and procedures in any
    // nesting.
    std::vector<OpenItem> open_;
    std::vector<ScriptProblem> problems_;
};

// The prescan itself over the stored lines, for a problem the walk above did not name.
std::optional<ScriptProblem> PrescanProblem(const std::vector<std::string>& lines) {
    // The prescan works on a whole Run, so a fresh one is made with only the script lines set. It
    // lives on the heap because the object holds the state of an entire installer run.
    auto run = std::make_unique<Run>();
    run->store.lines = lines;
    run->store.line_count = static_cast<int>(lines.size());
    try {
        Prescan(*run);
    } catch (const ScriptErrorRaised& e) {
        // The prescan stops at its first error, so there is at most one problem from here. Its
        // line is the one the store was at when the error was raised.
        return ScriptProblem{run->store.current_line, e.message};
    }
    return std::nullopt;
}

}  // namespace

std::vector<ScriptProblem> CheckScriptLines(const std::vector<std::string>& raw_lines,
                                            std::span<const CommandRow> table) {
    std::vector<std::string> lines;
    std::vector<ScriptProblem> problems;
    for (const std::string& raw : raw_lines) {
        // Tested before a line is added, so a script of exactly the permitted length passes. The
        // first line beyond it gives one problem with its own number, and reading stops.
        if (lines.size() == static_cast<size_t>(kMaxScriptLines)) {
            problems.push_back({kMaxScriptLines + 1, "too many script lines (at most " +
                                                         std::to_string(kMaxScriptLines) + ")"});
            break;
        }
        // Each raw line gives exactly one stored line, which keeps the reported numbers equal to
        // those of the script. EndScript is tested after the line is added, so it is part of the
        // check.
        lines.push_back(NormaliseScriptLine(raw));
        if (SameScriptText(raw, kEndScript)) break;
    }
    // The checker takes its own copy of the lines, as the prescan below needs them as well.
    std::vector<ScriptProblem> found = Checker(lines, table).Check();
    problems.insert(problems.begin(), found.begin(), found.end());
    if (const auto prescan = PrescanProblem(lines)) {
        // The prescan often meets the same mistake in other words. Its problem is added only if
        // its line has none yet, so that one mistake is not listed twice.
        const bool named =
            std::any_of(problems.begin(), problems.end(),
                        [&](const ScriptProblem& p) { return p.line == prescan->line; });
        if (!named) problems.push_back(*prescan);
    }
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const ScriptProblem& a, const ScriptProblem& b) { return a.line < b.line; });
    return problems;
}

// Returns false, with error set, only when no script could be read. A failed UTF-8 conversion
// still returns true: the problem goes to the list, if one was given, and the lines before it are
// delivered. The utf8 flag matters only for a plain text file, not for an image or a package.
bool ReadScriptForCheck(const std::filesystem::path& path, std::vector<std::string>& lines,
                        std::string& error, bool utf8, std::vector<ScriptProblem>* problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    // Opening a directory for reading can succeed on some systems, so a successful open does not
    // yet prove a file. The error code form keeps the test from throwing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + path.string() + ": it is not a file";
        return false;
    }
    // A diskette image: the script of the installer package on it, as korvanex-pack reads it.
    if (pack::GuessDiskImage(path) != pack::ImageGuess::kNotImage) {
        auto script = pack::ReadImageScript({path}, error);
        if (!script) return false;
        lines = std::move(*script);
        return true;
    }
    const auto source = pack::OpenFileSource(path);
    // A file with a package trailer holds its script inside. Only a file that is neither an image
    // nor a package is read as text, so these tests must come before the bytes are taken for
    // script lines.
    if (source && pack::LocateTrailer(*source)) {
        auto script = pack::ReadPackageScript(path, error);
        if (!script) return false;
        lines = std::move(*script);
        return true;
    }
    std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (utf8) {
        const Cp437Conversion converted =
            Utf8ToCp437(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        if (!converted.ok && problems != nullptr) {
            problems->push_back(
                {static_cast<int>(converted.line),
                 "column " + std::to_string(converted.column) + ": " + converted.problem});
        }
        // After a failed conversion the text is cut behind its last line end. "AB", a line end and
        // "CD" leave just "AB" with its line end, and text without any line end leaves nothing, so
        // no half line reaches the checker.
        std::string bytes = converted.bytes;
        // The line where the conversion stopped is not read at all.
        if (!converted.ok)
            bytes.resize(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
        data.assign(bytes.begin(), bytes.end());
    }
    lines = TextFileLines(data);
    return true;
}

// Problems go to out, one per line as path, line number and text; a failure to read goes to err
// and gives the caller's own unreadable_status. Otherwise the status tells whether the list of
// problems is empty.
int CheckScriptFile(const std::filesystem::path& path, std::span<const CommandRow> table,
                    std::ostream& out, std::ostream& err, int unreadable_status, bool utf8) {
    std::vector<std::string> lines;
    std::string error;
    std::vector<ScriptProblem> problems;
    if (!ReadScriptForCheck(path, lines, error, utf8, &problems)) {
        err << "korvanex: " << error << "\n";
        return unreadable_status;
    }
    // A conversion that stopped leaves the lines after it out of the check.
    const std::vector<ScriptProblem> found = CheckScriptLines(lines, table);
    // A conversion problem was put in the list before the script was checked, though its line
    // comes after those that were read. The merged list is therefore sorted once more before it is
    // printed.
    problems.insert(problems.end(), found.begin(), found.end());
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const ScriptProblem& a, const ScriptProblem& b) { return a.line < b.line; });
    for (const ScriptProblem& p : problems) {
        out << path.string() << ":" << p.line << ": " << p.text << "\n";
    }
    return problems.empty() ? kExitCheckClean : kExitCheckProblems;
}

}  // namespace kvx::app

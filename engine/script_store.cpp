// The script store, the word splitter and the prescan: lines are normalised as they are
// stored (comments cut, tabs made blanks) and the load-time settings applied; the prescan
// walks the stored lines once to build the label, procedure and IF block tables.
#include "engine/script_store.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "core/run.h"
#include "core/run_end.h"
#include "engine/expand.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

// Turns raw script text into numbered lines, hands them to statements and maps the script's
// structure before it runs. Line n sits at index n - 1, and line_count has to be raised before
// StoreLine is called. Advance moves current_line, the one cursor that the prescan and the block
// readers share, so where each of them leaves it matters to whatever reads next. Stored text stays
// unexpanded, and LineText expands a copy on each read. The checks rely on ScriptError not
// returning: the code after them uses the value just tested.
constexpr std::string_view kCommentMark = ";;";

// StoredLine returns a reference to this for a line that does not exist, so it has to outlive the
// call.
const std::string kEmptyText;

}  // namespace

// ---- the store ----

void ClearStore(ScriptStore& store) {
    store.line_count = 0;
    store.current_line = 0;
    store.lines.clear();
}

std::string NormaliseScriptLine(std::string_view text) {
    std::string line(TrimControlStart(text));
    // The comment is cut before the length limit is applied, so a long remark never costs
    // statement text. A tab becomes one blank, and blanks before the comment stay: "BEEP<tab>;;
    // note" is stored as "BEEP ".
    const size_t comment = line.find(kCommentMark);
    if (comment != std::string::npos) line.resize(comment);
    std::replace(line.begin(), line.end(), '\t', ' ');
    if (line.size() > kMaxLineChars) line.resize(kMaxLineChars);
    return line;
}

namespace {

// The flags for the system files a modification command names, and the screen settings
// that shape the main screen, taken from a line as it is stored.
void ApplyLoadTimeSettings(Run& run, const std::string& line) {
    const std::string upper = UpperCase(line);
    // Lines that begin with neither word leave here, before the comparison form is built.
    if (!StartsWithText(upper, "MODIFY") && !StartsWithText(upper, "SET")) return;
    const std::string form = ComparisonForm(line);
    if (StartsWithText(form, "MODIFYAUTOEXECBAT")) run.files_named.autoexec_bat = true;
    if (StartsWithText(form, "MODIFYCONFIGSYS")) run.files_named.config_sys = true;
    // The file name may stand anywhere in the line, and the tests are independent, so a line
    // naming two of the files sets both flags.
    if (StartsWithText(form, "MODIFYTEXTFILE")) {
        if (Contains(form, "WIN.INI")) run.files_named.win_ini = true;
        if (Contains(form, "CONFIG.SYS")) run.files_named.config_sys = true;
        if (Contains(form, "AUTOEXEC.BAT")) run.files_named.autoexec_bat = true;
    }
    static constexpr std::string_view kLoadTimeSettings[] = {
        "SETSCREENATTRTO", "SETMONOMENUATTRTO", "SETBACKGROUNDCHARTO",
        "SETMAINBORDERTO", "SETPOPUPBORDERTO",  "SETDIRECTVIDEO",
    };
    for (std::string_view keyword : kLoadTimeSettings) {
        if (StartsWithText(form, keyword)) {
            // This fills the shared run.words, so a setting met while loading replaces whatever
            // was split there before.
            SplitStatement(run, line);
            run.words.Word(1) = UpperCase(run.words[1]);
            ApplyLoadTimeSetting(
                run, std::span<const std::string>(run.words.words.data(),
                                                  static_cast<size_t>(run.words.count)));
            return;
        }
    }
}

}  // namespace

void StoreLine(Run& run, std::string_view text) {
    // Memory is charged for the normalised text, so comments cost nothing: a line cut down to 20
    // characters takes 21 bytes.
    std::string line = NormaliseScriptLine(text);
    // Each line is held in a block of its length plus a length byte.
    if (!vpc::TakeMemory(run.pc, static_cast<uint32_t>(line.size() + 1))) {
        ScriptError(run, "insufficient memory for script");
    }
    ScriptStore& store = run.store;
    // line_count must be at least 1 here, since 0 - 1 would wrap to a huge index. Storing again
    // without raising the count overwrites the same line.
    const size_t index = static_cast<size_t>(store.line_count - 1);
    if (store.lines.size() <= index) store.lines.resize(index + 1);
    store.lines[index] = line;
    ApplyLoadTimeSettings(run, line);
}

const std::string& StoredLine(const ScriptStore& store, int n) {
    // The vector's size is tested as well as the count, because the count is raised before the
    // line itself is stored.
    if (n < 1 || n > store.line_count || static_cast<size_t>(n) > store.lines.size()) {
        return kEmptyText;
    }
    return store.lines[static_cast<size_t>(n - 1)];
}

std::string LineText(Run& run, int n, int flag) {
    // Works on a copy, so a line that is read again is expanded afresh from its stored text.
    std::string text = StoredLine(run.store, n);
    ExpandText(run, text, flag, true);
    return text;
}

void Advance(Run& run) {
    // The cursor may rest one past the last line. In a script of 10 lines it can reach 11, and the
    // next call ends the run.
    if (run.store.current_line + 1 > run.store.line_count + 1) {
        ScriptError(run, "advancing past end of script");
    }
    ++run.store.current_line;
}

// ---- words ----

std::vector<std::string> ReadBlockLines(Run& run, std::string_view end_word) {
    std::vector<std::string> lines;
    ScriptStore& store = run.store;
    for (;;) {
        Advance(run);
        // Past the last line: the next step stops with "advancing past end of script".
        if (store.current_line > store.line_count) Advance(run);
        // The end word is tested on the stored text, before expansion, so a variable's value
        // cannot close the block. end_word must be given in upper case.
        if (ComparisonForm(StoredLine(store, store.current_line)).starts_with(end_word))
            return lines;
        lines.push_back(LineText(run, store.current_line, 1));
    }
}

void ForEachBlockLine(Run& run, std::string_view end_word,
                      const std::function<void(const StatementWords& words)>& apply) {
    while (true) {
        // Looks at the next line before moving to it, so the cursor stands on the line being
        // applied while apply runs. Here the end word is sought in the expanded text. If it never
        // comes, lines past the end read as empty and Advance ends the run.
        const std::string next = LineText(run, run.store.current_line + 1, 0);
        if (UpperCase(next).find(end_word) != std::string::npos) break;
        Advance(run);
        // A local list keeps this split from overwriting run.words, where SplitStatement puts a
        // statement's words.
        StatementWords words;
        SplitWords(next, words);
        apply(words);
    }
    Advance(run);
}

void SplitStatement(Run& run, std::string_view text) {
    SplitWords(text, run.words);
}

// ---- prescan ----

std::optional<int> ReadLabelNumber(std::string_view after_point) {
    const size_t close = after_point.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string digits;
    for (char c : after_point.substr(0, close)) {
        // Blanks are dropped wherever they stand, so " 1 2]" gives 12.
        if (c != ' ') digits.push_back(c);
    }
    if (digits.empty()) return std::nullopt;
    // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over. A lone
    // "+" leaves nothing to read and is refused.
    size_t pos = digits[0] == '+' ? 1 : 0;
    int value = 0;
    const char* first = digits.data() + pos;
    const char* last = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Trailing characters ("5X") and values too big for an int give nothing, so PrescanLabel
    // reports them as invalid, not as out of range.
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return value;
}

int LabelLine(const PrescanTables& tables, int n) {
    // Line numbers start at 1, so 0 can stand for both an undefined label and a number outside the
    // table.
    if (n < 1 || n > kMaxPointLabel) return 0;
    return tables.point_lines[static_cast<size_t>(n)];
}

std::optional<size_t> FindProcedure(const PrescanTables& tables, std::string_view name) {
    const std::string wanted = ComparisonForm(name);
    for (size_t i = 0; i < tables.procedures.size(); ++i) {
        // PrescanProcedure does not refuse a repeated name, so the earliest definition in the
        // script is the one found.
        if (ComparisonForm(tables.procedures[i].name) == wanted) return i;
    }
    return std::nullopt;
}

const IfBlock* IfBlockByNumber(const PrescanTables& tables, int number) {
    if (number < 1 || static_cast<size_t>(number) > tables.if_blocks.size()) return nullptr;
    // The number counts IFs in script order. The pointer leads into the table's vector, so it does
    // not survive another Prescan.
    return &tables.if_blocks[static_cast<size_t>(number - 1)];
}

namespace {

constexpr std::string_view kLabelStart = "[POINT";
constexpr std::string_view kEndProcedure = "ENDPROCEDURE";

bool StartsAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return StartsWithText(text, p); });
}

void PrescanLabel(Run& run, std::string_view text) {
    const std::optional<int> number = ReadLabelNumber(text.substr(kLabelStart.size()));
    if (!number) ScriptError(run, "Invalid [PointXX]");
    // The range test here only guards the duplicate check. A number outside the range falls
    // through to its own message below.
    if (*number >= 1 && *number <= kMaxPointLabel && LabelLine(run.prescan, *number) != 0) {
        ScriptError(run, "redefined [POINTxx]");
    }
    if (*number < 1 || *number > kMaxPointLabel) ScriptError(run, "[POINTxx] out of range");
    run.prescan.point_lines[static_cast<size_t>(*number)] = run.store.current_line;
}

void PrescanProcedure(Run& run, std::string_view text) {
    PrescanTables& tables = run.prescan;
    // Every IF before a procedure must already be closed, so no IF block can reach into one from
    // outside.
    if (tables.endif_count != tables.if_count) ScriptError(run, "unbalanced if/endif");
    if (tables.procedures.size() >= kMaxProcedures) ScriptError(run, "too many procedures");
    ProcedureEntry entry;
    std::string_view rest = text.substr(text.find(' ') + 1);
    // The name is the second word: "PROCEDURE COPYALL X" gives COPYALL, cut to the length limit.
    entry.name = std::string(rest.substr(0, rest.find(' ')).substr(0, kMaxProcedureNameChars));
    entry.start_line = run.store.current_line;
    // Searches ahead with its own counter and leaves current_line alone, so Prescan still walks
    // the body and records its labels and IFs.
    for (int n = run.store.current_line + 1;; ++n) {
        if (n > run.store.line_count) ScriptError(run, "missing endprocedure");
        if (StartsWithText(UpperCase(LineText(run, n, 0)), kEndProcedure)) {
            entry.end_line = n + 1;
            break;
        }
    }
    tables.procedures.push_back(std::move(entry));
}

}  // namespace

void Prescan(Run& run) {
    PrescanTables& tables = run.prescan;
    tables = PrescanTables{};
    bool in_block = false;
    run.store.current_line = 0;
    while (run.store.current_line < run.store.line_count) {
        Advance(run);
        std::string text = ComparisonForm(StoredLine(run.store, run.store.current_line));
        if (StartsWithText(text, kLabelStart)) {
            PrescanLabel(run, text);
            continue;
        }
        if (StartsWithText(text, "PROCEDURE ")) PrescanProcedure(run, text);
        // The statement of an INCASE case line ("=n: statement") is examined too.
        if (StartsWithText(text, "=") && Contains(text, ":")) {
            // "=2: IF A" becomes "IF A", so an IF opened by a case line is counted and can be
            // paired with its ENDIF.
            text = ComparisonForm(std::string_view(text).substr(text.find(':') + 1));
        }
        if (StartsAny(text, {"DIALOG", "TEXTBOX", "APPENDFILE", "SETSUPPORTINFORMATION"})) {
            // Lines inside these blocks are content, so one that happens to begin with "IF " or
            // "ENDIF" must not count. This is a flag, not a depth: the first end word of any of
            // the four kinds clears it.
            in_block = true;
        }
        if (StartsWithText(text, "IF ") && !in_block) {
            ++tables.if_count;
            // An end line of 0 marks the IF as still open, which is what the search at ENDIF looks
            // for.
            tables.if_blocks.push_back(IfBlock{run.store.current_line, 0});
        }
        if (StartsAny(text,
                      {"ENDDIALOG", "ENDTEXTBOX", "ENDAPPENDFILE", "ENDSETSUPPORTINFORMATION"})) {
            in_block = false;
        }
        if (StartsWithText(text, "ENDIF") && !in_block) {
            ++tables.endif_count;
            if (tables.endif_count > tables.if_count) ScriptError(run, "unbalanced if/endif");
            // The ENDIF closes the innermost IF still open.
            for (auto it = tables.if_blocks.rbegin(); it != tables.if_blocks.rend(); ++it) {
                if (it->endif_line == 0) {
                    it->endif_line = run.store.current_line;
                    break;
                }
            }
        }
    }
}

}  // namespace kvx

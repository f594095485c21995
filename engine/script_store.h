// The script store: the script held as numbered lines for the whole run, the word
// splitter that turns a statement into StatementWords, and the prescan tables (labels,
// procedures, IF blocks) built once after loading.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "text/words.h"

namespace kvx {

struct Run;

inline constexpr int kMaxScriptLines = 1500;
inline constexpr size_t kMaxLineChars = 255;
inline constexpr int kMaxPointLabel = 20;
inline constexpr size_t kMaxProcedures = 50;
inline constexpr size_t kMaxProcedureNameChars = 80;
// CurrentProcedure while the main script runs (and the caller of a call from it).
inline constexpr uint8_t kMainScript = 255;

// The menu items chosen in the last menu.
using ChoiceSet = std::bitset<256>;

struct ScriptStore {
    int line_count = 0;              // 0..kMaxScriptLines
    int current_line = 0;            // 0 before the first line
    std::vector<std::string> lines;  // line n at index n - 1, as stored (case kept)
};

struct ProcedureEntry {
    std::string name;     // upper case, up to 80 characters
    uint8_t caller = 0;   // set at call time
    int start_line = 0;   // the PROCEDURE line
    int end_line = 0;     // the line after ENDPROCEDURE
    int return_line = 0;  // the DO line; set at call time
    uint8_t saved_if_depth = 0;
    uint8_t saved_incase_depth = 0;
    ChoiceSet saved_choice_set{};
    bool running = false;  // a call is active (its return record is in use)
};

struct IfBlock {
    int if_line = 0;
    int endif_line = 0;  // 0 while no ENDIF closes it
};

struct PrescanTables {
    std::array<int, kMaxPointLabel + 1> point_lines{};  // [n] = line of [POINTn], 0 = none
    std::vector<ProcedureEntry> procedures;             // in order of appearance
    std::vector<IfBlock> if_blocks;                     // IF record n at index n - 1
    int if_count = 0;
    int endif_count = 0;
};

// Which system files the script names in a modification command (set while storing).
struct SystemFilesNamed {
    bool autoexec_bat = false;
    bool config_sys = false;
    bool win_ini = false;
};

// ---- the store ----
void ClearStore(ScriptStore& store);
// Normalises text (leading control characters, ";;" comments, tabs) and stores it as line
// line_count (the loader has raised the count), then applies the load-time settings.
// Ends the run with "insufficient memory for script" when the memory budget is short.
void StoreLine(Run& run, std::string_view text);
// The normalisation StoreLine applies, without storing.
std::string NormaliseScriptLine(std::string_view text);
// The stored text of line n; empty outside 1..line_count.
const std::string& StoredLine(const ScriptStore& store, int n);
// Line n after operator marking and variable expansion with the given flag (0 or 1).
std::string LineText(Run& run, int n, int flag);
// current line + 1; ends the run with "advancing past end of script" beyond
// line_count + 1.
void Advance(Run& run);

// ---- words ----
// Splits into run.words.
void SplitStatement(Run& run, std::string_view text);

// ---- prescan ----
// Builds PointTable, ProcedureTable and IfBlockList; ends the run on the errors found.
void Prescan(Run& run);
// The label number written in a label text after "[POINT" (up to the first "]", blanks
// removed); nothing when it is not a number.
std::optional<int> ReadLabelNumber(std::string_view after_point);
// Line of label n, 0 when it is not defined.
int LabelLine(const PrescanTables& tables, int n);
// Index of the first procedure with this name (any case, surrounding blanks ignored).
std::optional<size_t> FindProcedure(const PrescanTables& tables, std::string_view name);
// IF record by number (1-based), or null.
const IfBlock* IfBlockByNumber(const PrescanTables& tables, int number);

}  // namespace kvx

// The script store's routines: storing lines as they are loaded, the expanded line text
// statements read, and the prescan that builds the label, procedure and IF block tables
// once after loading.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script_state.h"
#include "text/ascii.h"
#include "text/words.h"

namespace kvx {

struct Run;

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

// The lines after the current one up to the first whose text, trimmed and upper-cased,
// begins with end_word, each expanded (flag 1). The current line is left on the end line.
// A script that ends first stops with "advancing past end of script".
std::vector<std::string> ReadBlockLines(Run& run, std::string_view end_word);

// The block loop of QUEFILES, COPYFILES and the other pattern blocks: the lines after the
// current one up to the one that holds end_word (upper case, anywhere in the line, any
// case); each is made the current line and split into words for apply. The current line
// ends on the end line.
void ForEachBlockLine(Run& run, std::string_view end_word,
                      const std::function<void(const StatementWords& words)>& apply);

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

// The script's state for a run: the stored lines, the prescan tables (labels, procedures,
// IF blocks) and which system files the script names.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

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

}  // namespace kvx

// The MODIFY blocks' services: how a block on CONFIG.SYS, AUTOEXEC.BAT or another text
// file starts (the policy, the boot drive, loading) and ends (backup and write back), the
// line commands INSERTATLINE, DeleteLine and AddOrChangeLineWith, the CONFIG.SYS numbers,
// AddPathComponent, InSection, REJECTACTIVEDEVICES and APPENDFILE's write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/sysfiles_state.h"
#include "text/words.h"
#include "ui/kit/screen.h"

namespace kvx {

struct Run;

inline constexpr uint32_t kUnchangedNoticeMs = 1000;
inline constexpr size_t kMaxModifyPathChars = 80;
inline constexpr size_t kMaxRejectedDevices = 20;
inline constexpr size_t kRejectedNameChars = 12;
inline constexpr int kMaxSettingValue = 255;  // FILES and BUFFERS are 8-bit numbers
inline constexpr size_t kDigitRunChars = 3;
inline constexpr size_t kMaxPathPrefixChars = 12;

enum class ModifyTarget : uint8_t { ConfigSys, AutoexecBat, TextFile };

// One MODIFY block from its statement to its end line.
struct ModifyBlock {
    ModifyTarget target = ModifyTarget::TextFile;
    std::string path;
    bool quietly = false;
    bool no_backup = false;
    std::optional<SystemFile> system_file;  // a MODIFYTEXTFILE on a system file
    bool* flag = nullptr;                   // the modified flag this block sets
    bool flag_before = false;
    bool notice_shown = false;
    kit::WindowHandle notice{};
};

// Reads QUIETLY and NOBACKUP from the statement's words.
void ReadBlockOptions(ModifyBlock& block, const StatementWords& words);
// StartModifyBlock: false when system file changes are bypassed (the caller then turns
// BypassState on). Otherwise the policy, the notice, the boot drive and media, the load.
bool StartModifyBlock(Run& run, ModifyBlock& block);
// The MODIFYTEXTFILE start: the path checks, the system-file test and the load.
bool StartModifyTextFile(Run& run, ModifyBlock& block);
// EndModifyBlock: save with a backup when the block changed the file; the notice goes.
void EndModifyBlock(Run& run, ModifyBlock& block);

// The block loop's preparation of an AddOrChangeLineWith line: the first double quote and
// the last one before " AT " become the marked quote, so the new line is one word.
std::string ProtectQuotes(std::string_view line);

// The line commands; words are the block line's words (INCLUDEDISABLED removed).
void InsertAtLine(Run& run, ModifyBlock& block, const StatementWords& words);
void DeleteLine(Run& run, ModifyBlock& block, const StatementWords& words);
void AddOrChangeLineWith(Run& run, ModifyBlock& block, std::string_view line,
                         const StatementWords& words, bool include_disabled);
// SetFilesToAtLeast / SetBuffersToAtLeast: setting is "FILES" or "BUFFERS".
void SetSettingToAtLeast(Run& run, ModifyBlock& block, std::string_view setting,
                         const std::string& argument);
// SetNumberAtLeast: false when the line has no "=" or no digit after it.
bool SetNumberAtLeast(std::string& line, int n, bool& changed);
void AddPathComponent(Run& run, ModifyBlock& block, const StatementWords& words);
void InSection(Run& run, ModifyBlock& block, std::string_view header);

// REJECTACTIVEDEVICES with the device names of its block.
void RejectActiveDevices(Run& run, const std::vector<std::string>& names);

// APPENDFILE: the lines (already expanded) appended to the file, created when missing.
// The file is replaced in one step, so a failed write leaves it as it was.
void AppendLines(Run& run, const std::string& path, const std::vector<std::string>& lines);

}  // namespace kvx

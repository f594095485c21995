// The MODIFY blocks' start and end, their line commands and the CONFIG.SYS, AUTOEXEC.BAT
// and section commands, REJECTACTIVEDEVICES and the APPENDFILE write.
#include "sysfiles/edits.h"

#include <algorithm>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "sysfiles/policy.h"
#include "sysfiles/text_buffer.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr char kMarkedQuote = '\x01';
constexpr std::string_view kAtWord = " AT ";
constexpr std::string_view kAsWord = " AS ";

// The example names of the three system files, which the example policy writes instead.
constexpr std::string_view kExampleNames[] = {"CONFIG.EXM", "AUTOEXEC.EXM", "WIN.EXM"};
constexpr std::string_view kRealNames[] = {"CONFIG.SYS", "AUTOEXEC.BAT", "WIN.INI"};

bool IsWord(std::string_view word, std::string_view keyword) {
    return SameScriptText(word, keyword);
}

std::string JoinWords(const StatementWords& words, int first) {
    std::string text;
    for (int n = first; n <= words.count; ++n) {
        if (!text.empty()) text += ' ';
        text += words[n];
    }
    return text;
}

void MarkChanged(ModifyBlock& block) {
    if (block.flag != nullptr) *block.flag = true;
}

// The range a line command works on: the current section from its header to its last
// line, or without one lines 1 to the preamble's end (a file with sections, when asked)
// or the whole file. header is 0 without a section.
struct LineRange {
    int header = 0;
    int last = 0;
};

LineRange RangeOf(const Run& run, bool preamble_without_section) {
    const TextFileBuffer& buffer = run.sysfiles.buffer;
    if (run.sysfiles.section) {
        const SectionRecord& s = buffer.sections[*run.sysfiles.section];
        return {s.first_line, s.last_line};
    }
    if (preamble_without_section && !buffer.sections.empty()) return {0, buffer.preamble_end};
    return {0, buffer.LineCount()};
}

// BEGINNING, END (end_position) or a number k counted from the header; nothing for a bad
// number.
std::optional<int> LinePosition(std::string_view where, const LineRange& range, int end_position) {
    if (IsWord(where, "BEGINNING")) return range.header + 1;
    if (IsWord(where, "END")) return end_position;
    const NumberReading reading = ReadNumber(where);
    if (!reading.ok() || reading.value < 0) return std::nullopt;
    if (reading.value == 0) return 0;
    return range.header + reading.value;
}

void InsertAndShift(Run& run, ModifyBlock& block, std::string_view text, int position) {
    InsertLine(run, text, 'L', position);
    ShiftSections(run.sysfiles.buffer, position, true);
    MarkChanged(block);
}

// The system file a MODIFYTEXTFILE path names: it holds one of the three system file
// paths, or its file name is one of their real names.
std::optional<SystemFile> NamedSystemFile(const Run& run, std::string_view path) {
    if (const auto file = SystemFileOf(run, path)) return file;
    const std::string name = UpperCase(FileNamePart(path));
    for (size_t i = 0; i < kSystemFileCount; ++i) {
        if (name == kRealNames[i] || name == kExampleNames[i]) return static_cast<SystemFile>(i);
    }
    return std::nullopt;
}

void RemoveNotice(Run& run, ModifyBlock& block, bool changed) {
    if (!block.notice_shown) return;
    if (!changed) kit::Delay(run.screen, kUnchangedNoticeMs);
    kit::RemoveWindow(run.screen, block.notice);
    block.notice_shown = false;
}

}  // namespace

void ReadBlockOptions(ModifyBlock& block, const StatementWords& words) {
    for (int n = 2; n <= words.count; ++n) {
        if (IsWord(words[n], "QUIETLY")) block.quietly = true;
        if (IsWord(words[n], "NOBACKUP")) block.no_backup = true;
    }
}

bool StartModifyBlock(Run& run, ModifyBlock& block) {
    SysFilesState& state = run.sysfiles;
    if (state.policy == SystemFilePolicy::Bypass) return false;
    state.section.reset();
    if (!state.policy_asked || block.quietly) {
        PolicyQuestion(run);
        if (state.policy == SystemFilePolicy::Bypass) return false;
        // The paths changed with the answer; a block on a system file follows them.
        if (block.target == ModifyTarget::ConfigSys) block.path = run.system.config_sys_path;
        if (block.target == ModifyTarget::AutoexecBat) block.path = run.system.autoexec_bat_path;
    }
    // Example files of a text file go beside the real file, which stays as it is.
    if (block.system_file && state.policy == SystemFilePolicy::ExampleFiles) {
        const std::string name = FileNamePart(block.path);
        block.path = block.path.substr(0, block.path.size() - name.size()) +
                     std::string(kExampleNames[static_cast<size_t>(*block.system_file)]);
    }
    if (!block.quietly) {
        MessageLines& lines = run.messages.lines;
        ClearMessageLines(lines);
        lines[1] = "Updating " + block.path + "...";
        std::string result;
        MessageWindow(run, block.notice, PopupMessage(run, MessageKind::Open), result);
        block.notice_shown = true;
    }
    if (!BootDriveGiven(run.vars)) BootDriveQuestion(run);
    if (block.path.find(":\\") == std::string::npos) {
        block.path = std::string(1, BootDriveLetter(run.vars)) + ":\\" + block.path;
    }
    if (!block.path.empty() && DriveIsRemovable(run, block.path.front())) BootMediaPrompt(run);
    LoadTextFile(run, block.path);
    if (block.flag != nullptr) {
        block.flag_before = *block.flag;
        *block.flag = false;
    }
    return true;
}

bool StartModifyTextFile(Run& run, ModifyBlock& block) {
    if (TrimBlanks(block.path).empty()) ScriptError(run, "missing filename");
    if (block.path.find(":\\") == std::string::npos) {
        ScriptError(run, "ModifyTextFile requires full path");
    }
    block.path = block.path.substr(0, kMaxModifyPathChars);
    block.system_file = NamedSystemFile(run, block.path);
    block.flag = &run.files_modified.text_file;
    if (block.system_file) return StartModifyBlock(run, block);
    run.sysfiles.section.reset();
    run.files_modified.text_file = false;
    LoadTextFile(run, block.path);
    return true;
}

void EndModifyBlock(Run& run, ModifyBlock& block) {
    SysFilesState& state = run.sysfiles;
    const bool changed = block.flag != nullptr && *block.flag;
    const std::string name = state.buffer.name;
    if (block.target == ModifyTarget::TextFile) {
        if (changed) {
            // A system file keeps its backup record for the whole run; any other file
            // has one of its own for this block.
            SystemFileRecord own;
            SystemFileRecord* record =
                block.system_file ? &FileRecord(state, *block.system_file) : &own;
            if (block.system_file == SystemFile::WinIni) run.files_modified.win_ini = true;
            if (block.system_file == SystemFile::ConfigSys) run.files_modified.config_sys = true;
            if (block.system_file == SystemFile::AutoexecBat) {
                run.files_modified.autoexec_bat = true;
                run.files_modified.autoexec_bat_path = run.system.autoexec_bat_path;
            }
            SaveTextFile(run, true, record->backup_name, record->backup_path, name,
                         record->backup_done, !block.no_backup);
        }
        RemoveNotice(run, block, changed);
        return;
    }
    const SystemFile file =
        block.target == ModifyTarget::ConfigSys ? SystemFile::ConfigSys : SystemFile::AutoexecBat;
    SystemFileRecord& record = FileRecord(state, file);
    if (changed) {
        SaveTextFile(run, true, record.backup_name, record.backup_path, name, record.backup_done,
                     true);
        if (file == SystemFile::AutoexecBat) {
            run.files_modified.autoexec_bat_path = run.system.autoexec_bat_path;
        }
    }
    RemoveNotice(run, block, changed);
    if (block.flag != nullptr) *block.flag = changed || block.flag_before;
}

std::string ProtectQuotes(std::string_view line) {
    std::string text(line);
    const std::string upper = UpperCase(text);
    const size_t first = text.find('"');
    const size_t at = upper.rfind(kAtWord);
    if (first == std::string::npos || at == std::string::npos || first > at) return text;
    const size_t last = text.rfind('"', at);
    text[first] = kMarkedQuote;
    if (last != first) text[last] = kMarkedQuote;
    return text;
}

// INSERTATLINE where text...
void InsertAtLine(Run& run, ModifyBlock& block, const StatementWords& words) {
    const TextFileBuffer& buffer = run.sysfiles.buffer;
    const LineRange range = RangeOf(run, true);
    const std::string text = JoinWords(words, 3).substr(0, kMaxTextFileLineChars);
    std::optional<int> position = LinePosition(words[2], range, range.last + 1);
    if (position && *position > buffer.LineCount() + 1) position = buffer.LineCount() + 1;
    if (!position || *position == 0 || *position > range.last + 1) {
        ScriptError(run, "invalid insertion line number");
    }
    InsertAndShift(run, block, text, *position);
}

// DeleteLine where
void DeleteLine(Run& run, ModifyBlock& block, const StatementWords& words) {
    const TextFileBuffer& buffer = run.sysfiles.buffer;
    const LineRange range = RangeOf(run, false);
    const std::optional<int> position = LinePosition(words[2], range, range.last);
    if (position && *position == 0) return;
    if (!position || *position > buffer.LineCount())
        ScriptError(run, "invalid deletion line number");
    RemoveLine(run, *position);
    ShiftSections(run.sysfiles.buffer, *position, false);
    MarkChanged(block);
}

// AddOrChangeLineWith search AS newline AT location [INCLUDEDISABLED]
void AddOrChangeLineWith(Run& run, ModifyBlock& block, std::string_view line,
                         const StatementWords& words, bool include_disabled) {
    TextFileBuffer& buffer = run.sysfiles.buffer;
    const std::string upper = UpperCase(line);
    const size_t as = upper.find(kAsWord);
    if (as == std::string::npos || upper.find(kAtWord) == std::string::npos) {
        ScriptError(run, "invalid AddOrChangeLineWith syntax");
    }
    // The new line ends at the first " AT " after its closing quote, when it is quoted.
    const size_t closing = std::string_view(line).rfind(kMarkedQuote);
    size_t at = upper.find(kAtWord, as + kAsWord.size());
    if (closing != std::string::npos && closing > as) at = upper.find(kAtWord, closing);
    if (at == std::string::npos) ScriptError(run, "invalid AddOrChangeLineWith syntax");
    std::string new_line(TrimBlanks(line.substr(as + kAsWord.size(), at - as - kAsWord.size())));
    std::erase(new_line, kMarkedQuote);

    const LineRange range = RangeOf(run, true);
    const std::string& where = words[words.count];
    int location = 0;
    if (IsWord(where, "BEGINNING")) {
        location = range.header + 1;
    } else if (IsWord(where, "END")) {
        location = range.last + 1;
    } else {
        const NumberReading reading = ReadNumber(where);
        if (!reading.ok() || reading.value < 1 || reading.value > buffer.LineCount()) {
            ScriptError(run, "invalid line location in AddOrChangeLineWith");
        }
        location = reading.value;
    }

    const SearchTexts parts = SearchParts(JoinWords(words, 2));
    const int found =
        LastMatchingLine(buffer, parts, include_disabled, range.header + 1, range.last);
    if (found != 0) {
        if (ComparisonForm(LineOf(buffer, found)) == ComparisonForm(new_line)) return;
        SetLineText(buffer, found, new_line);
        MarkChanged(block);
        return;
    }
    InsertAndShift(run, block, new_line, location);
}

bool SetNumberAtLeast(std::string& line, int n, bool& changed) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const size_t digits = line.find_first_of("0123456789", equals + 1);
    if (digits == std::string::npos) return false;
    size_t end = digits;
    while (end < line.size() && IsAsciiDigit(line[end])) ++end;
    const std::string run_text = line.substr(digits, std::min(end - digits, kDigitRunChars));
    const int value = std::stoi(run_text);
    if (value < n) {
        line.replace(digits, end - digits, std::to_string(n));
        changed = true;
    }
    return true;
}

// SetFilesToAtLeast n, SetBuffersToAtLeast n
void SetSettingToAtLeast(Run& run, ModifyBlock& block, std::string_view setting,
                         const std::string& argument) {
    if (TrimBlanks(argument).empty()) return;
    const NumberReading reading = ReadNumber(argument);
    if (!reading.ok() || reading.value < 0 || reading.value > kMaxSettingValue) {
        ScriptError(run, "improper value in ModifyConfigSys command");
    }
    TextFileBuffer& buffer = run.sysfiles.buffer;
    const std::string prefix = std::string(setting) + "=";
    bool any = false;
    for (int n = 1; n <= buffer.LineCount(); ++n) {
        std::string packed = UpperCase(LineOf(buffer, n));
        std::erase(packed, ' ');
        if (!packed.starts_with(prefix)) continue;
        any = true;
        std::string text = LineOf(buffer, n);
        bool changed = false;
        if (!SetNumberAtLeast(text, reading.value, changed)) {
            ScriptError(run, "unable to modify " + std::string(setting));
        }
        if (changed) {
            SetLineText(buffer, n, text);
            MarkChanged(block);
        }
    }
    if (!any) {
        InsertLine(run, prefix + argument, 'E', 0);
        ShiftSections(buffer, buffer.LineCount(), true);
        MarkChanged(block);
    }
}

// AddPathComponent directory AT End|Beginning
void AddPathComponent(Run& run, ModifyBlock& block, const StatementWords& words) {
    if (!IsWord(words[3], "AT")) ScriptError(run, "missing \"AT\" in AUTOEXEC AddPathComponent");
    const bool at_end = IsWord(words[4], "END");
    if (!at_end && !IsWord(words[4], "BEGINNING")) {
        ScriptError(run, "missing beginning/end in AddPathComponent");
    }
    TextFileBuffer& buffer = run.sysfiles.buffer;
    std::string directory = words[2];
    const int number = PathLineNumber(buffer);
    if (number == 0) {
        InsertLine(run, "PATH=" + directory, 'B', 0);
        ShiftSections(buffer, 1, true);
        MarkChanged(block);
        return;
    }
    // The prefix runs to the first character after the word PATH that is neither a blank
    // nor "="; both parts come from the line with its blank runs reduced, in its own case.
    const std::string old_line = LineOf(buffer, number);
    std::string line;
    bool blank = false;
    for (char c : TrimBlanks(old_line)) {
        if (c == ' ' && blank) continue;
        blank = c == ' ';
        line += c;
    }
    size_t value_at = UpperCase(line).find("PATH") + 4;
    while (value_at < line.size() && (line[value_at] == ' ' || line[value_at] == '=')) ++value_at;
    const std::string prefix = line.substr(0, std::min(value_at, kMaxPathPrefixChars));
    std::string value = line.substr(std::min(value_at, line.size()));
    if (value.empty() || value.back() != ';') value += ';';
    if (directory.empty() || directory.back() != ';') directory += ';';
    if (UpperCase(value).find(UpperCase(directory)) == std::string::npos) {
        value = at_end ? value + directory : directory + value;
        MarkChanged(block);
    }
    for (size_t at = value.find(";;"); at != std::string::npos; at = value.find(";;")) {
        value.erase(at, 1);
    }
    const std::string new_line = prefix + value;
    if (new_line != old_line) SetLineText(buffer, number, new_line);
}

// InSection [header]
void InSection(Run& run, ModifyBlock&, std::string_view header) {
    if (TrimBlanks(header).empty()) ScriptError(run, "missing section name");
    run.sysfiles.section = FindSection(run.sysfiles.buffer, header);
}

void RejectActiveDevices(Run& run, const std::vector<std::string>& names) {
    if (!BootDriveGiven(run.vars)) BootDriveQuestion(run);
    std::string path = std::string(1, BootDriveLetter(run.vars)) + ":\\CONFIG.SYS";
    if (!FileExists(run, path)) return;
    LoadTextFile(run, path);
    std::vector<std::string> active;
    for (const std::string& name : names) {
        const std::string device(TrimControlStart(name));
        if (TrimBlanks(device).empty()) continue;
        const SearchTexts parts = {"DEVICE=", UpperCase(TrimBlanks(device)), ""};
        const TextFileBuffer& buffer = run.sysfiles.buffer;
        if (LastMatchingLine(buffer, parts, false, 1, buffer.LineCount()) == 0) continue;
        if (active.size() < kMaxRejectedDevices) {
            active.push_back(std::string(TrimBlanks(device)).substr(0, kRejectedNameChars));
        }
    }
    FreeTextFile(run.sysfiles.buffer);
    if (active.empty()) return;
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    size_t slot = 1;
    lines[slot++] = " You have the following active device driver(s) listed in your CONFIG.SYS";
    lines[slot++] = " file.  This situation could interfere with your new installation. ";
    ++slot;
    for (const std::string& name : active) lines[slot++] = "     " + name;
    ++slot;
    lines[slot] = " Do you wish to continue now? ";
    std::string answer;
    kit::WindowHandle handle;
    MessageWindow(run, handle, PopupMessage(run, MessageKind::YesNo), answer);
    if (UpperCase(answer) == "N") AskQuit(run);
}

void AppendLines(Run& run, const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes = FileExists(run, path) ? ReadFileBytes(run, path) : std::string();
    // The lines go before a final Ctrl-Z, and on a line of their own.
    std::string tail;
    const size_t ctrl_z = bytes.find(kCtrlZ);
    if (ctrl_z != std::string::npos) {
        tail = bytes.substr(ctrl_z);
        bytes.resize(ctrl_z);
    }
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') bytes += "\r\n";
    for (const std::string& line : lines) bytes += line + "\r\n";
    bytes += tail;
    ReplaceFileBytes(run, path, bytes, "rewriting append file", "closing appended file");
}

}  // namespace kvx

// The system file commands: the MODIFYCONFIGSYS, MODIFYAUTOEXECBAT and MODIFYTEXTFILE
// blocks with their line commands, REJECTACTIVEDEVICES, APPENDFILE, EXAMINETEXTFILE,
// FORGETTEXTFILE, SETBACKUPMODETO, NOSYSFILECONFIRMATION and SOLONG.
#include <string>
#include <vector>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/expand.h"
#include "engine/script_store.h"
#include "sysfiles/edits.h"
#include "sysfiles/policy.h"
#include "sysfiles/text_buffer.h"
#include "text/ascii.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr std::string_view kEndConfigSys = "ENDMODIFYCONFIGSYS";
constexpr std::string_view kEndAutoexecBat = "ENDMODIFYAUTOEXECBAT";
constexpr std::string_view kEndTextFile = "ENDMODIFYTEXTFILE";
constexpr std::string_view kEndRejectDevices = "ENDREJECTACTIVEDEVICES";
constexpr std::string_view kEndAppendFile = "ENDAPPENDFILE";
constexpr std::string_view kPastEndError = "advancing past end of script";

bool IsWord(std::string_view word, std::string_view keyword) {
    return SameScriptText(word, keyword);
}

bool HasOption(const Run& run, std::string_view option) {
    for (int n = 2; n <= run.words.count; ++n) {
        if (IsWord(run.words[n], option)) return true;
    }
    return false;
}

// The lines of a MODIFY block, one command each, up to its end word.
void RunModifyBlock(Run& run, ModifyBlock& block, std::string_view end_word,
                    std::string_view unrecognized) {
    for (;;) {
        Advance(run);
        if (run.store.current_line > run.store.line_count) ScriptError(run, kPastEndError);
        // The variables are expanded; operators are not marked, since the line's text may
        // go into the file as written (":=" included).
        std::string line = StoredLine(run.store, run.store.current_line);
        ExpandText(run, line, 1, false);
        if (TrimBlanks(line).empty()) continue;
        if (ComparisonForm(line).starts_with("ADDORCHANGELINEWITH") &&
            line.find('"') != std::string::npos) {
            line = ProtectQuotes(line);
        }
        StatementWords words;
        SplitWords(line, words);
        bool include_disabled = false;
        for (int n = words.count; n >= 1; --n) {
            if (IsWord(words[n], "INCLUDEDISABLED")) {
                RemoveWord(words, n);
                include_disabled = true;
            }
        }
        const std::string keyword = UpperCase(words[1]);
        if (keyword == end_word) {
            EndModifyBlock(run, block);
            return;
        }
        if (keyword == "INSERTATLINE") {
            InsertAtLine(run, block, words);
        } else if (keyword == "DELETELINE") {
            DeleteLine(run, block, words);
        } else if (keyword == "ADDORCHANGELINEWITH") {
            AddOrChangeLineWith(run, block, line, words, include_disabled);
        } else if (block.target == ModifyTarget::ConfigSys && keyword == "SETFILESTOATLEAST") {
            SetSettingToAtLeast(run, block, "FILES", words[2]);
        } else if (block.target == ModifyTarget::ConfigSys && keyword == "SETBUFFERSTOATLEAST") {
            SetSettingToAtLeast(run, block, "BUFFERS", words[2]);
        } else if (block.target == ModifyTarget::AutoexecBat && keyword == "ADDPATHCOMPONENT") {
            AddPathComponent(run, block, words);
        } else if (block.target == ModifyTarget::TextFile && keyword == "INSECTION") {
            // A header may hold blanks ([Windows Help]): the rest of the line is the header.
            std::string header;
            for (int n = 2; n <= words.count; ++n) header += (n > 2 ? " " : "") + words[n];
            InSection(run, block, header);
        } else {
            ScriptError(run, unrecognized);
        }
    }
}

void StartOrBypass(Run& run, ModifyBlock& block, bool started, std::string_view end_word,
                   std::string_view unrecognized) {
    if (!started) {
        run.settings.bypass_state = true;
        return;
    }
    RunModifyBlock(run, block, end_word, unrecognized);
}

// MODIFYCONFIGSYS [QUIETLY] [NOBACKUP] ... EndModifyConfigSys
void ModifyConfigSysStatement(Run& run) {
    ModifyBlock block;
    block.target = ModifyTarget::ConfigSys;
    block.path = run.system.config_sys_path;
    block.flag = &run.files_modified.config_sys;
    ReadBlockOptions(block, run.words);
    StartOrBypass(run, block, StartModifyBlock(run, block), kEndConfigSys,
                  "unrecognized ModifyConfigSys line");
}

// MODIFYAUTOEXECBAT [QUIETLY] [NOBACKUP] ... EndModifyAutoexecBat
void ModifyAutoexecBatStatement(Run& run) {
    ModifyBlock block;
    block.target = ModifyTarget::AutoexecBat;
    block.path = run.system.autoexec_bat_path;
    block.flag = &run.files_modified.autoexec_bat;
    ReadBlockOptions(block, run.words);
    StartOrBypass(run, block, StartModifyBlock(run, block), kEndAutoexecBat,
                  "unrecognized ModifyAutoexecBat line");
}

// MODIFYTEXTFILE path [QUIETLY] [NOBACKUP] ... EndModifyTextFile
void ModifyTextFileStatement(Run& run) {
    ModifyBlock block;
    block.target = ModifyTarget::TextFile;
    block.path = run.words[2];
    ReadBlockOptions(block, run.words);
    StartOrBypass(run, block, StartModifyTextFile(run, block), kEndTextFile,
                  "unrecognized ModifyTextFile line");
}

// REJECTACTIVEDEVICES ... ENDREJECTACTIVEDEVICES (one device name per line)
void RejectActiveDevicesStatement(Run& run) {
    std::vector<std::string> names;
    for (;;) {
        Advance(run);
        if (run.store.current_line > run.store.line_count) ScriptError(run, kPastEndError);
        const int line = run.store.current_line;
        if (ComparisonForm(StoredLine(run.store, line)).find(kEndRejectDevices) !=
            std::string::npos) {
            break;
        }
        std::string name = StoredLine(run.store, line);
        ExpandText(run, name, 0, false);
        names.push_back(std::move(name));
    }
    RejectActiveDevices(run, names);
}

// ExpandEverywhere is on while APPENDFILE reads its lines, also when the run ends there.
class ExpandEverywhere {
  public:
    explicit ExpandEverywhere(Run& run) : run_(run) { run_.vars.expand_everywhere = true; }
    ~ExpandEverywhere() { run_.vars.expand_everywhere = false; }
    ExpandEverywhere(const ExpandEverywhere&) = delete;
    ExpandEverywhere& operator=(const ExpandEverywhere&) = delete;

  private:
    Run& run_;
};

// APPENDFILE path ... ENDAPPENDFILE
void AppendFileStatement(Run& run) {
    const std::string path = run.words[2];
    if (TrimBlanks(path).empty()) ScriptError(run, "missing filename");
    ExpandEverywhere everywhere(run);
    std::vector<std::string> lines;
    int n = run.store.current_line;
    for (;;) {
        ++n;
        if (n > run.store.line_count) ScriptError(run, "missing EndAppendFile line");
        const std::string& stored = StoredLine(run.store, n);
        if (ComparisonForm(stored).find(kEndAppendFile) != std::string::npos) break;
        std::string text = stored;
        ExpandText(run, text, 0, false);
        lines.push_back(std::move(text));
    }
    run.store.current_line = n;
    AppendLines(run, path, lines);
}

// EXAMINETEXTFILE path
void ExamineTextFileStatement(Run& run) {
    std::string path = run.words[2];
    if (TrimBlanks(path).empty()) ScriptError(run, "missing filename");
    LoadTextFile(run, path);
}

// FORGETTEXTFILE
void ForgetTextFileStatement(Run& run) {
    FreeTextFile(run.sysfiles.buffer);
}

// SETBACKUPMODETO Sequential|Bak
void SetBackupModeToStatement(Run& run) {
    const std::string& mode = run.words[2];
    if (IsWord(mode, "SEQUENTIAL")) {
        run.sysfiles.backup_mode = BackupMode::Sequential;
    } else if (IsWord(mode, "BAK")) {
        run.sysfiles.backup_mode = BackupMode::Bak;
    } else {
        ScriptError(run, "unknown backup mode");
    }
}

// NOSYSFILECONFIRMATION
void NoSysFileConfirmationStatement(Run& run) {
    run.sysfiles.confirmation = false;
}

// SOLONG [QUIETLY]
void SoLongStatement(Run& run) {
    const bool quietly = HasOption(run, "QUIETLY");
    if (run.settings.completion_status == CompletionStatus::Unfinished && !quietly) {
        ShortMessage(run, "The installation process is not complete.", ShortKind::PressKey);
    }
    run.settings.completion_status = CompletionStatus::DontCare;
    if (!quietly) CompletionNotice(run);
    EndRun(run, RunEndKind::ScriptEnd);
}

constexpr CommandRow kSysFileRows[] = {
    {"MODIFYCONFIGSYS", ModifyConfigSysStatement},
    {"MODIFYAUTOEXECBAT", ModifyAutoexecBatStatement},
    {"MODIFYTEXTFILE", ModifyTextFileStatement},
    {"REJECTACTIVEDEVICES", RejectActiveDevicesStatement},
    {"APPENDFILE", AppendFileStatement},
    {"EXAMINETEXTFILE", ExamineTextFileStatement},
    {"FORGETTEXTFILE", ForgetTextFileStatement},
    {"SETBACKUPMODETO", SetBackupModeToStatement},
    {"NOSYSFILECONFIRMATION", NoSysFileConfirmationStatement},
    {"SOLONG", SoLongStatement},
};

}  // namespace

std::span<const CommandRow> SysFileRows() {
    return kSysFileRows;
}

}  // namespace kvx

// The run aggregate: the one instance of every piece of state an installer run holds,
// from start-up to FinalExit. A fresh Run is made per run, so tests can start runs
// in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/command_row.h"
#include "core/install_state.h"
#include "core/library_state.h"
#include "core/media_state.h"
#include "core/platform_state.h"
#include "core/programs_state.h"
#include "core/run_end.h"
#include "core/script_state.h"
#include "core/selection_state.h"
#include "core/sysfiles_state.h"
#include "core/ui_state.h"
#include "core/variables.h"
#include "platform/vpc/machine.h"
#include "text/words.h"
#include "ui/kit/screen.h"

namespace kvx {

struct Run;

enum class CompletionStatus : uint8_t { DontCare = 1, Unfinished = 2, Finished = 3 };

// "ON DRIVE x" not given.
inline constexpr char kNoPresetDrive = '0';
inline constexpr size_t kMaxSupportLines = 10;
inline constexpr size_t kMaxSettingChars = 80;  // ExitMessage, script name, support lines

// The deepest IF nesting the depth counter holds; one more is a script error.
inline constexpr int kMaxIfDepth = 255;

// The control state of the interpreter loop.
struct ControlState {
    uint8_t if_depth = 0;
    uint8_t incase_depth = 0;
    uint8_t current_procedure = kMainScript;
    ChoiceSet choice_set{};
};

// Run-wide settings of start-up, the command line and the commands that end a run.
// (SETSOUND's value lives in ScreenSettings.)
struct RunSettings {
    char preset_installation_drive = kNoPresetDrive;
    std::string external_script_name;   // upper case, up to 80 characters
    bool external_script_utf8 = false;  // host option: an external script is UTF-8 text
    bool monochrome_mode = false;
    int version_arguments = 0;  // how many -V/-v were given
    CompletionStatus completion_status = CompletionStatus::DontCare;
    std::string exit_message;
    bool clear_screen_on_exit = false;
    bool allow_exit = true;
    std::vector<std::string> support_lines;
    bool bypass_state = false;
};

// What start-up found about the program itself.
struct StartState {
    uint8_t start_video_mode = 3;
    kit::CursorState saved_cursor{};
    std::vector<std::string> arguments;  // the DOS arguments, in order
    std::string installer_path;          // DOS path, upper case
    std::string source_directory;        // the installer's directory, no trailing '\'
    std::string banner;                  // file name without extension
    bool script_external = false;        // the script came from an .INF file
    uint32_t space_unit_bytes = 512;     // allocation unit of the space estimates
    bool ended = false;                  // FinalExit has run
    std::string exit_text;               // the exit message, for the host after the screen
    // An external script the host named by its DOS path (korvanex --run X:\SETUP.INF): the
    // installer is then this program, whose own file lies on no drive and carries the
    // blank trailer; installer_path names it in the script's folder.
    std::string host_script;
};

// Which system files were changed, and the name AUTOEXEC.BAT changes went to; read by
// the closing reminders.
struct SystemFilesModified {
    bool config_sys = false;
    bool autoexec_bat = false;
    bool win_ini = false;
    bool text_file = false;
    std::string autoexec_bat_path;
};

// What the engine hands down to the services below it.
struct EngineHooks {
    // Expands the variables of a text as for a script line (directory texts of the file
    // commands and the installation). Null: the text is left as it is.
    void (*expand_text)(Run& run, std::string& text) = nullptr;
    // Called before each line the loop runs (a fuzzer's bound on jumps). Null: nothing.
    void (*before_line)(Run& run) = nullptr;
};

struct Run {
    // The keyword table the interpreter dispatches on (commands/CommandTable()).
    std::span<const CommandRow> command_table{};
    EngineHooks engine{};

    kit::Screen screen{};
    vpc::VirtualPc pc{};

    ScriptStore store{};
    PrescanTables prescan{};
    SystemFilesNamed files_named{};
    StatementWords words{};
    std::string statement_text;  // the current statement as commands see it
    ControlState control{};

    RunSettings settings{};
    StartState start{};
    SystemFilesModified files_modified{};
    SysFilesState sysfiles{};  // the text file buffer, backups and the policy

    library::LibraryCatalogue catalogue{};
    library::ExtractionState extraction{};  // exists during one GETQUEDFILES
    MediaState media{};                     // the MediaTable and the diskettes in the drives
    InstallState install{};                 // replacement settings, GETQUEDFILES progress

    FileGuardState guard{};  // FileErrorState, media flags, interruption switch
    DriveTable drives{};
    SelectionState selection{};  // DIRECTORYINQUIRY
    ProgramState programs{};     // DOSERRORCODE and DOSEXITCODE
    SystemFacts system{};

    Variables vars{};
    MessageState messages{};
    DialogState dialogs{};  // DialogAnswer and DialogWindow
    ScreenSettings screen_settings{};

    // Where the exit message goes after the screen is restored (headless: stdout).
    std::ostream* exit_output = nullptr;
    // Lines for standard error while the run goes on (what the automatic media search
    // did); null: dropped. In a terminal they are held until the screen is given back.
    std::ostream* host_notes = nullptr;
    RunEndRecord end{};  // how the run ended, for the host
};

}  // namespace kvx

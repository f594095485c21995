// The policy question with its three choices, the boot drive question and media prompt,
// and the completion notice.
#include "sysfiles/policy.h"

#include <array>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "text/ascii.h"
#include "ui/kit/screen.h"
#include "ui/menu.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr std::string_view kExampleMark = ".EXM";
constexpr std::string_view kCommandCom = ":\\COMMAND.COM";

bool HoldsExampleMark(std::string_view path) {
    return UpperCase(path).find(kExampleMark) != std::string::npos;
}

// The three choices in the list control, one row below the text window.
int AskChoice(Run& run, int top) {
    static constexpr std::array<std::string_view, 3> kChoices = {kModifyChoice, kExampleChoice,
                                                                 kBypassChoice};
    MenuSpec spec;
    spec.items = [](int item) {
        return kit::PickItem{std::string(kChoices[static_cast<size_t>(item - 1)]), false};
    };
    spec.count = static_cast<int>(kChoices.size());
    for (std::string_view choice : kChoices)
        spec.width = std::max(spec.width, static_cast<int>(choice.size()));
    spec.attr = MenuAttr(run, run.screen_settings.popup_attr);
    spec.x = kPositionCentre;
    spec.y = top;
    PickKeyOverride no_escape(run.screen, kit::kKeyEsc, kit::PickCommand::None);
    int current = 1;
    Menu(run, spec, current);
    return current;
}

std::string BackupLine(const std::string& path, const SystemFileRecord& record) {
    return " We saved a backup copy of " + path + " as " + record.backup_name + ".";
}

// The reboot instructions; the installer never restarts the machine itself.
[[noreturn]] void RebootInstructions(Run& run) {
    const char boot = BootDriveLetter(run.vars);
    if (!DriveIsRemovable(run, boot)) {
        ShortMessage(run, " Please be sure your drive A door is open now.", ShortKind::PressKey);
    } else {
        kit::MoveCursorAbsolute(run.screen, 1, kRebootTextRow);
        kit::WriteLine(run.screen, " Please place your boot diskette into drive A now");
        kit::WriteLine(run.screen, " and close that drive door.");
        kit::WriteLine(run.screen, "");
        PressKeyOrQuit(run, false);
    }
    ShortMessage(run, "Press the <Ctrl>, <Alt> and <Del> keys simultaneously to reboot now.",
                 ShortKind::PressKey);
    ShortMessage(run, "No restart done.", ShortKind::PressKey);
    EndRun(run, RunEndKind::ScriptEnd);
}

}  // namespace

void PolicyQuestion(Run& run) {
    MessageLines& lines = run.messages.lines;
    const SystemFilesNamed& named = run.files_named;
    ClearMessageLines(lines);
    lines[1] = ".c HOW SHALL WE HANDLE IT? ";
    lines[3] = " Changes could be necessary to the following system file(s).";
    if (named.autoexec_bat) lines[5] = "    AUTOEXEC.BAT";
    if (named.config_sys) lines[6] = "    CONFIG.SYS";
    if (named.win_ini) lines[7] = "    WIN.INI";
    lines[9] = " If necessary, we can do them or you can do them. If we do them, ";
    lines[10] = " we'll make a backup copy first.  If you wish to make them, ";
    lines[11] = " we will create example file(s) as a guideline for your ";
    lines[12] = " changes.  Choose \"bypass\" only if you're positive that the ";
    lines[13] = " changes have already been made. ";
    MessageWindowSpec spec = PopupMessage(run, MessageKind::Open);
    spec.y = kPolicyWindowTop;
    spec.header = "NONE";
    const MessageLayout layout =
        LayOutMessageWindow(spec, lines, run.screen.output, kit::SaveCursor(run.screen));
    const kit::CursorState cursor = kit::SaveCursor(run.screen);
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(run, handle, spec, result);
    const int choice = AskChoice(run, layout.frame.y2 + 1);
    kit::RemoveWindow(run.screen, handle);
    kit::RestoreCursor(run.screen, cursor);

    SysFilesState& state = run.sysfiles;
    SystemFacts& system = run.system;
    switch (choice) {
        case 1:
            state.policy = SystemFilePolicy::Modify;
            system.config_sys_path = "CONFIG.SYS";
            system.autoexec_bat_path = "AUTOEXEC.BAT";
            system.win_ini_name = "WIN.INI";
            break;
        case 2:
            state.policy = SystemFilePolicy::ExampleFiles;
            system.config_sys_path = "CONFIG.EXM";
            system.autoexec_bat_path = "AUTOEXEC.EXM";
            system.win_ini_name = "WIN.EXM";
            break;
        default:
            state.policy = SystemFilePolicy::Bypass;
            run.files_named = SystemFilesNamed{};
            break;
    }
    // The closing reminders read where AUTOEXEC.BAT changes go.
    run.files_modified.autoexec_bat_path = system.autoexec_bat_path;
    state.policy_asked = true;
}

void BootDriveQuestion(Run& run) {
    if (!run.sysfiles.confirmation) return;
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = " Please indicate your computer's true boot drive.  This ";
    lines[2] = " drive's root directory should contain the AUTOEXEC.BAT ";
    lines[3] = " and CONFIG.SYS files, if any. ";
    const char boot = BootDriveLetter(run.vars);
    std::string answer = boot == '\0' ? std::string() : std::string(1, boot);
    kit::WindowHandle handle;
    MessageWindow(run, handle, PopupMessage(run, MessageKind::Char), answer);
    if (!answer.empty()) SetBootDrive(run.vars, UpperAscii(answer.front()));
}

void BootMediaPrompt(Run& run) {
    const char boot = BootDriveLetter(run.vars);
    const std::string command_com = std::string(1, boot) + std::string(kCommandCom);
    MediaCheckOptions options;
    options.test = MediaTest::Write;
    options.report_write_protect = true;
    options.report_format = true;
    options.show_notice = true;
    do {
        ShortMessage(run,
                     "Please insert the media you start your computer with into drive " +
                         std::string(1, boot) + ".",
                     ShortKind::PressKey);
        MediaCheck(run, boot, options);
    } while (!FileExists(run, command_com));
}

void CompletionNotice(Run& run) {
    const SystemFilesModified& modified = run.files_modified;
    const SystemFacts& system = run.system;
    SysFilesState& state = run.sysfiles;
    for (;;) {
        if (!modified.config_sys && !modified.autoexec_bat && !modified.win_ini) return;
        const bool boot_files = modified.config_sys || modified.autoexec_bat;
        MessageLines& lines = run.messages.lines;
        ClearMessageLines(lines);
        lines[1] = ".cIMPORTANT NOTICE ";
        lines[3] = " We modified the following file(s): ";
        std::string files;
        if (modified.config_sys) files += "   " + system.config_sys_path;
        if (modified.autoexec_bat) files += "   " + system.autoexec_bat_path;
        if (modified.win_ini) files += "   " + system.win_ini_name;
        lines[5] = files;
        if (HoldsExampleMark(system.autoexec_bat_path) ||
            HoldsExampleMark(system.config_sys_path) || HoldsExampleMark(system.win_ini_name)) {
            lines[7] = " Please make the .EXM file updates in your actual files.";
        } else {
            lines[7] = std::string(" Therefore, we need to restart ") +
                       (boot_files ? "your computer" : "Windows") + " in ";
            lines[8] = " order for the changes to take effect. ";
        }
        int slot = 10;
        const auto backup = [&](SystemFile file, const std::string& path) {
            const SystemFileRecord& record = FileRecord(state, file);
            if (!record.backup_path.empty()) lines[slot++] = BackupLine(path, record);
        };
        backup(SystemFile::AutoexecBat, system.autoexec_bat_path);
        backup(SystemFile::ConfigSys, system.config_sys_path);
        backup(SystemFile::WinIni, system.win_ini_name);
        MessageWindowSpec spec = PopupMessage(run, MessageKind::PressKey);
        spec.y = kPolicyWindowTop;
        kit::WindowHandle handle;
        std::string result;
        MessageWindow(run, handle, spec, result);

        if (HoldsExampleMark(system.autoexec_bat_path) || HoldsExampleMark(system.config_sys_path))
            return;
        if (!boot_files) {
            ShortMessage(run, "Please remember to restart Windows.", ShortKind::PressKey);
            EndRun(run, RunEndKind::ScriptEnd);
        }
        for (;;) {
            const uint8_t answer = ShortMessage(
                run, "Press \"R\" to reboot, \"N\" if you don't want to, \"C\" to read again.",
                ShortKind::Answer);
            if (answer == 'N') return;
            if (answer == 'C') break;
            if (answer == 'R') RebootInstructions(run);
        }
    }
}

}  // namespace kvx

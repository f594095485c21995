// Start-up, in the order a run goes through it, and the command line.
#include "engine/startup.h"

#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "engine/interpreter.h"
#include "engine/loader.h"
#include "engine/script_store.h"
#include "library/codec/version.h"
#include "platform/detect.h"
#include "platform/drives.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr int kDriveC = 2;  // 0 = A:

bool IsVersionArgument(std::string_view a) {
    return a == "-V" || a == "-v";
}

bool IsMonochromeArgument(std::string_view a) {
    return a == "-M" || a == "-m";
}

// The run-wide defaults: the source directory and drive, the variables that come from the
// command line, and the monochrome settings.
void InitialiseDefaults(Run& run) {
    std::string program_path;
    std::string source_directory;
    if (vpc::GetDosVersion(run.pc).major >= vpc::kDosWithProgramPath) {
        // The path may be missing, which leaves both strings empty. That is why the drive letter
        // is taken below only when there is a directory.
        program_path = UpperCase(vpc::InstallerDosPath(run.pc).value_or(""));
        source_directory = DirectoryOf(program_path);
    } else {
        const int drive = vpc::GetDefaultDrive(run.pc);
        // Drive 0 means the default drive in this call, not A:. The directory comes without its
        // leading backslash, so A: and TOOLS make "A:\TOOLS", while a root directory leaves just
        // "A:".
        const auto current = vpc::DosGetCurrentDirectory(run.pc, 0);
        source_directory = std::string(1, vpc::DriveLetter(drive)) + ":";
        if (current.ok() && !current.value.empty()) source_directory += "\\" + current.value;
    }
    run.start.source_directory = source_directory;
    InitVariables(run.vars, run.pc, program_path, run.start.arguments);
    if (!source_directory.empty()) run.vars.install_from_drive = source_directory[0];
    run.settings.completion_status = CompletionStatus::DontCare;
    run.settings.exit_message.clear();
    run.settings.support_lines.clear();
    ApplyMonochromeAtStart(run);
}

// The allocation unit the space estimates use.
void ChooseSpaceUnit(Run& run) {
    // The default stays unless the product asks for a fixed drive, C: exists and ON DRIVE did not
    // already choose C.
    run.start.space_unit_bytes = kDefaultSpaceUnitBytes;
    if (run.catalogue.product.drive_requirement != kFixedDriveRequirement) return;
    if (!vpc::FindDrive(run.pc, kDriveC) || run.settings.preset_installation_drive == 'C') return;
    // The drive table's cluster size is the one the space estimates round with.
    SetClusterDrive(run, 'C');
    run.start.space_unit_bytes = run.drives.cluster_bytes;
}

void PrescanWithNotice(Run& run) {
    // A script of exactly 200 lines is scanned silently; 201 lines bring up the notice.
    if (run.store.line_count <= kOneMomentLines) {
        Prescan(run);
        return;
    }
    ClearMessageLines(run.messages.lines);
    run.messages.lines[1] = ".cOne moment, please...";
    kit::WindowHandle handle;
    std::string result;
    MessageWindow(run, handle, PopupMessage(run, MessageKind::Open), result);
    Prescan(run);
    // The pause follows the scan, so the notice stays readable even when the scan is quick.
    kit::Delay(run.screen, kOneMomentPauseMs);
    kit::RemoveWindow(run.screen, handle);
}

}  // namespace

bool NeedsTextModeSwitch(uint8_t mode) {
    // Modes 2, 3, 6 and 7 are left as they are.
    return mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode >= 8;
}

void ReadCommandLine(Run& run) {
    const std::vector<std::string>& args = run.start.arguments;
    for (size_t i = 0; i < args.size(); ++i) {
        // ON counts only when DRIVE follows; otherwise it is treated like any other argument.
        if (SameScriptText(args[i], "ON") && i + 1 < args.size() &&
            SameScriptText(args[i + 1], "DRIVE")) {
            // Exactly one character is accepted: "c" becomes C, but "C:" ends the run with the
            // error.
            if (i + 2 >= args.size() || args[i + 2].size() != 1) {
                ScriptError(run, "installation drive must be a single character");
            }
            run.settings.preset_installation_drive = UpperCase(args[i + 2])[0];
            // Skips DRIVE and the letter; the loop's own step skips ON.
            i += 2;
            continue;
        }
        const std::string& a = args[i];
        if (IsVersionArgument(a)) {
            kit::Write(run.screen, "Version ");
            kit::Write(run.screen, kVersionText);
            ++run.settings.version_arguments;
        }
        if (IsMonochromeArgument(a)) run.settings.monochrome_mode = true;
        // The extension may stand anywhere in the argument, in any case. A later match replaces an
        // earlier one.
        if (UpperCase(a).find(".INF") != std::string::npos) {
            run.settings.external_script_name = a.substr(0, kMaxSettingChars);
        }
    }
}

void StartAndRun(Run& run, const std::function<void(Run&)>& before_loop) {
    kit::Screen& screen = run.screen;
    kit::InstallInstallerKeys(screen);
    run.start.saved_cursor = kit::SaveCursor(screen);
    run.start.start_video_mode = vpc::BiosVideoMode(run.pc);
    if (NeedsTextModeSwitch(run.start.start_video_mode)) {
        // Only the profile's mode changes; start_video_mode keeps the mode the run began in.
        run.pc.profile.facts.video_mode = kColourTextMode;
    }
    kit::HideCursor(screen);
    ReadCommandLine(run);
    // A script given by the host wins over one named on the command line.
    if (!run.start.host_script.empty()) run.settings.external_script_name = run.start.host_script;
    run.settings.external_script_name = UpperCase(run.settings.external_script_name);
    DetectSystem(run);
    InitialiseDefaults(run);

    FindInstallerPath(run);
    LoadScript(run);

    // Set only after loading, because a script line can change the background character while it
    // is being stored.
    screen.fill_char = run.screen_settings.background_char;
    ChooseSpaceUnit(run);
    const kit::CursorState now = kit::SaveCursor(screen);
    // Only the position is refreshed. The rest of the saved cursor dates from before HideCursor,
    // so copying the whole state here would save the hidden cursor.
    run.start.saved_cursor.col = now.col;
    run.start.saved_cursor.row = now.row;
    BuildMainScreen(run);
    kit::SetBlink(screen, false);
    PrescanWithNotice(run);

    // An empty function is allowed and skipped. The hook sees the finished prescan tables, with
    // the cursor still where the scan left it.
    if (before_loop) before_loop(run);
    run.store.current_line = 1;
    RunLoop(run);
    // Reached when the loop returns by itself. EndRun must not return either, as this function is
    // declared noreturn.
    EndRun(run, RunEndKind::ScriptEnd);
}

}  // namespace kvx

// RunInstaller: the machine, the backend and the screen for one run, and the catches that
// turn every way a run ends into an exit status.
#include "engine/installer.h"

#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "core/run.h"
#include "engine/expand.h"
#include "engine/run_end.h"
#include "engine/run_file.h"
#include "engine/startup.h"
#include "platform/vpc/machine.h"
#include "text/cp437.h"
#include "ui/kit/headless.h"
#include "ui/kit/terminal.h"

namespace kvx {

namespace {

// ANSI: cursor home, erase the whole screen.
constexpr std::string_view kClearTerminal = "\x1b[H\x1b[2J";

// Error number of a memory shortage the program did not foresee.
constexpr int kHeapFaultNumber = 203;

std::filesystem::path OwnExecutable() {
    // The error_code overload keeps a failed read from throwing; the empty path returned instead
    // makes RunInstaller stop with kExitUnusableHost.
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

// What the media hotkey did, for the notice beside the screen.
std::string NextMediumNotice(const vpc::VirtualPc& pc, std::optional<std::pair<char, int>> put) {
    if (!put) return "Ctrl-F4: no removable drive holds more than one medium";
    const auto& drive = pc.profile.drives[static_cast<size_t>(put->first - 'A')];
    std::string text =
        "Drive " + std::string(1, put->first) + ": now holds medium " + std::to_string(put->second);
    if (drive) {
        text += " of " + std::to_string(drive->media.size());
        const auto& medium = drive->media[static_cast<size_t>(put->second - 1)];
        // An image by its file name, which is what the user gave; a folder by its label.
        if (!medium.image.empty()) {
            text += " (" + medium.image.filename().string() + ")";
        } else if (!medium.label.empty()) {
            text += " (" + medium.label + ")";
        }
    }
    return text;
}

void ApplyMediaAction(vpc::VirtualPc& pc, const kit::MediaAction& action, kit::Backend& backend) {
    switch (action.kind) {
        case kit::MediaAction::Kind::Insert:
            vpc::InsertMedium(pc, action.drive, action.medium);
            break;
        case kit::MediaAction::Kind::Door:
            vpc::SetDoorOpen(pc, action.drive, action.door_open);
            break;
        case kit::MediaAction::Kind::NextMedium:
            backend.ShowNotice(NextMediumNotice(pc, vpc::InsertNextMedium(pc)));
            break;
    }
}

// Exceptions other than InternalFault bring no address of their own, so the current script line is
// reported in its place.
uint32_t FaultAddress(const Run& run) {
    return static_cast<uint32_t>(run.store.current_line);
}

// The fatal-error report, guarded against a second fault inside it.
int ReportFault(Run& run, const InternalFault& fault, std::ostream& err) {
    try {
        RunWithEnds(run, [&run, &fault] { FatalErrorReport(run, fault); });
    } catch (const RunEnded& ended) {
        return ended.exit_code;
    } catch (const kit::KeyScriptExhausted&) {
        err << "korvanex: key script exhausted\n";
        return kExitKeysExhausted;
    } catch (...) {
    }
    try {
        FinalExit(run);
    } catch (const RunEnded& ended) {
        return ended.exit_code;
    } catch (...) {
    }
    return fault.error_number & 0xFF;
}

int Execute(Run& run, const InstallerOptions& options, std::ostream& err) {
    try {
        // Start-up and the loop always end the run; should they return, it ends here.
        RunWithEnds(run, [&run, &options] {
            StartAndRun(run, options.before_loop);
            QuitInstallation(run);
        });
        FinalExit(run);
    } catch (const RunEnded& ended) {
        return ended.exit_code;
    } catch (const kit::KeyScriptExhausted&) {
        err << "korvanex: key script exhausted\n";
        return kExitKeysExhausted;
    } catch (const InternalFault& fault) {
        return ReportFault(run, fault, err);
    } catch (const std::bad_alloc&) {
        return ReportFault(run, InternalFault(kHeapFaultNumber, FaultAddress(run), "out of memory"),
                           err);
    } catch (const std::exception& e) {
        return ReportFault(run, InternalFault(kUnexpectedFaultNumber, FaultAddress(run), e.what()),
                           err);
    }
}

}  // namespace

int RunInstaller(const InstallerOptions& options) {
    std::ostream& out = options.out ? *options.out : std::cout;
    std::ostream& err = options.err ? *options.err : std::cerr;

    // A run file named or looked for lies on the drives: this program claims none.
    const bool run_file_on_drives = !options.run_file.empty() || options.find_run_file;
    std::filesystem::path installer =
        options.installer_file.empty() ? OwnExecutable() : options.installer_file;
    if (installer.empty() && !run_file_on_drives) {
        err << "korvanex: cannot find the installer's own file\n";
        return kExitUnusableHost;
    }
    std::error_code ec;
    installer = std::filesystem::absolute(installer, ec);

    auto run = std::make_unique<Run>();
    run->command_table = options.command_table;
    HandDownEngineHooks(*run);
    vpc::ProfileResult profile = options.profile ? vpc::ProfileResult(*options.profile)
                                 : !options.machine_file.empty()
                                     ? vpc::LoadMachineProfile(options.machine_file)
                                     : vpc::DefaultMachineProfile(installer.parent_path());
    if (!profile) {
        err << "korvanex: " << profile.error().message << "\n";
        return kExitUnusableHost;
    }
    vpc::MachineProfile machine_profile = std::move(profile).value();
    if (options.auto_media) machine_profile.auto_media = true;
    auto machine = vpc::CreateVirtualPc(std::move(machine_profile),
                                        run_file_on_drives ? std::filesystem::path() : installer);
    if (!machine) {
        err << "korvanex: " << machine.error().message << "\n";
        return kExitUnusableHost;
    }
    run->pc = std::move(machine).value();
    if (run_file_on_drives) {
        const RunFileResult file = options.run_file.empty()
                                       ? FoundRunFile(run->pc)
                                       : NamedRunFile(run->pc, options.run_file);
        if (!file) {
            err << "korvanex: " << file.error() << "\n";
            return kExitUnusableHost;
        }
        if (!UseRunFile(*run, *file)) {
            err << "korvanex: cannot run "
                << (file->script_path.empty() ? file->installer_path : file->script_path)
                << ": its folder cannot be entered\n";
            return kExitUnusableHost;
        }
    }
    run->start.arguments = options.dos_arguments;
    run->settings.external_script_utf8 = options.script_utf8;

    std::unique_ptr<kit::Backend> backend;
    if (options.headless) {
        backend = kit::MakeHeadlessBackend(options.keys, options.screen_log, options.screen_attrs);
    } else {
        try {
            backend = kit::MakeTerminalBackend();
        } catch (const kit::TerminalError& e) {
            err << "korvanex: " << e.what() << "\n";
            return kit::kExitTerminalUnusable;
        }
    }
    vpc::VirtualPc* pc = &run->pc;
    kit::Backend* shown_on = backend.get();
    backend->SetMediaCallback([pc, shown_on](const kit::MediaAction& action) {
        ApplyMediaAction(*pc, action, *shown_on);
    });
    run->screen = kit::MakeScreen(backend.get());
    // Headless, host lines go out at once; a terminal would be drawn over, so there they
    // wait until the screen is given back.
    std::ostringstream held_notes;
    run->host_notes = options.headless ? &err : &held_notes;

    const int status = Execute(*run, options, err);
    if (options.after_run) options.after_run(*run);
    run->screen.backend = nullptr;
    backend.reset();  // the terminal is restored before the exit message is written
    run->host_notes = nullptr;
    err << held_notes.str() << std::flush;
    // A damaged disk image failed like a bad diskette; what was wrong is said here.
    for (const std::string& fault : run->pc.image_notes) err << "korvanex: " << fault << "\n";
    if (run->start.ended) {
        // On a terminal, clear-screen-on-exit clears the restored screen before the message.
        if (!options.headless && run->settings.clear_screen_on_exit && &out == &std::cout &&
            isatty(STDOUT_FILENO)) {
            out << kClearTerminal;
        }
        // The message's CP437 characters as the terminal shows them; control characters
        // are shown, never sent raw.
        out << VisibleText(run->start.exit_text) << "\n" << std::flush;
    }
    return status;
}

}  // namespace kvx

// The korvanex program: host options first, then the kit demo or the installation.
#include "app/korvanex_main.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>

#include "app/run_report.h"
#include "app/script_check.h"
#include "commands/command_table.h"
#include "core/run.h"
#include "engine/installer.h"
#include "library/codec/package_layout.h"
#include "library/codec/version.h"
#include "platform/vpc/dosbox_conf.h"
#include "ui/kit/demo.h"
#include "ui/kit/headless.h"
#include "ui/kit/terminal.h"

namespace kvx::app {

// Exit status when the kit demo fails inside.
constexpr int kExitDemoFault = 1;

// The requests are tried in a fixed order and the first that applies decides the run: help,
// version, script check, kit demo, installation. With both --help and --kit-demo, only the help
// appears.
int RunKorvanex(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    HostOptions options;
    try {
        options = ParseHostOptions(args);
        // Stands in the same try as the parsing, and both come before help is considered. A wrong
        // option beside --help therefore gives the error and its exit status, not the help text.
        CheckHostFiles(options);
    } catch (const HostOptionsError& e) {
        err << "korvanex: " << e.what() << "\nTry 'korvanex --help'.\n";
        return kExitUnusableHostOptions;
    }
    if (options.help) {
        out << HostUsage();
        return 0;
    }
    if (options.version) {
        out << "korvanex " << kVersionText << "\n";
        return 0;
    }
    if (!options.check_file.empty()) {
        // The check needs no machine, so drives, keys and the report file are not used on this
        // path; of the other options only the script encoding is passed on.
        return CheckScriptFile(options.check_file, CommandTable(), out, err,
                               kExitUnusableHostOptions, options.script_utf8);
    }
    if (options.kit_demo) return RunKitDemo(options, err);
    return RunInstallation(options, out, err);
}

int RunKitDemo(const HostOptions& options, std::ostream& err) {
    // Declared before the backend, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the log outlives the backend on every return.
    std::ofstream log;
    std::unique_ptr<kit::Backend> backend;
    try {
        if (options.headless) {
            kit::KeyScriptResult keys = LoadKeyScript(options.keys_file);
            // A script that was read but does not parse has its own exit status. One that could
            // not be read throws from LoadKeyScript and ends in the handler below as an unusable
            // option.
            if (!keys) {
                err << "korvanex: " << keys.error().message << "\n";
                return kit::kExitBadKeyScript;
            }
            if (!options.screen_log_file.empty()) {
                // Opened for appending, so snapshots from earlier runs stay in the file.
                log.open(options.screen_log_file, std::ios::binary | std::ios::app);
                if (!log) {
                    err << "korvanex: cannot write screen log " << options.screen_log_file << "\n";
                    return kExitUnusableHostOptions;
                }
            }
            backend = kit::MakeHeadlessBackend(
                std::move(keys).value(), log.is_open() ? &log : nullptr, options.screen_attrs);
        } else {
            backend = kit::MakeTerminalBackend();
        }
    } catch (const HostOptionsError& e) {
        err << "korvanex: " << e.what() << "\n";
        return kExitUnusableHostOptions;
    } catch (const kit::TerminalError& e) {
        err << "korvanex: " << e.what() << "\n";
        return kit::kExitTerminalUnusable;
    }

    // The screen gets a bare pointer while the unique_ptr keeps ownership, so the screen must not
    // be used once the backend has been reset.
    kit::Screen screen = kit::MakeScreen(backend.get());
    try {
        kit::RunDemo(screen);
        // Inside the try, so that keys running out while the screen is being finished are reported
        // like keys running out in the demo.
        kit::FinishScreen(screen);
    } catch (const kit::KeyScriptExhausted&) {
        backend.reset();
        err << "korvanex: key script exhausted\n";
        return kit::kExitKeyScriptExhausted;
    } catch (const std::exception& e) {
        backend.reset();
        err << "korvanex: internal error: " << e.what() << "\n";
        return kExitDemoFault;
    }
    backend.reset();  // gives the terminal back before anything else is printed
    return 0;
}

namespace {

// Whether the installer's own file ends with a trailer naming a script: a package built by
// korvanex-pack and run from the host.
bool HoldsOwnPackage(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    codec::ByteSource source;
    // tellg returns -1 when the file cannot be positioned. Raising that to 0 makes it an empty
    // source; cast directly, it would become an enormous size.
    source.size_bytes = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    source.read_at = [&in](uint64_t pos, std::span<uint8_t> bytes) {
        // A read that met the end of the file leaves the stream in a failed state, in which later
        // reads would fail too. Clearing it first makes each call independent of the one before.
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A short read counts as a failure, so the caller never takes a partly filled buffer for
        // data.
        return in.gcount() == static_cast<std::streamsize>(bytes.size());
    };
    const auto trailer = codec::ReadTrailerAt(source);
    // The marker alone is not enough: a trailer whose script position is 0 names no script, and
    // the program is then treated as holding no package.
    return trailer && trailer->HasMarker() && trailer->script_pos != 0;
}

// Whether a folder of the machine's media holds the host folder.
bool OnSomeDrive(const vpc::MachineProfile& profile, const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path inside = std::filesystem::weakly_canonical(folder, ec);
    for (const auto& drive : profile.drives) {
        if (!drive) continue;
        for (const vpc::MediumProfile& medium : drive->media) {
            if (medium.folder.empty()) continue;
            // The comparison is by path parts alone. With the medium at /srv/kit, /srv/kit/disk1
            // gives "disk1" and /srv/kit itself gives ".", and both count as inside; /srv/other
            // gives "../other" and does not. An empty result means the two paths cannot be
            // related.
            const std::filesystem::path rel = inside.lexically_relative(medium.folder);
            if (!rel.empty() && *rel.begin() != "..") return true;
        }
    }
    return false;
}

std::filesystem::path OwnFile(const HostOptions& options) {
    if (!options.installer_file.empty()) return options.installer_file;
    std::error_code ec;
    // On Linux this link leads to the running executable. If it cannot be read the path is empty,
    // HoldsOwnPackage cannot open it, and the program counts as holding no package.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

int DescribeMachine(const HostOptions& options, InstallerOptions& run, std::ostream& err) {
    run.run_file = options.run_file;
    // With neither a configuration nor drives, only the name of the profile is passed on, possibly
    // empty, and nothing is loaded here. Otherwise the profile is built below and handed over
    // finished.
    if (options.dosbox_conf_file.empty() && options.drives.empty()) {
        run.machine_file = options.machine_file;
        return 0;
    }
    vpc::ProfileResult machine = vpc::MachineProfile{};
    if (!options.dosbox_conf_file.empty()) {
        vpc::DosboxResult conf = vpc::LoadDosboxConf(options.dosbox_conf_file);
        if (!conf) {
            err << "korvanex: " << conf.error().message << "\n";
            return kExitUnusableHostOptions;
        }
        // Notes do not stop the run; they are printed and the profile is still used.
        for (const std::string& note : conf->notes) err << "korvanex: " << note << "\n";
        machine = std::move(conf->profile);
    } else if (!options.machine_file.empty()) {
        machine = vpc::LoadMachineProfile(options.machine_file);
    } else {
        machine = vpc::DriveOptionsBase(options.drives);
    }
    // Drives are applied only to a base that loaded. A failed base keeps its error, so the single
    // test below reports a failure from either step.
    if (machine && !options.drives.empty()) {
        std::error_code ec;
        machine = vpc::ApplyDriveOptions(options.drives, std::move(machine).value(),
                                         std::filesystem::current_path(ec));
    }
    if (!machine) {
        err << "korvanex: " << machine.error().message << "\n";
        return kExitUnusableHostOptions;
    }
    // A package run from the host runs itself, its folder on a drive as without these options;
    // any other program looks for the file to run on A:.
    const std::filesystem::path own = OwnFile(options);
    const bool runs_itself = options.run_file.empty() && HoldsOwnPackage(own);
    // drives[0] is A:. For a package in /srv/kit, no A: at all passes, and so does any drive on
    // /srv/kit or a folder above it. An A: on some other medium, with the package's folder on no
    // drive, is refused.
    if (runs_itself && machine->drives[0] && !OnSomeDrive(*machine, own.parent_path())) {
        err << "korvanex: this program holds its own package, whose folder would become drive "
               "A:, and another drive A: is given; give its folder as A: or no A:, or --run a "
               "package on A:\n";
        return kExitUnusableHostOptions;
    }
    run.profile = std::move(machine).value();
    // The search on A: is the last resort, used when --run names nothing and the program has no
    // package to run.
    run.find_run_file = options.run_file.empty() && !runs_itself;
    return 0;
}

int RunInstallation(const HostOptions& options, std::ostream& out, std::ostream& err) {
    InstallerOptions run;
    run.command_table = CommandTable();
    std::ofstream log;
    try {
        if (options.headless) {
            kit::KeyScriptResult keys = LoadKeyScript(options.keys_file);
            if (!keys) {
                // A bad key script or an unwritable log returns at once, without a report. A
                // machine that cannot be described goes on to the end of the function, so its
                // --report file is still written.
                err << "korvanex: " << keys.error().message << "\n";
                return kit::kExitBadKeyScript;
            }
            run.keys = std::move(keys).value();
            if (!options.screen_log_file.empty()) {
                log.open(options.screen_log_file, std::ios::binary | std::ios::app);
                if (!log) {
                    err << "korvanex: cannot write screen log " << options.screen_log_file << "\n";
                    return kExitUnusableHostOptions;
                }
            }
        }
    } catch (const HostOptionsError& e) {
        err << "korvanex: " << e.what() << "\n";
        return kExitUnusableHostOptions;
    }
    run.headless = options.headless;
    // A machine that cannot be built ends the run before it starts, as a bad profile does.
    const int machine_status = DescribeMachine(options, run, err);
    run.screen_log = log.is_open() ? &log : nullptr;
    run.screen_attrs = options.screen_attrs;
    run.dos_arguments = options.dos_args;
    run.installer_file = options.installer_file;
    run.script_utf8 = options.script_utf8;
    run.auto_media = options.auto_media;
    run.out = &out;
    run.err = &err;

    // What the run did and how it ended, for the end line, --report and --strict.
    RunSummary summary;
    DriveSnapshot before;
    bool snapshot_taken = false;
    // Both hooks capture locals of this function by reference, so they may be called only while it
    // is running. This one marks that a snapshot exists, which the second hook needs to know.
    run.before_loop = [&](Run& r) {
        before = TakeDriveSnapshot(r.pc);
        snapshot_taken = true;
    };
    run.after_run = [&](Run& r) {
        summary.end = r.end;
        // A run that ended before its loop (no script, say) has written nothing.
        const DriveSnapshot after = TakeDriveSnapshot(r.pc);
        // Without an earlier snapshot the later one is compared with itself, so each drive is
        // still listed but with no changes. Comparing with an empty snapshot would report every
        // existing file as created.
        summary.changes = CompareSnapshots(snapshot_taken ? before : after, after);
    };
    // A machine error stands as the status and the installer is not started; the hooks are then
    // not called and summary.changes stays empty.
    summary.status = machine_status != 0 ? machine_status : RunInstaller(run);
    summary.ran = summary.status != kExitUnusableHost;
    summary.keys_exhausted = summary.status == kExitKeysExhausted;
    if (const auto line = EndLine(summary)) err << *line << "\n";
    if (!options.report_file.empty()) {
        std::ofstream report(options.report_file, std::ios::binary | std::ios::trunc);
        report << ReportJson(summary);
        // Closed before the test because buffered text may reach the disk only now, and a failure
        // to write it shows in the stream state afterwards. The failure is reported on err but
        // does not alter the exit status.
        report.close();
        if (!report) {
            err << "korvanex: cannot write the run report " << options.report_file << "\n";
        }
    }
    return options.strict ? StrictStatus(summary) : summary.status;
}

}  // namespace kvx::app

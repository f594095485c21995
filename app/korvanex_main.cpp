// The korvanex program: host options first, then the kit demo or the installation.
#include "app/korvanex_main.h"

#include <exception>
#include <fstream>
#include <memory>

#include "commands/command_table.h"
#include "engine/installer.h"
#include "library/codec/version.h"
#include "ui/kit/demo.h"
#include "ui/kit/headless.h"
#include "ui/kit/terminal.h"

namespace kvx::app {

// Exit status when the kit demo fails inside.
constexpr int kExitDemoFault = 1;

int RunKorvanex(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    HostOptions options;
    try {
        options = ParseHostOptions(args);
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
    if (options.kit_demo) return RunKitDemo(options, err);
    return RunInstallation(options, out, err);
}

int RunKitDemo(const HostOptions& options, std::ostream& err) {
    std::ofstream log;
    std::unique_ptr<kit::Backend> backend;
    try {
        if (options.headless) {
            kit::KeyScriptResult keys = LoadKeyScript(options.keys_file);
            if (!keys) {
                err << "korvanex: " << keys.error().message << "\n";
                return kit::kExitBadKeyScript;
            }
            if (!options.screen_log_file.empty()) {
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

    kit::Screen screen = kit::MakeScreen(backend.get());
    try {
        kit::RunDemo(screen);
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

int RunInstallation(const HostOptions& options, std::ostream& out, std::ostream& err) {
    InstallerOptions run;
    run.command_table = CommandTable();
    std::ofstream log;
    try {
        if (options.headless) {
            kit::KeyScriptResult keys = LoadKeyScript(options.keys_file);
            if (!keys) {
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
    run.machine_file = options.machine_file;
    run.screen_log = log.is_open() ? &log : nullptr;
    run.screen_attrs = options.screen_attrs;
    run.dos_arguments = options.dos_args;
    run.out = &out;
    run.err = &err;
    return RunInstaller(run);
}

}  // namespace kvx::app

// The installer's entry point: builds the run (backend, virtual PC, screen), carries out
// start-up, loading, the prescan and the interpreter loop, and returns the exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/command_row.h"
#include "platform/vpc/profile.h"
#include "ui/kit/keyscript.h"

namespace kvx {

struct Run;

// Exit statuses besides the script's own exit code.
inline constexpr int kExitKeysExhausted = 125;  // headless: the key script ran out
inline constexpr int kExitUnusableHost = 126;   // bad profile, key script or host option

struct InstallerOptions {
    // The keyword table the interpreter dispatches on (commands/CommandTable()).
    std::span<const CommandRow> command_table{};
    bool headless = false;
    // The machine: a profile given directly wins over a profile file; neither gives the
    // default machine.
    std::optional<vpc::MachineProfile> profile;
    std::filesystem::path machine_file;
    kit::KeyScript keys{};               // headless only
    std::ostream* screen_log = nullptr;  // headless snapshots; null: none
    bool screen_attrs = false;
    // The installer's own file on the host; empty: this program (/proc/self/exe).
    std::filesystem::path installer_file;
    // The file to run, as a DOS path on the machine's drives (FullRunPath form): an
    // installer holding a package, or an .INF script run by this program. The installer's
    // own file then claims no drive.
    std::string run_file;
    // Without run_file: the file to run is looked for on A: (FoundRunFile), and the
    // installer's own file claims no drive.
    bool find_run_file = false;
    std::vector<std::string> dos_arguments;
    // An external .INF script is UTF-8 and is converted to CP437 as it is read.
    bool script_utf8 = false;
    // Media prompts insert the medium they ask for themselves (as the profile's auto_media).
    bool auto_media = false;
    std::ostream* out = nullptr;  // exit message after the screen is restored; null: stdout
    std::ostream* err = nullptr;  // host-level errors; null: stderr
    // Test hooks: after the prescan, before the loop; and with the run after it ended.
    std::function<void(Run&)> before_loop;
    std::function<void(Run&)> after_run;
};

// Runs one installation. Returns the script's exit code (0..255), kExitKeysExhausted or
// kExitUnusableHost. Never calls exit().
int RunInstaller(const InstallerOptions& options);

}  // namespace kvx

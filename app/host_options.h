// The host command line of korvanex: the options that start with "--" are taken out and
// the rest are kept, in order, as the DOS arguments the installer sees.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ui/kit/keyscript.h"

namespace kvx::app {

// Exit status when the host options cannot be used.
inline constexpr int kExitUnusableHostOptions = 126;

struct HostOptions {
    std::string machine_file;     // --machine FILE
    bool headless = false;        // --headless
    std::string keys_file;        // --keys FILE ("-": standard input)
    std::string screen_log_file;  // --screen-log FILE
    bool screen_attrs = false;    // --screen-attrs
    bool help = false;            // --help
    bool version = false;         // --version
    bool kit_demo = false;        // --kit-demo
    std::string check_file;       // --check SCRIPT.INF|PACKAGE
    std::string report_file;      // --report FILE
    bool strict = false;          // --strict
    bool script_utf8 = false;     // --script-encoding utf-8 (cp437, the default: as it is)
    bool auto_media = false;      // --auto-media
    // The machine without a profile file, and the file on its drives to run.
    std::string dosbox_conf_file;     // --dosbox-conf FILE
    std::vector<std::string> drives;  // each --drive X=MEDIUM[,MEDIUM...][:KIND], in order
    std::string run_file;             // --run X:\FILE, in its full DOS form
    // The installer's own file; empty: this program. Not a command-line option (tests).
    std::string installer_file;
    std::vector<std::string> dos_args;
};

// What is wrong with the command line, for "korvanex: <what>".
struct HostOptionsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// args without the program name. "--name VALUE" and "--name=VALUE" both work; "--" ends
// the host options. Throws HostOptionsError.
HostOptions ParseHostOptions(const std::vector<std::string>& args);

// Refuses --machine, --dosbox-conf, --keys or --screen-log naming something that exists
// but is not a regular file (a folder, a FIFO, a device). Throws HostOptionsError.
void CheckHostFiles(const HostOptions& options);

// The --help text.
std::string HostUsage();

// The key script named by --keys: a file, "-" for standard input, or empty for none.
// Throws HostOptionsError when it cannot be read; a bad script is the result's error.
kit::KeyScriptResult LoadKeyScript(const std::string& keys_file);

}  // namespace kvx::app

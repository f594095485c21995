// Parsing of the host options of korvanex.
#include "app/host_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "engine/run_file.h"
#include "text/ascii.h"

namespace kvx::app {

namespace {

enum class OptionKind { Flag, Value };

// A row says that an option exists and whether it takes a value; what the option does is a branch
// in ParseHostOptions. A new option needs both, because a row without a branch is accepted on the
// command line and then has no effect.
struct OptionDef {
    const char* name;
    OptionKind kind;
};

constexpr OptionDef kOptions[] = {
    {"--machine", OptionKind::Value},
    {"--headless", OptionKind::Flag},
    {"--keys", OptionKind::Value},
    {"--screen-log", OptionKind::Value},
    {"--screen-attrs", OptionKind::Flag},
    {"--help", OptionKind::Flag},
    {"--version", OptionKind::Flag},
    {"--kit-demo", OptionKind::Flag},
    {"--check", OptionKind::Value},
    {"--report", OptionKind::Value},
    {"--strict", OptionKind::Flag},
    {"--script-encoding", OptionKind::Value},
    // The machine without a profile file, and the file on its drives to run.
    {"--drive", OptionKind::Value},
    {"--dosbox-conf", OptionKind::Value},
    {"--run", OptionKind::Value},
    {"--auto-media", OptionKind::Flag},
};

// Used for the options that hold one value, where a second one would silently replace the first.
// Flags do not need it, since setting one twice changes nothing, --drive collects its values in a
// list, and with --script-encoding the last one given counts.
void SetOnce(bool& seen, const std::string& name) {
    if (seen) throw HostOptionsError("option " + name + " given twice");
    seen = true;
}

// A file an option names, when it exists, must be a regular file: a folder reads as
// empty, and a FIFO or a device never ends.
void RequireRegularFile(const std::string& option, const std::string& path) {
    struct stat info {};
    // An empty path means the option was not given. A path that stat cannot reach passes too: a
    // screen log may not exist yet, and an unreadable input is left to the code that opens it.
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
    throw HostOptionsError(option + " " + path + " is not a regular file");
}

}  // namespace

void CheckHostFiles(const HostOptions& options) {
    RequireRegularFile("--machine", options.machine_file);
    RequireRegularFile("--dosbox-conf", options.dosbox_conf_file);
    // The name "-" stands for standard input here, so there is no path to look at.
    if (options.keys_file != "-") RequireRegularFile("--keys", options.keys_file);
    RequireRegularFile("--screen-log", options.screen_log_file);
}

// One pass from left to right sorts the words into host options and DOS arguments. The rules that
// tie one option to another wait until after the loop, because the options may come in any order.
HostOptions ParseHostOptions(const std::vector<std::string>& args) {
    HostOptions o;
    bool seen_machine = false, seen_keys = false, seen_log = false, seen_check = false,
         seen_report = false;
    bool seen_conf = false, seen_run = false;
    bool host_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Words with a single dash, such as -V, belong to the installer and pass through
        // unchanged. Once "--" has been seen, so does every later word, even one spelled like a
        // host option.
        if (host_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            o.dos_args.push_back(arg);
            continue;
        }
        // The first "--" is dropped and does not reach the DOS arguments. A second one does,
        // because host_done is tested before this line.
        if (arg == "--") {
            host_done = true;
            continue;
        }
        // Only the first equals sign splits the word, so "--drive=A=disk1.img" gives the name
        // "--drive" and the value "A=disk1.img". Without one, find returns npos and substr takes
        // the whole word as the name.
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const OptionDef* def = nullptr;
        for (const OptionDef& d : kOptions)
            if (name == d.name) def = &d;
        // The name is compared whole and with its case, so neither "--head" nor "--Headless"
        // matches. A DOS argument that itself starts with two dashes has to come after "--".
        if (def == nullptr) throw HostOptionsError("unknown option " + name);

        std::string value;
        if (def->kind == OptionKind::Value) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                // The next word is the value unless it is another host option: "--drive
                // --headless" lacks its value (--drive=--x still gives one).
                value = args[++i];
            } else {
                throw HostOptionsError("option " + name + " needs a value");
            }
            // Both "--keys=" and an empty next word end here. Since no empty value gets through,
            // an empty string in HostOptions can mean "not given", and the checks after the loop
            // and in the callers rely on that.
            if (value.empty()) throw HostOptionsError("option " + name + " needs a value");
        } else if (eq != std::string::npos) {
            // "--headless=0" is refused, as accepting it would turn the flag on against what was
            // typed.
            throw HostOptionsError("option " + name + " takes no value");
        }

        if (name == "--drive") {
            // The text is stored as typed. Its letter, media and kind are not looked at until
            // DescribeMachine hands the list on, so a malformed drive is reported there and not by
            // the parser.
            o.drives.push_back(value);
        } else if (name == "--dosbox-conf") {
            SetOnce(seen_conf, name);
            o.dosbox_conf_file = value;
        } else if (name == "--run") {
            SetOnce(seen_run, name);
            // What is stored is the path FullRunPath returns, not the typed text. An empty result
            // refuses the option, and the message quotes the value as it was given.
            const auto path = FullRunPath(value);
            if (!path)
                throw HostOptionsError(
                    "--run takes a DOS path with its drive, such as "
                    "A:\\INSTALL.EXE, not " +
                    value);
            o.run_file = *path;
        } else if (name == "--machine") {
            SetOnce(seen_machine, name);
            o.machine_file = value;
        } else if (name == "--keys") {
            SetOnce(seen_keys, name);
            o.keys_file = value;
        } else if (name == "--screen-log") {
            SetOnce(seen_log, name);
            o.screen_log_file = value;
        } else if (name == "--check") {
            SetOnce(seen_check, name);
            o.check_file = value;
        } else if (name == "--report") {
            SetOnce(seen_report, name);
            o.report_file = value;
        } else if (name == "--script-encoding") {
            // The spellings are matched exactly, so "UTF-8" in capitals is refused.
            if (value == "utf-8" || value == "utf8") {
                o.script_utf8 = true;
            } else if (value == "cp437") {
                o.script_utf8 = false;
            } else {
                throw HostOptionsError("--script-encoding takes utf-8 or cp437, not " + value);
            }
        } else if (name == "--auto-media") {
            o.auto_media = true;
        } else if (name == "--strict") {
            o.strict = true;
        } else if (name == "--headless") {
            o.headless = true;
        } else if (name == "--screen-attrs") {
            o.screen_attrs = true;
        } else if (name == "--help") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else if (name == "--kit-demo") {
            o.kit_demo = true;
        }
    }
    // Either file would be the base that --drive adds to, so there can be only one.
    // DescribeMachine depends on this: it tests for the configuration first and would otherwise
    // ignore the profile without a word.
    if (!o.dosbox_conf_file.empty() && !o.machine_file.empty())
        throw HostOptionsError("--dosbox-conf and --machine both describe the machine; give one");
    if (!o.run_file.empty()) {
        if (o.machine_file.empty() && o.dosbox_conf_file.empty() && o.drives.empty())
            throw HostOptionsError(
                "--run needs a machine: give --drive, --dosbox-conf or --machine");
        // When --run names a script, a DOS argument containing .INF would name a second one. The
        // test ignores case and position: "setup.inf" becomes SETUP.INF and is refused. When --run
        // names something other than a script, the arguments are left alone.
        if (IsScriptPath(o.run_file)) {
            for (const std::string& a : o.dos_args)
                if (UpperCase(a).find(".INF") != std::string::npos)
                    throw HostOptionsError("--run " + o.run_file + " and the DOS argument " + a +
                                           " both name a script");
        }
    }
    // Keys and the screen log are set up only in the headless branches of RunKitDemo and
    // RunInstallation, so without --headless these options would be dropped silently. The reverse
    // is allowed: --headless alone runs with an empty key script and no log.
    if (!o.headless) {
        if (!o.keys_file.empty()) throw HostOptionsError("--keys needs --headless");
        if (!o.screen_log_file.empty()) throw HostOptionsError("--screen-log needs --headless");
        if (o.screen_attrs) throw HostOptionsError("--screen-attrs needs --headless");
    }
    return o;
}

// The option names and exit numbers are written out by hand, not taken from kOptions or the
// constants, so a change to either needs the same change in this text.
std::string HostUsage() {
    return "Usage: korvanex [host options] [DOS arguments]\n"
           "\n"
           "Install a product from its diskette images into a DOSBox C: folder:\n"
           "  korvanex --drive A=disk1.img,disk2.img --drive C=~/dosbox/c\n"
           "\n"
           "The machine and the file to run:\n"
           "  --drive X=MEDIUM[,MEDIUM...][:KIND]\n"
           "                     drive X: on a folder or a disk image; several media make\n"
           "                     a removable drive, the first inserted. The kind goes by\n"
           "                     the letter (A: and B: floppies) and the image size, or is\n"
           "                     given: floppy, removable, fixed, network, ram or bernoulli.\n"
           "                     Adds to the default machine (C: its folder unless given),\n"
           "                     or puts the drive into the machine of --machine or\n"
           "                     --dosbox-conf\n"
           "  --dosbox-conf FILE\n"
           "                     the drives of a DOSBox configuration's [autoexec] section\n"
           "                     (mount and imgmount lines); other lines are noted\n"
           "  --machine FILE     the machine profile (TOML)\n"
           "  --run X:\\FILE      run the installer X:\\FILE holding a package (such as\n"
           "                     A:\\INSTALL.EXE) or the script X:\\FILE.INF, read from the\n"
           "                     machine's drives; its drive and folder are the source.\n"
           "                     Without --run, --drive and --dosbox-conf run A:\\INSTALL.EXE\n"
           "                     when it holds a package, else the one .INF file in A:\\\n"
           "\n"
           "Other host options:\n"
           "  --headless         no terminal: keys from --keys, screen to --screen-log\n"
           "  --keys FILE        key script for --headless ('-' reads standard input)\n"
           "  --screen-log FILE  append screen snapshots to FILE (--headless)\n"
           "  --screen-attrs     add attribute rows to each snapshot\n"
           "  --kit-demo         show the screen kit demo\n"
           "  --check FILE       check the script FILE (a .INF file, an installer package or\n"
           "                     the first diskette image of a product) without running it:\n"
           "                     one line FILE:LINE: problem for each problem; exit status\n"
           "                     0 when clean, 1 with problems\n"
           "  --report FILE      write a JSON summary of the run to FILE: how it ended, the\n"
           "                     exit status, the error and its line, the files created,\n"
           "                     changed and deleted on each drive\n"
           "  --strict           exit 121 after a script error, 122 after a fatal error\n"
           "                     report, 123 when the user quit\n"
           "  --script-encoding utf-8|cp437\n"
           "                     utf-8: an external .INF script is UTF-8 text, converted to\n"
           "                     code page 437 as it is read; cp437 (the default): its bytes\n"
           "                     are taken as they are, as in original products\n"
           "  --auto-media       a prompt for a diskette puts the right one of the drive's\n"
           "                     media in by itself (one line on standard error each time)\n"
           "  --help             show this help\n"
           "  --version          show the version\n"
           "\n"
           "DOS arguments: ON DRIVE x, -V, -M, a script name containing .INF, and any\n"
           "other words, which the script sees as [COMMANDLINE1..9].\n"
           "\n"
           "In the terminal, Ctrl-F4 puts the next medium into the removable drive last used\n"
           "(at first, the first one with several media).\n"
           "\n"
           "When a run ends other than by the script's own end, one line on standard error\n"
           "says how, with the error and its script line.\n"
           "\n"
           "Exit status: the script's exit code (with --strict, 121, 122 or 123 as above);\n"
           "125 when the key script ran out; 126 when the host options are unusable.\n";
}

// Failures leave in two ways, and the callers give them different exit statuses: input that cannot
// be read throws, while text that does not parse comes back inside the result. An empty name skips
// the parser and yields an empty script.
kit::KeyScriptResult LoadKeyScript(const std::string& keys_file) {
    if (keys_file.empty()) return kit::KeyScript{};
    std::string text;
    if (keys_file == "-") {
        // Reads up to the end of standard input, so the whole script must have arrived before the
        // run starts.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        // Opened without waiting, so that a FIFO swapped in after the check cannot block.
        const int fd = ::open(keys_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            throw HostOptionsError("cannot read key script " + keys_file + ": " +
                                   std::strerror(errno));
        }
        struct stat info {};
        // The open descriptor is examined, not the path, so the file that was checked is the file
        // that is read. O_NONBLOCK was needed only for the open and is cleared before the first
        // read. The tests run in order, and failing any of them closes the descriptor and refuses
        // the file.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            ::close(fd);
            throw HostOptionsError("--keys " + keys_file + " is not a regular file");
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the read before any data came; nothing is lost, so it is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Saved first because close may overwrite errno, and the message needs the reason
                // the read failed.
                const int e = errno;
                ::close(fd);
                throw HostOptionsError("cannot read key script " + keys_file + ": " +
                                       std::strerror(e));
            }
            if (n == 0) break;
            // Only the first n bytes of the buffer are from this read. A file of 5000 bytes would
            // typically come as 4096, then 904, then the 0 that ends the loop.
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
    }
    return kit::ParseKeyScript(text);
}

}  // namespace kvx::app

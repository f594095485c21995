// RUN, DOSCOMMAND and EXITTODOS on Linux. A mapped program is started with posix_spawn from
// an argument vector in the host folder of the DOS current directory, its output read
// from a pipe. Any other program runs in DOSBox: a scratch folder holds the generated
// configuration, a batch file that runs the command with its output redirected and writes
// the exit code through an IF ERRORLEVEL ladder, and the files they write; the scratch
// folder is the one drive DOSBox gets besides the profile's drive folders.
#include "platform/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_path.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

extern char** environ;

namespace kvx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReturnPrompt = "Press a key to return to the installer.";
constexpr std::string_view kSecondInterpreterSwitch = "/C";
// DOSBox keeps Z: for its own programs.
constexpr int kDosBoxOwnDrive = 25;
constexpr int kLastExitCode = 255;
constexpr int kPollMs = 20;
constexpr uint8_t kShellWindowAttr = 0x07;
constexpr int kDisketteNoticeRow = 7;
constexpr uint8_t kBlackBorder = 0;
// The report when the drive of a program's file is not ready as it is loaded.
constexpr std::string_view kRunningProgramText = "running a program";
// Normal, read-only, hidden, system and archive files: what the loader opens.
constexpr uint8_t kProgramFileAttributes =
    vpc::kAttrReadOnly | vpc::kAttrHidden | vpc::kAttrSystem | vpc::kAttrArchive;
constexpr std::string_view kFallbackShell = "/bin/sh";

// What a child did.
struct ChildResult {
    bool started = false;
    int16_t error_code = 0;  // DOS code when it could not be started
    uint16_t exit_code = 0;
    std::string output;
};

// The environment of this process as a vector of "NAME=VALUE", with changes.
std::vector<std::string> HostEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes, bool inherit) {
    std::vector<std::string> out;
    if (inherit) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool changed = false;
            for (const auto& c : changes) changed = changed || c.first == name;
            if (!changed) out.push_back(entry);
        }
    }
    for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// How the child's standard streams are set up.
enum class Streams : uint8_t {
    Capture,  // stdin from /dev/null, stdout and stderr into a pipe that is read
    Silent,   // all three on /dev/null
    Inherit,  // the installer's own terminal
};

// Adds what a child wrote to the output, up to the most that is shown.
void KeepOutput(std::string& output, const char* bytes, size_t count) {
    const size_t room = kMaxProgramOutputBytes - std::min(kMaxProgramOutputBytes, output.size());
    output.append(bytes, std::min(count, room));
}

// Starts argv in folder and waits for it, at most limit_ms when the limit is not 0.
ChildResult SpawnAndWait(std::vector<std::string> argv, const fs::path& folder,
                         std::vector<std::string> environment, Streams streams, uint32_t limit_ms) {
    ChildResult result;
    if (argv.empty()) {
        result.error_code = kProgramNotFound;
        return result;
    }
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams != Streams::Inherit) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (streams == Streams::Capture && pipe2(pipe_fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    } else if (streams != Streams::Inherit) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args = CStrings(argv);
    std::vector<char*> env = CStrings(environment);
    // A shell on the terminal gets Ctrl-C and Ctrl-\ for itself; the installer waits
    // without them, as system() does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct sigaction ignore {};
    struct sigaction old_int {};
    struct sigaction old_quit {};
    const bool shares_terminal = streams == Streams::Inherit;
    if (shares_terminal) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    struct RestoreSignals {
        bool active;
        const struct sigaction& i;
        const struct sigaction& q;
        ~RestoreSignals() {
            if (!active) return;
            sigaction(SIGINT, &i, nullptr);
            sigaction(SIGQUIT, &q, nullptr);
        }
    } restore{shares_terminal, old_int, old_quit};
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (spawned != 0) {
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        result.error_code = kProgramNotFound;
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int status = 0;
    bool ended = false;
    bool stopped = false;
    int reading = pipe_fds[0];
    while (!ended) {
        if (reading >= 0) {
            pollfd p{reading, POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0) {
                char chunk[4096];
                const ssize_t n = read(reading, chunk, sizeof chunk);
                if (n > 0) {
                    KeepOutput(result.output, chunk, static_cast<size_t>(n));
                } else {
                    close(reading);
                    reading = -1;
                }
            }
        } else {
            poll(nullptr, 0, kPollMs);
        }
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) ended = reading < 0 || stopped;
        if (w == pid && reading >= 0) {
            // The child has ended: take what is left in the pipe, without waiting for
            // anything it left running that still holds the pipe.
            fcntl(reading, F_SETFL, fcntl(reading, F_GETFL) | O_NONBLOCK);
            char chunk[4096];
            ssize_t n = 0;
            while ((n = read(reading, chunk, sizeof chunk)) > 0) {
                KeepOutput(result.output, chunk, static_cast<size_t>(n));
            }
            close(reading);
            reading = -1;
            ended = true;
        }
        if (!ended && limit_ms != 0 && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            stopped = true;
            ended = true;
        }
    }
    if (reading >= 0) close(reading);
    if (stopped || !WIFEXITED(status)) {
        result.exit_code = kStoppedByCtrlC;
    } else {
        result.exit_code = static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
    }
    return result;
}

// The host folder of a DOS directory on a drive with its medium in, or nothing.
std::optional<fs::path> HostFolderOf(vpc::VirtualPc& pc, std::string_view dos_directory) {
    const vpc::ErrorState saved = pc.error;
    const auto resolved = vpc::ResolveDosPath(pc, dos_directory);
    pc.error = saved;
    if (!resolved.ok()) return std::nullopt;
    const vpc::Medium* medium = vpc::ReadyMedium(pc, resolved.value.drive);
    if (medium == nullptr || medium->image) return std::nullopt;  // an image has no host folder
    fs::path folder = medium->folder;
    if (!resolved.value.host_parent.empty()) folder /= resolved.value.host_parent;
    if (!resolved.value.host_name.empty()) folder /= resolved.value.host_name;
    if (!fs::is_directory(folder)) return std::nullopt;
    return folder;
}

// The DOS current directory of the default drive, "C:\PROD".
std::string CurrentDosDirectory(const vpc::VirtualPc& pc) {
    const int drive = vpc::GetDefaultDrive(pc);
    const vpc::Drive* d = vpc::FindDrive(pc, drive);
    const std::string dir = d != nullptr ? d->current_directory : std::string();
    return std::string{vpc::DriveLetter(drive), ':', '\\'} + dir;
}

// The full DOS form of a program path, for comparing with the [programs] keys.
std::string ProgramKey(vpc::VirtualPc& pc, std::string_view program) {
    const vpc::ErrorState saved = pc.error;
    const auto full = vpc::FullDosPath(pc, program);
    pc.error = saved;
    return full.ok() ? full.value : UpperCase(program);
}

// The host command a DOS program is mapped to, as words; relative programs with a "/"
// are taken from the profile's folder.
std::optional<std::vector<std::string>> MappedCommand(vpc::VirtualPc& pc,
                                                      std::string_view program) {
    if (TrimBlanks(program).empty()) return std::nullopt;
    const std::string key = ProgramKey(pc, program);
    for (const auto& [dos_path, command] : pc.profile.programs) {
        if (ProgramKey(pc, dos_path) != key) continue;
        std::vector<std::string> words = SplitHostCommand(command);
        if (words.empty()) return std::nullopt;
        const fs::path first(words[0]);
        if (first.is_relative() && words[0].find('/') != std::string::npos &&
            !pc.profile.source.empty()) {
            words[0] = (pc.profile.source.parent_path() / first).lexically_normal().string();
        }
        return words;
    }
    return std::nullopt;
}

std::vector<std::string> Blanked(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// ---- DOSBox ----

// A scratch folder, removed with everything in it at the end.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "korvanex-dosbox-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// A host path DOSBox's configuration can quote.
bool QuotablePath(const std::string& path) {
    return path.find_first_of("\"\r\n") == std::string::npos;
}

// Why DOSBox is not given a drive whose medium is a disk image, or nothing: a diskette
// image is mounted as a floppy (and read again when DOSBox ends); a hard-disk image, an
// image the run has a file open on, or a path the configuration cannot quote is left out.
std::optional<std::string> ImageLeftOut(const vpc::VirtualPc& pc, int drive) {
    const vpc::Drive* d = vpc::FindDrive(pc, drive);
    const vpc::Medium* m = vpc::ReadyMedium(pc, drive);
    if (d == nullptr || m == nullptr || !m->image) return std::nullopt;
    if (!vpc::IsRemovableKind(d->kind)) return "DOSBox is given diskette images only";
    if (vpc::ImageFilesOpen(pc, drive)) return "the installer has a file open on it";
    if (!QuotablePath(m->image_file.string())) return "its path cannot be quoted";
    return std::nullopt;
}

bool MountsImage(const vpc::VirtualPc& pc, int drive) {
    const vpc::Medium* m = vpc::ReadyMedium(pc, drive);
    return m != nullptr && m->image && !ImageLeftOut(pc, drive);
}

std::string LabelWord(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-') out += UpperAscii(c);
    }
    return out;
}

// The batch file: the command with its output in OUT.TXT, then the exit code into
// CODE.TXT through IF ERRORLEVEL, highest first.
std::string BatchFile(std::string_view command_line, char scratch) {
    const std::string drive{scratch, ':', '\\'};
    std::string bat = "@ECHO OFF\r\n";
    bat += std::string(command_line) + " > " + drive + "OUT.TXT\r\n";
    for (int n = kLastExitCode; n >= 0; --n) {
        bat += "IF ERRORLEVEL " + std::to_string(n) + " GOTO L" + std::to_string(n) + "\r\n";
    }
    bat += "GOTO END\r\n";
    for (int n = 0; n <= kLastExitCode; ++n) {
        bat += ":L" + std::to_string(n) + "\r\nECHO " + std::to_string(n) + "> " + drive +
               "CODE.TXT\r\nGOTO END\r\n";
    }
    bat += ":END\r\n";
    return bat;
}

// The configuration: no sound, devices or network, the profile's drives with their media
// in (floppies as floppies with their labels, diskette images through imgmount), the
// scratch drive, the DOS environment and
// current directory, then the batch file and the end of DOSBox.
std::string DosBoxConfiguration(const vpc::VirtualPc& pc, const fs::path& scratch_drive,
                                char scratch) {
    std::string conf =
        "[sdl]\noutput=surface\nautolock=false\n"
        "[dosbox]\nmemsize=16\n"
        "[cpu]\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
        "[sblaster]\nsbtype=none\n"
        "[gus]\ngus=false\n"
        "[midi]\nmpu401=none\nmididevice=none\n"
        "[joystick]\njoysticktype=none\n"
        "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
        "[ipx]\nipx=false\n"
        "[autoexec]\n";
    for (int i = 0; i < kDosBoxOwnDrive; ++i) {
        const vpc::Drive* d = vpc::FindDrive(pc, i);
        const vpc::Medium* m = vpc::ReadyMedium(pc, i);
        if (MountsImage(pc, i)) {
            conf += "imgmount ";
            conf += LowerAscii(vpc::DriveLetter(i));
            conf += " \"" + m->image_file.string() + "\" -t floppy\n";
            continue;
        }
        if (d == nullptr || m == nullptr || m->image || !QuotablePath(m->folder.string())) continue;
        const char letter = vpc::DriveLetter(i);
        conf += "mount ";
        conf += LowerAscii(letter);
        conf += " \"" + m->folder.string() + "\"";
        if (d->kind == vpc::DriveKind::Floppy) conf += " -t floppy";
        if (const std::string label = LabelWord(m->label); !label.empty())
            conf += " -label " + label;
        conf += "\n";
    }
    conf += "mount ";
    conf += LowerAscii(scratch);
    conf += " \"" + scratch_drive.string() + "\"\n";
    // From here on no DOS program can mount anything else (MOUNT, IMGMOUNT, BOOT refused).
    conf += "config -securemode\n";
    for (const auto& [name, value] : pc.profile.environment) {
        if (name == "COMSPEC" || value.find_first_of("\r\n") != std::string::npos) continue;
        conf += "SET " + name + "=" + value + (name == "PATH" ? ";Z:\\" : "") + "\n";
    }
    const int drive = vpc::GetDefaultDrive(pc);
    if (vpc::ReadyMedium(pc, drive) != nullptr && drive < kDosBoxOwnDrive) {
        const vpc::Drive* d = vpc::FindDrive(pc, drive);
        conf += std::string(1, vpc::DriveLetter(drive)) + ":\n";
        conf += "CD \\" + (d != nullptr ? d->current_directory : std::string()) + "\n";
    }
    conf += "CALL ";
    conf += scratch;
    conf += ":\\RUN.BAT\nEXIT\n";
    return conf;
}

// The drive letter DOSBox gets for the scratch folder: the last one the profile leaves free.
std::optional<char> ScratchLetter(const vpc::VirtualPc& pc) {
    for (int i = kDosBoxOwnDrive - 1; i >= 2; --i) {
        if (vpc::FindDrive(pc, i) == nullptr) return vpc::DriveLetter(i);
    }
    return std::nullopt;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > kMaxProgramOutputBytes) text.resize(kMaxProgramOutputBytes);
    return text;
}

ChildResult RunInDosBox(vpc::VirtualPc& pc, const fs::path& dosbox, std::string_view command_line) {
    ChildResult result;
    const std::optional<char> scratch = ScratchLetter(pc);
    ScratchFolder folder;
    if (!scratch || folder.path.empty()) {
        result.error_code = kProgramNotFound;
        return result;
    }
    const fs::path drive = folder.path / "drive";
    const fs::path home = folder.path / "home";
    fs::create_directories(drive);
    fs::create_directories(home);
    {
        std::ofstream bat(drive / "RUN.BAT", std::ios::binary);
        bat << BatchFile(command_line, *scratch);
        std::ofstream conf(folder.path / "dosbox.conf", std::ios::binary);
        conf << DosBoxConfiguration(pc, drive, *scratch);
    }
    for (int i = 0; i < kDosBoxOwnDrive; ++i) {
        if (const auto why = ImageLeftOut(pc, i)) {
            vpc::KeepImageNote(pc, std::string(1, vpc::DriveLetter(i)) + ": " +
                                       vpc::ReadyMedium(pc, i)->image_file.string() +
                                       " is not given to DOSBox: " + *why);
        }
    }
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home.string()},
        {"SDL_VIDEODRIVER", "dummy"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"},
    };
    ChildResult child = SpawnAndWait(
        {dosbox.string(), "-conf", (folder.path / "dosbox.conf").string(), "-noconsole"},
        folder.path, HostEnvironment(env, false), Streams::Silent, kProgramTimeLimitMs);
    // What the program wrote to a diskette image is read again.
    for (int i = 0; i < kDosBoxOwnDrive; ++i) {
        if (MountsImage(pc, i)) vpc::ReopenImage(pc, i);
    }
    if (!child.started) return child;
    result.started = true;
    result.output = ReadAll(drive / "OUT.TXT");
    const std::string code = ReadAll(drive / "CODE.TXT");
    if (child.exit_code == kStoppedByCtrlC || code.empty()) {
        result.exit_code = kStoppedByCtrlC;
    } else {
        result.exit_code = static_cast<uint16_t>(std::atoi(code.c_str()) & 0xFF);
    }
    return result;
}

// ---- the window ----

// The child's output as the window shows it: line ends made DOS ones, other control
// characters but tab, backspace and bell left out.
std::string ShownOutput(std::string_view output) {
    std::string out;
    for (size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\n') {
            if (i == 0 || output[i - 1] != '\r') out += '\r';
            out += '\n';
        } else if (c == '\t') {
            out += ' ';
        } else if (c == vpc::kTextFileEnd) {
            continue;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\b' && c != '\a') {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

bool WholeFrame(const kit::Rect& r) {
    return r.x1 != 0 && r.y1 != 0 && r.x2 != 0 && r.y2 != 0;
}

// A frame with room inside it, on the screen.
bool PossibleFrame(const kit::Rect& r) {
    return r.x1 >= 1 && r.y1 >= 1 && r.x2 <= kit::kScreenCols && r.y2 <= kit::kScreenRows &&
           r.x2 - r.x1 >= 2 && r.y2 - r.y1 >= 2;
}

// What DOS finds when it goes to load a program's file.
struct ProgramFile {
    bool found = false;
    uint32_t size_bytes = 0;
    int16_t error = kProgramNotFound;  // the DOS code when it is not found
};

// Looks for the file DOS loads. A drive that is not ready is reported (the door message)
// and the file is looked for again, as DOS retries the load after the critical error.
ProgramFile LoadableFile(Run& run, std::string_view dos_file) {
    ProgramFile file;
    if (TrimBlanks(dos_file).empty()) return file;
    for (;;) {
        ClearFileErrorState(run);
        vpc::FindRecord record;
        const bool found = vpc::DosFindFirst(run.pc, dos_file, kProgramFileAttributes, record).ok();
        const uint16_t word = ReadFileErrorState(run);
        if (HighByte(word) == vpc::StoredCriticalCode(vpc::CriticalCode::DriveNotReady)) {
            ReportFileError(run, kRunningProgramText);
            continue;
        }
        ClearFileErrorState(run);
        file.found = found;
        file.size_bytes = found ? record.size_bytes : 0;
        if (HighByte(word) != 0) file.error = LowByte(word);
        return file;
    }
}

// Whether the largest free block of DOS memory holds the program and its prefix.
bool ProgramFits(const Run& run, const ProgramFile& file) {
    return static_cast<uint64_t>(vpc::LargestFreeBlock(run.pc)) >=
           static_cast<uint64_t>(file.size_bytes) + kProgramPrefixBytes;
}

ChildResult NotStarted(int16_t code) {
    ChildResult result;
    result.error_code = code;
    return result;
}

ChildResult Execute(Run& run, const ProgramRequest& request) {
    vpc::VirtualPc& pc = run.pc;
    const std::string comspec = vpc::EnvironmentString(pc, "COMSPEC").value_or("");
    const bool second = request.use_second || request.program.empty();
    const std::string joined = request.program + " " + request.parameters;
    const std::string command_line =
        request.program.empty() ? request.parameters : std::string(TrimBlanks(joined));
    // The file DOS loads: the program, or the command interpreter for a second copy. A
    // mapped program need not be on its drive, but its drive must be ready.
    const std::string loaded = second ? comspec : request.program;
    const ProgramFile file = LoadableFile(run, loaded);
    std::optional<std::vector<std::string>> mapped = MappedCommand(pc, loaded);
    if (!second && !mapped && !file.found) return NotStarted(file.error);
    if (!ProgramFits(run, file)) return NotStarted(kNoMemoryCode);

    const std::optional<fs::path> folder = HostFolderOf(pc, CurrentDosDirectory(pc));
    const std::vector<std::string> host_env = HostEnvironment({}, true);
    if (mapped) {
        if (second) mapped->emplace_back(kSecondInterpreterSwitch);
        for (std::string& w : Blanked(second ? command_line : request.parameters))
            mapped->push_back(std::move(w));
        return SpawnAndWait(*mapped, folder.value_or(fs::path()), host_env, Streams::Capture,
                            kProgramTimeLimitMs);
    }
    const std::optional<fs::path> dosbox = DosBoxProgram();
    if (!dosbox) return NotStarted(kProgramNotFound);
    return RunInDosBox(pc, *dosbox, command_line);
}

}  // namespace

std::vector<std::string> SplitHostCommand(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : command) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

std::optional<fs::path> DosBoxProgram() {
    if (const char* named = std::getenv(std::string(kDosBoxVariable).c_str())) {
        if (*named == '\0') return std::nullopt;
        return fs::path(named);
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "dosbox";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

void RunProgram(Run& run, const ProgramRequest& request) {
    kit::Screen& s = run.screen;
    const kit::Rect saved_output = s.output;
    const uint8_t saved_attr = s.text_attr;
    const kit::CursorState saved_cursor = kit::SaveCursor(s);
    std::optional<kit::SavedRect> saved_screen;

    const bool framed = WholeFrame(request.frame);
    if (framed && !PossibleFrame(request.frame)) {
        run.programs.dos_error_code = kImpossibleWindowCode;
        run.programs.dos_exit_code = 0;
        return;
    }
    if (framed) {
        const kit::Rect& r = request.frame;
        const int title_room = std::max(0, r.x2 - r.x1 - 2);
        const std::string title = request.title.substr(0, static_cast<size_t>(title_room));
        if (!request.quiet) {
            saved_screen = kit::SaveRect(s, kit::kFullScreen);
            kit::DrawFrame(s, r, request.attr, request.attr, title);
        }
        kit::SetOutputWindow(s, {r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1});
        s.text_attr = request.attr;
        if (!request.quiet) kit::ClearOutputWindow(s);
    }

    const ChildResult result = Execute(run, request);
    run.programs.dos_error_code = result.started ? 0 : result.error_code;
    run.programs.dos_exit_code = result.started ? result.exit_code : 0;

    const uint8_t window_attr = s.text_attr;
    s.text_attr = kProgramOutputAttr;
    kit::Write(s, ShownOutput(result.output));
    s.text_attr = window_attr;
    if (request.prompt_after && !request.quiet) {
        kit::WriteLine(s, "");
        kit::WriteLine(s, kReturnPrompt);
        (void)WaitForKey(run, AnyKey(), true);
    }
    if (saved_screen) kit::RestoreRect(s, *saved_screen);
    s.output = saved_output;
    s.text_attr = saved_attr;
    kit::RestoreCursor(s, saved_cursor);
}

void DosShell(Run& run) {
    kit::Screen& s = run.screen;
    const kit::CursorState saved_cursor = kit::SaveCursor(s);
    kit::WindowHandle window;
    kit::WindowSpec spec;
    spec.rect = kit::kFullScreen;
    spec.framed = false;
    spec.window_attr = kShellWindowAttr;
    int16_t code = 0;
    std::optional<std::string> missing;  // the command interpreter that is not there
    const std::optional<std::string> previous = GuardedGetDir(run, 0);
    if (!kit::MakeWindow(s, window, spec)) {
        kit::WriteLine(s, "Difficulty in DOS window.");
    } else {
        for (;;) {
            const std::string comspec =
                UpperCase(vpc::EnvironmentString(run.pc, "COMSPEC").value_or(""));
            const bool on_a = !comspec.empty() && comspec[0] == 'A';
            if (on_a) {
                kit::ClearOutputWindow(s);
                kit::MoveCursor(s, 1, kDisketteNoticeRow);
                kit::WriteLine(s,
                               "Please insert your DOS or boot diskette into drive A if it isn't");
                kit::WriteLine(s, "already there.  If you remove a diskette from drive A, you can");
                kit::WriteLine(s, "re-insert it as soon as you see the DOS prompt.");
                kit::WriteLine(s, "");
                kit::WriteLine(s, "Press <Esc> if you don't want to go to DOS.");
                kit::WriteLine(s, "");
                if (ReadOneKey(run) == kit::kKeyEsc) break;
            }
            if (!comspec.empty() && FileExists(run, comspec)) {
                if (!GuardedChangeDir(run, comspec.substr(0, 2) + "\\")) {
                    ScriptError(run, "unable to change to boot drive");
                }
                vpc::BiosSetBorderColour(run.pc, kBlackBorder);
                kit::ClearOutputWindow(s);
                kit::WriteLine(s, kDosShellPromptText);
                std::vector<std::string> shell;
                if (auto mapped = MappedCommand(run.pc, comspec)) {
                    shell = *mapped;
                } else {
                    const char* own = std::getenv("SHELL");
                    shell = {own != nullptr && *own != '\0' ? own : std::string(kFallbackShell)};
                }
                const fs::path folder =
                    HostFolderOf(run.pc, CurrentDosDirectory(run.pc)).value_or(fs::path());
                std::vector<std::string> env =
                    HostEnvironment({{"PROMPT", std::string(kDosShellPromptVariable)}}, true);
                if (!ProgramFits(run, LoadableFile(run, comspec))) {
                    code = kNoMemoryCode;
                    break;
                }
                kit::RunOutside(s, [&](bool terminal) {
                    if (terminal) {
                        std::fputs((std::string(kDosShellPromptText) + "\n").c_str(), stdout);
                        std::fflush(stdout);
                    }
                    const ChildResult r = SpawnAndWait(
                        shell, folder, env, terminal ? Streams::Inherit : Streams::Silent,
                        terminal ? 0 : kProgramTimeLimitMs);
                    if (!r.started) code = r.error_code;
                });
                break;
            }
            if (!on_a) {
                // DOS would ask for the interpreter for ever; say what is missing instead.
                missing = comspec;
                break;
            }
            kit::ClearOutputWindow(s);
        }
        kit::RemoveWindow(s, window);
    }
    if (missing) {
        ShortMessage(run,
                     "The command interpreter " +
                         (missing->empty() ? std::string("COMSPEC") : *missing) +
                         " cannot be found.",
                     ShortKind::PressKey);
    }
    if (code == kNoMemoryCode) {
        ShortMessage(run, "Sorry, not enough memory.", ShortKind::PressKey);
    } else if (code != 0) {
        ShortMessage(run, "Sorry, can't do it - code " + std::to_string(code), ShortKind::PressKey);
    }
    if (previous && !GuardedChangeDir(run, *previous)) {
        ScriptError(run, "unable to change to previous directory");
    }
    kit::RestoreCursor(s, saved_cursor);
}

}  // namespace kvx

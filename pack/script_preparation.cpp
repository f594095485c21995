// UTF-8 conversion of a script and its check by the installer in a child process.
#include "pack/script_preparation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "text/cp437.h"

// The child started by CheckWithInstaller gets this environment unchanged; POSIX leaves the
// declaration of the variable to the program.
extern char** environ;

namespace kvx::pack {

namespace fs = std::filesystem;

namespace {

// Exit statuses of "korvanex --check".
constexpr int kCheckClean = 0;
// Any status other than these two means that the check itself did not run, not that the script has
// problems.
constexpr int kCheckProblems = 1;

// Takes the text from errno, so it serves calls that report that way; posix_spawn returns its
// error number instead, and its message is made from that.
std::string Reason() {
    return std::strerror(errno);
}

}  // namespace

// The match is exact, so "UTF-8" in capitals is refused; encoding keeps its old value when the
// result is false.
bool ParseScriptEncoding(const std::string& word, ScriptEncoding& encoding) {
    if (word == "auto") {
        encoding = ScriptEncoding::kAuto;
    } else if (word == "utf-8" || word == "utf8") {
        encoding = ScriptEncoding::kUtf8;
    } else if (word == "cp437") {
        encoding = ScriptEncoding::kCp437;
    } else {
        return false;
    }
    return true;
}

// An empty folder_ means the script is packed from its own place and there is nothing to remove.
// The error code overload keeps a failed removal from throwing out of the destructor.
PreparedScript::~PreparedScript() {
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

// path_ starts as the script itself and is replaced just before a converted copy is written, so
// both early returns with true leave the caller with the original file.
bool PrepareScript(const fs::path& script, ScriptEncoding encoding, PreparedScript& prepared,
                   std::string& error) {
    prepared.path_ = script;
    if (encoding == ScriptEncoding::kCp437) return true;
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        error = "cannot read the script " + script.string() + " (" + Reason() + ")";
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Plain ASCII is the same in both encodings, and text that is not well-formed UTF-8 is packed
    // as it stands.
    if (encoding == ScriptEncoding::kAuto && !IsUtf8BeyondAscii(text)) return true;
    const Cp437Conversion converted = Utf8ToCp437(text);
    if (!converted.ok) {
        error = script.string() + ":" + std::to_string(converted.line) + ":" +
                std::to_string(converted.column) + ": " + converted.problem +
                "; write it as a character of code page 437, or build with "
                "--script-encoding cp437 to pack the bytes as they are";
        return false;
    }
    std::error_code ec;
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path(ec) /
        ("korvanex-pack-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    // create_directory returns false without an error code when the folder exists. Such a folder
    // is refused, because the destructor would delete it with everything in it.
    if (ec || !fs::create_directory(folder, ec)) {
        error = "cannot make a temporary folder for the converted script (" +
                (ec ? ec.message() : std::string("it exists already")) + ")";
        return false;
    }
    // Set before the copy is written, so that the destructor removes the folder even when the
    // writing fails.
    prepared.folder_ = folder;
    prepared.path_ = folder / script.filename();
    std::ofstream out(prepared.path_, std::ios::binary);
    out.write(converted.bytes.data(), static_cast<std::streamsize>(converted.bytes.size()));
    // Closing flushes the buffered bytes, so a full disk shows in the stream state tested next.
    out.close();
    if (!out) {
        error = "cannot write the converted script " + prepared.path_.string();
        return false;
    }
    return true;
}

// The child's standard output goes into a pipe that is read to its end before the child is waited
// for; the other order could hang, with the child blocked on a full pipe.
CheckOutcome CheckWithInstaller(const fs::path& installer, const fs::path& script,
                                const std::string& shown_name, std::string& report,
                                std::string& error) {
    int pipe_ends[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as standard
    // output does not carry the flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        error = "cannot start the check (" + Reason() + ")";
        return CheckOutcome::kNotRun;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    const std::string program = installer.string();
    const std::string file = script.string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--check"),
                               const_cast<char*>(file.c_str()), nullptr};
    pid_t child = 0;
    const int started =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (started != 0) {
        ::close(pipe_ends[0]);
        error = "cannot run the installer " + program + " to check the script (" +
                std::strerror(started) + ")";
        return CheckOutcome::kNotRun;
    }
    std::string printed;
    char buffer[4096];
    // End of file comes only because the write end held here was closed right after the start.
    for (;;) {
        const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        printed.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) ||
        (WEXITSTATUS(status) != kCheckClean && WEXITSTATUS(status) != kCheckProblems)) {
        error = "the installer " + program + " could not check the script" +
                (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                   : std::string(" (it was stopped by a signal)"));
        return CheckOutcome::kNotRun;
    }
    // Each line starts with the name the installer was given.
    const std::string prefix = file + ":";
    size_t at = 0;
    while (at < printed.size()) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        std::string line = printed.substr(at, end - at);
        // With the file /tmp/k/A.TXT shown as A.TXT, "/tmp/k/A.TXT:7: text" becomes "A.TXT:7:
        // text"; other lines pass unchanged.
        if (line.starts_with(prefix)) line = shown_name + ":" + line.substr(prefix.size());
        report += line + "\n";
        at = end + 1;
    }
    return WEXITSTATUS(status) == kCheckClean ? CheckOutcome::kClean : CheckOutcome::kProblems;
}

}  // namespace kvx::pack

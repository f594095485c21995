// zlib helpers and two drivers for an external filter: through pipes (stdin written and
// stdout read in one poll loop, so neither side can block on a full pipe), and from a file
// to /dev/null, for timing the filter alone.
#include "bench/peers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "library/codec/packing.h"

// Two zlib wrappers work on buffers in memory, and two drivers start a child through Spawn, wait
// for it and accept only a normal exit with status 0. Each driver describes the child's stdin and
// stdout as file actions, which Spawn uses up whether or not the start succeeds. RunFilter moves
// the data itself and depends on closing its pipe ends at the right moments, while RunFilterOnFile
// leaves the input and output to the child and takes a path such as the one a TempFile owns. POSIX
// leaves the declaration of environ to the program.
extern char** environ;

namespace kvx::bench {
namespace {
constexpr int kZlibMemLevel = 8;  // zlib's default, what deflateInit and compress2 use

// Starts argv (looked up on PATH) with the file actions given, which it then destroys; the
// child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    // The pointers refer to the strings in argv, which must hold at least the program's name; the
    // list has to end in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawn_rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawn_rc == 0 ? pid : -1;
}
}  // namespace

// Compresses in a single Z_FINISH call, which works because deflateBound sizes the buffer for the
// worst case. The negated window bits ask zlib for a raw stream.
Bytes Deflate(const Bytes& data, int level, int window_bits) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -window_bits, kZlibMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&s, data.size()) + 64);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

// Each round overwrites piece, so only the byte count survives. A stream that is cut short makes
// inflate return something other than Z_OK once no progress is possible, which ends the loop and
// throws.
size_t InflatePieces(const Bytes& packed, int window_bits, Bytes& piece) {
    z_stream s{};
    if (inflateInit2(&s, -window_bits) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    size_t fed = 0;
    size_t produced = 0;
    int rc = Z_OK;
    do {
        // Input in pieces of the installer's input buffer, as our decoders get it.
        if (s.avail_in == 0 && fed < packed.size()) {
            const size_t n = std::min(codec::kInputBufferBytes, packed.size() - fed);
            s.next_in = const_cast<Bytef*>(packed.data() + fed);
            s.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        s.next_out = piece.data();
        s.avail_out = static_cast<uInt>(piece.size());
        rc = inflate(&s, Z_NO_FLUSH);
        // What inflate left unused is subtracted: a piece of 1000 bytes with avail_out at 400 adds
        // 600.
        produced += piece.size() - s.avail_out;
    } while (rc == Z_OK);
    inflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("inflate failed");
    return produced;
}

std::optional<Bytes> RunFilter(const std::vector<std::string>& argv, const Bytes& input) {
    int to_child[2];
    int from_child[2];
    // O_CLOEXEC keeps the child from inheriting the parent's pipe ends. If it held the write end
    // of its own stdin, it would never see end of file there. The copies made by dup2 do not carry
    // the flag.
    if (pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const pid_t pid = Spawn(argv, actions);
    // The parent must drop its copies of the child's ends; while it held from_child[1], reading
    // the output would never reach end of file.
    close(to_child[0]);
    close(from_child[1]);
    if (pid < 0) {
        close(to_child[1]);
        close(from_child[0]);
        return std::nullopt;
    }
    // POLLOUT promises only some room. A blocking write of all the remaining input could stall
    // while the child is itself stuck on a full stdout that nobody reads.
    fcntl(to_child[1], F_SETFL, O_NONBLOCK);
    Bytes output;
    output.reserve(input.size() * 4);
    size_t written = 0;
    int in_fd = to_child[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    uint8_t buffer[1 << 16];
    for (;;) {
        pollfd fds[2] = {{from_child[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, in_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN) written = input.size();
            if (written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        // POLLHUP can arrive with output still in the pipe, so reading goes on until read returns
        // 0.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(from_child[0], buffer, sizeof buffer);
            if (n > 0)
                output.insert(output.end(), buffer, buffer + n);
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    // The child may close its stdout before taking all its input. Closing the pipe before waitpid
    // lets a child still reading see end of file instead of leaving both sides waiting.
    if (in_fd >= 0) close(in_fd);
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

TempFile::TempFile(const Bytes& bytes) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/korvanex-bench-XXXXXX";
    // mkstemp replaces the X characters in place, so pattern holds the real name afterwards.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + pattern);
    path_ = pattern;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The destructor does not run for an object whose constructor throws, so the file is
            // removed here.
            close(fd);
            unlink(path_.c_str());
            throw std::runtime_error("cannot write " + path_);
        }
        written += static_cast<size_t>(n);
    }
    close(fd);
}

TempFile::~TempFile() {
    unlink(path_.c_str());
}

bool RunFilterOnFile(const std::vector<std::string>& argv, const std::string& input_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const pid_t pid = Spawn(argv, actions);
    if (pid < 0) return false;
    int status = 0;
    // Only an interrupted wait is repeated. The call returns after the child has ended, so a clock
    // around it covers both the start and the run.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kvx::bench

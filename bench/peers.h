// Peers the codecs are measured against: zlib raw deflate/inflate and an external filter
// program (`compress`), driven through pipes to make and check its streams, and timed
// reading a file and writing to /dev/null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/corpus.h"

namespace kvx::bench {

// Raw deflate (no header) at the given level and window bits.
Bytes Deflate(const Bytes& data, int level, int window_bits);

// Inflates a raw deflate stream fed in input pieces of the installer's input buffer size into
// output pieces of piece.size(); returns bytes produced.
size_t InflatePieces(const Bytes& packed, int window_bits, Bytes& piece);

// Runs argv (looked up on PATH) with input on its stdin and returns its stdout, or nothing
// when the program cannot be started or fails.
std::optional<Bytes> RunFilter(const std::vector<std::string>& argv, const Bytes& input);

// A temporary file holding some bytes, removed with the object.
class TempFile {
  public:
    // Writes bytes to a new file in $TMPDIR (or /tmp); throws std::runtime_error on failure.
    explicit TempFile(const Bytes& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs argv (looked up on PATH) with stdin read from the file at input_path and stdout
// discarded to /dev/null, as a filter runs on its own: no pipe and no reader share its
// time. True when it exits with status 0.
bool RunFilterOnFile(const std::vector<std::string>& argv, const std::string& input_path);

}  // namespace kvx::bench

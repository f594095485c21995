// Peers the codecs are measured against: zlib raw deflate/inflate and an external filter
// program (`compress`) driven through pipes.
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

}  // namespace kvx::bench

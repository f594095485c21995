// libFuzzer target for the dictionary-method decoder: the first bytes choose the input and
// output piece sizes, the rest is the member. Every call must stay within its buffers (each
// piece ends where its heap buffer ends, so the sanitizer sees any overrun), report counts
// within what it was given, make progress and allocate nothing; the member must finish once
// its final piece is used up, with the same bytes as when decoded in one call, and those
// bytes must be the ones the format's rules give, code by code (the tests' reference model).
#include <sanitizer/allocator_interface.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "library/codec/lzw_decoder.h"
#include "tests/library/lzw_reference_model.h"

namespace {

bool g_decoding = false;  // allocations abort while set

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_lzw_decoder: %s\n", what);
    std::abort();
}

constexpr size_t kMaxOutputBytes = size_t{256} << 10;  // stop following very long outputs

}  // namespace

// Every form of operator new and delete goes through these, so that an allocation during a
// decode call is caught; all of them use malloc and free, which the sanitizer pairs up.
void* Allocate(size_t size) {
    if (g_decoding) Fail("allocation while decoding");
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

// Decodes member in pieces of in_piece bytes into outputs of out_piece bytes, checking every
// call; returns the bytes produced (at most about kMaxOutputBytes).
std::vector<uint8_t> DecodeInPieces(std::span<const uint8_t> member, size_t in_piece,
                                    size_t out_piece) {
    static auto decoder = std::make_unique<kvx::codec::LzwDecoder>();
    kvx::codec::StartLzw(*decoder);
    std::vector<uint8_t> produced;
    std::vector<uint8_t> out(out_piece);
    std::vector<uint8_t> buffer(in_piece);
    size_t at = 0;
    for (;;) {
        const size_t available = std::min(in_piece, member.size() - at);
        const bool final = at + available == member.size();
        const std::span<uint8_t> piece(buffer.data() + buffer.size() - available, available);
        std::copy_n(member.begin() + static_cast<std::ptrdiff_t>(at), available, piece.begin());
        g_decoding = true;
        const auto r = kvx::codec::DecodeLzw(*decoder, piece, out, final);
        g_decoding = false;
        if (r.consumed > available) Fail("consumed more than available");
        if (r.produced > out.size()) Fail("produced more than the output holds");
        produced.insert(produced.end(), out.begin(),
                        out.begin() + static_cast<std::ptrdiff_t>(r.produced));
        if (r.finished) return produced;
        if (r.consumed == 0 && r.produced == 0) Fail("no progress");
        if (r.produced < out.size() && r.consumed < available) {
            Fail("stopped with input and output space left");
        }
        at += r.consumed;
        if (produced.size() > kMaxOutputBytes) return produced;
    }
}

// The member decoded by the reference model: codes read as the model's mode and width say,
// up to the end code or a code the bits do not complete; stops once more than max_bytes
// are out.
std::vector<uint8_t> ReferenceDecode(std::span<const uint8_t> member, size_t max_bytes) {
    auto model = std::make_unique<kvx::codec::test::LzwModel>();
    const size_t total_bits = member.size() * 8;
    size_t bit = 0;
    auto read = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) v |= uint32_t{(member[bit / 8] >> (bit % 8)) & 1u} << i;
        return v;
    };
    for (;;) {
        int code = 0;
        if (model->mode() == 1) {
            if (bit + 1 > total_bits) break;
            const bool entry = read(1) != 0;
            const int n = entry ? model->width() : 8;
            if (bit + static_cast<size_t>(n) > total_bits) break;
            const auto v = static_cast<int>(read(n));
            code = entry ? v : -v - 1;
        } else {
            if (bit + static_cast<size_t>(model->width()) > total_bits) break;
            code = static_cast<int>(read(model->width())) - kvx::codec::kLzwMode0Offset;
        }
        if (code == 0) break;
        model->Step(code);
        if (model->output().size() > max_bytes) break;
    }
    return model->output();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t in_piece = 1 + data[0] % 64 * 67;  // 1 .. 4222
    const size_t out_piece = 1 + data[1] % 64 * 67;
    const std::span<const uint8_t> member(data + 2, size - 2);
    const std::vector<uint8_t> pieces = DecodeInPieces(member, in_piece, out_piece);
    const std::vector<uint8_t> whole =
        DecodeInPieces(member, std::max<size_t>(member.size(), 1), kMaxOutputBytes + 1);
    const size_t common = std::min(pieces.size(), whole.size());
    if (!std::equal(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(common),
                    whole.begin())) {
        Fail("pieces decode to other bytes than the whole member");
    }
    if (pieces.size() <= kMaxOutputBytes && pieces.size() != whole.size()) {
        Fail("pieces decode to another length than the whole member");
    }
    const std::vector<uint8_t> reference = ReferenceDecode(member, kMaxOutputBytes);
    const size_t checked = std::min({whole.size(), reference.size(), kMaxOutputBytes});
    if (!std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(checked),
                    reference.begin())) {
        Fail("the member decodes to other bytes than the reference gives");
    }
    if (whole.size() <= kMaxOutputBytes && reference.size() <= kMaxOutputBytes &&
        whole.size() != reference.size()) {
        Fail("the member decodes to another length than the reference gives");
    }
    return 0;
}

// The loader's file access over the guarded file operations: transient disk errors are
// retried and asked about there, other critical errors reported; a plain DOS failure
// comes back as false for the loader to report in its own words.
#include "engine/load_io.h"

#include "core/run.h"
#include "platform/guarded.h"

namespace kvx {

namespace {

// These functions give the loader open, seek, read, close and search calls, each run through a
// guarded operation. Two outcomes are checked where both exist: whether the guard succeeded, and
// whether the DOS call itself did. Either failure gives the loader an empty optional or false.
// LoadByteSource bundles the same calls so that a decoder can read from an open handle.
constexpr std::string_view kOpenText = "opening a file";
constexpr std::string_view kCloseText = "closing a file";
constexpr std::string_view kSeekText = "doing a file seek";
constexpr std::string_view kReadText = "reading a buffer";

}  // namespace

std::optional<vpc::DosHandle> LoadOpen(Run& run, std::string_view path) {
    vpc::DosResult<vpc::DosHandle> opened;
    const bool ok = GuardedService(
        run, kOpenText, [&] { opened = vpc::DosOpen(run.pc, path, vpc::OpenMode::Read); });
    if (!ok || !opened.ok()) return std::nullopt;
    return opened.value;
}

bool LoadClose(Run& run, vpc::DosHandle handle) {
    return GuardedService(run, kCloseText, [&] { vpc::DosClose(run.pc, handle); });
}

std::optional<uint32_t> LoadFileSize(Run& run, vpc::DosHandle handle) {
    vpc::DosResult<uint32_t> end;
    if (!GuardedService(run, kSeekText,
                        [&] { end = vpc::DosSeek(run.pc, handle, 0, vpc::SeekOrigin::End); }) ||
        !end.ok()) {
        return std::nullopt;
    }
    // Measuring moves the file position to the end, so it is put back to 0. A caller that was
    // partway through the file must seek again.
    if (!LoadSeek(run, handle, 0)) return std::nullopt;
    return end.value;
}

bool LoadSeek(Run& run, vpc::DosHandle handle, uint32_t position) {
    vpc::DosResult<uint32_t> moved;
    return GuardedService(
               run, kSeekText,
               [&] { moved = vpc::DosSeek(run.pc, handle, position, vpc::SeekOrigin::Start); }) &&
           moved.ok();
}

std::optional<uint32_t> LoadRead(Run& run, vpc::DosHandle handle, std::span<uint8_t> out) {
    uint32_t total = 0;
    // A read may deliver less than was asked for, so reading goes on until the span is full or a
    // read gives 0 bytes. A total below the span's size therefore means the file ended, not that
    // an error occurred.
    while (total < out.size()) {
        vpc::DosResult<uint32_t> got;
        if (!GuardedService(run, kReadText,
                            [&] { got = vpc::DosRead(run.pc, handle, out.subspan(total)); }) ||
            !got.ok()) {
            return std::nullopt;
        }
        if (got.value == 0) break;
        total += got.value;
    }
    return total;
}

std::optional<std::vector<uint8_t>> LoadReadRest(Run& run, vpc::DosHandle handle) {
    constexpr size_t kChunkBytes = 4096;
    std::vector<uint8_t> data;
    while (true) {
        const size_t old = data.size();
        data.resize(old + kChunkBytes);
        const auto got = LoadRead(run, handle, std::span<uint8_t>(data).subspan(old));
        if (!got) return std::nullopt;
        data.resize(old + *got);
        // A short chunk marks the end: 10000 bytes arrive as 4096, 4096 and 1808. With exactly
        // 8192 left, a third read of 0 bytes finishes the loop.
        if (*got < kChunkBytes) return data;
    }
}

std::optional<std::string> LoadFindFirst(Run& run, std::string_view pattern,
                                         vpc::FindRecord& record) {
    GuardedSearch search;
    if (!GuardedFindFirst(run, pattern, kLoadSearchAttributes, search) ||
        search.dos_result != vpc::dos_error::kNone) {
        return std::nullopt;
    }
    record = std::move(search.record);
    return record.name;
}

std::optional<std::string> LoadFindNext(Run& run, vpc::FindRecord& record) {
    GuardedSearch search;
    search.record = std::move(record);
    const bool ok = GuardedFindNext(run, search);
    // The record goes back to the caller before the result is checked, so it is not lost when the
    // search fails or finds nothing more.
    record = std::move(search.record);
    if (!ok || search.dos_result != vpc::dos_error::kNone) return std::nullopt;
    return record.name;
}

bool LoadFileExists(Run& run, std::string_view path) {
    return FileExists(run, path);
}

// The callbacks hold run by reference and the handle by value, so run must outlive the source and
// the handle must stay open while it is used.
codec::ByteSource LoadByteSource(Run& run, vpc::DosHandle handle, uint32_t size_bytes) {
    codec::ByteSource source;
    source.size_bytes = size_bytes;
    source.read_at = [&run, handle](uint64_t pos, std::span<uint8_t> out) {
        // Positions beyond 32 bits are refused before the cast, which would otherwise wrap them to
        // a wrong offset.
        if (pos > UINT32_MAX || !LoadSeek(run, handle, static_cast<uint32_t>(pos))) return false;
        const auto got = LoadRead(run, handle, out);
        // A partly filled span counts as failure, unlike in LoadRead.
        return got && *got == out.size();
    };
    source.seek = [&run, handle](uint64_t pos) {
        return pos <= UINT32_MAX && LoadSeek(run, handle, static_cast<uint32_t>(pos));
    };
    source.close = [&run, handle] { return LoadClose(run, handle); };
    return source;
}

}  // namespace kvx

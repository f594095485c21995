// The loader's file access over the virtual PC's DOS file services, through the guarded
// operations.
#include "engine/load_io.h"

#include "engine/run.h"
#include "platform/guarded.h"

namespace kvx {

namespace {

// The descriptions the recovery prompts show for the loader's services.
constexpr std::string_view kOpenText = "opening a file (1)";
constexpr std::string_view kCloseText = "closing a file";
constexpr std::string_view kSeekText = "doing a file seek";
constexpr std::string_view kReadText = "reading a buffer";
constexpr std::string_view kFindFirstText = "finding first file";
constexpr std::string_view kFindNextText = "finding next file";

}  // namespace

// Every service runs under the guarded loop: disk errors are retried or reported with
// their prompts, and a plain DOS failure comes back as false for the loader's own message.
std::optional<vpc::DosHandle> LoadOpen(Run& run, std::string_view path) {
    vpc::DosHandle handle = 0;
    const bool ok = GuardedService(run, kOpenText, [&] {
        const auto opened = vpc::DosOpen(run.pc, path, vpc::OpenMode::Read);
        if (opened.ok()) handle = opened.value;
    });
    if (!ok) return std::nullopt;
    return handle;
}

bool LoadClose(Run& run, vpc::DosHandle handle) {
    return GuardedService(run, kCloseText, [&] { vpc::DosClose(run.pc, handle); });
}

namespace {
std::optional<uint32_t> SeekTo(Run& run, vpc::DosHandle handle, int64_t offset,
                               vpc::SeekOrigin origin) {
    uint32_t position = 0;
    const bool ok = GuardedService(run, kSeekText, [&] {
        const auto r = vpc::DosSeek(run.pc, handle, offset, origin);
        if (r.ok()) position = r.value;
    });
    if (!ok) return std::nullopt;
    return position;
}
}  // namespace

std::optional<uint32_t> LoadFileSize(Run& run, vpc::DosHandle handle) {
    const auto end = SeekTo(run, handle, 0, vpc::SeekOrigin::End);
    if (!end) return std::nullopt;
    if (!SeekTo(run, handle, 0, vpc::SeekOrigin::Start)) return std::nullopt;
    return end;
}

bool LoadSeek(Run& run, vpc::DosHandle handle, uint32_t position) {
    return SeekTo(run, handle, position, vpc::SeekOrigin::Start).has_value();
}

std::optional<uint32_t> LoadRead(Run& run, vpc::DosHandle handle, std::span<uint8_t> out) {
    uint32_t total = 0;
    while (total < out.size()) {
        // A retried read starts where the failed one did.
        const auto position = SeekTo(run, handle, 0, vpc::SeekOrigin::Current);
        if (!position) return std::nullopt;
        uint32_t got = 0;
        const bool ok = GuardedService(
            run, kReadText,
            [&] {
                const auto r = vpc::DosRead(run.pc, handle, out.subspan(total));
                got = r.ok() ? r.value : 0;
            },
            [&] { vpc::DosSeek(run.pc, handle, *position, vpc::SeekOrigin::Start); });
        if (!ok) return std::nullopt;
        if (got == 0) break;
        total += got;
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
        if (*got < kChunkBytes) return data;
    }
}

std::optional<std::string> LoadFindFirst(Run& run, std::string_view pattern,
                                         vpc::FindRecord& record) {
    bool found = false;
    const bool ok = GuardedService(run, kFindFirstText, [&] {
        found = vpc::DosFindFirst(run.pc, pattern, kLoadSearchAttributes, record).ok();
    });
    if (!ok || !found) return std::nullopt;
    return record.name;
}

std::optional<std::string> LoadFindNext(Run& run, vpc::FindRecord& record) {
    bool found = false;
    const bool ok =
        GuardedService(run, kFindNextText, [&] { found = vpc::DosFindNext(run.pc, record).ok(); });
    if (!ok || !found) return std::nullopt;
    return record.name;
}

bool LoadFileExists(Run& run, std::string_view path) {
    return FileExists(run, path);
}

codec::ByteSource LoadByteSource(Run& run, vpc::DosHandle handle, uint32_t size_bytes) {
    codec::ByteSource source;
    source.size_bytes = size_bytes;
    source.read_at = [&run, handle](uint64_t pos, std::span<uint8_t> out) {
        if (pos > UINT32_MAX || !LoadSeek(run, handle, static_cast<uint32_t>(pos))) return false;
        const auto got = LoadRead(run, handle, out);
        return got && *got == out.size();
    };
    source.close = [&run, handle] { return LoadClose(run, handle); };
    return source;
}

}  // namespace kvx

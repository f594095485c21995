// The loader's file access over the virtual PC's DOS file services.
#include "engine/load_io.h"

#include "engine/run.h"

namespace kvx {

std::optional<vpc::DosHandle> LoadOpen(Run& run, std::string_view path) {
    const auto opened = vpc::DosOpen(run.pc, path, vpc::OpenMode::Read);
    if (!opened.ok()) return std::nullopt;
    return opened.value;
}

bool LoadClose(Run& run, vpc::DosHandle handle) {
    return vpc::DosClose(run.pc, handle).ok();
}

std::optional<uint32_t> LoadFileSize(Run& run, vpc::DosHandle handle) {
    const auto end = vpc::DosSeek(run.pc, handle, 0, vpc::SeekOrigin::End);
    if (!end.ok()) return std::nullopt;
    if (!vpc::DosSeek(run.pc, handle, 0, vpc::SeekOrigin::Start).ok()) return std::nullopt;
    return end.value;
}

bool LoadSeek(Run& run, vpc::DosHandle handle, uint32_t position) {
    return vpc::DosSeek(run.pc, handle, position, vpc::SeekOrigin::Start).ok();
}

std::optional<uint32_t> LoadRead(Run& run, vpc::DosHandle handle, std::span<uint8_t> out) {
    uint32_t total = 0;
    while (total < out.size()) {
        const auto got = vpc::DosRead(run.pc, handle, out.subspan(total));
        if (!got.ok()) return std::nullopt;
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
        if (*got < kChunkBytes) return data;
    }
}

std::optional<std::string> LoadFindFirst(Run& run, std::string_view pattern,
                                         vpc::FindRecord& record) {
    if (!vpc::DosFindFirst(run.pc, pattern, kLoadSearchAttributes, record).ok()) {
        return std::nullopt;
    }
    return record.name;
}

std::optional<std::string> LoadFindNext(Run& run, vpc::FindRecord& record) {
    if (!vpc::DosFindNext(run.pc, record).ok()) return std::nullopt;
    return record.name;
}

bool LoadFileExists(Run& run, std::string_view path) {
    const auto attributes = vpc::DosGetAttributes(run.pc, path);
    return attributes.ok() && (attributes.value & vpc::kAttrDirectory) == 0;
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

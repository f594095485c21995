// libFuzzer target for the readers of untrusted package bytes: the trailer at the end, the
// TrailerScan, LoadCatalogue in both library forms (into the image and record by record in
// place) and the script line reader. A catalogue that loads must store and load again to
// the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/codec/catalogue_image.h"
#include "library/codec/package_layout.h"

namespace {

// Stores image, loads the stored bytes (followed by a trailer, which the reader wants after
// the last media record) and checks that they store the same again.
void CheckStoreLoad(const kvx::codec::CatalogueImage& image) {
    std::vector<uint8_t> stored = kvx::codec::StoreCatalogue(image);
    if (stored.size() != kvx::codec::CatalogueSizeBytes(image.files.size(),
                                                        image.directories.size(),
                                                        image.source_media.size())) {
        __builtin_trap();
    }
    const size_t catalogue_bytes = stored.size();
    const auto trailer = kvx::codec::PackageTrailer{}.store();
    stored.insert(stored.end(), trailer.begin(), trailer.end());
    const kvx::codec::CatalogueLocation where{
        false, 0, 0, static_cast<uint32_t>(kvx::codec::CatalogueRecordsBytes(image.files.size()))};
    const auto again = kvx::codec::LoadCatalogue(kvx::codec::MemorySource(stored), where);
    if (!again) __builtin_trap();
    const std::vector<uint8_t> restored = kvx::codec::StoreCatalogue(again.value());
    if (restored.size() != catalogue_bytes ||
        !std::equal(restored.begin(), restored.end(), stored.begin())) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    kvx::codec::ByteSource file = kvx::codec::MemorySource(bytes);

    auto trailer = kvx::codec::ReadTrailerAt(file);
    if (!trailer || !trailer->HasMarker()) {
        if (auto distance = kvx::codec::TrailerScan(file)) {
            trailer = kvx::codec::ReadTrailerAt(file, *distance);
        }
    }
    if (trailer) {
        for (bool in_package : {true, false}) {
            kvx::codec::CatalogueLocation where{in_package, trailer->library_pos,
                                                trailer->catalogue_pos, trailer->records_end};
            const auto load = kvx::codec::LoadCatalogue(file, where);
            // Records read in place, as the installer reads its entries, are the same
            // records, and a failure the same failure.
            std::vector<kvx::codec::FileRecord> in_place;
            const auto placed = kvx::codec::LoadCatalogue(
                file, where, [&]() -> kvx::codec::FileRecord& { return in_place.emplace_back(); });
            if (placed.ok() != load.ok()) __builtin_trap();
            if (!load && (placed.error().code != load.error().code ||
                          placed.error().where.offset != load.error().where.offset)) {
                __builtin_trap();
            }
            if (load) {
                if (in_place.size() != load.value().files.size()) __builtin_trap();
                for (size_t i = 0; i < in_place.size(); ++i) {
                    if (in_place[i].store() != load.value().files[i].store()) __builtin_trap();
                }
            }
            if (!load) {
                if (load.error().message.empty()) __builtin_trap();  // a refusal says why
                continue;
            }
            // Lookups over whatever was read.
            for (const auto& record : load.value().files) {
                kvx::codec::DirectoryRecordByNumber(load.value(), record.directory_number);
            }
            CheckStoreLoad(load.value());
        }
        auto length = kvx::codec::ScriptDataLength(trailer->script_pos, trailer->library_pos, size);
        uint64_t start = static_cast<uint64_t>(trailer->script_pos) + 9;
        if (length && trailer->script_pos > 0 && start <= size && *length <= size - start) {
            kvx::codec::ReadScriptLines(bytes.subspan(start, *length));
        }
    }
    kvx::codec::ReadScriptLines(bytes);
    return 0;
}

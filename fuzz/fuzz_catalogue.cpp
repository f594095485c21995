// libFuzzer target for the readers of untrusted package bytes: the trailer at the end, the
// TrailerScan, ReadCatalogue in both library forms and the script line reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "library/catalogue.h"
#include "library/codec/package_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    kvx::codec::ByteSource file = kvx::codec::MemorySource(bytes);

    auto trailer = kvx::codec::ReadTrailerAt(file);
    // The scan runs only when the end of the file gives no marked trailer. If it finds nothing, an
    // unmarked trailer is still used below.
    if (!trailer || !trailer->HasMarker()) {
        if (auto distance = kvx::codec::TrailerScan(file)) {
            trailer = kvx::codec::ReadTrailerAt(file, *distance);
        }
    }
    if (trailer) {
        // The same positions are read in both library forms, whichever one the input resembles.
        for (bool in_package : {true, false}) {
            kvx::library::CatalogueLocation where{in_package, trailer->library_pos,
                                                  trailer->catalogue_pos, trailer->records_end};
            kvx::library::LibraryCatalogue catalogue;
            // The result is ignored on purpose: a partly filled catalogue must survive the lookups
            // too.
            kvx::library::ReadCatalogue(file, where, catalogue);
            // Lookups over whatever was read.
            for (const auto& entry : catalogue.file_entries) {
                kvx::library::DirectoryByNumber(catalogue, entry.record.directory_number);
                kvx::library::SourceMediaByNumber(catalogue, entry.record.source_media);
            }
        }
        auto length = kvx::codec::ScriptDataLength(trailer->script_pos, trailer->library_pos, size);
        uint64_t start = static_cast<uint64_t>(trailer->script_pos) + 9;
        // Testing start against size first keeps size - start from wrapping, so the subspan lies
        // within the input.
        if (length && trailer->script_pos > 0 && start <= size && *length <= size - start) {
            kvx::codec::ReadScriptLines(bytes.subspan(start, *length));
        }
    }
    // Feeds the whole input to the line reader as well, which reaches it even without a trailer.
    kvx::codec::ReadScriptLines(bytes);
    return 0;
}

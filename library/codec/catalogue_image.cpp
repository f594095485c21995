// LoadCatalogue, StoreCatalogue and the size formula. Every read of the untrusted file goes
// through one cursor that fails closed: a read that cannot be completed ends the load with
// the error of the step that asked for it, located at the offset the step read from.
#include "library/codec/catalogue_image.h"

#include <algorithm>
#include <array>
#include <span>

namespace kvx::codec {

std::string_view CatalogueErrorText(CatalogueError error) {
    // There is no default case, so a compiler can warn when a new error code has no text here. The
    // returned views refer to string literals and stay valid.
    switch (error) {
        case CatalogueError::kNone:
            return "";
        case CatalogueError::kUnableToOpenSource:
            return "unable to open source";
        case CatalogueError::kInvalidPvlHeaderPosition:
            return "invalid PVL header position";
        case CatalogueError::kSeekingPastEndOfFile:
            return "seeking past end of file";
        case CatalogueError::kReadingPvlHeader:
            return "reading PVL header";
        case CatalogueError::kInvalidPvlHeader:
            return "invalid PVL header";
        case CatalogueError::kSeekingPvmHeader:
            return "seeking PVM header";
        case CatalogueError::kReadingPvmHeader:
            return "reading PVM header";
        case CatalogueError::kInvalidPvmHeader:
            return "invalid PVM header";
        case CatalogueError::kReadingPvmRecord:
            return "reading PVM record";
        case CatalogueError::kReadingProductInformation:
            return "reading product information";
        case CatalogueError::kInvalidDirectoryInformation:
            return "invalid directory information";
        case CatalogueError::kReadingDirectoryInformation:
            return "reading directory information";
        case CatalogueError::kInvalidInformation:
            return "invalid information";
        case CatalogueError::kReadingMediaCount:
            return "reading media count";
        case CatalogueError::kReadingMediaInformation:
            return "reading media information";
        case CatalogueError::kInvalidMediaInformation:
            return "invalid media information";
        case CatalogueError::kUnableToCloseSource:
            return "unable to close source";
    }
    return "";
}

namespace {

// The catalogue from P on is read in blocks of this size (a few calls for the largest
// catalogues) instead of one call per record.
constexpr uint64_t kCatalogueBlockBytes = uint64_t{1} << 20;

// Sequential reads from the catalogue file; the position only moves on success. Once
// Buffer() is called, reads are served from blocks read ahead of the position: a block
// reaches at most to the end of the file, and when one cannot be read the record is read
// on its own, so a failure is located exactly as without the blocks.
struct Cursor {
    // Held by reference, so the ByteSource must outlive the cursor.
    const ByteSource& file;
    uint64_t pos = 0;
    bool buffered = false;
    std::vector<uint8_t> block;
    // File offset of the first byte in block.
    uint64_t block_pos = 0;

    // LoadCatalogue calls this once the position is at the catalogue, so reading the library
    // header before it does not fetch a whole block.
    void Buffer() { buffered = true; }

    bool Read(std::span<uint8_t> out) {
        // The first test keeps the subtraction from wrapping, and comparing against the remainder
        // avoids an overflowing sum. In a 100-byte file at position 90, 10 bytes pass and 11 fail.
        if (pos > file.size_bytes || out.size() > file.size_bytes - pos) return false;
        // A false from FromBlock is not yet a failure: it leaves pos alone, so the direct read
        // below tries the same bytes.
        if (buffered && FromBlock(out)) return true;
        if (!file.read_at || !file.read_at(pos, out)) return false;
        pos += out.size();
        return true;
    }
    bool AtEnd() const { return pos >= file.size_bytes; }

  private:
    // The whole request must lie in the block. With a 500-byte block at offset 1000, 100 bytes at
    // 1400 fit, but at 1401 they do not. Testing pos against block_pos first keeps the subtraction
    // from wrapping.
    bool InBlock(size_t bytes) const {
        return pos >= block_pos && pos - block_pos + bytes <= block.size();
    }
    bool FromBlock(std::span<uint8_t> out) {
        if (!InBlock(out.size())) {
            // The new block starts at pos, not at the end of the old one, so a record that
            // straddles the old block's end is fetched again in one piece. Near the end of the
            // file the block shrinks to what is left.
            const uint64_t want = std::min(kCatalogueBlockBytes, file.size_bytes - pos);
            // Read has already checked that the file holds the request, so this is reached only
            // for a request larger than a full block, which is then read directly.
            if (want < out.size()) return false;
            block.resize(static_cast<size_t>(want));
            block_pos = pos;
            if (!file.read_at || !file.read_at(pos, block)) {
                // The block was resized before the read failed, so its contents are not usable and
                // must not be served later.
                block.clear();
                buffered = false;  // read record by record from here on
                return false;
            }
        }
        const auto from = block.begin() + static_cast<long>(pos - block_pos);
        std::copy(from, from + static_cast<long>(out.size()), out.begin());
        pos += out.size();
        return true;
    }
};

// The one way out of a failed load.
CatalogueLoadError Fail(CatalogueError code, uint64_t offset) {
    // The message is taken from the code, so the two cannot disagree.
    CatalogueLoadError error;
    error.code = code;
    error.where.offset = offset;
    error.where.has_offset = true;
    error.message = std::string(CatalogueErrorText(code));
    return error;
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

size_t CatalogueRecordCount(const ByteSource& file, const CatalogueLocation& where) {
    // Widened to 64 bits before the addition, so a position near the 32-bit maximum cannot wrap.
    const uint64_t first = uint64_t{where.catalogue_pos} + kCatalogueHeaderBytes;
    const uint64_t end = std::min<uint64_t>(where.records_end, file.size_bytes);
    // Rounds up because LoadCatalogue starts another record whenever its position is still below
    // records_end: two full records and one byte count as 3. An end at or before the first record
    // gives 0.
    const uint64_t held = end > first ? (end - first + kFileRecordBytes - 1) / kFileRecordBytes : 0;
    // The cap limits only the reservation; a longer catalogue still loads and the vector grows as
    // needed.
    return static_cast<size_t>(std::min<uint64_t>(held, kMaxReservedRecords));
}

CatalogueLoad LoadCatalogue(const ByteSource& file, const CatalogueLocation& where) {
    // The null argument makes an empty std::function, which tells the load to fill image.files.
    return LoadCatalogue(file, where, nullptr);
}

// Reads the parts in the order StoreCatalogue writes them and returns at the first failure,
// dropping the partly filled image. Records already handed out through next_record stay with the
// caller, which has to discard them, as ReadCatalogue does.
CatalogueLoad LoadCatalogue(const ByteSource& file, const CatalogueLocation& where,
                            const std::function<FileRecord&()>& next_record) {
    if (!file.read_at) return Fail(CatalogueError::kUnableToOpenSource, 0);

    Cursor in{file, 0, false, {}, 0};
    if (where.library_in_package) {
        if (where.library_pos >= file.size_bytes) {
            return Fail(CatalogueError::kInvalidPvlHeaderPosition, where.library_pos);
        }
        // The seek hook is optional and only gives a failed seek its own error. Reads pass their
        // offset to read_at, so the cursor's position is set separately below.
        if (file.seek && !file.seek(where.library_pos)) {
            return Fail(CatalogueError::kSeekingPastEndOfFile, where.library_pos);
        }
        in.pos = where.library_pos;
        std::array<uint8_t, kLibraryHeaderBytes> header{};
        // A failed read does not move the cursor, so in.pos is still the offset where this step
        // began.
        if (!in.Read(header)) return Fail(CatalogueError::kReadingPvlHeader, in.pos);
        if (!IsBlockHeader(header, kLibraryBlockName)) {
            return Fail(CatalogueError::kInvalidPvlHeader, where.library_pos);
        }
    }

    if (where.catalogue_pos >= file.size_bytes) {
        return Fail(CatalogueError::kSeekingPastEndOfFile, where.catalogue_pos);
    }
    if (file.seek && !file.seek(where.catalogue_pos)) {
        return Fail(CatalogueError::kSeekingPvmHeader, where.catalogue_pos);
    }
    // The cursor jumps here directly; whatever lies between the library header and the catalogue
    // is not read.
    in.pos = where.catalogue_pos;
    in.Buffer();
    std::array<uint8_t, kCatalogueHeaderBytes> header{};
    if (!in.Read(header)) return Fail(CatalogueError::kReadingPvmHeader, in.pos);
    if (!IsBlockHeader(header, kCatalogueBlockName)) {
        return Fail(CatalogueError::kInvalidPvmHeader, where.catalogue_pos);
    }

    CatalogueImage image;
    // As many records as the file can hold, whatever records_end claims.
    if (!next_record) image.files.reserve(CatalogueRecordCount(file, where));
    // The limit is tested only before each record, so the product record is read from where the
    // last file record ended, even if that is beyond records_end. A records_end past the end of
    // the file ends in a failed read, not an endless loop.
    while (in.pos < where.records_end) {
        std::array<uint8_t, kFileRecordBytes> bytes{};
        // The bytes are read before a record is requested, so a failed read adds no empty entry.
        if (!in.Read(bytes)) return Fail(CatalogueError::kReadingPvmRecord, in.pos);
        (next_record ? next_record() : image.files.emplace_back()).load(bytes);
    }

    {
        // Three reads share one error. If the naming or the count fails, the cursor has already
        // moved, so the start is kept to report the offset of the product record.
        const uint64_t product_pos = in.pos;
        std::array<uint8_t, kProductRecordBytes> product{};
        std::array<uint8_t, kMediaNamingBytes> naming{};
        std::array<uint8_t, kDirectoryCountBytes> count{};
        if (!in.Read(product) || !in.Read(naming) || !in.Read(count)) {
            return Fail(CatalogueError::kReadingProductInformation, product_pos);
        }
        image.product.load(product);
        image.media_naming.load(naming);
        // Low byte first: the bytes F4 01 give 500, the largest count accepted below.
        const uint16_t directory_count = static_cast<uint16_t>(count[0] | (count[1] << 8));
        if (directory_count > kMaxCatalogueDirectories) {
            // The cursor is already past the count, so its size is subtracted to point at the
            // count itself.
            return Fail(CatalogueError::kInvalidDirectoryInformation, in.pos - count.size());
        }
        for (uint16_t i = 0; i < directory_count; ++i) {
            std::array<uint8_t, kDirectoryRecordBytes> bytes{};
            if (!in.Read(bytes)) return Fail(CatalogueError::kReadingDirectoryInformation, in.pos);
            // The media count must still follow.
            if (in.AtEnd()) return Fail(CatalogueError::kInvalidInformation, in.pos);
            DirectoryRecord record;
            record.load(bytes);
            // Only the name is taken from the stored record; number and flag are set anew. A
            // repeated name adds nothing, so the list can be shorter than directory_count: names
            // A, B, a, C leave C with number 3.
            AddDirectoryRecord(image.directories, record.name);
        }
    }

    std::array<uint8_t, kMediaCountBytes> media_count{};
    if (!in.Read(media_count)) return Fail(CatalogueError::kReadingMediaCount, in.pos);
    // The count is one byte, so at most 255 records are read. With a count of 0 the loop and its
    // trailer check are skipped.
    for (unsigned i = 0; i < media_count[0]; ++i) {
        std::array<uint8_t, kSourceMediaRecordBytes> bytes{};
        if (!in.Read(bytes)) return Fail(CatalogueError::kReadingMediaInformation, in.pos);
        // The trailer must still follow.
        if (in.AtEnd()) return Fail(CatalogueError::kInvalidMediaInformation, in.pos);
        SourceMediaRecord record;
        record.load(bytes);
        bool duplicate = false;
        for (const auto& known : image.source_media) {
            if (SameCatalogueText(known.disk_name, record.disk_name)) duplicate = true;
        }
        if (duplicate) continue;
        // The number is counted from the records kept, so number n stays at index n - 1. Disk
        // names A, B, A, C give A 1, B 2 and C 3.
        record.number = static_cast<uint16_t>(image.source_media.size() + 1);
        record.link = 0;
        image.source_media.push_back(std::move(record));
    }

    // A failed close discards the image even though every record was read.
    if (file.close && !file.close()) return Fail(CatalogueError::kUnableToCloseSource, in.pos);
    return image;
}

// The order of the parts must match LoadCatalogue, which finds each one only by where the previous
// one ended. The counts take 16 and 8 bits, so the caller must pass no more than 255 source media,
// and no more than 500 directories if the result is to load again.
std::vector<uint8_t> StoreCatalogue(const CatalogueImage& image) {
    std::vector<uint8_t> out = BlockHeader(kCatalogueBlockName);
    // The size covers the header already in out, so the appends below need no further allocation.
    out.reserve(CatalogueSizeBytes(image.files.size(), image.directories.size(),
                                   image.source_media.size()));
    for (const auto& r : image.files) Append(out, r.store());
    Append(out, image.product.store());
    Append(out, image.media_naming.store());
    const size_t directories = image.directories.size();
    // Low byte first, as the load reads it: 300 directories are stored as 2C 01.
    out.push_back(static_cast<uint8_t>(directories & 0xFF));
    out.push_back(static_cast<uint8_t>(directories >> 8));
    for (const auto& d : image.directories) Append(out, d.store());
    out.push_back(static_cast<uint8_t>(image.source_media.size()));
    for (const auto& m : image.source_media) Append(out, m.store());
    return out;
}

// Added to the catalogue's position, this gives the records_end at which the load stops reading
// file records. The count is widened first so that the product is computed in 64 bits.
uint64_t CatalogueRecordsBytes(size_t files) {
    return kCatalogueHeaderBytes + uint64_t{files} * kFileRecordBytes;
}

// This has one term for each part StoreCatalogue writes, so a change to the stored layout must be
// made in both.
uint64_t CatalogueSizeBytes(size_t files, size_t directories, size_t source_media) {
    return CatalogueRecordsBytes(files) + kProductRecordBytes + kMediaNamingBytes +
           kDirectoryCountBytes + uint64_t{directories} * kDirectoryRecordBytes + kMediaCountBytes +
           uint64_t{source_media} * kSourceMediaRecordBytes;
}

// The first match wins. 0 can stand for no match because numbering starts at 1.
uint16_t FindDirectoryRecord(const std::vector<DirectoryRecord>& directories,
                             std::string_view name) {
    for (const auto& record : directories) {
        if (SameCatalogueText(record.name, name)) return record.number;
    }
    return 0;
}

uint16_t AddDirectoryRecord(std::vector<DirectoryRecord>& directories, std::string_view name) {
    if (uint16_t known = FindDirectoryRecord(directories, name); known != 0) return known;
    DirectoryRecord record;
    record.name = std::string(name.substr(0, kLongTextChars));
    // Taken before the append: with 4 directories the new one gets number 5 and lands at index 4,
    // where DirectoryRecordByNumber looks for it.
    record.number = static_cast<uint16_t>(directories.size() + 1);
    record.create_before_use = kCreateBeforeUse;
    directories.push_back(std::move(record));
    // The local record has been moved from, so the number is read from the stored one.
    return directories.back().number;
}

// The pointer is valid only until the image's directory list grows or the image is destroyed.
const DirectoryRecord* DirectoryRecordByNumber(const CatalogueImage& image, uint32_t number) {
    if (number == 0 || number > image.directories.size()) return nullptr;
    return &image.directories[number - 1];
}

}  // namespace kvx::codec

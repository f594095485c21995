// Field-by-field load and store of the catalogue records and the package trailer.
#include "library/codec/records.h"
#include "text/ascii.h"

#include <algorithm>
#include <cctype>

namespace kvx::codec {

// Converts catalogue records and the package trailer between their fixed-size byte form and
// structs. ByteReader and ByteWriter are cursors whose position alone decides where a field lies;
// no field has an offset of its own. Each load and its store must therefore name the same fields,
// in the same order and widths, or everything after the difference shifts. SameCatalogueText is
// separate from the cursors and compares text without regard to ASCII case or outer blanks.
uint8_t ByteReader::U8() {
    uint8_t v = pos < bytes.size() ? bytes[pos] : 0;
    // The position advances even when the byte was past the end, so following reads also yield
    // zeros.
    ++pos;
    return v;
}

uint16_t ByteReader::U16() {
    // Separate statements fix the order of the two reads; within one expression it would be
    // unspecified. Bytes 34h 12h give 1234h.
    uint16_t lo = U8();
    uint16_t hi = U8();
    return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t ByteReader::U32() {
    uint32_t lo = U16();
    uint32_t hi = U16();
    return lo | (hi << 16);
}

std::string ByteReader::Text(size_t chars) {
    // U8 also steps over the length byte, leaving pos at the first character.
    size_t length = std::min<size_t>(U8(), chars);
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        size_t at = pos + i;
        text.push_back(static_cast<char>(at < bytes.size() ? bytes[at] : 0));
    }
    // The full width is skipped whatever the length: with chars = 12 and a length byte of 3, three
    // characters are returned and the cursor has moved 13 bytes.
    pos += chars;
    return text;
}

void ByteWriter::U8(uint8_t v) {
    // Bytes beyond the span are dropped while pos still counts them.
    if (pos < bytes.size()) bytes[pos] = v;
    ++pos;
}

void ByteWriter::U16(uint16_t v) {
    U8(static_cast<uint8_t>(v & 0xFF));
    U8(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
}

void ByteWriter::Text(std::string_view text, size_t chars) {
    size_t length = std::min(text.size(), chars);
    // The length must fit one byte; the widest field used here has 80 characters.
    U8(static_cast<uint8_t>(length));
    // Writing all positions, not just the text, keeps the next field at its fixed place.
    for (size_t i = 0; i < chars; ++i) U8(i < length ? static_cast<uint8_t>(text[i]) : 0);
}

namespace {

// Little-endian fields at fixed offsets of a record whose size is known.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// The fields at their offsets, read straight from the record (catalogues of tens of
// thousands of records are read at start-up).
void FileRecord::load(std::span<const uint8_t, kFileRecordBytes> bytes) {
    const uint8_t* p = bytes.data();
    marker = p[0];
    data_offset = Le32(p + 1);
    packing_type = p[5];
    constexpr size_t kNameAt = 6;
    const uint8_t* name_end = std::find(p + kNameAt, p + kNameAt + kFileNameFieldBytes, 0);
    name.assign(p + kNameAt, name_end);
    constexpr size_t kAfterName = kNameAt + kFileNameFieldBytes;
    attributes = p[kAfterName];
    compressed_size = Le32(p + kAfterName + 1);
    dos_date = Le16(p + kAfterName + 5);
    dos_time = Le16(p + kAfterName + 7);
    crc16 = Le16(p + kAfterName + 9);
    part_number = p[kAfterName + 11];
    source_media = p[kAfterName + 12];
    reserved = p[kAfterName + 13];
    original_size = Le32(p + kAfterName + 14);
    constexpr size_t kGroupsAt = kAfterName + 18;
    std::copy_n(p + kGroupsAt, kGroupSlots, member_groups.begin());
    std::copy_n(p + kGroupsAt + kGroupSlots, kGroupSlots, required_groups.begin());
    constexpr size_t kDirectoryAt = kGroupsAt + 2 * kGroupSlots;
    directory_number = Le16(p + kDirectoryAt);
    default_handling = p[kDirectoryAt + 2];
    queued_handling = p[kDirectoryAt + 3];
    static_assert(kDirectoryAt + 4 == kFileRecordBytes);
}

std::array<uint8_t, kFileRecordBytes> FileRecord::store() const {
    std::array<uint8_t, kFileRecordBytes> out{};
    ByteWriter w{out};
    w.U8(marker);
    w.U32(data_offset);
    w.U8(packing_type);
    // The name is followed by a zero byte within its 13-byte field.
    for (size_t i = 0; i < kFileNameFieldBytes; ++i) {
        // The limit of 12 characters keeps the thirteenth byte zero however long name is, so load
        // always finds an end within the field.
        w.U8(i < name.size() && i < kFileNameMaxChars ? static_cast<uint8_t>(name[i]) : 0);
    }
    w.U8(attributes);
    w.U32(compressed_size);
    w.U16(dos_date);
    w.U16(dos_time);
    w.U16(crc16);
    w.U8(part_number);
    w.U8(source_media);
    w.U8(reserved);
    w.U32(original_size);
    for (auto g : member_groups) w.U8(g);
    for (auto g : required_groups) w.U8(g);
    w.U16(directory_number);
    w.U8(default_handling);
    w.U8(queued_handling);
    return out;
}

// The fields fill the record exactly: three texts of 81 bytes, two single bytes, a 4-byte number
// and a 14-byte text make 263.
void ProductRecord::load(std::span<const uint8_t, kProductRecordBytes> bytes) {
    ByteReader r{bytes};
    product_name = r.Text(kLongTextChars);
    version_text = r.Text(kLongTextChars);
    script_name = r.Text(kLongTextChars);
    disk_id_check = r.U8();
    drive_requirement = r.U8();
    installation_size = r.I32();
    default_directory = r.Text(kDefaultDirectoryChars);
}

std::array<uint8_t, kProductRecordBytes> ProductRecord::store() const {
    std::array<uint8_t, kProductRecordBytes> out{};
    ByteWriter w{out};
    w.Text(product_name, kLongTextChars);
    w.Text(version_text, kLongTextChars);
    w.Text(script_name, kLongTextChars);
    w.U8(disk_id_check);
    w.U8(drive_requirement);
    w.I32(installation_size);
    w.Text(default_directory, kDefaultDirectoryChars);
    return out;
}

// One 81-byte text and two 13-byte texts add up to the 107 bytes of the record.
void MediaNaming::load(std::span<const uint8_t, kMediaNamingBytes> bytes) {
    ByteReader r{bytes};
    disk_name_pattern = r.Text(kLongTextChars);
    base_name = r.Text(kShortTextChars);
    volume_label_pattern = r.Text(kShortTextChars);
}

std::array<uint8_t, kMediaNamingBytes> MediaNaming::store() const {
    std::array<uint8_t, kMediaNamingBytes> out{};
    ByteWriter w{out};
    w.Text(disk_name_pattern, kLongTextChars);
    w.Text(base_name, kShortTextChars);
    w.Text(volume_label_pattern, kShortTextChars);
    return out;
}

void DirectoryRecord::load(std::span<const uint8_t, kDirectoryRecordBytes> bytes) {
    ByteReader r{bytes};
    name = r.Text(kLongTextChars);
    number = r.U16();
    create_before_use = r.U8();
    // The link is loaded and stored like any other field, so a record passes through load and
    // store with its four bytes unchanged.
    link = r.U32();
}

std::array<uint8_t, kDirectoryRecordBytes> DirectoryRecord::store() const {
    std::array<uint8_t, kDirectoryRecordBytes> out{};
    ByteWriter w{out};
    w.Text(name, kLongTextChars);
    w.U16(number);
    w.U8(create_before_use);
    w.U32(link);
    return out;
}

// The widths 81 + 2 + 13 + 13 + 4 + 4 make up the 117 bytes.
void SourceMediaRecord::load(std::span<const uint8_t, kSourceMediaRecordBytes> bytes) {
    ByteReader r{bytes};
    disk_name = r.Text(kLongTextChars);
    number = r.U16();
    volume_label = r.Text(kShortTextChars);
    required_file = r.Text(kShortTextChars);
    spare = r.U32();
    link = r.U32();
}

std::array<uint8_t, kSourceMediaRecordBytes> SourceMediaRecord::store() const {
    std::array<uint8_t, kSourceMediaRecordBytes> out{};
    ByteWriter w{out};
    w.Text(disk_name, kLongTextChars);
    w.U16(number);
    w.Text(volume_label, kShortTextChars);
    w.Text(required_file, kShortTextChars);
    w.U32(spare);
    w.U32(link);
    return out;
}

void PackageTrailer::load(std::span<const uint8_t, kPackageTrailerBytes> bytes) {
    ByteReader r{bytes};
    // The marker is loaded without being checked; callers use HasMarker. Text caps the length byte
    // at 12, so a larger one still matches if the characters do, while a smaller one shortens the
    // text and fails.
    marker = r.Text(kTrailerMarker.size());
    script_pos = r.I32();
    records_end = r.U32();
    library_pos = r.U32();
    catalogue_pos = r.U32();
}

std::array<uint8_t, kPackageTrailerBytes> PackageTrailer::store() const {
    std::array<uint8_t, kPackageTrailerBytes> out{};
    ByteWriter w{out};
    w.Text(marker, kTrailerMarker.size());
    // The signed position is written through its unsigned bit pattern, which I32 in load turns
    // back into the same value.
    w.I32(script_pos);
    w.U32(records_end);
    w.U32(library_pos);
    w.U32(catalogue_pos);
    return out;
}

bool SameCatalogueText(std::string_view a, std::string_view b) {
    // Upper-casing of the 8-bit texts touches ASCII letters only.
    return EqualNoCase(TrimBlanks(a), TrimBlanks(b));
}

}  // namespace kvx::codec

// The fixed-size records of a library catalogue and of the package trailer, shared by the
// installer and korvanex-pack. Each record has one load() and one store() that read and
// write its fields in on-disk order; all numbers are little-endian, and a text field of n+1
// bytes is a length byte (0..n) followed by n character positions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvx::codec {

inline constexpr size_t kFileRecordBytes = 47;
inline constexpr size_t kProductRecordBytes = 263;
inline constexpr size_t kMediaNamingBytes = 107;
inline constexpr size_t kDirectoryRecordBytes = 88;
inline constexpr size_t kSourceMediaRecordBytes = 117;
inline constexpr size_t kPackageTrailerBytes = 29;

// First byte of every FileRecord.
inline constexpr uint8_t kFileRecordMarker = 0x1A;

// Handling byte: the low four bits are the ReplacementCode, bit 80h the InquiryFlag.
inline constexpr uint8_t kReplaceIfNewer = 1;
inline constexpr uint8_t kReplaceAlways = 2;
inline constexpr uint8_t kKeepExisting = 4;
inline constexpr uint8_t kInquiryFlag = 0x80;
inline constexpr uint8_t kReplacementCodeMask = 0x0F;

// DOS attribute bits of a member.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrArchive = 0x20;

// Widths of the text fields (characters, without the length byte).
inline constexpr size_t kLongTextChars = 80;       // 81-byte fields
inline constexpr size_t kShortTextChars = 12;      // 13-byte fields
inline constexpr size_t kFileNameFieldBytes = 13;  // zero-terminated 8.3 name
inline constexpr size_t kFileNameMaxChars = 12;
inline constexpr size_t kDefaultDirectoryChars = 13;  // 14-byte field
inline constexpr size_t kGroupSlots = 3;

// Trailer marker: a length byte 12 and these characters.
inline constexpr std::string_view kTrailerMarker = "934730434875";

// Little-endian cursor over a record's bytes. Reads past the end yield zeros; records are
// always handed complete spans of their fixed size, so this never happens in practice.
struct ByteReader {
    std::span<const uint8_t> bytes;
    size_t pos = 0;

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // A text field of chars+1 bytes; a length byte above chars counts as chars.
    std::string Text(size_t chars);
    void Skip(size_t n) { pos += n; }
};

struct ByteWriter {
    std::span<uint8_t> bytes;
    size_t pos = 0;

    void U8(uint8_t v);
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    // Writes a text field of chars+1 bytes; longer text is cut, unused positions are zero.
    void Text(std::string_view text, size_t chars);
    void Skip(size_t n) { pos += n; }
};

struct FileRecord {
    uint8_t marker = kFileRecordMarker;
    uint32_t data_offset = 0;
    uint8_t packing_type = 0;
    std::string name;  // up to the zero byte of the 13-byte field
    uint8_t attributes = 0;
    uint32_t compressed_size = 0;
    uint16_t dos_date = 0;
    uint16_t dos_time = 0;
    uint16_t crc16 = 0;
    uint8_t part_number = 0;
    uint8_t source_media = 0;
    uint8_t reserved = 0;
    uint32_t original_size = 0;
    std::array<uint8_t, kGroupSlots> member_groups{};
    std::array<uint8_t, kGroupSlots> required_groups{};
    uint16_t directory_number = 0;
    uint8_t default_handling = 0;
    uint8_t queued_handling = 0;

    void load(std::span<const uint8_t, kFileRecordBytes> bytes);
    std::array<uint8_t, kFileRecordBytes> store() const;
};

struct ProductRecord {
    std::string product_name;
    std::string version_text;
    std::string script_name;
    uint8_t disk_id_check = 0;
    uint8_t drive_requirement = 0;
    int32_t installation_size = 0;
    std::string default_directory;

    void load(std::span<const uint8_t, kProductRecordBytes> bytes);
    std::array<uint8_t, kProductRecordBytes> store() const;
};

struct MediaNaming {
    std::string disk_name_pattern;
    std::string base_name;
    std::string volume_label_pattern;

    void load(std::span<const uint8_t, kMediaNamingBytes> bytes);
    std::array<uint8_t, kMediaNamingBytes> store() const;
};

struct DirectoryRecord {
    std::string name;
    uint16_t number = 0;
    uint8_t create_before_use = 0;
    uint32_t link = 0;  // meaningless on disk

    void load(std::span<const uint8_t, kDirectoryRecordBytes> bytes);
    std::array<uint8_t, kDirectoryRecordBytes> store() const;
};

struct SourceMediaRecord {
    std::string disk_name;
    uint16_t number = 0;
    std::string volume_label;
    std::string required_file;
    uint32_t spare = 0;
    uint32_t link = 0;  // meaningless on disk

    void load(std::span<const uint8_t, kSourceMediaRecordBytes> bytes);
    std::array<uint8_t, kSourceMediaRecordBytes> store() const;
};

// The 29 bytes at the end of a package or of library part 001.
struct PackageTrailer {
    std::string marker{kTrailerMarker};
    int32_t script_pos = 0;      // S: the ScriptBlock, 0 = no script
    uint32_t records_end = 0;    // E: end of the catalogue's file records
    uint32_t library_pos = 0;    // L: the "[PVL]" header, 0 = library not in this file
    uint32_t catalogue_pos = 0;  // P: the "[PVM]" header

    bool HasMarker() const { return marker == kTrailerMarker; }
    void load(std::span<const uint8_t, kPackageTrailerBytes> bytes);
    std::array<uint8_t, kPackageTrailerBytes> store() const;
};

// Text comparison of the catalogue: letter case and leading and trailing blanks ignored.
bool SameCatalogueText(std::string_view a, std::string_view b);

}  // namespace kvx::codec

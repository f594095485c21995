// Catalogue records and the package layout: field offsets, text fields, round trips, the
// script scrambling and line reader, trailer reading and the TrailerScan.
#include "library/codec/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/codec/package_layout.h"

namespace kvx::codec {
namespace {

// From offset 30 on, a stored byte equals its own offset (0x1E at 30, 0x2E at 46), except
// default_handling at 45. The bytes within a number differ, so a wrong byte order shows.
codec::FileRecord SampleFileRecord() {
    FileRecord r;
    r.data_offset = 0x04030201;
    r.packing_type = 0xD0;
    r.name = "README.TXT";
    r.attributes = 0x21;
    r.compressed_size = 0x14131211;
    r.dos_date = 0x1817;
    r.dos_time = 0x1A19;
    r.crc16 = 0x1C1B;
    r.part_number = 0x1E;
    r.source_media = 0x1F;
    r.reserved = 0x20;
    r.original_size = 0x24232221;
    r.member_groups = {0x25, 0x26, 0x27};
    r.required_groups = {0x28, 0x29, 0x2A};
    r.directory_number = 0x2C2B;
    r.default_handling = 0x82;
    r.queued_handling = 0x2E;
    return r;
}

TEST(FileRecord, FieldsSitAtTheirOffsets) {
    auto bytes = SampleFileRecord().store();
    struct Field {
        size_t offset;
        uint8_t value;
    };
    // The 0x1A at offset 0 is not set by the sample. The name has no length byte: README.TXT fills
    // 6 to 15, and zeros follow up to 18. Numbers are stored low byte first, so compressed_size
    // 0x14131211 puts 0x11 at 20 and 0x14 at 23.
    const Field fields[] = {
        {0, 0x1A},  {1, 0x01},  {4, 0x04},  {5, 0xD0},  {6, 'R'},   {14, 'X'},  {15, 'T'},
        {16, 0},    {18, 0},    {19, 0x21}, {20, 0x11}, {23, 0x14}, {24, 0x17}, {25, 0x18},
        {26, 0x19}, {27, 0x1A}, {28, 0x1B}, {29, 0x1C}, {30, 0x1E}, {31, 0x1F}, {32, 0x20},
        {33, 0x21}, {36, 0x24}, {37, 0x25}, {39, 0x27}, {40, 0x28}, {42, 0x2A}, {43, 0x2B},
        {44, 0x2C}, {45, 0x82}, {46, 0x2E},
    };
    for (const Field& f : fields) EXPECT_EQ(bytes[f.offset], f.value) << "offset " << f.offset;
}

TEST(FileRecord, RoundTripAndNameEndsAtZero) {
    FileRecord original = SampleFileRecord();
    auto bytes = original.store();
    FileRecord loaded;
    loaded.load(bytes);
    EXPECT_EQ(loaded.store(), bytes);
    EXPECT_EQ(loaded.name, "README.TXT");
    EXPECT_EQ(loaded.crc16, original.crc16);

    // Bytes after the zero are not interpreted; a field without a zero gives 13 characters.
    bytes[6] = 'A';
    bytes[7] = 0;
    bytes[8] = 'Z';
    loaded.load(bytes);
    EXPECT_EQ(loaded.name, "A");
    // Offsets 6 to 18 are the whole name field; loading must stop there and not run on into the
    // attributes at 19.
    for (size_t i = 6; i < 19; ++i) bytes[i] = 'Q';
    loaded.load(bytes);
    EXPECT_EQ(loaded.name, std::string(13, 'Q'));
}

TEST(TextFields, LengthByteLimitsAndStoreCuts) {
    ProductRecord p;
    p.product_name = std::string(100, 'x');    // cut to 80 on store
    p.default_directory = "ABCDEFGHIJKLMNOP";  // cut to 13
    p.installation_size = -2;
    auto bytes = p.store();
    // The length byte holds the cut length, not 100. With its 80 characters the field ends at 80,
    // so byte 81, changed below, is the length byte of version_text.
    EXPECT_EQ(bytes[0], 80);
    EXPECT_EQ(bytes[249], 13);
    ProductRecord q;
    q.load(bytes);
    EXPECT_EQ(q.product_name, std::string(80, 'x'));
    EXPECT_EQ(q.default_directory, "ABCDEFGHIJKLM");
    EXPECT_EQ(q.installation_size, -2);

    // A length byte beyond the field counts as the full width.
    bytes[81] = 200;
    q.load(bytes);
    EXPECT_EQ(q.version_text.size(), kLongTextChars);
}

TEST(Records, EveryRecordRoundTrips) {
    // The records here are filled by position, so the order of the struct's fields matters: 3 is
    // drive_requirement and 123456 is installation_size.
    ProductRecord p{"Name", "1.0", "S.INF", 1, 3, 123456, "DIR"};
    ProductRecord p2;
    p2.load(p.store());
    EXPECT_EQ(p2.store(), p.store());
    EXPECT_EQ(p2.drive_requirement, 3);
    EXPECT_EQ(p2.installation_size, 123456);

    MediaNaming n{"Disk #", "BASE", "LBL#"};
    MediaNaming n2;
    n2.load(n.store());
    EXPECT_EQ(n2.base_name, "BASE");
    EXPECT_EQ(n.store()[81], 4);  // base name field starts at 81

    DirectoryRecord d{"\\SUB", 7, 2, 0};
    DirectoryRecord d2;
    d2.load(d.store());
    EXPECT_EQ(d2.name, "\\SUB");
    EXPECT_EQ(d2.number, 7);
    EXPECT_EQ(d.store()[83], 2);

    SourceMediaRecord m{"Disk 1", 3, "LABEL", "TAG.ID", 0, 0};
    auto mb = m.store();
    SourceMediaRecord m2;
    m2.load(mb);
    EXPECT_EQ(m2.volume_label, "LABEL");
    EXPECT_EQ(m2.required_file, "TAG.ID");
    // LABEL has 5 characters and TAG.ID 6; the label's field runs from 83 to 95, a length byte and
    // 12 characters.
    EXPECT_EQ(mb[83], 5);
    EXPECT_EQ(mb[96], 6);
}

TEST(PackageTrailer, LayoutAndBlankForm) {
    PackageTrailer t;
    t.script_pos = 1531;
    t.records_end = 0x11223344;
    t.library_pos = 1658;
    t.catalogue_pos = 20895;
    auto bytes = t.store();
    // A length byte and 12 digits take offsets 0 to 12, then four positions of 4 bytes follow, low
    // byte first, 29 bytes in all. 1531 is 5 * 256 + 251, so 251 is at 13 and 5 at 14.
    EXPECT_EQ(bytes[0], 12);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 13), "934730434875");
    EXPECT_EQ(bytes[13], 1531 & 0xFF);
    EXPECT_EQ(bytes[14], 1531 >> 8);
    EXPECT_EQ(bytes[17], 0x44);
    EXPECT_EQ(bytes[20], 0x11);
    PackageTrailer back;
    back.load(bytes);
    EXPECT_TRUE(back.HasMarker());
    EXPECT_EQ(back.catalogue_pos, 20895u);

    std::vector<uint8_t> file(50, 'x');
    EXPECT_FALSE(EndsWithBlankTrailer(file));
    auto blank = BlankTrailer().store();
    file.insert(file.end(), blank.begin(), blank.end());
    EXPECT_TRUE(EndsWithBlankTrailer(file));
    for (size_t i = 13; i < 29; ++i) EXPECT_EQ(blank[i], 0);
}

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Script, ScramblingIsXorWithTheKey) {
    auto data = Bytes("AB\r\n");
    auto s = Scrambled(data);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], 'A' ^ 0xB7);
    EXPECT_EQ(s[2], '\r' ^ 0xB7);
    // XOR with the same key a second time gives the data back, so one function scrambles and
    // unscrambles.
    ScrambleInPlace(s);
    EXPECT_EQ(s, data);
}

TEST(Script, LineReaderCases) {
    struct Case {
        const char* what;
        std::string plain;
        std::vector<std::string> lines;
    };
    // A line counts as ended if a byte follows its carriage return. TAIL has no carriage return
    // and "AB\r" has it on the last byte, so both read as an empty line and their text is lost.
    const Case cases[] = {
        {"two lines", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
        {"unterminated fragment reads as an empty line", "ONE\r\nTAIL", {"ONE", ""}},
        {"empty data", "", {}},
        {"one byte is already at the end", "X", {}},
        {"empty lines kept", "\r\n\r\nA\r\n", {"", "", "A"}},
        {"carriage return on the last byte is not found", "AB\r", {""}},
        {"long line cut", std::string(300, 'L') + "\r\n", {std::string(255, 'L')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadScriptLines(Scrambled(Bytes(c.plain))), c.lines);
    }
}

TEST(Script, DataLength) {
    // 1658 - 1531 = 127, less 9, gives 118; with a library position the file size does not enter
    // the result.
    EXPECT_EQ(ScriptDataLength(1531, 1658, 22376), 118u);
    // Without a library block the data runs up to the last 16 bytes.
    EXPECT_EQ(ScriptDataLength(100, 0, 1000), 1000u - 16 - 100 - 9);
    EXPECT_FALSE(ScriptDataLength(0, 0, 1000).has_value());
    EXPECT_FALSE(ScriptDataLength(2000, 0, 1000).has_value());
}

TEST(Script, HeaderComparison) {
    EXPECT_TRUE(IsBlockHeader(BlockHeader("[SCRIPT]"), kScriptBlockName));
    EXPECT_TRUE(IsBlockHeader(BlockHeader("[script]"), kScriptBlockName));
    EXPECT_TRUE(IsBlockHeader(BlockHeader(" [PVM]"), kCatalogueBlockName));
    EXPECT_FALSE(IsBlockHeader(BlockHeader("[SCRIPX]"), kScriptBlockName));
    EXPECT_FALSE(IsBlockHeader({}, kScriptBlockName));
}

// A file of filler bytes with a trailer whose marker ends at marker_end.
std::vector<uint8_t> FileWithMarker(size_t size, size_t marker_end, uint8_t filler) {
    std::vector<uint8_t> file(size, filler);
    PackageTrailer t;
    t.catalogue_pos = 4242;
    auto bytes = t.store();
    // The marker with its length byte is 13 bytes long and 16 bytes of positions follow it, so
    // marker_end must lie between 13 and size - 16, or the copy would leave the buffer.
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(marker_end - 13));
    return file;
}

TEST(Trailer, ReadAtTheEnd) {
    auto file = FileWithMarker(5000, 5000 - 16, 0);
    auto t = ReadTrailerAt(MemorySource(file));
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->HasMarker());
    EXPECT_EQ(t->catalogue_pos, 4242u);
    EXPECT_FALSE(ReadTrailerAt(MemorySource(std::span(file).first(20))).has_value());
}

TEST(Trailer, ScanFindsTheMarker) {
    struct Case {
        const char* what;
        size_t size;
        size_t marker_end;
        // Counted from the marker's end to the end of the file: 10529 - 10013 = 516. ReadTrailerAt
        // takes the same distance.
        std::optional<uint64_t> distance;
    };
    // The windows overlap by 2000 - 1987 = 13 bytes, the marker's length. In the straddling case
    // the marker covers 7992 to 8004 and the first window starts at 8000, so the marker is whole
    // only in the second, 6013 to 8012.
    const Case cases[] = {
        {"500 bytes appended", 10029 + 500, 10029 - 16, 516},
        {"in the first window", 9000, 8500, 500},
        // The first window is [size-2000, size); the second starts 1987 bytes earlier. A
        // marker ending 5 bytes into the first window straddles the two.
        {"straddling two windows", 10000, 8005, 1995},
        {"far back", 50000, 6000, 44000},
        {"inside the first 2000 bytes", 10000, 1500, std::nullopt},
        {"file too short to scan", 3900, 3800, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = FileWithMarker(c.size, c.marker_end, 0x1A);
        EXPECT_EQ(TrailerScan(MemorySource(file)), c.distance);
        if (c.distance) {
            auto t = ReadTrailerAt(MemorySource(file), *c.distance);
            ASSERT_TRUE(t.has_value());
            EXPECT_EQ(t->catalogue_pos, 4242u);
        }
    }
}

TEST(Trailer, ScanSkipsNearMisses) {
    // The filler is the marker's first digit, so nearly every byte looks like a possible start.
    auto file = FileWithMarker(9000, 6000, '9');
    // A "93" that is not the marker, after the real one.
    const std::string decoy = "9347304348";
    // The decoy holds the marker's first ten digits and differs at the eleventh, where filler
    // follows. The real marker ends at 6000, hence 9000 - 6000 = 3000.
    std::copy(decoy.begin(), decoy.end(), file.begin() + 8000);
    EXPECT_EQ(TrailerScan(MemorySource(file)), 3000u);
}

}  // namespace
}  // namespace kvx::codec

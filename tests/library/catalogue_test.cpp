// ReadCatalogue against the library vectors (what library.json says a reader must find),
// every load error on corrupted catalogues, and the catalogue's lookups.
#include "library/catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library/codec/package_layout.h"
#include "library/codec/packing.h"
#include "tests/pack/mini_json.h"

namespace kvx::library {
namespace {

using testing::Json;

// The macro has to reach the compiler as a string literal. The paths below add their own leading
// slash, so its value needs none at the end.
const std::string kVectors = KORVANEX_VECTORS_DIR;

// Parses with base 16, so "B7" gives 183. The result is not limited to one byte: the four-digit
// crc16 texts go through here too. std::stoul throws on text that does not start as a hexadecimal
// number, which ends the test as a failure.
unsigned HexByte(const std::string& text) {
    return std::stoul(text, nullptr, 16);
}

// Reads the catalogue of one vector file the way the loader does: trailer at the end,
// then ReadCatalogue with its positions.
struct LoadedVector {
    // Kept after loading because the tests compare the size of the whole file and read the script
    // block straight from these bytes.
    std::vector<uint8_t> bytes;
    codec::PackageTrailer trailer;
    LibraryCatalogue catalogue;
    // Stays kNone when no trailer is found, as ReadCatalogue is then not called. Such a run is
    // already marked as failed by the EXPECT in LoadVector, so kNone alone does not prove that a
    // catalogue was read.
    CatalogueError error = CatalogueError::kNone;
};

LoadedVector LoadVector(const std::string& path) {
    LoadedVector v;
    v.bytes = testing::ReadBinaryFile(path);
    auto source = codec::MemorySource(v.bytes);
    auto trailer = codec::ReadTrailerAt(source);
    EXPECT_TRUE(trailer.has_value());
    // EXPECT lets the function go on, and ASSERT cannot be used in a function that returns a
    // value. This return keeps the empty optional from being dereferenced below.
    if (!trailer) return v;
    v.trailer = *trailer;
    // A library position of 0 means that there is no library block in the file, which is the case
    // for library parts. Any other value marks the package form. The values follow the field order
    // of CatalogueLocation.
    CatalogueLocation where{v.trailer.library_pos != 0, v.trailer.library_pos,
                            v.trailer.catalogue_pos, v.trailer.records_end};
    v.error = ReadCatalogue(source, where, v.catalogue);
    return v;
}

// Compares a loaded catalogue with the JSON description, first the members, then the product,
// media naming, directories and source media. It returns void because the ASSERT macros need that.
// A failed ASSERT leaves only this function, and the calling test goes on with its next statement.
void ExpectCatalogueMatches(const LibraryCatalogue& cat, const Json& expected) {
    const Json& members = expected["members"];
    // Has to stop here on a difference, since the loop indexes file_entries by the number of
    // described members.
    ASSERT_EQ(cat.file_entries.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const Json& m = members[i];
        const FileEntry& e = cat.file_entries[i];
        SCOPED_TRACE(m["name"].Str());
        const codec::FileRecord& r = e.record;
        // Entry numbers start at 1: the entry at index 0 has number 1. FileEntryByNumber relies on
        // the same numbering.
        EXPECT_EQ(e.entry_number, i + 1);
        EXPECT_EQ(r.marker, codec::kFileRecordMarker);
        EXPECT_EQ(FileNameOf(e), m["name"].Str());
        EXPECT_EQ(r.packing_type, HexByte(m["packing_type"].Str()));
        // The CRC flag is a bit within packing_type, so the description gives it twice: as part of
        // the hexadecimal byte and as a boolean of its own.
        EXPECT_EQ((r.packing_type & codec::kCrcCheckFlag) != 0, m["crc_check"].Bool());
        const std::string& method = m["method"].Str();
        auto kind = codec::MethodOf(r.packing_type);
        // Any method text other than "lzw" and "window" is expected to be stored, so a new method
        // in the description needs its own branch here.
        EXPECT_EQ(kind, method == "lzw"      ? codec::PackMethod::kAdaptiveLzw
                        : method == "window" ? codec::PackMethod::kWindowHuffman
                                             : codec::PackMethod::kStored);
        EXPECT_EQ(r.compressed_size, m["compressed_size"].Int());
        EXPECT_EQ(r.original_size, m["original_size"].Int());
        EXPECT_EQ(r.crc16, HexByte(m["crc16"].Str()));
        EXPECT_EQ(r.data_offset, m["offset"].Int());
        EXPECT_EQ(r.part_number, m["part"].Int());
        EXPECT_EQ(r.source_media, m["media"].Int());
        EXPECT_EQ(r.attributes, m["attributes"].Int());
        EXPECT_EQ(r.dos_date, m["date"].Int());
        EXPECT_EQ(r.dos_time, m["time"].Int());
        // The group slots are compared one by one, unused ones included, so a value that lands in
        // the wrong slot shows up.
        for (size_t g = 0; g < codec::kGroupSlots; ++g) {
            EXPECT_EQ(r.member_groups[g], m["groups"][g].Int());
            EXPECT_EQ(r.required_groups[g], m["required_groups"][g].Int());
        }
        EXPECT_EQ(r.directory_number, m["directory"].Int());
        EXPECT_EQ(r.default_handling, m["default_handling"].Int());
        EXPECT_EQ(r.queued_handling, m["queued_handling"].Int());
        // These three belong to the entry, not to the record read from the file. A fresh load must
        // leave them at their idle values, with nothing queued.
        EXPECT_EQ(e.queued_directory, 0);
        EXPECT_EQ(e.queued_media, kNoQueuedMedia);
        EXPECT_EQ(e.last_buffer, 0);
        // The directory the member names, through the catalogue's numbering.
        const codec::DirectoryRecord* dir = DirectoryByNumber(cat, r.directory_number);
        // A member whose directory number finds no record is expected to have an empty
        // directory_name in the description. The null check turns that case into an empty string
        // instead of a crash.
        EXPECT_EQ(dir ? dir->name : std::string(), m["directory_name"].Str());
    }

    const Json& product = expected["product"];
    EXPECT_EQ(cat.product.product_name, product["name"].Str());
    EXPECT_EQ(cat.product.version_text, product["version"].Str());
    EXPECT_EQ(cat.product.script_name, product["script_name"].Str());
    // Compared as a number, not as a truth value, so the stored value itself has to survive the
    // reading.
    EXPECT_EQ(cat.product.disk_id_check, product["disk_id_check"].Int());
    EXPECT_EQ(cat.product.drive_requirement, product["drive_requirement"].Int());
    EXPECT_EQ(cat.product.installation_size, product["installation_size"].Int());
    EXPECT_EQ(cat.product.default_directory, product["default_directory"].Str());

    const Json& naming = expected["media_naming"];
    EXPECT_EQ(cat.media_naming.disk_name_pattern, naming["disk_name_pattern"].Str());
    EXPECT_EQ(cat.media_naming.base_name, naming["base_name"].Str());
    EXPECT_EQ(cat.media_naming.volume_label_pattern, naming["volume_label_pattern"].Str());

    const Json& dirs = expected["directories"];
    ASSERT_EQ(cat.directories.size(), dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_EQ(cat.directories[i].number, dirs[i]["number"].Int());
        EXPECT_EQ(cat.directories[i].name, dirs[i]["name"].Str());
        // The description holds no value for this flag; it is expected to be the same for every
        // directory after a load.
        EXPECT_EQ(cat.directories[i].create_before_use, kCreateBeforeUse);
    }
    const Json& media = expected["media"];
    // The media list gets the same guard as the members and directories: the sizes must agree
    // before the loop indexes both sides.
    ASSERT_EQ(cat.source_media.size(), media.size());
    for (size_t i = 0; i < media.size(); ++i) {
        EXPECT_EQ(cat.source_media[i].number, media[i]["number"].Int());
        EXPECT_EQ(cat.source_media[i].disk_name, media[i]["disk_name"].Str());
        EXPECT_EQ(cat.source_media[i].volume_label, media[i]["volume_label"].Str());
        EXPECT_EQ(cat.source_media[i].required_file, media[i]["required_file"].Str());
    }
}

TEST(ReadCatalogue, LibraryPartsVectorMatchesItsDescription) {
    Json expected = testing::ReadJsonFile(kVectors + "/library_parts/library.json");
    // Stops before the field checks on a load error and prints its text, as a half-read catalogue
    // would only add misleading failures.
    LoadedVector v = LoadVector(kVectors + "/library_parts/SAMPLE.001");
    ASSERT_EQ(v.error, CatalogueError::kNone) << CatalogueErrorText(v.error);
    // The one-letter keys stand for the positions compared below: S for script_pos, E for
    // records_end, L for library_pos and P for catalogue_pos. The case names further down use the
    // same letters.
    const Json& t = expected["trailer_of_part_001"];
    EXPECT_TRUE(v.trailer.HasMarker());
    EXPECT_EQ(v.trailer.script_pos, t["S"].Int());
    EXPECT_EQ(v.trailer.records_end, t["E"].Int());
    EXPECT_EQ(v.trailer.library_pos, t["L"].Int());
    EXPECT_EQ(v.trailer.catalogue_pos, t["P"].Int());
    EXPECT_EQ(v.bytes.size(), expected["part_sizes"]["SAMPLE.001"].Int());
    // The two flags are opposites here: a part has library position 0, so the reader must choose
    // the parts form.
    EXPECT_TRUE(v.catalogue.library_parts);
    EXPECT_FALSE(v.catalogue.library_in_package);
    ExpectCatalogueMatches(v.catalogue, expected);
}

TEST(ReadCatalogue, PackageVectorMatchesItsDescription) {
    Json expected = testing::ReadJsonFile(kVectors + "/library_package/library.json");
    LoadedVector v = LoadVector(kVectors + "/library_package/SETUP.EXE");
    ASSERT_EQ(v.error, CatalogueError::kNone) << CatalogueErrorText(v.error);
    const Json& t = expected["trailer"];
    EXPECT_EQ(v.trailer.script_pos, t["S"].Int());
    EXPECT_EQ(v.trailer.records_end, t["E"].Int());
    EXPECT_EQ(v.trailer.library_pos, t["L"].Int());
    EXPECT_EQ(v.trailer.catalogue_pos, t["P"].Int());
    EXPECT_EQ(v.bytes.size(), expected["size"].Int());
    EXPECT_TRUE(v.catalogue.library_in_package);
    ExpectCatalogueMatches(v.catalogue, expected);

    // The scrambled script between the "[SCRIPT]" header and the library block.
    ASSERT_EQ(expected["script_key"].Str(), "B7");
    // Widened to 64 bits so that adding the header length in the next check cannot wrap around.
    uint64_t s = v.trailer.script_pos;
    // Makes the two subspan calls below valid: taking a subspan beyond the end of a span is
    // undefined behaviour. The strict comparison also demands at least one byte after the header.
    ASSERT_LT(s + codec::kScriptHeaderBytes, v.bytes.size());
    EXPECT_TRUE(codec::IsBlockHeader(std::span(v.bytes).subspan(s, codec::kScriptHeaderBytes),
                                     codec::kScriptBlockName));
    // The length follows from where the script starts, where the library block starts and the file
    // size. It does not count the header, which is why the span below begins after
    // kScriptHeaderBytes.
    auto length =
        codec::ScriptDataLength(v.trailer.script_pos, v.trailer.library_pos, v.bytes.size());
    ASSERT_TRUE(length.has_value());
    auto lines =
        codec::ReadScriptLines(std::span(v.bytes).subspan(s + codec::kScriptHeaderBytes, *length));
    const Json& want = expected["script_data_lines"];
    // Without equal counts the loop could index past the end of the expected lines.
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], want[i].Str());
}

// --- A catalogue built in memory, to corrupt step by step ---

struct CatalogueSpec {
    // Chooses between a package, with filler and a PVL block in front, and a library part, which
    // starts directly with member data.
    bool in_package = true;
    size_t members = 2;
    // The second name equals the first once case and blanks are ignored, so the default spec
    // stores three directories and loads as two. The media names below have a duplicate of the
    // same kind.
    std::vector<std::string> directories = {"BIN", "bin ", "DATA"};
    std::vector<std::string> media = {"Disk 1", " DISK 1", "Disk 2"};
    std::string pvl = "[PVL]";
    std::string pvm = "[PVM]";
    // Changes only the count written to the file, not the records after it, so count and records
    // can be made to disagree.
    uint16_t directory_count_override = 0xFFFF;  // 0xFFFF: the real count
};

struct BuiltCatalogue {
    std::vector<uint8_t> bytes;
    // The positions handed to the reader. They are held apart from the trailer inside bytes, so a
    // test can falsify a position here without patching the trailer.
    CatalogueLocation where;
    size_t directories_end = 0;  // position after the last DirectoryRecord
    size_t media_end = 0;        // position after the last SourceMediaRecord
};

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes the blocks in the order the reader expects: PVL header and member data in a package, PVM
// header, file records, product record, media naming, directory count and records, media count and
// records, and the trailer. The positions are noted as the bytes grow, so they always match the
// spec.
BuiltCatalogue Build(const CatalogueSpec& spec) {
    BuiltCatalogue b;
    // The filler also keeps library_pos from being 0, which LoadVector takes as the sign of a
    // library part.
    b.bytes.assign(100, 0xEE);  // stands for the executable
    if (spec.in_package) {
        b.where.library_in_package = true;
        b.where.library_pos = static_cast<uint32_t>(b.bytes.size());
        Append(b.bytes, codec::BlockHeader(spec.pvl));
        b.bytes.insert(b.bytes.end(), 50, 0x55);  // member data
    } else {
        // Replaces the filler, so the catalogue of a part starts at offset 50. The library fields
        // of where keep their defaults.
        b.bytes.assign(50, 0x55);
    }
    b.where.catalogue_pos = static_cast<uint32_t>(b.bytes.size());
    Append(b.bytes, codec::BlockHeader(spec.pvm));
    for (size_t i = 0; i < spec.members; ++i) {
        codec::FileRecord r;
        r.name = "FILE" + std::to_string(i) + ".DAT";
        // Gives the records different values to check: FILE1.DAT gets 10. The offsets need not lie
        // within the 50 bytes of member data, since reading a catalogue does not unpack members.
        r.data_offset = static_cast<uint32_t>(i * 10);
        r.packing_type = codec::kPackStored;
        Append(b.bytes, r.store());
    }
    // The end of the file records is also the start of the product record. With no members it lies
    // right behind the PVM header.
    b.where.records_end = static_cast<uint32_t>(b.bytes.size());
    codec::ProductRecord product;
    product.product_name = "Product";
    Append(b.bytes, product.store());
    Append(b.bytes, codec::MediaNaming{}.store());
    uint16_t count = spec.directory_count_override != 0xFFFF
                         ? spec.directory_count_override
                         : static_cast<uint16_t>(spec.directories.size());
    // The count is two bytes, low byte first: 501 is 0x01F5 and is written as F5 01.
    b.bytes.push_back(static_cast<uint8_t>(count & 0xFF));
    b.bytes.push_back(static_cast<uint8_t>(count >> 8));
    for (const auto& name : spec.directories) {
        codec::DirectoryRecord d;
        d.name = name;
        d.number = 77;  // recomputed on reading
        Append(b.bytes, d.store());
    }
    b.directories_end = b.bytes.size();
    // The media count is a single byte, so a spec with more than 255 media would wrap here and no
    // longer match its records.
    b.bytes.push_back(static_cast<uint8_t>(spec.media.size()));
    for (const auto& name : spec.media) {
        codec::SourceMediaRecord m;
        m.disk_name = name;
        Append(b.bytes, m.store());
    }
    b.media_end = b.bytes.size();
    codec::PackageTrailer trailer;
    trailer.library_pos = b.where.library_pos;
    trailer.catalogue_pos = b.where.catalogue_pos;
    trailer.records_end = b.where.records_end;
    // The trailer also provides the bytes behind the last media record. The reader reports an
    // error when the file ends exactly there, so a valid catalogue needs something after it.
    Append(b.bytes, trailer.store());
    return b;
}

// Passes b.where and not the positions in the stored trailer, so changes that a test makes to
// where take effect.
CatalogueError Read(const BuiltCatalogue& b, LibraryCatalogue& cat) {
    return ReadCatalogue(codec::MemorySource(b.bytes), b.where, cat);
}

TEST(ReadCatalogue, BuiltCatalogueLoadsWithDuplicatesSkipped) {
    BuiltCatalogue b = Build({});
    LibraryCatalogue cat;
    ASSERT_EQ(Read(b, cat), CatalogueError::kNone);
    EXPECT_EQ(cat.file_entries.size(), 2u);
    EXPECT_EQ(cat.product.product_name, "Product");
    ASSERT_EQ(cat.directories.size(), 2u);
    EXPECT_EQ(cat.directories[1].name, "DATA");
    // DATA is the third stored record and carries the number 77, yet it gets 2: numbers are given
    // out in loading order after the duplicate has been dropped.
    EXPECT_EQ(cat.directories[1].number, 2);
    ASSERT_EQ(cat.source_media.size(), 2u);
    EXPECT_EQ(cat.source_media[1].disk_name, "Disk 2");
    EXPECT_EQ(cat.source_media[1].number, 2);
}

TEST(ReadCatalogue, NoFileRecordsWhenEEqualsPPlusSix) {
    CatalogueSpec spec;
    spec.members = 0;
    BuiltCatalogue b = Build(spec);
    // Confirms that the spec really produces an empty record range before the load is judged.
    ASSERT_EQ(b.where.records_end, b.where.catalogue_pos + codec::kCatalogueHeaderBytes);
    LibraryCatalogue cat;
    ASSERT_EQ(Read(b, cat), CatalogueError::kNone);
    EXPECT_TRUE(cat.file_entries.empty());
    EXPECT_EQ(cat.product.product_name, "Product");
}

TEST(ReadCatalogue, HeadersCompareWithoutCaseAndBlanks) {
    CatalogueSpec spec;
    // Only the case differs from the usual spelling, and Build writes these texts into the file
    // through BlockHeader.
    spec.pvl = "[pvl]";
    spec.pvm = "[Pvm]";
    LibraryCatalogue cat;
    EXPECT_EQ(Read(Build(spec), cat), CatalogueError::kNone);
}

TEST(ReadCatalogue, FiveHundredDirectoriesLoad) {
    CatalogueSpec spec;
    spec.directories.clear();
    // The names D0 to D499 all differ, so none is dropped as a duplicate and the last one gets
    // number 500. This is the largest accepted count: 501 is refused in the error cases below.
    for (int i = 0; i < 500; ++i) spec.directories.push_back("D" + std::to_string(i));
    LibraryCatalogue cat;
    ASSERT_EQ(Read(Build(spec), cat), CatalogueError::kNone);
    EXPECT_EQ(cat.directories.size(), 500u);
    EXPECT_EQ(cat.directories.back().number, 500);
}

// One way to spoil a catalogue. The spec shapes it while it is built, and corrupt changes the
// finished bytes or positions. Corrupt is null where the spec alone causes the error.
struct ErrorCase {
    const char* what;
    CatalogueSpec spec;
    std::function<void(BuiltCatalogue&)> corrupt;
    std::string_view message;
};

TEST(ReadCatalogue, EachCorruptionStopsWithItsMessage) {
    // With no directory records, directories_end falls right behind the directory count. Cutting
    // there reaches the error for the missing media count instead of one about directories.
    CatalogueSpec zero_dirs;
    zero_dirs.directories.clear();
    CatalogueSpec many_dirs;
    many_dirs.directories.clear();
    // No directory records follow this count, so the expected message shows that the count itself
    // is refused before any record is needed.
    many_dirs.directory_count_override = 501;
    CatalogueSpec bad_pvl;
    bad_pvl.pvl = "[PVX]";
    CatalogueSpec bad_pvm;
    bad_pvm.pvm = "[XVM]";

    const std::vector<ErrorCase> cases = {
        {"L at the file size",
         {},
         [](BuiltCatalogue& b) { b.where.library_pos = static_cast<uint32_t>(b.bytes.size()); },
         "invalid PVL header position"},
        {"L three bytes before the end",
         {},
         [](BuiltCatalogue& b) { b.where.library_pos = static_cast<uint32_t>(b.bytes.size() - 3); },
         "reading PVL header"},
        {"PVL header misspelt", bad_pvl, nullptr, "invalid PVL header"},
        {"P beyond the file",
         {},
         [](BuiltCatalogue& b) {
             // A start beyond the end fails as a seek. The next case starts inside the file but
             // has too few bytes left for the header, so there the read fails.
             b.where.catalogue_pos = static_cast<uint32_t>(b.bytes.size() + 10);
         },
         "seeking past end of file"},
        {"P three bytes before the end",
         {},
         [](BuiltCatalogue& b) {
             b.where.catalogue_pos = static_cast<uint32_t>(b.bytes.size() - 3);
         },
         "reading PVM header"},
        {"PVM header misspelt", bad_pvm, nullptr, "invalid PVM header"},
        {"E beyond the file",
         {},
         [](BuiltCatalogue& b) { b.where.records_end = 0x7FFFFFFF; },
         "reading PVM record"},
        {"cut inside the product record",
         {},
         [](BuiltCatalogue& b) { b.bytes.resize(b.where.records_end + 100); },
         "reading product information"},
        {"cut inside the directory count",
         {},
         [](BuiltCatalogue& b) {
             // Keeps the product record, the media naming and the first of the two count bytes.
             // The directory count still belongs to the product step, hence its message.
             b.bytes.resize(b.where.records_end + codec::kProductRecordBytes +
                            codec::kMediaNamingBytes + 1);
         },
         "reading product information"},
        {"501 directories", many_dirs, nullptr, "invalid directory information"},
        {"cut inside a directory record",
         {},
         [](BuiltCatalogue& b) { b.bytes.resize(b.directories_end - 10); },
         "reading directory information"},
        {"cut right after the last directory record",
         {},
         [](BuiltCatalogue& b) { b.bytes.resize(b.directories_end); },
         "invalid information"},
        {"no directories and cut before the media count", zero_dirs,
         [](BuiltCatalogue& b) { b.bytes.resize(b.directories_end); }, "reading media count"},
        {"cut inside a media record",
         {},
         [](BuiltCatalogue& b) { b.bytes.resize(b.media_end - 5); },
         "reading media information"},
        {"cut right after the last media record",
         {},
         [](BuiltCatalogue& b) { b.bytes.resize(b.media_end); },
         "invalid media information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that one corruption does not carry over into the next.
        BuiltCatalogue b = Build(c.spec);
        // Calling an empty std::function throws, so the cases that rely on their spec alone skip
        // this step.
        if (c.corrupt) c.corrupt(b);
        LibraryCatalogue cat;
        EXPECT_EQ(CatalogueErrorText(Read(b, cat)), c.message);
    }
}

TEST(ReadCatalogue, SourceFailuresStopWithTheirMessages) {
    BuiltCatalogue b = Build({});
    LibraryCatalogue cat;

    // Has a size but no read function, which the reader reports as a source that could not be
    // opened.
    codec::ByteSource unopened;
    unopened.size_bytes = b.bytes.size();
    EXPECT_EQ(CatalogueErrorText(ReadCatalogue(unopened, b.where, cat)), "unable to open source");

    codec::ByteSource failing_reads = codec::MemorySource(b.bytes);
    // Every read fails, so the message names the first thing read from a package, the PVL header.
    failing_reads.read_at = [](uint64_t, std::span<uint8_t>) { return false; };
    EXPECT_EQ(CatalogueErrorText(ReadCatalogue(failing_reads, b.where, cat)), "reading PVL header");

    // A seek that fails at L or at P names its step; seeks elsewhere are not asked for.
    struct SeekCase {
        uint64_t failing_pos;
        std::string_view message;
    };
    const SeekCase seeks[] = {
        {b.where.library_pos, "seeking past end of file"},
        {b.where.catalogue_pos, "seeking PVM header"},
    };
    for (const SeekCase& c : seeks) {
        codec::ByteSource failing_seek = codec::MemorySource(b.bytes);
        // Records the seeks in order. The failing position must be the last one, which shows that
        // the reader asks for no further seek after a failure.
        std::vector<uint64_t> asked;
        failing_seek.seek = [&](uint64_t pos) {
            asked.push_back(pos);
            return pos != c.failing_pos;
        };
        EXPECT_EQ(CatalogueErrorText(ReadCatalogue(failing_seek, b.where, cat)), c.message);
        EXPECT_EQ(asked.back(), c.failing_pos);
    }
    codec::ByteSource seeking = codec::MemorySource(b.bytes);
    std::vector<uint64_t> asked;
    seeking.seek = [&](uint64_t pos) {
        asked.push_back(pos);
        return true;
    };
    EXPECT_EQ(ReadCatalogue(seeking, b.where, cat), CatalogueError::kNone);
    // A successful package load seeks exactly twice, first to the library block and then to the
    // catalogue. Everything after the PVM header is read without another seek.
    EXPECT_EQ(asked, (std::vector<uint64_t>{b.where.library_pos, b.where.catalogue_pos}));

    codec::ByteSource failing_close = codec::MemorySource(b.bytes);
    // The data itself is fine here: a close that fails is enough to turn a complete load into an
    // error.
    failing_close.close = [] { return false; };
    EXPECT_EQ(CatalogueErrorText(ReadCatalogue(failing_close, b.where, cat)),
              "unable to close source");

    int closes = 0;
    codec::ByteSource counting_close = codec::MemorySource(b.bytes);
    counting_close.close = [&closes] {
        ++closes;
        return true;
    };
    EXPECT_EQ(ReadCatalogue(counting_close, b.where, cat), CatalogueError::kNone);
    // Closing twice would be as wrong as not closing, so the count is checked exactly.
    EXPECT_EQ(closes, 1);
}

// The codec's image: StoreCatalogue writes the very bytes the records make in on-disk order,
// its size formula agrees, and LoadCatalogue reads them back.
TEST(CatalogueImage, StoreWritesTheLayoutTheReaderReads) {
    CatalogueSpec spec;
    // Without duplicates the stored lists and the loaded ones have the same length and order, so
    // the indexes used below mean the same in both.
    spec.directories = {"BIN", "DATA"};
    spec.media = {"Disk 1", "Disk 2"};
    const BuiltCatalogue b = Build(spec);

    codec::CatalogueImage image;
    for (size_t i = 0; i < spec.members; ++i) {
        codec::FileRecord& r = image.files.emplace_back();
        r.name = "FILE" + std::to_string(i) + ".DAT";
        r.data_offset = static_cast<uint32_t>(i * 10);
        r.packing_type = codec::kPackStored;
    }
    image.product.product_name = "Product";
    for (const auto& name : spec.directories) {
        codec::DirectoryRecord& d = image.directories.emplace_back();
        d.name = name;
        // Must equal the number Build stores, because the two images are compared byte by byte.
        d.number = 77;
    }
    for (const auto& name : spec.media) image.source_media.emplace_back().disk_name = name;

    const std::vector<uint8_t> stored = codec::StoreCatalogue(image);
    // Takes the bytes from the PVM header to the end of the last media record. The filler, the PVL
    // block and the trailer are not part of what StoreCatalogue writes.
    const std::vector<uint8_t> expected(b.bytes.begin() + b.where.catalogue_pos,
                                        b.bytes.begin() + static_cast<long>(b.media_end));
    EXPECT_TRUE(stored == expected);
    EXPECT_EQ(stored.size(), codec::CatalogueSizeBytes(image.files.size(), image.directories.size(),
                                                       image.source_media.size()));
    // CatalogueRecordsBytes counts the PVM header as well as the file records, so adding it to the
    // start of the catalogue gives records_end.
    EXPECT_EQ(b.where.catalogue_pos + codec::CatalogueRecordsBytes(image.files.size()),
              b.where.records_end);

    const codec::CatalogueLoad load = codec::LoadCatalogue(codec::MemorySource(b.bytes), b.where);
    ASSERT_TRUE(load.ok()) << load.error().message;
    ASSERT_EQ(load->files.size(), spec.members);
    EXPECT_EQ(load->files[1].name, "FILE1.DAT");
    EXPECT_EQ(load->files[1].data_offset, 10u);
    ASSERT_EQ(load->directories.size(), 2u);
    // Numbers and flags are the reader's own, not the stored ones.
    EXPECT_EQ(load->directories[1].number, 2);
    EXPECT_EQ(load->directories[1].create_before_use, kCreateBeforeUse);
    ASSERT_EQ(load->source_media.size(), 2u);
    EXPECT_EQ(load->source_media[1].number, 2);
}

// A load error carries its text and the byte offset of the step that failed.
TEST(CatalogueImage, LoadErrorsAreLocated) {
    struct Case {
        const char* what;
        std::function<void(BuiltCatalogue&)> corrupt;
        CatalogueError code;
        // A function rather than a value, because the positions are known only after Build. It is
        // called after corrupt, so the first case expects the position that was moved.
        std::function<uint64_t(const BuiltCatalogue&)> offset;
    };
    const std::vector<Case> cases = {
        {"P three bytes before the end",
         [](BuiltCatalogue& b) {
             b.where.catalogue_pos = static_cast<uint32_t>(b.bytes.size() - 3);
         },
         CatalogueError::kReadingPvmHeader,
         [](const BuiltCatalogue& b) { return uint64_t{b.where.catalogue_pos}; }},
        {"PVM header overwritten",
         [](BuiltCatalogue& b) { b.bytes[b.where.catalogue_pos + 1] = 'X'; },
         CatalogueError::kInvalidPvmHeader,
         [](const BuiltCatalogue& b) { return uint64_t{b.where.catalogue_pos}; }},
        {"cut inside a media record", [](BuiltCatalogue& b) { b.bytes.resize(b.media_end - 5); },
         CatalogueError::kReadingMediaInformation,
         [](const BuiltCatalogue& b) {
             // The expected offset is the start of the last media record, not the place of the
             // cut, which lies five bytes before the end of that record.
             return uint64_t{b.media_end - codec::kSourceMediaRecordBytes};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltCatalogue b = Build({});
        c.corrupt(b);
        const codec::CatalogueLoad load =
            codec::LoadCatalogue(codec::MemorySource(b.bytes), b.where);
        ASSERT_FALSE(load.ok());
        EXPECT_EQ(load.error().code, c.code);
        // Both ways of reading a catalogue must give the same text for the same code.
        EXPECT_EQ(load.error().message, CatalogueErrorText(c.code));
        EXPECT_TRUE(load.error().where.has_offset);
        EXPECT_EQ(load.error().where.offset, c.offset(b));
    }
}

// The records are read in large blocks, not one call each: 50,000 records (2.4 MB) take a
// few reads. A source whose bytes cannot be read past some point still yields the error of
// the first record that cannot be read, at that record's offset.
TEST(ReadCatalogue, RecordsAreReadInBlocksAndFailuresStayLocated) {
    CatalogueSpec spec;
    spec.members = 50000;
    const BuiltCatalogue b = Build(spec);
    size_t reads = 0;
    codec::ByteSource counted = codec::MemorySource(b.bytes);
    // A copy of the original read function. The counting function replaces read_at, so calling
    // counted.read_at from within it would recurse without end.
    const auto plain = counted.read_at;
    counted.read_at = [&](uint64_t pos, std::span<uint8_t> out) {
        ++reads;
        return plain(pos, out);
    };
    const codec::CatalogueLoad load = codec::LoadCatalogue(counted, b.where);
    ASSERT_TRUE(load.ok()) << load.error().message;
    ASSERT_EQ(load->files.size(), spec.members);
    EXPECT_EQ(load->files[4999].name, "FILE4999.DAT");
    // The last record has index 49999 and its offset is ten times that, 499990. It shows that the
    // records stay in step across the block borders.
    EXPECT_EQ(load->files[49999].data_offset, 499990u);
    EXPECT_EQ(load->source_media.size(), 2u);
    EXPECT_LE(reads, 4u);  // the PVL header and three blocks of 1 MiB

    struct Case {
        const char* what;
        uint64_t readable_end;  // nothing at or past this offset can be read
        CatalogueError code;
        uint64_t offset;
    };
    const uint64_t first = b.where.catalogue_pos + codec::kCatalogueHeaderBytes;
    // Counted from 0, so 777 whole records lie before it. It sits in the middle of a large block,
    // so its offset is not simply the start of a read.
    const uint64_t record_777 = first + 777 * codec::kFileRecordBytes;
    const Case cases[] = {
        {"inside record 777", record_777 + 5, CatalogueError::kReadingPvmRecord, record_777},
        {"at record 777", record_777, CatalogueError::kReadingPvmRecord, record_777},
        {"inside the product record", b.where.records_end + 3,
         CatalogueError::kReadingProductInformation, b.where.records_end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        codec::ByteSource cut = codec::MemorySource(b.bytes);
        cut.read_at = [&](uint64_t pos, std::span<uint8_t> out) {
            // Refuses a read that would end past the limit even if it starts before it. A large
            // block across the limit therefore fails as a whole, and the loader still has to name
            // the exact record.
            return pos + out.size() <= c.readable_end && plain(pos, out);
        };
        const codec::CatalogueLoad failed = codec::LoadCatalogue(cut, b.where);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().code, c.code);
        // The case that ends five bytes into record 777 and the one that ends right before it
        // expect the same offset, the start of that record.
        EXPECT_EQ(failed.error().where.offset, c.offset);
    }
}

// Room is made for the records the file can hold at the catalogue, never for more than
// kMaxReservedRecords, whatever the trailer claims.
TEST(CatalogueImage, RecordReservationIsBoundedByTheFileAndTheCap) {
    struct Case {
        const char* what;
        uint64_t file_bytes;
        uint32_t records_end;
        size_t expected;
    };
    constexpr uint32_t kP = 1000;
    const uint32_t first = kP + codec::kCatalogueHeaderBytes;
    // A partly covered record counts as a whole one: two records and one byte give 3. A claim
    // beyond the file is reduced to the 10 records that fit, and the 2 GiB file runs into the cap.
    const Case cases[] = {
        {"no records", 5000, first, 0},
        {"two and a bit", 5000, first + 2 * codec::kFileRecordBytes + 1, 3},
        {"claims past the end", first + 10 * codec::kFileRecordBytes, 0xFFFFFFFFu, 10},
        {"a file of 2 GiB claiming all of it", uint64_t{2} << 30, 0x7FFFFFFFu,
         codec::kMaxReservedRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the size is set. The count is worked out from the size and the positions, without
        // reading anything.
        codec::ByteSource file;
        file.size_bytes = c.file_bytes;
        const CatalogueLocation where{true, 10, kP, c.records_end};
        EXPECT_EQ(codec::CatalogueRecordCount(file, where), c.expected);
    }
}

TEST(ReadCatalogue, PartFormSkipsThePvlCheck) {
    CatalogueSpec spec;
    // Build then writes no PVL header, so a reader that still looked for one would find only
    // member data and fail.
    spec.in_package = false;
    BuiltCatalogue b = Build(spec);
    LibraryCatalogue cat;
    ASSERT_EQ(Read(b, cat), CatalogueError::kNone);
    EXPECT_TRUE(cat.library_parts);
    EXPECT_EQ(cat.file_entries.size(), 2u);
}

TEST(Catalogue, ClearCatalogueEmptiesEverything) {
    LibraryCatalogue cat;
    ASSERT_EQ(Read(Build({}), cat), CatalogueError::kNone);
    // Set by hand after the load, as the one field that ClearCatalogue is expected to keep.
    cat.installer_path = "A:\\SETUP.EXE";
    ClearCatalogue(cat);
    EXPECT_TRUE(cat.file_entries.empty());
    EXPECT_TRUE(cat.directories.empty());
    EXPECT_TRUE(cat.source_media.empty());
    EXPECT_EQ(cat.product.product_name, "");
    // The cleared product record goes back to its default drive requirement, while the
    // installation size goes back to 0.
    EXPECT_EQ(cat.product.drive_requirement, kDefaultDriveRequirement);
    EXPECT_EQ(cat.product.installation_size, 0);
    EXPECT_FALSE(cat.library_in_package);
    EXPECT_FALSE(cat.library_parts);
    EXPECT_EQ(cat.installer_path, "A:\\SETUP.EXE");
}

TEST(Catalogue, LookupsByNumberAndName) {
    LibraryCatalogue cat;
    ASSERT_EQ(Read(Build({}), cat), CatalogueError::kNone);
    // Numbers start at 1, so 0 finds nothing. With two members 2 is the last valid number, and 3
    // gives null as well.
    EXPECT_EQ(FileEntryByNumber(cat, 0), nullptr);
    ASSERT_NE(FileEntryByNumber(cat, 2), nullptr);
    EXPECT_EQ(FileNameOf(*FileEntryByNumber(cat, 2)), "FILE1.DAT");
    EXPECT_EQ(FileEntryByNumber(cat, 3), nullptr);
    // Blanks around the name and its case do not matter. Comparing the pointers shows that both
    // lookups return the same entry of the catalogue, not an equal copy.
    EXPECT_EQ(FileEntryByName(cat, " file1.dat"), FileEntryByNumber(cat, 2));
    EXPECT_EQ(FileEntryByName(cat, "FILE9.DAT"), nullptr);
    EXPECT_EQ(DirectoryNumberOf(cat, "  data "), 2);
    // An unknown name gives 0, which cannot be mistaken for a directory because their numbers
    // start at 1.
    EXPECT_EQ(DirectoryNumberOf(cat, "NOPE"), 0);
    EXPECT_EQ(DirectoryByNumber(cat, 3), nullptr);
    ASSERT_NE(SourceMediaByNumber(cat, 1), nullptr);
    EXPECT_EQ(SourceMediaByNumber(cat, 1)->disk_name, "Disk 1");
    EXPECT_EQ(SourceMediaByNumber(cat, 3), nullptr);
}

TEST(Catalogue, AddDirectoryAppendsUnlessTheNameIsKnown) {
    LibraryCatalogue cat;
    ASSERT_EQ(Read(Build({}), cat), CatalogueError::kNone);
    // "Bin" matches the loaded BIN without regard to case, so its number 1 comes back and the list
    // does not grow.
    EXPECT_EQ(AddDirectory(cat, "Bin"), 1);
    EXPECT_EQ(cat.directories.size(), 2u);
    // A new name is appended and gets the next number, 3 after the two loaded directories. It also
    // gets the same create flag as the directories read from a file.
    EXPECT_EQ(AddDirectory(cat, "\\NEW\\PLACE"), 3);
    ASSERT_EQ(cat.directories.size(), 3u);
    EXPECT_EQ(cat.directories[2].create_before_use, kCreateBeforeUse);
    EXPECT_EQ(DirectoryNumberOf(cat, "\\new\\place"), 3);
}

TEST(Catalogue, LibraryPartNames) {
    LibraryCatalogue cat;
    // The literal holds two backslashes in a row after the drive. The expected names have one, so
    // the doubled separator must be reduced in the result.
    cat.installer_path = "A:\\\\INSTALL\\SETUP.EXE";
    cat.media_naming.base_name = "DEMO";
    struct Case {
        unsigned part;
        const char* name;
    };
    // Part 0 is the installer file itself. Other parts lie in its folder and are named by
    // base_name and the part number padded to three digits, so part 12 becomes DEMO.012.
    for (const Case& c : {Case{0, "A:\\INSTALL\\SETUP.EXE"}, Case{1, "A:\\INSTALL\\DEMO.001"},
                          Case{12, "A:\\INSTALL\\DEMO.012"}, Case{255, "A:\\INSTALL\\DEMO.255"}}) {
        EXPECT_EQ(LibraryPartName(cat, c.part), c.name);
    }
}

}  // namespace
}  // namespace kvx::library

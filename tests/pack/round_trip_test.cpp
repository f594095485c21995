// Whole-tool round trips: korvanex-pack build, then test, extract, list and script read the
// package back, for every method and kinds of content, as one package and as a diskette set.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "library/codec/crc16.h"
#include "library/codec/package_layout.h"
#include "library/codec/packing.h"
#include "pack/package_reader.h"
#include "pack/package_writer.h"
#include "platform/vpc/profile.h"
#include "tests/pack/pack_fixture.h"

namespace kvx::pack::testing {
namespace {

using kvx::testing::Json;

// The macro must be defined by the build and name the folder of test vectors; paths are appended
// to it with a leading slash.
const std::string kVectors = KORVANEX_VECTORS_DIR;

// One input of the round trip; what labels it in a failure trace.
struct Content {
    const char* what;
    std::vector<uint8_t> bytes;
};

// The inputs range from nothing and a single byte, which leave a packer nothing to gain, through a
// short cycle that packs very well, to random bytes that do not shrink. The fixed seed gives the
// same random bytes on every run.
std::vector<Content> Contents() {
    std::vector<uint8_t> repetitive;
    // The index runs from 0 to 8 and the literal has 9 letters, so its terminating null is never
    // copied. 60000 bytes make 6666 full cycles and 6 letters more.
    for (int i = 0; i < 60000; ++i) repetitive.push_back("abcabcabd"[i % 9]);
    return {
        {"empty", {}},
        {"tiny", {'A'}},
        {"repetitive", repetitive},
        {"random", RandomBytes(20000, 11)},
        {"real text", kvx::testing::ReadBinaryFile(kVectors + "/window_text.out")},
        {"real binary", kvx::testing::ReadBinaryFile(kVectors + "/lzw_binary.out")},
    };
}

// The source name is relative, so a test must write data.bin into the scratch folder, where Build
// puts m.toml. No script key is given, so packages built from this text carry no script. The
// method is pasted in without quoting.
std::string Manifest(const std::string& method) {
    return "[product]\nname = \"Round Trip\"\nversion = \"1.0\"\n"
           "[[file]]\nsource = \"data.bin\"\nname = \"DATA.BIN\"\nmethod = \"" +
           method + "\"\n";
}

// Any method other than lzw and window falls through to stored. Callers must therefore not pass
// "auto", whose result depends on the content. Each type is expected with the CRC flag set.
uint8_t ExpectedType(const std::string& method) {
    if (method == "lzw") return codec::kPackAdaptiveLzw | codec::kCrcCheckFlag;
    if (method == "window") return codec::kPackWindowHuffman | codec::kCrcCheckFlag;
    return codec::kPackStored | codec::kCrcCheckFlag;
}

// Each content is built with all four methods, and each package is then read back three ways:
// through OpenLibrary for the catalogue record, through the test command and through extract. The
// sizes noted on the way decide at the end whether auto chose well.
TEST_F(PackTest, EveryMethodRoundTripsEveryContent) {
    for (const Content& c : Contents()) {
        WriteBytes(Path("data.bin"), c.bytes);
        // Declared inside the content loop, so sizes of one content cannot be compared with those
        // of another.
        std::map<std::string, uint32_t> packed_size;
        for (std::string method : {"lzw", "window", "stored", "auto"}) {
            SCOPED_TRACE(std::string(c.what) + " / " + method);
            std::string package = "pkg-" + method + ".exe";
            RunResult built = Build(Manifest(method), package);
            // An ASSERT leaves the whole test at the first failure, because the steps below would
            // otherwise read a package left by the previous content under the same name.
            ASSERT_EQ(built.status, kExitOk) << built.err;

            OpenedLibrary lib;
            std::string error;
            ASSERT_TRUE(OpenLibrary(Path(package), lib, error)) << error;
            ASSERT_EQ(lib.catalogue.files.size(), 1u);
            const codec::FileRecord& r = lib.catalogue.files[0];
            // auto may settle on a different type for each content, so its record has no fixed
            // type to compare with; its size is judged after the loop.
            if (method != "auto") {
                EXPECT_EQ(r.packing_type, ExpectedType(method));
            }
            EXPECT_EQ(r.original_size, c.bytes.size());
            // The CRC is taken over the original bytes, not the packed ones, so the same value is
            // expected whatever the method.
            EXPECT_EQ(r.crc16, codec::UpdateCrc(codec::kCrcInitial, c.bytes));
            packed_size[method] = r.compressed_size;

            RunResult tested = RunTool({"test", Path(package).string()});
            EXPECT_EQ(tested.status, kExitOk) << tested.out;
            fs::path out = Path("out-" + method);
            RunResult extracted = RunTool({"extract", Path(package).string(), "-d", out.string()});
            ASSERT_EQ(extracted.status, kExitOk) << extracted.out;
            EXPECT_EQ(ReadBytes(out / "DATA.BIN"), c.bytes);
            // The next content extracts to the same folder name; without this a file from the
            // earlier round could still be lying there.
            fs::remove_all(out);
        }
        // auto keeps the smallest of the three, and stored when nothing is smaller.
        SCOPED_TRACE(c.what);
        // Indexing the map would silently insert 0 for an absent method, but the loop above has
        // filled in all of them by the time this runs.
        uint32_t smallest =
            std::min({packed_size["lzw"], packed_size["window"], packed_size["stored"]});
        EXPECT_EQ(packed_size["auto"], smallest);
        // Equality is allowed: empty content packs to 0 bytes, and the 20000 random bytes may take
        // 20000 but no more.
        EXPECT_LE(packed_size["auto"], c.bytes.size());
    }
}

// Checks the raw file layout with the codec functions first, in the order installer bytes, script
// block, library, and then the same package through the script command and OpenLibrary.
TEST_F(PackTest, PackageLayoutFollowsTheInstallerCopy) {
    WriteBytes(Path("data.bin"), RandomBytes(100, 3));
    WriteText(Path("S.INF"), "TEXTBOX\nHello\nENDTEXTBOX\nEndScript\n");
    // Neither name nor method is given for the file, so the defaults of the build apply; the name
    // is checked at the end.
    RunResult built = Build(
        "[product]\nname = \"P\"\nversion = \"1\"\nscript = \"S.INF\"\n"
        "[[file]]\nsource = \"data.bin\"\n",
        "SETUP.EXE");
    ASSERT_EQ(built.status, kExitOk) << built.err;
    auto bytes = ReadBytes(Path("SETUP.EXE"));
    // The blank trailer of the installer is gone; the script block follows its bytes.
    ASSERT_GT(bytes.size(), installer_bytes_.size());
    // This form of std::equal takes no end for the second range, so the size check above must come
    // first to keep it inside the package.
    EXPECT_TRUE(std::equal(installer_bytes_.begin(), installer_bytes_.end(), bytes.begin()));
    auto source = codec::MemorySource(bytes);
    auto t = codec::ReadTrailerAt(source);
    ASSERT_TRUE(t && t->HasMarker());
    // The script starts at 3000, the very position where the blank trailer began in the installer
    // file.
    EXPECT_EQ(t->script_pos, static_cast<int32_t>(installer_bytes_.size()));
    // The length is worked out from where the script and the library start and from the file size;
    // an empty result means the positions do not fit together.
    auto length = codec::ScriptDataLength(t->script_pos, t->library_pos, bytes.size());
    ASSERT_TRUE(length);
    // script_pos points at the header of the block, so the header is skipped before the lines are
    // decoded.
    auto lines = codec::ReadScriptLines(
        std::span(bytes).subspan(t->script_pos + codec::kScriptHeaderBytes, *length));
    EXPECT_EQ(lines, (std::vector<std::string>{"TEXTBOX", "Hello", "ENDTEXTBOX", "EndScript"}));
    EXPECT_TRUE(codec::IsBlockHeader(std::span(bytes).subspan(t->library_pos, 6), "[PVL]"));
    // With a single member the catalogue is a 6-byte block header and one 47-byte record, so the
    // records end 53 bytes after catalogue_pos. A change of the record size has to be made here
    // and in the patched-name test further down.
    EXPECT_EQ(t->records_end, t->catalogue_pos + 6 + 47);

    RunResult script = RunTool({"script", Path("SETUP.EXE").string()});
    EXPECT_EQ(script.status, kExitOk);
    // The script comes back as text with a newline after each line, the same as the source file.
    EXPECT_EQ(script.out, "TEXTBOX\nHello\nENDTEXTBOX\nEndScript\n");

    // The name defaults to the source's, upper-cased.
    OpenedLibrary lib;
    std::string error;
    ASSERT_TRUE(OpenLibrary(Path("SETUP.EXE"), lib, error)) << error;
    EXPECT_EQ(lib.catalogue.files[0].name, "DATA.BIN");
    EXPECT_EQ(lib.catalogue.product.script_name, "S.INF");
}

// A package may be built without a script. The script command must then say so, while the library
// itself stays fully readable.
TEST_F(PackTest, PackageWithoutScriptReadsAnExternalOne) {
    WriteBytes(Path("data.bin"), {'d'});
    ASSERT_EQ(Build(Manifest("stored"), "SETUP.EXE").status, kExitOk);
    auto bytes = ReadBytes(Path("SETUP.EXE"));
    auto t = codec::ReadTrailerAt(codec::MemorySource(bytes));
    ASSERT_TRUE(t && t->HasMarker());
    // Position 0 stands for "no script"; a real script block cannot start there because the
    // installer's bytes come first.
    EXPECT_EQ(t->script_pos, 0);
    // With no script block between them, the library follows the installer's bytes directly, at
    // 3000.
    EXPECT_EQ(t->library_pos, installer_bytes_.size());
    RunResult script = RunTool({"script", Path("SETUP.EXE").string()});
    EXPECT_EQ(script.status, kExitUsage);
    EXPECT_NE(script.err.find("holds no script"), std::string::npos) << script.err;
    EXPECT_EQ(RunTool({"test", Path("SETUP.EXE").string()}).status, kExitOk);
}

TEST_F(PackTest, BytesAppendedAfterTheTrailerAreSkipped) {
    WriteBytes(Path("data.bin"), RandomBytes(5000, 5));
    ASSERT_EQ(Build(Manifest("auto"), "SETUP.EXE").status, kExitOk);
    auto bytes = ReadBytes(Path("SETUP.EXE"));
    // The trailer now ends 500 bytes before the end of the file, so a reader that looked just at
    // the last bytes would not find it.
    bytes.insert(bytes.end(), 500, 0x1A);
    WriteBytes(Path("PADDED.EXE"), bytes);
    RunResult tested = RunTool({"test", Path("PADDED.EXE").string()});
    EXPECT_EQ(tested.status, kExitOk) << tested.out << tested.err;
}

// Builds the same member with different manifest keys and compares the stored record field by
// field, then extracts one to see that date and attribute reach the disk again.
TEST_F(PackTest, FieldsFromTheManifestAndTheSourceFile) {
    WriteBytes(Path("a.txt"), RandomBytes(10, 1));
    // 1999-07-04 13:37:42 local time.
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so 99 and 6 mean July 1999.
    tm.tm_year = 99;
    tm.tm_mon = 6;
    tm.tm_mday = 4;
    tm.tm_hour = 13;
    tm.tm_min = 37;
    tm.tm_sec = 42;
    // A negative value makes mktime work out whether summer time applied on that day. With 0 the
    // hour could be off by one in zones that had it.
    tm.tm_isdst = -1;
    std::time_t when = std::mktime(&tm);
    struct utimbuf times {
        when, when
    };
    // The time must be set before the first build, since the packer takes the member's date from
    // the source file.
    ASSERT_EQ(::utime(Path("a.txt").c_str(), &times), 0);

    // keys is pasted into the [[file]] table; the two numbers are the bytes expected in the
    // record.
    struct Case {
        const char* keys;
        uint8_t handling;
        uint8_t attributes;
    };
    // The rows show how the bytes are put together. inquire adds 0x80 to newer 0x01, always 0x02
    // or never 0x04, so inquire alone gives 0x82 because always is the default. Attributes add up
    // likewise: hidden 0x02, system 0x04 and archive 0x20 make 0x26. Leaving the key out gives
    // 0x20, but an empty list gives 0x00.
    const Case cases[] = {
        {"handling = \"newer\"\ninquire = true\nattributes = [\"readonly\"]", 0x81, 0x01},
        {"handling = \"always\"", 0x02, 0x20},
        {"handling = \"never\"\nattributes = [\"hidden\", \"system\", \"archive\"]", 0x04, 0x26},
        {"inquire = true\nattributes = []", 0x82, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The keys of the case have to come last, because in TOML a key belongs to the table
        // header most recently opened, here [[file]].
        RunResult built = Build(
            "[product]\nname = \"P\"\nversion = \"1\"\n[[directory]]\nname = \"FIRST\"\n"
            "[[file]]\nsource = \"a.txt\"\nname = \"A.TXT\"\ngroups = [4, 200]\n"
            "requires = [9]\ndirectory = \"second\"\n" +
                std::string(c.keys) + "\n",
            "P.EXE");
        ASSERT_EQ(built.status, kExitOk) << built.err;
        OpenedLibrary lib;
        std::string error;
        ASSERT_TRUE(OpenLibrary(Path("P.EXE"), lib, error)) << error;
        const codec::FileRecord& r = lib.catalogue.files[0];
        EXPECT_EQ(r.default_handling, c.handling);
        EXPECT_EQ(r.attributes, c.attributes);
        EXPECT_EQ(r.queued_handling, 0);
        // The record has three group slots; those the manifest does not fill hold 0.
        EXPECT_EQ(r.member_groups, (std::array<uint8_t, 3>{4, 200, 0}));
        EXPECT_EQ(r.required_groups, (std::array<uint8_t, 3>{9, 0, 0}));
        // A directory a file names that no [[directory]] lists is appended.
        EXPECT_EQ(r.directory_number, 2);
        ASSERT_EQ(lib.catalogue.directories.size(), 2u);
        // Directory numbers count from 1 while the vector counts from 0, so number 2 is element 1.
        // The name keeps the case written in the manifest.
        EXPECT_EQ(lib.catalogue.directories[1].name, "second");
        // A DOS date keeps years since 1980 from bit 9, the month from bit 5 and the day below:
        // 19, 7 and 4 give 9956.
        EXPECT_EQ(r.dos_date, ((1999 - 1980) << 9) | (7 << 5) | 4);
        // A DOS time keeps seconds in steps of two, so 42 is stored as 21. The even second chosen
        // above matters: an odd one would be rounded and the st_mtime comparison below could not
        // hold.
        EXPECT_EQ(r.dos_time, (13 << 11) | (37 << 5) | 21);
    }

    // Extraction restores the date and the read-only attribute.
    ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"a.txt\"\n"
                    "attributes = [\"readonly\"]\n",
                    "R.EXE")
                  .status,
              kExitOk);
    ASSERT_EQ(RunTool({"extract", Path("R.EXE").string(), "-d", Path("x").string()}).status,
              kExitOk);
    struct stat st {};
    ASSERT_EQ(::stat(Path("x/A.TXT").c_str(), &st), 0);
    // The time must survive the trip from local time to DOS fields and back without a shift.
    EXPECT_EQ(st.st_mtime, when);
    // 0222 covers the write bits of owner, group and others, and all of them must be off.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // A second extraction replaces the read-only file.
    EXPECT_EQ(RunTool({"extract", Path("R.EXE").string(), "-d", Path("x").string()}).status,
              kExitOk);
}

// Writes a manifest for a diskette set of three members. A test using it must supply S.INF,
// one.bin, two.bin and three.bin; capacity is in bytes and counts per diskette.
std::string MediaManifest(uint64_t capacity, int disks) {
    std::string m =
        "[product]\nname = \"Split Product\"\nversion = \"2.0\"\nscript = \"S.INF\"\n"
        "disk_id_check = true\n"
        "[media]\nbase_name = \"SPLIT\"\ncapacity = " +
        std::to_string(capacity) + "\n";
    for (int i = 1; i <= disks; ++i) {
        m += "[[media.disk]]\nname = \"Split Disk " + std::to_string(i) + "\"\n";
        // Diskette 3 carries no label; diskette 2 an identifying file.
        if (i != 3) m += "label = \"SPLIT" + std::to_string(i) + "\"\n";
        if (i == 2) m += "file = \"TAG2.ID\"\n";
    }
    // Stored members take as many bytes in the library as in the source, which lets the tests
    // predict offsets and split points. The third is packed, so its share depends on its content.
    m += "[[file]]\nsource = \"one.bin\"\nmethod = \"stored\"\n"
         "[[file]]\nsource = \"two.bin\"\nmethod = \"stored\"\n"
         "[[file]]\nsource = \"three.bin\"\nmethod = \"lzw\"\n";
    return m;
}

// Builds one set and follows it from the files on each diskette, through the machine profile and
// the catalogue, to the commands reading it back. The part file of diskette 2 is removed at the
// very end, so nothing that needs the whole set may come after that.
TEST_F(PackTest, DiskettesSplitMembersAcrossParts) {
    auto one = RandomBytes(1500, 21);
    auto two = RandomBytes(5000, 22);
    // 30000 equal bytes shrink to very little under lzw, so the 6500 stored bytes, this member and
    // the catalogue fit on two diskettes of 4000 and the third stays without data.
    std::vector<uint8_t> three(30000, 'z');
    WriteBytes(Path("one.bin"), one);
    WriteBytes(Path("two.bin"), two);
    WriteBytes(Path("three.bin"), three);
    WriteText(Path("S.INF"), "EndScript\n");
    const uint64_t capacity = 4000;
    // For a manifest with [media] the output names a folder, not a package file.
    RunResult built = Build(MediaManifest(capacity, 3), "set");
    ASSERT_EQ(built.status, kExitOk) << built.err;

    // The first part file (.001) holds its data up to the catalogue, which ends the file before the
    // trailer.
    fs::path part1 = Path("set/disk1/SPLIT.001");
    ASSERT_TRUE(fs::exists(part1));
    ASSERT_TRUE(fs::exists(Path("set/disk2/SPLIT.002")));
    // The capacity bounds the part file, not everything on the diskette. Disk 1 also carries the
    // installer of over 3000 bytes, and with the 1500 bytes of ONE.BIN that already passes 4000.
    EXPECT_LE(fs::file_size(part1), capacity);
    EXPECT_LE(fs::file_size(Path("set/disk2/SPLIT.002")), capacity);
    // The file diskette 2 must carry is there, empty.
    ASSERT_TRUE(fs::exists(Path("set/disk2/TAG2.ID")));
    EXPECT_EQ(fs::file_size(Path("set/disk2/TAG2.ID")), 0u);
    EXPECT_FALSE(fs::exists(Path("set/disk1/TAG2.ID")));
    // The third diskette is listed but holds no library data.
    EXPECT_FALSE(fs::exists(Path("set/disk3/SPLIT.003")));
    EXPECT_TRUE(fs::exists(Path("set/disk1/INSTALL.EXE")));
    // Every listed diskette gets its DISK.ID, the third included, with product, version and
    // diskette name each ended by CR LF.
    for (int disk = 1; disk <= 3; ++disk) {
        auto id = ReadBytes(Path("set/disk" + std::to_string(disk) + "/DISK.ID"));
        EXPECT_EQ(std::string(id.begin(), id.end()),
                  "Split Product\r\n2.0\r\nSplit Disk " + std::to_string(disk) + "\r\n");
    }
    auto profile = ReadBytes(Path("set/media.toml"));
    std::string profile_text(profile.begin(), profile.end());
    EXPECT_NE(profile_text.find("media = [\"disk1\", \"disk2\", \"disk3\"]"), std::string::npos);
    // A diskette without a label keeps an empty entry, so that labels and media still line up by
    // position.
    EXPECT_NE(profile_text.find("labels = [\"SPLIT1\", \"SPLIT2\", \"\"]"), std::string::npos);

    // The profile fragment loads as a machine profile with the diskettes in drive A.
    vpc::MachineProfile machine = vpc::LoadMachineProfile(Path("set/media.toml")).value();
    // Element 0 is drive A.
    ASSERT_TRUE(machine.drives[0].has_value());
    EXPECT_EQ(machine.drives[0]->kind, vpc::DriveKind::Floppy);
    ASSERT_EQ(machine.drives[0]->media.size(), 3u);
    EXPECT_EQ(machine.drives[0]->inserted, 1);
    // Paths are compared by the folder they lead to, not by their text, because the profile lists
    // the folders by relative names.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(fs::equivalent(machine.drives[0]->media[i].folder,
                                   Path("set/disk" + std::to_string(i + 1))));
        EXPECT_EQ(machine.drives[0]->media[i].label, i == 2 ? "" : "SPLIT" + std::to_string(i + 1));
    }

    OpenedLibrary lib;
    std::string error;
    ASSERT_TRUE(OpenLibrary(part1, lib, error)) << error;
    // Fatal checks on the sizes, since the lines below index into both lists.
    ASSERT_EQ(lib.catalogue.files.size(), 3u);
    ASSERT_EQ(lib.catalogue.source_media.size(), 3u);
    EXPECT_EQ(lib.catalogue.source_media[1].volume_label, "SPLIT2");
    EXPECT_EQ(lib.catalogue.source_media[1].required_file, "TAG2.ID");
    // TWO.BIN starts in part 1 after ONE.BIN and continues at position 0 of part 2.
    const codec::FileRecord& second = lib.catalogue.files[1];
    // Part and media numbers count from 1, unlike the vectors that hold the records.
    EXPECT_EQ(second.part_number, 1);
    EXPECT_EQ(second.source_media, 1);
    // ONE.BIN is stored unpacked, so its 1500 bytes are exactly what lies before this member.
    EXPECT_EQ(second.data_offset, 1500u);
    std::vector<DataSpan> spans;
    // MemberSpans turns the single offset in the record into the pieces to read, one for each part
    // file the member touches, in reading order.
    ASSERT_TRUE(MemberSpans(lib, second, spans, error)) << error;
    ASSERT_EQ(spans.size(), 2u);
    // The first piece runs right up to the catalogue, so part 1 is filled before the member moves
    // on to the next diskette.
    EXPECT_EQ(spans[0].pos + spans[0].length, lib.trailer.catalogue_pos);
    EXPECT_EQ(spans[1].part, 2u);
    EXPECT_EQ(spans[1].pos, 0u);
    EXPECT_EQ(spans[0].length + spans[1].length, 5000u);

    // The installer on disk 1 carries the script and no library.
    auto installer = ReadBytes(Path("set/disk1/INSTALL.EXE"));
    auto t = codec::ReadTrailerAt(codec::MemorySource(installer));
    ASSERT_TRUE(t && t->HasMarker());
    // Position 0 stands for "no library here"; the commands below must find the library in
    // SPLIT.001 when they are given this installer.
    EXPECT_EQ(t->library_pos, 0u);
    EXPECT_EQ(t->script_pos, static_cast<int32_t>(installer_bytes_.size()));

    // Both files on disk 1 are valid ways into the set and must lead to the same script and the
    // same members.
    for (const char* named : {"set/disk1/SPLIT.001", "set/disk1/INSTALL.EXE"}) {
        SCOPED_TRACE(named);
        RunResult tested = RunTool({"test", Path(named).string()});
        EXPECT_EQ(tested.status, kExitOk) << tested.out << tested.err;
        RunResult script = RunTool({"script", Path(named).string()});
        EXPECT_EQ(script.out.substr(0, 10), "EndScript\n");
        RunResult listed = RunTool({"list", Path(named).string()});
        EXPECT_EQ(listed.status, kExitOk) << listed.err;
        // The total counts original sizes: 1500 + 5000 + 30000 = 36500.
        EXPECT_NE(listed.out.find("3 members, 36500 bytes"), std::string::npos) << listed.out;
    }
    // A later part is no way in, and the error says which file to name.
    RunResult later = RunTool({"list", Path("set/disk2/SPLIT.002").string()});
    EXPECT_EQ(later.status, kExitUsage);
    EXPECT_NE(later.err.find("later library part: name the first part (SPLIT.001)"),
              std::string::npos)
        << later.err;
    fs::path out = Path("x");
    ASSERT_EQ(RunTool({"extract", part1.string(), "-d", out.string()}).status, kExitOk);
    EXPECT_EQ(ReadBytes(out / "ONE.BIN"), one);
    EXPECT_EQ(ReadBytes(out / "TWO.BIN"), two);
    EXPECT_EQ(ReadBytes(out / "THREE.BIN"), three);

    // A missing part is a failure of the members that need it.
    fs::remove(Path("set/disk2/SPLIT.002"));
    // The library still opens, as its catalogue is in part 1, so this ends as a failed test and
    // not as a usage error.
    RunResult broken = RunTool({"test", part1.string()});
    EXPECT_EQ(broken.status, kExitFailed);
    EXPECT_NE(broken.out.find("FAILED  TWO.BIN: part file SPLIT.002 not found"), std::string::npos)
        << broken.out;
}

// Later parts are looked for by name without regard to case, in the named part's own folder
// first and then in its sibling folders in order; within one folder the first file by name
// wins, and folders of a part's name are no parts.
TEST_F(PackTest, LaterPartsAreFoundBesideThenInSiblingFolders) {
    WriteBytes(Path("one.bin"), RandomBytes(1500, 21));
    WriteBytes(Path("two.bin"), RandomBytes(5000, 22));
    WriteBytes(Path("three.bin"), std::vector<uint8_t>(30000, 'z'));
    WriteText(Path("S.INF"), "EndScript\n");
    ASSERT_EQ(Build(MediaManifest(4000, 3), "set").status, kExitOk);
    // Kept in memory because each case deletes part 2 and writes it again in other places.
    const std::vector<uint8_t> part2 = ReadBytes(Path("set/disk2/SPLIT.002"));
    // The junk has the same length as the real part, so only its content gives it away. Picking it
    // would make the test command at the end of the loop fail.
    const std::vector<uint8_t> junk = RandomBytes(part2.size(), 5);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> files;  // path, holds the real part 2
        std::string expected;                             // "" = not found
    };
    // Where two candidates exist, the one that should win holds the real data. Upper case sorts
    // before lower case, so SPLIT.002 comes before split.002 in one folder. That row needs a file
    // system that tells names apart by case; otherwise the second write would replace the first.
    const Case cases[] = {
        {"in its sibling folder", {{"set/disk2/SPLIT.002", true}}, "set/disk2/SPLIT.002"},
        {"lower case", {{"set/disk2/split.002", true}}, "set/disk2/split.002"},
        {"own folder first",
         {{"set/disk1/Split.002", true}, {"set/disk2/SPLIT.002", false}},
         "set/disk1/Split.002"},
        {"first sibling in order",
         {{"set/disk2/SPLIT.002", true}, {"set/disk3/SPLIT.002", false}},
         "set/disk2/SPLIT.002"},
        {"first name in a folder",
         {{"set/disk2/SPLIT.002", true}, {"set/disk2/split.002", false}},
         "set/disk2/SPLIT.002"},
        {"a folder is no part", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears every spelling used by the cases from all three folders, so that no candidate of
        // an earlier case is found. Names that do not exist are no error for remove_all.
        for (const char* disk : {"disk1", "disk2", "disk3"}) {
            for (const char* name : {"SPLIT.002", "split.002", "Split.002"}) {
                fs::remove_all(Path(std::string("set/") + disk + "/" + name));
            }
        }
        for (const auto& [path, real] : c.files) WriteBytes(Path(path), real ? part2 : junk);
        // The case without files puts a folder under the part's name instead.
        if (c.files.empty()) fs::create_directories(Path("set/disk2/SPLIT.002"));
        OpenedLibrary lib;
        std::string error;
        ASSERT_TRUE(OpenLibrary(Path("set/disk1/SPLIT.001"), lib, error)) << error;
        // An absent later part does not stop the library from opening; it is just not listed in
        // parts. The test command is skipped, as members that need part 2 cannot pass.
        if (c.expected.empty()) {
            EXPECT_EQ(lib.parts.count(2), 0u);
            continue;
        }
        // The count has to be checked before indexing, because operator[] would add an empty path
        // for a part that was not found.
        ASSERT_EQ(lib.parts.count(2), 1u);
        EXPECT_EQ(lib.parts[2], Path(c.expected));
        EXPECT_EQ(RunTool({"test", Path("set/disk1/SPLIT.001").string()}).status, kExitOk);
    }
}

// A set that cannot fit is refused as a usage error, with the number of diskettes it would take.
TEST_F(PackTest, TooFewDiskettesIsAnError) {
    WriteBytes(Path("one.bin"), RandomBytes(1500, 21));
    WriteBytes(Path("two.bin"), RandomBytes(5000, 22));
    // Random bytes do not shrink under lzw, so the members need at least 11500 bytes, well over
    // the 8000 that two diskettes offer.
    WriteBytes(Path("three.bin"), RandomBytes(5000, 23));
    WriteText(Path("S.INF"), "EndScript\n");
    RunResult built = Build(MediaManifest(4000, 2), "set");
    EXPECT_EQ(built.status, kExitUsage);
    EXPECT_NE(built.err.find("needs 4 diskettes but [media] lists 2"), std::string::npos)
        << built.err;
    EXPECT_FALSE(fs::exists(Path("set")));  // refused before anything is written
    // Nine diskettes are listed so that their number is not the first thing to fail; 300 bytes are
    // too few for the catalogue alone.
    RunResult tiny = Build(MediaManifest(300, 9), "set2");
    EXPECT_EQ(tiny.status, kExitUsage);
    EXPECT_NE(tiny.err.find("too small for the catalogue"), std::string::npos) << tiny.err;
}

// Checks MemberSpans against a library that was not built by this test. The JSON lists the members
// in catalogue order and gives the pieces of each in reading order.
TEST_F(PackTest, VectorPartsSpansMatchTheirDescription) {
    Json expected = kvx::testing::ReadJsonFile(kVectors + "/library_parts/library.json");
    OpenedLibrary lib;
    std::string error;
    ASSERT_TRUE(OpenLibrary(kVectors + "/library_parts/SAMPLE.001", lib, error)) << error;
    const Json& members = expected["members"];
    // The loop uses one index for both lists, so their lengths must agree first.
    ASSERT_EQ(lib.catalogue.files.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i]["name"].Str());
        std::vector<DataSpan> spans;
        ASSERT_TRUE(MemberSpans(lib, lib.catalogue.files[i], spans, error)) << error;
        const Json& want = members[i]["spans"];
        ASSERT_EQ(spans.size(), want.size());
        for (size_t s = 0; s < spans.size(); ++s) {
            EXPECT_EQ(spans[s].part, want[s]["part"].Int());
            EXPECT_EQ(spans[s].pos, want[s]["offset"].Int());
            EXPECT_EQ(spans[s].length, want[s]["length"].Int());
        }
    }
}

// Runs the test and list commands on two ready-made libraries, one split into parts and one inside
// a package, and compares each listed row with the JSON beside it.
TEST_F(PackTest, VectorLibrariesTestCleanAndListTheirMembers) {
    for (const char* v : {"library_parts/SAMPLE.001", "library_package/SETUP.EXE"}) {
        SCOPED_TRACE(v);
        // The folder is the text before the slash; library_parts/SAMPLE.001 is described by
        // library_parts/library.json.
        std::string folder = std::string(v).substr(0, std::string(v).find('/'));
        Json expected = kvx::testing::ReadJsonFile(kVectors + "/" + folder + "/library.json");
        RunResult tested = RunTool({"test", kVectors + "/" + v});
        EXPECT_EQ(tested.status, kExitOk) << tested.out;
        RunResult listed = RunTool({"list", "--long", kVectors + "/" + v});
        ASSERT_EQ(listed.status, kExitOk) << listed.err;
        // One row per member with its sizes, method, date, groups and CRC.
        std::istringstream rows(listed.out);
        std::string row;
        // Rows are kept under their first word, which is the member name. Headings and totals land
        // in the map as well but do no harm, because only member names are looked up.
        std::map<std::string, std::string> row_of;
        while (std::getline(rows, row)) row_of[row.substr(0, row.find(' '))] = row;
        for (size_t i = 0; i < expected["members"].size(); ++i) {
            const Json& m = expected["members"][i];
            ASSERT_TRUE(row_of.count(m["name"].Str())) << m["name"].Str();
            std::istringstream fields(row_of[m["name"].Str()]);
            // Splitting at white space works only while every column prints something; a blank
            // cell would move all later ones to the left. The size check keeps f[12] in range.
            std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
            ASSERT_GE(f.size(), 13u);
            EXPECT_EQ(f[1], std::to_string(m["original_size"].Int()));
            EXPECT_EQ(f[2], std::to_string(m["compressed_size"].Int()));
            EXPECT_EQ(f[3], m["method"].Str());
            // The JSON holds date and time as raw 16-bit DOS values, so they go through the text
            // helpers before they are compared.
            EXPECT_EQ(f[4], DosDateText(static_cast<uint16_t>(m["date"].Int())));
            EXPECT_EQ(f[5], DosTimeText(static_cast<uint16_t>(m["time"].Int())));
            EXPECT_EQ(f[11], std::to_string(m["media"].Int()));
            std::string crc = m["crc16"].Str();
            // Parentheses mark the CRC of a member whose record does not ask for the check.
            EXPECT_EQ(f[12], m["crc_check"].Bool() ? crc : "(" + crc + ")");
        }
        EXPECT_NE(listed.out.find("Product: " + expected["product"]["name"].Str()),
                  std::string::npos);
    }
}

// Opens the package just to learn where the member's data lies, then changes one byte there.
// Catalogue and trailer stay intact, so the failure must come from the member and not from opening
// the library.
TEST_F(PackTest, DamagedMemberFailsTheTest) {
    WriteBytes(Path("data.bin"), kvx::testing::ReadBinaryFile(kVectors + "/window_text.out"));
    ASSERT_EQ(Build(Manifest("window"), "P.EXE").status, kExitOk);
    OpenedLibrary lib;
    std::string error;
    ASSERT_TRUE(OpenLibrary(Path("P.EXE"), lib, error)) << error;
    std::vector<DataSpan> spans;
    ASSERT_TRUE(MemberSpans(lib, lib.catalogue.files[0], spans, error));
    ASSERT_FALSE(spans.empty());
    auto bytes = ReadBytes(Path("P.EXE"));
    // A XOR with a value other than 0 always changes the byte. The middle of the packed data is
    // hit, and the span position can be used directly as a file position because the package is a
    // single file.
    bytes[spans[0].pos + spans[0].length / 2] ^= 0x5A;
    WriteBytes(Path("P.EXE"), bytes);
    RunResult tested = RunTool({"test", Path("P.EXE").string()});
    EXPECT_EQ(tested.status, kExitFailed);
    EXPECT_NE(tested.out.find("FAILED  DATA.BIN"), std::string::npos) << tested.out;
    RunResult extracted = RunTool({"extract", Path("P.EXE").string(), "-d", Path("x").string()});
    EXPECT_EQ(extracted.status, kExitFailed);
    // A member that fails its check must not leave a damaged file in the extraction folder.
    EXPECT_FALSE(fs::exists(Path("x/DATA.BIN")));
}

// Progress lines go to the error stream only when the caller asks (a terminal); each is
// cleared again, so the normal output is the same either way.
TEST_F(PackTest, ProgressLinesOnlyWhenAsked) {
    WriteBytes(Path("a.txt"), RandomBytes(5000, 3));
    WriteBytes(Path("b.dat"), {'b'});
    WriteText(Path("m.toml"),
              "[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"a.txt\"\n"
              "[[file]]\nsource = \"b.dat\"\n");
    // One command run twice, without and with progress.
    struct Case {
        std::vector<std::string> args;
        std::string line;  // the progress line of the second member
    };
    // The order matters: the build writes the P.EXE that the two later commands read. B.DAT is the
    // second of two members, hence (2/2). The manifest names no script, and the build runs without
    // --no-check.
    const Case cases[] = {
        {{"build", Path("m.toml").string(), "-o", Path("P.EXE").string(), "--installer",
          Path("korvanex").string()},
         "packing B.DAT (2/2)"},
        {{"test", Path("P.EXE").string()}, "testing B.DAT (2/2)"},
        {{"extract", Path("P.EXE").string(), "-d", Path("x").string()}, "extracting B.DAT (2/2)"},
    };
    // Carriage return goes back to the start of the line, and the terminal sequence after it
    // erases up to the line's end.
    const std::string clear_line = "\r\033[K";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string normal_output;
        // The run without progress has to come first, since it records the output that the second
        // run is compared with. RunTool is not used because it offers no way to set progress.
        for (bool progress : {false, true}) {
            std::ostringstream out, err;
            PackContext context;
            context.progress = progress;
            ASSERT_EQ(RunPack(c.args, context, out, err), kExitOk) << err.str();
            if (!progress) {
                // Without progress a successful command leaves the error stream completely empty.
                EXPECT_EQ(err.str(), "");
                normal_output = out.str();
                continue;
            }
            EXPECT_NE(err.str().find(clear_line + c.line), std::string::npos) << err.str();
            // The last thing written is the clearing sequence, so no progress text stays on the
            // screen.
            EXPECT_TRUE(err.str().ends_with(clear_line)) << err.str();
            EXPECT_EQ(out.str(), normal_output);
        }
    }
}

// Members are encoded several at a time; the package, the progress lines and the first
// failing file named are those of a one-by-one build.
TEST_F(PackTest, ParallelBuildMatchesOneByOne) {
    std::string manifest_text = "[product]\nname = \"P\"\nversion = \"1\"\n";
    const char* methods[] = {"window", "lzw", "auto", "stored"};
    std::vector<std::string> names;
    // Sizes grow from 0 for F0 to 24000 for F8 and the methods take turns, so members take unequal
    // time to encode and may finish out of order when several threads work.
    for (int i = 0; i < 9; ++i) {
        std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(3000 * i), 40 + i);
        // Every second byte becomes one of seven letters, which gives the packers something to
        // gain while the random bytes between keep the data from collapsing.
        for (size_t k = 0; k < bytes.size(); k += 2) bytes[k] = static_cast<uint8_t>('a' + k % 7);
        const std::string name = "F" + std::to_string(i) + ".DAT";
        names.push_back(name);
        WriteBytes(Path(name), bytes);
        manifest_text += "[[file]]\nsource = \"" + name + "\"\nmethod = \"" +
                         std::string(methods[i % 4]) + "\"\n";
    }
    WriteText(Path("m.toml"), manifest_text);
    // Parsed once and shared by all builds below, which is what allows sources to vanish between
    // reading the manifest and building.
    const ManifestResult manifest = ParseManifest(Path("m.toml"));
    ASSERT_TRUE(manifest) << manifest.error().message;

    // Calls BuildPackage directly to choose the number of threads. The progress text is handed
    // back for failed builds too, as the last part of the test needs it.
    auto build = [&](unsigned threads, const std::string& out_name, std::string& progress,
                     std::string& error) {
        BuildOptions options;
        options.output = Path(out_name);
        options.installer = Path("korvanex");
        options.show_progress = true;
        options.threads = threads;
        std::ostringstream out, err;
        const bool ok = BuildPackage(*manifest, options, out, err, error);
        progress = err.str();
        return ok;
    };
    std::string progress_one, progress_many, error;
    ASSERT_TRUE(build(1, "ONE.EXE", progress_one, error)) << error;
    ASSERT_TRUE(build(4, "MANY.EXE", progress_many, error)) << error;
    // Byte for byte equal: the number of threads must leave no trace in the package.
    EXPECT_EQ(ReadBytes(Path("MANY.EXE")), ReadBytes(Path("ONE.EXE")));
    EXPECT_EQ(progress_many, progress_one);
    EXPECT_NE(progress_one.find("packing F8.DAT (9/9)"), std::string::npos) << progress_one;

    // Two sources gone after the manifest was read: the first of them is the error.
    fs::remove(Path("F3.DAT"));
    fs::remove(Path("F6.DAT"));
    // F3.DAT is the fourth member, so progress may reach (4/9) but not (5/9). With four threads a
    // later member may already be encoded, or F6.DAT may already have failed, and neither may
    // show.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::string error_text;
        EXPECT_FALSE(build(threads, "FAIL.EXE", progress_many, error_text));
        EXPECT_NE(error_text.find("F3.DAT"), std::string::npos) << error_text;
        EXPECT_EQ(progress_many.find("(5/9)"), std::string::npos) << progress_many;
    }
}

// More members than the build keeps in flight: each one is written out in manifest order as
// it is done, so a package and a diskette set (into folders that do not exist yet) come out
// the same from one thread and from several, and no temporary file stays behind.
TEST_F(PackTest, ManyMembersStreamOutInManifestOrder) {
    constexpr int kMembers = 1500;
    std::string files;
    for (int i = 0; i < kMembers; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        // Lengths go from 0 to 96 and start over, so empty members turn up all through the run.
        // Sources this small keep 1500 members quick to write.
        std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(i % 97), 1000 + i);
        for (size_t k = 0; k < bytes.size(); k += 3) bytes[k] = 'x';
        WriteBytes(Path("src/" + name), bytes);
        files += "[[file]]\nsource = \"src/" + name + "\"\nmethod = \"" +
                 std::string(i % 5 == 0 ? "lzw" : "auto") + "\"\n";
    }
    const std::string product = "[product]\nname = \"P\"\nversion = \"1\"\n";
    // The catalogue has to fit in part 1, and 1500 records of 47 bytes already take 70500 of the
    // 80000 bytes. Less than 9500 remain for data there, so the members run on into SET.002.
    std::string media = "[media]\nbase_name = \"SET\"\ncapacity = 80000\n";
    for (int d = 0; d < 8; ++d) media += "[[media.disk]]\nname = \"D" + std::to_string(d) + "\"\n";
    WriteText(Path("one.toml"), product + files);
    WriteText(Path("set.toml"), product + media + files);
    // Returns the report the build prints. The checks inside are EXPECT because the fatal ASSERT
    // forms cannot be used in a function that returns a value.
    auto build = [&](const std::string& manifest_name, unsigned threads, const fs::path& output) {
        const ManifestResult manifest = ParseManifest(Path(manifest_name));
        EXPECT_TRUE(manifest) << manifest.error().message;
        BuildOptions options;
        options.output = output;
        options.installer = Path("korvanex");
        options.threads = threads;
        std::ostringstream out, err;
        std::string error;
        EXPECT_TRUE(BuildPackage(*manifest, options, out, err, error)) << error;
        return out.str();
    };
    build("one.toml", 1, Path("ONE.EXE"));
    build("one.toml", 4, Path("MANY.EXE"));
    EXPECT_EQ(ReadBytes(Path("MANY.EXE")), ReadBytes(Path("ONE.EXE")));
    // None of these folders exist yet; for a diskette set the build creates the whole path.
    const std::string report_one = build("set.toml", 1, Path("a/b/one"));
    const std::string report_many = build("set.toml", 4, Path("c/d/many"));
    EXPECT_NE(report_one.find(std::to_string(kMembers) + " members"), std::string::npos);
    EXPECT_NE(report_one.find("part files on 8 diskettes"), std::string::npos) << report_one;
    EXPECT_NE(report_one.find("disk2: SET.002"), std::string::npos) << report_one;
    // The text before the first colon differs between the two builds, so the comparison starts at
    // the colon.
    EXPECT_EQ(report_many.substr(report_many.find(':')), report_one.substr(report_one.find(':')));
    // A part file must be present in both sets or in neither, as not every diskette has to hold
    // data. Listing each folder also requires that all eight diskette folders were made.
    for (int d = 1; d <= 8; ++d) {
        const std::string disk = "disk" + std::to_string(d);
        EXPECT_EQ(fs::exists(Path("a/b/one/" + disk + "/SET.00" + std::to_string(d))),
                  fs::exists(Path("c/d/many/" + disk + "/SET.00" + std::to_string(d))));
        for (const auto& item : fs::directory_iterator(Path("a/b/one/" + disk))) {
            const fs::path twin = Path("c/d/many/" + disk) / item.path().filename();
            EXPECT_EQ(ReadBytes(item.path()), ReadBytes(twin)) << twin;
        }
    }
    EXPECT_EQ(RunTool({"test", Path("c/d/many/disk1/SET.001").string()}).status, kExitOk);
    // Built again into the folder that now exists: the same files.
    const auto part1 = ReadBytes(Path("c/d/many/disk1/SET.001"));
    // The output folder is already filled this time, so existing files must be replaced.
    build("set.toml", 4, Path("c/d/many"));
    EXPECT_EQ(ReadBytes(Path("c/d/many/disk1/SET.001")), part1);
    // Walks the whole scratch folder, sources and outputs alike. The first marker is sought in the
    // full path, which also catches files inside a temporary folder; the second only in the last
    // name.
    for (const auto& item : fs::recursive_directory_iterator(dir_)) {
        EXPECT_EQ(item.path().string().find(".tmp-korvanex-pack"), std::string::npos)
            << item.path();
        EXPECT_EQ(item.path().filename().string().find(".korvanex-pack-"), std::string::npos)
            << item.path();
    }
}

// A build that fails leaves nothing behind, and reports what a build that encoded every
// member before writing anything reports: a bad source before an output that cannot be
// created, and the plan's refusal before any folder of a diskette set is made.
TEST_F(PackTest, FailedStreamedBuildLeavesNothingAndKeepsItsErrorOrder) {
    // The two members come to 8000 random bytes that do not shrink; at 3000 per diskette this
    // takes three, one more than the manifest of the last case lists.
    WriteBytes(Path("a.bin"), RandomBytes(4000, 3));
    WriteBytes(Path("b.bin"), RandomBytes(4000, 4));
    const std::string product = "[product]\nname = \"P\"\nversion = \"1\"\n";
    const std::string files = "[[file]]\nsource = \"a.bin\"\n[[file]]\nsource = \"b.bin\"\n";
    const std::string two_disks =
        "[media]\nbase_name = \"SET\"\ncapacity = 3000\n"
        "[[media.disk]]\nname = \"One\"\n[[media.disk]]\nname = \"Two\"\n";
    // message is a part of the error that must appear, and remove_source deletes b.bin once the
    // manifest has been read.
    struct Case {
        const char* what;
        std::string manifest;
        std::string output;
        bool remove_source;
        std::string message;
    };
    // The first row has two faults at once, a source that is gone and an output folder that does
    // not exist, and the source must be the one reported. The second row keeps just the output
    // fault. Unlike a diskette set, a single package does not get its folder created.
    const Case cases[] = {
        {"bad source first", product + files, "missing/P.EXE", true, "cannot read"},
        {"output cannot be created", product + files, "missing/P.EXE", false,
         // The output as the user named it, and the system's reason.
         "cannot create " + Path("missing/P.EXE").string() + " (No such file or directory)"},
        {"too few diskettes", product + two_disks + files, "set/inner", false,
         "needs 3 diskettes but [media] lists 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Path("m.toml"), c.manifest);
        const ManifestResult manifest = ParseManifest(Path("m.toml"));
        ASSERT_TRUE(manifest) << manifest.error().message;
        // Done after parsing, so that the failure comes from the build and not from reading the
        // manifest.
        if (c.remove_source) fs::remove(Path("b.bin"));
        for (unsigned threads : {1u, 3u}) {
            BuildOptions options;
            options.output = Path(c.output);
            options.installer = Path("korvanex");
            options.threads = threads;
            std::ostringstream out, err;
            std::string error;
            EXPECT_FALSE(BuildPackage(*manifest, options, out, err, error));
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            if (c.remove_source) {
                EXPECT_NE(error.find("b.bin"), std::string::npos) << error;
            }
            EXPECT_FALSE(fs::exists(Path("missing")));
            EXPECT_FALSE(fs::exists(Path("set")));
            // Only the entries in the scratch folder are looked at. The installer is named
            // korvanex, which does not contain the text searched for.
            for (const auto& item : fs::directory_iterator(dir_)) {
                const std::string name = item.path().filename().string();
                EXPECT_EQ(name.find("korvanex-pack"), std::string::npos) << name;
            }
        }
        // The next case expects both sources, so the removed one is written again with the same
        // seed.
        if (c.remove_source) WriteBytes(Path("b.bin"), RandomBytes(4000, 4));
    }
}

// The pattern is in lower case and the member is A.TXT, so matching has to ignore case.
TEST_F(PackTest, ExtractSelectsByPattern) {
    WriteBytes(Path("a.txt"), {'a'});
    WriteBytes(Path("b.dat"), {'b'});
    ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"a.txt\"\n"
                    "[[file]]\nsource = \"b.dat\"\n",
                    "P.EXE")
                  .status,
              kExitOk);
    RunResult r = RunTool({"extract", Path("P.EXE").string(), "-d", Path("x").string(), "*.txt"});
    EXPECT_EQ(r.status, kExitOk) << r.out;
    EXPECT_TRUE(fs::exists(Path("x/A.TXT")));
    EXPECT_FALSE(fs::exists(Path("x/B.DAT")));
    RunResult none =
        RunTool({"extract", Path("P.EXE").string(), "-d", Path("y").string(), "*.EXE"});
    // A pattern that matches nothing counts as a failure even though no member failed.
    EXPECT_EQ(none.status, kExitFailed);
    EXPECT_NE(none.out.find("no member matches *.EXE"), std::string::npos);
    EXPECT_NE(none.out.find("0 files extracted, 0 failed, 1 pattern matched nothing\n"),
              std::string::npos)
        << none.out;
}

// The build accepts all of these directories; the decision is made at extraction. Paths with
// parent components are refused, while a drive or a leading backslash is dropped and the rest is
// taken as relative to the extraction folder.
TEST_F(PackTest, ExtractNeverWritesOutsideItsFolder) {
    WriteBytes(Path("a.txt"), {'a'});
    struct Case {
        const char* what;
        const char* directory;  // as the manifest names it (a TOML literal string)
        bool ok;
        const char* written;  // below the extraction folder
    };
    // The rows climb by different amounts: the first goes two levels up, the second and the last
    // come out one level up after entering a folder. C:\TOOLS\BIN loses its drive and root and
    // becomes TOOLS/BIN.
    const Case cases[] = {
        {"parent components", "..\\..\\ESCAPE", false, ""},
        {"parent after a name", "SUB\\..\\..\\ESCAPE", false, ""},
        {"drive and root", "C:\\TOOLS\\BIN", true, "TOOLS/BIN/A.TXT"},
        {"leading backslash", "\\PROG", true, "PROG/A.TXT"},
        {"slash inside a name", "A/../../ESCAPE", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"a.txt\"\n"
                        "directory = '" +
                            std::string(c.directory) + "'\n",
                        "P.EXE")
                      .status,
                  kExitOk);
        // The folder lies three levels deep so that one, two or three steps up all still land
        // inside the scratch folder, where the checks below look for ESCAPE.
        fs::path out = Path("deep/er/x");
        RunResult r = RunTool({"extract", Path("P.EXE").string(), "-d", out.string()});
        EXPECT_EQ(r.status, c.ok ? kExitOk : kExitFailed) << r.out;
        if (c.ok) {
            EXPECT_TRUE(fs::exists(out / c.written));
        }
        EXPECT_FALSE(fs::exists(Path("ESCAPE")));
        EXPECT_FALSE(fs::exists(Path("deep/ESCAPE")));
        EXPECT_FALSE(fs::exists(Path("deep/er/ESCAPE")));
        // Each case starts without the folder, so a file written by an earlier one cannot pass for
        // its own.
        fs::remove_all(Path("deep"));
    }
}

TEST_F(PackTest, ExtractRefusesBadNamesAndLinks) {
    WriteBytes(Path("a.txt"), {'a'});
    // The same source is packed twice, as SUB\A.TXT and as B.TXT at the top, so that one member
    // can be refused while the other still has to come out.
    ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"a.txt\"\n"
                    "directory = \"SUB\"\n[[file]]\nsource = \"a.txt\"\nname = \"B.TXT\"\n",
                    "P.EXE")
                  .status,
              kExitOk);
    // A folder inside the extraction folder that is a link to elsewhere is not followed.
    fs::create_directories(Path("x"));
    fs::create_directories(Path("elsewhere"));
    fs::create_directory_symlink(Path("elsewhere"), Path("x/SUB"));
    RunResult linked = RunTool({"extract", Path("P.EXE").string(), "-d", Path("x").string()});
    // One refused member makes the whole command fail, yet B.TXT is still written: the members are
    // handled one by one.
    EXPECT_EQ(linked.status, kExitFailed) << linked.out;
    EXPECT_FALSE(fs::exists(Path("elsewhere/A.TXT")));
    EXPECT_TRUE(fs::exists(Path("x/B.TXT")));
    // Nor is a link standing where a file is to be written.
    fs::remove(Path("x/B.TXT"));
    WriteBytes(Path("target"), {'t'});
    fs::create_symlink(Path("target"), Path("x/B.TXT"));
    // The exit status is left open here. What counts is that the file behind the link keeps its
    // 't' and does not receive the member's 'a'.
    RunTool({"extract", Path("P.EXE").string(), "-d", Path("x").string(), "B.TXT"});
    EXPECT_EQ(ReadBytes(Path("target")), std::vector<uint8_t>{'t'});

    // A member name that is no 8.3 name (patched into the catalogue) is refused.
    OpenedLibrary lib;
    std::string error;
    ASSERT_TRUE(OpenLibrary(Path("P.EXE"), lib, error)) << error;
    auto bytes = ReadBytes(Path("P.EXE"));
    // The sum is the 6-byte catalogue header, the first record of 47 bytes, and 6 bytes into the
    // second record, where its name begins.
    size_t name_at = lib.trailer.catalogue_pos + 6 + 47 + 6;  // second record's name
    // The text has 12 characters, as many as the longest 8.3 name.
    const std::string evil = "../../EV.TXT";
    std::copy(evil.begin(), evil.end(), bytes.begin() + static_cast<long>(name_at));
    WriteBytes(Path("EVIL.EXE"), bytes);
    // The folder is two levels deep, so ../../EV.TXT would land directly in the scratch folder,
    // where the last check looks for it.
    fs::create_directories(Path("y/z"));
    RunResult patched = RunTool({"extract", Path("EVIL.EXE").string(), "-d", Path("y/z").string()});
    EXPECT_EQ(patched.status, kExitFailed);
    EXPECT_NE(patched.out.find("not a DOS 8.3 file name"), std::string::npos) << patched.out;
    EXPECT_FALSE(fs::exists(Path("EV.TXT")));
}

}  // namespace
}  // namespace kvx::pack::testing

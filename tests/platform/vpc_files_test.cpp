// DOS file services: directory searches with wildcards and attribute masks, attributes
// and dates, free space on a diskette whose figure the profile sets, and every critical
// error reaching the error state.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>

#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

// Adds nothing to TempDirTest except a suite name of its own. Host files are named relative to the
// test's folder and reach DOS through the profile's path settings, so with path = "c" the host
// file c/A.TXT is C:\A.TXT.
class FilesTest : public TempDirTest {};

using Names = std::vector<std::string>;

// Each row runs one complete search and compares the names in order, so the expected lists pin the
// sort order as well as the matching. Host names come back in their DOS form: LongFileName.txt as
// LONGFI~1.TXT, and the label MyDisk in capitals.
TEST_F(FilesTest, FindFirstAndNextAnswerAsDos) {
    WriteFile("c/A.TXT", "a");
    WriteFile("c/B.DOC", "bb");
    WriteFile("c/HIDDEN.SYS", "h");
    WriteFile("c/SYSTEM.BIN", "s");
    WriteFile("c/README", "r");
    WriteFile("c/LongFileName.txt", "long");
    WriteFile("c/SUB/X.TXT", "x");
    MakeDir("c/SUB/DEEPER");
    MakeDir("lbl");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "a"
[drives.C]
kind = "fixed"
path = "c"
label = "MyDisk"
[drives.D]
kind = "fixed"
path = "lbl"
label = "LONGLABEL01"
)");
    // The attributes are set through DOS calls because the files were made on the host as plain
    // ones; without this step both would turn up under mask 0x00.
    ASSERT_TRUE(DosSetAttributes(pc, "C:\\HIDDEN.SYS", kAttrHidden).ok());
    ASSERT_TRUE(DosSetAttributes(pc, "C:\\SYSTEM.BIN", kAttrSystem).ok());
    const struct {
        const char* pattern;
        // Hidden (0x02), system (0x04) and directory (0x10) entries are added to the plain files
        // when their bit is set; 0x01 adds nothing, as read-only files are found anyway. 0x08
        // alone asks for the volume label and nothing else, while 0x2F gives the label together
        // with the files. The label belongs to the root, so a search of SUB finds none even with
        // 0xFF.
        uint8_t mask;
        // The label comes first, then the entries sorted by DOS name, with . and .. ahead of the
        // others in a subdirectory. A label of more than eight characters is split like a file
        // name: LONGLABEL01 is reported as LONGLABE.L01.
        Names want;
    } cases[] = {
        {"C:\\*.*", 0x00, {"A.TXT", "B.DOC", "LONGFI~1.TXT", "README"}},
        {"C:\\*.*", 0x01, {"A.TXT", "B.DOC", "LONGFI~1.TXT", "README"}},
        {"C:\\*.*", 0x02, {"A.TXT", "B.DOC", "HIDDEN.SYS", "LONGFI~1.TXT", "README"}},
        {"C:\\*.*", 0x04, {"A.TXT", "B.DOC", "LONGFI~1.TXT", "README", "SYSTEM.BIN"}},
        {"C:\\*.*", 0x10, {"A.TXT", "B.DOC", "LONGFI~1.TXT", "README", "SUB"}},
        {"C:\\*.*", 0x08, {"MYDISK"}},
        {"C:\\*.*",
         0x2F,
         {"MYDISK", "A.TXT", "B.DOC", "HIDDEN.SYS", "LONGFI~1.TXT", "README", "SYSTEM.BIN"}},
        {"C:\\*.*",
         0x37,
         {"A.TXT", "B.DOC", "HIDDEN.SYS", "LONGFI~1.TXT", "README", "SUB", "SYSTEM.BIN"}},
        {"C:\\*", 0x00, {"README"}},
        {"C:\\?.TXT", 0x00, {"A.TXT"}},
        {"C:\\??????.*", 0x00, {"A.TXT", "B.DOC", "README"}},
        {"C:\\*.T?T", 0x00, {"A.TXT", "LONGFI~1.TXT"}},
        {"C:\\B*.DOC", 0x00, {"B.DOC"}},
        {"c:\\b.doc", 0x00, {"B.DOC"}},
        {"C:\\SUB\\*.*", 0x10, {".", "..", "DEEPER", "X.TXT"}},
        {"C:\\SUB\\*.*", 0x00, {"X.TXT"}},
        {"C:\\SUB\\*.*", 0x08, {}},
        {"C:\\SUB\\*.*", 0xFF, {".", "..", "DEEPER", "X.TXT"}},
        {"D:\\*.*", 0xFF, {"LONGLABE.L01"}},
        {"D:\\*.*", 0x37, {}},
    };
    for (const auto& c : cases) {
        // The mask is cast to int for the message because a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(FindAll(pc, c.pattern, c.mask), c.want) << c.pattern << " mask " << int(c.mask);
    }
}

TEST_F(FilesTest, FindReportsSizeDateAttributesAndItsErrors) {
    WriteFile("c/DATA.BIN", std::string(1234, 'x'));
    VirtualPc pc = Machine(kTwoDrives);
    ASSERT_TRUE(DosSetAttributes(pc, "C:\\DATA.BIN", kAttrReadOnly | kAttrArchive).ok());
    FindRecord rec;
    // Mask 0 still finds this file: read-only and archive are reported in the record but do not
    // keep an entry out of a search.
    ASSERT_TRUE(DosFindFirst(pc, "C:\\DATA.BIN", 0, rec).ok());
    EXPECT_EQ(rec.size_bytes, 1234u);
    EXPECT_EQ(rec.attributes, kAttrReadOnly | kAttrArchive);
    struct stat info {};
    ASSERT_EQ(::stat(Path("c/DATA.BIN").c_str(), &info), 0);
    // The expected date is taken from the host's modification time rather than from the clock, so
    // a run that passes midnight still agrees.
    EXPECT_EQ(rec.stamp.date, DosDateTimeFromUnix(info.st_mtim.tv_sec).date);

    // No more files leaves the record as it was.
    EXPECT_EQ(DosFindNext(pc, rec).error, dos_error::kNoMoreFiles);
    EXPECT_EQ(rec.name, "DATA.BIN");
    // The error depends on the pattern: a wildcard with no match ends as an exhausted search, a
    // plain name with no match is a missing file, and a missing directory is a path error whatever
    // the pattern.
    EXPECT_EQ(DosFindFirst(pc, "C:\\*.XYZ", 0, rec).error, dos_error::kNoMoreFiles);
    EXPECT_EQ(DosFindFirst(pc, "C:\\NOFILE.TXT", 0, rec).error, dos_error::kFileNotFound);
    EXPECT_EQ(DosFindFirst(pc, "C:\\NOSUCH\\*.*", 0, rec).error, dos_error::kPathNotFound);
    // The state holds the latest failure, which has replaced those of the two searches before it.
    EXPECT_EQ(PeekFileErrorState(pc.error), dos_error::kPathNotFound);
}

// Each value goes through set, read, rename and read again. The values include 0x00, so setting
// attributes has to clear bits as well as add them, and the exact comparison would show an archive
// bit left over from the create.
TEST_F(FilesTest, AttributesRoundTripAndSurviveARename) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    for (uint8_t attr : {0x00, 0x01, 0x02, 0x04, 0x20, 0x23, 0x27}) {
        const auto h = DosCreate(pc, "C:\\F.DAT");
        ASSERT_TRUE(h.ok());
        DosClose(pc, h.value);
        ASSERT_TRUE(DosSetAttributes(pc, "C:\\F.DAT", attr).ok()) << int(attr);
        EXPECT_EQ(DosGetAttributes(pc, "C:\\F.DAT").value, attr);
        ASSERT_TRUE(DosRename(pc, "C:\\F.DAT", "C:\\G.DAT").ok());
        // The lower-case name also checks that lookups ignore case.
        EXPECT_EQ(DosGetAttributes(pc, "C:\\g.dat").value, attr) << int(attr);
        EXPECT_EQ(DosGetAttributes(pc, "C:\\F.DAT").error, dos_error::kFileNotFound);
        // The attributes are cleared first because 0x01, 0x23 and 0x27 include read-only, and a
        // read-only file refuses to be erased. A file left behind would make the next round's
        // rename to G.DAT fail.
        ASSERT_TRUE(DosSetAttributes(pc, "C:\\G.DAT", 0).ok());
        ASSERT_TRUE(DosErase(pc, "C:\\G.DAT").ok());
    }
    // The root has no directory entry of its own to hold attributes, so it is answered as a
    // missing file.
    EXPECT_EQ(DosSetAttributes(pc, "C:\\", kAttrHidden).error, dos_error::kFileNotFound);
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWritesUntilCleared) {
    WriteFile("c/RO.TXT", "keep");
    VirtualPc pc = Machine(kTwoDrives);
    ASSERT_TRUE(DosSetAttributes(pc, "C:\\RO.TXT", kAttrReadOnly).ok());
    struct stat info {};
    ASSERT_EQ(::stat(Path("c/RO.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);  // the host write permission is gone
    EXPECT_EQ(DosOpen(pc, "C:\\RO.TXT", OpenMode::Write).error, dos_error::kAccessDenied);
    EXPECT_EQ(DosOpen(pc, "C:\\RO.TXT", OpenMode::ReadWrite).error, dos_error::kAccessDenied);
    // Creating over an existing file would normally empty it, so the refusal has to come before
    // the file is touched; the read below, still expecting "keep", shows that it does.
    EXPECT_EQ(DosCreate(pc, "C:\\RO.TXT").error, dos_error::kAccessDenied);
    EXPECT_EQ(DosErase(pc, "C:\\RO.TXT").error, dos_error::kAccessDenied);
    EXPECT_EQ(ReadAll(pc, "C:\\RO.TXT"), "keep");
    // Clearing the attribute has to bring back the host's write permission too, or the open for
    // writing below would fail.
    ASSERT_TRUE(DosSetAttributes(pc, "C:\\RO.TXT", 0).ok());
    const auto h = DosOpen(pc, "C:\\RO.TXT", OpenMode::Write);
    ASSERT_TRUE(h.ok());
    DosClose(pc, h.value);
    EXPECT_TRUE(DosErase(pc, "C:\\RO.TXT").ok());
    EXPECT_FALSE(fs::exists(Path("c/RO.TXT")));
}

TEST_F(FilesTest, CreateWithAttributesAndArchiveOnWrite) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    const auto h = DosCreate(pc, "C:\\NEW.SYS", kAttrHidden | kAttrReadOnly);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(WriteText(pc, h.value, "data").value, 4u);  // the creating handle may write
    DosClose(pc, h.value);
    // The archive bit was not asked for at the create: hidden (0x02) and read-only (0x01) come
    // back as 0x23 with archive (0x20) added.
    EXPECT_EQ(DosGetAttributes(pc, "C:\\NEW.SYS").value,
              kAttrHidden | kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(ReadHostFile("c/NEW.SYS"), "data");
}

TEST_F(FilesTest, DateAndTimeRoundTrip) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    // Packs a date and time as DOS does: years since 1980, month and day in one word; hours,
    // minutes and half seconds in the other. 1994-06-15 13:45:30 becomes 14 << 9 | 6 << 5 | 15 =
    // 0x1CCF and 13 << 11 | 45 << 5 | 15 = 0x6DAF. Seconds are stored in steps of two, so the
    // samples use even ones.
    const auto pack = [](int y, int mo, int d, int h, int mi, int s) {
        return DosDateTime{static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d),
                           static_cast<uint16_t>(h << 11 | mi << 5 | s / 2)};
    };
    for (const DosDateTime stamp : {pack(1980, 1, 1, 0, 0, 0), pack(1994, 6, 15, 13, 45, 30),
                                    pack(2026, 12, 31, 23, 59, 58)}) {
        const auto h = DosCreate(pc, "C:\\STAMP.DAT");
        ASSERT_TRUE(h.ok());
        WriteText(pc, h.value, "x");
        ASSERT_TRUE(DosSetFileDateTime(pc, h.value, stamp).ok());
        // A write would normally move the host's modification time to the present. The stamp must
        // outlast this write and the close, so it cannot simply be applied once when it is set.
        WriteText(pc, h.value, "more after the stamp");
        DosClose(pc, h.value);

        const auto again = DosOpen(pc, "C:\\STAMP.DAT", OpenMode::Read);
        ASSERT_TRUE(again.ok());
        const auto got = DosGetFileDateTime(pc, again.value);
        DosClose(pc, again.value);
        EXPECT_EQ(got.value.date, stamp.date);
        EXPECT_EQ(got.value.time, stamp.time);
        // The stamp is read a second way, through a directory search, since the open handle and
        // the search record must agree.
        FindRecord rec;
        ASSERT_TRUE(DosFindFirst(pc, "C:\\STAMP.DAT", 0, rec).ok());
        EXPECT_EQ(rec.stamp.date, stamp.date);
        EXPECT_EQ(rec.stamp.time, stamp.time);
    }
}

TEST_F(FilesTest, FreeSpaceFallsAsADisketteFillsAndAWriteStopsShort) {
    MakeDir("disk");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "disk"
capacity = "1.44M"
free_bytes = 4096
)",
                           "disk/INSTALL.EXE");
    // Drive numbers count from 1 for A: in this call. The figure is asked for afresh at each use,
    // so every check sees the effect of the step just before it.
    const auto free_now = [&] { return DosGetDiskFree(pc, 1).value.free_bytes; };
    EXPECT_EQ(free_now(), 4096u);
    const DiskFree df = DosGetDiskFree(pc, 1).value;
    EXPECT_EQ(df.bytes_per_sector, 512);
    EXPECT_EQ(df.sectors_per_cluster, 1);
    // The profile's 4096 bytes divided by clusters of one 512-byte sector give 8.
    EXPECT_EQ(df.free_clusters, 8u);

    const auto h = DosCreate(pc, "A:\\FILL.DAT");
    ASSERT_TRUE(h.ok());
    // Space is taken in whole clusters: 1000 bytes need two of 512, so 1024 of the 4096 bytes go.
    EXPECT_EQ(WriteText(pc, h.value, std::string(1000, 'a')).value, 1000u);
    EXPECT_EQ(free_now(), 3072u);  // two clusters taken
    EXPECT_EQ(WriteText(pc, h.value, std::string(24, 'b')).value, 24u);
    EXPECT_EQ(free_now(), 3072u);  // the slack of the last cluster
    // The file now fills its two clusters exactly (1000 + 24 = 1024), so what can still be written
    // is the free 3072 bytes of the 5000 asked for.
    const auto last = WriteText(pc, h.value, std::string(5000, 'c'));
    EXPECT_TRUE(last.ok());
    EXPECT_EQ(last.value, 3072u);  // short: the disk is full
    EXPECT_EQ(free_now(), 0u);
    const auto none = WriteText(pc, h.value, "d");
    // A full disk is not an error in DOS: the call succeeds and the count tells the caller, here 0
    // of 1. Code that looks at the error alone would miss it.
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(none.value, 0u);
    DosClose(pc, h.value);
    EXPECT_EQ(fs::file_size(Path("disk/FILL.DAT")), 4096u);

    // Truncating by a zero-byte write and erasing give the space back.
    const auto t = DosOpen(pc, "A:\\FILL.DAT", OpenMode::Write);
    ASSERT_TRUE(t.ok());
    // In DOS a write of no bytes sets the file's length to the current position. Seeking to 1024
    // first keeps two clusters, and the other six return as 3072 free bytes.
    ASSERT_TRUE(DosSeek(pc, t.value, 1024, SeekOrigin::Start).ok());
    ASSERT_TRUE(DosWrite(pc, t.value, {}).ok());
    DosClose(pc, t.value);
    EXPECT_EQ(free_now(), 3072u);
    ASSERT_TRUE(DosErase(pc, "A:\\FILL.DAT").ok());
    EXPECT_EQ(free_now(), 4096u);
}

// With no free_bytes in the profile, the free space is worked out from the capacity and the files
// in the folder, each rounded up to whole clusters. The 1500 bytes of ONE.DAT take two clusters of
// 1024, and the program file takes one.
TEST_F(FilesTest, DisketteOfAGivenCapacityStartsWithWhatItsFilesLeave) {
    WriteFile("disk/ONE.DAT", std::string(1500, 'x'));
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "disk"
capacity = "720K"
)",
                           "disk/INSTALL.EXE");
    // 720K diskettes have 1024-byte clusters: the two files take 2048 + 1024 bytes.
    EXPECT_EQ(DosGetDiskFree(pc, 1).value.total_bytes, 730112u);
    EXPECT_EQ(DosGetDiskFree(pc, 1).value.free_bytes, 730112u - 3072u);
    EXPECT_EQ(DosGetDiskFree(pc, 1).value.sectors_per_cluster, 2);
}

// Runs each operation against a drive that cannot serve it and checks the error three ways: the
// call's result, the drive on record and the combined word. The low byte of the word is the DOS
// error, which is the critical code plus 19; the high byte is the critical code. No medium is code
// 2, giving 0x0215 (2 and 21).
TEST_F(FilesTest, CriticalErrorsReachTheErrorState) {
    MakeDir("d1");
    MakeDir("d2");
    MakeDir("c");
    WriteFile("d1/DATA.BIN", std::string(300, 'z'));
    const char* profile = R"(
[drives.A]
kind = "floppy"
media = ["d1", "d2"]
inserted = 1
write_protected = [false, true]
[drives.B]
kind = "floppy"
path = "d2"
inserted = 0
[drives.C]
kind = "fixed"
path = "c"
)";
    using Op = std::function<uint8_t(VirtualPc&)>;
    // Makes an operation that runs later, on the machine of its case. The path pointer is captured
    // by value because the parameter p is gone by then; the literals it points to last for the
    // whole program.
    const auto open_read = [](const char* p) {
        return Op([p](VirtualPc& pc) { return DosOpen(pc, p, OpenMode::Read).error; });
    };
    const auto create = [](const char* p) {
        return Op([p](VirtualPc& pc) { return DosCreate(pc, p).error; });
    };
    const struct {
        const char* what;
        std::function<void(VirtualPc&)> setup;
        Op op;
        // Write protection is critical code 0, so its DOS error is 0 + 19 = 0x13. Its high byte is
        // 13, not 0, because a high byte of 0 marks a plain DOS error, as in the last row's
        // 0x0002.
        uint16_t word;
        // Counted from 0 for A:, unlike the drive numbers passed to the DOS calls. The last row
        // fails on C: and still expects 0, since a plain error records no drive.
        uint8_t drive;
    } cases[] = {
        {"no medium: open", [](VirtualPc&) {}, open_read("B:\\X.TXT"), 0x0215, 1},
        {"no medium: find", [](VirtualPc&) {},
         [](VirtualPc& pc) {
             FindRecord r;
             return DosFindFirst(pc, "B:\\*.*", 0x37, r).error;
         },
         0x0215, 1},
        {"no medium: free space", [](VirtualPc&) {},
         [](VirtualPc& pc) { return DosGetDiskFree(pc, 2).error; }, 0x0215, 1},
        {"door open: open", [](VirtualPc& pc) { SetDoorOpen(pc, 'A', true); },
         open_read("A:\\DATA.BIN"), 0x0215, 0},
        {"door open: create", [](VirtualPc& pc) { SetDoorOpen(pc, 'A', true); },
         create("A:\\NEW.TXT"), 0x0215, 0},
        {"door open: change directory", [](VirtualPc& pc) { SetDoorOpen(pc, 'A', true); },
         [](VirtualPc& pc) { return DosChangeDirectory(pc, "A:\\").error; }, 0x0215, 0},
        {"medium removed: label", [](VirtualPc& pc) { InsertMedium(pc, 'A', 0); },
         [](VirtualPc& pc) { return DosGetVolumeLabel(pc, 1).error; }, 0x0215, 0},
        {"write-protect: create", [](VirtualPc& pc) { InsertMedium(pc, 'A', 2); },
         create("A:\\NEW.TXT"), 0x0D13, 0},
        {"write-protect: mkdir", [](VirtualPc& pc) { InsertMedium(pc, 'A', 2); },
         [](VirtualPc& pc) { return DosMakeDirectory(pc, "A:\\NEW").error; }, 0x0D13, 0},
        {"write-protect: erase", [](VirtualPc& pc) { InsertMedium(pc, 'A', 2); },
         [](VirtualPc& pc) {
             const auto h = DosCreate(pc, "C:\\X");  // a file to erase, made elsewhere
             DosClose(pc, h.value);
             // The copy goes through the host because the second medium is protected and would
             // refuse a DOS create. With X really there, the erase is refused for the protection
             // and not for a missing file. Media are indexed from 0 here, while InsertMedium
             // counts them from 1 and takes 0 for an empty drive.
             fs::copy_file(pc.drives[2]->media[0].folder / "X",
                           pc.drives[0]->media[1].folder / "X");
             return DosErase(pc, "A:\\X").error;
         },
         0x0D13, 0},
        {"plain error: missing file", [](VirtualPc&) {}, open_read("C:\\NONE.TXT"), 0x0002, 0},
    };
    for (const auto& c : cases) {
        // A new machine for each case, so that an open door, a changed medium or an old error does
        // not carry over to the next one.
        VirtualPc pc = Machine(profile, "c/INSTALL.EXE");
        c.setup(pc);
        const uint8_t err = c.op(pc);
        EXPECT_EQ(err, c.word & 0xFF) << c.what;
        // The drive is checked before the state is read, because reading clears the state.
        EXPECT_EQ(pc.error.critical.drive, c.drive) << c.what;
        EXPECT_EQ(ReadFileErrorState(pc.error), c.word) << c.what;
        EXPECT_EQ(ReadFileErrorState(pc.error), 0) << c.what << ": reading the state clears it";
    }
}

TEST_F(FilesTest, WritesToAProtectedMediumFailWithoutChangingIt) {
    WriteFile("d1/DATA.BIN", "orig");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "d1"
write_protected = true
)",
                           "d1/INSTALL.EXE");
    const auto h = DosOpen(pc, "A:\\DATA.BIN", OpenMode::ReadWrite);  // opening is allowed
    ASSERT_TRUE(h.ok());
    // 19 is the write-protect error, critical code 0 plus 19. The handle was opened for reading
    // and writing, so the refusal comes from the medium and not from the open mode.
    EXPECT_EQ(WriteText(pc, h.value, "new").error, 19);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0D13);
    EXPECT_EQ(DosRename(pc, "A:\\DATA.BIN", "A:\\OTHER.BIN").error, 19);
    EXPECT_EQ(DosSetAttributes(pc, "A:\\DATA.BIN", kAttrHidden).error, 19);
    // Setting the date through an open handle writes to the medium too, so it is refused like the
    // calls that go by name.
    EXPECT_EQ(DosSetFileDateTime(pc, h.value, DosDateTime{0x21, 0}).error, 19);
    DosClose(pc, h.value);
    EXPECT_EQ(ReadHostFile("d1/DATA.BIN"), "orig");
    EXPECT_TRUE(fs::exists(Path("d1/DATA.BIN")));
}

// Each rule applies to one kind of call on the drive and is used up after its number of failures,
// so every step below first meets the fault and then sees the same call succeed. A critical code c
// appears as error c + 19, with c in the high byte of the state: 11 gives 30, so 0x0B1E.
TEST_F(FilesTest, InjectedFaultsFailAsManyTimesAsAsked) {
    WriteFile("d1/DATA.BIN", std::string(300, 'z'));
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "d1"
[[faults]]
drive = "A"
op = "read"
critical = 11
times = 2
[[faults]]
drive = "A"
op = "open"
dos_error = 5
times = 1
[[faults]]
drive = "A"
op = "write"
critical = 10
after_bytes = 100
times = 1
[[faults]]
drive = "A"
op = "create"
critical = 12
times = 1
)",
                           "d1/INSTALL.EXE");
    EXPECT_EQ(DosOpen(pc, "A:\\DATA.BIN", OpenMode::ReadWrite).error, 5);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0005);
    const auto h = DosOpen(pc, "A:\\DATA.BIN", OpenMode::ReadWrite);
    ASSERT_TRUE(h.ok());
    uint8_t buf[50];
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(DosRead(pc, h.value, buf).ok());
        EXPECT_EQ(ReadFileErrorState(pc.error), 0x0B1E) << i;
        // Reading the state also resets the critical record, so the second failure of the loop is
        // seen as a new one and not as the remains of the first.
        EXPECT_EQ(pc.error.critical.happened, false);
    }
    // Both failures are spent, and the full 50 bytes arrive.
    EXPECT_EQ(DosRead(pc, h.value, buf).value, 50u);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0);

    // The write fault starts once 100 bytes have been written.
    EXPECT_EQ(WriteText(pc, h.value, std::string(60, 'w')).value, 60u);
    // 60 + 40 reaches the 100 bytes of after_bytes exactly and still passes; the fault meets the
    // next write, even one of a single byte.
    EXPECT_EQ(WriteText(pc, h.value, std::string(40, 'w')).value, 40u);
    EXPECT_FALSE(WriteText(pc, h.value, "x").ok());
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0A1D);
    EXPECT_EQ(WriteText(pc, h.value, "x").value, 1u);
    DosClose(pc, h.value);

    EXPECT_EQ(DosCreate(pc, "A:\\NEW.TXT").error, 12 + 19);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0C1F);
    // The failed create used up its rule, so the same name can be made now.
    const auto c = DosCreate(pc, "A:\\NEW.TXT");
    EXPECT_TRUE(c.ok());
    DosClose(pc, c.value);
}

// Seek and close faults; after_calls lets the first calls of the operation pass. A file
// whose close failed is still open and can be read and closed again.
TEST_F(FilesTest, SeekAndCloseFaultsAfterSomeCalls) {
    WriteFile("d1/DATA.BIN", "0123456789");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "d1"
[[faults]]
drive = "A"
op = "seek"
dos_error = 1
after_calls = 2
times = 1
[[faults]]
drive = "A"
op = "close"
dos_error = 6
after_calls = 1
times = 1
)",
                           "d1/INSTALL.EXE");
    const auto first = DosOpen(pc, "A:\\DATA.BIN", OpenMode::Read);
    const auto second = DosOpen(pc, "A:\\DATA.BIN", OpenMode::Read);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(DosSeek(pc, first.value, 2, SeekOrigin::Start).value, 2u);
    // This is the second seek, the last one that after_calls = 2 lets through. It leaves the
    // position at the end, byte 10, which the read after the failed seek relies on.
    EXPECT_EQ(DosSeek(pc, first.value, 0, SeekOrigin::End).value, 10u);
    EXPECT_EQ(DosSeek(pc, first.value, 4, SeekOrigin::Start).error, 1);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0001);
    // The failed seek left the position where it was.
    uint8_t byte = 0;
    // A read at the end gives 0 bytes. Had the failed seek moved to 4, it would give one.
    EXPECT_EQ(DosRead(pc, first.value, std::span<uint8_t>(&byte, 1)).value, 0u);
    EXPECT_EQ(DosSeek(pc, first.value, 4, SeekOrigin::Start).value, 4u);

    EXPECT_TRUE(DosClose(pc, first.value).ok());
    EXPECT_EQ(DosClose(pc, second.value).error, 6);
    // The injected 6 is the same number as DOS's invalid-handle error, so the error alone does not
    // show whether the file is still open; this read does. It returns the first byte because the
    // seeks were made on the other handle, and each handle has its own position.
    EXPECT_EQ(DosRead(pc, second.value, std::span<uint8_t>(&byte, 1)).value, 1u);
    EXPECT_EQ(byte, '0');
    EXPECT_TRUE(DosClose(pc, second.value).ok());
    EXPECT_EQ(DosClose(pc, second.value).error, dos_error::kInvalidHandle);
}

// Erasing, renaming, removing a directory and changing attributes or a date can each be
// made to fail: the failed call changes nothing, the next one (times = 1) works, and a
// rule for one operation leaves the others alone.
TEST_F(FilesTest, EraseRenameDirectoryAttributeAndDateFaults) {
    const struct {
        const char* op;
        uint16_t word;  // FileErrorState after the failure
    } cases[] = {
        {"erase", 0x0B1E},   {"rename", 0x0B1E},  {"rmdir", 0x0005},
        {"setattr", 0x0C1F}, {"setdate", 0x0215},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // Each case has a folder of its own, so what one operation erases or renames is not
        // missing in the next case.
        const std::string folder = std::string("d_") + c.op;
        WriteFile(folder + "/DATA.BIN", "data");
        WriteFile(folder + "/OTHER.BIN", "other");
        MakeDir(folder + "/SUB");
        const uint16_t high = c.word >> 8;
        // The expected word also chooses the kind of rule: 0x0B1E has a high byte of 11 and
        // becomes critical = 11, while 0x0005 has none and becomes dos_error = 5.
        const std::string fault = high != 0 ? "critical = " + std::to_string(high)
                                            : "dos_error = " + std::to_string(c.word & 0xFF);
        VirtualPc pc = Machine("[drives.A]\nkind = \"floppy\"\npath = \"" + folder +
                                   "\"\n[[faults]]\ndrive = \"A\"\nop = \"" + c.op + "\"\n" +
                                   fault + "\ntimes = 1\n",
                               folder + "/INSTALL.EXE");
        const std::string op = c.op;
        // The date is set on an open file, opened before the rule is tried.
        std::optional<DosHandle> handle;
        if (op == "setdate") handle = DosOpen(pc, "A:\\DATA.BIN", OpenMode::ReadWrite).value;
        // Called twice on the same target: the first call must meet the fault, and the second must
        // do the real work.
        const auto attempt = [&]() -> uint8_t {
            if (op == "erase") return DosErase(pc, "A:\\DATA.BIN").error;
            if (op == "rename") return DosRename(pc, "A:\\DATA.BIN", "A:\\NEW.BIN").error;
            if (op == "rmdir") return DosRemoveDirectory(pc, "A:\\SUB").error;
            if (op == "setattr") return DosSetAttributes(pc, "A:\\DATA.BIN", kAttrReadOnly).error;
            return DosSetFileDateTime(pc, *handle, DosDateTime{0x21, 0}).error;
        };
        // The other operations pass while the rule still has its failure left.
        if (op != "setattr") {
            EXPECT_TRUE(DosSetAttributes(pc, "A:\\OTHER.BIN", 0).ok());
        }
        // The operation under test is left out here, as a call to it would use up its single
        // failure and the first attempt below would succeed.
        if (op != "erase") {
            EXPECT_TRUE(DosErase(pc, "A:\\OTHER.BIN").ok());
        }
        EXPECT_NE(attempt(), 0);
        EXPECT_EQ(ReadFileErrorState(pc.error), c.word);
        // The old name and contents are still in place, which rules out an erase or a rename that
        // took effect and then reported failure.
        EXPECT_EQ(ReadHostFile(folder + "/DATA.BIN"), "data");
        EXPECT_TRUE(fs::is_directory(Path(folder + "/SUB")));
        EXPECT_EQ(attempt(), 0);
        EXPECT_EQ(ReadFileErrorState(pc.error), 0);
        if (op == "erase") {
            EXPECT_FALSE(fs::exists(Path(folder + "/DATA.BIN")));
        }
        if (op == "rename") {
            EXPECT_EQ(ReadHostFile(folder + "/NEW.BIN"), "data");
        }
        if (op == "rmdir") {
            EXPECT_FALSE(fs::exists(Path(folder + "/SUB")));
        }
        if (op == "setattr") {
            EXPECT_NE(DosGetAttributes(pc, "A:\\DATA.BIN").value & kAttrReadOnly, 0);
        }
    }
}

// Directory changes, current-directory queries and further search steps can be made to
// fail. A change fails before it finds out whether the directory exists; a query fails
// only for the drive of the rule, also asked as the default drive; a failed search step
// keeps its entry for the next step.
TEST_F(FilesTest, ChangeDirGetDirAndFindNextFaults) {
    WriteFile("d1/X1.TXT", "1");
    WriteFile("d1/X2.TXT", "2");
    WriteFile("d1/X3.TXT", "3");
    MakeDir("d1/SUB");
    MakeDir("c");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "d1"
[drives.C]
kind = "fixed"
path = "c"
[[faults]]
drive = "A"
op = "chdir"
critical = 11
times = 1
[[faults]]
drive = "A"
op = "getdir"
critical = 4
after_calls = 1
times = 2
[[faults]]
drive = "A"
op = "findnext"
critical = 8
times = 1
)",
                           "d1/INSTALL.EXE");
    // The directory does not exist, yet the first answer is the injected 30. Once the rule is
    // spent, the same call gives the real path error.
    EXPECT_EQ(DosChangeDirectory(pc, "A:\\NOPE").error, 11 + 19);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0B1E);
    EXPECT_EQ(DosChangeDirectory(pc, "A:\\NOPE").error, dos_error::kPathNotFound);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0003);
    EXPECT_TRUE(DosChangeDirectory(pc, "A:\\SUB").ok());

    // The query for drive 0 below means the default drive, so it meets the rule for A: only while
    // A: is the default. This call counts A: as 0, whereas the directory query counts it as 1.
    ASSERT_EQ(GetDefaultDrive(pc), 0);
    EXPECT_EQ(DosGetCurrentDirectory(pc, 1).value, "SUB");  // let through by after_calls
    EXPECT_EQ(DosGetCurrentDirectory(pc, 0).error, 4 + 19);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0417);
    EXPECT_TRUE(DosGetCurrentDirectory(pc, 3).ok());  // another drive: no fault
    EXPECT_EQ(DosGetCurrentDirectory(pc, 1).error, 4 + 19);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0417);
    // Two queries of A: have failed, by number and as the default drive, and the one for C: did
    // not count, so times = 2 is used up and the directory is reported again.
    EXPECT_EQ(DosGetCurrentDirectory(pc, 1).value, "SUB");
    EXPECT_EQ(ReadFileErrorState(pc.error), 0);

    FindRecord record;
    ASSERT_TRUE(DosFindFirst(pc, "A:\\X*.TXT", 0, record).ok());
    EXPECT_EQ(record.name, "X1.TXT");
    EXPECT_EQ(DosFindNext(pc, record).error, 8 + 19);
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x081B);
    EXPECT_EQ(record.name, "X1.TXT");
    Names rest;
    while (DosFindNext(pc, record).ok()) rest.push_back(record.name);
    // X2.TXT comes first: the failed step did not skip it.
    EXPECT_EQ(rest, (Names{"X2.TXT", "X3.TXT"}));
    // The loop stopped because the entries ran out, and not because of a further fault.
    EXPECT_EQ(pc.error.io_result, dos_error::kNoMoreFiles);
}

TEST_F(FilesTest, DirectoriesAreMadeRemovedAndGuarded) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    ASSERT_TRUE(DosMakeDirectory(pc, "C:\\ONE").ok());
    // An existing name is refused as access denied, while a missing parent is a path error, so a
    // caller can tell the two apart.
    EXPECT_EQ(DosMakeDirectory(pc, "C:\\ONE").error, dos_error::kAccessDenied);
    EXPECT_EQ(DosMakeDirectory(pc, "C:\\NO\\TWO").error, dos_error::kPathNotFound);
    ASSERT_TRUE(DosMakeDirectory(pc, "C:\\ONE\\TWO").ok());
    EXPECT_EQ(DosRemoveDirectory(pc, "C:\\ONE").error, dos_error::kAccessDenied);  // not empty
    ASSERT_TRUE(DosChangeDirectory(pc, "C:\\ONE\\TWO").ok());
    EXPECT_EQ(DosRemoveDirectory(pc, "C:\\ONE\\TWO").error, dos_error::kRemoveCurrentDirectory);
    // Leaving the directory is what makes it removable; while it is current, the removal fails
    // although it is empty.
    ASSERT_TRUE(DosChangeDirectory(pc, "C:\\").ok());
    EXPECT_TRUE(DosRemoveDirectory(pc, "C:\\ONE\\TWO").ok());
    EXPECT_TRUE(DosRemoveDirectory(pc, "c:\\one").ok());
    EXPECT_FALSE(fs::exists(Path("c/ONE")));
    EXPECT_EQ(DosRemoveDirectory(pc, "C:\\ONE").error, dos_error::kPathNotFound);
}

TEST_F(FilesTest, OpenReadWriteSeekAndRenameWork) {
    MakeDir("c/SUB");
    VirtualPc pc = Machine(kTwoDrives);
    const auto h = DosCreate(pc, "C:\\FILE.DAT");
    ASSERT_TRUE(h.ok());
    EXPECT_GE(h.value, kFirstFileHandle);
    WriteText(pc, h.value, "0123456789");
    // Four bytes back from the end of ten is position 6, so the read into the eight-byte buffer
    // below gets four bytes.
    EXPECT_EQ(DosSeek(pc, h.value, -4, SeekOrigin::End).value, 6u);
    uint8_t buf[8] = {};
    EXPECT_EQ(DosRead(pc, h.value, buf).value, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "6789");
    // The read left the position at 10, and 20 back from there would be before the start of the
    // file.
    EXPECT_EQ(DosSeek(pc, h.value, -20, SeekOrigin::Current).error, dos_error::kInvalidFunction);
    EXPECT_EQ(DosClose(pc, h.value).error, 0);
    EXPECT_EQ(DosClose(pc, h.value).error, dos_error::kInvalidHandle);

    const auto r = DosOpen(pc, "C:\\FILE.DAT", OpenMode::Read);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(WriteText(pc, r.value, "x").error, dos_error::kAccessDenied);
    DosClose(pc, r.value);
    EXPECT_EQ(DosOpen(pc, "C:\\FILE.DAT", static_cast<OpenMode>(3)).error,
              dos_error::kInvalidAccessCode);
    EXPECT_EQ(DosOpen(pc, "C:\\SUB", OpenMode::Read).error, dos_error::kAccessDenied);
    // Open does not expand wildcards: the pattern is taken as a name that no file has, though
    // FILE.DAT would match it.
    EXPECT_EQ(DosOpen(pc, "C:\\*.DAT", OpenMode::Read).error, dos_error::kFileNotFound);

    ASSERT_TRUE(DosRename(pc, "C:\\FILE.DAT", "C:\\SUB\\MOVED.DAT").ok());
    EXPECT_EQ(ReadHostFile("c/SUB/MOVED.DAT"), "0123456789");
    EXPECT_EQ(DosRename(pc, "C:\\SUB\\MOVED.DAT", "A:\\MOVED.DAT").error,
              dos_error::kNotSameDevice);
    // Written on the host while the machine is running; the rename below must notice it and
    // refuse, as a DOS rename does not replace an existing file.
    WriteFile("c/OTHER.DAT", "o");
    EXPECT_EQ(DosRename(pc, "C:\\SUB\\MOVED.DAT", "C:\\OTHER.DAT").error, dos_error::kAccessDenied);
    EXPECT_EQ(DosRename(pc, "C:\\NONE.DAT", "C:\\X.DAT").error, dos_error::kFileNotFound);
    EXPECT_EQ(DosErase(pc, "C:\\NONE.DAT").error, dos_error::kFileNotFound);
    EXPECT_EQ(DosErase(pc, "C:\\NODIR\\NONE.DAT").error, dos_error::kPathNotFound);
}

TEST_F(FilesTest, DevicesOpenInAnyDirectory) {
    MakeDir("c");
    // In TOML a key written after a table header belongs to that table, so the memory settings
    // have to come before the drives.
    VirtualPc pc = Machine("ems_version = \"4.0\"\nems_pages = 32\n" + std::string(kTwoDrives));
    // NUL is recognised in spite of its extension and of a directory that does not exist. What is
    // written to it counts as written and is dropped, and a read finds the end at once.
    const auto nul = DosOpen(pc, "C:\\ANY\\NUL.TXT", OpenMode::ReadWrite);
    ASSERT_TRUE(nul.ok());
    EXPECT_EQ(WriteText(pc, nul.value, "gone").value, 4u);
    uint8_t buf[4];
    EXPECT_EQ(DosRead(pc, nul.value, buf).value, 0u);
    DosClose(pc, nul.value);
    EXPECT_TRUE(DosOpen(pc, "EMMXXXX0", OpenMode::Read).ok());

    VirtualPc plain = Machine(kTwoDrives);
    // Without expanded memory there is no such device, and the name is looked up as an ordinary
    // file. Programs detect the memory manager by this difference.
    EXPECT_EQ(DosOpen(plain, "EMMXXXX0", OpenMode::Read).error, dos_error::kFileNotFound);
}

}  // namespace
}  // namespace kvx::vpc::test

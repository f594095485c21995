// Drives whose medium is a disk image answer every DOS service as a drive on a folder with
// the same files does: the same DOS codes, values and critical errors. Each case runs on a
// folder drive and on an image drive made with mtools holding the same files, and both
// answers must be the one DOS gives. Then what only an image has: its label and free
// space as mtools reads them, one image shared by two media, a damaged image found while
// the machine runs, and the refusal of an image that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>

#include "diskimage/fat_image.h"
#include "tests/e2e/mtools.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

using e2e::mtools::Q;
using e2e::mtools::Sh;

// Formats a DOS code as text, with the critical error added if one was raised: "error 2", or
// "error 19 critical 0" for a write-protected disk. The machine comes in by reference, so in
// Code(DosErase(pc, ...).error, pc) the critical state is read after the erase has run. No answer
// in kCases holds the word critical, so a critical error that a case did not expect makes its
// comparison fail.
std::string Code(uint8_t code, const VirtualPc& pc) {
    std::string out = "error " + std::to_string(code);
    if (pc.error.critical.happened) out += " critical " + std::to_string(pc.error.critical.code);
    return out;
}

class ImageDriveTest : public TempDirTest {
  protected:
    // The base set-up must run first, since it makes the temporary folder that Path and TearDown
    // work on. A skip here keeps the test body from running, but TearDown still removes the
    // folder.
    void SetUp() override {
        TempDirTest::SetUp();
        if (!e2e::mtools::Installed()) GTEST_SKIP() << "mtools is missing: run scripts/bootstrap";
    }

    // The same files in the folder "f" and the 1.44M image "i.img" (label DATA): README.TXT,
    // LOCKED.TXT (read-only), SUB\INNER.TXT and the empty directory EMPTY.
    void MakeMedia() {
        // The contents are part of the expected answers: the five bytes of "hello" give the size
        // in the date case and the "he" of the truncation case.
        WriteFile("f/README.TXT", "hello");
        WriteFile("f/LOCKED.TXT", "locked");
        WriteFile("f/SUB/INNER.TXT", "inner");
        MakeDir("f/EMPTY");
        // The stamp has to be set before the copy, because mcopy -m carries the host time into the
        // image and both media must report the same date. The seconds are even, as a DOS time
        // counts in steps of two seconds.
        for (const char* name : {"f/README.TXT", "f/LOCKED.TXT", "f/SUB/INNER.TXT"})
            ASSERT_EQ(Sh("touch -d '1994-03-05 14:22:36' " + Q(Path(name))).status, 0);
        auto s = Sh("mformat -C -f 1440 -v DATA -i " + Q(Path("i.img")) + " :: && mcopy -s -m -i " +
                    Q(Path("i.img")) + " " + Q(Path("f")) + "/* :: && mattrib -i " +
                    Q(Path("i.img")) + " +r ::LOCKED.TXT");
        ASSERT_EQ(s.status, 0) << s.out;
        ::chmod(Path("f/LOCKED.TXT").c_str(), 0444);
    }

    // A: the folder, B: the image; both floppies, both write-protected or not.
    VirtualPc TwoMedia(bool write_protected = false) {
        // The line is added straight after each path, before the next table header, so that it
        // belongs to that drive. C: gets none: it stays writable in both forms and holds the
        // installer, whose writing by Machine also creates the folder c.
        const std::string wp = write_protected ? "write_protected = true\n" : "";
        return Machine("[drives.A]\nkind = \"floppy\"\npath = \"f\"\n" + wp +
                           "[drives.B]\nkind = \"floppy\"\npath = \"i.img\"\n" + wp +
                           "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n",
                       "c/INSTALL.EXE");
    }
};

// One DOS behaviour, run unchanged on both kinds of medium. The answer is a string so that codes,
// values and file contents of several calls can be compared in one step.
struct Case {
    // Shown by SCOPED_TRACE when the case fails.
    const char* name;
    // Runs on the drive given as "A:" or "B:" and describes what it got.
    std::function<std::string(VirtualPc&, const std::string&)> run;
    // The one text that both the folder's and the image's answer must equal.
    const char* dos;  // what DOS answers
};

// Opens a file only to learn the code. A handle that was obtained is closed again, so later steps
// of a case do not meet an open file; the code reported is the open's, not the close's.
std::string OpenCode(VirtualPc& pc, const std::string& path, OpenMode mode) {
    const auto h = DosOpen(pc, path, mode);
    if (h.ok()) DosClose(pc, h.value);
    return Code(h.error, pc);
}

// A case may change the files freely, since the media and the machine are made anew for each one.
// It must build its paths from the drive it is given, or the folder and the image would not both
// be tested.
const Case kCases[] = {
    {"open a missing file",
     [](VirtualPc& pc, const std::string& d) {
         return OpenCode(pc, d + "\\NONE.TXT", OpenMode::Read);
     },
     "error 2"},
    {"open in a missing directory",
     [](VirtualPc& pc, const std::string& d) {
         // The missing part is the directory here, which gives 3 (path not found) where a missing
         // last name gives 2 (file not found).
         return OpenCode(pc, d + "\\NO\\X.TXT", OpenMode::Read);
     },
     "error 3"},
    {"open a directory",
     [](VirtualPc& pc, const std::string& d) { return OpenCode(pc, d + "\\SUB", OpenMode::Read); },
     "error 5"},
    {"open a read-only file for writing",
     [](VirtualPc& pc, const std::string& d) {
         return OpenCode(pc, d + "\\LOCKED.TXT", OpenMode::ReadWrite);
     },
     "error 5"},
    {"read a file in any case",
     [](VirtualPc& pc, const std::string& d) { return ReadAll(pc, d + "\\sub\\Inner.txt"); },
     "inner"},
    {"create in a missing directory",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosCreate(pc, d + "\\NO\\X.TXT").error, pc);
     },
     "error 3"},
    {"create over a read-only file",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosCreate(pc, d + "\\LOCKED.TXT").error, pc);
     },
     "error 5"},
    {"create a new file that exists",
     [](VirtualPc& pc, const std::string& d) {
         // Unlike DosCreate, which replaces a writable file, this call refuses a name that exists,
         // with its own code 80.
         return Code(DosCreateNew(pc, d + "\\README.TXT").error, pc);
     },
     "error 80"},
    {"create, write, seek and read back",
     [](VirtualPc& pc, const std::string& d) {
         // Ten bytes are written, so the seek to the end answers 10 and four back from there
         // answers 6. The read asks for 8 bytes but gets the 4 that are left, "6789". ReadAll then
         // opens the file afresh and finds all ten.
         const auto h = DosCreate(pc, d + "\\NEW.DAT");
         if (!h.ok()) return Code(h.error, pc);
         WriteText(pc, h.value, "0123456789");
         const auto end = DosSeek(pc, h.value, 0, SeekOrigin::End);
         const auto back = DosSeek(pc, h.value, -4, SeekOrigin::Current);
         uint8_t buf[8] = {};
         const auto n = DosRead(pc, h.value, buf);
         DosClose(pc, h.value);
         // The buffer has no terminating zero to rely on, so the string is cut by the count the
         // read returned.
         return std::to_string(end.value) + " " + std::to_string(back.value) + " " +
                std::string(reinterpret_cast<char*>(buf), n.value) + " " +
                ReadAll(pc, d + "\\NEW.DAT");
     },
     "10 6 6789 0123456789"},
    {"a write of no bytes truncates",
     [](VirtualPc& pc, const std::string& d) {
         // The position is 2 when the empty write comes, so the file ends there and "hello"
         // becomes "he".
         const auto h = DosOpen(pc, d + "\\README.TXT", OpenMode::ReadWrite);
         DosSeek(pc, h.value, 2, SeekOrigin::Start);
         WriteText(pc, h.value, "");
         DosClose(pc, h.value);
         return ReadAll(pc, d + "\\README.TXT");
     },
     "he"},
    {"seek before the start",
     [](VirtualPc& pc, const std::string& d) {
         const auto h = DosOpen(pc, d + "\\README.TXT", OpenMode::Read);
         const auto r = DosSeek(pc, h.value, -1, SeekOrigin::Start);
         DosClose(pc, h.value);
         return Code(r.error, pc);
     },
     "error 1"},
    {"date and time set and read",
     [](VirtualPc& pc, const std::string& d) {
         const auto h = DosOpen(pc, d + "\\README.TXT", OpenMode::ReadWrite);
         // Date and time are packed as DOS packs them: years since 1980, month and day give 6656 +
         // 224 + 4 = 6884 (4 July 1993); hours, minutes and half seconds give 18432 + 960 + 5 =
         // 19397 (09:30:10).
         const DosDateTime stamp{static_cast<uint16_t>((13 << 9) | (7 << 5) | 4),
                                 static_cast<uint16_t>((9 << 11) | (30 << 5) | 5)};
         DosSetFileDateTime(pc, h.value, stamp);
         WriteText(pc, h.value, "HE");  // a write after the date keeps it
         DosClose(pc, h.value);
         // The file is opened again so that the stamp comes from the medium and not from what the
         // first handle remembers.
         const auto again = DosOpen(pc, d + "\\README.TXT", OpenMode::Read);
         const auto got = DosGetFileDateTime(pc, again.value);
         DosClose(pc, again.value);
         return std::to_string(got.value.date) + " " + std::to_string(got.value.time);
     },
     "6884 19397"},
    {"the date of a file as it came",
     [](VirtualPc& pc, const std::string& d) {
         FindRecord rec;
         DosFindFirst(pc, d + "\\README.TXT", 0, rec);
         // The stamp given in MakeMedia, packed: 14 * 512 + 3 * 32 + 5 = 7269 for 5 March 1994,
         // and 14 * 2048 + 22 * 32 + 18 = 29394 for 14:22:36.
         return std::to_string(rec.stamp.date) + " " + std::to_string(rec.stamp.time) + " " +
                std::to_string(rec.size_bytes);
     },
     "7269 29394 5"},
    {"erase a read-only file",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosErase(pc, d + "\\LOCKED.TXT").error, pc);
     },
     "error 5"},
    {"erase a missing file",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosErase(pc, d + "\\NONE.TXT").error, pc);
     },
     "error 2"},
    {"erase a directory",
     [](VirtualPc& pc, const std::string& d) { return Code(DosErase(pc, d + "\\SUB").error, pc); },
     "error 5"},
    {"erase, then open",
     [](VirtualPc& pc, const std::string& d) {
         // The erase has a statement of its own because C++ does not fix the order in which the
         // operands of + are evaluated; in one expression the open could run first.
         const std::string erased = Code(DosErase(pc, d + "\\README.TXT").error, pc);
         return erased + ", " + OpenCode(pc, d + "\\README.TXT", OpenMode::Read);
     },
     "error 0, error 2"},
    {"rename onto an existing file",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosRename(pc, d + "\\README.TXT", d + "\\LOCKED.TXT").error, pc);
     },
     "error 5"},
    {"rename into a directory",
     [](VirtualPc& pc, const std::string& d) {
         // The rename comes first, then both names are looked at: the content must be at the new
         // path and the old one must be gone.
         const auto r = DosRename(pc, d + "\\README.TXT", d + "\\SUB\\MOVED.TXT");
         return Code(r.error, pc) + " " + ReadAll(pc, d + "\\SUB\\MOVED.TXT") + " " +
                OpenCode(pc, d + "\\README.TXT", OpenMode::Read);
     },
     "error 0 hello error 2"},
    {"replace a file in one step",
     [](VirtualPc& pc, const std::string& d) {
         const auto h = DosCreate(pc, d + "\\SUB\\NEW.TMP");
         WriteText(pc, h.value, "new");
         DosClose(pc, h.value);
         // Where DosRename refuses a target that exists, this call puts the new file in its place.
         const auto r = DosReplaceFile(pc, d + "\\SUB\\NEW.TMP", d + "\\SUB\\INNER.TXT");
         return Code(r.error, pc) + " " + ReadAll(pc, d + "\\SUB\\INNER.TXT");
     },
     "error 0 new"},
    {"rename a directory",
     [](VirtualPc& pc, const std::string& d) {
         const auto r = DosRename(pc, d + "\\SUB", d + "\\OTHER");
         return Code(r.error, pc) + " " + ReadAll(pc, d + "\\OTHER\\INNER.TXT");
     },
     "error 0 inner"},
    {"make a directory that exists",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosMakeDirectory(pc, d + "\\SUB").error, pc);
     },
     "error 5"},
    {"make and remove a directory",
     [](VirtualPc& pc, const std::string& d) {
         const auto made = DosMakeDirectory(pc, d + "\\NEWDIR");
         // The listing has to come before the removal. A new directory holds just "." and "..",
         // hence the count of 2.
         const auto names = FindAll(pc, d + "\\NEWDIR\\*.*", kAttrDirectory);
         const auto removed = DosRemoveDirectory(pc, d + "\\NEWDIR");
         return Code(made.error, pc) + " " + std::to_string(names.size()) + " " +
                Code(removed.error, pc);
     },
     "error 0 2 error 0"},
    {"remove a directory that is not empty",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosRemoveDirectory(pc, d + "\\SUB").error, pc);
     },
     "error 5"},
    {"remove the current directory",
     [](VirtualPc& pc, const std::string& d) {
         // EMPTY has no files in it, so the refusal can only come from its being the current
         // directory: 16, not the 5 of a directory that is not empty.
         DosChangeDirectory(pc, d + "\\EMPTY");
         return Code(DosRemoveDirectory(pc, d + "\\EMPTY").error, pc);
     },
     "error 16"},
    {"change to a missing directory",
     [](VirtualPc& pc, const std::string& d) {
         return Code(DosChangeDirectory(pc, d + "\\NO").error, pc);
     },
     "error 3"},
    {"current directory and a relative path",
     [](VirtualPc& pc, const std::string& d) {
         DosChangeDirectory(pc, d + "\\SUB");
         // Drive numbers count from 1 in this call: "A:" gives 1 and "B:" gives 2.
         const int number = d[0] - 'A' + 1;
         // There is no backslash after the colon, so the name is looked up in the drive's current
         // directory: "A:INNER.TXT" means SUB\INNER.TXT.
         return DosGetCurrentDirectory(pc, number).value + " " + ReadAll(pc, d + "INNER.TXT");
     },
     "SUB inner"},
    {"search that finds nothing",
     [](VirtualPc& pc, const std::string& d) {
         FindRecord rec;
         // Three ways to find nothing: a pattern with wildcards that matches no file gives 18, a
         // plain name that is missing gives 2, and a missing directory gives 3.
         return Code(DosFindFirst(pc, d + "\\*.XYZ", 0, rec).error, pc) + ", " +
                Code(DosFindFirst(pc, d + "\\NONE.TXT", 0, rec).error, pc) + ", " +
                Code(DosFindFirst(pc, d + "\\NO\\*.*", 0, rec).error, pc);
     },
     "error 18, error 2, error 3"},
    {"search with directories",
     [](VirtualPc& pc, const std::string& d) {
         // The order of the names is part of the answer, so both media must list them alike. The
         // second search has a mask of 0 and still returns LOCKED.TXT: a read-only file needs no
         // bit in the mask.
         std::string out;
         for (const auto& n : FindAll(pc, d + "\\SUB\\*.*", kAttrDirectory)) out += n + " ";
         for (const auto& n : FindAll(pc, d + "\\*.TXT", 0)) out += n + " ";
         return out;
     },
     ". .. INNER.TXT LOCKED.TXT README.TXT "},
    {"attributes",
     [](VirtualPc& pc, const std::string& d) {
         // The root and SUB answer 16, the directory bit. LOCKED.TXT answers 33, which is archive
         // (32) plus read-only (1).
         return std::to_string(DosGetAttributes(pc, d + "\\").value) + " " +
                std::to_string(DosGetAttributes(pc, d + "\\SUB").value) + " " +
                std::to_string(DosGetAttributes(pc, d + "\\LOCKED.TXT").value) + " " +
                Code(DosGetAttributes(pc, d + "\\NONE.TXT").error, pc);
     },
     "16 16 33 error 2"},
    {"read-only set and cleared",
     [](VirtualPc& pc, const std::string& d) {
         // Each step is stored before the next, as the first open must fall between setting and
         // clearing the attribute. Both opens ask for writing, so the attribute alone makes the
         // difference between 5 and 0.
         const auto set = DosSetAttributes(pc, d + "\\README.TXT", kAttrReadOnly);
         const std::string denied = OpenCode(pc, d + "\\README.TXT", OpenMode::Write);
         const auto cleared = DosSetAttributes(pc, d + "\\README.TXT", 0);
         return Code(set.error, pc) + " " + denied + " " + Code(cleared.error, pc) + " " +
                OpenCode(pc, d + "\\README.TXT", OpenMode::Write);
     },
     "error 0 error 5 error 0 error 0"},
};

// The shared table of DOS answers for a folder and for an image.
TEST_F(ImageDriveTest, AnImageAnswersAsAFolderWithTheSameFiles) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both media are removed and not just written over: a case may have renamed or added
        // files, and LOCKED.TXT is left with mode 0444, which an ordinary user cannot open for
        // writing.
        fs::remove_all(Path("f"));
        fs::remove(Path("i.img"));
        MakeMedia();
        // The machine comes after the media, because an image is opened while the machine is set
        // up.
        VirtualPc pc = TwoMedia();
        const std::string folder = c.run(pc, "A:");
        // Code reports whatever critical error the machine still holds, so one raised on the
        // folder would otherwise show up in the image's answer.
        ClearErrorState(pc.error);
        const std::string image = c.run(pc, "B:");
        // Both checks are non-fatal, so a failure shows which medium differs and the remaining
        // cases still run.
        EXPECT_EQ(folder, c.dos) << "on the folder";
        EXPECT_EQ(image, c.dos) << "on the image";
    }
}

// A write-protected medium raises the write-protect error for every change, on a folder as
// on an image, and the image stays as it was.
TEST_F(ImageDriveTest, WriteProtectedImageRaisesTheCriticalError) {
    MakeMedia();
    const std::string before = ReadHostFile("i.img");
    // Each entry tries one kind of change and returns its DOS code. They can share one set of
    // media, since none of them may succeed.
    const std::function<uint8_t(VirtualPc&, const std::string&)> changes[] = {
        [](VirtualPc& pc, const std::string& d) { return DosCreate(pc, d + "\\NEW.TXT").error; },
        [](VirtualPc& pc, const std::string& d) { return DosErase(pc, d + "\\README.TXT").error; },
        [](VirtualPc& pc, const std::string& d) {
            return DosRename(pc, d + "\\README.TXT", d + "\\R.TXT").error;
        },
        [](VirtualPc& pc, const std::string& d) { return DosMakeDirectory(pc, d + "\\NEW").error; },
        [](VirtualPc& pc, const std::string& d) {
            return DosRemoveDirectory(pc, d + "\\EMPTY").error;
        },
        [](VirtualPc& pc, const std::string& d) {
            return DosSetAttributes(pc, d + "\\README.TXT", kAttrHidden).error;
        },
        [](VirtualPc& pc, const std::string& d) {
            // The refusal may come from the open or from the write; whichever it is, the code is
            // returned and must be the same 19.
            const auto h = DosOpen(pc, d + "\\README.TXT", OpenMode::ReadWrite);
            if (!h.ok()) return h.error;
            const auto w = WriteText(pc, h.value, "x");
            DosClose(pc, h.value);
            return w.error;
        },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE("change " + std::to_string(i + 1));
        // A new machine for each change keeps open files and error state from reaching the next
        // one.
        VirtualPc pc = TwoMedia(true);
        for (const char* d : {"A:", "B:"}) {
            ClearErrorState(pc.error);
            // DOS maps critical error n to code 19 + n, and write protection is critical error 0.
            EXPECT_EQ(changes[i](pc, d), 19) << d;
            EXPECT_TRUE(pc.error.critical.happened) << d;
            EXPECT_EQ(pc.error.critical.code, static_cast<uint8_t>(CriticalCode::WriteProtect))
                << d;
            // The drive in the critical error counts from 0: A is 0 and B is 1.
            EXPECT_EQ(pc.error.critical.drive, d[0] - 'A') << d;
        }
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two whole disk images.
    EXPECT_TRUE(ReadHostFile("i.img") == before) << "the write-protected image was changed";
}

// The label, free space and cluster size come from the image, as mtools reads them, and
// follow the files the run writes.
TEST_F(ImageDriveTest, LabelAndFreeSpaceAreTheImages) {
    MakeMedia();
    VirtualPc pc = TwoMedia();
    EXPECT_EQ(DosGetVolumeLabel(pc, 2).value, "DATA");
    EXPECT_EQ(FindAll(pc, "B:\\*.*", kAttrVolumeLabel), std::vector<std::string>{"DATA"});
    // Runs mdir again on every call, so the figure is read from the image file as it is at that
    // moment. The second comparison therefore shows that the machine's writes have reached the
    // host file.
    const auto mdir = [&] {
        return e2e::mtools::MdirFree(Sh("mdir -i " + Q(Path("i.img")) + " ::").out);
    };
    const DiskFree before = DosGetDiskFree(pc, 2).value;
    EXPECT_EQ(before.free_bytes, mdir());
    EXPECT_EQ(before.bytes_per_sector, 512);
    EXPECT_EQ(before.sectors_per_cluster, 1);
    // A 1.44M disk has 2880 sectors; the boot sector, two FATs of 9 sectors and a root directory
    // of 14 take 33, which leaves 2847 clusters of one sector.
    EXPECT_EQ(before.total_clusters, 2847u);
    // Drives count from 0 in DriveTotalBytes, GetDiskClass and DriveFreeBytes, so B: is 1 here but
    // 2 in the Dos calls above.
    EXPECT_EQ(DriveTotalBytes(pc, 1), 2847u * 512);
    EXPECT_EQ(GetDiskClass(pc, 1), DiskClass::Diskette1440K);
    const auto h = DosCreate(pc, "B:\\BIG.DAT");
    WriteText(pc, h.value, std::string(10000, 'x'));
    DosClose(pc, h.value);
    const DiskFree after = DosGetDiskFree(pc, 2).value;
    // Space is taken in whole clusters: 19 would hold only 9728 bytes, so the file uses 20, or
    // 10240 bytes.
    EXPECT_EQ(after.free_bytes, before.free_bytes - 20 * 512);  // 10000 bytes in 20 clusters
    EXPECT_EQ(after.free_bytes, mdir());
    EXPECT_EQ(DriveFreeBytes(pc, 1), after.free_bytes);
}

// One image named by two media (the same diskette twice in a set) is one disk: what is
// written through one is seen through the other, and neither writes over the other.
TEST_F(ImageDriveTest, AnImageNamedTwiceIsOneDisk) {
    MakeMedia();
    VirtualPc pc = Machine(
        "[drives.A]\nkind = \"floppy\"\nmedia = [\"i.img\", \"f\", \"i.img\"]\n"
        "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n",
        "c/INSTALL.EXE");
    // Goes to medium 1, which is in the drive when the machine starts.
    const auto h = DosCreate(pc, "A:\\FIRST.TXT");
    WriteText(pc, h.value, "first");
    DosClose(pc, h.value);
    // Media count from 1, so this is the second mention of i.img.
    ASSERT_TRUE(InsertMedium(pc, 'A', 3));
    EXPECT_EQ(ReadAll(pc, "A:\\FIRST.TXT"), "first");
    // This create needs a directory entry and a cluster of its own. With a separate view of the
    // disk for each medium, it could take those of FIRST.TXT.
    const auto h3 = DosCreate(pc, "A:\\THIRD.TXT");
    WriteText(pc, h3.value, "third");
    DosClose(pc, h3.value);
    // mtype reads the host file without the machine, so both files must be in the image itself and
    // not only in the machine's memory.
    EXPECT_EQ(Sh("mtype -i " + Q(Path("i.img")) + " ::FIRST.TXT").out, "first");
    EXPECT_EQ(Sh("mtype -i " + Q(Path("i.img")) + " ::THIRD.TXT").out, "third");
}

// A file of the run on a medium taken out fails with drive not ready, as on a folder, and
// works again when the medium is back.
TEST_F(ImageDriveTest, FileOnAnImageTakenOutIsNotReady) {
    MakeMedia();
    VirtualPc pc = Machine(
        "[drives.A]\nkind = \"floppy\"\nmedia = [\"i.img\", \"f\"]\n"
        "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n",
        "c/INSTALL.EXE");
    const auto h = DosOpen(pc, "A:\\README.TXT", OpenMode::Read);
    ASSERT_TRUE(h.ok());
    // The folder put in has a README.TXT with the same bytes. The read must fail all the same, as
    // the handle belongs to the medium and not to the name.
    ASSERT_TRUE(InsertMedium(pc, 'A', 2));
    uint8_t buf[8];
    EXPECT_EQ(DosRead(pc, h.value, buf).error, 21);
    EXPECT_EQ(pc.error.critical.code, static_cast<uint8_t>(CriticalCode::DriveNotReady));
    ASSERT_TRUE(InsertMedium(pc, 'A', 1));
    ClearErrorState(pc.error);
    // The failed read must not have moved the position: the same handle still delivers the file
    // from its first byte.
    const auto n = DosRead(pc, h.value, buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n.value), "hello");
    EXPECT_TRUE(DosClose(pc, h.value).ok());
}

// Damage found while the machine runs fails the call as a bad disk (general failure), the
// message naming the image is kept once for standard error, and nothing is written.
TEST_F(ImageDriveTest, DamageFoundLaterIsAGeneralFailureNamingTheImage) {
    MakeMedia();
    // README.TXT's directory entry claims more bytes than its cluster holds.
    std::string bytes = ReadHostFile("i.img");
    // A FAT directory entry stores the name in 8 + 3 characters padded with spaces and without the
    // dot, hence the two spaces after README.
    const size_t entry = bytes.find("README  TXT");
    ASSERT_NE(entry, std::string::npos);
    // The size is a little-endian 32-bit number at offset 28 of the entry. Setting its third byte
    // to 1 adds 65536 to the 5 bytes of "hello".
    bytes[entry + 30] = 0x01;  // 65541 bytes
    WriteFile("damaged.img", bytes);
    const fs::path damaged = Path("damaged.img");
    VirtualPc bad = Machine(
        "[drives.A]\nkind = \"floppy\"\npath = \"damaged.img\"\n"
        "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n",
        "c/INSTALL.EXE");
    // The second round meets the same damage again: the call must fail in the same way, but the
    // note must not be added a second time.
    for (int i = 0; i < 2; ++i) {
        ClearErrorState(bad.error);
        // General failure is critical error 12, which DOS reports as 12 + 19 = 31.
        EXPECT_EQ(DosOpen(bad, "A:\\README.TXT", OpenMode::Read).error, 12 + 19);
        EXPECT_EQ(bad.error.critical.code, static_cast<uint8_t>(CriticalCode::GeneralFailure));
    }
    ASSERT_EQ(bad.image_notes.size(), 1u);
    EXPECT_EQ(bad.image_notes[0],
              damaged.string() + ": \\README.TXT is 65541 bytes but its clusters hold only 512");
    // The rest of the disk still reads.
    ClearErrorState(bad.error);
    // Only the damaged entry fails; a file next to it in the same directory is still readable.
    EXPECT_EQ(ReadAll(bad, "A:\\LOCKED.TXT"), "locked");
    EXPECT_TRUE(ReadHostFile("damaged.img") == bytes);
}

// An image the machine cannot open stops the machine's set-up with the key and the image.
TEST_F(ImageDriveTest, AnImageThatCannotBeOpenedIsRefused) {
    MakeDir("f");
    // 300 bytes are less than one 512-byte sector, so there is not even a whole boot sector to
    // read.
    WriteFile("short.img", std::string(300, '\0'));
    // MachineResult hands back the result without unwrapping it. The profile itself must load, so
    // the refusal checked here comes from CreateVirtualPc.
    const auto r = MachineResult(
        "[drives.A]\nkind = \"floppy\"\nmedia = [\"f\", \"short.img\"]\n"
        "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n",
        "c/INSTALL.EXE");
    ASSERT_FALSE(r.ok());
    // The index counts from 1 like the media numbers: the folder is media[1] and the short image
    // media[2].
    EXPECT_EQ(r.error().where.key, "drives.A.media[2]");
    EXPECT_NE(r.error().message.find(": drives.A.media[2]: " + Path("short.img").string() + ": "),
              std::string::npos)
        << r.error().message;
    EXPECT_NE(r.error().message.find("too short"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace kvx::vpc::test

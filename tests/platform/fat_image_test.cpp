// The FAT image library against Debian's mtools: images made with mformat, mcopy, mmd,
// mattrib and mlabel read back exactly as mtools wrote them, and what the library writes
// reads back exactly with mdir, mcopy, mattrib and mlabel. Then a table of damaged images,
// each refused with its own error naming the image.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "diskimage/fat_image.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

using namespace kvx::diskimage;  // NOLINT: the image reader under test

// Result of one command line. The status is the raw value from pclose, so zero means the command
// exited cleanly, while a non-zero value is a wait status and not the plain exit code. It is -1
// when the shell could not be started at all.
struct Shell {
    int status = 0;
    std::string out;
};

// Runs a command line through /bin/sh (the test's own fixed commands and temporary paths).
Shell Sh(const std::string& command) {
    Shell r;
    // The variable is set for the first command on the line only, which is enough because the
    // tests pass one command at a time. Error output is folded into the same pipe, so a failed
    // mtools call leaves its reason in the text that the assertions print.
    FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose waits for the command to end, so whatever it does to an image file is finished when
    // Sh returns and the next step can read that file.
    r.status = ::pclose(p);
    return r;
}

// Single quotes keep the shell from splitting a path at spaces or expanding characters in it. The
// path itself must not contain a single quote.
std::string Q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Packs a date and time as FAT directory entries store them. 1994-03-05 gives (14 << 9) | (3 << 5)
// | 5 = 0x1C65, and 14:22:36 gives (14 << 11) | (22 << 5) | 18 = 0x72D2. Seconds are kept in steps
// of two, so an odd second is rounded down; years must lie in 1980 to 2107 to fit the seven bits.
DosDateTime Stamp(int year, int month, int day, int hour, int minute, int second) {
    return DosDateTime{static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                       static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

// Takes the characters as they are, with no terminator added, so an empty string gives an empty
// vector.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The "N bytes free" figure of mdir, digits only.
uint64_t MdirFree(const std::string& listing) {
    std::smatch m;
    // mdir groups the digits with spaces, so the pattern accepts both and the spaces are dropped
    // afterwards: "1 457 664 bytes free" becomes 1457664.
    const std::regex free_re(R"(([0-9 ]+) bytes free)");
    // When the line is absent, for example because mdir failed, the result is a value no diskette
    // can have, so the comparison in the test fails instead of matching by chance.
    if (!std::regex_search(listing, m, free_re)) return UINT64_MAX;
    std::string digits;
    for (char c : m[1].str())
        if (c != ' ') digits += c;
    return std::stoull(digits);
}

// Shared steps for working on one image file from both sides. The tests finish their mtools
// changes before they open the image with the library, and from then on mtools only reads. Since
// it reads while the FatImage is still open, a test also depends on each library change having
// reached the host file by the time the call returns.
class FatImageTest : public TempDirTest {
  protected:
    // The base class goes first because the tests need its temporary directory. A fatal failure
    // here makes gtest skip the test body, so a machine without mtools gives one clear message and
    // not a string of odd mismatches.
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(Sh("command -v mformat mcopy mdir mattrib mlabel mmd").status, 0)
            << "mtools is missing: run scripts/bootstrap";
    }

    // A formatted diskette image of the given mformat size (360, 720, 1200, 1440, 2880).
    fs::path Format(const std::string& name, int kb, const std::string& label) {
        // mformat -C creates the image file itself, so nothing has to exist at the path. An empty
        // label yields a disk without one. The check is an EXPECT because gtest's ASSERT macros
        // only work in functions that return void.
        const fs::path img = Path(name);
        const Shell s =
            Sh("mformat -C -f " + std::to_string(kb) + " -v '" + label + "' -i " + Q(img) + " ::");
        EXPECT_EQ(s.status, 0) << s.out;
        return img;
    }

    // A host file with a fixed modification time, copied in with mcopy -m.
    void Put(const fs::path& img, const std::string& dos, const std::string& content,
             const std::string& touch_date) {
        // One scratch file serves each call and is overwritten, so its date has to be set again
        // after the content is written. Dates passed in should have even seconds, since FAT cannot
        // hold odd ones.
        WriteFile("host.tmp", content);
        ASSERT_EQ(Sh("touch -d '" + touch_date + "' " + Q(Path("host.tmp"))).status, 0);
        // Turning VFAT off keeps mcopy from adding long-name entries, so each file takes exactly
        // one directory slot and tests can count entries. The -o flag overwrites without asking,
        // as there is nobody to answer a prompt.
        const Shell s = Sh("MTOOLS_NO_VFAT=1 mcopy -o -m -i " + Q(img) + " " + Q(Path("host.tmp")) +
                           " ::" + dos);
        // A fatal failure here leaves only this helper, and the calling test carries on.
        ASSERT_EQ(s.status, 0) << s.out;
    }

    // Opens the image and hands ownership to the caller. A failure is recorded with the library's
    // message and comes back as nullptr, so callers must check the pointer before using it.
    std::unique_ptr<FatImage> OpenImage(const fs::path& img, bool write_protected = false) {
        auto r = FatImage::Open(img, write_protected);
        // The message is picked by a second test of ok() so that error() is read only when there
        // is an error.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
        return r.ok() ? std::move(r.value()) : nullptr;
    }

    // The file as mcopy reads it; the host copy keeps its date (mcopy -m).
    std::string McopyOut(const fs::path& img, const std::string& dos, struct stat* info = nullptr) {
        const fs::path out = Path("out.tmp");
        // Removes what an earlier call left behind. Otherwise a failed copy would return the
        // previous file's content and a later comparison might pass for the wrong reason.
        fs::remove(out);
        const Shell s = Sh("mcopy -n -m -i " + Q(img) + " ::" + dos + " " + Q(out));
        EXPECT_EQ(s.status, 0) << s.out;
        if (info != nullptr) ::stat(out.c_str(), info);
        return ReadHostFile("out.tmp");
    }
};

struct FormatCase {
    int kb;
    int fat_bits;
    uint32_t total_bytes;  // the data area: clusters times cluster size of mformat's layout
};

// Joins the mtools helpers with a FormatCase parameter, so the one test body below runs once for
// each diskette size.
class FatImageFormats : public FatImageTest, public ::testing::WithParamInterface<FormatCase> {};

// Every diskette format: files, sizes, dates, attributes, the label, free space and the
// directory tree as mtools made them.
TEST_P(FatImageFormats, ReadsExactlyWhatMtoolsWrote) {
    const FormatCase fc = GetParam();
    const fs::path img = Format("a.img", fc.kb, "ACME 1");
    // The directories are made before any file is copied, which fixes the order in the root:
    // label, SUB, then README.TXT. The listing checks below depend on it.
    ASSERT_EQ(Sh("mmd -i " + Q(img) + " ::SUB ::SUB/DEEP").status, 0);
    std::string big;
    // Gives 53,890 bytes of numbered lines, over fifty clusters even where a cluster is 1024
    // bytes. As the numbers differ from line to line, clusters read in the wrong order would show
    // up in the comparison.
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\r\n";
    Put(img, "README.TXT", "hello\r\n", "1994-03-05 14:22:36");
    Put(img, "SUB/BIG.DAT", big, "2001-12-31 23:59:58");
    Put(img, "SUB/DEEP/EMPTY.TXT", "", "1980-01-01 00:00:00");
    // mcopy leaves the archive bit set on a new file. Clearing it here allows an exact comparison
    // with read-only, hidden and system further down.
    ASSERT_EQ(Sh("mattrib -i " + Q(img) + " +r +h +s -a ::README.TXT").status, 0);

    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->Info().fat_bits, fc.fat_bits);
    EXPECT_EQ(fat->GetDiskFree().total_bytes, fc.total_bytes);
    auto label = fat->Label();
    ASSERT_TRUE(label.ok());
    EXPECT_EQ(label.value(), "ACME 1");

    auto root = fat->List("\\");
    ASSERT_TRUE(root.ok()) << root.error().message;
    ASSERT_EQ(root->size(), 3u);  // label, SUB, README.TXT in the order mtools wrote them
    EXPECT_EQ((*root)[0].name, "ACME 1");
    EXPECT_EQ((*root)[0].attributes, kAttrVolumeLabel);
    EXPECT_EQ((*root)[1].name, "SUB");
    // Only the directory bit is tested here, so other bits mtools may set on a directory do not
    // matter.
    EXPECT_EQ((*root)[1].attributes & kAttrDirectory, kAttrDirectory);
    EXPECT_EQ((*root)[2].name, "README.TXT");
    EXPECT_EQ((*root)[2].attributes, kAttrReadOnly | kAttrHidden | kAttrSystem);
    EXPECT_EQ((*root)[2].size_bytes, 7u);
    EXPECT_EQ((*root)[2].stamp.date, Stamp(1994, 3, 5, 14, 22, 36).date);
    EXPECT_EQ((*root)[2].stamp.time, Stamp(1994, 3, 5, 14, 22, 36).time);

    // The path is in lower case and has no leading backslash, while the read below uses upper case
    // and a leading one. Both must lead to the same file.
    auto sub = fat->Stat("sub\\big.dat");
    ASSERT_TRUE(sub.ok()) << sub.error().message;
    EXPECT_EQ(sub->size_bytes, big.size());
    EXPECT_EQ(sub->attributes, kAttrArchive);
    EXPECT_EQ(sub->stamp.date, Stamp(2001, 12, 31, 23, 59, 58).date);
    EXPECT_EQ(sub->stamp.time, Stamp(2001, 12, 31, 23, 59, 58).time);
    auto content = fat->ReadFile("\\SUB\\BIG.DAT");
    ASSERT_TRUE(content.ok()) << content.error().message;
    EXPECT_EQ(std::string(content->begin(), content->end()), big);
    auto empty = fat->ReadFile("SUB\\DEEP\\EMPTY.TXT");
    // A file of zero length is a valid result with no bytes, not an error.
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    auto deep = fat->List("SUB\\DEEP");
    ASSERT_TRUE(deep.ok());
    // The dot entries count as ordinary list items, so the single file in DEEP makes three.
    ASSERT_EQ(deep->size(), 3u);
    EXPECT_EQ((*deep)[0].name, ".");
    EXPECT_EQ((*deep)[1].name, "..");

    // Free space is compared with mdir's own count rather than a constant, because it depends on
    // how many clusters the files and directories above take in each format.
    const Shell listing = Sh("mdir -i " + Q(img) + " ::");
    EXPECT_EQ(fat->GetDiskFree().free_bytes, MdirFree(listing.out)) << listing.out;
}

// The byte counts are whole clusters. For 1440K the data area starts at sector 33, leaving 2880 -
// 33 = 2847 clusters of 512 bytes, or 1,457,664; for 360K it is 354 clusters of 1024 bytes, or
// 362,496. The naming function makes test names such as 1440K, which are unique and use only
// characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Diskettes, FatImageFormats,
                         ::testing::Values(FormatCase{360, 12, 362'496},
                                           FormatCase{720, 12, 730'112},
                                           FormatCase{1200, 12, 1'213'952},
                                           FormatCase{1440, 12, 1'457'664},
                                           FormatCase{2880, 12, 2'931'712}),
                         [](const auto& info) { return std::to_string(info.param.kb) + "K"; });

// Searches follow the DOS rules: the label only with its bit, hidden and system entries
// only when asked, "." and ".." with directories, wildcards.
TEST_F(FatImageTest, FindFirstAndNextFollowTheAttributeMask) {
    // The label uses all eleven characters of its field. A search reports it like a file name,
    // split after eight, which is why SEARCHDI.SK1 is expected below.
    const fs::path img = Format("a.img", 1440, "SEARCHDISK1");
    ASSERT_EQ(Sh("mmd -i " + Q(img) + " ::SUB").status, 0);
    Put(img, "A.TXT", "a", "1995-01-01 10:00:00");
    Put(img, "B.TXT", "bb", "1995-01-01 10:00:00");
    Put(img, "C.DOC", "ccc", "1995-01-01 10:00:00");
    Put(img, "SUB/D.TXT", "dddd", "1995-01-01 10:00:00");
    ASSERT_EQ(Sh("mattrib -i " + Q(img) + " +h ::B.TXT").status, 0);
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);

    // Collects the names of one whole search. The record filled by FindFirst is passed back to
    // FindNext, which continues from it, so the same record must be used until the search ends.
    auto names = [&](const std::string& pattern, uint8_t mask) {
        std::vector<std::string> out;
        FindRecord rec;
        auto r = fat->FindFirst(pattern, mask, rec);
        while (r.ok()) {
            out.push_back(rec.name);
            r = fat->FindNext(rec);
        }
        // A search that found something must end with NoMoreFiles. When the very first call fails
        // the code depends on the pattern, so those cases are checked separately below.
        if (!out.empty()) {
            EXPECT_EQ(r.error().code, FatErrorCode::NoMoreFiles);
        }
        return out;
    };
    using V = std::vector<std::string>;
    // B.TXT is hidden, so a mask of zero leaves it out. The next line shows that a hidden mask
    // adds it to the normal files and does not select hidden files alone.
    EXPECT_EQ(names("*.TXT", 0), (V{"A.TXT"}));
    EXPECT_EQ(names("*.TXT", kAttrHidden), (V{"A.TXT", "B.TXT"}));
    EXPECT_EQ(names("*.*", kAttrDirectory), (V{"SUB", "A.TXT", "C.DOC"}));
    // The label bit alone returns the label and nothing else. Combined with the directory bit, as
    // in the next check, normal files and directories come back as well.
    EXPECT_EQ(names("*.*", kAttrVolumeLabel), (V{"SEARCHDI.SK1"}));
    EXPECT_EQ(names("*.*", kAttrVolumeLabel | kAttrDirectory),
              (V{"SEARCHDI.SK1", "SUB", "A.TXT", "C.DOC"}));
    EXPECT_EQ(names("SUB\\*.*", kAttrDirectory), (V{".", "..", "D.TXT"}));
    EXPECT_EQ(names("sub\\?.txt", 0), (V{"D.TXT"}));

    FindRecord rec;
    // Three failures that callers can tell apart: a wildcard that matches nothing gives
    // NoMoreFiles, a plain name that is absent gives FileNotFound, and a missing directory in the
    // path gives PathNotFound.
    auto none = fat->FindFirst("X*.*", 0, rec);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, FatErrorCode::NoMoreFiles);
    none = fat->FindFirst("MISSING.TXT", 0, rec);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, FatErrorCode::FileNotFound);
    none = fat->FindFirst("NODIR\\*.*", 0, rec);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, FatErrorCode::PathNotFound);
    ASSERT_TRUE(fat->FindFirst("C.DOC", 0, rec).ok());
    EXPECT_EQ(rec.size_bytes, 3u);
    EXPECT_EQ(rec.stamp.date, Stamp(1995, 1, 1, 10, 0, 0).date);
}

// Everything the library writes is what mtools reads: files by handle and by path, a
// multi-cluster file, directories, attributes, dates, renames, erasures and the label.
TEST_F(FatImageTest, WritesWhatMtoolsReadsBack) {
    const fs::path img = Format("a.img", 1440, "OLD");
    Put(img, "GONE.TXT", "to be erased", "1990-06-01 12:00:00");
    Put(img, "KEEP.TXT", "kept", "1990-06-01 12:00:00");
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    // A fixed clock makes the stamps the library chooses itself predictable. The date is unlike
    // the others in this test, so the PROD check further down can tell where its stamp came from.
    fat->SetClock([] { return Stamp(1999, 12, 31, 23, 58, 0); });

    ASSERT_TRUE(fat->MakeDirectory("PROD").ok());
    ASSERT_TRUE(fat->MakeDirectory("PROD\\SUB").ok());
    std::string big;
    // Clusters on this disk are 512 bytes, so 3000 bytes need six. The pattern repeats every 26
    // bytes, which does not divide 512, so swapped neighbouring clusters would change the content.
    for (int i = 0; i < 3000; ++i) big += static_cast<char>('A' + i % 26);
    auto h = fat->CreateFile("PROD\\SUB\\BIG.BIN");
    ASSERT_TRUE(h.ok()) << h.error().message;
    // Written in odd pieces that cross cluster edges.
    for (size_t at = 0; at < big.size(); at += 700) {
        // substr stops at the end of the string: four pieces of 700 bytes are followed by one of
        // 200.
        const std::string piece = big.substr(at, 700);
        auto n = fat->Write(
            h.value(), std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        ASSERT_TRUE(n.ok()) << n.error().message;
        EXPECT_EQ(n.value(), piece.size());
    }
    // The date is set after the last write and before the close. The modification time checked
    // below shows that closing keeps it and does not put the clock's time in its place.
    ASSERT_TRUE(fat->SetFileDateTime(h.value(), Stamp(1993, 7, 4, 9, 30, 10)).ok());
    ASSERT_TRUE(fat->Close(h.value()).ok());
    ASSERT_TRUE(fat->WriteFile("PROD\\READ.ME", Bytes("read me\r\n"), Stamp(2010, 2, 3, 4, 5, 6),
                               kAttrArchive | kAttrReadOnly)
                    .ok());
    ASSERT_TRUE(fat->Erase("GONE.TXT").ok());
    // The new path is in another directory, so this is a move. The content and the old name's
    // absence from the root are both checked below.
    ASSERT_TRUE(fat->Rename("KEEP.TXT", "PROD\\MOVED.TXT").ok());
    ASSERT_TRUE(fat->SetAttributes("PROD\\MOVED.TXT", kAttrHidden).ok());
    ASSERT_TRUE(fat->SetLabel("new label").ok());
    // Made and removed again at once, so TEMP must leave no name in the listing and no cluster in
    // use.
    ASSERT_TRUE(fat->MakeDirectory("TEMP").ok());
    ASSERT_TRUE(fat->RemoveDirectory("TEMP").ok());

    struct stat info {};
    EXPECT_EQ(McopyOut(img, "PROD/SUB/BIG.BIN", &info), big);
    // FAT stores local time without a zone, so the expected value goes through mktime in the same
    // zone mcopy uses. tm_year counts from 1900 and tm_mon from zero, hence 93 and 6 for July
    // 1993; -1 leaves daylight saving to the C library.
    struct tm want {};
    want.tm_year = 93;
    want.tm_mon = 6;
    want.tm_mday = 4;
    want.tm_hour = 9;
    want.tm_min = 30;
    want.tm_sec = 10;
    want.tm_isdst = -1;
    EXPECT_EQ(info.st_mtime, std::mktime(&want));
    EXPECT_EQ(McopyOut(img, "PROD/READ.ME"), "read me\r\n");
    EXPECT_EQ(McopyOut(img, "PROD/MOVED.TXT"), "kept");

    const Shell root = Sh("mdir -a -i " + Q(img) + " ::");
    EXPECT_EQ(root.status, 0) << root.out;
    EXPECT_NE(root.out.find("Volume in drive : is NEW LABEL"), std::string::npos) << root.out;
    EXPECT_EQ(root.out.find("GONE"), std::string::npos) << root.out;
    EXPECT_EQ(root.out.find("KEEP"), std::string::npos) << root.out;
    EXPECT_EQ(root.out.find("TEMP"), std::string::npos) << root.out;
    // PROD was made without a stamp of its own, so it must carry the fixed clock's 1999-12-31
    // 23:58.
    EXPECT_TRUE(std::regex_search(root.out, std::regex(R"(PROD\s+<DIR>\s+1999-12-31\s+23:58)")))
        << root.out;
    EXPECT_EQ(fat->GetDiskFree().free_bytes, MdirFree(root.out));
    const Shell sub = Sh("mdir -a -i " + Q(img) + " ::PROD/SUB");
    EXPECT_TRUE(std::regex_search(sub.out, std::regex(R"(BIG\s+BIN\s+3000\s+1993-07-04\s+9:30)")))
        << sub.out;
    EXPECT_TRUE(std::regex_search(sub.out, std::regex(R"(\.\.\s+<DIR>)"))) << sub.out;

    const Shell attrs = Sh("mattrib -i " + Q(img) + " ::PROD/READ.ME ::PROD/MOVED.TXT");
    EXPECT_TRUE(std::regex_search(attrs.out, std::regex(R"(A\s+R\s+::/PROD/READ\.ME)")))
        << attrs.out;
    EXPECT_TRUE(std::regex_search(attrs.out, std::regex(R"(\n?\s+H\s+::/PROD/MOVED\.TXT)")))
        << attrs.out;
    EXPECT_NE(Sh("mlabel -s -i " + Q(img) + " ::").out.find("NEW LABEL"), std::string::npos);

    // Both FAT copies stay in step.
    const auto& bytes = fat->Bytes();
    // A FAT on this format is nine sectors long. The first starts after the boot sector at byte
    // 512 and the second follows it directly, at 512 + 4608 = 5120.
    const size_t fat_bytes = 9 * 512;
    EXPECT_EQ(std::memcmp(bytes.data() + 512, bytes.data() + 512 + fat_bytes, fat_bytes), 0);
    // A second open of the file reads the same.
    auto again = OpenImage(img);
    ASSERT_NE(again, nullptr);
    // Compares the whole image as read afresh from the host file with what the open object holds,
    // so a change kept only in memory would be seen.
    EXPECT_EQ(again->Bytes(), fat->Bytes());
}

// DOS's refusals on a good disk, each with its DOS error.
TEST_F(FatImageTest, RefusesAsDosDoes) {
    const fs::path img = Format("a.img", 720, "");
    Put(img, "RO.TXT", "ro", "1990-01-01 00:00:00");
    ASSERT_EQ(Sh("mattrib -i " + Q(img) + " +r ::RO.TXT").status, 0);
    ASSERT_EQ(Sh("mmd -i " + Q(img) + " ::FULL").status, 0);
    Put(img, "FULL/F.TXT", "f", "1990-01-01 00:00:00");
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    // A disk without a label gives an empty string and no error.
    auto label = fat->Label();
    ASSERT_TRUE(label.ok());
    EXPECT_EQ(label.value(), "");

    // One refused call, the library's code for it and the DOS number that code must map to. The
    // number is checked apart from the call, through DosErrorOf.
    struct Case {
        const char* what;
        std::function<FatErrorCode()> call;
        FatErrorCode code;
        uint8_t dos_error;
    };
    // An unexpected success is turned into HostIo, a code no row expects, so it fails the
    // comparison and error() is never read on a good result.
    auto code = [](auto r) { return r.ok() ? FatErrorCode::HostIo : r.error().code; };
    // The rows run in order on one open image and share RO.TXT and FULL. Each refusal therefore
    // has to leave both in place, or later rows would fail for another reason.
    const Case cases[] = {
        {"open a missing file", [&] { return code(fat->OpenFile("NO.TXT", OpenMode::Read)); },
         FatErrorCode::FileNotFound, 2},
        {"open below a missing directory",
         [&] { return code(fat->OpenFile("NODIR\\NO.TXT", OpenMode::Read)); },
         FatErrorCode::PathNotFound, 3},
        {"path through a file", [&] { return code(fat->OpenFile("RO.TXT\\X", OpenMode::Read)); },
         FatErrorCode::PathNotFound, 3},
        {"write a read-only file", [&] { return code(fat->OpenFile("RO.TXT", OpenMode::Write)); },
         FatErrorCode::AccessDenied, 5},
        {"create over a read-only file", [&] { return code(fat->CreateFile("RO.TXT")); },
         FatErrorCode::AccessDenied, 5},
        {"erase a read-only file", [&] { return code(fat->Erase("RO.TXT")); },
         FatErrorCode::AccessDenied, 5},
        {"open a directory", [&] { return code(fat->OpenFile("FULL", OpenMode::Read)); },
         FatErrorCode::AccessDenied, 5},
        {"remove a full directory", [&] { return code(fat->RemoveDirectory("FULL")); },
         FatErrorCode::AccessDenied, 5},
        {"remove a file as a directory", [&] { return code(fat->RemoveDirectory("RO.TXT")); },
         FatErrorCode::PathNotFound, 3},
        {"make an existing directory", [&] { return code(fat->MakeDirectory("FULL")); },
         FatErrorCode::AccessDenied, 5},
        {"rename onto an existing file", [&] { return code(fat->Rename("FULL\\F.TXT", "RO.TXT")); },
         FatErrorCode::AccessDenied, 5},
        {"create a name that is not 8.3",
         [&] { return code(fat->CreateFile("LONGFILENAME.TEXT")); }, FatErrorCode::PathNotFound, 3},
        {"seek before the start",
         [&] {
             // Only the seek is under test. The target lies one byte before the start and must be
             // refused, not moved up to zero.
             auto h = fat->OpenFile("RO.TXT", OpenMode::Read);
             return code(fat->Seek(h.value(), -1, SeekOrigin::Start));
         },
         FatErrorCode::InvalidFunction, 1},
        {"close a handle twice",
         [&] {
             // The first close must really give the handle up, so that the second one finds it
             // invalid.
             auto h = fat->OpenFile("RO.TXT", OpenMode::Read);
             (void)fat->Close(h.value());
             return code(fat->Close(h.value()));
         },
         FatErrorCode::InvalidHandle, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(DosErrorOf(c.code), c.dos_error) << c.what;
    }
}

// A full disk: a write stops short without error, a whole-file write is refused before
// anything changes, and freeing space makes room again.
TEST_F(FatImageTest, AFullDiskStopsWritesShort) {
    const fs::path img = Format("a.img", 360, "");
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    const uint32_t free_bytes = fat->GetDiskFree().free_bytes;
    // Asks for 5000 bytes more than fit, so the write has to run out of clusters partway.
    const std::vector<uint8_t> data(free_bytes + 5000, 0x5A);
    auto h = fat->CreateFile("FILL.DAT");
    ASSERT_TRUE(h.ok());
    auto n = fat->Write(h.value(), data);
    ASSERT_TRUE(n.ok()) << n.error().message;
    // The count equals the free space measured before the file was created, since an entry in the
    // root directory takes nothing from the data area.
    EXPECT_EQ(n.value(), free_bytes);
    EXPECT_EQ(fat->GetDiskFree().free_bytes, 0u);
    ASSERT_TRUE(fat->Close(h.value()).ok());
    auto refused = fat->WriteFile("MORE.DAT", Bytes("x"), Stamp(2000, 1, 1, 0, 0, 0));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, FatErrorCode::AccessDenied);
    // The refusal must come before the directory is touched, so not even an empty entry for
    // MORE.DAT may remain.
    EXPECT_FALSE(fat->Stat("MORE.DAT").ok());
    const Shell listing = Sh("mdir -i " + Q(img) + " ::");
    const std::string shown = std::to_string(free_bytes);
    EXPECT_TRUE(std::regex_search(listing.out, std::regex("FILL\\s+DAT\\s+" + shown)))
        << listing.out;

    // Truncating by a write of nothing gives the clusters back.
    auto t = fat->OpenFile("FILL.DAT", OpenMode::ReadWrite);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(fat->Seek(t.value(), 1024, SeekOrigin::Start).ok());
    // A write of no bytes sets the file's length to the current position. Here that keeps 1024
    // bytes, one cluster on this format, and frees the rest.
    ASSERT_TRUE(fat->Write(t.value(), {}).ok());
    ASSERT_TRUE(fat->Close(t.value()).ok());
    EXPECT_EQ(fat->Stat("FILL.DAT")->size_bytes, 1024u);
    EXPECT_EQ(fat->GetDiskFree().free_bytes, MdirFree(Sh("mdir -i " + Q(img) + " ::").out));
    // Z is the character for the fill byte 0x5A, so the part that was kept must be unchanged.
    EXPECT_EQ(McopyOut(img, "FILL.DAT"), std::string(1024, 'Z'));
}

// Long names mtools adds for names that are not 8.3 are passed over, and go with their
// file when it is erased.
TEST_F(FatImageTest, LongNamePiecesAreSkippedAndErasedWithTheirFile) {
    const fs::path img = Format("a.img", 1440, "");
    WriteFile("LongFileName.txt", "long");
    // Called directly and not through Put, which switches long names off. The 16 characters of
    // this name need two long-name entries of up to 13 characters each, in front of the short one.
    ASSERT_EQ(Sh("mcopy -i " + Q(img) + " " + Q(Path("LongFileName.txt")) + " ::").status, 0);
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    auto root = fat->List("");
    ASSERT_TRUE(root.ok());
    // Three slots are in use, but only the short entry may be reported.
    ASSERT_EQ(root->size(), 1u);
    EXPECT_EQ((*root)[0].name, "LONGFI~1.TXT");
    ASSERT_TRUE(fat->Erase("LONGFI~1.TXT").ok());
    const Shell listing = Sh("mdir -i " + Q(img) + " ::");
    // If erasing left the long pieces behind, the slots would still be taken; mdir must see
    // neither the name nor any other file.
    EXPECT_EQ(listing.out.find("LongFileName"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("No files"), std::string::npos) << listing.out;
}

// A FAT16 hard-disk image, bare and behind a partition table.
TEST_F(FatImageTest, ReadsAndWritesFat16HardDiskImages) {
    // Both layouts go through the same checks. Only the way mtools is pointed at the volume and
    // the expected offset differ.
    for (const bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "partitioned" : "bare");
        const fs::path img = Path(partitioned ? "hdp.img" : "hd.img");
        // The first partition starts at sector 63, byte 32,256.
        constexpr uint64_t kOffset = 63 * 512;
        ASSERT_EQ(Sh("truncate -s 16M " + Q(img)).status, 0);
        std::string target = Q(img);
        if (partitioned) {
            // One FAT16 partition (type 06) from sector 63 to the end.
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            // The last four bytes stay zero here and receive the sector count below. The start
            // sector, 63, sits just before them with its low byte first.
            uint8_t entry[16] = {0x80, 1, 1, 0, 0x06, 3, 0xE0, 0xFF, 63, 0, 0, 0, 0, 0, 0, 0};
            // 16 MB is 32,768 sectors of 512 bytes; without the 63 in front of the partition,
            // 32,705 remain.
            const uint32_t sectors = (16u << 20) / 512 - 63;
            std::memcpy(entry + 12, &sectors, 4);
            // The partition table begins at byte 446 of the first sector, and the two signature
            // bytes written next close that sector at 510.
            f.seekp(446);
            f.write(reinterpret_cast<const char*>(entry), 16);
            f.seekp(510);
            f.write("\x55\xAA", 2);
            // mtools takes a byte offset after @@ as the start of the volume. The offset has to be
            // inside the quotes with the path, so Q cannot be used here.
            target = "'" + img.string() + "@@" + std::to_string(kOffset) + "'";
            ASSERT_EQ(Sh("mformat -c 1 -T " + std::to_string(sectors) +
                         " -h 4 -s 32 -H 63 -v HARDDISK -i " + target + " ::")
                          .status,
                      0);
        } else {
            // One sector per cluster gives more than 30,000 clusters, far above the 4084 that
            // FAT12 can have, which makes this a FAT16 volume.
            ASSERT_EQ(
                Sh("mformat -c 1 -T 32768 -h 4 -s 32 -v HARDDISK -i " + target + " ::").status, 0);
        }
        ASSERT_EQ(Sh("mmd -i " + target + " ::DOS").status, 0);
        WriteFile("cfg", "FILES=30\r\n");
        ASSERT_EQ(Sh("mcopy -i " + target + " " + Q(Path("cfg")) + " ::CONFIG.SYS").status, 0);

        // The library gets the plain path without an offset, so it must find the partition by
        // itself; the volume offset checked below shows whether it did.
        auto fat = OpenImage(img);
        ASSERT_NE(fat, nullptr);
        EXPECT_EQ(fat->Info().fat_bits, 16);
        EXPECT_EQ(fat->Info().volume_offset_bytes, partitioned ? kOffset : 0u);
        EXPECT_EQ(fat->Label().value(), "HARDDISK");
        auto cfg = fat->ReadFile("CONFIG.SYS");
        ASSERT_TRUE(cfg.ok());
        EXPECT_EQ(std::string(cfg->begin(), cfg->end()), "FILES=30\r\n");
        ASSERT_TRUE(fat->WriteFile("DOS\\NEW.TXT", Bytes("new"), Stamp(2020, 5, 6, 7, 8, 10)).ok());
        // Read through the mtools target with its offset, so a write placed relative to the start
        // of the file instead of the partition would not be found.
        const Shell out = Sh("mtype -i " + target + " ::DOS/NEW.TXT");
        EXPECT_EQ(out.out, "new");
        EXPECT_EQ(fat->GetDiskFree().free_bytes, MdirFree(Sh("mdir -i " + target + " ::").out));
    }
}

// Each kind of change must fail with WriteProtected while reading goes on working. The host file
// is compared with a copy taken before the open, so a change that reached the disk despite its
// error would still be caught.
TEST_F(FatImageTest, AWriteProtectedImageRefusesEveryChange) {
    const fs::path img = Format("a.img", 1440, "WP");
    Put(img, "A.TXT", "a", "1990-01-01 00:00:00");
    const std::string before = ReadHostFile("a.img");
    auto fat = OpenImage(img, true);
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->CreateFile("B.TXT").error().code, FatErrorCode::WriteProtected);
    EXPECT_EQ(fat->Erase("A.TXT").error().code, FatErrorCode::WriteProtected);
    EXPECT_EQ(fat->MakeDirectory("D").error().code, FatErrorCode::WriteProtected);
    EXPECT_EQ(fat->SetLabel("X").error().code, FatErrorCode::WriteProtected);
    EXPECT_EQ(fat->SetAttributes("A.TXT", 0).error().code, FatErrorCode::WriteProtected);
    // The refusal comes at the open itself and does not wait for a first write.
    EXPECT_EQ(fat->OpenFile("A.TXT", OpenMode::Write).error().code, FatErrorCode::WriteProtected);
    EXPECT_TRUE(fat->ReadFile("A.TXT").ok());
    EXPECT_EQ(ReadHostFile("a.img"), before);
}

// A subdirectory grows by clusters as entries are added; the root has a fixed size.
TEST_F(FatImageTest, DirectoriesGrowByClustersAndTheRootFills) {
    const fs::path img = Format("a.img", 360, "");  // 112 root entries, 32 per cluster
    ASSERT_EQ(Sh("mmd -i " + Q(img) + " ::SUB").status, 0);
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    // With the two dot entries, 70 files make 72 entries. At 32 per cluster the directory must
    // grow from one cluster to three.
    for (int i = 0; i < 70; ++i) {
        const std::string name = "SUB\\F" + std::to_string(i) + ".TXT";
        ASSERT_TRUE(fat->WriteFile(name, Bytes(std::to_string(i)), Stamp(1996, 1, 2, 3, 4, 6)).ok())
            << name;
    }
    const Shell sub = Sh("mdir -i " + Q(img) + " ::SUB");
    EXPECT_NE(sub.out.find("72 files"), std::string::npos) << sub.out;
    // F69 is the last entry made and lies in the third cluster, so mtools finds it only if the
    // directory's chain was extended properly.
    EXPECT_EQ(McopyOut(img, "SUB/F69.TXT"), "69");
    EXPECT_EQ(fat->GetDiskFree().free_bytes, MdirFree(sub.out));

    int made = 0;
    // Starts as a success so that the result has a value before the loop. The limit of 200 only
    // stops the loop if the root never fills.
    FatResult<text::Done> last = text::Done{};
    while (made < 200) {
        // The files are empty, so what runs out is directory slots and not disk space.
        last = fat->WriteFile("R" + std::to_string(made) + ".TXT", {}, Stamp(1996, 1, 2, 3, 4, 6));
        if (!last.ok()) break;
        ++made;
    }
    EXPECT_EQ(made, 111);  // SUB holds the 112th entry
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().code, FatErrorCode::AccessDenied);
    EXPECT_NE(last.error().message.find("the root directory is full"), std::string::npos);
    const Shell root = Sh("mdir -i " + Q(img) + " ::");
    EXPECT_NE(root.out.find("112 files"), std::string::npos) << root.out;
}

// By handle: reads, seeks from each origin, a write past the end (the gap reads as zeros),
// a file replaced in one step and the label taken away, all as mtools sees them.
TEST_F(FatImageTest, HandlesSeekReadWritePastTheEndAndReplace) {
    const fs::path img = Format("a.img", 1440, "GOES");
    Put(img, "DATA.BIN", "0123456789", "1992-08-09 10:11:12");
    auto fat = OpenImage(img);
    ASSERT_NE(fat, nullptr);
    fat->SetClock([] { return Stamp(2003, 4, 5, 6, 7, 8); });
    auto h = fat->OpenFile("data.bin", OpenMode::ReadWrite);
    ASSERT_TRUE(h.ok());
    std::array<uint8_t, 16> buf{};
    auto n = fat->Read(h.value(), std::span(buf.data(), 4));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n.value()), "0123");
    // The four bytes just read left the position at 4, and two more make 6.
    EXPECT_EQ(fat->Seek(h.value(), 2, SeekOrigin::Current).value(), 6u);
    // The buffer has room for 16 bytes but only four are left, so the read comes back short
    // without an error. The next one, at the end, returns zero.
    n = fat->Read(h.value(), buf);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n.value()), "6789");
    EXPECT_EQ(fat->Read(h.value(), buf).value(), 0u);  // at the end
    EXPECT_EQ(fat->Seek(h.value(), -3, SeekOrigin::End).value(), 7u);
    // Opening, reading and seeking must leave the stamp that mtools wrote; the write below changes
    // it to the clock's time.
    auto stamp = fat->GetFileDateTime(h.value());
    ASSERT_TRUE(stamp.ok());
    EXPECT_EQ(stamp->date, Stamp(1992, 8, 9, 10, 11, 12).date);
    EXPECT_EQ(stamp->time, Stamp(1992, 8, 9, 10, 11, 12).time);
    // Seeking beyond the ten bytes of the file is allowed. The write that follows covers 2000 to
    // 2002, which makes the file 2003 bytes with a gap of 1990 zeros.
    EXPECT_EQ(fat->Seek(h.value(), 2000, SeekOrigin::Start).value(), 2000u);
    ASSERT_EQ(fat->Write(h.value(), Bytes("END")).value(), 3u);
    EXPECT_EQ(fat->GetFileDateTime(h.value())->date, Stamp(2003, 4, 5, 6, 7, 8).date);
    // Cut back, then grown by a write of nothing: what was cut off does not come back.
    ASSERT_EQ(fat->Write(h.value(), Bytes(std::string(100, 'X'))).value(), 100u);
    // The file is now 2103 bytes and is cut back to 2003. Its fourth cluster runs to byte 2047 and
    // is kept, so 45 of the X bytes lie in a cluster the file still owns. Growing to 2050 must
    // show zeros there, as well as in the two bytes of the newly added cluster.
    ASSERT_TRUE(fat->Seek(h.value(), 2003, SeekOrigin::Start).ok());
    ASSERT_EQ(fat->Write(h.value(), {}).value(), 0u);
    EXPECT_EQ(fat->Stat("DATA.BIN")->size_bytes, 2003u);
    ASSERT_TRUE(fat->Seek(h.value(), 2050, SeekOrigin::Start).ok());
    ASSERT_EQ(fat->Write(h.value(), {}).value(), 0u);
    ASSERT_TRUE(fat->Close(h.value()).ok());
    EXPECT_EQ(McopyOut(img, "DATA.BIN"),
              "0123456789" + std::string(1990, '\0') + "END" + std::string(47, '\0'));

    ASSERT_TRUE(fat->WriteFile("NEW.TMP", Bytes("fresh"), Stamp(2003, 4, 5, 6, 7, 8)).ok());
    // The content moves to the existing name and the temporary name disappears. Rename, by
    // contrast, refuses a target that exists, even when it is the file itself, as checked below.
    ASSERT_TRUE(fat->ReplaceFile("NEW.TMP", "DATA.BIN").ok());
    EXPECT_EQ(McopyOut(img, "DATA.BIN"), "fresh");
    EXPECT_FALSE(fat->Stat("NEW.TMP").ok());
    EXPECT_EQ(fat->Rename("DATA.BIN", "DATA.BIN").error().code, FatErrorCode::AccessDenied);
    // An empty label removes the existing one, and mdir must then report that the disk has none.
    ASSERT_TRUE(fat->SetLabel("").ok());
    EXPECT_EQ(fat->Label().value(), "");
    const Shell listing = Sh("mdir -i " + Q(img) + " ::");
    EXPECT_NE(listing.out.find("has no label"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("NEW"), std::string::npos) << listing.out;
    EXPECT_EQ(fat->GetDiskFree().free_bytes, MdirFree(listing.out));
}

// ---- Damaged images ---------------------------------------------------------------------

// Where things lie in the standard 1.44M image mformat makes.
constexpr size_t kBps = 512;
// Sector 0 is the boot sector and the first FAT follows it. Two FATs of nine sectors put the root
// at 1 + 18 = 19, and its 224 entries of 32 bytes fill 14 sectors, so the data starts at 33.
constexpr size_t kFat1 = 1 * kBps;
constexpr size_t kRoot = 19 * kBps;
constexpr size_t kData = 33 * kBps;

// Finds a directory entry by its name as stored on disk: eleven characters padded with spaces,
// without the dot. It looks at 224 slots from the given offset, the size of the root, and returns
// SIZE_MAX if none matches.
size_t EntryOffset(const std::vector<uint8_t>& img, size_t dir, const char* fcb) {
    for (size_t at = dir; at < dir + 224 * 32; at += 32)
        if (std::memcmp(img.data() + at, fcb, 11) == 0) return at;
    return SIZE_MAX;
}
// The first cluster of an entry is at bytes 26 and 27, low byte first.
uint16_t ClusterOf(const std::vector<uint8_t>& img, size_t entry) {
    return static_cast<uint16_t>(img[entry + 26] | (img[entry + 27] << 8));
}
// Sets one 12-bit entry in the first FAT only; the second copy keeps its old value. Two entries
// share three bytes, so entry n starts at byte n + n / 2. For cluster 5 that is byte 7. The value
// must fit in 12 bits, or it would spill into the neighbouring entry.
void SetFat12(std::vector<uint8_t>& img, uint32_t cluster, uint32_t value) {
    uint8_t* p = img.data() + kFat1 + cluster + cluster / 2;
    uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    // An odd cluster uses the upper 12 bits and an even one the lower 12. The remaining four bits
    // belong to a neighbour and are put back unchanged.
    v = (cluster & 1) ? static_cast<uint16_t>((v & 0xF) | (value << 4))
                      : static_cast<uint16_t>((v & 0xF000) | value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// One way to damage a good image and the error it must lead to. The function changes the bytes in
// place and may also shorten them.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    // What is tried on the damaged image: "open", or a path to read or list.
    const char* action;
    FatErrorCode code;
    const char* message;  // a part of the message after "bad.img: "
};

TEST_F(FatImageTest, DamagedImagesGiveTheirOwnClearError) {
    const fs::path img = Format("good.img", 1440, "GOOD");
    ASSERT_EQ(Sh("mmd -i " + Q(img) + " ::SUB").status, 0);
    // 1000 bytes fill one cluster and part of a second, which gives the file a chain with a link
    // that can be damaged.
    std::string two_clusters(1000, 'x');
    Put(img, "FILE.TXT", two_clusters, "1990-01-01 00:00:00");
    Put(img, "SUB/INNER.TXT", "inner", "1990-01-01 00:00:00");
    const std::string raw = ReadHostFile("good.img");
    const std::vector<uint8_t> good(raw.begin(), raw.end());
    // Places are looked up in the image instead of being fixed numbers, so the rows hold wherever
    // mtools put the entries and clusters.
    const size_t file = EntryOffset(good, kRoot, "FILE    TXT");
    const size_t sub = EntryOffset(good, kRoot, "SUB        ");
    ASSERT_NE(file, SIZE_MAX);
    ASSERT_NE(sub, SIZE_MAX);
    const uint16_t file_cluster = ClusterOf(good, file);
    const uint16_t sub_cluster = ClusterOf(good, sub);
    // Data clusters are numbered from 2, so cluster 2 lies at the very start of the data area.
    const size_t sub_dir = kData + (sub_cluster - 2) * kBps;
    const size_t inner = EntryOffset(good, sub_dir, "INNER   TXT");
    ASSERT_NE(inner, SIZE_MAX);

    // Expected numbers follow from the changed bytes. One FAT sector holds 512 * 8 / 12 = 341
    // entries, too few for this disk. Setting the second size byte of FILE.TXT to 0x40 turns 1000
    // (0x03E8) into 0x40E8 = 16616, while its two clusters hold 1024. The entry 0xFF0 is 4080,
    // above the last cluster, 2848. Rows that name an offset or cluster capture the values found
    // above.
    const Damage damages[] = {
        {"tiny image", [](auto& b) { b.resize(100); }, "open", FatErrorCode::BadBootSector,
         "100 bytes, too short"},
        {"bytes per sector",
         [](auto& b) {
             // The field is stored low byte first, so these two bytes read 0x012C, which is 300.
             b[11] = 0x2C;
             b[12] = 0x01;
         },
         "open", FatErrorCode::BadBootSector, "bytes per sector 300"},
        {"sectors per cluster", [](auto& b) { b[13] = 3; }, "open", FatErrorCode::BadBootSector,
         "sectors per cluster 3"},
        {"no FAT", [](auto& b) { b[16] = 0; }, "open", FatErrorCode::BadBootSector, "FAT count 0"},
        {"no reserved sector",
         [](auto& b) {
             b[14] = 0;
             b[15] = 0;
         },
         "open", FatErrorCode::BadBootSector, "no reserved sector"},
        {"media byte", [](auto& b) { b[21] = 0x12; }, "open", FatErrorCode::BadBootSector,
         "media descriptor 18"},
        {"volume past the end", [](auto& b) { b.resize(b.size() / 2); }, "open",
         FatErrorCode::BadBootSector, "past the end of the image"},
        {"FAT too small", [](auto& b) { b[22] = 1; }, "open", FatErrorCode::BadBootSector,
         "a FAT of 341 entries"},
        {"FATs fill the volume",
         [](auto& b) {
             // Gives 0x0FFF = 4095 sectors for each FAT, more than the 2880 sectors of the whole
             // disk.
             b[22] = 0xFF;
             b[23] = 0x0F;
         },
         "open", FatErrorCode::BadBootSector, "fill the whole volume"},
        {"FAT32",
         [](auto& b) {
             // Zero in this 16-bit FAT size is how a FAT32 volume is recognised, so the error is
             // Unsupported and not a bad boot sector.
             b[22] = 0;
             b[23] = 0;
         },
         "open", FatErrorCode::Unsupported, "FAT32"},
        {"chain loops", [&](auto& b) { SetFat12(b, file_cluster + 1u, file_cluster); }, "FILE.TXT",
         FatErrorCode::BadFat, "loops back to cluster"},
        {"chain into a free cluster", [&](auto& b) { SetFat12(b, file_cluster, 0x000); },
         "FILE.TXT", FatErrorCode::BadFat, "runs into free cluster"},
        {"chain into a bad cluster", [&](auto& b) { SetFat12(b, file_cluster, 0xFF7); }, "FILE.TXT",
         FatErrorCode::BadFat, "bad cluster"},
        {"chain out of range", [&](auto& b) { SetFat12(b, file_cluster, 0xFF0); }, "FILE.TXT",
         FatErrorCode::BadFat, "cluster 4080 of \\FILE.TXT is out of range (2 to 2848)"},
        {"entry cluster out of range",
         [&](auto& b) {
             b[file + 26] = 0xFF;
             b[file + 27] = 0x0F;
         },
         "FILE.TXT", FatErrorCode::BadFat, "cluster 4095 of \\FILE.TXT is out of range"},
        {"size past the clusters", [&](auto& b) { b[file + 29] = 0x40; }, "FILE.TXT",
         FatErrorCode::BadFileSize, "\\FILE.TXT is 16616 bytes but its clusters hold only 1024"},
        {"size without clusters",
         [&](auto& b) {
             b[file + 26] = 0;
             b[file + 27] = 0;
         },
         "FILE.TXT", FatErrorCode::BadFileSize, "has no clusters"},
        {"directory loops to itself",
         [&](auto& b) {
             // INNER.TXT becomes a directory whose first cluster is that of SUB, the directory
             // holding it. The path tried goes one level further, so the walk has to enter it and
             // notice the loop.
             b[inner + 11] = kAttrDirectory;
             b[inner + 26] = static_cast<uint8_t>(sub_cluster);
             b[inner + 27] = static_cast<uint8_t>(sub_cluster >> 8);
         },
         "SUB\\INNER.TXT\\X", FatErrorCode::BadDirectory, "loops back to a directory above it"},
        {"directory chain loops", [&](auto& b) { SetFat12(b, sub_cluster, sub_cluster); }, "SUB",
         FatErrorCode::BadFat, "the cluster chain of \\SUB loops"},
        {"directory without clusters",
         [&](auto& b) {
             b[sub + 26] = 0;
             b[sub + 27] = 0;
         },
         "SUB", FatErrorCode::BadDirectory, "directory \\SUB has no clusters"},
        {"control byte in a name", [&](auto& b) { b[file + 2] = 0x07; }, "",
         FatErrorCode::BadDirectory, "has a name that cannot be"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Each row starts from a fresh copy, so damage never adds up from one row to the next.
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        const fs::path bad = Path("bad.img");
        {
            // The stream lives in its own block so that it is flushed and closed before the
            // library opens the file.
            std::ofstream out(bad, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // The third argument is the name the errors must carry, which keeps the temporary path out
        // of the expected messages.
        auto opened = FatImage::Open(bad, false, "bad.img");
        std::optional<FatImageError> error;
        if (!opened.ok()) {
            error = opened.error();
        } else {
            // A row marked "open" must not get this far. For the others the open has to succeed,
            // because their damage shows only when the path is used.
            ASSERT_STRNE(d.action, "open") << "the damage was not found at open";
            FatImage& fat = *opened.value();
            // The damage may be met while walking to the path or only when its clusters are
            // followed. A failed Stat is therefore taken as the error itself; otherwise a
            // directory is listed and a file is read.
            auto st = fat.Stat(d.action);
            if (st.ok() && (st->attributes & kAttrDirectory) != 0) {
                auto l = fat.List(d.action);
                if (!l.ok()) error = l.error();
            } else if (st.ok()) {
                auto r = fat.ReadFile(d.action);
                if (!r.ok()) error = r.error();
            } else {
                error = st.error();
            }
            // Every change on the damaged part is refused the same way, and the file is
            // left as it was.
            if (std::string_view(d.action) == "FILE.TXT" && d.code != FatErrorCode::BadFileSize) {
                // Erasing or replacing the file would have to free its clusters, which a broken
                // chain does not allow. Rows with only a wrong size are left out of this check.
                EXPECT_FALSE(fat.Erase("FILE.TXT").ok());
                EXPECT_FALSE(fat.CreateFile("FILE.TXT").ok());
                // Compared inside EXPECT_TRUE so that a mismatch does not print two whole disk
                // images.
                EXPECT_TRUE(ReadHostFile("bad.img") == std::string(bytes.begin(), bytes.end()));
            }
        }
        // Stops here if nothing was reported, since the checks below read the error.
        ASSERT_TRUE(error.has_value()) << "no error";
        EXPECT_EQ(error->code, d.code) << error->message;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error->message.rfind("bad.img: ", 0), 0u) << error->message;
        EXPECT_NE(error->message.find(d.message), std::string::npos) << error->message;
        EXPECT_EQ(error->where.file, "bad.img");
    }
}

}  // namespace
}  // namespace kvx::vpc::test

// Whole runs with disk images as media: packages built with korvanex-pack in the test are
// put on images made with mtools, installed headless, and what the run wrote to an image
// is read back with mtools (mdir, mcopy, mattrib, mlabel): files, sizes, dates,
// attributes, the label and the free space. Then write-protected images, a two-image set
// with its media changes and disk checks, and damaged images, each ending in its own clear
// error. Skipped where mtools is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "engine/installer.h"
#include "library/codec/package_layout.h"
#include "pack/commands.h"
#include "platform/vpc/dos_files.h"
#include "tests/e2e/e2e_harness.h"
#include "tests/e2e/mtools.h"
#include "tests/library/product_builder.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using e2e::RunOutcome;
using e2e::TempDir;
using e2e::mtools::Q;
using e2e::mtools::Sh;

constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";
constexpr std::string_view kInstallAll =
    "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES\n";
constexpr std::string_view kWriteProtected =
    "Media is write protected; please correct the situation.";
constexpr std::string_view kGeneralFailure = "General failure error or unformatted media.";

using e2e::SourceSeconds;

using Member = e2e::ProductMember;
using Built = e2e::BuiltProduct;

std::string Content(const std::string& name, size_t size) {
    std::string out;
    uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += "word" + std::to_string((x >> 16) % 97) + ((x >> 8) % 9 == 0 ? "\r\n" : " ");
    }
    out.resize(size);
    return out;
}

// A package (media_capacity 0: dir/SETUP.EXE) or a two-diskette set (dir/set/disk1, disk2).
Built Build(const fs::path& dir, const std::vector<Member>& members, uint32_t media_capacity) {
    std::string product = "name = \"Image Test\"\nversion = \"1.0\"\n";
    if (media_capacity != 0) product += "disk_id_check = true\n";
    return e2e::BuildProduct(dir, product, members, media_capacity, Content);
}

// A 1.44M diskette image holding the files of a folder, with a label.
void DisketteOf(const fs::path& image, const fs::path& folder, const std::string& label) {
    auto s = Sh("mformat -C -f 1440 -v '" + label + "' -i " + Q(image) + " ::");
    ASSERT_EQ(s.status, 0) << s.out;
    if (folder.empty()) return;
    s = Sh("mcopy -s -m -i " + Q(image) + " " + Q(folder) + "/* ::");
    ASSERT_EQ(s.status, 0) << s.out;
}

// A 16M FAT16 hard-disk image without a partition table.
void HardDiskImage(const fs::path& image) {
    auto s = Sh("truncate -s 16M " + Q(image) +
                " && mformat -c 4 -T 32768 -h 4 -s 32 "
                "-v HARDDISK -i " +
                Q(image) + " ::");
    ASSERT_EQ(s.status, 0) << s.out;
}

// A file as mcopy reads it from an image, with the date mcopy gives the copy.
struct ImageFile {
    bool found = false;
    std::string data;
    std::time_t stamp = 0;
};

ImageFile ReadImageFile(const fs::path& image, const std::string& dos, const fs::path& scratch) {
    ImageFile f;
    fs::remove(scratch);
    if (Sh("mcopy -n -m -i " + Q(image) + " ::" + dos + " " + Q(scratch)).status != 0) return f;
    f.found = true;
    f.data = e2e::ReadFile(scratch);
    struct stat info {};
    ::stat(scratch.c_str(), &info);
    f.stamp = info.st_mtime;
    return f;
}

::testing::AssertionResult Shows(const RunOutcome& o, std::string_view text) {
    if (o.FindScreen(text) == nullptr)
        return ::testing::AssertionFailure() << "never shown: \"" << text << "\"\n" << o.screen_log;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NoScriptError(const RunOutcome& o) {
    if (o.FindScreen(kErrorTitle) != nullptr)
        return ::testing::AssertionFailure() << "a script error\n" << o.screen_log << o.err;
    return ::testing::AssertionSuccess();
}

std::string Bytes(const fs::path& path) {
    return e2e::ReadFile(path);
}

class ImageInstallRuns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!e2e::mtools::Installed()) return;
        dir_ = new TempDir;
        package_ = Build(dir_->path / "pkg",
                         {{"README.TXT", "stored", 700, ""},
                          {"PROG.EXE", "lzw", 40000, ""},
                          {"DATA.BIN", "window", 90000, "directory = \"SUB\"\n"},
                          {"LOCKED.TXT", "auto", 3000, "attributes = [\"readonly\"]\n"},
                          {"EMPTY.DAT", "stored", 0, ""}},
                         0);
        // Library part 001 holds 30000 bytes of data: DATA.BIN runs into part 002.
        set_ = Build(dir_->path / "disks",
                     {{"FIRST.TXT", "stored", 12000, ""},
                      {"DATA.BIN", "window", 60000, "directory = \"SUB\"\n"},
                      {"LAST.TXT", "stored", 9000, ""}},
                     30000);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!e2e::mtools::Installed()) GTEST_SKIP() << "mtools is missing: run scripts/bootstrap";
        fs::create_directories(root_.path / "drive_c");
    }

    fs::path At(const std::string& rel) const { return root_.path / rel; }

    // The package with its script as INSTALL.INF on a source diskette image.
    fs::path SourceImage(const std::string& name, const std::string& script) {
        const fs::path folder = At("source");
        fs::create_directories(folder);
        fs::copy_file(package_.dir / "SETUP.EXE", folder / "INSTALL.EXE",
                      fs::copy_options::overwrite_existing);
        e2e::WriteFile(folder / "INSTALL.INF", script);
        DisketteOf(At(name), folder, "SOURCE");
        return At(name);
    }

    // A run of the installer at installer (a host path, or "<image>/INSTALL.EXE").
    RunOutcome Start(const fs::path& installer, const std::string& machine, const std::string& keys,
                     std::function<void(kvx::Run&)> after_run = nullptr, bool auto_media = false) {
        e2e::WriteFile(At("machine.toml"),
                       "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n\n" + machine);
        e2e::RunSetup setup;
        setup.root = root_.path;
        setup.install_dir = installer.parent_path();
        setup.installer = installer;
        setup.machine_file = At("machine.toml");
        setup.args = {"INSTALL.INF"};
        setup.keys = keys;
        setup.after_run = std::move(after_run);
        setup.auto_media = auto_media;
        return e2e::RunHeadless(setup);
    }

    TempDir root_;
    static inline TempDir* dir_ = nullptr;
    static inline Built package_;
    static inline Built set_;
};

// From a source image in A: onto a folder C:, byte for byte with dates and attributes.
TEST_F(ImageInstallRuns, FromASourceImageOntoAFolder) {
    const fs::path source = SourceImage("src.img", std::string(kInstallAll));
    const std::string before = Bytes(source);
    const RunOutcome o = Start(source / "INSTALL.EXE",
                               "[drives.A]\nkind = \"floppy\"\npath = \"src.img\"\n\n"
                               "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n",
                               "<Enter>");
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_EQ(o.status, 0) << o.err;
    for (const auto& [name, rel] :
         std::map<std::string, std::string>{{"README.TXT", "PROD/README.TXT"},
                                            {"PROG.EXE", "PROD/PROG.EXE"},
                                            {"DATA.BIN", "PROD/SUB/DATA.BIN"},
                                            {"LOCKED.TXT", "PROD/LOCKED.TXT"},
                                            {"EMPTY.DAT", "PROD/EMPTY.DAT"}}) {
        SCOPED_TRACE(rel);
        const fs::path host = At("drive_c/" + rel);
        ASSERT_TRUE(fs::exists(host));
        EXPECT_TRUE(Bytes(host) == package_.contents.at(name)) << "content differs";
        struct stat info {};
        ::stat(host.c_str(), &info);
        EXPECT_EQ(info.st_mtime, SourceSeconds());
    }
    EXPECT_EQ(fs::status(At("drive_c/PROD/LOCKED.TXT")).permissions() & fs::perms::owner_write,
              fs::perms::none);
    // Reading a source diskette leaves it as it was.
    EXPECT_TRUE(Bytes(source) == before) << "the image was changed";
}

// Onto destination images: a FAT16 hard disk as C: and a 1.44M diskette in B:. What mtools
// reads back is what the run installed and what the run saw of the disk.
TEST_F(ImageInstallRuns, OntoDestinationImages) {
    struct Case {
        const char* name;
        const char* drive;  // the destination drive's profile lines
        char letter;
        std::function<void(const fs::path&)> make;
        const char* label;
    };
    const Case cases[] = {
        {"hard disk", "[drives.C]\nkind = \"fixed\"\npath = \"dest.img\"\n", 'C',
         [](const fs::path& img) { HardDiskImage(img); }, "HARDDISK"},
        {"diskette",
         "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n\n"
         "[drives.B]\nkind = \"floppy\"\npath = \"dest.img\"\n",
         'B', [](const fs::path& img) { DisketteOf(img, {}, "TARGET"); }, "TARGET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        fs::create_directories(At("drive_c"));
        const std::string script = std::string("[INSTALLATIONDIRECTORY] := ") + c.letter +
                                   ":\\PROD\nQUEALLFILES\nGETQUEDFILES\n";
        c.make(At("dest.img"));
        const fs::path folder = At("install");
        fs::create_directories(folder);
        fs::copy_file(package_.dir / "SETUP.EXE", folder / "INSTALL.EXE");
        e2e::WriteFile(folder / "INSTALL.INF", script);
        const uint64_t free_before =
            e2e::mtools::MdirFree(Sh("mdir -i " + Q(At("dest.img")) + " ::").out);
        vpc::DiskFree seen{};
        std::string label_seen;
        const int drive = c.letter - 'A' + 1;
        const RunOutcome o =
            Start(folder / "INSTALL.EXE",
                  std::string("[drives.A]\nkind = \"floppy\"\npath = \"install\"\n\n") + c.drive,
                  "<Enter>", [&](kvx::Run& run) {
                      seen = vpc::DosGetDiskFree(run.pc, drive).value;
                      label_seen = vpc::DosGetVolumeLabel(run.pc, drive).value;
                  });
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_EQ(o.status, 0) << o.err;
        const fs::path img = At("dest.img");
        for (const auto& [name, dos] :
             std::map<std::string, std::string>{{"README.TXT", "PROD/README.TXT"},
                                                {"PROG.EXE", "PROD/PROG.EXE"},
                                                {"DATA.BIN", "PROD/SUB/DATA.BIN"},
                                                {"LOCKED.TXT", "PROD/LOCKED.TXT"},
                                                {"EMPTY.DAT", "PROD/EMPTY.DAT"}}) {
            SCOPED_TRACE(dos);
            const ImageFile f = ReadImageFile(img, dos, At("out.tmp"));
            ASSERT_TRUE(f.found);
            EXPECT_TRUE(f.data == package_.contents.at(name)) << "content differs";
            EXPECT_EQ(f.stamp, SourceSeconds());
        }
        // Sizes and dates as mdir lists them.
        const auto listing = Sh("mdir -i " + Q(img) + " ::PROD/SUB").out;
        EXPECT_TRUE(
            std::regex_search(listing, std::regex(R"(DATA\s+BIN\s+90000\s+2021-05-12\s+10:20)")))
            << listing;
        // The attributes the package gives (read-only alone), archive on the other files.
        const auto attrs = Sh("mattrib -i " + Q(img) + " ::PROD/LOCKED.TXT ::PROD/PROG.EXE").out;
        EXPECT_TRUE(std::regex_search(attrs, std::regex(R"((^|\n) +R +::/PROD/LOCKED\.TXT)")))
            << attrs;
        EXPECT_TRUE(std::regex_search(attrs, std::regex(R"(A\s+::/PROD/PROG\.EXE)"))) << attrs;
        // The label and the free space the run saw are the image's as mtools reads them.
        EXPECT_EQ(label_seen, c.label);
        EXPECT_NE(Sh("mlabel -s -i " + Q(img) + " ::").out.find(c.label), std::string::npos);
        const uint64_t free_after = e2e::mtools::MdirFree(Sh("mdir -i " + Q(img) + " ::").out);
        EXPECT_EQ(seen.free_bytes, free_after);
        EXPECT_LT(free_after + 134000, free_before);  // the files took their clusters
        EXPECT_EQ(uint64_t{seen.free_clusters} * seen.sectors_per_cluster * seen.bytes_per_sector,
                  free_after);
        std::swap(root_.path, fresh.path);
    }
}

// A write-protected destination image, by the profile or by the host's file mode, is
// refused as a write-protected diskette is, and the image is not changed.
TEST_F(ImageInstallRuns, WriteProtectedImageRefused) {
    const struct {
        const char* name;
        const char* profile_line;
        bool read_only_file;
    } cases[] = {
        {"profile", "write_protected = true\n", false},
        {"host file mode", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        fs::create_directories(At("drive_c"));
        DisketteOf(At("dest.img"), {}, "TARGET");
        if (c.read_only_file) fs::permissions(At("dest.img"), fs::perms::owner_read);
        const std::string before = Bytes(At("dest.img"));
        const fs::path folder = At("install");
        fs::create_directories(folder);
        fs::copy_file(package_.dir / "SETUP.EXE", folder / "INSTALL.EXE");
        e2e::WriteFile(folder / "INSTALL.INF",
                       "[INSTALLATIONDIRECTORY] := B:\\PROD\nQUEALLFILES\nGETQUEDFILES\n");
        const RunOutcome o =
            Start(folder / "INSTALL.EXE",
                  std::string("[drives.A]\nkind = \"floppy\"\npath = \"install\"\n\n"
                              "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n\n"
                              "[drives.B]\nkind = \"floppy\"\npath = \"dest.img\"\n") +
                      c.profile_line,
                  "<Enter> <Esc> <Enter> <Esc> <Enter> <Esc> <Enter> <Esc>");
        EXPECT_TRUE(Shows(o, kWriteProtected));
        EXPECT_TRUE(Bytes(At("dest.img")) == before) << "the image was changed";
        fs::permissions(At("dest.img"), fs::perms::owner_all);
        std::swap(root_.path, fresh.path);
    }
}

// A two-diskette set on two images: the media change at the prompt for the second
// diskette (the key script's <Media A 2>, or automatic media), the disk checks against the
// images' labels and disk files, and a member that runs across both images.
TEST_F(ImageInstallRuns, TwoImageSetWithAMediaChange) {
    // The script lies on the first diskette beside the installer.
    fs::copy(set_.dir / "set" / "disk1", At("disk1"), fs::copy_options::recursive);
    e2e::WriteFile(At("disk1/INSTALL.INF"), std::string(kInstallAll));
    DisketteOf(At("disk1.img"), At("disk1"), "PROD1");
    DisketteOf(At("disk2.img"), set_.dir / "set" / "disk2", "PROD2");
    const std::string machine =
        "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n\n"
        "[drives.A]\nkind = \"floppy\"\nmedia = [\"disk1.img\", \"disk2.img\"]\n";
    const struct {
        const char* name;
        const char* keys;
        bool auto_media;
        const char* shown;
    } cases[] = {
        {"the right diskette", "<Media A 2> <Enter>", false, "Please insert the original Disk Two"},
        // Diskette 1 again at the prompt: refused with the label that is wanted.
        {"the wrong diskette first", "<Enter> <Media A 2> <Enter>", false, "Volume Label: PROD2"},
        // Automatic media try each image with the same checks and put the second one in.
        {"automatic media", "", true, "Installing files."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(At("drive_c/PROD"));
        const RunOutcome o =
            Start(At("disk1.img") / "INSTALL.EXE", machine, c.keys, nullptr, c.auto_media);
        ASSERT_TRUE(NoScriptError(o));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(Shows(o, c.shown));
        // Automatic media answer the prompt themselves: it is shown once, never waited at.
        if (c.auto_media) {
            const auto asked =
                std::count_if(o.snapshots.begin(), o.snapshots.end(), [&](const e2e::Snapshot& sn) {
                    return o.ScreenHas(sn, "Please insert the original Disk Two");
                });
            EXPECT_EQ(asked, 1) << o.screen_log;
            const e2e::Snapshot* prompt = o.FindScreen("Please insert the original Disk Two");
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(prompt->why, "auto");
        }
        EXPECT_TRUE(Bytes(At("drive_c/PROD/FIRST.TXT")) == set_.contents.at("FIRST.TXT"))
            << "FIRST.TXT differs";
        EXPECT_TRUE(Bytes(At("drive_c/PROD/SUB/DATA.BIN")) == set_.contents.at("DATA.BIN"))
            << "SUB/DATA.BIN differs";
        EXPECT_TRUE(Bytes(At("drive_c/PROD/LAST.TXT")) == set_.contents.at("LAST.TXT"))
            << "LAST.TXT differs";
    }
}

// A second image with another volume label is not the second diskette, whatever files it
// holds: the label is read from the image, and the prompt lists what is wanted.
TEST_F(ImageInstallRuns, AnImageWithAnotherLabelIsRefused) {
    fs::copy(set_.dir / "set" / "disk1", At("disk1"), fs::copy_options::recursive);
    e2e::WriteFile(At("disk1/INSTALL.INF"), std::string(kInstallAll));
    DisketteOf(At("disk1.img"), At("disk1"), "PROD1");
    DisketteOf(At("disk2.img"), set_.dir / "set" / "disk2", "OTHER");
    const RunOutcome o =
        Start(At("disk1.img") / "INSTALL.EXE",
              "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n\n"
              "[drives.A]\nkind = \"floppy\"\nmedia = [\"disk1.img\", \"disk2.img\"]\n",
              "<Media A 2> <Enter>");
    ASSERT_TRUE(NoScriptError(o));
    EXPECT_TRUE(Shows(o, "Please insert the following media"));
    EXPECT_TRUE(Shows(o, "Volume Label: PROD2"));
    EXPECT_FALSE(fs::exists(At("drive_c/PROD/LAST.TXT")));
    // With the label put right the same image is taken.
    ASSERT_EQ(Sh("mlabel -i " + Q(At("disk2.img")) + " ::PROD2").status, 0);
    fs::remove_all(At("drive_c/PROD"));
    const RunOutcome again =
        Start(At("disk1.img") / "INSTALL.EXE",
              "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n\n"
              "[drives.A]\nkind = \"floppy\"\nmedia = [\"disk1.img\", \"disk2.img\"]\n",
              "<Media A 2> <Enter>");
    ASSERT_TRUE(NoScriptError(again));
    EXPECT_TRUE(Bytes(At("drive_c/PROD/LAST.TXT")) == set_.contents.at("LAST.TXT"));
}

// The 1.44M layout mformat writes: one reserved sector, two FATs of 9 sectors, 224 root
// entries, then the data clusters of one sector each.
constexpr size_t kFat = 512;
constexpr size_t kRootDir = 19 * 512;
constexpr size_t kRootEntries = 224;
constexpr size_t kEntryBytes = 32;

size_t EntryOffset(const std::string& image, std::string_view fcb_name) {
    for (size_t at = kRootDir; at < kRootDir + kRootEntries * kEntryBytes; at += kEntryBytes)
        if (image.compare(at, fcb_name.size(), fcb_name) == 0) return at;
    return std::string::npos;
}

unsigned FirstCluster(const std::string& image, size_t entry) {
    return static_cast<uint8_t>(image[entry + 26]) | static_cast<uint8_t>(image[entry + 27]) << 8;
}

void SetFat12(std::string& image, unsigned cluster, unsigned value) {
    const size_t at = kFat + cluster * 3 / 2;
    if (cluster % 2 == 0) {
        image[at] = static_cast<char>(value & 0xFF);
        image[at + 1] = static_cast<char>((image[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
        image[at] = static_cast<char>((image[at] & 0x0F) | ((value & 0x0F) << 4));
        image[at + 1] = static_cast<char>(value >> 4);
    }
}

// Damaged source images: one the machine cannot be built with ends the run before it
// starts, naming the profile key and the image; one found damaged while it is read fails
// as a bad diskette does, and the run names the image and what is wrong on standard error.
// Nothing is written to a damaged image.
TEST_F(ImageInstallRuns, DamagedSourceImagesGiveTheirClearError) {
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
        bool at_build;     // refused when the machine is built
        const char* said;  // on standard error after the image's name
    } cases[] = {
        {"bytes per sector",
         [](std::string& b) {
             b[11] = 0x2C;
             b[12] = 0x01;
         },
         true, "bytes per sector 300"},
        {"FAT32",
         [](std::string& b) {
             b[22] = 0;
             b[23] = 0;
         },
         true, "FAT32"},
        {"installer's chain loops",
         [](std::string& b) {
             const unsigned first = FirstCluster(b, EntryOffset(b, "INSTALL EXE"));
             SetFat12(b, first + 1, first);
         },
         false, "loops back to cluster"},
        {"installer larger than its clusters",
         [](std::string& b) { b[EntryOffset(b, "INSTALL EXE") + 31] = 0x10; }, false,
         "but its clusters hold only"},
        {"script's chain out of range",
         [](std::string& b) { SetFat12(b, FirstCluster(b, EntryOffset(b, "INSTALL INF")), 0xFF0); },
         false, "is out of range"},
        {"control byte in a name",
         [](std::string& b) { b[EntryOffset(b, "INSTALL INF") + 3] = 0x07; }, false,
         "has a name that cannot be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        std::swap(root_.path, fresh.path);
        fs::create_directories(At("drive_c"));
        const fs::path img = SourceImage("src.img", std::string(kInstallAll));
        std::string bytes = Bytes(img);
        ASSERT_NE(EntryOffset(bytes, "INSTALL EXE"), std::string::npos);
        ASSERT_NE(EntryOffset(bytes, "INSTALL INF"), std::string::npos);
        c.damage(bytes);
        e2e::WriteFile(img, bytes);
        const RunOutcome o = Start(img / "INSTALL.EXE",
                                   "[drives.A]\nkind = \"floppy\"\npath = \"src.img\"\n\n"
                                   "[drives.C]\nkind = \"fixed\"\npath = \"drive_c\"\n",
                                   "<Esc> <Esc> <Esc> <Esc> <Esc> <Esc> <Esc> <Esc>");
        const std::string named = img.string() + ": ";
        EXPECT_NE(o.err.find(named), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        if (c.at_build) {
            EXPECT_EQ(o.status, kExitUnusableHost);
            EXPECT_NE(o.err.find("drives.A.path: " + named), std::string::npos) << o.err;
            EXPECT_TRUE(o.snapshots.empty());
        } else {
            // A bad diskette's failure, then the run ends as it does when the file cannot
            // be read.
            EXPECT_TRUE(Shows(o, kGeneralFailure));
            EXPECT_TRUE(Shows(o, kErrorTitle));
            EXPECT_FALSE(fs::exists(At("drive_c/PROD")));
        }
        EXPECT_TRUE(Bytes(img) == bytes) << "the damaged image was written to";
        std::swap(root_.path, fresh.path);
    }
}

}  // namespace
}  // namespace kvx

// korvanex-pack on diskette images: a package and a diskette set built by korvanex-pack are
// put into images with Debian's mtools, and list, test, extract and script of the images
// give what they give of the package and the folders. Then images in the wrong order,
// missing or damaged, and images that hold no package.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <map>
#include <tuple>

#include "diskimage/fat_image.h"
#include "pack/image_source.h"
#include "tests/pack/pack_fixture.h"

namespace kvx::pack::testing {
namespace {

// The result of one shell command. status is what pclose returns, a wait status and not an exit
// code: a command that exits with 1 gives 256 on Linux. The tests therefore compare it with 0 and
// nothing else. -1 also stands for a pipe that could not be opened.
struct Shell {
    int status = 0;
    std::string out;
};

// Runs a command line of the test's own through /bin/sh.
Shell Sh(const std::string& command) {
    Shell r;
    // The assignments in front apply to the one command that follows them, and 2>&1 sends its
    // error text down the same pipe. That is how the complaints of mformat and mcopy reach out and
    // from there the failure messages.
    FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose waits for the command to end, so the pipe is read to its end first. Closing it
    // earlier could kill a command that is still writing, and its status would then say nothing of
    // its work.
    r.status = ::pclose(p);
    return r;
}

// Quotes a path for the command lines given to Sh. Single quotes keep spaces and dollar signs
// literal, but the path itself must hold no single quote, as that would end the quoting.
std::string Q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. from must not be empty: find would match at once each time and
    // the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What extraction left in a folder: each file's bytes, modification time and mode.
using Tree = std::map<std::string, std::tuple<std::vector<uint8_t>, int64_t, unsigned>>;
Tree TreeOf(const fs::path& folder) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Directories are passed over, so an empty folder leaves no trace in the tree and two
        // trees that differ only in one compare equal.
        if (!item.is_regular_file()) continue;
        struct stat st {};
        EXPECT_EQ(::stat(item.path().c_str(), &st), 0);
        // The key is relative to the folder, which lets trees taken from two different roots be
        // compared with ==. The mask 07777 drops the file type bits and keeps the permissions, so
        // a file that is read-only on one side alone makes the trees differ. Times are compared in
        // whole seconds.
        tree[fs::relative(item.path(), folder).string()] = {
            ReadBytes(item.path()), static_cast<int64_t>(st.st_mtime), st.st_mode & 07777};
    }
    return tree;
}

// The three-diskette product of these tests: TWO.BIN begins in part 1 and continues in
// part 2, THREE.BIN lies in part 3; one member in a directory, one read-only.
constexpr const char* kSetManifest =
    "[product]\nname = \"Image Product\"\nversion = \"3.1\"\nscript = \"S.INF\"\n"
    "[media]\nbase_name = \"SPLIT\"\ncapacity = 6000\n"
    "[[media.disk]]\nname = \"Disk 1\"\nlabel = \"SPLIT1\"\n"
    "[[media.disk]]\nname = \"Disk 2\"\n"
    "[[media.disk]]\nname = \"Disk 3\"\n"
    "[[directory]]\nname = \"SUB\"\n"
    "[[file]]\nsource = \"one.bin\"\nmethod = \"stored\"\nattributes = [\"readonly\"]\n"
    "[[file]]\nsource = \"two.bin\"\nmethod = \"stored\"\ndirectory = \"SUB\"\n"
    "[[file]]\nsource = \"three.bin\"\nmethod = \"lzw\"\n";
constexpr const char* kPackageManifest =
    "[product]\nname = \"One File\"\nversion = \"1\"\nscript = \"S.INF\"\n"
    "[[file]]\nsource = \"one.bin\"\nmethod = \"window\"\n";

// SetUp writes the source files, BuildSet turns them into set/disk1 to set/disk3, and SetImages
// copies those folders into images. The order matters: SetImages reads what BuildSet left on disk.
// Image works alone and also serves for images of single packages or of odd selections of files.
class ImageTest : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body, so a host
        // without mtools reports skipped tests and not failed ones.
        if (Sh("command -v mformat mcopy").status != 0) GTEST_SKIP() << "mtools is missing";
        // The sizes force the split. At a capacity of 6000, the 1500 stored bytes of one.bin leave
        // at most 4500 for two.bin in part 1, so its 5000 stored bytes must run on into part 2.
        WriteBytes(Path("one.bin"), RandomBytes(1500, 31));
        WriteBytes(Path("two.bin"), RandomBytes(5000, 32));
        WriteBytes(Path("three.bin"), RandomBytes(5000, 33));
        WriteText(Path("S.INF"), "[Main]\nEndScript\n");
    }

    // Builds the diskette set into set/ and checks that it has the layout the tests expect.
    void BuildSet() {
        const RunResult built = Build(kSetManifest, "set");
        ASSERT_EQ(built.status, kExitOk) << built.err;
        for (int disk = 1; disk <= 3; ++disk) {
            // The part number follows the diskette number, so disk 2 holds SPLIT.002. The tests
            // build paths, expected messages and damage on these names, and a change of layout
            // should show here and not as an odd failure further on.
            ASSERT_TRUE(fs::exists(
                Path("set/disk" + std::to_string(disk) + "/SPLIT.00" + std::to_string(disk))));
        }
        ASSERT_TRUE(fs::exists(Path("set/disk1/INSTALL.EXE")));
        // A fourth part would mean that the sources no longer fit the three diskettes. The image
        // lists and the expected errors below assume exactly three.
        ASSERT_FALSE(fs::exists(Path("set/disk3/SPLIT.004")));
    }

    // A formatted 1.44M image holding the given host files in its root, copied by mcopy.
    fs::path Image(const std::string& name, const std::vector<fs::path>& files) {
        const fs::path img = Path(name);
        // -C creates the image file and :: stands for the root of the image named by -i. The 1440
        // format also fixes where the first FAT lies, which SetFat12 relies on.
        Shell s = Sh("mformat -C -f 1440 -i " + Q(img) + " ::");
        // Image returns a value, so it has to use EXPECT: the ASSERT macros return without a value
        // and compile only in functions that return void.
        EXPECT_EQ(s.status, 0) << s.out;
        for (const fs::path& file : files) {
            // The target is the bare file name, so a file from set/disk1 lands in the root of the
            // image, where the tool looks for packages and parts. -m carries the host file's
            // modification time over.
            s = Sh("mcopy -m -i " + Q(img) + " " + Q(file) + " ::" + file.filename().string());
            EXPECT_EQ(s.status, 0) << s.out;
        }
        return img;
    }

    // The images of the diskette folders set/disk1 ... set/disk3.
    std::vector<fs::path> SetImages() {
        std::vector<fs::path> images;
        for (int disk = 1; disk <= 3; ++disk) {
            const std::string folder = "set/disk" + std::to_string(disk);
            std::vector<fs::path> files;
            // The iterator's order is unspecified, so files may stand in the image's root in a
            // different order from run to run. Expectations must go by name and not by position.
            for (const auto& item : fs::directory_iterator(Path(folder))) {
                files.push_back(item.path());
            }
            // Index i of the result is diskette i + 1: images[0] is disk1.img, made from
            // set/disk1. The tests use these indexes to put diskettes out of order.
            images.push_back(Image("disk" + std::to_string(disk) + ".img", files));
        }
        return images;
    }
};

std::vector<std::string> Strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.string());
    return out;
}

// head is taken by value, so the caller's list stays as it was and calls can be nested, as in
// command, then images, then options.
std::vector<std::string> Joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(ImageTest, ImagesReadAsThePackageAndTheFoldersTheyHold) {
    BuildSet();
    ASSERT_EQ(Build(kPackageManifest, "SETUP.EXE").status, kExitOk);
    const std::vector<fs::path> set_images = SetImages();
    const fs::path package_image = Image("one.ima", {Path("SETUP.EXE")});
    // The bytes of the images are kept before the first command runs, the package image last, so
    // that the end of the test can compare them with what is on disk then.
    std::vector<std::vector<uint8_t>> image_bytes;
    for (const fs::path& img : set_images) image_bytes.push_back(ReadBytes(img));
    image_bytes.push_back(ReadBytes(package_image));
    struct Case {
        const char* what;
        std::vector<std::string> folder_args;  // the package or part file on the host
        std::string folder_file;               // the file the output names
        std::vector<std::string> image_args;
        std::string image_file;
    };
    // Whether the set is named by its part file or by its installer, the output names the part
    // file. Both set cases therefore expect this path from the folders and disk1.img:SPLIT.001
    // from the images.
    const std::string set_part1 = Path("set/disk1/SPLIT.001").string();
    const Case cases[] = {
        {"a set, from its part file",
         {set_part1},
         set_part1,
         Strings(set_images),
         set_images[0].string() + ":SPLIT.001"},
        {"a set, from its installer",
         {Path("set/disk1/INSTALL.EXE").string()},
         set_part1,
         Strings(set_images),
         set_images[0].string() + ":SPLIT.001"},
        {"a package",
         {Path("SETUP.EXE").string()},
         Path("SETUP.EXE").string(),
         {package_image.string()},
         package_image.string() + ":SETUP.EXE"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"list", "--long"}, {"list", "--json"}, {"test"}, {"test", "--json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& command : commands) {
            SCOPED_TRACE(command.back());
            const RunResult from_folder = RunTool(Joined(command, c.folder_args));
            const RunResult from_images = RunTool(Joined(command, c.image_args));
            // The run on the folder is the yardstick, so its failure ends the test. Otherwise two
            // runs that fail alike would compare as equal.
            ASSERT_EQ(from_folder.status, kExitOk) << from_folder.err;
            EXPECT_EQ(from_images.status, kExitOk) << from_images.err;
            // The two runs name different files by design. Once both names have become FILE, the
            // remaining text must match byte for byte, including sizes, columns and JSON.
            EXPECT_EQ(Replaced(from_images.out, c.image_file, "FILE"),
                      Replaced(from_folder.out, c.folder_file, "FILE"));
            EXPECT_EQ(from_images.err, from_folder.err);
        }
        // Options may come before the images, too.
        EXPECT_EQ(RunTool(Joined({"test", "--json"}, c.image_args)).out,
                  RunTool(Joined(Joined({"test"}, c.image_args), {"--json"})).out);

        const RunResult script_folder = RunTool(Joined({"script"}, c.folder_args));
        const RunResult script_images = RunTool(Joined({"script"}, c.image_args));
        ASSERT_EQ(script_folder.status, kExitOk) << script_folder.err;
        EXPECT_EQ(script_images.status, kExitOk) << script_images.err;
        // Nothing is replaced here: script's output has to be the same without naming the file it
        // came from.
        EXPECT_EQ(script_images.out, script_folder.out);

        // Every member, then one chosen by a pattern after the images.
        for (const std::vector<std::string>& patterns :
             std::vector<std::vector<std::string>>{{}, {"one.*"}}) {
            // Both folders are emptied before each round, or the files of the full extraction
            // would still be there when the pattern round is compared. remove_all accepts a folder
            // that does not exist yet, as in the first round.
            fs::remove_all(Path("from-folder"));
            fs::remove_all(Path("from-images"));
            const RunResult x_folder = RunTool(Joined(
                Joined(Joined({"extract"}, c.folder_args), {"-d", Path("from-folder").string()}),
                patterns));
            const RunResult x_images = RunTool(Joined(
                Joined(Joined({"extract"}, c.image_args), {"-d", Path("from-images").string()}),
                patterns));
            ASSERT_EQ(x_folder.status, kExitOk) << x_folder.out << x_folder.err;
            EXPECT_EQ(x_images.status, kExitOk) << x_images.out << x_images.err;
            EXPECT_EQ(x_images.out, x_folder.out);
            const Tree tree = TreeOf(Path("from-images"));
            EXPECT_EQ(tree, TreeOf(Path("from-folder")));
            // Equal trees alone could both be wrong, so one member is also held against its
            // source. The source one.bin is stored under the name ONE.BIN, and the pattern one.*
            // picks it in spite of the case. at throws if the member is absent, which fails the
            // test.
            EXPECT_EQ(std::get<0>(tree.at("ONE.BIN")), ReadBytes(Path("one.bin")));
        }
    }
    // The images are read, never written.
    for (size_t i = 0; i < set_images.size(); ++i) {
        EXPECT_EQ(ReadBytes(set_images[i]), image_bytes[i]) << set_images[i];
    }
    EXPECT_EQ(ReadBytes(package_image), image_bytes.back());
}

TEST_F(ImageTest, ImagesOutOfOrderOrMissingAreNamed) {
    BuildSet();
    const std::vector<fs::path> d = SetImages();
    struct Case {
        const char* what;
        std::vector<fs::path> images;
        std::string error;
    };
    // Each error is a part of the expected message, so a case may stop before the closing advice.
    // Positions in the messages count from 1: in the first case d[0] stands at index 1 and is
    // reported as image 2.
    const Case cases[] = {
        {"the second diskette first",
         {d[1], d[0], d[2]},
         d[1].string() +
             ": no package in its root: looked for INSTALL.EXE or another file with "
             "a package trailer, and for a first library part file (NAME.001); " +
             d[0].string() +
             ", given as image 2, holds INSTALL.EXE: name the images in the order of the "
             "diskettes, the first diskette first"},
        {"the first diskette last",
         {d[2], d[1], d[0]},
         d[2].string() +
             ": no package in its root: looked for INSTALL.EXE or another file with "
             "a package trailer, and for a first library part file (NAME.001); " +
             d[0].string() + ", given as image 3, holds INSTALL.EXE"},
        {"only the second diskette",
         {d[1]},
         d[1].string() + ": no package in its root: looked for INSTALL.EXE or another file with "
                         "a package trailer, and for a first library part file (NAME.001); it "
                         "holds SPLIT.002, a later library part: name the images in the order "
                         "of the diskettes, the first diskette first"},
        {"the later diskettes swapped",
         {d[0], d[2], d[1]},
         "the images are out of order: SPLIT.003 is on " + d[2].string() + ", given before " +
             d[1].string() +
             ", which holds SPLIT.002: name the images in the order of the "
             "diskettes"},
        {"the second diskette missing",
         {d[0], d[2]},
         "SPLIT.002, library part 2, is on none of the images given (" + d[0].string() + ", " +
             d[2].string() + "): name every diskette image of the set, in order"},
        {"only the first diskette",
         {d[0]},
         "SPLIT.002, library part 2, is on none of the images given (" + d[0].string() + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These three commands need the whole set, so each has to refuse a wrong or incomplete
        // list. script is tried separately below, since the first diskette is enough for it.
        const std::vector<std::vector<std::string>> commands = {
            Joined({"list"}, Strings(c.images)), Joined({"test"}, Strings(c.images)),
            Joined(Joined({"extract"}, Strings(c.images)), {"-d", Path("out").string()})};
        for (const auto& command : commands) {
            const RunResult r = RunTool(command);
            EXPECT_EQ(r.status, kExitUsage) << command[0];
            EXPECT_NE(r.err.find(c.error), std::string::npos) << command[0] << ": " << r.err;
            // An empty output shows that the images are checked before the first result is
            // printed. In the same way, the missing out folder below shows that a refused extract
            // creates nothing.
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        EXPECT_FALSE(fs::exists(Path("out")));
    }
    // The script lies on the first diskette alone, which is enough for it.
    const RunResult first_only = RunTool({"script", d[0].string()});
    EXPECT_EQ(first_only.status, kExitOk) << first_only.err;
    EXPECT_EQ(first_only.out, RunTool({"script", Path("set/disk1/INSTALL.EXE").string()}).out);
    // script can do without the later diskettes but not without the first one in first place:
    // naming disk 2 before disk 1 is still refused.
    const RunResult wrong = RunTool({"script", d[1].string(), d[0].string()});
    EXPECT_EQ(wrong.status, kExitUsage);
    EXPECT_NE(wrong.err.find(d[1].string() + ": no package in its root"), std::string::npos)
        << wrong.err;
}

// Sets the 12-bit FAT entry of cluster in the first FAT of a 1.44M image (one reserved
// sector of 512 bytes).
void SetFat12(std::vector<uint8_t>& image, uint32_t cluster, uint16_t value) {
    // Two 12-bit entries share three bytes, so entry n starts at byte n * 3 / 2 of the FAT.
    // Cluster 2 gives 512 + 3 = 515 and uses that byte and the low half of 516. Cluster 3 gives
    // 512 + 4 = 516 and uses the high half of 516 and all of 517.
    const size_t at = 512 + cluster * 3 / 2;
    if (cluster % 2 == 0) {
        image[at] = static_cast<uint8_t>(value);
        // The high half of this byte belongs to the next cluster's entry and is kept. value must
        // fit in 12 bits, or value >> 8 would spill into that neighbour. With 0xF00 the first byte
        // becomes 0 and the low half of the second becomes F.
        image[at + 1] = static_cast<uint8_t>((image[at + 1] & 0xF0) | (value >> 8));
    } else {
        image[at] = static_cast<uint8_t>((image[at] & 0x0F) | ((value & 0x0F) << 4));
        image[at + 1] = static_cast<uint8_t>(value >> 4);
    }
}

TEST_F(ImageTest, DamagedImagesGiveTheImageReadersError) {
    BuildSet();
    const std::vector<fs::path> d = SetImages();
    // Clean copies of the two images that get damaged. They are written back before each case, so
    // that one case's damage does not reach the next.
    const std::vector<uint8_t> good1 = ReadBytes(d[0]), good2 = ReadBytes(d[1]);
    auto first_cluster = [](const fs::path& img, const std::string& name) {
        auto fat = diskimage::FatImage::Open(img, true);
        EXPECT_TRUE(fat.ok());
        auto entry = fat.value()->Stat(name);
        EXPECT_TRUE(entry.ok());
        return entry.ok() ? entry.value().first_cluster : 0u;
    };
    const uint32_t part1_cluster = first_cluster(d[0], "SPLIT.001");
    const uint32_t part2_cluster = first_cluster(d[1], "SPLIT.002");
    // Data clusters are numbered from 2. A lookup that failed gives 0, and the test stops here
    // before it would overwrite a reserved entry of the FAT.
    ASSERT_GE(part1_cluster, 2u);
    struct Case {
        const char* what;
        size_t image;  // which image is damaged
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string error;  // a part of the image reader's message
        bool script_fails;  // script reads the first image only
    };
    // The two FAT cases leave the boot sector whole. An entry that points to its own cluster makes
    // a chain without an end. 0xF00 is 3840, more than the 2880 sectors of a 1.44M diskette, so no
    // such cluster can exist, and it is below the values that end a chain.
    const Case cases[] = {
        {"a zeroed boot sector", 0,
         [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 512, 0); },
         "bytes per sector 0", true},
        {"cut short", 0, [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); },
         "past the end of the image", true},
        {"shorter than a sector", 0, [](std::vector<uint8_t>& b) { b.resize(100); },
         "too short for a boot sector", true},
        {"a part file's chain loops", 0,
         [&](std::vector<uint8_t>& b) { SetFat12(b, part1_cluster, part1_cluster); }, "SPLIT.001",
         true},
        {"the second image's part leaves the clusters", 1,
         [&](std::vector<uint8_t>& b) { SetFat12(b, part2_cluster, 0xF00); }, "SPLIT.002", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(d[0], good1);
        WriteBytes(d[1], good2);
        std::vector<uint8_t> bytes = c.image == 0 ? good1 : good2;
        c.damage(bytes);
        WriteBytes(d[c.image], bytes);
        // What the image reader itself says of the damaged image, opened or read.
        std::string expected;
        // The expected text comes from the image reader itself: a bad boot sector shows when the
        // image is opened, a bad chain when the part file is read. The tool's message is then
        // compared with the full text and not with a copy kept here.
        auto fat = diskimage::FatImage::Open(d[c.image], true);
        if (!fat.ok()) {
            expected = fat.error().message;
        } else {
            auto read = fat.value()->ReadFile(c.image == 0 ? "SPLIT.001" : "SPLIT.002");
            ASSERT_FALSE(read.ok()) << "the damage left the image readable";
            expected = read.error().message;
        }
        // rfind with position 0 tests for a prefix: the reader's message must begin with the path
        // of the damaged image. The next check makes sure that the damage caused the error meant
        // by the case and not some other one.
        EXPECT_EQ(expected.rfind(d[c.image].string() + ": ", 0), 0u) << expected;
        EXPECT_NE(expected.find(c.error), std::string::npos) << expected;
        for (const char* command : {"list", "test", "script"}) {
            const RunResult r = RunTool(Joined({command}, Strings(d)));
            // script takes what it needs from the first image, so a broken chain in the second one
            // must not stop it.
            if (std::string(command) == "script" && !c.script_fails) {
                EXPECT_EQ(r.status, kExitOk) << r.err;
                continue;
            }
            EXPECT_EQ(r.status, kExitUsage) << command;
            EXPECT_NE(r.err.find("korvanex-pack: " + expected), std::string::npos)
                << command << ": " << r.err;
        }
    }
}

TEST_F(ImageTest, AnImageWithoutAPackageSaysWhatItLookedFor) {
    BuildSet();
    ASSERT_EQ(Build(kPackageManifest, "SETUP.EXE").status, kExitOk);
    // A second file with a package trailer, byte for byte the same as SETUP.EXE. It serves the
    // case in which the tool finds two packages and has no INSTALL.EXE to prefer.
    fs::copy_file(Path("SETUP.EXE"), Path("OTHER.EXE"));
    WriteText(Path("README.TXT"), "no package here\n");
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        std::string error;  // after "IMAGE"
        bool has_script;    // script shows it all the same
    };
    const Case cases[] = {
        {"no file with a trailer",
         {Path("README.TXT")},
         ": no package in its root: looked for INSTALL.EXE or another file with a package "
         "trailer, and for a first library part file (NAME.001)",
         false},
        {"an empty image", {}, ": no package in its root", false},
        {"an installer without its part files",
         {Path("set/disk1/INSTALL.EXE")},
         ":INSTALL.EXE: the package holds no library and no *.001 file lies in the root of ",
         true},
        {"two packages and no INSTALL.EXE",
         {Path("SETUP.EXE"), Path("OTHER.EXE")},
         ": more than one package in its root (SETUP.EXE, OTHER.EXE) and no INSTALL.EXE",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path img = Image("nothing.img", c.files);
        for (const char* command : {"list", "test", "script"}) {
            const RunResult r = RunTool({command, img.string()});
            // An installer alone on its image still carries its script, so script must print the
            // same as for the host file, while list and test fail for want of the library parts.
            if (std::string(command) == "script" && c.has_script) {
                EXPECT_EQ(r.out, RunTool({"script", c.files[0].string()}).out);
                continue;
            }
            EXPECT_EQ(r.status, kExitUsage);
            EXPECT_NE(r.err.find("korvanex-pack: " + img.string() + c.error), std::string::npos)
                << command << ": " << r.err;
        }
        // The next case formats an image under the same name, so this one is removed to start from
        // nothing.
        fs::remove(img);
    }
    // INSTALL.EXE is taken before any other package; a set's first diskette without its
    // installer is read from its part file, and has then no script to show.
    const fs::path both = Image("both.img", {Path("SETUP.EXE"), Path("set/disk1/INSTALL.EXE"),
                                             Path("set/disk1/SPLIT.001")});
    const RunResult script = RunTool({"script", both.string()});
    EXPECT_EQ(script.out, RunTool({"script", Path("set/disk1/INSTALL.EXE").string()}).out);
    // This failure shows which package was taken. SETUP.EXE is complete in itself and could be
    // listed, whereas INSTALL.EXE leads to the set, whose second part is not on this image.
    EXPECT_NE(RunTool({"list", both.string()}).err.find("SPLIT.002, library part 2"),
              std::string::npos);
    const fs::path parts_only = Image("parts.img", {Path("set/disk1/SPLIT.001")});
    const RunResult no_script = RunTool({"script", parts_only.string()});
    EXPECT_EQ(no_script.status, kExitUsage);
    EXPECT_NE(no_script.err.find(parts_only.string() +
                                 ":SPLIT.001: is a part file and no installer package with a "
                                 "script lies in the root of " +
                                 parts_only.string()),
              std::string::npos)
        << no_script.err;
}

TEST_F(ImageTest, ImagesAreToldApartFromPackagesAndPartFiles) {
    BuildSet();
    const std::vector<fs::path> d = SetImages();
    // The same bytes are written under two names. With the first 512 bytes zeroed only the name is
    // left to go by: zeroed.vfd is guessed to be an image by its extension, zeroed.bin is not.
    std::vector<uint8_t> zeroed = ReadBytes(d[0]);
    std::fill(zeroed.begin(), zeroed.begin() + 512, 0);
    WriteBytes(Path("zeroed.vfd"), zeroed);
    WriteBytes(Path("zeroed.bin"), zeroed);
    // A DOS 1 style boot sector: a jump and the boot parameters, no 55 AA signature.
    std::vector<uint8_t> old = ReadBytes(d[0]);
    // Bytes 510 and 511 hold the 55 AA signature. With them cleared, the guess must rest on the
    // rest of the boot sector, and old.dsk still has to count as kBootSector and not as
    // kByExtension.
    old[510] = old[511] = 0;
    WriteBytes(Path("old.dsk"), old);
    // A package named like an image is still a package.
    fs::copy_file(Path("set/disk1/INSTALL.EXE"), Path("INSTALL.IMG"));
    fs::create_directories(Path("folder.img"));
    struct Case {
        fs::path path;
        ImageGuess guess;
    };
    const Case cases[] = {
        {d[0], ImageGuess::kBootSector},
        {Path("old.dsk"), ImageGuess::kBootSector},
        {Path("zeroed.vfd"), ImageGuess::kByExtension},
        {Path("zeroed.bin"), ImageGuess::kNotImage},
        {Path("set/disk1/SPLIT.001"), ImageGuess::kNotImage},
        {Path("set/disk2/SPLIT.002"), ImageGuess::kNotImage},
        {Path("INSTALL.IMG"), ImageGuess::kNotImage},
        {Path("folder.img"), ImageGuess::kNotImage},
        {Path("missing.img"), ImageGuess::kNotImage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuessDiskImage(c.path), c.guess) << c.path;
    }
    // An image known by its name only says that it is no package either.
    const RunResult by_name = RunTool({"list", Path("zeroed.vfd").string()});
    EXPECT_NE(by_name.err.find("zeroed.vfd: boot sector: bytes per sector 0"), std::string::npos)
        << by_name.err;
    EXPECT_NE(by_name.err.find("(read as a disk image for its name: it has no boot sector and "
                               "does not end with a package trailer)"),
              std::string::npos);
    // A package with more names after it is refused; so is a package after an image.
    const RunResult two = RunTool({"list", Path("set/disk1/SPLIT.001").string(), d[1].string()});
    EXPECT_EQ(two.status, kExitUsage);
    EXPECT_NE(two.err.find("list takes one PACKAGE, or the diskette images of a set in order"),
              std::string::npos)
        << two.err;
    // After an image, a name that is no image is refused, and one that is no regular file
    // is never waited on.
    ASSERT_EQ(::mkfifo(Path("fifo.img").c_str(), 0644), 0);
    const std::string part2 = Path("set/disk2/SPLIT.002").string();
    const struct {
        std::string later;
        std::string error;
    } later_cases[] = {
        {part2, part2 + " is no diskette image: after a diskette image, name only the further "
                        "images of the set, in order"},
        {Path("fifo.img").string(),
         Path("fifo.img").string() + ": cannot open the image (it is not a regular file)"},
        {Path("folder.img").string(),
         Path("folder.img").string() + ": cannot open the image (it is not a regular file)"},
        {Path("missing.img").string(),
         Path("missing.img").string() + ": cannot open the image (No such file or directory)"},
    };
    for (const auto& c : later_cases) {
        // script is tried as well because the later names are checked even for a command that
        // reads its data from the first image. A later file that is no image is refused, unlike
        // the broken chain inside a later image in the damage test.
        for (const char* command : {"test", "script"}) {
            const RunResult r = RunTool({command, d[0].string(), c.later});
            EXPECT_EQ(r.status, kExitUsage) << command;
            // The line break after the error pins the end of the message, so extra text behind it
            // would fail the test.
            EXPECT_NE(r.err.find("korvanex-pack: " + c.error + "\n"), std::string::npos)
                << command << ": " << r.err;
        }
    }
}

}  // namespace
}  // namespace kvx::pack::testing

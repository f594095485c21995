// Whole runs with automatic media (--auto-media, the profile's auto_media): a
// three-diskette set built with korvanex-pack in the test is installed headless with no
// media tokens in the key script, whatever the order of the media in the profile; a
// missing diskette and two diskettes that both pass leave the prompt waiting with a line
// saying why; destination diskettes, folders or images, are taken in order; and without
// the option every prompt waits for the user as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "engine/installer.h"
#include "library/codec/package_layout.h"
#include "pack/commands.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using e2e::RunOutcome;
using e2e::TempDir;

constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";
constexpr std::string_view kExhausted = "korvanex: key script exhausted\n";

// Stored members, so that their sizes decide where the parts end: 30000 bytes of data per
// diskette put ONE.TXT and the start of TWO.TXT on diskette 1, the rest of TWO.TXT and the
// start of THREE.TXT on diskette 2, the rest on diskette 3.
struct Member {
    const char* name;
    size_t size;
};
constexpr Member kMembers[] = {
    {"ONE.TXT", 20000}, {"TWO.TXT", 25000}, {"THREE.TXT", 20000}, {"FOUR.TXT", 5000}};

// The three source diskettes: folder name, disk name, volume label.
struct Disk {
    const char* folder;
    const char* name;
    const char* label;
};
constexpr Disk kDisks[] = {{"disk1", "Disk One", "AUTO1"},
                           {"disk2", "Disk Two", "AUTO2"},
                           {"disk3", "Disk Three", "AUTO3"}};

std::string Content(const std::string& name, size_t size) {
    std::string out;
    uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>('a' + (x >> 16) % 26);
        if ((x >> 8) % 61 == 0) out += '\n';
    }
    out.resize(size);
    return out;
}

// The place of a medium in a media list, 1-based, as the lines name it.
int Place(const std::vector<std::string>& media, const std::string& folder) {
    const auto it = std::find(media.begin(), media.end(), folder);
    return it == media.end() ? 0 : static_cast<int>(it - media.begin()) + 1;
}

std::string Quoted(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

bool HaveMtools() {
    return std::system("command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") ==
           0;
}

class AutoMediaRuns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const fs::path d = dir_->path;
        std::string manifest =
            "[product]\nname = \"Auto Test\"\nversion = \"3.0\"\ndisk_id_check = true\n\n"
            "[media]\nbase_name = \"AUTO\"\ncapacity = 30000\n";
        for (const Disk& disk : kDisks) {
            manifest += "[[media.disk]]\nname = \"" + std::string(disk.name) + "\"\nlabel = \"" +
                        disk.label + "\"\n";
        }
        for (const Member& m : kMembers) {
            contents_[m.name] = Content(m.name, m.size);
            e2e::WriteFile(d / "files" / m.name, contents_[m.name]);
            manifest += "\n[[file]]\nsource = \"files/" + std::string(m.name) + "\"\nname = \"" +
                        m.name + "\"\nmethod = \"stored\"\n";
        }
        e2e::WriteFile(d / "auto.toml", manifest);
        std::vector<uint8_t> installer = e2e::InstallerStub();
        const auto blank = codec::BlankTrailer().store();
        installer.insert(installer.end(), blank.begin(), blank.end());
        e2e::WriteFile(d / "korvanex", std::string(installer.begin(), installer.end()));
        std::ostringstream out, err;
        pack::PackContext context;
        context.self = d / "korvanex-pack";
        const int status =
            pack::RunPack({"build", (d / "auto.toml").string(), "-o", (d / "set").string(),
                           "--installer", (d / "korvanex").string()},
                          context, out, err);
        ASSERT_EQ(status, pack::kExitOk) << err.str();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    struct AutoRun {
        std::vector<std::string> a_media;  // drive A:'s media in the profile's order
        std::string keys;
        bool auto_media = true;
        std::string script = "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES\n";
        std::string more_drives;  // more [drives.X] tables
        std::function<void(kvx::Run&)> before_loop;
        std::function<void(kvx::Run&)> after_run;
        bool images = false;  // A:'s media as diskette images made from the folders
    };

    // A 1.44M diskette image of a folder, made with mtools; its name is the folder's with
    // ".img".
    ::testing::AssertionResult MakeImage(const std::string& folder, const std::string& label) {
        const fs::path img = root_.path / (folder + ".img");
        std::string command = "mformat -C -f 1440 " +
                              (label.empty() ? std::string() : "-v " + label + " ") + "-i '" +
                              img.string() + "' ::";
        for (const auto& entry : fs::directory_iterator(root_.path / folder))
            command += " && mcopy -i '" + img.string() + "' '" + entry.path().string() + "' ::";
        if (std::system((command + " >/dev/null").c_str()) != 0)
            return ::testing::AssertionFailure() << command;
        return ::testing::AssertionSuccess();
    }

    // Copies the set into the run's folder and runs it from disk1, drive A:'s media as given
    // (folders of the set or empty folders of those names; "copy2" is a copy of disk2).
    RunOutcome Start(const AutoRun& r) {
        const fs::path root = root_.path;
        fs::copy(dir_->path / "set", root, fs::copy_options::recursive);
        fs::copy(root / "disk2", root / "copy2", fs::copy_options::recursive);
        fs::create_directories(root / "drive_c");
        std::vector<std::string> labels;
        for (const std::string& m : r.a_media) {
            fs::create_directories(root / m);
            std::string label;
            for (const Disk& disk : kDisks)
                if (m == disk.folder) label = disk.label;
            if (m == "copy2") label = "AUTO2";
            labels.push_back(label);
        }
        std::vector<std::string> media = r.a_media;
        if (r.images) {
            // An image carries its own label.
            e2e::WriteFile(root / "disk1" / "INSTALL.INF", r.script);
            for (size_t i = 0; i < media.size(); ++i) {
                EXPECT_TRUE(MakeImage(media[i], labels[i]));
                media[i] += ".img";
                labels[i].clear();
            }
        }
        // The key comes first: a key after a table header would be the table's.
        const std::string machine =
            "auto_media = " + std::string(r.auto_media ? "true" : "false") +
            "\n\n[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n\n[drives.C]\nkind = \"fixed\"\n"
            "path = \"drive_c\"\n\n[drives.A]\nkind = \"floppy\"\nmedia = " +
            Quoted(media) + "\ninserted = " + std::to_string(Place(r.a_media, "disk1")) +
            "\nlabels = " + Quoted(labels) + "\n" + r.more_drives;
        e2e::WriteFile(root / "machine.toml", machine);
        e2e::RunSetup setup;
        setup.root = root;
        setup.install_dir = root / "disk1";
        setup.installer = setup.install_dir / "INSTALL.EXE";
        e2e::WriteFile(setup.install_dir / "INSTALL.INF", r.script);
        setup.machine_file = root / "machine.toml";
        setup.args = {"INSTALL.INF"};
        setup.keys = r.keys;
        setup.before_loop = r.before_loop;
        setup.after_run = r.after_run;
        if (r.images) setup.run_file = "A:\\INSTALL.EXE";
        return e2e::RunHeadless(setup);
    }

    // Every member in folder, byte for byte.
    ::testing::AssertionResult AllInstalled(const fs::path& folder) const {
        for (const Member& m : kMembers) {
            const fs::path path = folder / m.name;
            if (!fs::exists(path)) return ::testing::AssertionFailure() << path << " is missing";
            if (e2e::ReadFile(path) != contents_.at(m.name))
                return ::testing::AssertionFailure() << path << " differs";
        }
        return ::testing::AssertionSuccess();
    }

    // Starts every run in a fresh folder.
    void Fresh() {
        TempDir fresh;
        std::swap(root_.path, fresh.path);
    }

    TempDir root_;
    static inline TempDir* dir_ = nullptr;
    static inline std::map<std::string, std::string> contents_;
};

int CountWhy(const RunOutcome& o, std::string_view why) {
    return static_cast<int>(std::count_if(o.snapshots.begin(), o.snapshots.end(),
                                          [&](const e2e::Snapshot& s) { return s.why == why; }));
}

// The snapshots with this reason that show the text.
int CountShowing(const RunOutcome& o, std::string_view why, std::string_view text) {
    return static_cast<int>(std::count_if(
        o.snapshots.begin(), o.snapshots.end(),
        [&](const e2e::Snapshot& s) { return s.why == why && o.ScreenHas(s, text); }));
}

std::string Inserted(char drive, int n, const std::string& name) {
    return std::string("korvanex: ") + drive + ": disk " + std::to_string(n) + " (" + name +
           ") inserted\n";
}

TEST_F(AutoMediaRuns, ThreeDiskettesInAnyOrderWithoutMediaTokens) {
    const std::vector<std::vector<std::string>> orders = {
        {"disk1", "disk2", "disk3"}, {"disk3", "disk1", "disk2"}, {"disk2", "disk3", "disk1"}};
    for (const auto& order : orders) {
        Fresh();
        AutoRun r;
        r.a_media = order;
        const RunOutcome o = Start(r);
        const std::string context = Quoted(order) + "\n" + o.err + o.screen_log;
        EXPECT_EQ(o.status, 0) << context;
        EXPECT_EQ(o.FindScreen(kErrorTitle), nullptr) << context;
        EXPECT_TRUE(AllInstalled(root_.path / "drive_c/PROD")) << context;
        EXPECT_EQ(o.err, Inserted('A', Place(order, "disk2"), "Disk Two") +
                             Inserted('A', Place(order, "disk3"), "Disk Three"))
            << context;
        // Each prompt was shown once, for a moment, and never waited.
        EXPECT_EQ(CountWhy(o, "auto"), 2) << context;
        EXPECT_EQ(CountShowing(o, "auto", "Please insert the original Disk Two"), 1) << context;
        EXPECT_EQ(CountShowing(o, "auto", "Please insert the original Disk Three"), 1) << context;
        EXPECT_EQ(CountWhy(o, "wait"), 0) << context;
    }
}

TEST_F(AutoMediaRuns, ThreeDisketteImagesInTheWrongOrder) {
    // The set as three diskette images, the first in the middle, run from A:\INSTALL.EXE on
    // its image: the prompts find diskettes 2 and 3 in the images.
    if (!HaveMtools()) GTEST_SKIP() << "mtools not installed";
    AutoRun r;
    r.a_media = {"disk3", "disk1", "disk2"};
    r.images = true;
    int image_media = 0;
    r.after_run = [&](kvx::Run& run) {
        for (const vpc::Medium& m : vpc::FindDrive(run.pc, 0)->media)
            if (m.image != nullptr && m.folder.empty()) ++image_media;
    };
    const RunOutcome o = Start(r);
    EXPECT_EQ(image_media, 3);
    EXPECT_EQ(o.status, 0) << o.err << o.screen_log;
    EXPECT_EQ(o.FindScreen(kErrorTitle), nullptr) << o.screen_log;
    EXPECT_TRUE(AllInstalled(root_.path / "drive_c/PROD"));
    EXPECT_EQ(o.err, Inserted('A', 3, "Disk Two") + Inserted('A', 1, "Disk Three"));
    EXPECT_EQ(CountWhy(o, "auto"), 2);
    EXPECT_EQ(CountWhy(o, "wait"), 0) << o.screen_log;
}

TEST_F(AutoMediaRuns, ThePromptForTheDisketteInTheDriveSaysItIsIn) {
    // SETCURRENTMEDIATO 0: no source diskette is taken to be in, so diskette 1 is asked
    // for while it is in the drive.
    AutoRun r;
    r.a_media = {"disk1", "disk2", "disk3"};
    r.script = "SETCURRENTMEDIATO 0\n" + r.script;
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0) << o.err << o.screen_log;
    EXPECT_TRUE(AllInstalled(root_.path / "drive_c/PROD"));
    EXPECT_EQ(o.err, "korvanex: A: disk 1 (Disk One) already in\n" + Inserted('A', 2, "Disk Two") +
                         Inserted('A', 3, "Disk Three"));
    EXPECT_EQ(CountShowing(o, "auto", "Please insert the original Disk One"), 1) << o.screen_log;
}

TEST_F(AutoMediaRuns, WithoutTheOptionEveryPromptWaitsAsBefore) {
    {
        AutoRun r;
        r.a_media = {"disk1", "disk2", "disk3"};
        r.auto_media = false;
        const RunOutcome o = Start(r);
        EXPECT_EQ(o.status, kExitKeysExhausted) << o.err;
        EXPECT_EQ(o.err, kExhausted);
        ASSERT_NE(o.Last(), nullptr);
        EXPECT_EQ(o.Last()->why, "wait");
        EXPECT_TRUE(o.ScreenHas(*o.Last(), "Please insert the original Disk Two")) << o.screen_log;
    }
    Fresh();
    AutoRun r;
    r.a_media = {"disk1", "disk2", "disk3"};
    r.auto_media = false;
    r.keys = "<Media A 2> <Enter> <Media A 3> <Enter>";
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0) << o.screen_log;
    EXPECT_TRUE(AllInstalled(root_.path / "drive_c/PROD"));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(CountWhy(o, "auto"), 0);
    EXPECT_EQ(CountShowing(o, "wait", "Please insert the original Disk Three"), 1);
}

TEST_F(AutoMediaRuns, AMissingDisketteLeavesThePromptWaitingAndSaysSo) {
    // No medium of A: is diskette 3: the prompt waits with diskette 2 still in; a wrong
    // diskette put in by hand is refused as usual, and the drive is not searched again.
    AutoRun r;
    r.a_media = {"disk1", "disk2", "blank"};
    r.keys = "<Media A 3> <Enter>";
    int inserted_at_end = -1;
    r.after_run = [&](kvx::Run& run) { inserted_at_end = vpc::FindDrive(run.pc, 0)->inserted; };
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, kExitKeysExhausted);
    EXPECT_EQ(o.err, Inserted('A', 2, "Disk Two") +
                         "korvanex: A: none of the drive's 3 disks is Disk Three; waiting at the "
                         "prompt\n" +
                         std::string(kExhausted));
    EXPECT_EQ(CountShowing(o, "wait", "Please insert the original Disk Three"), 1) << o.screen_log;
    ASSERT_NE(o.Last(), nullptr);
    EXPECT_TRUE(o.ScreenHas(*o.Last(), "Please insert the following media")) << o.screen_log;
    EXPECT_EQ(inserted_at_end, 3);  // the blank diskette put in by hand

    // Without a key the drive is left as the search found it: diskette 2 in.
    Fresh();
    r.keys = "";
    const RunOutcome waiting = Start(r);
    EXPECT_EQ(waiting.status, kExitKeysExhausted);
    EXPECT_EQ(inserted_at_end, 2);
}

TEST_F(AutoMediaRuns, TwoDiskettesThatBothPassLeaveThePromptToTheUser) {
    // copy2 is diskette 2 again: the prompt for it waits; the user's choice goes on, and
    // diskette 3 is found again.
    AutoRun r;
    r.a_media = {"disk1", "disk2", "disk3", "copy2"};
    r.keys = "<Media A 4> <Enter>";
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0) << o.err << o.screen_log;
    EXPECT_TRUE(AllInstalled(root_.path / "drive_c/PROD"));
    EXPECT_EQ(o.err, "korvanex: A: disks 2 and 4 are both Disk Two; waiting at the prompt\n" +
                         Inserted('A', 3, "Disk Three"));
    EXPECT_EQ(CountShowing(o, "wait", "Please insert the original Disk Two"), 1) << o.screen_log;
    EXPECT_EQ(CountShowing(o, "auto", "Please insert the original Disk Three"), 1);
}

TEST_F(AutoMediaRuns, TheWrongDisketteDialogueFindsTheDisketteToo) {
    // VERIFYCORRECTMEDIA with diskette 1 in the drive: the "following media" prompt inserts
    // diskette 3 by itself and the script goes on with it in the drive.
    AutoRun r;
    r.a_media = {"disk1", "disk2", "disk3"};
    r.script =
        "VERIFYCORRECTMEDIA A Disk Three VOLUMELABEL=AUTO3\n"
        "TEXTBOX\n.lChecked.\nENDTEXTBOX\nPRESSANYKEY\n";
    r.keys = "<Enter>";
    int inserted_at_end = -1;
    r.after_run = [&](kvx::Run& run) { inserted_at_end = vpc::FindDrive(run.pc, 0)->inserted; };
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0) << o.err << o.screen_log;
    EXPECT_EQ(o.err, Inserted('A', 3, "Disk Three"));
    EXPECT_EQ(CountShowing(o, "auto", "Please insert the following media"), 1) << o.screen_log;
    // The drive field holds the answer given for the user: the same drive.
    EXPECT_EQ(CountShowing(o, "auto", "[A]"), 1) << o.screen_log;
    EXPECT_EQ(CountShowing(o, "wait", "Checked."), 1) << o.screen_log;
    EXPECT_EQ(inserted_at_end, 3);
}

TEST_F(AutoMediaRuns, DestinationDiskettesAreTakenInOrder) {
    // B: holds three empty destination diskettes: each ONTOMEDIA pass takes the next one,
    // with and without REQUIREEMPTY.
    for (const char* option : {"", " REQUIREEMPTY"}) {
        Fresh();
        AutoRun r;
        r.a_media = {"disk1", "disk2", "disk3"};
        r.more_drives = "\n[drives.B]\nkind = \"floppy\"\nmedia = [\"b1\", \"b2\", \"b3\"]\n";
        r.script = std::string(
                       "DEFINEMEDIA\nTarget One\nTarget Two\nTarget Three\nENDDEFINEMEDIA\n"
                       "[INSTALLATIONDIRECTORY] := B:\\PROD\n"
                       "QUEFILES ONTOMEDIA 1\nONE.TXT\nENDQUEFILES\n"
                       "QUEFILES ONTOMEDIA 2\nTWO.TXT\nENDQUEFILES\n"
                       "QUEFILES ONTOMEDIA 3\nTHREE.TXT\nFOUR.TXT\nENDQUEFILES\nGETQUEDFILES") +
                   option + "\n";
        fs::create_directories(root_.path / "b1");
        fs::create_directories(root_.path / "b2");
        fs::create_directories(root_.path / "b3");
        const RunOutcome o = Start(r);
        const std::string context = std::string(option) + "\n" + o.err + o.screen_log;
        EXPECT_EQ(o.status, 0) << context;
        EXPECT_EQ(o.FindScreen(kErrorTitle), nullptr) << context;
        const std::map<std::string, std::string> onto = {
            {"ONE.TXT", "b1"}, {"TWO.TXT", "b2"}, {"THREE.TXT", "b3"}, {"FOUR.TXT", "b3"}};
        for (const auto& [name, folder] : onto) {
            for (const char* b : {"b1", "b2", "b3"}) {
                const fs::path path = root_.path / b / "PROD" / name;
                EXPECT_EQ(fs::exists(path), folder == b) << path << context;
            }
            EXPECT_EQ(e2e::ReadFile(root_.path / folder / "PROD" / name), contents_.at(name));
        }
        EXPECT_NE(o.err.find(Inserted('B', 2, "Target Two")), std::string::npos) << context;
        EXPECT_NE(o.err.find(Inserted('B', 3, "Target Three")), std::string::npos) << context;
        EXPECT_EQ(o.err.find("waiting"), std::string::npos) << context;
    }
}

TEST_F(AutoMediaRuns, SourceAndDestinationDiskettesShareDriveAOverManyLoads) {
    // Little memory: the installation swaps the source diskettes and the destination
    // diskette in drive A: many times, every time by itself.
    AutoRun r;
    r.a_media = {"disk1", "disk2", "disk3", "dest"};
    r.script =
        "DEFINEMEDIA\nBackup One\nENDDEFINEMEDIA\n[INSTALLATIONDIRECTORY] := A:\\PROD\n"
        "QUEALLFILES\nGETQUEDFILES\n";
    r.before_loop = [](kvx::Run& run) {
        run.pc.memory_free_bytes = 10000 + 40214 + 4096 + 2 * 4096 + 1;
    };
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0) << o.err << o.screen_log;
    EXPECT_TRUE(AllInstalled(root_.path / "dest/PROD"));
    EXPECT_EQ(o.err.find("waiting"), std::string::npos) << o.err;
    // The destination diskette was asked for, and found, more than once.
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = o.err.find(text); at != std::string::npos; at = o.err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(count("(Backup One)"), 3u) << o.err;
    EXPECT_EQ(count("A: disk 4 (Backup One)"), count("(Backup One)")) << o.err;
    EXPECT_EQ(CountWhy(o, "wait"), 0) << o.screen_log;
}

TEST_F(AutoMediaRuns, DestinationImagesAreTakenInOrder) {
    if (!HaveMtools()) GTEST_SKIP() << "mtools not installed";
    AutoRun r;
    r.a_media = {"disk1", "disk2", "disk3"};
    for (const char* img : {"t1.img", "t2.img"}) {
        const fs::path path = root_.path / img;
        ASSERT_EQ(std::system(("mformat -C -f 1440 -i '" + path.string() + "' ::").c_str()), 0);
    }
    r.more_drives = "\n[drives.B]\nkind = \"floppy\"\nmedia = [\"t1.img\", \"t2.img\"]\n";
    r.script =
        "DEFINEMEDIA\nTarget One\nTarget Two\nENDDEFINEMEDIA\n[INSTALLATIONDIRECTORY] := B:\\\n"
        "QUEFILES ONTOMEDIA 1\nONE.TXT\nENDQUEFILES\n"
        "QUEFILES ONTOMEDIA 2\nTHREE.TXT\nENDQUEFILES\nGETQUEDFILES REQUIREEMPTY\n";
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0) << o.err << o.screen_log;
    EXPECT_EQ(o.err.find("waiting"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(Inserted('B', 2, "Target Two")), std::string::npos) << o.err;
    // What mtools reads from each image.
    const std::pair<const char*, const char*> onto[] = {{"t1.img", "ONE.TXT"},
                                                        {"t2.img", "THREE.TXT"}};
    for (const auto& [img, name] : onto) {
        const fs::path out = root_.path / (std::string(img) + ".out");
        const std::string command = "mcopy -n -i '" + (root_.path / img).string() + "' ::" + name +
                                    " '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(e2e::ReadFile(out), contents_.at(name)) << img;
    }
    const std::string other = "mcopy -n -i '" + (root_.path / "t2.img").string() + "' ::ONE.TXT '" +
                              (root_.path / "none").string() + "' 2>/dev/null";
    EXPECT_NE(std::system(other.c_str()), 0);
}

}  // namespace
}  // namespace kvx

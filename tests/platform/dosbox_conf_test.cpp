// Machines from DOSBox configurations and --drive options: each gives the same machine as
// the equivalent profile, images become image media, and a line or option that cannot be
// used is refused with an error naming it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vpc/dosbox_conf.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

// Compares two machines field by field, so that a machine built from DOSBox lines or drive options
// can be held against one loaded from an equivalent TOML profile. The tests below lay out folders
// and images in a temporary tree, run a parser over short texts, and check either the resulting
// profile and its notes or the error's code, place and wording. Faults are compared by count
// alone, so two machines with different faults of equal number pass. An ASSERT here returns from
// this helper without ending the calling test.
void ExpectSameMachine(const MachineProfile& a, const MachineProfile& b) {
    EXPECT_EQ(a.facts.dos_version.major, b.facts.dos_version.major);
    EXPECT_EQ(a.facts.dos_version.minor, b.facts.dos_version.minor);
    EXPECT_EQ(a.facts.processor, b.facts.processor);
    EXPECT_EQ(a.facts.video, b.facts.video);
    EXPECT_EQ(a.facts.free_memory_bytes, b.facts.free_memory_bytes);
    EXPECT_EQ(a.facts.extended_kb, b.facts.extended_kb);
    EXPECT_EQ(a.facts.ems_version, b.facts.ems_version);
    EXPECT_EQ(a.environment, b.environment);
    EXPECT_EQ(a.current_directory, b.current_directory);
    EXPECT_EQ(a.programs, b.programs);
    EXPECT_EQ(a.faults.size(), b.faults.size());
    // Slot 0 is A:, slot 2 is C: and so on; the trace puts the letter into failure output, since
    // the index would not show there.
    for (int d = 0; d < kDriveCount; ++d) {
        SCOPED_TRACE(std::string("drive ") + static_cast<char>('A' + d));
        const auto& x = a.drives[static_cast<size_t>(d)];
        const auto& y = b.drives[static_cast<size_t>(d)];
        // Both sides must agree on whether the drive exists before either is dereferenced. A
        // mismatch ends the comparison, so later drives are not checked.
        ASSERT_EQ(x.has_value(), y.has_value());
        if (!x) continue;
        EXPECT_EQ(x->kind, y->kind);
        EXPECT_EQ(x->inserted, y->inserted);
        EXPECT_EQ(x->door_open, y->door_open);
        EXPECT_EQ(x->cluster_bytes, y->cluster_bytes);
        EXPECT_EQ(x->disk_class, y->disk_class);
        // Equal media counts are asserted first because the loop below indexes both lists with the
        // bound of one of them.
        ASSERT_EQ(x->media.size(), y->media.size());
        for (size_t m = 0; m < x->media.size(); ++m) {
            EXPECT_EQ(x->media[m].folder, y->media[m].folder);
            EXPECT_EQ(x->media[m].image, y->media[m].image);
            EXPECT_EQ(x->media[m].label, y->media[m].label);
            EXPECT_EQ(x->media[m].free_bytes, y->media[m].free_bytes);
            EXPECT_EQ(x->media[m].total_bytes, y->media[m].total_bytes);
            EXPECT_EQ(x->media[m].write_protected, y->media[m].write_protected);
        }
    }
}

// Fixture that gives each test the same small tree under setup, which stands for the folder
// holding the configuration. Relative names in mount lines, profiles and drive options resolve
// against it.
class DosboxConfTest : public TempDirTest {
  protected:
    void SetUp() override {
        // GoogleTest calls just the most derived SetUp, so the base version has to be called by
        // hand.
        TempDirTest::SetUp();
        // The space in "drive c" is deliberate: it makes the tests cover quoted names in mount
        // lines and unquoted ones in drive options.
        for (const char* d : {"setup/drive c", "setup/cd", "setup/a1", "setup/a2", "setup/e"})
            MakeDir(d);
    }

    // A raw image of the given size; the readers look at sizes only.
    fs::path Image(const std::string& rel, size_t bytes) {
        WriteFile(rel, std::string(bytes, '\0'));
        // The file must exist by now, because canonical fails on a missing path. Tests compare
        // this result with the image path stored in the profile, which is expected in canonical
        // form.
        return fs::canonical(Path(rel));
    }

    DosboxResult Conf(const std::string& autoexec) {
        return ParseDosboxConf("[autoexec]\n" + autoexec, Path("setup/dosbox.conf"));
    }
};

TEST_F(DosboxConfTest, MountLinesGiveTheSameMachineAsTheProfile) {
    const std::string conf =
        "[sdl]\n"
        "fullscreen=false\n"
        "[autoexec]\n"
        "# mount the drives\n"
        "@echo off\n"
        "mount c \"drive c\" -label hard -freesize 20\n"
        "MOUNT D cd -t cdrom -label AcmeCD -ioctl\n"
        "mount a: a1 -t floppy -freesize 1400\n"
        "mount e e -size 512,32,1000,500 -ro\r\n"
        "set PATH=C:\\DOS;C:\\WINDOWS\n"
        "rem nothing to see\n"
        "C:\n"
        "install.exe\n";
    // The expected values follow from the mount options. For the hard disk -freesize counts
    // megabytes, 20 * 1048576 = 20971520; for the floppy it counts kilobytes, 1400 * 1024 =
    // 1433600. In -size 512,32,1000,500 the first two numbers give a cluster of 512 * 32 = 16384
    // bytes, then 1000 clusters make 16384000 in total and 500 make 8192000 free. Labels come out
    // in upper case, and a cdrom mount becomes a write-protected network drive.
    const std::string toml = R"(
[environment]
PATH = 'C:\DOS;C:\WINDOWS'

[drives.C]
kind = "fixed"
path = "drive c"
label = "HARD"
free_bytes = 20971520

[drives.D]
kind = "network"
path = "cd"
label = "ACMECD"
write_protected = true

[drives.A]
kind = "floppy"
path = "a1"
free_bytes = 1433600

[drives.E]
kind = "fixed"
path = "e"
cluster_bytes = 16384
total_bytes = 16384000
free_bytes = 8192000
write_protected = true
)";
    // The profile goes into the same folder as the configuration, so that its relative paths name
    // the same folders.
    WriteFile("setup/machine.toml", toml);
    auto profile = LoadMachineProfile(Path("setup/machine.toml"));
    ASSERT_TRUE(profile.ok()) << profile.error().message;
    auto machine = ParseDosboxConf(conf, Path("setup/dosbox.conf"));
    ASSERT_TRUE(machine.ok()) << machine.error().message;
    ExpectSameMachine(machine->profile, profile.value());
    const std::string at = Path("setup/dosbox.conf").string() + ": line ";
    // Comparing the whole list also proves that the comment, the rem line and the set line leave
    // no note, and that notes keep the order of the lines.
    EXPECT_EQ(machine->notes,
              (std::vector<std::string>{at + "5: ignored: @echo off",
                                        at + "7: -ioctl has no meaning here",
                                        at + "12: ignored: C:", at + "13: ignored: install.exe"}));
}

// Covers how the drive kind is chosen for images: an explicit -t wins, otherwise the size of the
// image decides. The same disk1.img is a floppy on A: and a fixed disk on D:, where -t hdd
// overrides its diskette size.
TEST_F(DosboxConfTest, ImgmountLinesGiveImageMedia) {
    const fs::path d1 = Image("setup/disk1.img", 1'474'560);
    const fs::path d2 = Image("setup/disks/disk2.ima", 1'474'560);
    // 16 << 20 is 16777216 bytes, well above the 1474560 of the diskette images, so C: must come
    // out as fixed without a -t option.
    const fs::path hd = Image("setup/hd.img", 16 << 20);
    const fs::path b = Image("setup/b.vfd", 737'280);
    auto machine = Conf(
        "imgmount a disk1.img disks/disk2.ima -t floppy -ro\n"
        "imgmount c hd.img -fs fat -size 512,63,16,142\n"
        "imgmount b b.vfd\n"
        "imgmount d disk1.img -t hdd\n");
    ASSERT_TRUE(machine.ok()) << machine.error().message;
    const MachineProfile& p = machine->profile;
    // The checks below dereference these optionals, so a missing drive has to stop the test here.
    ASSERT_TRUE(p.drives[0] && p.drives[1] && p.drives[2] && p.drives[3]);
    EXPECT_EQ(p.drives[0]->kind, DriveKind::Floppy);
    ASSERT_EQ(p.drives[0]->media.size(), 2u);
    EXPECT_EQ(p.drives[0]->media[0].image, d1);
    EXPECT_EQ(p.drives[0]->media[1].image, d2);
    EXPECT_TRUE(p.drives[0]->media[0].folder.empty());
    // The -ro option applies to each image on the line, so the second one is checked as well.
    EXPECT_TRUE(p.drives[0]->media[1].write_protected);
    EXPECT_EQ(p.drives[0]->inserted, 1);
    EXPECT_EQ(p.drives[2]->kind, DriveKind::Fixed);  // larger than a diskette
    EXPECT_EQ(p.drives[2]->media[0].image, hd);
    EXPECT_EQ(p.drives[1]->kind, DriveKind::Floppy);  // a diskette's size
    EXPECT_EQ(p.drives[1]->media[0].image, b);
    EXPECT_EQ(p.drives[3]->kind, DriveKind::Fixed);  // -t hdd decides
    EXPECT_EQ(p.environment,
              (std::vector<std::pair<std::string, std::string>>{{"COMSPEC", "C:\\COMMAND.COM"}}));
    // Just the -size option on the second imgmount line earns a note; -fs fat is accepted
    // silently. That line is number 3 because Conf puts the section header first.
    ASSERT_EQ(machine->notes.size(), 1u);
    EXPECT_NE(machine->notes[0].find("line 3: -size is not needed"), std::string::npos);
}

// Each case is a configuration that must be refused as a whole, with the error pointing at the
// offending line.
TEST_F(DosboxConfTest, LinesThatCannotBeUsedAreErrorsNamingTheLine) {
    // These two images let the cases that name them get past the file lookup and fail for the
    // intended reason. No game.iso is created, so the CD image case also requires the type to be
    // refused before the file is looked for.
    Image("setup/disk1.img", 1'474'560);
    Image("setup/hd.img", 16 << 20);
    struct Case {
        // The line is counted in the full text with its header, so 2 means the first autoexec
        // line. The message is a fragment that must occur somewhere in the error.
        const char* autoexec;
        uint32_t line;
        ProfileErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {"mount c nowhere\n", 2, ProfileErrorCode::NoFolder, "no folder or image"},
        {"mount c\n", 2, ProfileErrorCode::BadForm, "expected mount X folder"},
        {"mount 1 cd\n", 2, ProfileErrorCode::BadForm, "expected a drive letter, found \"1\""},
        {"mount c cd -t tape\n", 2, ProfileErrorCode::UnknownName, "unknown mount type \"tape\""},
        {"mount c cd -freesize lots\n", 2, ProfileErrorCode::BadForm, "-freesize expects a number"},
        {"mount c cd -label\n", 2, ProfileErrorCode::Missing, "-label needs a value"},
        {"mount c cd -label ELEVENPLUS12\n", 2, ProfileErrorCode::OutOfRange, "at most 11"},
        {"mount c cd -size 512,3,100,50\n", 2, ProfileErrorCode::BadForm,
         "a cluster of 1536 bytes"},
        {"mount c cd -freesize 5000\n", 2, ProfileErrorCode::OutOfRange, "more than 4 GB"},
        {"mount c cd -z\n", 2, ProfileErrorCode::UnknownName, "unknown mount option \"-z\""},
        {"echo hi\nmount c cd\nmount C a1\n", 4, ProfileErrorCode::Conflict,
         "drive C: is mounted twice"},
        {"mount c disk1.img\n", 2, ProfileErrorCode::BadForm, "is a file; use imgmount"},
        {"mount -u c\n", 2, ProfileErrorCode::UnknownName, "unmounting is not supported"},
        {"imgmount d game.iso -t iso\n", 2, ProfileErrorCode::UnknownName,
         "CD images are not supported; copy the CD's files into a folder and mount it with "
         "mount D FOLDER -t cdrom"},
        {"imgmount c hd.img hd.img -t hdd\n", 2, ProfileErrorCode::Conflict,
         "only a floppy drive holds several images"},
        {"imgmount a cd\n", 2, ProfileErrorCode::BadForm, "is a folder; use mount"},
        {"imgmount a\n", 2, ProfileErrorCode::BadForm, "expected imgmount X image"},
        {"imgmount a disk1.img -fs ntfs\n", 2, ProfileErrorCode::UnknownName,
         "only FAT images can be read"},
        {"imgmount a disk1.img -t tape\n", 2, ProfileErrorCode::UnknownName,
         "unknown imgmount type \"tape\""},
    };
    const std::string name = Path("setup/dosbox.conf").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoexec);
        auto r = Conf(c.autoexec);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
        EXPECT_EQ(r.error().where.file, name);
        EXPECT_EQ(r.error().where.line, c.line);
        // Searching backwards from position 0 can match just at the start, so this tests that the
        // message begins with the file name and line number.
        EXPECT_EQ(r.error().message.rfind(name + ": line " + std::to_string(c.line) + ": ", 0), 0u)
            << r.error().message;
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
}

// A configuration that mounts nothing says so in a note; the drives may come from --drive.
TEST_F(DosboxConfTest, AConfigurationWithoutMountsSaysSo) {
    const std::string name = Path("setup/dosbox.conf").string();
    // The note is a std::string because it starts with the temporary path, known only at run time.
    // In the second case the mount line stands under [sdl], so it must not be taken as a command.
    const struct {
        const char* text;
        std::string note;
    } cases[] = {
        {"[sdl]\nfullscreen=false\n", name + ": no [autoexec] section, so no drive is mounted"},
        {"[autoexec]\n@echo off\n[sdl]\nmount c cd\n",
         name + ": its [autoexec] section mounts no drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = ParseDosboxConf(c.text, Path("setup/dosbox.conf"));
        ASSERT_TRUE(r.ok()) << r.error().message;
        // Guards the call to back, which is undefined on an empty vector.
        ASSERT_FALSE(r->notes.empty());
        // Just the last note is compared, since the @echo line may leave one of its own before it.
        EXPECT_EQ(r->notes.back(), c.note);
        for (const auto& drive : r->profile.drives) EXPECT_FALSE(drive.has_value());
    }
}

// Goes through LoadDosboxConf, so the file has to be written first, unlike in the tests that hand
// the text to ParseDosboxConf.
TEST_F(DosboxConfTest, AConfigurationFileIsReadFromDisk) {
    WriteFile("setup/dosbox.conf", "[autoexec]\nmount c \"drive c\"\n");
    auto r = LoadDosboxConf(Path("setup/dosbox.conf"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(r->profile.drives[2]);
    EXPECT_EQ(r->profile.drives[2]->media[0].folder, fs::canonical(Path("setup/drive c")));
    auto missing = LoadDosboxConf(Path("setup/none.conf"));
    ASSERT_FALSE(missing.ok());
    // The text in parentheses is the system's own wording for a missing file, so the reason for
    // the failure must reach the user along with the name.
    EXPECT_NE(missing.error().message.find("none.conf: cannot be read (No such file or directory)"),
              std::string::npos)
        << missing.error().message;
}

// A base machine with facts of its own and two drives, as the default machine has.
MachineProfile BaseMachine(const fs::path& a, const fs::path& c) {
    MachineProfile base;
    // A processor set here lets tests see that applying drive options keeps the facts of the base.
    base.facts.processor = "80286";
    // The profile compared with this machine sets no environment, so this entry has to equal what
    // the loader supplies by itself.
    base.environment = {{"COMSPEC", "C:\\COMMAND.COM"}};
    DriveProfile floppy;
    floppy.kind = DriveKind::Floppy;
    // The folder is stored as given, without being resolved or checked, so a caller that compares
    // it later must pass a canonical path.
    floppy.media.push_back(MediumProfile{a, "", {}, {}, false, {}});
    base.drives[0] = floppy;
    DriveProfile fixed;
    fixed.kind = DriveKind::Fixed;
    fixed.media.push_back(MediumProfile{c, "", {}, {}, false, {}});
    base.drives[2] = fixed;
    return base;
}

TEST_F(DosboxConfTest, DriveOptionsGiveTheSameMachineAsTheProfile) {
    // B: is given no kind in its option and must become a floppy with two media, as C: must become
    // fixed. F: lists a2 before a1 to show that the order of media is kept.
    const std::string toml = R"(
processor = "80286"
[drives.A]
kind = "floppy"
path = "a1"
[drives.B]
kind = "floppy"
media = ["a1", "a2"]
[drives.C]
kind = "fixed"
path = "drive c"
[drives.E]
kind = "ram"
path = "e"
[drives.F]
kind = "removable"
media = ["a2", "a1"]
)";
    WriteFile("setup/machine.toml", toml);
    auto profile = LoadMachineProfile(Path("setup/machine.toml"));
    ASSERT_TRUE(profile.ok()) << profile.error().message;
    // A: is not named in the options, so it comes through from the base and must already be
    // canonical to match the loaded profile. C: points at a folder that is never created, because
    // the option for C: has to replace it.
    const MachineProfile base = BaseMachine(fs::canonical(Path("setup/a1")), Path("elsewhere"));
    auto r = ApplyDriveOptions({"B=a1,a2", "C=drive c", "e=e:ram", "F=a2,a1:removable"}, base,
                               Path("setup"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ExpectSameMachine(r.value(), profile.value());
}

TEST_F(DosboxConfTest, DriveOptionsTakeImagesAndTheHomeFolder) {
    const fs::path d1 = Image("setup/disk1.img", 1'474'560);
    const fs::path d2 = Image("setup/disk2.img", 1'474'560);
    const fs::path hd = Image("setup/hd.img", 16 << 20);
    MakeDir("home/dos/c");
    const char* old_home = std::getenv("HOME");
    // The value is copied before setenv runs, since the pointer from getenv may no longer be valid
    // once the variable changes.
    const std::string saved = old_home != nullptr ? old_home : "";
    ::setenv("HOME", Path("home").c_str(), 1);
    // Names without a leading ~ resolve against setup, while ~/dos/c must follow HOME to the
    // folder made above. D: and G: give no kind, so the image size has to decide it.
    auto r = ApplyDriveOptions(
        {"A=disk1.img,disk2.img", "C=~/dos/c", "D=hd.img", "G=disk1.img", "N=cd:network"},
        BaseMachine(Path("x"), Path("y")), Path("setup"));
    ::setenv("HOME", saved.c_str(), 1);
    // HOME is put back before this first assertion, because a failing ASSERT returns at once and
    // would leave the changed value for later tests.
    ASSERT_TRUE(r.ok()) << r.error().message;
    const MachineProfile& p = r.value();
    EXPECT_EQ(p.facts.processor, "80286");
    // Slot 6 is G: and slot 13 is N:, and as before the drives must exist before they are
    // dereferenced.
    ASSERT_TRUE(p.drives[0] && p.drives[2] && p.drives[3] && p.drives[6] && p.drives[13]);
    EXPECT_EQ(p.drives[0]->kind, DriveKind::Floppy);
    ASSERT_EQ(p.drives[0]->media.size(), 2u);
    EXPECT_EQ(p.drives[0]->media[0].image, d1);
    EXPECT_EQ(p.drives[0]->media[1].image, d2);
    EXPECT_EQ(p.drives[2]->kind, DriveKind::Fixed);
    EXPECT_EQ(p.drives[2]->media[0].folder, fs::canonical(Path("home/dos/c")));
    // The option replaces the medium of the base and leaves just one of folder and image set.
    EXPECT_TRUE(p.drives[2]->media[0].image.empty());
    EXPECT_EQ(p.drives[3]->kind, DriveKind::Fixed);  // a hard-disk image
    EXPECT_EQ(p.drives[3]->media[0].image, hd);
    EXPECT_EQ(p.drives[6]->kind, DriveKind::Floppy);  // a diskette image on G:
    EXPECT_EQ(p.drives[13]->kind, DriveKind::Network);
}

// A folder whose name has a ':' and a word after it is that folder, not a kind.
TEST_F(DosboxConfTest, AFolderNamedLikeAKindSuffixIsTheFolder) {
    MakeDir("setup/c:tape");
    // The full name is tried as a folder before the part after the colon is read as a kind;
    // without that folder the same form is an error, as C=a1:tape shows below. The base folders x
    // and y do not exist, so success also shows that drives taken over from the base are not
    // checked on disk.
    auto r = ApplyDriveOptions({"C=c:tape"}, BaseMachine(Path("x"), Path("y")), Path("setup"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(r->drives[2]);
    EXPECT_EQ(r->drives[2]->kind, DriveKind::Fixed);
    EXPECT_EQ(r->drives[2]->media[0].folder, fs::canonical(Path("setup/c:tape")));
}

TEST_F(DosboxConfTest, UnusableDriveOptionsAreErrorsNamingTheOption) {
    // A case holds a list of options so that a clash between two can be tested. The last one is
    // the option the error must name.
    struct Case {
        std::vector<std::string> options;
        ProfileErrorCode code;
        const char* message;
    };
    // Several folders are refused on C: but accepted on B: in an earlier test, because the default
    // kind depends on the letter. Giving a drive twice is a conflict between options, even when
    // the letters differ in case; replacing a drive of the base is not.
    const Case cases[] = {
        {{"A"}, ProfileErrorCode::BadForm, "--drive A: expected X=folder"},
        {{"C="}, ProfileErrorCode::BadForm, "--drive C=: expected X=folder"},
        {{"1=a1"}, ProfileErrorCode::BadForm, "--drive 1=a1: expected a drive letter"},
        {{"C=nowhere"}, ProfileErrorCode::NoFolder, "--drive C=nowhere: no folder or image"},
        // A word after the last ':' that names no kind, where no such folder is, is a
        // misspelt kind; anything else is a missing folder.
        {{"C=a1:tape"},
         ProfileErrorCode::UnknownName,
         "--drive C=a1:tape: unknown drive kind \"tape\" (floppy, removable, fixed, network, "
         "ram or bernoulli)"},
        {{"A=a1,a2:floppyy"}, ProfileErrorCode::UnknownName, "unknown drive kind \"floppyy\""},
        {{"C=a1:2"}, ProfileErrorCode::NoFolder, "no folder or image"},
        {{"C=a1,a2"}, ProfileErrorCode::Conflict, "--drive C=a1,a2: only floppy"},
        {{"A=a1", "a=a2"}, ProfileErrorCode::Conflict, "--drive a=a2: drive A: given twice"},
        {{"A=a1,,a2"}, ProfileErrorCode::BadForm, "empty folder or image name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        auto r = ApplyDriveOptions(c.options, BaseMachine(Path("x"), Path("y")), Path("setup"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
        // There is no file or line to point at, so the error's place is the option name and, as
        // its key, the option text exactly as typed.
        EXPECT_EQ(r.error().where.file, "--drive");
        EXPECT_EQ(r.error().where.key, c.options.back());
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace kvx::vpc::test

// Machine profiles: the documented form reads back field by field, every kind of bad
// profile is refused with the file and the key named, and the default machine is built.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

// Most tests here write TOML text into a temporary folder, load it with LoadMachineProfile and
// check either the fields of the resulting profile or the code, location and message of the error.
// Others go through DefaultMachineProfile, which takes no profile file and is steered by
// environment variables, or build a whole machine and query it with DOS calls. Host folders that a
// drive names have to be made before the load, because a missing one is itself an error.
// Environment variables and the current folder belong to the whole process, so tests that change
// them put them back before the first assertion that could leave the test early.
class ProfileTest : public TempDirTest {};

TEST_F(ProfileTest, ReadsEveryKeyOfTheDocumentedForm) {
    MakeDir("disk1");
    MakeDir("disk2");
    MakeDir("drive_c");
    // The raw string keeps backslashes as typed, and TOML's single-quoted strings do the same, so
    // 'C:\DOS' arrives with one backslash. Double-quoted TOML would treat it as an escape.
    const auto path = WriteProfile(R"(
dos_version = "5.0"
processor = "80286"
coprocessor = false
video = "HGC Plus"
video_mode = 7
monochrome_display = true
conventional_kb = 512
free_memory_bytes = 300000
extended_kb = 1024
ems_version = "4.0"
ems_pages = 64
ansi = true
novell = true
microchannel = true
enhanced_keyboard = false
free_environment_bytes = 200
auto_media = true

[environment]
PATH = 'C:\DOS'
comspec = 'D:\COMMAND.COM'

[drives.A]
kind = "floppy"
media = ["disk1", "disk2"]
inserted = 2
labels = ["DISK1", "disk2"]
free_bytes = 1457664
write_protected = [false, true]

[drives.C]
kind = "fixed"
path = "drive_c"
cluster_bytes = 4096

[[faults]]
drive = "A"
op = "read"
critical = 11
times = 3

[[faults]]
drive = "C"
op = "write"
dos_error = 5
after_bytes = 100
)");
    const MachineProfile p = LoadMachineProfile(path).value();
    EXPECT_EQ(p.facts.dos_version.major, 5);
    EXPECT_EQ(p.facts.dos_version.minor, 0);
    EXPECT_EQ(p.facts.processor, "80286");
    EXPECT_FALSE(p.facts.coprocessor);
    EXPECT_EQ(p.facts.video, "HGC Plus");
    EXPECT_EQ(p.facts.video_mode, 7);
    EXPECT_TRUE(p.facts.monochrome_display);
    EXPECT_EQ(p.facts.conventional_kb, 512);
    EXPECT_EQ(p.facts.free_memory_bytes, 300000u);
    EXPECT_EQ(p.facts.extended_kb, 1024u);
    // The profile text gives no figure for free extended memory; it follows extended_kb, here
    // 1024.
    EXPECT_EQ(p.facts.extended_free_kb, 1024u);
    EXPECT_EQ(p.facts.ems_version, "4.0");
    EXPECT_EQ(p.facts.ems_pages, 64);
    EXPECT_TRUE(p.facts.ansi);
    EXPECT_TRUE(p.facts.novell);
    EXPECT_TRUE(p.facts.microchannel);
    EXPECT_FALSE(p.facts.enhanced_keyboard);
    EXPECT_EQ(p.facts.free_environment_bytes, 200);
    EXPECT_TRUE(p.auto_media);

    ASSERT_EQ(p.environment.size(), 2u);  // names upper case; COMSPEC given, so not added
    // PATH is first here because COMSPEC came from the profile. A COMSPEC that the loader adds
    // itself goes to the front of the list.
    EXPECT_EQ(p.environment[0].first, "PATH");
    EXPECT_EQ(p.environment[1].first, "COMSPEC");
    EXPECT_EQ(p.environment[1].second, "D:\\COMMAND.COM");

    // Drives are indexed by letter, A at 0 and C at 2, and an absent drive is an empty entry. The
    // assertion has to come before the dereference below.
    ASSERT_TRUE(p.drives[0]);
    const DriveProfile& a = *p.drives[0];
    EXPECT_EQ(a.kind, DriveKind::Floppy);
    ASSERT_EQ(a.media.size(), 2u);
    // The profile gives the bare name "disk2"; the loaded medium holds the path inside the test's
    // folder.
    EXPECT_EQ(a.media[1].folder, Path("disk2"));
    // The inserted medium is counted from 1, while the media vector is counted from 0: inserted =
    // 2 is media[1].
    EXPECT_EQ(a.inserted, 2);
    // Labels are folded to upper case: the profile says "disk2".
    EXPECT_EQ(a.media[1].label, "DISK2");
    // free_bytes is written as one number and the first medium takes it; write_protected is
    // written as a list, and each medium gets its own entry from it.
    EXPECT_EQ(a.media[0].free_bytes, 1457664u);
    EXPECT_FALSE(a.media[0].write_protected);
    EXPECT_TRUE(a.media[1].write_protected);
    ASSERT_TRUE(p.drives[2]);
    EXPECT_EQ(p.drives[2]->cluster_bytes, 4096u);
    // Drive B is not in the profile, so its slot stays empty between A and C.
    EXPECT_FALSE(p.drives[1]);

    ASSERT_EQ(p.faults.size(), 2u);
    EXPECT_EQ(p.faults[0].drive, 'A');
    EXPECT_EQ(p.faults[0].op, FaultOp::Read);
    EXPECT_EQ(p.faults[0].critical, 11);
    EXPECT_EQ(p.faults[0].times, 3u);
    EXPECT_EQ(p.faults[1].op, FaultOp::Write);
    EXPECT_EQ(p.faults[1].dos_error, 5);
    // The second fault gives no repeat count, and the field then tests false, unlike the explicit
    // 3 of the first fault.
    EXPECT_FALSE(p.faults[1].times);
    EXPECT_EQ(p.faults[1].after_bytes, 100u);
}

TEST_F(ProfileTest, TheGuidesExampleLoadsAndDescribesTwoDiskettesAndDriveC) {
    // The example is read from the source tree, so an edit to the guide can make this test fail.
    // If the file cannot be opened, doc is empty and the search for the heading stops the test.
    std::ifstream in(std::string(KVX_SOURCE_DIR) + "/docs/machine-profile.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    const size_t example = doc.find("## Example");
    ASSERT_NE(example, std::string::npos);
    // The search starts at the heading, so a TOML block earlier in the guide is not picked up by
    // mistake.
    const size_t start = doc.find("```toml\n", example);
    ASSERT_NE(start, std::string::npos);
    // The opening fence with its newline is 8 characters long. Starting after it keeps the opening
    // fence from being found as the closing one, and the same 8 is taken off the length of the
    // text cut out below.
    const size_t end = doc.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    for (const char* d : {"disk1", "disk2", "drive_c"}) MakeDir(d);
    VirtualPc pc = Machine(doc.substr(start + 8, end - start - 8), "disk1/INSTALL.EXE");
    EXPECT_EQ(InstallerDosPath(pc).value_or(""), "A:\\INSTALL.EXE");
    // DOS numbers drives from 1 in these calls: 1 is A: and 3 is C:.
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).value, "ACME 1");
    EXPECT_EQ(DosGetDiskFree(pc, 3).value.free_bytes, 20000000u);
    // The DOS answer runs against the function's name: 0 means removable and 1 means fixed.
    EXPECT_EQ(DosIoctlIsRemovable(pc, 1).value, 0);
    EXPECT_EQ(DosIoctlIsRemovable(pc, 3).value, 1);
    // The pair is the drive letter and the number of the medium now in it, counted from 1. The
    // changed label below shows that the swap reached the DOS calls.
    ASSERT_EQ(InsertNextMedium(pc), std::make_pair('A', 2));
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).value, "ACME 2");
    // This file is written after the machine was built, so the open below works only if the host
    // folder is consulted at the time of the call.
    WriteFile("disk2/PART.002", "library");
    const auto h = DosOpen(pc, "A:\\PART.002", OpenMode::Read);
    ASSERT_TRUE(h.ok());
    uint8_t buf[8];
    // Three reads in a row fail with the same error state, and the handle stays open throughout.
    // The loop count has to agree with the fault in the guide's example, since the fourth read is
    // expected to succeed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(DosRead(pc, h.value, buf).ok());
        EXPECT_EQ(ReadFileErrorState(pc.error), 0x0B1E);
    }
    // All 7 characters of "library" arrive, so the failed reads did not move the file position.
    // The count is below the buffer's 8 because the file ends there.
    EXPECT_EQ(DosRead(pc, h.value, buf).value, 7u);
    DosClose(pc, h.value);
}

TEST_F(ProfileTest, VersionsReadAsDosReportsThem) {
    const struct {
        const char* text;
        int major;
        int minor;
    } cases[] = {{"6.22", 6, 22}, {"3.1", 3, 10}, {"3.30", 3, 30}, {"2.11", 2, 11}};
    for (const auto& c : cases) {
        const auto p =
            LoadMachineProfile(WriteProfile(std::string("dos_version = \"") + c.text + "\"\n"))
                .value();
        EXPECT_EQ(p.facts.dos_version.major, c.major) << c.text;
        EXPECT_EQ(p.facts.dos_version.minor, c.minor) << c.text;
    }
}

TEST_F(ProfileTest, EnvironmentGetsComspecWhenNoneIsGiven) {
    // This profile has no drives at all and still loads; the added COMSPEC names C: all the same.
    const auto p = LoadMachineProfile(WriteProfile("[environment]\nPATH = 'C:\\DOS'\n")).value();
    ASSERT_EQ(p.environment.size(), 2u);
    EXPECT_EQ(p.environment[0].first, "COMSPEC");
    EXPECT_EQ(p.environment[0].second, "C:\\COMMAND.COM");
}

TEST_F(ProfileTest, BadProfilesNameTheFileAndTheKey) {
    MakeDir("a");
    // A medium that is a regular file counts as a disk image. Its content here is just text, and
    // the cases using it expect the complaint about the conflicting key, not about the image.
    WriteFile("i.img", "an image file");
    MakeDir("b");
    const struct {
        const char* text;
        // List positions in a key count from 1: "gone" is the second medium and is reported as
        // drives.A.media[2], and the first fault is faults[1]. For a syntax error the line and
        // column stand in the key's place.
        const char* key;
        const char* what;
    } cases[] = {
        {"colour = 1\n", "colour", "unknown key"},
        {"coprocessor = \"yes\"\n", "coprocessor", "expected true or false"},
        {"auto_media = 1\n", "auto_media", "expected true or false"},
        {"conventional_kb = \"640\"\n", "conventional_kb", "expected an integer"},
        {"video_mode = 300\n", "video_mode", "outside 0 to 255"},
        {"dos_version = \"six\"\n", "dos_version", "major.minor"},
        {"processor = \"80486\"\n", "processor", "unknown processor"},
        {"video = \"XGA\"\n", "video", "unknown video adapter"},
        {"ems_version = \"4\"\n", "ems_version", "expected"},
        {"[environment]\nPATH = 3\n", "environment.PATH", "expected a string"},
        {"[drives.A]\nkind = \"tape\"\npath = \"a\"\n", "drives.A.kind",
         "unknown drive kind \"tape\""},
        {"[drives.A]\npath = \"a\"\n", "drives.A.kind", "missing"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"nowhere\"\n", "drives.A.path", "does not exist"},
        {"[drives.A]\nkind = \"floppy\"\nmedia = [\"a\", \"gone\"]\n", "drives.A.media[2]",
         "does not exist"},
        {"[drives.A]\nkind = \"floppy\"\nmedia = [\"a\", \"b\"]\nlabels = [\"ONE\"]\n",
         "drives.A.labels", "1 labels for 2 media"},
        {"[drives.A]\nkind = \"floppy\"\nmedia = [\"a\", \"b\"]\nfree_bytes = [1, 2, 3]\n",
         "drives.A.free_bytes", "3 entries for 2 media"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\nlabel = \"TWELVECHARSX\"\n",
         "drives.A.label", "at most 11"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"i.img\"\nlabel = \"DISK1\"\n", "drives.A.label",
         "an image has its own volume label"},
        {"[drives.A]\nkind = \"floppy\"\nmedia = [\"a\", \"i.img\"]\nlabels = [\"\", \"DISK2\"]\n",
         "drives.A.labels", "an image has its own volume label"},
        {"[drives.A]\nkind = \"floppy\"\nmedia = [\"a\", \"i.img\"]\nfree_bytes = 1000\n",
         "drives.A.free_bytes", "read from the image"},
        {"[drives.C]\nkind = \"fixed\"\npath = \"i.img\"\ntotal_bytes = 1000\n",
         "drives.C.total_bytes", "read from the image"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\ncolour = 1\n", "drives.A.colour",
         "unknown key"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\ninserted = 2\n", "drives.A.inserted",
         "outside 0 to 1"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\nmedia = [\"b\"]\n", "drives.A",
         "either path or media"},
        {"[drives.C]\nkind = \"fixed\"\nmedia = [\"a\", \"b\"]\n", "drives.C.media",
         "several media"},
        {"[drives.C]\nkind = \"fixed\"\npath = \"a\"\ncluster_bytes = 3000\n",
         "drives.C.cluster_bytes", "power of two"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\ncapacity = \"100K\"\n", "drives.A.capacity",
         "unknown capacity"},
        {"[drives.AB]\nkind = \"fixed\"\npath = \"a\"\n", "drives.AB", "drive letter"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\n[[faults]]\ndrive = \"D\"\nop = "
         "\"read\"\ncritical = 2\n",
         "faults[1].drive", "not in the profile"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\n[[faults]]\ndrive = \"A\"\nop = "
         "\"format\"\ncritical = 2\n",
         "faults[1].op", "unknown operation"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\n[[faults]]\ndrive = \"A\"\nop = \"read\"\n",
         "faults[1]", "either critical or dos_error"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\n[[faults]]\ndrive = \"A\"\nop = "
         "\"open\"\ncritical = "
         "2\nafter_bytes = 5\n",
         "faults[1].after_bytes", "only read and write"},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\n[[faults]]\ndrive = \"A\"\nop = "
         "\"read\"\ncritical = "
         "2\nwhen = 1\n",
         "faults[1].when", "unknown key"},
        {"current_directory = 'SOMEWHERE'\n", "current_directory", "full DOS path"},
        {"current_directory = 'Q:\\X'\n", "current_directory", "not in the profile"},
        {"dos_version = \n", "line 1 column 15", "expected value"},
    };
    for (const auto& c : cases) {
        const auto path = WriteProfile(c.text, "bad.toml");
        const ProfileResult result = LoadMachineProfile(path);
        // A wrongly accepted profile is recorded and skipped, so the remaining cases still run and
        // the error is not read from a result that has none.
        if (result.ok()) {
            ADD_FAILURE() << "accepted: " << c.text;
            continue;
        }
        const std::string& msg = result.error().message;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the file's path.
        EXPECT_EQ(msg.rfind(path.string() + ": ", 0), 0u) << msg;
        // The colons on both sides make the key match whole. For "drives.A" the text sought is ":
        // drives.A:", which a message about drives.A.kind does not contain.
        EXPECT_NE(msg.find(std::string(": ") + c.key + ":"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
    }
}

// Besides the message, the error says what kind of fault it is and where: the file as given
// and the key, or the line and column of a syntax error.
TEST_F(ProfileTest, BadProfileErrorsCarryTheirCodeAndLocation) {
    MakeDir("a");
    const struct {
        const char* text;
        ProfileErrorCode code;
        const char* key;
        uint32_t line;
        uint32_t column;
    } cases[] = {
        {"colour = 1\n", ProfileErrorCode::UnknownKey, "colour", 0, 0},
        {"coprocessor = \"yes\"\n", ProfileErrorCode::WrongType, "coprocessor", 0, 0},
        {"video_mode = 300\n", ProfileErrorCode::OutOfRange, "video_mode", 0, 0},
        {"processor = \"80486\"\n", ProfileErrorCode::UnknownName, "processor", 0, 0},
        {"dos_version = \"six\"\n", ProfileErrorCode::BadForm, "dos_version", 0, 0},
        {"[drives.A]\npath = \"a\"\n", ProfileErrorCode::Missing, "drives.A.kind", 0, 0},
        {"[drives.A]\nkind = \"floppy\"\npath = \"a\"\nmedia = [\"a\"]\n",
         ProfileErrorCode::Conflict, "drives.A", 0, 0},
        {"[drives.A]\nkind = \"floppy\"\nmedia = [\"a\", \"gone\"]\n", ProfileErrorCode::NoFolder,
         "drives.A.media[2]", 0, 0},
        {"ansi = false\ndos_version = \n", ProfileErrorCode::Syntax, "", 2, 15},
    };
    for (const auto& c : cases) {
        const auto path = WriteProfile(c.text, "bad.toml");
        const ProfileResult result = LoadMachineProfile(path);
        ASSERT_FALSE(result.ok()) << c.text;
        const ProfileInputError& e = result.error();
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.where.file, path.string()) << c.text;
        EXPECT_EQ(e.where.key, c.key) << c.text;
        EXPECT_EQ(e.where.line, c.line) << c.text;
        EXPECT_EQ(e.where.column, c.column) << c.text;
    }
}

TEST_F(ProfileTest, MissingProfileFileIsAnErrorNamingTheFile) {
    const fs::path path = Path("absent.toml");
    const ProfileResult result = LoadMachineProfile(path);
    ASSERT_FALSE(result.ok());
    // A file that cannot be read shares its code with malformed TOML; callers tell them apart by
    // the message.
    EXPECT_EQ(result.error().code, ProfileErrorCode::Syntax);
    EXPECT_EQ(result.error().where.file, path.string());
    EXPECT_EQ(result.error().message.rfind(path.string() + ": ", 0), 0u) << result.error().message;
}

TEST_F(ProfileTest, DefaultMachineWithoutTheInstallerFolderIsAnError) {
    // The prefix keeps drive C: inside the temporary folder instead of the user's home. setenv
    // copies the string, so the temporary path may go away after the call.
    ASSERT_EQ(::setenv("KORVANEX_PREFIX", Path("prefix").c_str(), 1), 0);
    const ProfileResult result = DefaultMachineProfile(Path("nowhere"));
    ::unsetenv("KORVANEX_PREFIX");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ProfileErrorCode::NoFolder);
    // There is no profile file behind the default machine, so the location has only a key, and the
    // message opens with "default machine" where a path would stand.
    EXPECT_EQ(result.error().where.file, "");
    EXPECT_EQ(result.error().where.key, "drives.A.path");
    EXPECT_EQ(result.error().message.rfind("default machine: drives.A.path: folder ", 0), 0u)
        << result.error().message;
}

TEST_F(ProfileTest, CurrentDirectoryThatDoesNotExistIsRefusedWhenTheMachineIsBuilt) {
    MakeDir("c");
    // The key has to come before the drive tables: in TOML, a key after a table header belongs to
    // that table and would no longer be a top-level setting.
    const auto result =
        MachineResult("current_directory = 'C:\\MISSING'\n" + std::string(kTwoDrives));
    ASSERT_FALSE(result.ok()) << "accepted";
    const std::string& msg = result.error().message;
    EXPECT_NE(msg.find("current_directory"), std::string::npos) << msg;
    EXPECT_EQ(result.error().where.key, "current_directory");
}

TEST_F(ProfileTest, DefaultMachineCreatesDriveCWithBootFiles) {
    MakeDir("pkg");
    ASSERT_EQ(::setenv("KORVANEX_PREFIX", Path("prefix").c_str(), 1), 0);
    const MachineProfile p = DefaultMachineProfile(Path("pkg")).value();
    ::unsetenv("KORVANEX_PREFIX");
    ASSERT_TRUE(p.drives[0]);
    EXPECT_EQ(p.drives[0]->kind, DriveKind::Floppy);
    EXPECT_EQ(p.drives[0]->media.at(0).folder, Path("pkg"));
    ASSERT_TRUE(p.drives[2]);
    EXPECT_EQ(p.drives[2]->kind, DriveKind::Fixed);
    // The prefix folder did not exist before the call; drive C: is its drive_c subfolder, created
    // together with the boot files checked below.
    EXPECT_EQ(p.drives[2]->media.at(0).folder, Path("prefix/drive_c"));
    for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "COMMAND.COM"}) {
        EXPECT_TRUE(fs::is_regular_file(Path(std::string("prefix/drive_c/") + name))) << name;
    }
    ASSERT_FALSE(p.environment.empty());
    EXPECT_EQ(p.environment[0].second, "C:\\COMMAND.COM");

    // An existing drive C: is left as it is.
    WriteFile("prefix/drive_c/CONFIG.SYS", "FILES=30\r\n");
    ::setenv("KORVANEX_PREFIX", Path("prefix").c_str(), 1);
    // The second call finds drive_c already there. It must succeed without rewriting CONFIG.SYS,
    // whose changed content is compared afterwards.
    EXPECT_TRUE(DefaultMachineProfile(Path("pkg")).ok());
    ::unsetenv("KORVANEX_PREFIX");
    EXPECT_EQ(ReadHostFile("prefix/drive_c/CONFIG.SYS"), "FILES=30\r\n");
}

// Without HOME and KORVANEX_PREFIX no folder is guessed: the current folder is left alone.
TEST_F(ProfileTest, DefaultMachineWithoutHomeOrPrefixIsRefused) {
    MakeDir("pkg");
    MakeDir("cwd");
    const char* home = std::getenv("HOME");
    // The value is copied because the pointer from getenv may not survive unsetenv. Afterwards the
    // pointer serves only to tell an unset HOME from an empty one, so that an unset HOME is not
    // restored as an empty string.
    const std::string saved_home = home != nullptr ? home : "";
    const fs::path saved_cwd = fs::current_path();
    ::unsetenv("KORVANEX_PREFIX");
    ::unsetenv("HOME");
    // The process moves into an empty folder, so anything created relative to the current folder
    // would show up in the final check.
    fs::current_path(Path("cwd"));
    const ProfileResult result = DefaultMachineProfile(Path("pkg"));
    // The folder and HOME are restored before the assertions, since a failing ASSERT returns at
    // once and would leave later tests with the changed state.
    fs::current_path(saved_cwd);
    if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ProfileErrorCode::CannotCreate);
    EXPECT_EQ(result.error().where.key, "drives.C.path");
    EXPECT_NE(result.error().message.find("neither KORVANEX_PREFIX nor HOME is set"),
              std::string::npos)
        << result.error().message;
    EXPECT_TRUE(fs::is_empty(Path("cwd")));
}

// A profile path naming a folder or a FIFO is refused, never read as an empty profile.
TEST_F(ProfileTest, ProfileThatIsNotARegularFileIsRefused) {
    MakeDir("folder.toml");
    // Opening a FIFO for reading normally blocks until a writer appears. The file type therefore
    // has to be checked before such an open, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(Path("fifo.toml").c_str(), 0600), 0);
    for (const char* name : {"folder.toml", "fifo.toml"}) {
        const ProfileResult result = LoadMachineProfile(Path(name));
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().where.file, Path(name).string());
        // The word "file" takes the key's place in the message when the fault lies with the
        // profile file itself.
        EXPECT_EQ(result.error().message, Path(name).string() + ": file: not a regular file");
    }
}

// A profile that is not there says so with the system's reason, in plain words.
TEST_F(ProfileTest, MissingProfileSaysItCannotBeRead) {
    const ProfileResult result = LoadMachineProfile(Path("none.toml"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().where.file, Path("none.toml").string());
    // The text in parentheses is the system's own wording for a missing file, so the whole message
    // can be compared, not just its start.
    EXPECT_EQ(result.error().message,
              Path("none.toml").string() + ": file: cannot be read (No such file or directory)");
}

}  // namespace
}  // namespace kvx::vpc::test

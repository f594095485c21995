// DOS paths on the virtual PC: nothing outside a drive's folder is ever reached, names
// match in any case, long host names get stable ~N aliases, and current directories.

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/vpc/host_fs.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

// Lays out a temporary host tree in which folder c stands beside a folder named outside, with
// links in c that lead inside the drive and out of it. The tests build a VirtualPc over this tree
// and look at both sides: what the DOS calls return, and what the host files hold afterwards.
// SetUp runs again for each test, so one case does not see the files another one wrote.
class PathTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        MakeDir("c");
        WriteFile("outside/SECRET.TXT", "SECRET");
        // The same relative path exists outside and inside the drive with different contents, so
        // the text a read returns tells which of the two was opened.
        WriteFile("outside/ETC/PASSWD", "SECRET");
        WriteFile("c/ETC/PASSWD", "inside");
        // Followed as the host would, this link reaches outside. With the drive's folder as the
        // root, its .. stays at the root and it asks for c/outside, which does not exist.
        ASSERT_EQ(::symlink("../outside", Path("c/UP").c_str()), 0);
        // The target is a full host path. Taken from the drive's root it names nothing, so it must
        // fail to open.
        ASSERT_EQ(::symlink(Path("outside").c_str(), Path("c/ABS").c_str()), 0);
        ASSERT_EQ(::symlink(Path("outside/SECRET.TXT").c_str(), Path("c/FILELN").c_str()), 0);
        ASSERT_EQ(::symlink("ETC", Path("c/INLINK").c_str()), 0);
        ASSERT_EQ(::symlink("/ETC/PASSWD", Path("c/ROOTLN").c_str()), 0);
        // From c/ETC, four steps up would pass the drive's folder. Held at the root, the target is
        // c/ETC itself, so DEEPUP\PASSWD reads the inside file.
        ASSERT_EQ(::symlink("../../../../ETC", Path("c/ETC/DEEPUP").c_str()), 0);
    }

    void ExpectOutsideUntouched() {
        EXPECT_EQ(ReadHostFile("outside/SECRET.TXT"), "SECRET");
        EXPECT_EQ(ReadHostFile("outside/ETC/PASSWD"), "SECRET");
        size_t count = 0;
        for (const auto& e : fs::recursive_directory_iterator(Path("outside"))) {
            (void)e;
            ++count;
        }
        EXPECT_EQ(count, 3u);  // SECRET.TXT, ETC, ETC/PASSWD
        // C:\..\NEW.TXT would land here, beside c, if the step above the drive's root were
        // followed on the host.
        EXPECT_FALSE(fs::exists(Path("NEW.TXT")));
    }
};

// Both ways of resolving: openat2, and the component walk used where it is missing.
class ContainmentTest : public PathTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        PathTest::SetUp();
        host::UseComponentWalk(GetParam());
    }
    void TearDown() override {
        // The switch is not part of the fixture or of a machine; left on, it would carry over to
        // later tests in the same process.
        host::UseComponentWalk(false);
        PathTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Resolve, ContainmentTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

TEST_P(ContainmentTest, ReadsNeverLeaveTheDriveFolder) {
    VirtualPc pc = Machine(kTwoDrives);
    const struct {
        const char* path;
        const char* expect;  // what a read gives; "" = the open fails
    } cases[] = {
        {"C:\\..\\..\\ETC\\PASSWD", "inside"},
        {"C:\\ETC\\..\\..\\..\\ETC\\PASSWD", "inside"},
        {"C:..\\..\\ETC\\PASSWD", "inside"},
        {"C:\\INLINK\\PASSWD", "inside"},
        {"C:\\ROOTLN", "inside"},               // absolute link taken from the drive's root
        {"C:\\ETC\\DEEPUP\\PASSWD", "inside"},  // relative link climbing past the root
        {"C:\\UP\\SECRET.TXT", ""},
        {"C:\\UP\\ETC\\PASSWD", ""},
        {"C:\\ABS\\SECRET.TXT", ""},
        {"C:\\FILELN", ""},
        {"C:\\..\\OUTSIDE\\SECRET.TXT", ""},
    };
    // ReadAll gives a failed open as text starting with <error, and rfind with position 0 matches
    // only at the start. Any error number will do here, but a file's contents will not.
    for (const auto& c : cases) {
        const std::string got = ReadAll(pc, c.path);
        if (*c.expect == 0) {
            EXPECT_EQ(got.rfind("<error", 0), 0u) << c.path << " read " << got;
        } else {
            EXPECT_EQ(got, c.expect) << c.path;
        }
    }
    EXPECT_EQ(FindAll(pc, "C:\\UP\\*.*", 0x37).size(), 0u);
    EXPECT_EQ(FindAll(pc, "C:\\ABS\\*.*", 0x37).size(), 0u);
    ExpectOutsideUntouched();
}

TEST_P(ContainmentTest, WritesNeverLeaveTheDriveFolder) {
    VirtualPc pc = Machine(kTwoDrives);
    for (const char* path :
         {"C:\\UP\\NEW.TXT", "C:\\ABS\\NEW.TXT", "C:\\FILELN", "C:\\UP\\ETC\\PASSWD"}) {
        const auto h = DosCreate(pc, path);
        EXPECT_FALSE(h.ok()) << path;
        if (h.ok()) DosClose(pc, h.value);
    }
    EXPECT_FALSE(DosErase(pc, "C:\\UP\\SECRET.TXT").ok());
    EXPECT_FALSE(DosErase(pc, "C:\\ABS\\ETC\\PASSWD").ok());
    EXPECT_FALSE(DosMakeDirectory(pc, "C:\\UP\\NEWDIR").ok());
    // The source exists and lies inside the drive, so the refusal has to come from the target.
    EXPECT_FALSE(DosRename(pc, "C:\\ETC\\PASSWD", "C:\\UP\\PASSWD").ok());
    EXPECT_FALSE(DosSetAttributes(pc, "C:\\UP\\SECRET.TXT", kAttrReadOnly).ok());
    EXPECT_FALSE(DosRemoveDirectory(pc, "C:\\UP\\ETC").ok());

    // ".." above the root stays at the root: the file lands inside the drive.
    const auto h = DosCreate(pc, "C:\\..\\..\\NEW.TXT");
    ASSERT_TRUE(h.ok());
    DosClose(pc, h.value);
    EXPECT_TRUE(fs::exists(Path("c/NEW.TXT")));
    ExpectOutsideUntouched();
    // The read-only attribute must not have reached the host file through the link, so it is still
    // writable.
    EXPECT_EQ(::access(Path("outside/SECRET.TXT").c_str(), W_OK), 0);
}

TEST_F(PathTest, NamesMatchInAnyCase) {
    WriteFile("c/ReadMe.Txt", "hello");
    WriteFile("c/SubDir/Inner.dat", "inner");
    VirtualPc pc = Machine(kTwoDrives);
    for (const char* path : {"C:\\README.TXT", "c:\\readme.txt", "C:\\rEaDmE.tXt"}) {
        EXPECT_EQ(ReadAll(pc, path), "hello") << path;
    }
    for (const char* path :
         {"C:\\SUBDIR\\INNER.DAT", "c:\\subdir\\inner.dat", "c:/SubDir/INNER.dat"}) {
        EXPECT_EQ(ReadAll(pc, path), "inner") << path;
    }
    EXPECT_EQ(FindAll(pc, "C:\\READ*.*", 0), (std::vector<std::string>{"README.TXT"}));
    // Writing through another case changes the host file, not a second one.
    const auto h = DosCreate(pc, "C:\\README.TXT");
    ASSERT_TRUE(h.ok());
    WriteText(pc, h.value, "new");
    DosClose(pc, h.value);
    EXPECT_EQ(ReadHostFile("c/ReadMe.Txt"), "new");
    // Needs a host file system that tells case apart; otherwise README.TXT would be found as
    // ReadMe.Txt.
    EXPECT_FALSE(fs::exists(Path("c/README.TXT")));
}

TEST_F(PathTest, LongHostNamesGetStableAliases) {
    WriteFile("c/N/LongFileName.txt", "long");
    WriteFile("c/N/LongFileNameTwo.txt", "two");
    WriteFile("c/N/my file.doc", "spaced");
    WriteFile("c/N/archive.tar.gz", "gz");
    WriteFile("c/N/readme.txt", "lower");
    WriteFile("c/N/README.TXT", "upper");
    VirtualPc pc = Machine(kTwoDrives);
    // Host names in byte order; an upper-cased name already taken gets an alias.
    const std::vector<std::string> want = {"LONGFI~1.TXT", "LONGFI~2.TXT", "README.TXT",
                                           "ARCHIV~1.GZ",  "MYFILE~1.DOC", "README~1.TXT"};
    // LongFileName.txt sorts before LongFileNameTwo.txt because the dot is lower than T, so it
    // gets ~1. README.TXT sorts before readme.txt and keeps the plain name. The base is cut to six
    // characters before the number, blanks are dropped and the last extension is used:
    // archive.tar.gz gives ARCHIV~1.GZ.
    EXPECT_EQ(FindAll(pc, "C:\\N\\*.*", 0), want);
    EXPECT_EQ(ReadAll(pc, "C:\\N\\LONGFI~1.TXT"), "long");
    EXPECT_EQ(ReadAll(pc, "c:\\n\\longfi~2.txt"), "two");
    EXPECT_EQ(ReadAll(pc, "C:\\N\\MYFILE~1.DOC"), "spaced");
    EXPECT_EQ(ReadAll(pc, "C:\\N\\README.TXT"), "upper");
    EXPECT_EQ(ReadAll(pc, "C:\\N\\README~1.TXT"), "lower");
    // A long name as the program writes it is cut to 8.3 and does not find the long file.
    EXPECT_EQ(ReadAll(pc, "C:\\N\\LONGFILENAME.TXT"), "<error 2>");

    // New long names take the next free number; the aliases given out stay.
    WriteFile("c/N/LongAardvark.txt", "new");
    WriteFile("c/N/LongFiAnother.txt", "another");
    EXPECT_EQ(DosNameFor(pc, 2, "N", "LongAardvark.txt"), "LONGAA~1.TXT");
    // LongFiAnother.txt sorts before LongFileName.txt, so numbering the folder afresh would give
    // it ~1 and shift the others. It gets ~3 because ~1 and ~2 are taken.
    EXPECT_EQ(DosNameFor(pc, 2, "N", "LongFiAnother.txt"), "LONGFI~3.TXT");
    EXPECT_EQ(DosNameFor(pc, 2, "N", "LongFileName.txt"), "LONGFI~1.TXT");
    EXPECT_EQ(DosNameFor(pc, 2, "N", "LongFileNameTwo.txt"), "LONGFI~2.TXT");
    EXPECT_EQ(ReadAll(pc, "C:\\N\\LONGFI~3.TXT"), "another");
}

TEST_F(PathTest, NewNamesAreCreatedAsTheProgramGivesThem) {
    VirtualPc pc = Machine(kTwoDrives);
    const struct {
        const char* dos;
        const char* host;
    } cases[] = {
        {"C:\\NEWFILE.TXT", "NEWFILE.TXT"},
        {"C:\\MixCase.Txt", "MixCase.Txt"},
        {"C:\\LONGFILENAME.TEXT", "LONGFILE.TEX"},
    };
    // The case of a name is kept, while its length is cut to eight and three characters:
    // LONGFILENAME.TEXT becomes LONGFILE.TEX.
    for (const auto& c : cases) {
        const auto h = DosCreate(pc, c.dos);
        ASSERT_TRUE(h.ok()) << c.dos;
        DosClose(pc, h.value);
        EXPECT_TRUE(fs::is_regular_file(Path(std::string("c/") + c.host))) << c.dos;
    }
    ASSERT_TRUE(DosMakeDirectory(pc, "C:\\NewDir").ok());
    EXPECT_TRUE(fs::is_directory(Path("c/NewDir")));
    for (const char* bad : {"C:\\A+B.TXT", "C:\\A.B.C", "C:\\.TXT", "C:\\BAD|NAME"}) {
        const auto h = DosCreate(pc, bad);
        EXPECT_EQ(h.error, dos_error::kPathNotFound) << bad;
    }
}

TEST_F(PathTest, FullPathsFollowTheCurrentDirectories) {
    MakeDir("c/PROD/SUB");
    MakeDir("a/DISKS");
    VirtualPc pc = Machine(kTwoDrives);
    ASSERT_TRUE(DosChangeDirectory(pc, "C:\\PROD").ok());
    ASSERT_TRUE(DosChangeDirectory(pc, "DISKS").ok());  // the default drive is A:
    const struct {
        const char* in;
        const char* out;
        uint8_t error;
    } cases[] = {
        {"C:X.TXT", "C:\\PROD\\X.TXT", 0},
        {"c:sub\\..\\x.txt", "C:\\PROD\\X.TXT", 0},
        {"C:\\X.TXT", "C:\\X.TXT", 0},
        {"C:..\\..\\..\\X.TXT", "C:\\X.TXT", 0},
        {"FILE.DAT", "A:\\DISKS\\FILE.DAT", 0},
        {"\\FILE.DAT", "A:\\FILE.DAT", 0},
        {"C:\\PROD\\.\\SUB\\", "C:\\PROD\\SUB", 0},
        {"C:\\*.*", "C:\\*.*", 0},
        {"Q:\\X.TXT", "", dos_error::kInvalidDrive},
        {"C:\\A;B.TXT", "", dos_error::kPathNotFound},
    };
    for (const auto& c : cases) {
        // The result is in upper case with the dots worked out: c:sub\..\x.txt starts in \PROD,
        // enters SUB, leaves it again and gives C:\PROD\X.TXT. The file itself need not exist.
        const auto r = FullDosPath(pc, c.in);
        EXPECT_EQ(r.error, c.error) << c.in;
        if (c.error == 0) {
            EXPECT_EQ(r.value, c.out) << c.in;
        }
    }
    // These calls number drives 0 for the default, 1 for A: and 3 for C:, and give the directory
    // without drive or leading backslash. GetDefaultDrive and SelectDrive below count from 0 for
    // A:, so C: is 2 there.
    EXPECT_EQ(DosGetCurrentDirectory(pc, 3).value, "PROD");
    EXPECT_EQ(DosGetCurrentDirectory(pc, 0).value, "DISKS");
    EXPECT_EQ(DosGetCurrentDirectory(pc, 1).value, "DISKS");
    EXPECT_EQ(DosGetCurrentDirectory(pc, 2).error, dos_error::kInvalidDrive);
    EXPECT_EQ(DosChangeDirectory(pc, "C:\\NOWHERE").error, dos_error::kPathNotFound);
    EXPECT_EQ(DosGetCurrentDirectory(pc, 3).value, "PROD");
    EXPECT_EQ(GetDefaultDrive(pc), 0);
    EXPECT_FALSE(SelectDrive(pc, 5));
    EXPECT_TRUE(SelectDrive(pc, 2));
    // Number 0 now follows the newly selected drive, which kept its own directory.
    EXPECT_EQ(DosGetCurrentDirectory(pc, 0).value, "PROD");
}

TEST_F(PathTest, InstallerFileBecomesADosPathOnItsDrive) {
    const struct {
        // Goes in front of the drives, because in TOML a key after a table header belongs to that
        // table.
        const char* profile_prefix;
        const char* installer;
        const char* dos;
        int drive;
        const char* cwd;
    } cases[] = {
        {"", "a/INSTALL.EXE", "A:\\INSTALL.EXE", 0, ""},
        {"", "a/Setup/LongInstaller.exe", "A:\\SETUP\\LONGIN~1.EXE", 0, "SETUP"},
        {"", "c/PROD/INSTALL.EXE", "C:\\PROD\\INSTALL.EXE", 2, "PROD"},
        {"", "elsewhere/INSTALL.EXE", "A:\\INSTALL.EXE", 0, ""},  // its folder replaces A:
        {"current_directory = 'C:\\PROD'\n", "a/INSTALL.EXE", "A:\\INSTALL.EXE", 2, "PROD"},
    };
    for (const auto& c : cases) {
        MakeDir("c/PROD");
        VirtualPc pc = Machine(std::string(c.profile_prefix) + kTwoDrives, c.installer);
        // The installer's name is aliased like others: LongInstaller.exe becomes LONGIN~1.EXE.
        // Without current_directory the machine starts on the installer's drive and in its folder.
        // With it, drive and directory come from the profile, while the installer's path stays on
        // A:.
        EXPECT_EQ(InstallerDosPath(pc).value_or("<none>"), c.dos) << c.installer;
        EXPECT_EQ(GetDefaultDrive(pc), c.drive) << c.installer;
        EXPECT_EQ(DosGetCurrentDirectory(pc, 0).value, c.cwd) << c.installer;
        EXPECT_EQ(ReadAll(pc, c.dos), "MZ") << c.installer;
    }
}

}  // namespace
}  // namespace kvx::vpc::test

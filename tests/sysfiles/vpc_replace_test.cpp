// The two virtual-PC services the system file rewrite stands on: replacing a file by
// another in one step, and committing a file's data to the disk.
#include <gtest/gtest.h>

#include "tests/platform/vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

class ReplaceFile : public TempDirTest {};

TEST_F(ReplaceFile, TakesTheOldNameInOneStep) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    WriteFile("c/CONFIG.SYS", "old");
    WriteFile("c/CONFIG.$$$", "new");
    ASSERT_TRUE(DosReplaceFile(pc, "C:\\CONFIG.$$$", "C:\\CONFIG.SYS").ok());
    EXPECT_EQ(ReadHostFile("c/CONFIG.SYS"), "new");
    EXPECT_FALSE(fs::exists(Path("c/CONFIG.$$$")));
    // Without a file of the target name it is a plain rename.
    WriteFile("c/A.TMP", "a");
    ASSERT_TRUE(DosReplaceFile(pc, "C:\\A.TMP", "C:\\A.TXT").ok());
    EXPECT_EQ(ReadHostFile("c/A.TXT"), "a");
}

TEST_F(ReplaceFile, RefusesDirectoriesOtherDrivesAndMissingSources) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    MakeDir("c/SUB");
    WriteFile("c/F.TMP", "f");
    WriteFile("a/G.TXT", "g");
    EXPECT_EQ(DosReplaceFile(pc, "C:\\F.TMP", "C:\\SUB").error, dos_error::kAccessDenied);
    EXPECT_EQ(DosReplaceFile(pc, "C:\\F.TMP", "A:\\G.TXT").error, dos_error::kNotSameDevice);
    EXPECT_EQ(DosReplaceFile(pc, "C:\\NONE.TMP", "C:\\F.TMP").error, dos_error::kFileNotFound);
    EXPECT_EQ(ReadHostFile("c/F.TMP"), "f");
    // The rename of DOS itself still refuses an existing target.
    WriteFile("c/H.TXT", "h");
    EXPECT_EQ(DosRename(pc, "C:\\F.TMP", "C:\\H.TXT").error, dos_error::kAccessDenied);
}

TEST_F(ReplaceFile, CommitNeedsAnOpenHandle) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    const auto h = DosCreate(pc, "C:\\NEW.TXT");
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(WriteText(pc, h.value, "data").ok());
    EXPECT_TRUE(DosCommitFile(pc, h.value).ok());
    EXPECT_EQ(ReadHostFile("c/NEW.TXT"), "data");
    ASSERT_TRUE(DosClose(pc, h.value).ok());
    EXPECT_EQ(DosCommitFile(pc, h.value).error, dos_error::kInvalidHandle);
}

}  // namespace
}  // namespace kvx::vpc::test

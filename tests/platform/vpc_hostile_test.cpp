// The virtual PC against hostile drive folders: FIFOs and devices where a file is opened,
// and a drive folder swapped for a link while the machine runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

class HostileTest : public TempDirTest {};

// A FIFO on a drive is refused when it is opened, for reading or writing, and when a file
// of its name is created; the call never waits for the other end.
TEST_F(HostileTest, FifosAreRefusedNotWaitedOn) {
    MakeDir("c");
    VirtualPc pc = Machine(kTwoDrives);
    const size_t open_before = pc.files.size();
    ASSERT_EQ(::mkfifo(Path("c/PIPE.TXT").c_str(), 0644), 0);
    for (const OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite}) {
        const auto opened = DosOpen(pc, "C:\\PIPE.TXT", mode);
        EXPECT_EQ(opened.error, dos_error::kAccessDenied) << int(mode);
    }
    EXPECT_EQ(DosCreate(pc, "C:\\PIPE.TXT").error, dos_error::kAccessDenied);
    EXPECT_EQ(pc.files.size(), open_before);
}

// A drive folder renamed away and replaced by a link to another folder: the machine goes
// on working in the folder it started with.
TEST_F(HostileTest, ADriveFolderSwappedForALinkIsNotFollowed) {
    MakeDir("c");
    MakeDir("elsewhere");
    VirtualPc pc = Machine(kTwoDrives);
    const auto first = DosCreate(pc, "C:\\FIRST.TXT");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(DosClose(pc, first.value).ok());
    fs::rename(Path("c"), Path("c.old"));
    fs::create_directory_symlink(Path("elsewhere"), Path("c"));
    const auto second = DosCreate(pc, "C:\\SECOND.TXT");
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(WriteText(pc, second.value, "second").ok());
    ASSERT_TRUE(DosClose(pc, second.value).ok());
    EXPECT_TRUE(fs::exists(Path("c.old/SECOND.TXT")));
    EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
    EXPECT_EQ(ReadAll(pc, "C:\\FIRST.TXT"), "");
    EXPECT_EQ(FindAll(pc, "C:\\*.*", 0), (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT"}));
}

}  // namespace
}  // namespace kvx::vpc::test

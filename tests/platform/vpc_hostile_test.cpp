// The virtual PC against hostile drive folders: FIFOs and devices where a file is opened,
// and a drive folder swapped for a link while the machine runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "platform/vpc/host_fs.h"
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

// A folder of thousands of entries is read once for any number of lookups while it stays
// unchanged, its long names get their aliases in one pass, and a change to it (by the
// machine or on the host) is seen by the next lookup.
TEST_F(HostileTest, LookupsInALargeFolderReadItOnce) {
    constexpr int kNames = 2000;  // of each kind
    MakeDir("c/big");
    for (int i = 0; i < kNames; ++i) {
        char short_name[16], long_name[48];
        std::snprintf(short_name, sizeof short_name, "F%04d.TXT", i);
        std::snprintf(long_name, sizeof long_name, "a long file name %04d.text", i);
        WriteFile(std::string("c/big/") + short_name, "s");
        WriteFile(std::string("c/big/") + long_name, "l");
    }
    // Both folders were last changed long ago, so their listings can be trusted.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(Path("c"), long_ago);
    fs::last_write_time(Path("c/big"), long_ago);
    VirtualPc pc = Machine(kTwoDrives);

    const uint64_t before = host::DirectoryListings();
    std::set<std::string> aliases;
    for (int i = 0; i < kNames; ++i) {
        char dos[32];
        std::snprintf(dos, sizeof dos, "C:\\BIG\\F%04d.TXT", i);
        const auto r = ResolveDosPath(pc, dos);
        ASSERT_TRUE(r.ok() && r.value.exists) << dos;
        char long_name[48];
        std::snprintf(long_name, sizeof long_name, "a long file name %04d.text", i);
        const std::string alias = DosNameFor(pc, 2, "big", long_name);
        ASSERT_TRUE(alias.starts_with("ALO") && alias.ends_with(".TEX")) << alias;
        aliases.insert(alias);
    }
    EXPECT_EQ(aliases.size(), size_t{kNames});
    EXPECT_TRUE(aliases.count("ALONGF~1.TEX") && aliases.count("ALON~100.TEX"));
    const auto by_alias = ResolveDosPath(pc, "C:\\BIG\\ALONGF~1.TEX");
    ASSERT_TRUE(by_alias.ok() && by_alias.value.exists);
    EXPECT_EQ(by_alias.value.host_name.rfind("a long file name ", 0), 0u);
    EXPECT_LE(host::DirectoryListings() - before, 2u);

    const auto made = DosCreate(pc, "C:\\BIG\\NEW.TXT");
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(DosClose(pc, made.value).ok());
    WriteFile("c/big/HOST.TXT", "h");
    for (const char* name : {"C:\\BIG\\NEW.TXT", "C:\\BIG\\HOST.TXT"}) {
        const auto r = ResolveDosPath(pc, name);
        EXPECT_TRUE(r.ok() && r.value.exists) << name;
    }
    fs::remove(Path("c/big/F0000.TXT"));
    const auto gone = ResolveDosPath(pc, "C:\\BIG\\F0000.TXT");
    EXPECT_TRUE(gone.ok() && !gone.value.exists);
}

}  // namespace
}  // namespace kvx::vpc::test

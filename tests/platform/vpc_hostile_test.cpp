// The virtual PC against hostile drive folders: FIFOs and devices where a file is opened,
// a drive folder swapped for a link while the machine runs, and files created over
// existing ones that fail or are killed half-way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// The host files of a folder, by name.
std::set<std::string> HostNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// A create over an existing file writes beside it: until the handle is closed the name
// reads as the old file and nothing else appears in the folder; the close puts the new
// content in its place with the old permission bits and the attributes of the create. A
// hard link to the old file keeps the old bytes (nothing is written through it), and a
// read-only file is refused as DOS refuses it.
TEST_F(HostileTest, CreateOverAnExistingFileReplacesItWhenClosed) {
    WriteFile("c/APP/CFG.DAT", "the old content");
    WriteFile("c/RO.DAT", "read only");
    ::chmod(Path("c/APP/CFG.DAT").c_str(), 0750);
    fs::create_hard_link(Path("c/APP/CFG.DAT"), Path("c/LINK.DAT"));
    VirtualPc pc = Machine(kTwoDrives);
    ASSERT_TRUE(DosSetAttributes(pc, "C:\\RO.DAT", kAttrReadOnly).ok());
    EXPECT_EQ(DosCreate(pc, "C:\\RO.DAT").error, dos_error::kAccessDenied);

    const auto h = DosCreate(pc, "C:\\APP\\CFG.DAT", kAttrReadOnly);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(WriteText(pc, h.value, "new").value, 3u);
    EXPECT_EQ(ReadAll(pc, "C:\\APP\\CFG.DAT"), "the old content");
    EXPECT_EQ(HostNames(Path("c/APP")), std::set<std::string>{"CFG.DAT"});
    ASSERT_TRUE(DosClose(pc, h.value).ok());
    EXPECT_EQ(ReadAll(pc, "C:\\APP\\CFG.DAT"), "new");
    EXPECT_EQ(HostNames(Path("c/APP")), std::set<std::string>{"CFG.DAT"});
    EXPECT_EQ(ReadHostFile("c/LINK.DAT"), "the old content");
    struct stat info {};
    ASSERT_EQ(::stat(Path("c/APP/CFG.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0550u);  // the old bits, read-only as created
    EXPECT_NE(DosGetAttributes(pc, "C:\\APP\\CFG.DAT").value & kAttrReadOnly, 0);
}

// With a figure for free space the old file keeps its room until the new content takes
// its name; in place (the installation without room for both) it is given back at once.
TEST_F(HostileTest, ReplacedFileKeepsItsRoomUntilClosedUnlessInPlace) {
    WriteFile("disk/OLD.DAT", std::string(2048, 'o'));
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "disk"
free_bytes = 4096
cluster_bytes = 512
)",
                           "disk/INSTALL.EXE");
    const auto free_now = [&] { return DosGetDiskFree(pc, 1).value.free_bytes; };
    const auto beside = DosCreate(pc, "A:\\OLD.DAT");
    ASSERT_TRUE(beside.ok());
    EXPECT_EQ(WriteText(pc, beside.value, std::string(1024, 'n')).value, 1024u);
    EXPECT_EQ(free_now(), 3072u);
    ASSERT_TRUE(DosClose(pc, beside.value).ok());
    EXPECT_EQ(free_now(), 5120u);  // the old 2048 bytes given back
    const auto in_place = DosCreateInPlace(pc, "A:\\OLD.DAT");
    ASSERT_TRUE(in_place.ok());
    EXPECT_EQ(free_now(), 6144u);
    EXPECT_EQ(ReadAll(pc, "A:\\OLD.DAT"), "");  // emptied where it lies
    ASSERT_TRUE(DosClose(pc, in_place.value).ok());
}

// A write that fails half-way and is given up (the handle never closed), and a process
// killed in the middle of its write: the old file is there as it was, and nothing else.
// A handle closed after the failure holds what was written, as DOS leaves it.
TEST_F(HostileTest, FailedOrKilledWriteLeavesTheOldFile) {
    const std::string old_bytes(5000, 'o');
    const std::string profile = std::string(kTwoDrives) +
                                "[[faults]]\ndrive = \"C\"\nop = \"write\"\ncritical = 10\n"
                                "after_bytes = 3000\ntimes = 1\n";
    WriteFile("c/DATA.BIN", old_bytes);
    {
        VirtualPc pc = Machine(profile);
        const auto h = DosCreate(pc, "C:\\DATA.BIN");
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(WriteText(pc, h.value, std::string(2000, 'n')).value, 2000u);
        EXPECT_FALSE(WriteText(pc, h.value, std::string(2000, 'n')).ok());
    }
    EXPECT_EQ(ReadHostFile("c/DATA.BIN"), old_bytes);
    EXPECT_EQ(HostNames(Path("c")), std::set<std::string>{"DATA.BIN"});
    {
        VirtualPc pc = Machine(profile);
        const auto h = DosCreate(pc, "C:\\DATA.BIN");
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(WriteText(pc, h.value, std::string(2000, 'n')).value, 2000u);
        EXPECT_FALSE(WriteText(pc, h.value, std::string(2000, 'n')).ok());
        ASSERT_TRUE(DosClose(pc, h.value).ok());
    }
    EXPECT_EQ(ReadHostFile("c/DATA.BIN"), std::string(2000, 'n'));
    EXPECT_EQ(HostNames(Path("c")), std::set<std::string>{"DATA.BIN"});

    WriteFile("c/DATA.BIN", old_bytes);
    VirtualPc pc = Machine(kTwoDrives);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto h = DosCreate(pc, "C:\\DATA.BIN");
        if (h.ok()) (void)WriteText(pc, h.value, std::string(2000, 'k'));
        ::raise(SIGKILL);  // killed with the file open and half written
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(ReadHostFile("c/DATA.BIN"), old_bytes);
    EXPECT_EQ(HostNames(Path("c")), std::set<std::string>{"DATA.BIN"});
}

// Where the new content cannot be kept without a name, it lies under a temporary name in
// the same folder while the handle is open: made exclusively, never through a link left
// at that name, and gone with the handle, closed or not.
TEST_F(HostileTest, NewContentUnderATemporaryNameIsNeverLeftBehind) {
    struct Named {
        Named() { UseNamedNewContent(true); }
        ~Named() { UseNamedNewContent(false); }
    } named;
    WriteFile("c/DATA.BIN", "old");
    WriteFile("outside.txt", "outside");
    // A link at the first temporary name, pointing out of the drive: it is not written
    // through and the next name is taken.
    fs::create_symlink(Path("outside.txt"),
                       Path("c/.kvx-new-" + std::to_string(::getpid()) + "-0"));
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "dropped");
        {
            VirtualPc pc = Machine(kTwoDrives);
            const auto h = DosCreate(pc, "C:\\DATA.BIN");
            ASSERT_TRUE(h.ok());
            EXPECT_EQ(WriteText(pc, h.value, "new").value, 3u);
            EXPECT_EQ(HostNames(Path("c")).size(), 3u);  // the file, the link, the new content
            EXPECT_EQ(ReadAll(pc, "C:\\DATA.BIN"), "old");
            if (close) {
                ASSERT_TRUE(DosClose(pc, h.value).ok());
            }
        }
        EXPECT_EQ(ReadHostFile("c/DATA.BIN"), close ? "new" : "old");
        EXPECT_EQ(HostNames(Path("c")).size(), 2u);  // the file and the link alone
        EXPECT_EQ(ReadHostFile("outside.txt"), "outside");
    }
}

}  // namespace
}  // namespace kvx::vpc::test

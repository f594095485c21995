// The machine: media changes and doors, disk classes and cluster sizes, device queries,
// BIOS and DOS facts from the profile, the environment and the DOS memory budget.

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

// Checks the emulated PC through its public calls: each test writes small folders as disks, builds
// a machine from a profile text and compares what the DOS, BIOS and drive functions report. The
// tests share no machine, but steps inside one test build on each other, because medium, door,
// current directory and error state live in the machine object. Two drive numberings meet here.
// Calls such as FindDrive, DriveFreeBytes, GetDiskClass and GetDefaultDrive count A: as 0, while
// the Dos calls that take a drive number count A: as 1.
class MachineTest : public TempDirTest {};

TEST_F(MachineTest, MediaChangeAndDoorsDecideWhatADriveShows) {
    WriteFile("d1/ONE.TXT", "1");
    WriteFile("d2/TWO.TXT", "2");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
media = ["d1", "d2"]
labels = ["DISK1", "DISK2"]
)",
                           "d1/INSTALL.EXE");
    // Drive number 1 is A: here, whereas DriveFreeBytes below names the same drive as 0. With no
    // inserted key in the profile, the first medium is in at the start.
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).value, "DISK1");
    EXPECT_EQ(ReadAll(pc, "A:\\ONE.TXT"), "1");
    // Media are numbered from 1 and the drive letter may be in either case.
    ASSERT_TRUE(InsertMedium(pc, 'a', 2));
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).value, "DISK2");
    EXPECT_EQ(ReadAll(pc, "A:\\TWO.TXT"), "2");
    EXPECT_EQ(ReadAll(pc, "A:\\ONE.TXT"), "<error 2>");
    // Both refusals are plain false results: the drive has only two media, and the profile has no
    // B:.
    EXPECT_FALSE(InsertMedium(pc, 'A', 3));
    EXPECT_FALSE(InsertMedium(pc, 'B', 1));
    ASSERT_TRUE(SetDoorOpen(pc, 'A', true));
    EXPECT_FALSE(DriveFreeBytes(pc, 0));
    // Error 21 is the DOS "drive not ready" code; an open door hides the medium although it is
    // still inserted.
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).error, 21);
    // Reading the state also clears it, so the not-ready error just caused is not carried into the
    // steps below.
    ReadFileErrorState(pc.error);
    // The hotkey closes the door and puts the next medium in, wrapping round.
    EXPECT_EQ(InsertNextMedium(pc), std::make_pair('A', 1));
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).value, "DISK1");
    EXPECT_EQ(InsertNextMedium(pc), std::make_pair('A', 2));
    // Medium 0 empties the drive, which then gives the same error 21 as an open door.
    ASSERT_TRUE(InsertMedium(pc, 'A', 0));
    EXPECT_EQ(DosGetVolumeLabel(pc, 1).error, 21);
}

TEST_F(MachineTest, MediaPassingPutsEachMediumInAndLeavesTheDriveAsItWas) {
    MakeDir("d1");
    MakeDir("d2/SUB");
    MakeDir("d3");
    MakeDir("c");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
media = ["d1", "d2", "d3"]
labels = ["ONE", "TWO", "ONE"]
inserted = 2
[drives.C]
kind = "fixed"
path = "c"
)",
                           "d2/INSTALL.EXE");
    // Only d2 has a SUB folder, so this current directory would be lost if trying the other media
    // reset it. Together with the open door it gives the later checks a state that differs from a
    // freshly inserted disk.
    ASSERT_TRUE(DosChangeDirectory(pc, "A:\\SUB").ok());
    ASSERT_TRUE(SetDoorOpen(pc, 'A', true));
    std::vector<std::string> seen;
    // The check records every call as well as answering it, so the test can compare the order and
    // the label seen, not just the final list. Media 1 and 3 share the label ONE, which is why
    // both numbers must come back.
    const auto label_one = [&](int n) {
        const auto label = DosGetVolumeLabel(pc, 1);
        seen.push_back(std::to_string(n) + "=" + (label.ok() ? label.value : "not ready"));
        return label.ok() && label.value == "ONE";
    };
    EXPECT_EQ(MediaPassing(pc, 'a', label_one), (std::vector<int>{1, 3}));
    // Each medium was in, with the door closed, when it was asked about.
    EXPECT_EQ(seen, (std::vector<std::string>{"1=ONE", "2=TWO", "3=ONE"}));
    const Drive* a = FindDrive(pc, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->inserted, 2);
    EXPECT_TRUE(a->door_open);
    ASSERT_TRUE(SetDoorOpen(pc, 'A', false));
    EXPECT_EQ(DosGetCurrentDirectory(pc, 1).value, "SUB");

    // A check that throws leaves the drive as it was too.
    EXPECT_THROW(
        MediaPassing(pc, 'A', [](int n) -> bool { throw std::runtime_error(std::to_string(n)); }),
        std::runtime_error);
    // The pointer was taken before the throwing call, so this also relies on the drive being
    // changed in place and not replaced.
    EXPECT_EQ(a->inserted, 2);
    EXPECT_EQ(DosGetCurrentDirectory(pc, 1).value, "SUB");

    // A fixed drive and an absent one have no media to try.
    int asked = 0;
    // Always true, so a wrong call would show up twice: in the returned list and in the counter.
    const auto count = [&](int) { return ++asked > 0; };
    EXPECT_TRUE(MediaPassing(pc, 'C', count).empty());
    EXPECT_TRUE(MediaPassing(pc, 'B', count).empty());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(RemovableMediaCount(pc, 'A'), 3);
    EXPECT_EQ(RemovableMediaCount(pc, 'C'), 0);
    EXPECT_EQ(RemovableMediaCount(pc, 'B'), 0);
}

TEST_F(MachineTest, AFileOpenOnAnotherMediumIsNotReady) {
    WriteFile("d1/ONE.TXT", "1");
    MakeDir("d2");
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
media = ["d1", "d2"]
)",
                           "d1/INSTALL.EXE");
    const auto h = DosOpen(pc, "A:\\ONE.TXT", OpenMode::Read);
    ASSERT_TRUE(h.ok());
    // The handle stays tied to the medium it was opened on. While another disk is in, reads fail
    // as not ready but the handle remains open.
    InsertMedium(pc, 'A', 2);
    uint8_t buf[4];
    EXPECT_EQ(DosRead(pc, h.value, buf).error, 21);
    // The high byte 0x02 is the critical error code and the low byte 0x15 is 21, the DOS error of
    // the failed read.
    EXPECT_EQ(ReadFileErrorState(pc.error), 0x0215);
    InsertMedium(pc, 'A', 1);
    // The file holds one byte, so getting it now shows that the failed read did not move the file
    // position.
    EXPECT_EQ(DosRead(pc, h.value, buf).value, 1u);
    EXPECT_TRUE(DosClose(pc, h.value).ok());
}

TEST_F(MachineTest, DiskClassesClustersAndDeviceQueries) {
    // No folder or profile entry is made for D:, which leaves a gap for the invalid-drive checks
    // below.
    for (const char* d : {"a", "b", "c", "e", "f", "g", "h", "i"}) MakeDir(d);
    VirtualPc pc = Machine(R"(
[drives.A]
kind = "floppy"
path = "a"
[drives.B]
kind = "floppy"
path = "b"
capacity = "360K"
[drives.C]
kind = "fixed"
path = "c"
[drives.E]
kind = "network"
path = "e"
[drives.F]
kind = "ram"
path = "f"
[drives.G]
kind = "bernoulli"
path = "g"
[drives.H]
kind = "removable"
path = "h"
free_bytes = 700000
[drives.I]
kind = "fixed"
path = "i"
cluster_bytes = 8192
)");
    // For the removable query, 0 means the medium can be changed and 1 means it is fixed. H: is of
    // kind removable, and its 700000 free bytes go with the 720K class and 1024-byte clusters. I:
    // shows that cluster_bytes overrides the 2048 that C: gets.
    const struct {
        char letter;
        DiskClass cls;
        uint32_t cluster;
        uint8_t removable_error;
        uint8_t removable_al;
        uint16_t remote_dx;
    } cases[] = {
        {'A', DiskClass::Diskette1440K, 512, 0, 0, 0},
        {'B', DiskClass::Diskette360K, 1024, 0, 0, 0},
        {'C', DiskClass::HardDisk, 2048, 0, 1, 0},
        {'E', DiskClass::Network, 2048, dos_error::kInvalidFunction, 0, kIoctlRemoteBit},
        {'F', DiskClass::RamDisk, 512, 0, 1, 0},
        {'G', DiskClass::Bernoulli, 2048, 0, 0, 0},
        {'H', DiskClass::Diskette720K, 1024, 0, 0, 0},
        {'I', DiskClass::HardDisk, 8192, 0, 1, 0},
    };
    for (const auto& c : cases) {
        // For 'C' this gives n = 3 for the Dos calls, and n - 1 = 2 for GetDiskClass.
        const int n = c.letter - 'A' + 1;
        EXPECT_EQ(GetDiskClass(pc, n - 1), c.cls) << c.letter;
        const auto df = DosGetDiskFree(pc, n);
        ASSERT_TRUE(df.ok()) << c.letter;
        EXPECT_EQ(df.value.sectors_per_cluster * df.value.bytes_per_sector, c.cluster) << c.letter;
        const auto rem = DosIoctlIsRemovable(pc, n);
        EXPECT_EQ(rem.error, c.removable_error) << c.letter;
        // The answer means something only on success. The query fails for the network drive E:, so
        // the 0 in its row is never compared.
        if (rem.ok()) {
            EXPECT_EQ(rem.value, c.removable_al) << c.letter;
        }
        const auto remote = DosIoctlIsRemote(pc, n);
        ASSERT_TRUE(remote.ok()) << c.letter;
        // Only the remote bit is compared; the other attribute bits of the answer are left open.
        EXPECT_EQ(remote.value & kIoctlRemoteBit, c.remote_dx) << c.letter;
    }
    // Index 3 and drive number 4 both mean D:, and number 26 is Z:.
    EXPECT_EQ(GetDiskClass(pc, 3), DiskClass::Invalid);
    EXPECT_EQ(DosIoctlIsRemovable(pc, 4).error, dos_error::kInvalidDrive);
    EXPECT_EQ(DosIoctlIsRemote(pc, 26).error, dos_error::kInvalidDrive);
    EXPECT_EQ(DosGetDiskFree(pc, 4).error, dos_error::kInvalidDrive);
    // Older DOS versions do not know the queries.
    for (const auto& [version, removable, remote] :
         {std::tuple{"2.11", 1, 1}, std::tuple{"3.0", 0, 1}, std::tuple{"3.10", 0, 0}}) {
        VirtualPc old = Machine(std::string("dos_version = \"") + version +
                                "\"\n[drives.A]\nkind = \"floppy\"\npath = \"a\"\n");
        // Error 1 is "invalid function". The removable query starts to work at 3.0 and the remote
        // query at 3.10, so 2.11 refuses both and 3.0 refuses only the second.
        EXPECT_EQ(DosIoctlIsRemovable(old, 1).error, removable) << version;
        EXPECT_EQ(DosIoctlIsRemote(old, 1).error, remote) << version;
    }
    // The host's figures are capped at 2,147,483,647 bytes.
    EXPECT_LE(*DriveTotalBytes(pc, 2), kMaxReportedBytes);
    EXPECT_LE(*DriveFreeBytes(pc, 2), *DriveTotalBytes(pc, 2));
    // Index 7 is H:. A figure from the profile that lies below the cap is reported unchanged.
    EXPECT_EQ(*DriveFreeBytes(pc, 7), 700000u);
    // Equipment word: two floppy drives (bits 6-7 = 1), bit 0, coprocessor, colour video.
    EXPECT_EQ(BiosEquipmentWord(pc), 0x0001 | 0x0040 | 0x0002 | 0x0020);
    // H: has a diskette class but is not counted, because only A: and B: are of kind floppy.
    EXPECT_EQ(DisketteDriveCount(pc), 2);
}

// Space figures never exceed 2,147,483,647 bytes, whether they come from the host's file
// system or from the profile, and the cluster counts agree with the capped bytes.
TEST_F(MachineTest, SpaceFiguresAreCappedAtTheDosLimit) {
    MakeDir("c");
    MakeDir("d");
    VirtualPc pc = Machine(std::string(kTwoDrives) +
                           "[drives.D]\nkind = \"fixed\"\npath = \"d\"\nfree_bytes = 3000000000\n");
    struct statvfs host {};
    ASSERT_EQ(::statvfs(Path("c").c_str(), &host), 0);
    // Both block counts are in units of f_frsize, not f_bsize. The cast comes before the
    // multiplication so that the product is formed in 64 bits.
    const uint64_t host_total = static_cast<uint64_t>(host.f_blocks) * host.f_frsize;
    const uint64_t host_free = static_cast<uint64_t>(host.f_bavail) * host.f_frsize;
    EXPECT_EQ(*DriveTotalBytes(pc, 2), std::min<uint64_t>(host_total, kMaxReportedBytes));
    // Other programs change the host's free space while the test runs.
    constexpr int64_t kDriftBytes = 64 << 20;
    // Capping comes before the comparison, as the drive reports capped figures. If the host stays
    // above the cap, both sides are 2,147,483,647 and the drift allowance plays no part.
    const int64_t want_free =
        static_cast<int64_t>(std::min<uint64_t>(host_free, kMaxReportedBytes));
    EXPECT_NEAR(static_cast<double>(*DriveFreeBytes(pc, 2)), static_cast<double>(want_free),
                static_cast<double>(kDriftBytes));
    // The profile's 3000000000 is above the cap, so free space is cut to it. The total must then
    // reach the cap as well, or it would be smaller than the free space.
    EXPECT_EQ(*DriveFreeBytes(pc, 3), kMaxReportedBytes);
    EXPECT_EQ(*DriveTotalBytes(pc, 3), kMaxReportedBytes);
    // These are the 1-based numbers of C: and D:, the same drives as indexes 2 and 3 above.
    for (int drive_number : {3, 4}) {
        const DiskFree df = DosGetDiskFree(pc, drive_number).value;
        const uint64_t cluster = uint64_t{df.sectors_per_cluster} * df.bytes_per_sector;
        EXPECT_LE(uint64_t{df.free_clusters} * cluster, kMaxReportedBytes) << drive_number;
        EXPECT_LE(uint64_t{df.total_clusters} * cluster, kMaxReportedBytes) << drive_number;
        EXPECT_LE(df.free_clusters, df.total_clusters) << drive_number;
        // The division rounds down. With 2048-byte clusters, 2,147,483,647 bytes give 1,048,575
        // clusters, or 2,147,481,600 bytes, so clusters times size can fall slightly short of the
        // byte figure but never exceed it.
        EXPECT_EQ(df.free_clusters, df.free_bytes / cluster) << drive_number;
    }
}

TEST_F(MachineTest, BiosAndDosFactsComeFromTheProfile) {
    // In the equipment word 0x0023 is bit 0 for the floppy, 0x02 for the coprocessor and 0x20 for
    // colour video; 0x0031 drops the coprocessor and has 0x30 for monochrome. The display code is
    // absent for MDA and EGA. The last row sets ems_pages without ems_version and must report no
    // expanded memory at all.
    const struct {
        const char* profile;
        uint16_t equipment;
        uint8_t keyboard;
        std::optional<uint8_t> display;
        uint8_t ems_bcd;
        uint16_t ems_pages;
    } cases[] = {
        {"", 0x0023, 0x10, 0x08, 0, 0},
        {"coprocessor = false\nvideo = \"MDA\"\nvideo_mode = 7\nenhanced_keyboard = false\n",
         0x0031, 0x00, std::nullopt, 0, 0},
        {"video = \"VGA\"\nmonochrome_display = true\nems_version = \"3.2\"\nems_pages = 40\n",
         0x0023, 0x10, 0x07, 0x32, 40},
        {"video = \"MCGA\"\nmonochrome_display = true\n", 0x0023, 0x10, 0x0B, 0, 0},
        {"video = \"EGA\"\nems_pages = 40\n", 0x0023, 0x10, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        // The row's keys must come before the [drives.A] header, because keys after a header
        // belong to that section.
        VirtualPc pc =
            Machine(std::string(c.profile) + "[drives.A]\nkind = \"floppy\"\npath = \"a\"\n");
        EXPECT_EQ(BiosEquipmentWord(pc), c.equipment) << c.profile;
        EXPECT_EQ(BiosKeyboardFlags96(pc), c.keyboard) << c.profile;
        EXPECT_EQ(BiosDisplayCombination(pc), c.display) << c.profile;
        EXPECT_EQ(ExpandedMemoryVersionBcd(pc), c.ems_bcd) << c.profile;
        EXPECT_EQ(ExpandedMemoryPages(pc), c.ems_pages) << c.profile;
    }
    VirtualPc pc = Machine(
        "dos_version = \"3.30\"\nconventional_kb = 512\nextended_kb = 70000\nextended_free_kb = "
        "1000\n"
        "[environment]\nPath = 'C:\\DOS'\n[drives.A]\nkind = \"floppy\"\npath = \"a\"\n");
    EXPECT_EQ(GetDosVersion(pc).major, 3);
    EXPECT_EQ(GetDosVersion(pc).minor, 30);
    EXPECT_EQ(BiosMemoryKb(pc), 512);
    // The BIOS reports this size in a 16-bit word, so 70000 is held at 65535 instead of wrapping
    // to 4464.
    EXPECT_EQ(BiosExtendedMemoryKb(pc), 65535);
    EXPECT_EQ(ExtendedMemoryFreeKb(pc), 1000u);
    // The profile spells the name "Path", so lookup ignores case. COMSPEC is not in the profile
    // and comes from a default, while HOME, which is often set on the host, must not leak in.
    EXPECT_EQ(EnvironmentString(pc, "path").value_or(""), "C:\\DOS");
    EXPECT_EQ(EnvironmentString(pc, "COMSPEC").value_or(""), "C:\\COMMAND.COM");
    EXPECT_FALSE(EnvironmentString(pc, "HOME"));
}

TEST_F(MachineTest, MemoryBudgetIsTakenAndGivenBack) {
    VirtualPc pc =
        Machine("free_memory_bytes = 1000\n[drives.A]\nkind = \"floppy\"\npath = \"a\"\n");
    EXPECT_EQ(LargestFreeBlock(pc), 1000u);
    EXPECT_TRUE(TakeMemory(pc, 600));
    EXPECT_EQ(LargestFreeBlock(pc), 400u);
    // A request one byte over the remaining 400 is refused whole, and the budget stays as it was.
    EXPECT_FALSE(TakeMemory(pc, 401));
    EXPECT_EQ(LargestFreeBlock(pc), 400u);
    GiveBackMemory(pc, 600);
    EXPECT_EQ(LargestFreeBlock(pc), 1000u);
    GiveBackMemory(pc, 5);  // never more than the machine has
    EXPECT_EQ(LargestFreeBlock(pc), 1000u);
}

TEST_F(MachineTest, ErrorStateWordFollowsTheDosLayout) {
    ErrorState s;
    EXPECT_EQ(ReadFileErrorState(s), 0);
    s.io_result = 5;
    // The low byte holds io_result and the high byte the critical error. Peek leaves both in
    // place, which the following steps depend on.
    EXPECT_EQ(PeekFileErrorState(s), 0x0005);
    RecordCriticalError(s, 0, 0);
    // Code 0 stored as it is would look like no critical error, so it becomes 0x0D.
    EXPECT_EQ(PeekFileErrorState(s), 0x0D05);  // write-protect is stored as 13
    // A later critical error replaces the earlier one in the high byte, while io_result keeps its
    // 5.
    RecordCriticalError(s, 2, 1);
    EXPECT_EQ(ReadFileErrorState(s), 0x0205);
    // The read before this one cleared both bytes and the happened flag.
    EXPECT_EQ(ReadFileErrorState(s), 0);
    EXPECT_FALSE(s.critical.happened);
}

// A machine built without an installer file claims no drive for it; PlaceInstaller then
// makes a DOS file the installer's: its path, its drive the default, its folder current.
TEST_F(MachineTest, AnInstallerNamedByItsDosPathClaimsNoDrive) {
    MakeDir("c/SETUP/DISK1");
    MakeDir("d");
    const char* profile =
        "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n"
        "[drives.D]\nkind = \"fixed\"\npath = \"d\"\n";
    VirtualPc pc = CreateVirtualPc(LoadMachineProfile(WriteProfile(profile)).value(), {}).value();
    EXPECT_EQ(FindDrive(pc, 0), nullptr);  // no A: for the program's folder
    EXPECT_EQ(GetDefaultDrive(pc), 2);
    EXPECT_EQ(InstallerDosPath(pc), std::nullopt);

    // Only the folder exists on disk; INSTALL.EXE is never written, so placing depends on the
    // folder alone. The path is stored in upper case.
    ASSERT_TRUE(PlaceInstaller(pc, "c:\\setup\\disk1\\install.exe"));
    EXPECT_EQ(InstallerDosPath(pc), "C:\\SETUP\\DISK1\\INSTALL.EXE");
    EXPECT_EQ(GetDefaultDrive(pc), 2);
    EXPECT_EQ(DosGetCurrentDirectory(pc, 3).value, "SETUP\\DISK1");
    ASSERT_TRUE(PlaceInstaller(pc, "D:\\SETUP.INF"));
    EXPECT_EQ(GetDefaultDrive(pc), 3);
    // The root directory is reported as an empty string, since the current directory comes without
    // drive letter or leading backslash.
    EXPECT_EQ(DosGetCurrentDirectory(pc, 4).value, "");
    // A folder or drive that is not there is refused and changes nothing.
    EXPECT_FALSE(PlaceInstaller(pc, "C:\\NONE\\INSTALL.EXE"));
    EXPECT_FALSE(PlaceInstaller(pc, "A:\\INSTALL.EXE"));
    EXPECT_FALSE(PlaceInstaller(pc, "INSTALL.EXE"));
    EXPECT_EQ(InstallerDosPath(pc), "D:\\SETUP.INF");
    EXPECT_EQ(GetDefaultDrive(pc), 3);
    // Refusing a path on a missing drive must not leave a critical error behind for the program to
    // find later.
    EXPECT_FALSE(pc.error.critical.happened);

    // The profile's current directory stays the default.
    const char* with_cd =
        "current_directory = 'C:\\SETUP'\n[drives.C]\nkind = \"fixed\"\n"
        "path = \"c\"\n[drives.D]\nkind = \"fixed\"\npath = \"d\"\n";
    VirtualPc kept = CreateVirtualPc(LoadMachineProfile(WriteProfile(with_cd)).value(), {}).value();
    ASSERT_TRUE(PlaceInstaller(kept, "C:\\SETUP\\DISK1\\INSTALL.EXE"));
    EXPECT_EQ(DosGetCurrentDirectory(kept, 3).value, "SETUP");
    // D: becomes the installer's drive, yet the default stays C: (index 2) because the profile
    // named a current directory. Without that key, the same call above moved the default to D:.
    ASSERT_TRUE(PlaceInstaller(kept, "D:\\SETUP.INF"));
    EXPECT_EQ(GetDefaultDrive(kept), 2);
}

}  // namespace
}  // namespace kvx::vpc::test

// Memory the virtual PC allocates while files are installed: the calls an installation
// makes for each new file (the existence test, the create, the write, the date, the
// close) take no allocation of their own once the machine has made its first files. Only
// the folder's index grows with the folder, in blocks. The binary counts every operator
// new of the process (bench/alloc_count.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "platform/vpc/host_fs.h"
#include "platform/vpc/internal.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

using bench::AllocationCount;

constexpr size_t kFileBytes = 4096;
constexpr uint8_t kExistsMask = kAttrHidden | kAttrSystem;  // what an existence test asks

class AllocTest : public TempDirTest {
  protected:
    // The calls of one installed file, as the installer makes them; the path is written
    // into a buffer of the caller, so building it allocates nothing either.
    static void InstallOne(VirtualPc& pc, const char* folder, size_t i,
                           const std::vector<uint8_t>& data) {
        std::array<char, 64> path{};
        std::snprintf(path.data(), path.size(), "%s\\F%07zu.DAT", folder, i);
        FindRecord record;
        ASSERT_EQ(DosFindFirst(pc, path.data(), kExistsMask, record).error,
                  dos_error::kFileNotFound)
            << path.data();
        const auto h = DosCreate(pc, path.data());
        ASSERT_TRUE(h.ok()) << path.data();
        ASSERT_EQ(DosWrite(pc, h.value, data).value, data.size());
        ASSERT_TRUE(DosSetFileDateTime(pc, h.value, {0x5A21, 0x6000}).ok());
        ASSERT_TRUE(DosClose(pc, h.value).ok());
    }

    // Allocations made while installing files [first, first + n).
    static uint64_t AllocationsFor(VirtualPc& pc, const char* folder, size_t first, size_t n,
                                   const std::vector<uint8_t>& data) {
        const uint64_t before = AllocationCount();
        for (size_t i = first; i < first + n; ++i) {
            InstallOne(pc, folder, i, data);
            if (::testing::Test::HasFatalFailure()) break;
        }
        return AllocationCount() - before;
    }

    static bool Reported(VirtualPc& pc, const std::string& host_dir) {
        const Medium* m = ReadyMedium(pc, 2);
        const HostFd root = host::OpenRoot(*m);
        const detail::FolderNames* index = detail::FolderIndex(pc, *m, root.fd, host_dir);
        return index != nullptr && index->watch >= 0;
    }
};

// The counter sees the process's allocations (else every figure below would be 0).
TEST_F(AllocTest, TheCounterCountsAllocations) {
    const uint64_t before = AllocationCount();
    auto text = std::make_unique<std::string>(200, 'x');
    EXPECT_GE(AllocationCount() - before, 2u);
    EXPECT_EQ(text->size(), 200u);
}

// A thousand more files in a folder cost a handful of allocations (the index's blocks and
// its table growing with the folder), where each file used to take about a dozen; twice
// as many files cost no more than twice that handful. Files in a second folder show the
// same, and every file is there afterwards.
TEST_F(AllocTest, InstalledFilesTakeNoAllocationEach) {
    constexpr size_t kWarmUp = 64;
    constexpr size_t kFiles = 1000;
    MakeDir("c/OUT");
    MakeDir("c/OUT2");
    VirtualPc pc = Machine(kTwoDrives);
    if (!Reported(pc, "OUT") || !Reported(pc, "OUT2")) {
        GTEST_SKIP() << "the host reports no changes to these folders";
    }
    const std::vector<uint8_t> data(kFileBytes, 0x5A);
    // The machine's first files make its reused paths, strings and open-file slots.
    AllocationsFor(pc, "C:\\OUT", 0, kWarmUp, data);
    ASSERT_FALSE(HasFatalFailure());
    const uint64_t once = AllocationsFor(pc, "C:\\OUT", kWarmUp, kFiles, data);
    ASSERT_FALSE(HasFatalFailure());
    const uint64_t twice = AllocationsFor(pc, "C:\\OUT", kWarmUp + kFiles, 2 * kFiles, data);
    ASSERT_FALSE(HasFatalFailure());
    const uint64_t other = AllocationsFor(pc, "C:\\OUT2", 0, kFiles, data);
    ASSERT_FALSE(HasFatalFailure());
    // One allocation in 20 files at most, where a dozen a file was the old cost.
    EXPECT_LT(once, kFiles / 20) << "allocations for " << kFiles << " files";
    EXPECT_LT(twice, 2 * (kFiles / 20)) << "allocations for " << 2 * kFiles << " files";
    EXPECT_LT(other, kFiles / 20) << "allocations for " << kFiles << " files in a new folder";
    size_t found = 0;
    for (const auto& e : fs::directory_iterator(Path("c/OUT"))) {
        found += 1;
        EXPECT_EQ(fs::file_size(e.path()), kFileBytes) << e.path();
    }
    EXPECT_EQ(found, kWarmUp + 3 * kFiles);
    EXPECT_EQ(static_cast<size_t>(
                  std::distance(fs::directory_iterator(Path("c/OUT2")), fs::directory_iterator())),
              kFiles);
    EXPECT_EQ(pc.files.size(), 0u);
}

// A file created over an existing one, and a file opened again, give their slot back: the
// open-file table allocates nothing for a handle however often it is used.
TEST_F(AllocTest, HandlesAreReusedWithoutAllocating) {
    WriteFile("c/OLD.TXT", "old");
    VirtualPc pc = Machine(kTwoDrives);
    const auto warm = DosOpen(pc, "C:\\OLD.TXT", OpenMode::Read);
    ASSERT_TRUE(warm.ok());
    ASSERT_TRUE(DosClose(pc, warm.value).ok());
    const uint64_t before = AllocationCount();
    DosHandle first = 0;
    for (int i = 0; i < 200; ++i) {
        const auto a = DosOpen(pc, "C:\\OLD.TXT", OpenMode::Read);
        const auto b = DosOpen(pc, "C:\\OLD.TXT", OpenMode::Read);
        ASSERT_TRUE(a.ok() && b.ok());
        if (i == 0) first = a.value;
        // The lowest free handle each time, as DOS numbers them.
        EXPECT_EQ(a.value, first);
        EXPECT_EQ(b.value, first + 1);
        ASSERT_TRUE(DosClose(pc, b.value).ok());
        ASSERT_TRUE(DosClose(pc, a.value).ok());
    }
    EXPECT_EQ(first, kFirstFileHandle);
    // One allocation in 20 rounds at most; a map of handles took two a round.
    EXPECT_LT(AllocationCount() - before, 200u / 20);
}

}  // namespace
}  // namespace kvx::vpc::test

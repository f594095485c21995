// test and extract hold the work areas and nothing of a member's size: the largest single
// allocation while a member of tens of megabytes is tested or extracted is counted by this
// program's own operator new.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/pack/pack_fixture.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t size) {
    if (g_counting && size > g_largest) g_largest = size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace kvx::pack::testing {
namespace {

// Larger than any work area by far, and quick to pack: zeros shrink to almost nothing.
constexpr uint64_t kMemberBytes = uint64_t{24} << 20;
// The work areas: the packed and decoded pieces, the held start of a member, the decoder.
constexpr size_t kAllocationBound = size_t{2} << 20;

class PackMemoryTest : public PackTest {
  protected:
    // The largest allocation while args run.
    size_t LargestAllocation(const std::vector<std::string>& args, RunResult& result) {
        g_largest = 0;
        g_counting = true;
        result = RunTool(args);
        g_counting = false;
        return g_largest;
    }
};

TEST_F(PackMemoryTest, TestAndExtractHoldNothingOfAMembersSize) {
    // A file of zeros without writing them: its size alone.
    { std::ofstream made(Path("zeros.bin"), std::ios::binary); }
    ASSERT_EQ(::truncate(Path("zeros.bin").c_str(), static_cast<off_t>(kMemberBytes)), 0);
    for (const char* method : {"lzw", "stored"}) {
        SCOPED_TRACE(method);
        const RunResult built = Build(std::string("[product]\nname = \"P\"\nversion = \"1\"\n"
                                                  "[[file]]\nsource = \"zeros.bin\"\nmethod = \"") +
                                          method + "\"\n",
                                      "P.EXE");
        ASSERT_EQ(built.status, kExitOk) << built.err;
        // The dictionary method packs the zeros to a few per cent (the record's size is what
        // tells); the stored member is read in pieces as well.
        if (std::string(method) == "lzw") {
            ASSERT_LT(fs::file_size(Path("P.EXE")), kMemberBytes / 100);
        }

        RunResult tested;
        EXPECT_LT(LargestAllocation({"test", Path("P.EXE").string()}, tested), kAllocationBound);
        EXPECT_EQ(tested.status, kExitOk) << tested.out;

        RunResult extracted;
        EXPECT_LT(LargestAllocation({"extract", Path("P.EXE").string(), "-d", Path("x").string()},
                                    extracted),
                  kAllocationBound);
        ASSERT_EQ(extracted.status, kExitOk) << extracted.out;
        ASSERT_EQ(fs::file_size(Path("x/ZEROS.BIN")), kMemberBytes);
        std::ifstream in(Path("x/ZEROS.BIN"), std::ios::binary);
        std::vector<char> piece(1 << 20);
        bool zeros = true;
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount()) {
            for (std::streamsize i = 0; i < in.gcount(); ++i) zeros = zeros && piece[i] == 0;
        }
        EXPECT_TRUE(zeros);
        fs::remove_all(Path("x"));
    }
}

}  // namespace
}  // namespace kvx::pack::testing

// korvanex-pack against hostile folders and packages: names swapped for links during an
// extraction, hard links and FIFOs at a member's name, a disk that fills, FIFOs and links
// as packages and part files, two members of one name, and a kill in the middle of a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "pack/package_reader.h"
#include "tests/pack/pack_fixture.h"

namespace kvx::pack::testing {
namespace {

// Rounds of the swap race: the fault showed within a few hundred.
constexpr int kSwapRounds = 3000;

const std::string kTwoFiles =
    "[product]\nname = \"P\"\nversion = \"1\"\n"
    "[[file]]\nsource = \"a.txt\"\nattributes = [\"readonly\"]\n"
    "[[file]]\nsource = \"b.txt\"\n";

class PackHostileTest : public PackTest {
  protected:
    void BuildTwoFiles() {
        WriteText(Path("a.txt"), "new contents of a");
        WriteText(Path("b.txt"), "new contents of b");
        ASSERT_EQ(Build(kTwoFiles, "P.EXE").status, kExitOk);
    }
    RunResult Extract(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"extract", Path("P.EXE").string(), "-d",
                                         Path("x").string()};
        args.insert(args.end(), more.begin(), more.end());
        return RunTool(args);
    }
    mode_t ModeOf(const std::string& rel) {
        struct stat st {};
        EXPECT_EQ(::lstat(Path(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }
    // No temporary file is left in the extraction folder.
    void ExpectOnlyMembers() {
        for (const auto& item : fs::directory_iterator(Path("x"))) {
            const std::string name = item.path().filename().string();
            EXPECT_TRUE(name == "A.TXT" || name == "B.TXT") << name;
        }
    }
};

// A read-only member replaces an earlier one while another process swaps the name between
// a read-only file and a link to a file outside: the outside file keeps its mode.
TEST_F(PackHostileTest, SwappingTheNameForALinkNeverChangesAFileOutside) {
    BuildTwoFiles();
    fs::create_directories(Path("x"));
    WriteText(Path("outside"), "outside");
    ASSERT_EQ(::chmod(Path("outside").c_str(), 0400), 0);
    const std::string name = Path("x/A.TXT").string();
    const std::string file_tmp = Path("x/swap-file").string();
    const std::string link_tmp = Path("x/swap-link").string();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            const int fd = ::open(file_tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0444);
            if (fd >= 0) ::close(fd);
            ::rename(file_tmp.c_str(), name.c_str());
            ::symlink(Path("outside").c_str(), link_tmp.c_str());
            ::rename(link_tmp.c_str(), name.c_str());
        }
    });
    for (int i = 0; i < kSwapRounds && ModeOf("outside") == 0400; ++i) Extract({"A.TXT"});
    stop = true;
    swapper.join();
    EXPECT_EQ(ModeOf("outside"), 0400u);
    EXPECT_EQ(ReadBytes(Path("outside")),
              std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
}

// A hard link at a member's name to a file outside is replaced, not written through; a
// FIFO at the name is replaced without waiting for a reader.
// A link at the name of build's temporary file (left there, or planted) is removed as a
// link: the file it points to keeps its bytes, and the package is built whole.
TEST_F(PackHostileTest, ALinkAtBuildsTemporaryNameIsNotWrittenThrough) {
    WriteText(Path("a.txt"), "new contents of a");
    WriteText(Path("b.txt"), "new contents of b");
    WriteText(Path("outside.txt"), "keep me");
    ASSERT_EQ(::symlink(Path("outside.txt").c_str(), Path("P.EXE.tmp-korvanex-pack").c_str()), 0);
    ASSERT_EQ(Build(kTwoFiles, "P.EXE").status, kExitOk);
    const std::vector<uint8_t> kept = ReadBytes(Path("outside.txt"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("P.EXE.tmp-korvanex-pack"))));
    EXPECT_EQ(RunTool({"test", Path("P.EXE").string()}).status, kExitOk);
}

TEST_F(PackHostileTest, HardLinksAndFifosAtAMembersNameAreReplacedByName) {
    BuildTwoFiles();
    fs::create_directories(Path("x"));
    WriteText(Path("outside"), "outside");
    fs::create_hard_link(Path("outside"), Path("x/B.TXT"));
    RunResult linked = Extract({"B.TXT"});
    ASSERT_EQ(linked.status, kExitOk) << linked.out;
    EXPECT_EQ(ReadBytes(Path("outside")),
              std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_EQ(fs::hard_link_count(Path("outside")), 1u);

    fs::remove(Path("x/B.TXT"));
    ASSERT_EQ(::mkfifo(Path("x/B.TXT").c_str(), 0644), 0);
    RunResult fifo = Extract({"B.TXT"});
    ASSERT_EQ(fifo.status, kExitOk) << fifo.out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("x/B.TXT"))));
    const auto b = ReadBytes(Path("x/B.TXT"));
    EXPECT_EQ(std::string(b.begin(), b.end()), "new contents of b");
    ExpectOnlyMembers();
}

// A write that fails part way (the file size limit stands in for a full disk) leaves the
// earlier file as it was and no temporary file behind.
TEST_F(PackHostileTest, AFullDiskKeepsTheExistingFile) {
    WriteBytes(Path("a.txt"), RandomBytes(20000, 3));
    WriteText(Path("b.txt"), "b");
    ASSERT_EQ(Build(kTwoFiles, "P.EXE").status, kExitOk);
    fs::create_directories(Path("x"));
    const std::vector<uint8_t> old(100, 'o');
    WriteBytes(Path("x/A.TXT"), old);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    RunResult full = Extract({"A.TXT"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(full.status, kExitFailed) << full.out;
    EXPECT_NE(full.out.find("FAILED    A.TXT: cannot write the file"), std::string::npos)
        << full.out;
    EXPECT_EQ(ReadBytes(Path("x/A.TXT")), old);
    ExpectOnlyMembers();
}

// A FIFO named as the package, or standing as a part file, is an error, never waited on.
TEST_F(PackHostileTest, FifosAsPackageOrPartFileAreErrors) {
    ASSERT_EQ(::mkfifo(Path("FIFO.EXE").c_str(), 0644), 0);
    for (const char* command : {"list", "test", "script"}) {
        RunResult r = RunTool({command, Path("FIFO.EXE").string()});
        EXPECT_EQ(r.status, kExitUsage) << command;
        EXPECT_NE(r.err.find("cannot open " + Path("FIFO.EXE").string()), std::string::npos)
            << command << ": " << r.err;
    }
    WriteBytes(Path("one.bin"), RandomBytes(3000, 1));
    WriteBytes(Path("two.bin"), RandomBytes(3000, 2));
    WriteBytes(Path("three.bin"), RandomBytes(3000, 3));
    WriteText(Path("S.INF"), "EndScript\n");
    ASSERT_EQ(Build("[product]\nname = \"S\"\nversion = \"1\"\nscript = \"S.INF\"\n"
                    "[media]\nbase_name = \"SPLIT\"\ncapacity = 4000\n"
                    "[[media.disk]]\nname = \"D1\"\n[[media.disk]]\nname = \"D2\"\n"
                    "[[media.disk]]\nname = \"D3\"\n[[file]]\nsource = \"one.bin\"\n"
                    "method = \"stored\"\n[[file]]\nsource = \"two.bin\"\nmethod = \"stored\"\n"
                    "[[file]]\nsource = \"three.bin\"\nmethod = \"stored\"\n",
                    "set")
                  .status,
              kExitOk);
    ASSERT_TRUE(fs::exists(Path("set/disk2/SPLIT.002")));
    fs::remove(Path("set/disk2/SPLIT.002"));
    ASSERT_EQ(::mkfifo(Path("set/disk2/SPLIT.002").c_str(), 0644), 0);
    RunResult tested = RunTool({"test", Path("set/disk1/SPLIT.001").string()});
    EXPECT_EQ(tested.status, kExitFailed) << tested.out;
    EXPECT_NE(tested.out.find("not found"), std::string::npos) << tested.out;
}

// A part file that is a link is not followed: a host file's bytes never become a member's.
TEST_F(PackHostileTest, PartFileLinksAreNotFollowed) {
    const auto secret = RandomBytes(6000, 9);
    WriteBytes(Path("one.bin"), RandomBytes(3000, 1));
    WriteBytes(Path("two.bin"), RandomBytes(3000, 2));
    WriteText(Path("S.INF"), "EndScript\n");
    ASSERT_EQ(Build("[product]\nname = \"S\"\nversion = \"1\"\nscript = \"S.INF\"\n"
                    "[media]\nbase_name = \"SPLIT\"\ncapacity = 4000\n"
                    "[[media.disk]]\nname = \"D1\"\n[[media.disk]]\nname = \"D2\"\n"
                    "[[file]]\nsource = \"one.bin\"\nmethod = \"stored\"\n[[file]]\n"
                    "source = \"two.bin\"\nmethod = \"stored\"\n",
                    "set")
                  .status,
              kExitOk);
    ASSERT_TRUE(fs::exists(Path("set/disk2/SPLIT.002")));
    // The host file holds the part's own bytes, so only the link decides.
    WriteBytes(Path("host-file"), ReadBytes(Path("set/disk2/SPLIT.002")));
    fs::remove(Path("set/disk2/SPLIT.002"));
    fs::create_symlink(Path("host-file"), Path("set/disk2/SPLIT.002"));
    RunResult r =
        RunTool({"extract", Path("set/disk1/SPLIT.001").string(), "-d", Path("x").string()});
    EXPECT_EQ(r.status, kExitFailed) << r.out;
    EXPECT_NE(r.out.find("FAILED    TWO.BIN"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Path("x/TWO.BIN")));
}

// Two members of one name in one directory (the names differing only in case) would be
// extracted over each other: extract and test refuse the package.
TEST_F(PackHostileTest, DuplicateMemberNamesAreRefused) {
    WriteText(Path("a.txt"), "first");
    WriteText(Path("b.txt"), "second");
    ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[directory]]\nname = \"SUB\"\n"
                    "[[file]]\nsource = \"a.txt\"\ndirectory = \"SUB\"\n"
                    "[[file]]\nsource = \"b.txt\"\ndirectory = \"SUB\"\n",
                    "P.EXE")
                  .status,
              kExitOk);
    OpenedLibrary lib;
    std::string error;
    ASSERT_TRUE(OpenLibrary(Path("P.EXE"), lib, error)) << error;
    ASSERT_EQ(lib.catalogue.files.at(1).name, "B.TXT");
    auto bytes = ReadBytes(Path("P.EXE"));
    const std::string wanted = "B.TXT";
    auto at = std::search(bytes.begin() + static_cast<long>(lib.trailer.catalogue_pos), bytes.end(),
                          wanted.begin(), wanted.end());
    ASSERT_NE(at, bytes.end());
    *at = 'a';  // "a.TXT": the same name as DOS compares names
    WriteBytes(Path("P.EXE"), bytes);

    RunResult extracted = Extract();
    EXPECT_EQ(extracted.status, kExitFailed);
    EXPECT_NE(extracted.err.find(": members 1 and 2 are both SUB\\A.TXT"), std::string::npos)
        << extracted.err;
    EXPECT_NE(extracted.err.find("nothing extracted"), std::string::npos) << extracted.err;
    EXPECT_FALSE(fs::exists(Path("x/SUB")));
    RunResult tested = RunTool({"test", Path("P.EXE").string()});
    EXPECT_EQ(tested.status, kExitFailed);
    EXPECT_NE(tested.err.find(": members 1 and 2 are both SUB\\A.TXT"), std::string::npos)
        << tested.err;
    // The manifest of such a package is refused by build.
    RunResult built = Build(
        "[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = "
        "\"a.txt\"\n[[file]]\nsource = \"b.txt\"\nname = \"A.TXT\"\n",
        "Q.EXE");
    EXPECT_NE(built.status, kExitOk);
    EXPECT_NE(built.err.find("A.TXT is already a member for the same directory"), std::string::npos)
        << built.err;
}

// A manifest path naming a folder or a FIFO is refused, never read as an empty manifest.
TEST_F(PackHostileTest, ManifestThatIsNotARegularFileIsRefused) {
    fs::create_directories(Path("folder.toml"));
    ASSERT_EQ(::mkfifo(Path("fifo.toml").c_str(), 0644), 0);
    for (const char* name : {"folder.toml", "fifo.toml"}) {
        RunResult r = RunTool({"build", Path(name).string(), "-o", Path("OUT.EXE").string(),
                               "--installer", Path("korvanex").string()});
        EXPECT_EQ(r.status, kExitUsage) << name;
        EXPECT_EQ(r.err, "korvanex-pack: " + Path(name).string() + ": is not a regular file\n");
    }
    EXPECT_FALSE(fs::exists(Path("OUT.EXE")));
}

// SIGTERM while a member is being written: the temporary file goes with the program. The
// program's standard error is a terminal that nobody reads, so its progress line blocks it
// in the middle of the member, with the temporary file made, until the signal comes.
TEST_F(PackHostileTest, AKillInTheMiddleOfAWriteLeavesNoTemporaryFile) {
    { std::ofstream made(Path("zeros.bin"), std::ios::binary); }
    ASSERT_EQ(::truncate(Path("zeros.bin").c_str(), off_t{64} << 20), 0);
    ASSERT_EQ(Build("[product]\nname = \"P\"\nversion = \"1\"\n[[file]]\nsource = \"zeros.bin\"\n"
                    "method = \"lzw\"\n",
                    "P.EXE")
                  .status,
              kExitOk);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string side = ::ptsname(terminal);
    const std::string program = KORVANEX_PACK_PROGRAM;
    const std::string package = Path("P.EXE").string();
    const std::string folder = Path("x").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int err = ::open(side.c_str(), O_RDWR | O_NOCTTY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "extract", package.c_str(), "-d", folder.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for the temporary file, a bounded number of looks.
    auto temporaries = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(Path("x"), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(".kvx-part-")) found.push_back(name);
        }
        return found;
    };
    bool seen = false;
    for (int look = 0; look < 100000 && !seen; ++look) {
        seen = !temporaries().empty();
        if (!seen) ::usleep(1000);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(terminal);
    ASSERT_TRUE(seen) << "no temporary file appeared";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Path("x/ZEROS.BIN")));
}

}  // namespace
}  // namespace kvx::pack::testing

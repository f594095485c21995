// The test files of the media and directory checks: a user's file of the same name is
// left alone, and a signal that ends the program during a check leaves no test file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/drives.h"
#include "tests/platform/services_fixture.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// The media checks the signalled run makes, and the polls the test makes for its file.
constexpr int kChecks = 200'000;
constexpr long kPolls = 50'000'000;

const std::string kDriveB = "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\n";

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that holds the test file's name is the user's: the write test and the directory
// test use another name, and the user's file keeps its bytes.
TEST(TestFiles, AUsersFileOfTheSameNameIsLeftAlone) {
    ServiceRun r;
    TempDir temp;
    r.machine = std::string(kBaseMachine) + kDriveB;
    r.files = [](const fs::path& root) {
        WriteFile(root / "disk_b" / std::string(kMediaTestFile), "the user's data");
        WriteFile(root / "drive_c" / "PROG" / std::string(kDirectoryTestFile), "more data");
    };
    bool write_protected = true;
    bool allowable = false;
    r.hook = [&](kvx::Run& run) {
        MediaCheck(run, 'B', {.test = MediaTest::Write});
        write_protected = run.guard.media_write_protected;
        allowable = DirectoryAllowable(run, "C:\\PROG\\SUB");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.screen_log;
    EXPECT_FALSE(write_protected);
    EXPECT_TRUE(allowable);
    EXPECT_EQ(ReadFile(temp.path / "disk_b" / std::string(kMediaTestFile)), "the user's data");
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "PROG" / std::string(kDirectoryTestFile)),
              "more data");
    EXPECT_EQ(Names(temp.path / "disk_b"), std::vector<std::string>{std::string(kMediaTestFile)});
    EXPECT_EQ(Names(temp.path / "drive_c" / "PROG"),
              std::vector<std::string>{std::string(kDirectoryTestFile)});
}

// A run making write tests of B: is ended by SIGTERM as soon as a test file is seen on the
// drive: the file is gone when the run has ended.
TEST(TestFiles, ASignalDuringTheTestLeavesNoTestFile) {
    TempDir temp;
    fs::create_directories(temp.path / "disk_b");
    const fs::path test_file = temp.path / "disk_b" / std::string(kMediaTestFile);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + kDriveB;
        r.hook = [](kvx::Run& run) {
            for (int i = 0; i < kChecks; ++i) MediaCheck(run, 'B', {.test = MediaTest::Write});
        };
        Go(r, temp);
        ::_exit(0);
    }
    std::error_code ec;
    for (long i = 0; i < kPolls && !fs::exists(test_file, ec); ++i) {
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Names(temp.path / "disk_b"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvx::e2e

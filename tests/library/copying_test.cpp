// CompleteDirectory and MakeDirectoryLevels inside a running installer on a machine with
// drive C:.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/variables.h"
#include "library/copying.h"
#include "tests/platform/services_fixture.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

TEST(CompleteDirectory, ResolvesAgainstTheInstallationDirectory) {
    struct Case {
        const char* text;
        const char* completed;
    };
    const Case cases[] = {
        {"", "C:\\APP\\"},                     // the installation directory itself
        {"SUB", "C:\\APP\\SUB"},               // relative: below it
        {"\\TOOLS", "C:\\TOOLS"},              // rooted: on the installation drive
        {"D:\\X\\\\Y", "D:\\X\\Y"},            // a full path keeps its drive; "\\" becomes one
        {"[DIR1]\\BIN", "C:\\APP\\LIB\\BIN"},  // variables are expanded first
        {"\\[DIR2]", "C:\\DATA"},
    };
    std::vector<std::string> got;
    e2e::ServiceRun r;
    r.hook = [&](kvx::Run& run) {
        SetInstallationDirectory(run.vars, "C:\\APP");
        SetDirectoryValue(run.vars, 1, "LIB");
        SetDirectoryValue(run.vars, 2, "DATA");
        for (const Case& c : cases) {
            std::string text = c.text;
            CompleteDirectory(run, text);
            got.push_back(text);
        }
        std::string long_text(100, 'A');
        CompleteDirectory(run, long_text);
        got.push_back(std::to_string(long_text.size()));
    };
    e2e::Go(r);
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].completed) << i;
    EXPECT_EQ(got.back(), "80");
}

TEST(MakeDirectoryLevels, MakesEveryMissingLevel) {
    e2e::TempDir temp;
    e2e::ServiceRun r;
    r.files = [](const fs::path& root) { fs::create_directories(root / "drive_c" / "A"); };
    r.hook = [](kvx::Run& run) {
        MakeDirectoryLevels(run, "C:\\A\\B\\C\\");  // a trailing "\" is dropped
        MakeDirectoryLevels(run, "C:\\");           // a root exists
        MakeDirectoryLevels(run, "C:\\NEW");
    };
    e2e::Go(r, temp);
    EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / "A" / "B" / "C"));
    EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / "NEW"));
}

}  // namespace
}  // namespace kvx

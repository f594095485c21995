// The kit demo run headless: each way out leaves the screen as it found it.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/kit_test_util.h"
#include "ui/kit/demo.h"

namespace kvx::kit {
namespace {

using testing::HeadlessScreen;

// One scripted run of the demo. The name becomes the suffix of the generated test, so it has to be
// unique and made of letters, digits and underscores.
struct DemoCase {
    const char* name;
    const char* keys;
    const char* closing_text;  // shown in the last snapshot before the end, or ""
};

class DemoTest : public ::testing::TestWithParam<DemoCase> {};

// The grid is copied before the run and compared whole afterwards, so one cell left behind by a
// window fails the case. The window list and the window memory count are checked apart, since a
// matching picture alone would not show a leaked save buffer.
TEST_P(DemoTest, LeavesEveryWindowClosed) {
    const DemoCase& c = GetParam();
    HeadlessScreen h(c.keys);
    const Grid before = h.screen.grid;
    RunDemo(h.screen);
    EXPECT_TRUE(h.screen.windows.empty());
    EXPECT_TRUE(h.screen.grid == before);
    EXPECT_EQ(h.screen.window_memory_used, 0u);
    const std::string log = h.log.str();
    // Searching from the last header keeps a match in an earlier snapshot from passing for the
    // closing screen.
    const size_t last = log.rfind("=== screen");
    ASSERT_NE(last, std::string::npos);
    if (*c.closing_text != '\0') {
        EXPECT_NE(log.find(c.closing_text, last), std::string::npos);
    }
}

// Backslashes are escaped twice, once for C++ and once for the key script: four in the source are
// two in the script and one typed key, giving d:\tools.
INSTANTIATE_TEST_SUITE_P(
    Ways, DemoTest,
    ::testing::Values(DemoCase{"esc_in_list", "<Esc>", ""},
                      DemoCase{"quit_in_list", "<Down> <CtrlX>", ""},
                      DemoCase{"esc_in_editor", "<Enter> \"abc\" <Esc>", ""},
                      DemoCase{"quit_in_editor", "<Enter> <CtrlX>", ""},
                      DemoCase{"through", "<Space> <End> <Space> <Enter> \"d:\\\\tools\" <Enter> x",
                               "2 component(s) chosen"},
                      DemoCase{"typed_upper", "<Enter> \"d:\\\\tools\" <Enter> x",
                               "Directory D:\\TOOLS"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each wait logs the screen before its key is taken. Screen 1 therefore shows the list before End
// acts and screen 2 shows it after, while the demo waits for Esc. Checking that the opposite end
// is absent proves that the list scrolled and did not simply fit.
TEST(Demo, ThePickListScrollsToTheLastItem) {
    HeadlessScreen h("<End> <Esc>");
    RunDemo(h.screen);
    const std::string log = h.log.str();
    const size_t second = log.find("=== screen 2: wait ===");
    ASSERT_NE(second, std::string::npos);
    const std::string first_screen = log.substr(0, second);
    EXPECT_NE(first_screen.find("Program files"), std::string::npos);
    EXPECT_EQ(first_screen.find("Read-me notes"), std::string::npos);
    const std::string second_screen = log.substr(second);
    EXPECT_NE(second_screen.find("Read-me notes"), std::string::npos);
    EXPECT_EQ(second_screen.find("Program files"), std::string::npos);
    EXPECT_NE(first_screen.find("\u2554"), std::string::npos);  // double frame corner
    EXPECT_NE(first_screen.find("\u250C"), std::string::npos);  // single frame corner
}

}  // namespace
}  // namespace kvx::kit

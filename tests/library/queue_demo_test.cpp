// The demo package as built by the build, run headless to its end: the welcome box, the
// menu of parts, the queued groups (with the groups they require), the files installed
// on drive C: and the exit message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "text/numbers.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

uint64_t SizeOf(std::initializer_list<const char*> names) {
    uint64_t sum = 0;
    for (const char* n : names) sum += fs::file_size(fs::path(KORVANEX_DEMO_SOURCE) / "files" / n);
    return sum;
}

struct DemoCase {
    const char* name;
    std::string menu_keys;               // keys in the menu, before its Enter
    uint64_t chosen_bytes;               // 0: nothing chosen
    bool tables;                         // the tables' line is shown
    std::vector<const char*> installed;  // below C:\DEMO
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoPackage, RunsToItsEnd) {
    const uint64_t program = SizeOf({"DEMO.BAT", "README.TXT"});
    const uint64_t manual = SizeOf({"MANUAL.TXT"});
    const uint64_t tables = SizeOf({"TABLES.DAT", "UNITS.DAT"});
    const DemoCase cases[] = {
        {"the program alone", "<Space>", program, false, {"DEMO.BAT", "README.TXT"}},
        // The manual requires the program files, which join it.
        {"the manual pulls in the program",
         "<Down> <Space>",
         program + manual,
         false,
         {"DEMO.BAT", "README.TXT", "MANUAL.TXT"}},
        {"the tables pull in the program",
         "<Down> <Down> <Space>",
         program + tables,
         true,
         {"DEMO.BAT", "README.TXT", "DATA/TABLES.DAT", "DATA/UNITS.DAT"}},
        {"everything",
         "<F10>",
         program + manual + tables,
         true,
         {"DEMO.BAT", "README.TXT", "MANUAL.TXT", "DATA/TABLES.DAT", "DATA/UNITS.DAT"}},
        {"nothing", "", 0, false, {}},
    };
    for (const DemoCase& c : cases) {
        e2e::TempDir temp;
        e2e::RunSetup setup = e2e::PrepareRun(temp.path);
        fs::copy_file(KORVANEX_DEMO_PACKAGE, setup.installer, fs::copy_options::overwrite_existing);
        // The welcome key, the menu, the directory screen, the key after the summary; with
        // parts chosen the system file edits (policy, boot drive, two examine questions),
        // SOLONG's notice and N (no reboot), and the reminder's key.
        setup.keys =
            "<Enter> " + c.menu_keys + " <Enter> <Enter> <Enter>" +
            (c.chosen_bytes != 0 ? " <Enter> <Enter> <Enter> <Enter> <Enter> N <Enter>" : "");
        const e2e::RunOutcome o = e2e::RunHeadless(setup);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err << o.screen_log;
        EXPECT_NE(o.FindScreen("Welcome to the Demo Product 1.0"), nullptr) << c.name;
        EXPECT_NE(o.FindScreen("DEMO.BAT and README.TXT"), nullptr) << c.name;
        // The default machine's one fixed drive is taken; the directory screen offers the
        // product's directory on it and makes it.
        EXPECT_NE(o.FindScreen("[C:\\DEMO "), nullptr) << c.name << o.screen_log;
        EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / "DEMO")) << c.name;
        if (c.chosen_bytes == 0) {
            EXPECT_NE(o.FindScreen("No part was chosen"), nullptr) << c.name << o.screen_log;
            EXPECT_NE(o.out.find("Demo Product: nothing was selected."), std::string::npos)
                << c.name << o.out;
            EXPECT_EQ(o.FindScreen("selected but not installed"), nullptr) << c.name;
            continue;
        }
        const std::string chosen = GroupThousands(static_cast<int64_t>(c.chosen_bytes));
        // The summary is written below the title, which stays on the top line.
        const e2e::Snapshot* summary =
            o.FindScreen("The parts you chose hold " + chosen + " bytes.");
        ASSERT_NE(summary, nullptr) << c.name << o.screen_log;
        EXPECT_NE(summary->rows[0].find("Demo Product 1.0 Installation"), std::string::npos)
            << c.name << summary->rows[0];
        EXPECT_NE(summary->rows[2].find("The parts you chose hold " + chosen + " bytes."),
                  std::string::npos)
            << c.name << summary->rows[2];
        EXPECT_EQ(o.FindScreen("The sample tables go to the DATA directory.") != nullptr, c.tables)
            << c.name;
        EXPECT_NE(o.out.find("Demo Product: " + chosen + " bytes installed in C:\\DEMO."),
                  std::string::npos)
            << c.name << o.out;
        EXPECT_EQ(o.FindScreen("selected but not installed"), nullptr) << c.name;
        size_t files = 0;
        for (const char* rel : c.installed) {
            const fs::path got = temp.path / "drive_c/DEMO" / rel;
            const fs::path want =
                fs::path(KORVANEX_DEMO_SOURCE) / "files" / fs::path(rel).filename();
            EXPECT_EQ(ReadAll(got), ReadAll(want)) << c.name << " " << rel;
            ++files;
        }
        for (const auto& entry : fs::recursive_directory_iterator(temp.path / "drive_c/DEMO"))
            if (entry.is_regular_file()) --files;
        EXPECT_EQ(files, 0u) << c.name << ": other files in C:\\DEMO";
        // The default machine's empty start-up files, changed after a backup.
        const fs::path drive_c = temp.path / "drive_c";
        EXPECT_EQ(e2e::ReadFile(drive_c / "CONFIG.SYS"), "FILES=30\r\n") << c.name;
        EXPECT_EQ(e2e::ReadFile(drive_c / "AUTOEXEC.BAT"), "PATH=C:\\DEMO\r\n") << c.name;
        EXPECT_TRUE(fs::exists(drive_c / "CONFIG.01")) << c.name;
        EXPECT_NE(o.FindScreen("IMPORTANT NOTICE"), nullptr) << c.name << o.screen_log;
    }
}

}  // namespace
}  // namespace kvx

// Whole runs that edit the system files of a realistic drive C: every resulting file and
// backup compared byte for byte, for each answer to the policy question, each PATH form,
// each line command, the messages, faults while writing, and SOLONG's notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";

const std::string kConfigSys =
    "DEVICE=C:\\DOS\\HIMEM.SYS\r\n"
    "DEVICE=C:\\DOS\\EMM386.EXE NOEMS\r\n"
    "FILES=20\r\n"
    "BUFFERS=15\r\n"
    "SHELL=C:\\COMMAND.COM C:\\ /P\r\n";
const std::string kAutoexecBat =
    "@ECHO OFF\r\n"
    "PROMPT $P$G\r\n"
    "PATH C:\\DOS;C:\\WINDOWS\r\n"
    "SET TEMP=C:\\TEMP\r\n";
const std::string kWinIni =
    "[windows]\r\n"
    "load=\r\n"
    "run=\r\n"
    "\r\n"
    "[Desktop]\r\n"
    "Wallpaper=(None)\r\n"
    "\r\n"
    "[fonts]\r\n"
    "Arial (TrueType)=ARIAL.FOT\r\n";

// A run on the default machine whose drive C: holds the files given (host paths below
// drive_c, '/' separated), with the script and keys.
struct SysRun {
    std::string script;
    std::string keys;
    std::map<std::string, std::string> files;
    std::function<void(vpc::MachineProfile&)> machine;
};

struct SysOutcome {
    RunOutcome run;
    fs::path c;  // drive C:'s folder
    std::string File(const std::string& name) const {
        return fs::exists(c / name) ? ReadFile(c / name) : std::string("<missing>");
    }
    bool Exists(const std::string& name) const { return fs::exists(c / name); }
    bool Shows(std::string_view text) const { return run.FindScreen(text) != nullptr; }
};

SysOutcome Go(const SysRun& r, TempDir& temp) {
    RunSetup setup = PrepareRun(temp.path);
    WriteFile(setup.install_dir / "SCRIPT.INF", r.script);
    const fs::path c = temp.path / "drive_c";
    fs::create_directories(c);
    WriteFile(c / "COMMAND.COM", "placeholder");
    for (const auto& [name, text] : r.files) WriteFile(c / name, text);
    setup.keys = r.keys;
    setup.profile = DefaultProfile(setup);
    if (r.machine) r.machine(*setup.profile);
    SysOutcome outcome{RunHeadless(setup), c};
    return outcome;
}

std::map<std::string, std::string> RealisticDriveC() {
    return {{"CONFIG.SYS", kConfigSys},
            {"AUTOEXEC.BAT", kAutoexecBat},
            {"WINDOWS/WIN.INI", kWinIni}};
}

// The script error window with the message.
bool ShowsScriptError(const SysOutcome& o, const std::string& message) {
    const Snapshot* s = o.run.FindScreen(kErrorTitle);
    return s != nullptr && o.run.ScreenHas(*s, "   " + message + ".");
}

// All three files edited, then SOLONG.
const std::string kThreeFileScript =
    "MODIFYCONFIGSYS\n"
    "SetFilesToAtLeast 30\n"
    "SetBuffersToAtLeast 20\n"
    "AddOrChangeLineWith (DEVICE,MOUSE,) AS \"DEVICE=C:\\MOUSE\\MOUSE.SYS\" AT End\n"
    "EndModifyConfigSys\n"
    "MODIFYAUTOEXECBAT\n"
    "AddPathComponent C:\\APP AT End\n"
    "EndModifyAutoexecBat\n"
    "MODIFYTEXTFILE C:\\WINDOWS\\WIN.INI\n"
    "InSection [windows]\n"
    "AddOrChangeLineWith (load=,,) AS \"load=clock.exe\" AT End\n"
    "EndModifyTextFile\n"
    "SOLONG\n";

TEST(SysFilesRun, ModifyWritesEveryFileAndBacksUpEachOriginal) {
    TempDir temp;
    // The policy (modify), boot drive C, examine CONFIG.SYS; examine AUTOEXEC.BAT; examine
    // WIN.INI; the notice, N (no reboot), the closing reminder.
    const SysOutcome o = Go({kThreeFileScript,
                             "<Enter> <Enter> <Enter> <Enter> <Enter> <Enter> N <Enter>",
                             RealisticDriveC(),
                             {}},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_EQ(o.File("CONFIG.SYS"),
              "DEVICE=C:\\DOS\\HIMEM.SYS\r\n"
              "DEVICE=C:\\DOS\\EMM386.EXE NOEMS\r\n"
              "FILES=30\r\n"
              "BUFFERS=20\r\n"
              "SHELL=C:\\COMMAND.COM C:\\ /P\r\n"
              "DEVICE=C:\\MOUSE\\MOUSE.SYS\r\n");
    EXPECT_EQ(o.File("CONFIG.01"), kConfigSys);
    EXPECT_EQ(o.File("AUTOEXEC.BAT"),
              "@ECHO OFF\r\n"
              "PROMPT $P$G\r\n"
              "PATH C:\\DOS;C:\\WINDOWS;C:\\APP;\r\n"
              "SET TEMP=C:\\TEMP\r\n");
    EXPECT_EQ(o.File("AUTOEXEC.01"), kAutoexecBat);
    EXPECT_EQ(o.File("WINDOWS/WIN.INI"),
              "[windows]\r\n"
              "load=clock.exe\r\n"
              "run=\r\n"
              "\r\n"
              "[Desktop]\r\n"
              "Wallpaper=(None)\r\n"
              "\r\n"
              "[fonts]\r\n"
              "Arial (TrueType)=ARIAL.FOT\r\n");
    EXPECT_EQ(o.File("WINDOWS/WIN.01"), kWinIni);
    EXPECT_TRUE(o.Shows("IMPORTANT NOTICE")) << o.run.screen_log;
    EXPECT_TRUE(o.Shows(" We modified the following file(s): "));
    EXPECT_TRUE(o.Shows("   C:\\CONFIG.SYS   C:\\AUTOEXEC.BAT   C:\\WINDOWS\\WIN.INI"));
    EXPECT_TRUE(o.Shows(" Therefore, we need to restart your computer in "));
    EXPECT_TRUE(o.Shows(" order for the changes to take effect. "));
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\AUTOEXEC.BAT as AUTOEXEC.01."));
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\CONFIG.SYS as CONFIG.01."));
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\WINDOWS\\WIN.INI as WIN.01."));
    EXPECT_TRUE(o.Shows(
        "Press \"R\" to reboot, \"N\" if you don't want to, \"C\" to read again."));
    EXPECT_TRUE(o.Shows("Please remember to reboot your computer."));
    // No temporary file stays beside the files.
    EXPECT_FALSE(o.Exists("CONFIG.$$$"));
    EXPECT_FALSE(o.Exists("AUTOEXEC.$$$"));
}

}  // namespace
}  // namespace kvx::e2e

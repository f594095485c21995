// System detection in whole runs: the start-up facts from machine profiles (processor,
// coprocessor, adapter and monochrome mode, system file locations, Windows directory),
// the facts measured on demand, and the ANSI check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "core/run.h"
#include "core/variables.h"
#include "platform/detect.h"
#include "tests/platform/services_fixture.h"
#include "ui/kit/screen.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// One value holds what a start-up case checks, so a single comparison catches a fact that moved
// when the case meant to change another. The text fields start empty and boot_drive at 0, which no
// case expects, so a hook that never ran cannot match.
struct Facts {
    std::string processor;
    bool coprocessor = false;
    std::string adapter;
    bool monochrome = false;
    std::string config_sys;
    std::string autoexec_bat;
    std::string win_ini;
    std::string windows_directory;
    char boot_drive = 0;
    bool operator==(const Facts&) const = default;
};

// Google Test finds this operator by argument-dependent lookup, so it must stay in the namespace
// of Facts. A field added to Facts joins the defaulted comparison by itself but has to be added
// here by hand, or a mismatch in it will not be visible in the failure text.
std::ostream& operator<<(std::ostream& os, const Facts& f) {
    return os << "{" << f.processor << ", copro " << f.coprocessor << ", " << f.adapter << ", mono "
              << f.monochrome << ", " << f.config_sys << ", " << f.autoexec_bat << ", " << f.win_ini
              << ", windows '" << f.windows_directory << "', boot " << f.boot_drive << "}";
}

// The facts go in before the first bracketed header because a key belongs to the header above it;
// placed later they would become environment variables or drive keys. The drive text begins with a
// line break, so an environment without a closing one still ends properly.
std::string Profile(std::string_view facts, std::string_view environment) {
    return std::string(facts) + "\n[environment]\n" + std::string(environment) + R"(
[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"

[drives.D]
kind = "fixed"
path = "drive_d"
)";
}

// The single quotes in the profile text keep backslashes literal, so only the C++ doubling
// applies. The closing line break lets the PATH cases append their own line directly.
constexpr std::string_view kComspecC = "COMSPEC = 'C:\\COMMAND.COM'\n";

TEST(DetectSystem, StartUpFactsFromTheProfile) {
    // Expected for a profile that names no facts, so this row also pins the defaults. The Windows
    // directory is empty although WIN.INI files exist on C: and D: in each case, because this
    // environment has no PATH to search.
    const Facts base{"80386",   true, "VGA", false, "C:\\CONFIG.SYS", "C:\\AUTOEXEC.BAT",
                     "WIN.INI", "",   'C'};
    // Copies the base and applies one change, so a case states just what differs from the default
    // machine.
    auto with = [&](auto change) {
        Facts f = base;
        change(f);
        return f;
    };
    const struct {
        const char* name;
        std::string machine;
        Facts want;
    } cases[] = {
        {"a 386 with VGA colour", Profile("", kComspecC), base},
        {"a 286 in real mode", Profile("processor = \"80286\"", kComspecC),
         with([](Facts& f) { f.processor = "80286"; })},
        {"an 8088", Profile("processor = \"808X\"\ncoprocessor = false", kComspecC),
         with([](Facts& f) {
             f.processor = "808X";
             f.coprocessor = false;
         })},
        {"an 80188", Profile("processor = \"8018X\"", kComspecC),
         with([](Facts& f) { f.processor = "8018X"; })},
        {"VGA with a monochrome monitor", Profile("monochrome_display = true", kComspecC),
         with([](Facts& f) { f.monochrome = true; })},
        {"MCGA with a monochrome monitor",
         Profile("video = \"MCGA\"\nmonochrome_display = true", kComspecC), with([](Facts& f) {
             f.adapter = "MCGA";
             f.monochrome = true;
         })},
        {"EGA: no display combination to ask",
         Profile("video = \"EGA\"\nmonochrome_display = true", kComspecC),
         with([](Facts& f) { f.adapter = "EGA"; })},
        {"MDA in mode 7", Profile("video = \"MDA\"\nvideo_mode = 7", kComspecC), with([](Facts& f) {
             f.adapter = "MDA";
             f.monochrome = true;
         })},
        {"Hercules", Profile("video = \"HGC Plus\"", kComspecC), with([](Facts& f) {
             // The profile gives neither a monochrome display nor a video mode, yet monochrome is
             // expected. The InColor case after it is built the same way and expects colour, so
             // here the adapter alone decides.
             f.adapter = "HGC Plus";
             f.monochrome = true;
         })},
        {"Hercules InColor", Profile("video = \"Hercules InColor\"", kComspecC),
         with([](Facts& f) { f.adapter = "Hercules InColor"; })},
        {"boot drive from COMSPEC", Profile("", "COMSPEC = 'd:\\DOS\\COMMAND.COM'\n"),
         with([](Facts& f) {
             // The letter comes from COMSPEC and is raised to upper case: 'd:\DOS\COMMAND.COM'
             // gives D, and both system files are expected in the root of D:, not in \DOS.
             f.config_sys = "D:\\CONFIG.SYS";
             f.autoexec_bat = "D:\\AUTOEXEC.BAT";
             f.boot_drive = 'D';
         })},
        {"WIN.INI along PATH: the first match",
         Profile("",
                 std::string(kComspecC) + "PATH = 'Q:\\GONE;C:\\DOS;C:\\WIN31\\;D:\\WINDOWS'\n"),
         with([](Facts& f) { f.windows_directory = "C:\\WIN31"; })},
        {"WIN.INI only in the root of D:",
         Profile("", std::string(kComspecC) + "PATH = 'C:\\DOS;D:\\'\n"),
         with([](Facts& f) { f.windows_directory = "D:"; })},
    };
    for (const auto& c : cases) {
        Facts got;
        ServiceRun r;
        r.machine = c.machine;
        r.files = [&](const fs::path& root) {
            fs::create_directories(root / "drive_c/DOS");
            WriteFile(root / "drive_c/WIN31/WIN.INI", "[windows]\r\n");
            WriteFile(root / "drive_d/WINDOWS/WIN.INI", "[windows]\r\n");
            // Tied to the wording of the case name: rename that case and the file is no longer
            // written, so its expected "D:" fails. The file must stay out of the other cases'
            // setup.
            if (std::string(c.name).find("root of D") != std::string::npos) {
                WriteFile(root / "drive_d/WIN.INI", "[windows]\r\n");
            }
        };
        // The facts live in different places: most in run.system, the monochrome flag in
        // run.settings, and the last two behind the script variables.
        r.hook = [&](kvx::Run& run) {
            got.processor = run.system.processor_class;
            got.coprocessor = run.system.coprocessor_present;
            got.adapter = run.system.video_adapter_name;
            got.monochrome = run.settings.monochrome_mode;
            got.config_sys = run.system.config_sys_path;
            got.autoexec_bat = run.system.autoexec_bat_path;
            got.win_ini = run.system.win_ini_name;
            got.windows_directory = DirectoryValue(run.vars, kWindowsDirectorySlot);
            got.boot_drive = BootDriveLetter(run.vars);
        };
        const RunOutcome o = Go(r);
        // An assertion, because after a failed run the hook may not have filled the facts; it also
        // leaves the whole test, so later cases are not run.
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.err << o.screen_log;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(DetectSystem, NoWinIniLeavesTheDirectoryEmpty) {
    // Starts as a value the search cannot give, so an empty result proves that the hook ran.
    // C:\WINDOWS is on PATH but holds no WIN.INI, and the copy in the install folder is not on
    // PATH and must not count.
    std::string dir = "unset";
    ServiceRun r;
    r.machine = Profile("", std::string(kComspecC) + "PATH = 'C:\\DOS;C:\\WINDOWS'\n");
    r.files = [](const fs::path& root) {
        fs::create_directories(root / "drive_c/WINDOWS");
        fs::create_directories(root / "drive_d");
        WriteFile(root / "install/WIN.INI", "[windows]\r\n");  // the program's own folder
    };
    r.hook = [&](kvx::Run& run) { dir = DirectoryValue(run.vars, kWindowsDirectorySlot); };
    Go(r);
    EXPECT_EQ(dir, "");
}

// The cases fill this by position, and neighbouring fields share types, so reordering the members
// would shift the expected values without a compile error.
struct OnDemand {
    bool enhanced = false;
    bool novell = false;
    bool microchannel = false;
    int dos_major = 0;
    // The digits after the point are read as a whole number: DOS "3.30" gives 30, while EMS "3.2"
    // gives 2 and not 20.
    int dos_minor = 0;
    int ems_major = 0;
    int ems_minor = 0;
    uint32_t main_kb = 0;
    uint32_t extended_kb = 0;
    uint32_t extended_free_kb = 0;
    uint32_t ems_pages = 0;
    uint32_t environment_bytes = 0;
    bool operator==(const OnDemand&) const = default;
};

std::ostream& operator<<(std::ostream& os, const OnDemand& f) {
    return os << "{kbd " << f.enhanced << ", novell " << f.novell << ", mca " << f.microchannel
              << ", dos " << f.dos_major << "." << f.dos_minor << ", ems " << f.ems_major << "."
              << f.ems_minor << ", main " << f.main_kb << ", ext " << f.extended_kb << "/"
              << f.extended_free_kb << ", pages " << f.ems_pages << ", env " << f.environment_bytes
              << "}";
}

TEST(OnDemandFacts, FromTheProfile) {
    // Keys that a case leaves out fall back to the profile defaults, which the EMS 3.2 row shows:
    // enhanced keyboard, DOS 6.22, 640 KB main, 3072 KB extended and 400 environment bytes.
    const struct {
        const char* name;
        std::string facts;
        OnDemand want;
    } cases[] = {
        {"a 640 KB machine without expanded memory",
         "dos_version = \"5.0\"\nenhanced_keyboard = false\nextended_kb = 0\n"
         "extended_free_kb = 0\nfree_environment_bytes = 160",
         {false, false, false, 5, 0, 0, 0, 640, 0, 0, 0, 160}},
        {"a networked Micro Channel machine with EMS 4.0",
         "dos_version = \"3.30\"\nnovell = true\nmicrochannel = true\nems_version = \"4.0\"\n"
         "ems_pages = 64\nconventional_kb = 512\nextended_kb = 3072\nextended_free_kb = 1024",
         {true, true, true, 3, 30, 4, 0, 512, 3072, 1024, 64, 400}},
        {"EMS 3.2",
         "ems_version = \"3.2\"\nems_pages = 8",
         {true, false, false, 6, 22, 3, 2, 640, 3072, 3072, 8, 400}},
    };
    for (const auto& c : cases) {
        OnDemand got;
        ServiceRun r;
        r.machine = Profile(c.facts, kComspecC);
        r.files = [](const fs::path& root) { fs::create_directories(root / "drive_d"); };
        r.hook = [&](kvx::Run& run) {
            got.enhanced = EnhancedKeyboard(run.pc);
            got.novell = NovellLoaded(run.pc);
            got.microchannel = MicroChannel(run.pc);
            got.dos_major = DosVersionNumber(run.pc).major;
            got.dos_minor = DosVersionNumber(run.pc).minor;
            got.ems_major = EmsVersionNumber(run.pc).major;
            got.ems_minor = EmsVersionNumber(run.pc).minor;
            got.main_kb = MainMemoryKb(run.pc);
            got.extended_kb = ExtendedMemoryPresentKb(run.pc);
            got.extended_free_kb = ExtendedMemoryAvailableKb(run.pc);
            got.ems_pages = ExpandedMemoryPagesActive(run.pc);
            got.environment_bytes = FreeEnvironmentBytes(run.pc);
        };
        const RunOutcome o = Go(r);
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.err;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The check writes the device-status request; without a driver the bytes land on the
// screen, and the cells and the cursor are put back either way.
TEST(AnsiCheck, FindsTheDriverAndRestoresTheScreen) {
    // On a screen of 80 by 25, a request of several bytes written from column 78 runs past the
    // right edge, and from the last cell it would also scroll, so restoring the cursor's row alone
    // would not be enough.
    for (const auto& [ansi, col, row] :
         {std::tuple{false, 78, 10}, std::tuple{false, 80, 25}, std::tuple{true, 78, 10}}) {
        // Starts as the wrong answer, so a run that never reaches the hook fails.
        bool found = !ansi;
        // Plain locals for the hook to capture, since some compilers refuse to capture structured
        // bindings.
        const int at_col = col;
        const int at_row = row;
        bool same_cells = false;
        bool same_cursor = false;
        ServiceRun r;
        r.machine = Profile(ansi ? "ansi = true" : "ansi = false", kComspecC);
        r.files = [](const fs::path& root) { fs::create_directories(root / "drive_d"); };
        r.hook = [&](kvx::Run& run) {
            kit::MoveCursorAbsolute(run.screen, at_col, at_row);
            // Copied after the cursor is placed and before the check, so the test's own move is
            // not counted as a change.
            const kit::Grid before = run.screen.grid;
            const kit::CursorState cursor = kit::SaveCursor(run.screen);
            found = AnsiCheck(run);
            same_cells = run.screen.grid == before;
            same_cursor = kit::SaveCursor(run.screen) == cursor;
        };
        Go(r);
        EXPECT_EQ(found, ansi);
        EXPECT_TRUE(same_cells) << ansi << " " << col << "," << row;
        EXPECT_TRUE(same_cursor) << ansi << " " << col << "," << row;
    }
}

}  // namespace
}  // namespace kvx::e2e

// Whole runs of IF conditions on machine profiles: every test keyword, every kind of
// comparison and every script error of conditions, each as a script whose IF decides the
// exit message, plus the machine figures that number assignments store.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "core/variables.h"
#include "platform/guarded.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using e2e::RunOutcome;

// The machine of a case: profile lines before the tables (facts), drive tables after the
// fixed drive C:, and files or folders (ending in "/") to create below the run's folder.
struct Machine {
    // Written at the top of machine.toml. In TOML a key after a table header belongs to that
    // table, so these top-level keys have to come before `[environment]` in `kDriveC`.
    std::string facts{};
    // Appended after the `[drives.C]` table, so the text has to open with a table header of its
    // own; a bare key here would become a setting of drive C:.
    std::string drives{};
    // Paths are relative to the run's temporary folder, not DOS paths: "drive_c/README.TXT" is
    // seen by the script as C:\README.TXT. An entry must not be empty, since its last character is
    // read.
    std::vector<std::string> files{};
};

// Part of each machine file that `RunScript` writes. The byte figures are fixed so that cases can
// compare against exact numbers, such as 2345678 free. COMSPEC is in single quotes because TOML
// then leaves the backslash alone.
constexpr std::string_view kDriveC = R"(
[environment]
COMSPEC = 'C:\COMMAND.COM'

[drives.C]
kind = "fixed"
path = "drive_c"
free_bytes = 2345678
total_bytes = 20000000
)";

// Compares whole lines, case included, so a wanted "1" or "held" is not found inside a longer
// line. Lines are split at "\n"; a "\r" before it would stay in the line and prevent the match.
bool OutputHasLine(const std::string& out, const std::string& wanted) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == wanted) return true;
    }
    return false;
}

// Builds a new folder, script and machine file for one run, then plays `keys` into it. `prepare`
// goes in as the `before_loop` hook, to set up state that the script cannot, and `after` as the
// `after_run` hook, to look at the `Run` itself. The temporary folder object lives until this
// function returns, so the files are still there when `after` looks.
RunOutcome RunScript(const Machine& machine, const std::string& script,
                     const std::function<void(Run&)>& prepare, const std::string& keys,
                     const std::function<void(Run&)>& after = nullptr) {
    e2e::TempDir temp;
    e2e::RunSetup setup = e2e::PrepareRun(temp.path);
    e2e::WriteFile(setup.install_dir / "SCRIPT.INF", script);
    // `kDriveC` names this folder as the path of C:, so it is made even when the machine lists no
    // files.
    fs::create_directories(temp.path / "drive_c");
    for (const std::string& file : machine.files) {
        // The trailing slash is what makes an empty directory possible: "drive_c/EMPTY/" creates
        // the folder and puts nothing into it.
        if (file.back() == '/') {
            fs::create_directories(temp.path / file);
        } else {
            e2e::WriteFile(temp.path / file, "some bytes\r\n");
        }
    }
    // The order matters: facts first as top-level keys, then the fixed tables, then the additional
    // drives.
    e2e::WriteFile(temp.path / "machine.toml",
                   machine.facts + std::string(kDriveC) + machine.drives);
    setup.machine_file = temp.path / "machine.toml";
    setup.keys = keys;
    setup.before_loop = prepare;
    setup.after_run = after;
    return e2e::RunHeadless(setup);
}

// The script of a case: the setup lines, then the IF whose branches set the exit message.
std::string IfScript(const std::string& setup, const std::string& condition) {
    // `setup` has to be empty or end in "\n", or its last line and the IF would run together. Both
    // branches set a message, so a run stopped by a script error prints neither word and cannot
    // pass for a false condition.
    return setup + "IF " + condition +
           "\nSETEXITMESSAGETO held\nELSE\nSETEXITMESSAGETO failed\nENDIF\n";
}

// Counts "\n" characters, so a last line without one is not counted. For a setup text this is the
// number of lines before the IF, which puts the IF on line count + 1.
int LineCount(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// One condition and its expected result. The cases fill the fields by position, so a new field
// belongs at the end, or the existing lists change their meaning.
struct IfCase {
    std::string condition;
    bool holds = false;
    Machine machine{};
    std::string setup{};  // script lines before the IF, each ending in "\n"
    // Runs before the script starts, so what it sets in the `Run` is already in place when the IF
    // is reached.
    std::function<void(Run&)> prepare{};
    std::string keys{};  // for the closing reminders of changed system files
};

// Gives each case a run of its own, so variables, queued files and flags do not carry over to the
// next one. A failed case is reported and the loop goes on, so one pass shows all the wrong
// conditions.
void ExpectCases(const std::vector<IfCase>& cases) {
    for (const IfCase& c : cases) {
        const RunOutcome outcome =
            RunScript(c.machine, IfScript(c.setup, c.condition), c.prepare, c.keys);
        // A false condition must print "failed" from the ELSE branch; the mere absence of "held"
        // is not enough.
        const std::string expected = c.holds ? "held" : "failed";
        EXPECT_TRUE(OutputHasLine(outcome.out, expected))
            << "IF " << c.condition << " should have " << expected << "; status " << outcome.status
            << ", output: " << outcome.out << outcome.err;
    }
}

// A: is the installer's folder; B: a second diskette drive.
constexpr std::string_view kFloppyB = R"(
[drives.B]
kind = "floppy"
media = ["disk1"]
)";

// Covers upper and lower case, wildcards and absent drives. GO.BAT is in C:\BATCH, so
// C:\BATCH\*.BAT finds it and C:\*.BAT does not: the search does not go down into subfolders. The
// absent drive Q: and the impossible drive 1: make the condition false instead of stopping the
// script.
TEST(ConditionRuns, FileAndDirectoryTests) {
    const Machine files{.files = {"drive_c/README.TXT", "drive_c/SUB/INNER.DAT", "drive_c/EMPTY/",
                                  "drive_c/BATCH/GO.BAT"}};
    ExpectCases({
        {"FILEEXISTS C:\\README.TXT", true, files},
        {"fileexists c:\\readme.txt", true, files},
        {"FILEEXISTS C:\\MISSING.TXT", false, files},
        {"FILEEXISTS C:\\BATCH\\*.BAT", true, files},
        {"FILEEXISTS C:\\*.BAT", false, files},
        {"FILEEXISTS C:\\SUB", false, files},  // directories are not files
        {"FILEEXISTS Q:\\README.TXT", false, files},
        {"DIRECTORYEXISTS C:\\SUB", true, files},
        {"DIRECTORYEXISTS C:\\", true, files},
        {"DIRECTORYEXISTS C:\\NOWHERE", false, files},
        {"DIRECTORYEXISTS C:\\README.TXT", false, files},
        {"DIRECTORYISEMPTY C:\\EMPTY", true, files},
        {"DIRECTORYISEMPTY C:\\SUB", false, files},
        {"DIRECTORYALLOWABLE C:\\NEW\\SUB", true, files},
        {"DIRECTORYALLOWABLE 1:\\NEW", false, files},
    });
}

// The target C:\NEW\SUB needs two levels that do not exist yet. The answer must be yes, and
// afterwards neither the new directory nor a test file may be left on the drive.
TEST(ConditionRuns, DirectoryAllowableLeavesNothingBehind) {
    // Both flags start as true, the failing value, so the test also fails when the hook never
    // runs.
    bool new_directory = true;
    bool test_file = true;
    const auto look = [&](kvx::Run& run) {
        new_directory = DirectoryExists(run, "C:\\NEW");
        // The pattern looks in the root of C: alone. A file left further down, below C:\NEW, would
        // show up through the directory check above instead.
        test_file = FileExists(run, "C:\\*.7X3");
    };
    const RunOutcome outcome =
        RunScript({}, IfScript("", "DIRECTORYALLOWABLE C:\\NEW\\SUB"), nullptr, "", look);
    EXPECT_TRUE(OutputHasLine(outcome.out, "held")) << outcome.out << outcome.err;
    EXPECT_FALSE(new_directory);
    EXPECT_FALSE(test_file);
}

// Cases without a machine use the default profile, which these expectations show to be an 80386
// with VGA, coprocessor and enhanced keyboard. Processor and adapter keywords ask for that very
// kind, not for "at least": 80286 is false on the 80386, EGA is false on VGA, and HGC is false on
// an HGC Plus.
TEST(ConditionRuns, ProcessorAdapterAndMachineFacts) {
    const Machine m286{.facts = "processor = \"80286\"\ncoprocessor = false\n"};
    const Machine hgc_plus{.facts = "video = \"HGC Plus\"\nvideo_mode = 7\n"};
    const Machine incolor{.facts = "video = \"Hercules InColor\"\n"};
    const Machine bare{.facts = "enhanced_keyboard = false\n"};
    // Switches on the shell, bus and ANSI facts together but adds no drive, so NETWORK, WINDOWS
    // and OS2 can be shown to stay false beside them.
    const Machine extras{.facts = "novell = true\nmicrochannel = true\nansi = true\n"};
    ExpectCases({
        {"80386", true},
        {"80286", false},
        {"80286", true, m286},
        {"80386", false, m286},
        {"808X", false, m286},
        {"8018X", true, {.facts = "processor = \"8018X\"\n"}},
        {"808X", true, {.facts = "processor = \"808X\"\n"}},
        {"VGA", true},
        {"EGA", false},
        {"EGA", true, {.facts = "video = \"EGA\"\n"}},
        {"CGA", true, {.facts = "video = \"CGA\"\n"}},
        {"MCGA", true, {.facts = "video = \"MCGA\"\n"}},
        {"PGC", true, {.facts = "video = \"PGC\"\n"}},
        {"MDA", true, {.facts = "video = \"MDA\"\nvideo_mode = 7\n"}},
        {"HGCPLUS", true, hgc_plus},
        {"HGC", false, hgc_plus},
        {"HERCULESINCOLOR", true, incolor},
        {"HGCPLUS", false, incolor},
        {"MATHCOPROCESSORPRESENT", true},
        {"MATHCOPROCESSORPRESENT", false, m286},
        {"ENHANCEDKEYBOARD", true},
        {"ENHANCEDKEYBOARD", false, bare},
        {"NOVELLLOADED", false},
        {"NOVELLLOADED", true, extras},
        {"MICROCHANNEL", false},
        {"MICROCHANNEL", true, extras},
        {"ANSILOADED", false},
        {"ANSILOADED", true, extras},
        // A NetWare shell without network drive letters is no network.
        {"NETWORK", false, extras},
        {"NETWORK",
         true,
         {.drives = "[drives.N]\nkind = \"network\"\npath = \"net\"\n", .files = {"net/"}}},
        {"WINDOWS", false, extras},
        {"OS2", false, extras},
    });
}

// One machine with a drive of each kind, so that each keyword is tried on a drive that fits and on
// one that does not. An absent letter or a digit gives false here, while the space figures treat
// the same drives as a script error.
TEST(ConditionRuns, DriveTests) {
    // The tables are joined as text, each starting with its own header. Each folder that a table
    // names is also listed in `files`, because `RunScript` creates no drive folder but that of C:
    // by itself.
    const Machine drives{.drives = std::string(kFloppyB) +
                                   "[drives.N]\nkind = \"network\"\npath = \"net\"\n"
                                   "[drives.R]\nkind = \"ram\"\npath = \"ram\"\n"
                                   "[drives.E]\nkind = \"bernoulli\"\npath = \"bern\"\n",
                         .files = {"disk1/", "net/", "ram/", "bern/"}};
    ExpectCases({
        {"DRIVEISPRESENT C", true, drives},
        {"DRIVEISPRESENT c", true, drives},
        {"DRIVEISPRESENT Q", false, drives},
        {"DRIVEISPRESENT 1", false, drives},
        {"DRIVEISREMOVEABLE A", true, drives},
        {"DRIVEISREMOVEABLE B", true, drives},
        {"DRIVEISREMOVEABLE C", false, drives},
        {"DRIVEISREMOTE N", true, drives},
        {"DRIVEISREMOTE C", false, drives},
        {"DRIVEISREMOTE 1", false, drives},
        {"DRIVEISRAM R", true, drives},
        {"DRIVEISRAM C", false, drives},
        {"DRIVEISBERNOULLI E", true, drives},
        {"DRIVEISBERNOULLI C", false, drives},  // hard disks do not count
        {"DRIVEISBERNOULLI Q", false, drives},
        {"NETWORK", true, drives},
    });
}

// Runs the media tests on drive B: in four states: empty, holding a file, write-protected and
// failing on open.
TEST(ConditionRuns, MediaTests) {
    const Machine empty_disk{.drives = std::string(kFloppyB), .files = {"disk1/"}};
    const Machine full_disk{.drives = std::string(kFloppyB), .files = {"disk1/SETUP.EXE"}};
    // The added key counts for drive B: because `[drives.B]` is the last table open at that point.
    // If `kFloppyB` ever ended with another table, the key would land there.
    const Machine protected_disk{.drives = std::string(kFloppyB) + "write_protected = true\n",
                                 .files = {"disk1/"}};
    // The drive and its folder exist, but opening on B: is made to fail with critical error 12.
    // MEDIAISFORMATTED must turn that failure into false and let the script go on.
    const Machine unformatted{
        .drives =
            std::string(kFloppyB) + "\n[[faults]]\ndrive = \"B\"\nop = \"open\"\ncritical = 12\n",
        .files = {"disk1/"}};
    // The empty and the write-protected disk differ in one key alone, so the two
    // DIRECTORYALLOWABLE results show that the answer depends on being able to write.
    ExpectCases({
        {"MEDIAISEMPTY B", true, empty_disk},
        {"MEDIAISEMPTY B", false, full_disk},
        {"MEDIAISEMPTY C", false, {.files = {"drive_c/CONFIG.SYS"}}},
        {"MEDIAISWRITEPROTECTED B", true, protected_disk},
        {"MEDIAISWRITEPROTECTED B", false, empty_disk},
        {"MEDIAISFORMATTED B", true, empty_disk},
        {"MEDIAISFORMATTED B", false, unformatted},
        {"MEDIAISFORMATTED 1", false, empty_disk},
        {"DIRECTORYALLOWABLE B:\\NEW", true, empty_disk},
        {"DIRECTORYALLOWABLE B:\\NEW", false, protected_disk},
    });
}

// The flags are set directly on the run, since these scripts change no files. BOOTFILESMODIFIED is
// true for CONFIG.SYS or AUTOEXEC.BAT alone and false when just WIN.INI and a text file have
// changed.
TEST(ConditionRuns, ModifiedFilesAndLibrary) {
    // Changed system files bring up the closing reminders, each waiting for a key.
    const std::string kReminderKeys = "<Enter> <Enter> <Enter>";
    const auto config_changed = [](kvx::Run& run) { run.files_modified.config_sys = true; };
    const auto autoexec_changed = [](kvx::Run& run) { run.files_modified.autoexec_bat = true; };
    // Sets both flags that do not belong to boot files, so one hook serves the two positive cases
    // and the negative BOOTFILESMODIFIED case.
    const auto others_changed = [](kvx::Run& run) {
        run.files_modified.win_ini = true;
        run.files_modified.text_file = true;
    };
    // Puts two names into the catalogue directly, so no library file is needed. The case without
    // this hook must find no README.TXT.
    const auto library = [](kvx::Run& run) {
        for (const char* name : {"README.TXT", "SETUP.EXE"}) {
            library::FileEntry entry;
            entry.record.name = name;
            // The number is taken before the entry is added, hence the + 1: starting from an empty
            // catalogue, the two entries become 1 and 2.
            entry.entry_number = static_cast<uint32_t>(run.catalogue.file_entries.size() + 1);
            run.catalogue.file_entries.push_back(entry);
        }
    };
    ExpectCases({
        {"CONFIGSYSMODIFIED", false},
        {"CONFIGSYSMODIFIED", true, {}, "", config_changed, kReminderKeys},
        {"AUTOEXECBATMODIFIED", false, {}, "", config_changed, kReminderKeys},
        {"AUTOEXECBATMODIFIED", true, {}, "", autoexec_changed, kReminderKeys},
        {"BOOTFILESMODIFIED", false},
        {"BOOTFILESMODIFIED", true, {}, "", config_changed, kReminderKeys},
        {"BOOTFILESMODIFIED", true, {}, "", autoexec_changed, kReminderKeys},
        {"BOOTFILESMODIFIED", false, {}, "", others_changed, kReminderKeys},
        {"WININIMODIFIED", true, {}, "", others_changed, kReminderKeys},
        {"TEXTFILEMODIFIED", true, {}, "", others_changed, kReminderKeys},
        {"WININIMODIFIED", false, {}, "", config_changed, kReminderKeys},
        {"FILEISINLIBRARY README.TXT", true, {}, "", library},
        {"FILEISINLIBRARY readme.txt", true, {}, "", library},  // the pattern is upper-cased
        {"FILEISINLIBRARY *.EXE", true, {}, "", library},
        {"FILEISINLIBRARY *.COM", false, {}, "", library},
        {"FILEISINLIBRARY README.TXT", false},
    });
}

// Covers yes/no, string, directory and drive variables, which take = and <> but no ordering;
// `ScriptErrorsStopOnTheIfLine` has the refused operators. Unset variables have values too:
// [YESORNO1] equals N, and strings and directories equal BLANKSTRING. Case is ignored in values
// and in variable names.
TEST(ConditionRuns, TextComparisons) {
    // In the CONTAINS cases with commas, the result follows the item after the last comma, and
    // parentheses count as ordinary characters. "SYSTEM)" is not in C:\WINDOWS\SYSTEM but is in
    // C:\WINDOWS\SYSTEM), and (DOS,SYSTEM,C:) is false because of "C:)", although SYSTEM is there.
    ExpectCases({
        {"[YESORNO1] = N", true},
        {"[YESORNO1] = n", true},
        {"[YESORNO1] = Y", false},
        {"[YESORNO1] <> Y", true},
        {"[YESORNO2] = y", true, {}, "[YESORNO2] := yes\n"},
        {"[YESORNO1] = Y GOTO [POINT1]", false},  // false: the rest is never looked at
        {"[STRING1] = hello world", true, {}, "[STRING1] := Hello World\n"},
        {"[STRING1] = hello", false, {}, "[STRING1] := Hello World\n"},
        {"[STRING1] <> hello", true, {}, "[STRING1] := Hello World\n"},
        {"[STRING1] = BLANKSTRING", true},
        {"[STRING1] = blankstring", true},
        {"[STRING1] <> BLANKSTRING", false},
        {"[STRING1] = BLANKSTRING", false, {}, "[STRING1] := x\n"},
        {"[STRING1] CONTAINS LO,WO", true, {}, "[STRING1] := Hello World\n"},
        {"[DIR1] CONTAINS (WINDOWS,SYSTEM)", false, {}, "[DIR1] := C:\\WINDOWS\\SYSTEM\n"},
        {"[DIR1] CONTAINS (WINDOWS,SYSTEM)", true, {}, "[DIR1] := C:\\WINDOWS\\SYSTEM)\n"},
        {"[DIR1] CONTAINS WINDOWS,SYSTEM", true, {}, "[DIR1] := C:\\WINDOWS\\SYSTEM\n"},
        {"[DIR1] contains windows", true, {}, "[DIR1] := C:\\WINDOWS\\SYSTEM\n"},
        {"[DIR1] CONTAINS (DOS,SYSTEM,C:)", false, {}, "[DIR1] := C:\\WINDOWS\\SYSTEM\n"},
        {"[DIR1] = c:\\windows", true, {}, "[DIR1] := C:\\WINDOWS\n"},
        {"[DIR1] = BLANKSTRING", true},
        {"[DIR2] <> BLANKSTRING", true, {}, "[DIR2] := C:\\X\n"},
        {"[InstallationDirectory] = c:\\tool", true, {}, "[InstallationDirectory] := C:\\TOOL\n"},
        {"[INSTALLATIONDIRECTORY] <> C:\\TOOL", false, {}, "[InstallationDirectory] := c:\\tool\n"},
        {"[BootDrive] = c", true},
        {"[BootDrive] = D", true, {}, "[BootDrive] := d\n"},
        {"[InstallFromDrive] = A", true},
        {"[InstallFromDrive] <> B", true},
        // A second mention of a variable on the right is replaced by its value.
        {"[STRING1] = [STRING2]", true, {}, "[STRING1] := abc\n[STRING2] := ABC\n"},
    });
}

TEST(ConditionRuns, VersionComparisons) {
    const Machine dos330{.facts = "dos_version = \"3.30\"\n"};
    const Machine ems40{.facts = "ems_version = \"4.0\"\nems_pages = 64\n"};
    const Machine ems32{.facts = "ems_version = \"3.2\"\nems_pages = 16\n"};
    ExpectCases({
        {"DOSVERSION >= 3", true, dos330},
        {"DOSVERSION = 3.3", true, dos330},
        {"DOSVERSION = 3.30", true, dos330},
        {"DOSVERSION > 3.3", false, dos330},
        {"DOSVERSION < 3.31", true, dos330},
        {"DOSVERSION <= 3", false, dos330},
        {"OSVERSION > 6.2", true},  // 6.22 read as a real number
        {"dosversion < 4", false},
        {"DOSVERSION >= 5.0", true},
        {"EMSVERSION = 0", true},
        {"EMSVERSION >= 4", true, ems40},
        {"EMSVERSION = 3.2", true, ems32},
        {"EMSVERSION > 3.2", false, ems32},
    });
}

// Covers number variables and the keywords that stand for a figure. The right side may have
// thousands separators, so 1,500 equals 1500, and "- 5" with a space is stored as minus five,
// which is below -3. Boundary pairs such as 5 > 5 and 5 >= 5 tell the strict operators from the
// others.
TEST(ConditionRuns, NumberComparisons) {
    // Each figure differs from the default that the neighbouring cases expect, and extended memory
    // present (1024) differs from available (256), so a mix-up of the two would show.
    const Machine memory{.facts =
                             "conventional_kb = 512\nextended_kb = 1024\nextended_free_kb = "
                             "256\nfree_environment_bytes = 1234\nems_version = "
                             "\"4.0\"\nems_pages = 64\n"};
    // Replaces the starting status, which the cases show to equal both DONTCARE and 1, so the same
    // comparison with DONTCARE turns false.
    const auto finished = [](kvx::Run& run) {
        run.settings.completion_status = CompletionStatus::Finished;
    };
    // Two queued files of whole clusters and one that is not queued.
    const auto queue_two = [](kvx::Run& run) {
        // The queued files give 2048 + 4096 = 6144. With 100 bytes of additional space the sum is
        // 6244, which the case writes as 6,244. The file of 1000 bytes must add nothing.
        uint32_t sizes[] = {2048, 1000, 4096};
        for (uint32_t size : sizes) {
            library::FileEntry entry;
            entry.record.name = "F" + std::to_string(size) + ".DAT";
            entry.record.original_size = size;
            // Zero means not queued. Leaving out the middle file shows that the sum skips entries
            // instead of stopping at the first one that is not queued.
            entry.record.queued_handling = size == 1000 ? 0 : 1;
            entry.entry_number = static_cast<uint32_t>(run.catalogue.file_entries.size() + 1);
            run.catalogue.file_entries.push_back(entry);
        }
    };
    ExpectCases({
        {"[NUMBER1] > 5", true, {}, "[NUMBER1] := 7\n"},
        {"[NUMBER1] > 5", false, {}, "[NUMBER1] := 5\n"},
        {"[NUMBER1] >= 5", true, {}, "[NUMBER1] := 5\n"},
        {"[NUMBER1] = 0", true},  // an empty number reads 0
        {"[NUMBER1] = 1,500", true, {}, "[NUMBER1] := 1500\n"},
        {"[NUMBER1] < -3", true, {}, "[NUMBER1] := - 5\n"},
        {"[NUMBER1] <> [NUMBER2]", true, {}, "[NUMBER1] := 1\n[NUMBER2] := 2\n"},
        {"[NUMBER1] = CENTERIT", true, {}, "[NUMBER1] := 255\n"},
        {"[NUMBER1] = 2345678", true, {}, "[NUMBER1] := FREESPACEONDRIVE C\n"},
        {"[KORVANEXEXITCODE] = 0", true},
        {"MAINMEMORY = 640", true},
        {"MAINMEMORY < 640", true, memory},
        {"COMPLETIONSTATUS = DONTCARE", true},
        {"COMPLETIONSTATUS = 1", true},
        {"COMPLETIONSTATUS <> UNFINISHED", true},
        {"COMPLETIONSTATUS = FINISHED", true, {}, "", finished},
        {"COMPLETIONSTATUS = DONTCARE", false, {}, "", finished},
        {"MEDIACOUNT = 0", true},
        {"FREESPACEONDRIVE C > 1,000,000", true},
        {"FREESPACEONDRIVE C > 3,000,000", false},
        {"FREESPACEONDRIVE c = 2345678", true},
        {"TOTALSPACEONDRIVE C = 20,000,000", true},
        // A drive the table calls present but DOS does not know has no figures: -1.
        {"FREESPACEONDRIVE Q = -1", true, {}, "DEFINEDRIVE Q FIXED\n"},
        {"TOTALSPACEONDRIVE Q < 0", true, {}, "DEFINEDRIVE Q FIXED\n"},
        {"FREEENVIRONMENTBYTES = 400", true},
        {"FREEENVIRONMENTBYTES = 1234", true, memory},
        {"QUESIZE = 0", true},
        // The extra space counts only when something is queued. Queued files not installed
        // bring up a reminder at the end.
        {"QUESIZE = 0", true, {}, "[ADDITIONALSPACEREQUIRED] := 100\n"},
        {"QUESIZE = 6,244", true, {}, "[ADDITIONALSPACEREQUIRED] := 100\n", queue_two, "<Enter>"},
        {"QUESIZE = 6144", true, {}, "", queue_two, "<Enter>"},
        {"QUESIZE > 6144", false, {}, "", queue_two, "<Enter>"},
        {"DOSERRORCODE = 0", true},
        {"OSERRORCODE = 0", true},
        {"DOSEXITCODE = 0", true},
        {"OSEXITCODE <> 0", false},
        {"TEXTLINECOUNT = 0", true},
        {"EXTENDEDMEMORYPRESENT = 3072", true},
        {"EXTENDEDMEMORYPRESENT = 1024", true, memory},
        {"EXTENDEDMEMORYAVAILABLE = 256", true, memory},
        {"EXPANDEDMEMORYPAGESACTIVE = 0", true},
        {"EXPANDEDMEMORYPAGESACTIVE = 64", true, memory},
    });
}

// A condition that must stop the script, and the message it must show. `setup` lines move the IF
// down, which changes the line number expected on the screen.
struct ErrorCase {
    std::string condition;
    // The message without its indent and final full stop; the test adds both when it searches.
    std::string error;
    Machine machine{};
    std::string setup{};
    std::function<void(Run&)> prepare{};
};

// Each condition must show its message together with the line number of the IF, and neither branch
// may run. Some conditions are errors just because of the values: with [YESORNO1] set to Y the
// trailing GOTO is looked at and refused, while in `TextComparisons` the unset variable makes the
// same line simply false.
TEST(ConditionRuns, ScriptErrorsStopOnTheIfLine) {
    // Stores text that is no number straight into [NUMBER1], so that it is the comparison that
    // meets the bad value, not an assignment in the script.
    const auto bad_number = [](kvx::Run& run) { SetNumberValue(run.vars, 1, "12x"); };
    // The lone <Enter> of each run is for the error screen. FREESPACEONDRIVE Q is an error here
    // because nothing defines Q; after DEFINEDRIVE, the same test in `NumberComparisons` reads -1.
    const std::vector<ErrorCase> cases = {
        {"FILEEXISTS README.TXT", "FileExists requires a full path"},
        {"FILEEXISTS C:README.TXT", "FileExists requires a full path"},
        {"DIRECTORYISEMPTY \"C:\\MY DIR\"", "\" \" not allowed in directory names."},
        {"DIRECTORYISEMPTY SUB", "Please choose a full path (include \":\\\")"},
        {"DOSVERSION <> 3.3", "invalid comparison operator", {.facts = "dos_version = \"3.30\"\n"}},
        {"DOSVERSION = abc", "Dos, OS or EMS values"},
        {"EMSVERSION > 4x", "Dos, OS or EMS values"},
        {"DOSVERSION >= 3 GOTO [POINT1]", "misplaced \"if\" statement part"},
        {"[YESORNO1] = Y GOTO [POINT1]",
         "misplaced \"if\" statement part",
         {},
         "[YESORNO1] := Y\n"},
        {"[YESORNO1] > Y", "invalid comparison"},
        {"[InstallFromDrive] < B", "invalid comparison"},
        {"[BootDrive] >= C", "invalid comparison"},
        {"[DIR1] < C:\\", "unrecognized comparison request"},
        {"[STRING1] >= abc", "unrecognized comparison request"},
        {"[STRING1] CONTAINS BLANKSTRING", "unrecognized comparison request"},
        {"[YESORNO1] CONTAINS Y", "unrecognized comparison request"},
        {"SOMETHING ELSE", "unrecognized comparison request"},
        {"SOMETHING = 5", "unrecognized comparison request"},
        {"DOSVERSION CONTAINS 3", "unrecognized comparison request"},
        {"[NUMBER1] = 5", "invalid [NumberX] value", {}, "", bad_number},
        {"[NUMBER1] = abc", "comparison values"},
        {"MAINMEMORY > 64K", "comparison values"},
        {"[NUMBER1] CONTAINS 5", "invalid comparison operator"},
        // Without an operator the number variable is no protected subject: it is replaced by
        // its (empty) value, and 5 is left as the subject.
        {"[NUMBER1] 5", "unrecognized comparison request"},
        {"COMPLETIONSTATUS > DONTCARE", "invalid comparison operator"},
        {"FREESPACEONDRIVE CD > 5", "invalid drive"},
        {"FREESPACEONDRIVE Q > 5", "space check for an invalid drive"},
        {"TOTALSPACEONDRIVE C", "invalid comparison operator"},
    };
    for (const ErrorCase& c : cases) {
        const std::string script = IfScript(c.setup, c.condition);
        const RunOutcome outcome = RunScript(c.machine, script, c.prepare, "<Enter>");
        const std::string line =
            "On script line " + std::to_string(LineCount(c.setup) + 1) + " we had a problem:";
        // The three leading spaces and the full stop mark both ends of the message, so a longer
        // message that merely contains these words is not accepted.
        EXPECT_NE(outcome.FindScreen("   " + c.error + "."), nullptr)
            << "IF " << c.condition << "\n"
            << outcome.screen_log.substr(0, 2200);
        EXPECT_NE(outcome.FindScreen(line), nullptr) << "IF " << c.condition;
        // Either word would mean that the script went on past the faulty IF.
        EXPECT_FALSE(OutputHasLine(outcome.out, "held") || OutputHasLine(outcome.out, "failed"))
            << "IF " << c.condition;
    }
}

// The machine figures number assignments store, written with thousands separators.
struct AssignCase {
    // One script line without its "\n", which the test adds. It has to assign to [NUMBER2], the
    // variable that is read back.
    std::string statement;
    // The exact text held by the variable, commas included, not its numeric value.
    std::string stored;
    Machine machine{};
};

// Reads the variable itself after the run, because the grouping is a matter of the stored text
// that a comparison would not show: `NumberComparisons` finds 2345678 equal to the same free
// space.
TEST(ConditionRuns, MachineFiguresAssignedWithGroups) {
    // Drive D: has 2147483647 bytes free. Grouped as 2,147,483,647 that is thirteen characters,
    // one more than fits, while 20,000,000 needs just ten.
    const Machine big{.facts =
                          "conventional_kb = 640\nextended_kb = 15360\nextended_free_kb = "
                          "14336\nfree_environment_bytes = 1234\nems_version = "
                          "\"4.0\"\nems_pages = 2048\n",
                      .drives =
                          "[drives.D]\nkind = \"fixed\"\npath = \"drive_d\"\n"
                          "free_bytes = 2147483647\n",
                      .files = {"drive_d/"}};
    const std::vector<AssignCase> cases = {
        {"[NUMBER2] := FREESPACEONDRIVE C", "2,345,678"},
        {"[NUMBER2] := FREESPACEONDRIVE c:", "2,345,678"},
        {"[NUMBER2] := TOTALSPACEONDRIVE C", "20,000,000"},
        // Grouped, the largest figure would not fit twelve characters: it keeps its digits.
        {"[NUMBER2] := FREESPACEONDRIVE D", "2147483647", big},
        {"[NUMBER2] := FREEENVIRONMENTBYTES", "400"},
        {"[NUMBER2] := FREEENVIRONMENTBYTES", "1,234", big},
        {"[NUMBER2] := EXTENDEDMEMORYPRESENT", "15,360", big},
        {"[NUMBER2] := EXTENDEDMEMORYAVAILABLE", "14,336", big},
        {"[NUMBER2] := MAINMEMORY", "640", big},
        {"[NUMBER2] := EXPANDEDMEMORYPAGESACTIVE", "2,048", big},
        {"[NUMBER2] := EXPANDEDMEMORYPAGESACTIVE", "0"},
    };
    for (const AssignCase& c : cases) {
        // A marker that no case expects, so a run that ends without calling the hook fails with a
        // readable value.
        std::string stored = "(not run)";
        const auto read_back = [&](kvx::Run& run) { stored = NumberValue(run.vars, 2); };
        const RunOutcome outcome = RunScript(c.machine, c.statement + "\n", nullptr, "", read_back);
        EXPECT_EQ(stored, c.stored) << c.statement << "; status " << outcome.status;
    }
}

// The space figures of an absent drive, or of no drive at all, stop the assignment.
TEST(ConditionRuns, SpaceFigureOfAnAbsentDriveIsAScriptError) {
    // Three ways to name no usable drive: a letter without a drive, no letter at all, and a digit.
    // All three must end in the same message.
    for (const char* statement :
         {"[NUMBER2] := FREESPACEONDRIVE Q", "[NUMBER2] := TOTALSPACEONDRIVE",
          "[NUMBER2] := TOTALSPACEONDRIVE 1"}) {
        // The marker matters here because the expected value is the empty string: if `stored`
        // started out empty, the last check would pass even when the hook never ran.
        std::string stored = "(not run)";
        const auto read_back = [&](kvx::Run& run) { stored = NumberValue(run.vars, 2); };
        const RunOutcome outcome =
            RunScript({}, std::string(statement) + "\nSETEXITMESSAGETO done\n", nullptr, "<Enter>",
                      read_back);
        EXPECT_NE(outcome.FindScreen("   space check for an invalid drive."), nullptr)
            << statement << "\n"
            << outcome.screen_log.substr(0, 2200);
        EXPECT_NE(outcome.FindScreen("On script line 1 we had a problem:"), nullptr) << statement;
        // The second script line would print "done", so its absence shows that the error ended the
        // script and did not just skip the assignment.
        EXPECT_FALSE(OutputHasLine(outcome.out, "done")) << statement;
        // The failed assignment must leave the variable as it was, with no 0 or -1 stored as a
        // figure.
        EXPECT_EQ(stored, "") << statement;
    }
}

// Follows one stored text, "2,345,678", through two readers. The IF and the + 1 take it as
// 2345678, so [NUMBER3] becomes 2345679. INCREMENTNUMBER does not accept the commas and counts
// from 0, so [NUMBER2] ends as 1.
TEST(ConditionRuns, GroupedFigureReadsBackAsANumber) {
    std::string stored;
    const auto read_back = [&](kvx::Run& run) { stored = NumberValue(run.vars, 3); };
    // The grouped free space compares as a number; INCREMENTNUMBER reads plain digits only.
    const std::string script =
        "[NUMBER2] := FREESPACEONDRIVE C\n"
        "IF [NUMBER2] = 2345678\n[NUMBER3] := [NUMBER2] + 1\nENDIF\n"
        "INCREMENTNUMBER [NUMBER2]\nSETEXITMESSAGETO [NUMBER2]\n";
    const RunOutcome outcome = RunScript({}, script, nullptr, "", read_back);
    // This value also proves that the IF held, since the assignment to [NUMBER3] is inside it.
    EXPECT_EQ(stored, "2345679");
    // Needs the whole-line match: a 1 within another number must not count. A result of 3 would
    // mean that the digits before the first comma had been read.
    EXPECT_TRUE(OutputHasLine(outcome.out, "1")) << outcome.out;
}

}  // namespace
}  // namespace kvx

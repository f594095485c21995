// RUN, DOSCOMMAND and EXITTODOS in whole runs: a program the profile maps to a host
// command, a real DOS program in DOSBox, DOS's own commands through DOSBox, a missing
// program, the window and the restored screen, and the results in DOSERRORCODE and
// DOSEXITCODE.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/run.h"
#include "platform/programs.h"
#include "platform/vpc/machine.h"
#include "tests/e2e/mtools.h"
#include "tests/platform/services_fixture.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

std::string Screen(const RunOutcome& o) {
    std::string text;
    if (const Snapshot* s = o.Last()) {
        for (const std::string& row : s->rows) text += row + "\n";
    }
    return text;
}

// A host script that stands in for a DOS program.
void HostScript(const fs::path& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// A tiny DOS program: prints "HELLO FROM DOS" and ends with exit code 7 (INT 21h
// functions 09h and 4Ch).
const std::string kHelloCom = std::string(
    "\xB4\x09\xBA\x0C\x01\xCD\x21\xB8\x07\x4C\xCD\x21"
    "HELLO FROM DOS\r\n$",
    30);

// Prints the volume label of drive B: (INT 21h function 4Eh with the label attribute 08h,
// the name from the DTA up to its zero, then function 09h) and ends with exit code 0.
const std::string kLabelCom =
    std::string(
        "\xB4\x1A\xBA\x32\x01\xCD\x21\xB4\x4E\xB9\x08\x00\xBA\x2B\x01\xCD\x21\x72\x13"
        "\xBE\x50\x01\xAC\x3C\x00\x75\xFB\xC6\x44\xFF\x24\xB4\x09\xBA\x50\x01\xCD\x21"
        "\xB8\x00\x4C\xCD\x21"
        "B:\\*.*\0",
        50) +
    std::string(128, '\0');

// The results as the exit message shows them.
constexpr std::string_view kReport =
    "[NUMBER1] := DOSERRORCODE\n[NUMBER2] := DOSEXITCODE\n"
    "SETEXITMESSAGETO \"error [NUMBER1] exit [NUMBER2]\"\n";

std::string Machine(const std::string& programs) {
    return std::string(kBaseMachine) + "\n[programs]\n" + programs;
}

// Keeps the DOSBox choice of a test and puts the process's back afterwards.
struct DosBoxChoice {
    std::optional<std::string> old;
    explicit DosBoxChoice(const char* value) {
        if (const char* v = std::getenv(std::string(kDosBoxVariable).c_str())) old = v;
        if (value == nullptr) {
            unsetenv(std::string(kDosBoxVariable).c_str());
        } else {
            setenv(std::string(kDosBoxVariable).c_str(), value, 1);
        }
    }
    ~DosBoxChoice() {
        if (old) {
            setenv(std::string(kDosBoxVariable).c_str(), old->c_str(), 1);
        } else {
            unsetenv(std::string(kDosBoxVariable).c_str());
        }
    }
};

TEST(Run, ProgramNeedsAnExtension) {
    ServiceRun r;
    r.keys = "x";
    r.script = "RUN SETUP\nSETEXITMESSAGETO went on\n";
    const RunOutcome o = Go(r);
    EXPECT_EQ(ScreensWith(o, "Run instruction requires file extension .COM or .EXE."), 1);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
}

// A mapped program runs in the host folder of the DOS current directory with the
// parameters as its arguments; its output is in the framed window in attribute 7, and
// after the key the screen is as it was. Its exit code is DOSEXITCODE.
TEST(Run, MappedProgramOutputAndExitCode) {
    TempDir temp;
    ServiceRun r;
    r.machine = Machine("'C:\\APP\\CFG.EXE' = \"./cfg.sh\"\n");
    r.keys = "<Enter>";
    r.script =
        "CHANGEDIRECTORYTO C:\\APP\nRUN C:\\APP\\CFG.EXE /fast  two\n" + std::string(kReport);
    r.files = [](const fs::path& root) {
        fs::create_directories(root / "drive_c" / "APP");
        HostScript(root / "cfg.sh",
                   "echo \"hello from host $1 $2\"\nbasename \"$(pwd)\"\nexit 3\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("error 0 exit 3"), std::string::npos) << o.out;
    const Snapshot* window = o.FindScreen("Press a key to return to the installer.");
    ASSERT_NE(window, nullptr) << Screen(o);
    EXPECT_EQ(window->rows[15 - 1].rfind("    ┌─", 0), 0u) << window->rows[15 - 1];
    EXPECT_TRUE(o.ScreenHas(*window, "C:\\APP\\CFG.EXE"));  // the title
    EXPECT_NE(window->rows[16 - 1].find("│hello from host /fast two"), std::string::npos)
        << window->rows[16 - 1];
    EXPECT_NE(window->rows[17 - 1].find("│APP"), std::string::npos) << window->rows[17 - 1];
    EXPECT_EQ(window->attrs[16 - 1].substr(5 * 2, 2), "07");
    const Snapshot* exit = o.Last();
    ASSERT_NE(exit, nullptr);
    EXPECT_FALSE(o.ScreenHas(*exit, "hello from host"));
    EXPECT_FALSE(o.ScreenHas(*exit, "Press a key to return"));
}

// Conditions read the same results.
TEST(Run, ConditionsSeeTheResults) {
    ServiceRun r;
    r.machine = Machine("'C:\\APP\\CFG.EXE' = \"./cfg.sh\"\n");
    r.script =
        "RUN C:\\APP\\CFG.EXE QUIETLY\n"
        "IF DOSEXITCODE = 3\nIF OSERRORCODE = 0\nSETEXITMESSAGETO both hold\nENDIF\nENDIF\n";
    r.files = [](const fs::path& root) { HostScript(root / "cfg.sh", "exit 3\n"); };
    const RunOutcome o = Go(r);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("both hold"), std::string::npos) << o.out;
}

// QUIETLY draws no frame and waits for no key; NOPROMPT keeps the frame without the
// wait. A colour word and two positions give the frame's attribute and corners.
TEST(Run, QuietlyNoPromptAndTheWindowWords) {
    TempDir temp;
    ServiceRun r;
    r.machine = Machine("'C:\\APP\\CFG.EXE' = \"./cfg.sh\"\n");
    r.script =
        "RUN C:\\APP\\CFG.EXE QUIETLY\n"
        "RUN C:\\APP\\CFG.EXE NOPROMPT\n"
        "RUN C:\\APP\\CFG.EXE WHITEONBLUE @XY(10,5) @XY(50,12)\n" +
        std::string(kReport);
    r.keys = "<Enter>";
    r.files = [](const fs::path& root) {
        fs::create_directories(root / "drive_c" / "APP");
        HostScript(root / "cfg.sh", "echo ran\nexit 1\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("error 0 exit 1"), std::string::npos) << o.out;
    EXPECT_EQ(ScreensWith(o, "Press a key to return to the installer."), 1);
    const Snapshot* window = o.FindScreen("Press a key to return to the installer.");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->rows[5 - 1].substr(0, 9), std::string(9, ' '));
    EXPECT_EQ(window->rows[5 - 1].find("┌"), 9u) << window->rows[5 - 1];
    EXPECT_EQ(window->attrs[5 - 1].substr(9 * 2, 2), "1F");
}

// Corners that leave no room inside the frame: nothing runs and DOSERRORCODE is 99.
TEST(Run, ImpossibleWindow) {
    ServiceRun r;
    r.machine = Machine("'C:\\APP\\CFG.EXE' = \"./cfg.sh\"\n");
    r.script = "RUN C:\\APP\\CFG.EXE @XY(50,5) @XY(10,12)\n" + std::string(kReport);
    r.files = [](const fs::path& root) { HostScript(root / "cfg.sh", "touch \"$0.ran\"\n"); };
    TempDir temp;
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("error 99 exit 0"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(temp.path / "cfg.sh.ran"));
}

// A program that is not there, and a program DOSBox would run when there is no DOSBox:
// DOSERRORCODE 2 (file not found) and the run goes on.
TEST(Run, MissingProgramOrNoDosBox) {
    DosBoxChoice none("");
    for (const char* program : {"C:\\APP\\NOPE.EXE", "C:\\APP\\HELLO.COM"}) {
        TempDir temp;
        ServiceRun r;
        r.keys = "<Enter>";
        r.script = std::string("RUN ") + program + "\n" + std::string(kReport);
        r.files = [](const fs::path& root) {
            WriteFile(root / "drive_c" / "APP" / "HELLO.COM", kHelloCom);
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        EXPECT_NE(o.out.find("error 2 exit 0"), std::string::npos) << program << ": " << o.out;
    }
}

bool HaveDosBox() {
    return DosBoxProgram().has_value();
}

// A real DOS program in DOSBox: its line in the window, its exit code in DOSEXITCODE.
TEST(Run, RealDosProgramInDosBox) {
    DosBoxChoice found(nullptr);
    ASSERT_TRUE(HaveDosBox()) << "dosbox is not installed (scripts/bootstrap installs it)";
    TempDir temp;
    ServiceRun r;
    r.keys = "<Enter>";
    r.script = "CHANGEDIRECTORYTO C:\\APP\nRUN HELLO.COM\n" + std::string(kReport);
    r.files = [](const fs::path& root) {
        WriteFile(root / "drive_c" / "APP" / "HELLO.COM", kHelloCom);
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("error 0 exit 7"), std::string::npos) << o.out;
    const Snapshot* window = o.FindScreen("Press a key to return to the installer.");
    ASSERT_NE(window, nullptr) << Screen(o);
    EXPECT_NE(window->rows[16 - 1].find("│HELLO FROM DOS"), std::string::npos)
        << window->rows[16 - 1];
    EXPECT_EQ(window->attrs[16 - 1].substr(5 * 2, 2), "07");
    // Nothing of DOSBox's is left in the drive folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(temp.path / "drive_c" / "APP")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// DOSCOMMAND runs an internal command of DOS through DOSBox's command interpreter when
// COMSPEC is not mapped: MD makes the directory in the current directory's folder.
TEST(DosCommand, InternalCommandThroughDosBox) {
    DosBoxChoice found(nullptr);
    ASSERT_TRUE(HaveDosBox()) << "dosbox is not installed (scripts/bootstrap installs it)";
    TempDir temp;
    ServiceRun r;
    r.script = "CHANGEDIRECTORYTO C:\\APP\nDOSCOMMAND MD NEWDIR NOPROMPT\n" + std::string(kReport);
    r.files = [](const fs::path& root) { fs::create_directories(root / "drive_c" / "APP"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("error 0 exit 0"), std::string::npos) << o.out;
    bool made = false;
    for (const auto& e : fs::directory_iterator(temp.path / "drive_c" / "APP")) {
        made = made || (e.is_directory() &&
                        (e.path().filename() == "NEWDIR" || e.path().filename() == "newdir"));
    }
    EXPECT_TRUE(made);
}

// A script cannot reach beyond the drive folders through DOSBox: mounting is refused.
TEST(DosCommand, DosBoxMountsNothingElse) {
    DosBoxChoice found(nullptr);
    ASSERT_TRUE(HaveDosBox()) << "dosbox is not installed (scripts/bootstrap installs it)";
    ServiceRun r;
    r.keys = "<Enter>";
    r.script = "DOSCOMMAND MOUNT X /\n" + std::string(kReport);
    const RunOutcome o = Go(r);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    const Snapshot* window = o.FindScreen("Press a key to return to the installer.");
    ASSERT_NE(window, nullptr) << Screen(o);
    EXPECT_TRUE(o.ScreenHas(*window, "This operation is not permitted in secure mode."))
        << Screen(o);
}

// What DOSBox is given: a floppy as a floppy with the inserted medium's label and files,
// the profile's DOS environment, and RUN ... USESECOND through DOSBox's interpreter.
TEST(DosCommand, DosBoxSeesTheProfilesDrivesAndEnvironment) {
    DosBoxChoice found(nullptr);
    ASSERT_TRUE(HaveDosBox()) << "dosbox is not installed (scripts/bootstrap installs it)";
    const struct {
        const char* statement;
        const char* shown;
        const char* not_shown;
    } cases[] = {
        {"RUN C:\\LABEL.COM", "DISK2", "DISK1"},
        {"DOSCOMMAND DIR B:\\ @XY(1,1) @XY(80,25)", "TWO", "ONE"},
        {"DOSCOMMAND SET", "PATH=C:\\DOS;Z:\\", "COMSPEC=C:\\COMMAND.COM"},
        {"DOSCOMMAND SET", "GREETING=HELLO THERE", "COMSPEC=C:\\COMMAND.COM"},
        {"RUN C:\\HELLO.COM USESECOND", "HELLO FROM DOS", "Illegal command"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = R"(
[environment]
COMSPEC = 'C:\COMMAND.COM'
PATH = 'C:\DOS'
GREETING = 'HELLO THERE'
[drives.A]
kind = "floppy"
path = "install"
[drives.B]
kind = "floppy"
media = ["disk1", "disk2"]
labels = ["DISK1", "DISK2"]
inserted = 2
[drives.C]
kind = "fixed"
path = "drive_c"
)";
        r.keys = "<Enter>";
        r.script = std::string(c.statement) + "\n";
        r.files = [](const fs::path& root) {
            WriteFile(root / "disk1" / "ONE.TXT", "one");
            WriteFile(root / "disk2" / "TWO.TXT", "two");
            WriteFile(root / "drive_c" / "HELLO.COM", kHelloCom);
            WriteFile(root / "drive_c" / "LABEL.COM", kLabelCom);
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        const Snapshot* window = o.FindScreen("Press a key to return to the installer.");
        ASSERT_NE(window, nullptr) << c.statement << Screen(o);
        std::string inside;
        for (const std::string& row : window->rows) inside += row + "\n";
        EXPECT_TRUE(o.ScreenHas(*window, c.shown)) << c.statement << "\n" << inside;
        EXPECT_FALSE(o.ScreenHas(*window, c.not_shown)) << c.statement << "\n" << inside;
    }
}

// A diskette image is given to DOSBox through imgmount: what a DOS command writes to it is
// read again afterwards, so the installer's own writes to the image keep it. A hard-disk
// image is left out, with a note on standard error.
TEST(DosCommand, DosBoxGetsDisketteImagesAndTheRunSeesWhatItWrote) {
    DosBoxChoice found(nullptr);
    ASSERT_TRUE(HaveDosBox()) << "dosbox is not installed (scripts/bootstrap installs it)";
    if (!mtools::Installed()) GTEST_SKIP() << "mtools is missing: run scripts/bootstrap";
    TempDir temp;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                "\n[drives.B]\nkind = \"floppy\"\npath = \"b.img\"\n"
                "\n[drives.D]\nkind = \"fixed\"\npath = \"d.img\"\n";
    r.script =
        "DOSCOMMAND COPY B:\\ONE.TXT B:\\COPY.TXT NOPROMPT\n"
        "COPYFILES FROM B:\\ TO B:\\SUB QUIETLY\nONE.TXT\nENDCOPYFILES\n" +
        std::string(kReport);
    r.files = [](const fs::path& root) {
        WriteFile(root / "one.txt", "one");
        const auto b = mtools::Q(root / "b.img");
        const auto d = mtools::Q(root / "d.img");
        ASSERT_EQ(mtools::Sh("mformat -C -f 1440 -v FLOPPY -i " + b + " :: && mcopy -i " + b + " " +
                             mtools::Q(root / "one.txt") + " ::ONE.TXT && truncate -s 16M " + d +
                             " && mformat -c 4 -T 32768 -h 4 -s 32 -i " + d + " ::")
                      .status,
                  0);
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("error 0 exit 0"), std::string::npos) << o.out;
    const auto b = mtools::Q(temp.path / "b.img");
    EXPECT_EQ(mtools::Sh("mtype -i " + b + " ::COPY.TXT").out, "one");
    EXPECT_EQ(mtools::Sh("mtype -i " + b + " ::SUB/ONE.TXT").out, "one");
    EXPECT_NE(o.err.find("D: " + (temp.path / "d.img").string() +
                         " is not given to DOSBox: DOSBox is given diskette images only"),
              std::string::npos)
        << o.err;
}

// A command interpreter that cannot be started, and a screen without room for the DOS
// window: each is reported and the script goes on.
TEST(ExitToDos, ShellOrWindowFailures) {
    {
        TempDir temp;
        ServiceRun r;
        r.machine = Machine("'C:\\COMMAND.COM' = \"/nonexistent/shell\"\n");
        r.keys = "<Enter>";
        r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
        r.files = [](const fs::path& root) { WriteFile(root / "drive_c" / "COMMAND.COM", ""); };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        EXPECT_EQ(ScreensWith(o, "Sorry, can't do it - code 2"), 1) << Screen(o);
        EXPECT_NE(o.out.find("went on"), std::string::npos);
    }
    {
        ServiceRun r;
        r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
        r.keys = "<Enter>";
        r.hook = [](kvx::Run& run) {
            run.screen.window_memory_bytes = run.screen.window_memory_used;
        };
        const RunOutcome o = Go(r);
        EXPECT_GE(ScreensWith(o, "Difficulty in DOS window."), 1) << Screen(o);
    }
}

// With COMSPEC mapped, DOSCOMMAND gives the mapped command "/C" and the command line, in
// words, unchanged.
TEST(DosCommand, MappedInterpreterGetsSlashC) {
    TempDir temp;
    ServiceRun r;
    r.machine = Machine("'C:\\COMMAND.COM' = \"./shell.sh\"\n");
    r.keys = "<Enter>";
    r.script = "DOSCOMMAND COPY A:\\X.TXT C:\\\n" + std::string(kReport);
    r.files = [](const fs::path& root) {
        HostScript(root / "shell.sh", "echo \"args:$*\"\nexit 0\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    const Snapshot* window = o.FindScreen("Press a key to return to the installer.");
    ASSERT_NE(window, nullptr) << Screen(o);
    EXPECT_TRUE(o.ScreenHas(*window, "args:/C COPY A:\\X.TXT C:\\")) << Screen(o);
}

// EXITTODOS headless: the mapped interpreter runs at the root of COMSPEC's drive with
// PROMPT set and no input; the installer comes back to its directory.
TEST(ExitToDos, RunsTheMappedInterpreterAndComesBack) {
    TempDir temp;
    ServiceRun r;
    r.machine = Machine("'C:\\COMMAND.COM' = \"./shell.sh\"\n");
    r.script =
        "CHANGEDIRECTORYTO C:\\APP\nEXITTODOS\n[DIR1] := CURRENTDIRECTORY\nSETEXITMESSAGETO \"back "
        "in [DIR1]\"\n";
    r.files = [](const fs::path& root) {
        fs::create_directories(root / "drive_c" / "APP");
        WriteFile(root / "drive_c" / "COMMAND.COM", "");
        HostScript(root / "shell.sh", "echo \"$PROMPT\" > shell-ran.txt\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("back in C:\\APP"), std::string::npos) << o.out;
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "shell-ran.txt"),
              std::string(kDosShellPromptVariable) + "\n");
}

// Without a mapping the user's host shell stands in for COMSPEC; headless it gets no
// input, returns at once, and the script goes on without a message.
TEST(ExitToDos, HostShellWithoutAMapping) {
    TempDir temp;
    ServiceRun r;
    r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
    r.files = [](const fs::path& root) {
        WriteFile(root / "drive_c" / "COMMAND.COM", "");
        HostScript(root / "shell.sh", "touch \"$0.ran\"\n");
    };
    const std::string shell = (temp.path / "shell.sh").string();
    const char* old = std::getenv("SHELL");
    const std::string saved = old != nullptr ? old : "";
    setenv("SHELL", shell.c_str(), 1);
    const RunOutcome o = Go(r, temp);
    if (old != nullptr) {
        setenv("SHELL", saved.c_str(), 1);
    } else {
        unsetenv("SHELL");
    }
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("went on"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp.path / "shell.sh.ran"));
    EXPECT_EQ(ScreensWith(o, "Sorry"), 0);
}

// A command interpreter that is not there: on a drive other than A: the user is told and
// the script goes on; on A: the diskette notice comes first and Esc returns without a shell.
TEST(ExitToDos, MissingInterpreter) {
    const struct {
        const char* comspec;
        const char* keys;
        const char* shown;
    } cases[] = {
        {"C:\\COMMAND.COM", "<Enter>", "The command interpreter C:\\COMMAND.COM cannot be found."},
        {"A:\\COMMAND.COM", "<Esc>",
         "Please insert your DOS or boot diskette into drive A if it isn't"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = "[environment]\nCOMSPEC = '" + std::string(c.comspec) +
                    "'\n[drives.A]\nkind = \"floppy\"\npath = \"install\"\n[drives.C]\nkind = "
                    "\"fixed\"\npath = \"drive_c\"\n";
        r.keys = c.keys;
        r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << c.comspec << o.err << Screen(o);
        EXPECT_EQ(ScreensWith(o, c.shown), 1) << c.comspec;
        EXPECT_NE(o.out.find("went on"), std::string::npos) << c.comspec;
    }
}

// The root of COMSPEC's drive cannot be entered: the script error, no shell.
TEST(ExitToDos, BootDriveRefused) {
    TempDir temp;
    ServiceRun r;
    r.machine = Machine("'C:\\COMMAND.COM' = \"./shell.sh\"\n") +
                "[[faults]]\ndrive = \"C\"\nop = \"chdir\"\ndos_error = 3\n";
    r.keys = "x";
    r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
    r.files = [](const fs::path& root) {
        WriteFile(root / "drive_c" / "COMMAND.COM", "");
        HostScript(root / "shell.sh", "touch \"$0.ran\"\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, "unable to change to boot drive."), 1) << Screen(o);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp.path / "shell.sh.ran"));
}

// After the shell the installer's directory cannot be entered again: the script error.
// The installer's directory is on A:, the shell's root on C:, so a fault on A: hits the
// way back alone.
TEST(ExitToDos, PreviousDirectoryRefused) {
    TempDir temp;
    ServiceRun r;
    r.machine = Machine("'C:\\COMMAND.COM' = \"./shell.sh\"\n") +
                "[[faults]]\ndrive = \"A\"\nop = \"chdir\"\ncritical = 11\n";
    r.keys = "x";
    r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
    r.files = [](const fs::path& root) {
        WriteFile(root / "drive_c" / "COMMAND.COM", "");
        HostScript(root / "shell.sh", "touch \"$0.ran\"\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_TRUE(fs::exists(temp.path / "shell.sh.ran"));
    EXPECT_EQ(ScreensWith(o, "unable to change to previous directory."), 1) << Screen(o);
    EXPECT_EQ(o.out.find("went on"), std::string::npos);
}

// A command interpreter on A: shows the diskette notice from row 7, word for word, before
// the shell; a key other than Esc goes on to the shell.
TEST(ExitToDos, DisketteNoticeBeforeTheShell) {
    TempDir temp;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) + "\n[programs]\n'A:\\COMMAND.COM' = \"./shell.sh\"\n";
    const std::string comspec_on_c = "COMSPEC = 'C:";
    r.machine.replace(r.machine.find(comspec_on_c), comspec_on_c.size(), "COMSPEC = 'A:");
    r.keys = "<Enter>";
    r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
    r.files = [](const fs::path& root) {
        WriteFile(root / "install" / "COMMAND.COM", "");
        HostScript(root / "shell.sh", "touch \"$0.ran\"\n");
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    const Snapshot* notice = o.FindScreen("Press <Esc> if you don't want to go to DOS.");
    ASSERT_NE(notice, nullptr) << Screen(o);
    const char* lines[] = {
        "Please insert your DOS or boot diskette into drive A if it isn't",
        "already there.  If you remove a diskette from drive A, you can",
        "re-insert it as soon as you see the DOS prompt.",
        "",
        "Press <Esc> if you don't want to go to DOS.",
    };
    for (size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(notice->rows[6 + i],
                  std::string(lines[i]) + std::string(80 - std::strlen(lines[i]), ' '))
            << i;
    }
    EXPECT_TRUE(fs::exists(temp.path / "shell.sh.ran"));
    EXPECT_NE(o.out.find("went on"), std::string::npos);
}

// The drive of a program's file is not ready when the program is started: the door
// message, and once the door is closed the program is looked for again and run (a mapped
// one) or reported missing.
TEST(Run, DriveNotReadyAsksForTheDoorThenRunsAgain) {
    const struct {
        const char* program;
        const char* results;
        bool ran;
    } cases[] = {
        {"B:\\SETUP.EXE", "error 0 exit 3", true},
        {"B:\\NOPE.EXE", "error 2 exit 0", false},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = Machine("'B:\\SETUP.EXE' = \"./setup.sh\"\n") +
                    "[drives.B]\nkind = \"floppy\"\npath = \"disk_b\"\ndoor_open = true\n";
        r.keys = "<Door B closed> <Enter> <Enter>";
        r.script = std::string("RUN ") + c.program + "\n" + std::string(kReport);
        r.files = [](const fs::path& root) {
            fs::create_directories(root / "disk_b");
            HostScript(root / "setup.sh", "echo set up\nexit 3\n");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << c.program << o.err << Screen(o);
        EXPECT_EQ(ScreensWith(o, "Please close drive B's door or check the media."), 1)
            << c.program << Screen(o);
        EXPECT_NE(o.out.find(c.results), std::string::npos) << c.program << ": " << o.out;
        EXPECT_EQ(o.FindScreen("set up") != nullptr, c.ran) << c.program;
    }
}

// A program or command interpreter larger than the free DOS memory is not started:
// DOSERRORCODE is -4 after RUN, and EXITTODOS says "Sorry, not enough memory."; the script
// goes on.
TEST(Run, TooLittleMemoryToStartAProgram) {
    {
        TempDir temp;
        ServiceRun r;
        r.machine = "free_memory_bytes = 4000\n" +
                    Machine(
                        "'C:\\APP\\BIG.EXE' = \"./big.sh\"\n'C:\\APP\\SMALL.EXE' = "
                        "\"./big.sh\"\n");
        r.script =
            "RUN C:\\APP\\BIG.EXE QUIETLY\n[NUMBER3] := DOSERRORCODE\n"
            "RUN C:\\APP\\SMALL.EXE QUIETLY\n" +
            std::string(kReport) + "SETEXITMESSAGETO \"big [NUMBER3] small [NUMBER1]\"\n";
        r.files = [](const fs::path& root) {
            WriteFile(root / "drive_c" / "APP" / "BIG.EXE", std::string(4000, 'x'));
            WriteFile(root / "drive_c" / "APP" / "SMALL.EXE", std::string(3000, 'x'));
            HostScript(root / "big.sh", "touch \"$0.ran\"\n");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        EXPECT_NE(o.out.find("big -4 small 0"), std::string::npos) << o.out;
        EXPECT_TRUE(fs::exists(temp.path / "big.sh.ran"));  // the small one ran
    }
    {
        TempDir temp;
        ServiceRun r;
        r.machine = "free_memory_bytes = 4000\n" + Machine("'C:\\COMMAND.COM' = \"./shell.sh\"\n");
        r.keys = "<Enter>";
        r.script = "EXITTODOS\nSETEXITMESSAGETO went on\n";
        r.files = [](const fs::path& root) {
            WriteFile(root / "drive_c" / "COMMAND.COM", std::string(5000, 'c'));
            HostScript(root / "shell.sh", "touch \"$0.ran\"\n");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        EXPECT_EQ(ScreensWith(o, "Sorry, not enough memory."), 1) << Screen(o);
        EXPECT_FALSE(fs::exists(temp.path / "shell.sh.ran"));
        EXPECT_NE(o.out.find("went on"), std::string::npos);
    }
}

// The border of the screen goes black for the DOS shell; a program run in a window leaves
// it alone; the end of the run makes it black.
TEST(ExitToDos, BorderGoesBlackForTheShell) {
    const struct {
        bool shell;
        uint8_t border_after;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = Machine("'C:\\COMMAND.COM' = \"./shell.sh\"\n'C:\\CFG.EXE' = \"./shell.sh\"\n");
        r.files = [](const fs::path& root) {
            WriteFile(root / "drive_c" / "COMMAND.COM", "");
            HostScript(root / "shell.sh", "exit 0\n");
        };
        uint8_t during = 0xFF;
        uint8_t at_end = 0xFF;
        r.hook = [&](kvx::Run& run) {
            vpc::BiosSetBorderColour(run.pc, 1);  // left blue by whatever ran before
            if (c.shell) {
                DosShell(run);
            } else {
                ProgramRequest request;
                request.program = "C:\\CFG.EXE";
                request.quiet = true;
                RunProgram(run, request);
            }
            during = vpc::BiosBorderColour(run.pc);
        };
        r.after = [&](kvx::Run& run) { at_end = vpc::BiosBorderColour(run.pc); };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << o.err << Screen(o);
        EXPECT_EQ(during, c.border_after) << c.shell;
        EXPECT_EQ(at_end, 0) << c.shell;
    }
}

TEST(SplitHostCommand, QuotesGroupNothingExpands) {
    const struct {
        const char* command;
        std::vector<std::string> words;
    } cases[] = {
        {"/bin/sh", {"/bin/sh"}},
        {"  ./run.sh  a   b ", {"./run.sh", "a", "b"}},
        {"prog \"two words\" 'and $HOME'", {"prog", "two words", "and $HOME"}},
        {"a\"b c\"d", {"ab cd"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitHostCommand(c.command), c.words) << c.command;
}

}  // namespace
}  // namespace kvx::e2e

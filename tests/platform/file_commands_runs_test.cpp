// The file and directory commands in whole runs: CREATEFILE, RENAMEFILE,
// CHANGEDIRECTORYTO, CREATEDIRECTORYIFNECESSARY, SETFILEATTRTO and FULLPATHTO, with every
// script error they raise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/run.h"
#include "core/variables.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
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

// Runs a script whose statements fail with a script error; the error's text (with its
// closing ".") must be on the screen and the line after it must not run.
void ExpectScriptError(const std::string& statement, const std::string& message,
                       const std::function<void(const fs::path&)>& files = nullptr) {
    TempDir temp;
    ServiceRun r;
    r.keys = "x";
    r.script = statement + "\nSETEXITMESSAGETO went on\n";
    r.files = files;
    r.hook = [](kvx::Run& run) { SetInstallationDirectory(run.vars, "C:\\APP"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(ScreensWith(o, message + "."), 1) << statement << "\n" << Screen(o);
    EXPECT_EQ(o.out.find("went on"), std::string::npos) << statement;
}

void AppFiles(const fs::path& root) {
    WriteFile(root / "drive_c" / "APP" / "OLD.CFG", "old cfg");
    WriteFile(root / "drive_c" / "APP" / "APP.CFG", "app cfg");
    WriteFile(root / "install" / "HERE.CFG", "here");
}

TEST(FileCommands, CreateFileMakesOrEmptiesAFile) {
    TempDir temp;
    ServiceRun r;
    r.script = "CREATEFILE C:\\APP\\NEW.TXT\nCREATEFILE C:\\APP\\OLD.CFG\n";
    r.files = AppFiles;
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    ASSERT_TRUE(fs::exists(temp.path / "drive_c" / "APP" / "NEW.TXT"));
    EXPECT_EQ(fs::file_size(temp.path / "drive_c" / "APP" / "NEW.TXT"), 0u);
    EXPECT_EQ(fs::file_size(temp.path / "drive_c" / "APP" / "OLD.CFG"), 0u);
}

TEST(FileCommands, CreateFileRefusedIsAScriptError) {
    ExpectScriptError("CREATEFILE C:\\NOSUCH\\NEW.TXT", "Code is 0003 while creating a file");
}

// A create or close that keeps failing, given up by the user.
TEST(FileCommands, CreateFileGivenUp) {
    for (const auto& [op, message] :
         {std::pair{"create", "creating file"}, std::pair{"close", "closing created file"}}) {
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"" + op +
                    "\"\ncritical = 11\n";
        r.keys = "N x";
        r.script = "CREATEFILE C:\\NEW.TXT\nSETEXITMESSAGETO went on\n";
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, std::string(message) + "."), 1) << op << "\n" << Screen(o);
        EXPECT_EQ(o.out.find("went on"), std::string::npos) << op;
    }
}

// The new name replaces a file already there; TO is taken for AS.
TEST(FileCommands, RenameFileReplacesTheTarget) {
    TempDir temp;
    ServiceRun r;
    r.script = "RENAMEFILE C:\\APP\\OLD.CFG AS APP.CFG\nRENAMEFILE C:\\APP\\APP.CFG to final.cfg\n";
    r.files = AppFiles;
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    const fs::path app = temp.path / "drive_c" / "APP";
    EXPECT_FALSE(fs::exists(app / "OLD.CFG"));
    EXPECT_FALSE(fs::exists(app / "APP.CFG"));
    EXPECT_EQ(ReadFile(app / "FINAL.CFG"), "old cfg");
}

TEST(FileCommands, RenameFileErrors) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"RENAMEFILE C:\\APP\\OLD.CFG INTO NEW.CFG", "incorrect syntax for file renaming"},
        {"RENAMEFILE OLD.CFG AS NEW.CFG", "file to rename requires full path"},
        {"RENAMEFILE C:\\APP\\OLD.CFG AS C:\\APP\\NEW.CFG",
         "path not allowed in RenameFile's new name"},
        {"RENAMEFILE C:\\APP\\GONE.CFG AS NEW.CFG", "renaming non-existent file C:\\APP\\GONE.CFG"},
    };
    for (const auto& c : cases) ExpectScriptError(c.statement, c.message, AppFiles);
}

// The target cannot be erased, or the file cannot be renamed, and the user gives up: the
// script error of that step, with both files as they were.
TEST(FileCommands, RenameFileGivenUp) {
    const struct {
        const char* op;
        const char* new_name;  // APP.CFG is there already and is erased first
        const char* question;
        const char* message;
    } cases[] = {
        {"erase", "APP.CFG", "We had a problem erasing a file.  Try again?",
         "erasing rename file."},
        {"rename", "NEW.CFG", "We had a problem renaming a file.  Try again?", "renaming file."},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.machine = std::string(kBaseMachine) + "[[faults]]\ndrive = \"C\"\nop = \"" + c.op +
                    "\"\ncritical = 11\n";
        r.keys = "N x";
        r.script = std::string("RENAMEFILE C:\\APP\\OLD.CFG AS ") + c.new_name +
                   "\nSETEXITMESSAGETO went on\n";
        r.files = AppFiles;
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(ScreensWith(o, c.question), 1) << c.op << "\n" << Screen(o);
        EXPECT_EQ(ScreensWith(o, c.message), 1) << c.op << "\n" << Screen(o);
        EXPECT_EQ(o.out.find("went on"), std::string::npos) << c.op;
        EXPECT_EQ(ReadFile(temp.path / "drive_c" / "APP" / "OLD.CFG"), "old cfg") << c.op;
        EXPECT_EQ(ReadFile(temp.path / "drive_c" / "APP" / "APP.CFG"), "app cfg") << c.op;
        EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "APP" / "NEW.CFG")) << c.op;
    }
}

// A relative directory is below the installation directory, a rooted one on its drive;
// the drive becomes the default drive.
TEST(FileCommands, ChangeDirectoryToResolvesAgainstTheInstallationDirectory) {
    const struct {
        const char* argument;
        const char* current;
    } cases[] = {
        {"BIN", "C:\\APP\\BIN"},
        {"\\TOOLS", "C:\\TOOLS"},
        {"C:\\\\APP", "C:\\APP"},
        {"[DIR1]", "C:\\APP\\LIB"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.script = std::string("CHANGEDIRECTORYTO ") + c.argument + "\n";
        r.files = [](const fs::path& root) {
            for (const char* d : {"APP/BIN", "APP/LIB", "TOOLS"})
                fs::create_directories(root / "drive_c" / d);
        };
        r.hook = [](kvx::Run& run) {
            SetInstallationDirectory(run.vars, "C:\\APP");
            SetDirectoryValue(run.vars, 1, "LIB");
        };
        std::string current;
        r.after = [&](kvx::Run& run) {
            const auto dir = vpc::DosGetCurrentDirectory(run.pc, 0);
            current =
                std::string(1, vpc::DriveLetter(vpc::GetDefaultDrive(run.pc))) + ":\\" + dir.value;
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << c.argument << o.err << Screen(o);
        EXPECT_EQ(current, c.current) << c.argument;
    }
    ExpectScriptError("CHANGEDIRECTORYTO NOWHERE", "changing directory");
}

// Every missing level is made; what exists is left alone.
TEST(FileCommands, CreateDirectoryIfNecessaryMakesMissingLevels) {
    TempDir temp;
    ServiceRun r;
    r.script =
        "CREATEDIRECTORYIFNECESSARY C:\\A\\B\\C\\\nCREATEDIRECTORYIFNECESSARY "
        "SUB\nCREATEDIRECTORYIFNECESSARY Q:\\X\n";
    r.files = [](const fs::path& root) { WriteFile(root / "drive_c" / "A" / "KEEP.TXT", "keep"); };
    r.hook = [](kvx::Run& run) { SetInstallationDirectory(run.vars, "C:\\APP"); };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / "A" / "B" / "C"));
    EXPECT_TRUE(fs::is_directory(temp.path / "drive_c" / "APP" / "SUB"));
    EXPECT_EQ(ReadFile(temp.path / "drive_c" / "A" / "KEEP.TXT"), "keep");
}

TEST(FileCommands, SetFileAttrToSetsTheBits) {
    TempDir temp;
    ServiceRun r;
    r.script = "SETFILEATTRTO 1 FOR C:\\APP\\APP.CFG\nSETFILEATTRTO 34 for C:\\APP\\OLD.CFG\n";
    r.files = AppFiles;
    uint8_t app = 0;
    uint8_t old = 0;
    r.after = [&](kvx::Run& run) {
        app = vpc::DosGetAttributes(run.pc, "C:\\APP\\APP.CFG").value;
        old = vpc::DosGetAttributes(run.pc, "C:\\APP\\OLD.CFG").value;
    };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_EQ(app, vpc::kAttrReadOnly);
    EXPECT_EQ(old, vpc::kAttrHidden | vpc::kAttrArchive);
}

// DOS refusing the attribute change or the new directory is never reported: the run goes
// on and the file and folder are as they were.
TEST(FileCommands, SetFileAttrToAndCreateDirectoryFailuresAreNotReported) {
    TempDir temp;
    ServiceRun r;
    r.machine = std::string(kBaseMachine) +
                "[[faults]]\ndrive = \"C\"\nop = \"setattr\"\ncritical = 11\n"
                "[[faults]]\ndrive = \"C\"\nop = \"mkdir\"\ncritical = 11\n";
    r.script =
        "SETFILEATTRTO 1 FOR C:\\APP\\APP.CFG\nCREATEDIRECTORYIFNECESSARY C:\\APP\\NEW\n"
        "SETEXITMESSAGETO went on\n";
    r.files = AppFiles;
    uint8_t app = 0xFF;
    r.after = [&](kvx::Run& run) { app = vpc::DosGetAttributes(run.pc, "C:\\APP\\APP.CFG").value; };
    const RunOutcome o = Go(r, temp);
    EXPECT_EQ(o.status, 0) << o.err << Screen(o);
    EXPECT_NE(o.out.find("went on"), std::string::npos);
    EXPECT_EQ(app & vpc::kAttrReadOnly, 0);
    EXPECT_FALSE(fs::exists(temp.path / "drive_c" / "APP" / "NEW"));
    EXPECT_EQ(o.snapshots.size(), 1u) << Screen(o);  // the exit screen alone: nothing asked
}

TEST(FileCommands, SetFileAttrToErrors) {
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"SETFILEATTRTO 1 FOR C:\\APP\\GONE.CFG", "file C:\\APP\\GONE.CFG does not exist"},
        {"SETFILEATTRTO 1 FOR HERE.CFG", "must specify full path to file"},
        {"SETFILEATTRTO 1 ON C:\\APP\\APP.CFG", "incorrect syntax"},
        {"SETFILEATTRTO X FOR C:\\APP\\APP.CFG", "invalid file attribute"},
        {"SETFILEATTRTO 256 FOR C:\\APP\\APP.CFG", "invalid file attribute"},
    };
    for (const auto& c : cases) ExpectScriptError(c.statement, c.message, AppFiles);
}

// FULLPATHTO: the name itself (given the current directory), the installer's directory,
// then PATH; PATHONLY looks in PATH alone; nothing found is empty.
TEST(FileCommands, FullPathToSearchOrder) {
    const struct {
        const char* before;
        const char* expression;
        const char* result;
    } cases[] = {
        {"", "FULLPATHTO COMMAND.COM", "A:\\COMMAND.COM"},
        {"", "FULLPATHTO command.com PATHONLY", "C:\\DOS\\command.com"},
        {"CHANGEDIRECTORYTO C:\\APP\n", "FULLPATHTO APP.CFG", "C:\\APP\\APP.CFG"},
        {"CHANGEDIRECTORYTO C:\\APP\n", "FULLPATHTO HERE.CFG", "A:\\HERE.CFG"},
        {"CHANGEDIRECTORYTO C:\\APP\n", "FULLPATHTO C:.\\APP.CFG", "C:\\APP\\APP.CFG"},
        {"", "FULLPATHTO NOPE.EXE", ""},
    };
    for (const auto& c : cases) {
        TempDir temp;
        ServiceRun r;
        r.script = std::string(c.before) + "[STRING1] := " + c.expression +
                   "\nSETEXITMESSAGETO <[STRING1]>\n";
        r.files = [](const fs::path& root) {
            AppFiles(root);
            WriteFile(root / "install" / "COMMAND.COM", "here");
            WriteFile(root / "drive_c" / "DOS" / "COMMAND.COM", "dos");
        };
        const RunOutcome o = Go(r, temp);
        EXPECT_EQ(o.status, 0) << c.expression << o.err << Screen(o);
        EXPECT_NE(o.out.find(std::string("<") + c.result + ">"), std::string::npos)
            << c.expression << ": " << o.out;
    }
    ExpectScriptError("[STRING1] := FULLPATHTO *.EXE", "FullPathTo wildcards not allowed");
}

}  // namespace
}  // namespace kvx::e2e

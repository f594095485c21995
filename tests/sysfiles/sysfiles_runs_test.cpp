// Whole runs that edit the system files of a realistic drive C: every resulting file and
// backup compared byte for byte, for each answer to the policy question, each PATH form,
// each line command, the messages, faults while writing, and SOLONG's notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/run.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// Serves both to find the window when the exact message is checked and alone, in fault tests where
// it is enough that some error was shown.
constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";

// FILES and BUFFERS lie below the 30 and 20 that the three-file script asks for, and neither
// DEVICE line mentions a mouse. One run therefore covers two numbers raised in place and one line
// appended.
const std::string kConfigSys =
    "DEVICE=C:\\DOS\\HIMEM.SYS\r\n"
    "DEVICE=C:\\DOS\\EMM386.EXE NOEMS\r\n"
    "FILES=20\r\n"
    "BUFFERS=15\r\n"
    "SHELL=C:\\COMMAND.COM C:\\ /P\r\n";
// The PATH line uses a blank instead of an equals sign and has no closing semicolon, so an edit
// shows both that the form is kept and that the semicolons are supplied.
const std::string kAutoexecBat =
    "@ECHO OFF\r\n"
    "PROMPT $P$G\r\n"
    "PATH C:\\DOS;C:\\WINDOWS\r\n"
    "SET TEMP=C:\\TEMP\r\n";
// load= and run= are present but empty, so a search within [windows] finds them and replaces the
// line instead of adding one.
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
    // The keys are used up in order, one for each question or window that waits, so a test's list
    // has to follow the exact sequence of screens. Text in double quotes is typed letter by
    // letter.
    std::string keys;
    std::map<std::string, std::string> files;
    // Changes the finished default profile, for example to add a fault or alter COMSPEC. It may be
    // left empty.
    std::function<void(vpc::MachineProfile&)> machine;
};

struct SysOutcome {
    RunOutcome run;
    fs::path c;                                // drive C:'s folder
    RunEndKind end = RunEndKind::ScriptError;  // how the run ended
    // A missing file yields a marker text, so a comparison fails with a readable message instead
    // of trying to read a file that is not there.
    std::string File(const std::string& name) const {
        return fs::exists(c / name) ? ReadFile(c / name) : std::string("<missing>");
    }
    bool Exists(const std::string& name) const { return fs::exists(c / name); }
    // Looks through the snapshots of the whole run, not just the last screen, so it can confirm a
    // window that was closed long before the end. A negative check likewise covers the entire run.
    bool Shows(std::string_view text) const { return run.FindScreen(text) != nullptr; }
};

// Lays out the script and drive C below temp, builds the machine, runs the installer without a
// display and collects the result. The outcome holds paths only, and File and Exists read the
// folder when they are called, so the caller must keep temp alive until its last check.
SysOutcome Go(const SysRun& r, TempDir& temp) {
    RunSetup setup = PrepareRun(temp.path);
    WriteFile(setup.install_dir / "SCRIPT.INF", r.script);
    const fs::path c = temp.path / "drive_c";
    fs::create_directories(c);
    // Every drive C gets a COMMAND.COM with dummy text, whether or not the test lists any files.
    // Tests that start from drive A put one there themselves.
    WriteFile(c / "COMMAND.COM", "placeholder");
    for (const auto& [name, text] : r.files) WriteFile(c / name, text);
    setup.keys = r.keys;
    setup.profile = DefaultProfile(setup);
    // This has to come after DefaultProfile, which assigns the whole profile and would wipe out
    // earlier changes. The test for an empty function matters too, since calling an empty
    // std::function throws.
    if (r.machine) r.machine(*setup.profile);
    // Starts as ScriptError, so if the hook below is never called, a test that expects ScriptEnd
    // or Quit fails instead of passing by accident.
    RunEndKind end = RunEndKind::ScriptError;
    // The hook writes to the local variable by reference. That works because RunHeadless is called
    // in this same function, while the variable still exists.
    setup.after_run = [&end](Run& run) { end = run.end.kind; };
    // The run takes place inside this initializer. The kind given here is only a filler, replaced
    // on the next line by what the hook stored.
    SysOutcome outcome{RunHeadless(setup), c, RunEndKind::ScriptError};
    outcome.end = end;
    return outcome;
}

// Builds a new map on each call, so a test can add or replace entries without touching what the
// other tests start from.
std::map<std::string, std::string> RealisticDriveC() {
    return {
        {"CONFIG.SYS", kConfigSys}, {"AUTOEXEC.BAT", kAutoexecBat}, {"WINDOWS/WIN.INI", kWinIni}};
}

// The script error window with the message.
bool ShowsScriptError(const SysOutcome& o, const std::string& message) {
    // The title and the message must stand on the same screen. The window sets the message in by
    // three blanks and ends it with a period, so callers pass the bare words.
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
    // FILES goes from 20 to 30 and BUFFERS from 15 to 20 on their own lines. No DEVICE line
    // contains MOUSE, so the third command finds nothing to change and AT End puts its line last,
    // without the quotes of the script.
    EXPECT_EQ(o.File("CONFIG.SYS"),
              "DEVICE=C:\\DOS\\HIMEM.SYS\r\n"
              "DEVICE=C:\\DOS\\EMM386.EXE NOEMS\r\n"
              "FILES=30\r\n"
              "BUFFERS=20\r\n"
              "SHELL=C:\\COMMAND.COM C:\\ /P\r\n"
              "DEVICE=C:\\MOUSE\\MOUSE.SYS\r\n");
    // The backup takes the original's name with the first free number as its extension, and must
    // hold the bytes from before the first edit.
    EXPECT_EQ(o.File("CONFIG.01"), kConfigSys);
    // The blank after PATH stays. A semicolon is put between the old value and C:\APP, and another
    // one closes the line.
    EXPECT_EQ(o.File("AUTOEXEC.BAT"),
              "@ECHO OFF\r\n"
              "PROMPT $P$G\r\n"
              "PATH C:\\DOS;C:\\WINDOWS;C:\\APP;\r\n"
              "SET TEMP=C:\\TEMP\r\n");
    EXPECT_EQ(o.File("AUTOEXEC.01"), kAutoexecBat);
    // The search for load= is limited to [windows], where it finds the empty line and replaces it
    // in place. The blank lines and the other sections come back byte for byte.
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
    // One line lists all three files in the order in which the script edited them.
    EXPECT_TRUE(o.Shows("   C:\\CONFIG.SYS   C:\\AUTOEXEC.BAT   C:\\WINDOWS\\WIN.INI"));
    // With CONFIG.SYS and AUTOEXEC.BAT among the changed files the whole computer must restart,
    // even though WIN.INI changed too. A change to WIN.INI alone asks for less, as a later test
    // shows.
    EXPECT_TRUE(o.Shows(" Therefore, we need to restart your computer in "));
    EXPECT_TRUE(o.Shows(" order for the changes to take effect. "));
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\AUTOEXEC.BAT as AUTOEXEC.01."));
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\CONFIG.SYS as CONFIG.01."));
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\WINDOWS\\WIN.INI as WIN.01."));
    EXPECT_TRUE(o.Shows("Press \"R\" to reboot, \"N\" if you don't want to, \"C\" to read again."));
    // Answering N does not end the matter: the closing reminder still appears, and the run counts
    // as a normal end of the script.
    EXPECT_TRUE(o.Shows("Please remember to reboot your computer."));
    EXPECT_EQ(o.end, RunEndKind::ScriptEnd);
    // No temporary file stays beside the files.
    EXPECT_FALSE(o.Exists("CONFIG.$$$"));
    EXPECT_FALSE(o.Exists("AUTOEXEC.$$$"));
}

// The policy's choices in the menu, then the boot drive and the examine questions (each
// <Enter> keeps what the field shows).
constexpr std::string_view kModify = "<Enter> ";
// The menu opens on the first choice, so one step down reaches the example files.
constexpr std::string_view kExamples = "<Down> <Enter> ";
// Two steps down reach the bypass. That makes three key presses, which matters to the test that
// counts how often the menu is seen.
constexpr std::string_view kBypass = "<Down> <Down> <Enter> ";

TEST(SysFilesRun, ExampleFilesLeaveEveryOriginalAsItWas) {
    TempDir temp;
    // Policy, boot drive; the example files are not examined; the notice; the reminder.
    const SysOutcome o = Go({kThreeFileScript,
                             std::string(kExamples) + "<Enter> <Enter> <Enter>",
                             RealisticDriveC(),
                             {}},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_EQ(o.File("AUTOEXEC.BAT"), kAutoexecBat);
    EXPECT_EQ(o.File("WINDOWS/WIN.INI"), kWinIni);
    // An example file holds only the lines the commands ask for, as though each edit began with an
    // empty file. FILES=30 is therefore present, but no line of the real CONFIG.SYS is.
    EXPECT_EQ(o.File("CONFIG.EXM"), "FILES=30\r\nBUFFERS=20\r\nDEVICE=C:\\MOUSE\\MOUSE.SYS\r\n");
    // With no PATH line to extend, the command writes a new one in the PATH= form, although the
    // real file has a PATH line with a blank.
    EXPECT_EQ(o.File("AUTOEXEC.EXM"), "PATH=C:\\APP\r\n");
    // The section named in the script is not carried over: the example has the bare line without a
    // [windows] header.
    EXPECT_EQ(o.File("WINDOWS/WIN.EXM"), "load=clock.exe\r\n");
    // Originals that are never written need no backup, so no numbered file may appear beside any
    // of them.
    EXPECT_FALSE(o.Exists("CONFIG.01"));
    EXPECT_FALSE(o.Exists("AUTOEXEC.01"));
    EXPECT_FALSE(o.Exists("WINDOWS/WIN.01"));
    EXPECT_TRUE(o.Shows("   C:\\CONFIG.EXM   C:\\AUTOEXEC.EXM   C:\\WINDOWS\\WIN.EXM"))
        << o.run.screen_log;
    EXPECT_TRUE(o.Shows(" Please make the .EXM file updates in your actual files."));
    EXPECT_FALSE(o.Shows("We saved a backup copy"));
    // Nothing the computer reads at startup has changed, so the notice offers no reboot, and the
    // closing reminder speaks of the user's own edits instead.
    EXPECT_FALSE(o.Shows("to reboot"));
    EXPECT_TRUE(o.Shows("Please remember to make the requested system file changes."));
}

TEST(SysFilesRun, BypassSkipsEveryBlockOnASystemFile) {
    TempDir temp;
    // Cuts the last seven characters, SOLONG and its line feed, so that the condition can be
    // placed before a new SOLONG. The commands ahead of it stay exactly those of the three-file
    // script.
    const std::string script = kThreeFileScript.substr(0, kThreeFileScript.size() - 7) +
                               "IF CONFIGSYSMODIFIED\nSETEXITMESSAGETO changed\nELSE\n"
                               "SETEXITMESSAGETO unchanged\nENDIF\nSOLONG\n";
    const SysOutcome o = Go({script, std::string(kBypass), RealisticDriveC(), {}}, temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The exit message shows which branch ran. The search must be for the longer word, because the
    // text \"changed\" is contained in both messages.
    EXPECT_NE(o.run.out.find("unchanged"), std::string::npos) << o.run.out;
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_EQ(o.File("AUTOEXEC.BAT"), kAutoexecBat);
    EXPECT_EQ(o.File("WINDOWS/WIN.INI"), kWinIni);
    EXPECT_FALSE(o.Exists("CONFIG.EXM"));
    EXPECT_FALSE(o.Exists("CONFIG.01"));
    EXPECT_FALSE(o.Shows("IMPORTANT NOTICE"));
    // A bypassed block must not even show its progress text, so the edits are skipped as a whole
    // and not merely left unwritten.
    EXPECT_FALSE(o.Shows("Updating"));
}

TEST(SysFilesRun, PolicyQuestionNamesTheFilesTheScriptEdits) {
    TempDir temp;
    // The number 10 lies below the present FILES=20, so every question is asked and yet the file
    // needs no change. The keys answer the policy, the boot drive and the examine question in
    // turn.
    const SysOutcome o = Go({"MODIFYCONFIGSYS\nSetFilesToAtLeast 10\nEndModifyConfigSys\n",
                             std::string(kModify) + "<Enter> <Enter>",
                             RealisticDriveC(),
                             {}},
                            temp);
    const Snapshot* s = o.run.FindScreen("HOW SHALL WE HANDLE IT?");
    ASSERT_NE(s, nullptr) << o.run.screen_log;
    for (std::string_view text :
         {" Changes could be necessary to the following system file(s).", "    CONFIG.SYS",
          " If necessary, we can do them or you can do them. If we do them, ",
          " we'll make a backup copy first.  If you wish to make them, ",
          " we will create example file(s) as a guideline for your ",
          " changes.  Choose \"bypass\" only if you're positive that the ",
          " changes have already been made. ", "  Go ahead and modify ", "  Create example files ",
          "  Bypass these changes "}) {
        EXPECT_TRUE(o.run.ScreenHas(*s, text)) << text << "\n" << o.run.screen_log;
    }
    // The drive holds all three system files, but the list names only those for which the script
    // has a block.
    EXPECT_FALSE(o.run.ScreenHas(*s, "AUTOEXEC.BAT"));
    EXPECT_FALSE(o.run.ScreenHas(*s, "WIN.INI"));
    // The boot drive is asked for after the policy, and the examine question then offers the path
    // of the file. These texts are checked over the whole run, as they belong to later screens
    // than the policy menu.
    EXPECT_TRUE(o.Shows(" Please indicate your computer's true boot drive.  This "));
    EXPECT_TRUE(o.Shows(" drive's root directory should contain the AUTOEXEC.BAT "));
    EXPECT_TRUE(o.Shows(" and CONFIG.SYS files, if any. "));
    EXPECT_TRUE(o.Shows(" We need to examine the following file. "));
    EXPECT_TRUE(o.Shows("    CONFIG.SYS"));
    EXPECT_TRUE(o.Shows(" In the unlikely event that the path shown below is not "));
    EXPECT_TRUE(o.Shows(" correct or the file uses an alias, please change it.  If "));
    EXPECT_TRUE(o.Shows(" the file does not exist, simply leave the box as it "));
    EXPECT_TRUE(o.Shows(" was on entry and press the <Enter> key. "));
    // FILES=20 is already at least 10: nothing is written.
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_FALSE(o.Exists("CONFIG.01"));
}

TEST(SysFilesRun, NoModifyBlockNeverAsksThePolicy) {
    TempDir temp;
    // No keys are supplied, so the run has to reach its end without an answer from the user.
    const SysOutcome o = Go({"SOLONG\n", "", RealisticDriveC(), {}}, temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_FALSE(o.Shows("HOW SHALL WE HANDLE IT?"));
    EXPECT_FALSE(o.Shows("IMPORTANT NOTICE"));
}

// ---- AUTOEXEC.BAT: every form of the PATH line ----

struct PathCase {
    std::string name;
    std::string before;
    // The words that follow AddPathComponent: the directory, then AT and the place.
    std::string command;
    std::string after;  // the same as before: nothing changes
};

TEST(SysFilesRun, AddPathComponentForEveryPathForm) {
    // The part before the value keeps its form, though the two blanks in \"@SET  PATH\" become
    // one. A changed line ends with a semicolon, while a new PATH= line, put at the top when none
    // is found, does not. Of several PATH lines only the last is extended. The check for an
    // existing component ignores case and accepts a part of a longer name: DOS is found within
    // C:\DOS, so nothing is added.
    const PathCase cases[] = {
        {"PathBlank", "PATH C:\\DOS;C:\\UTIL\r\n", "C:\\APP AT End",
         "PATH C:\\DOS;C:\\UTIL;C:\\APP;\r\n"},
        {"PathEquals", "@ECHO OFF\r\nPATH=C:\\DOS\r\n", "C:\\APP AT End",
         "@ECHO OFF\r\nPATH=C:\\DOS;C:\\APP;\r\n"},
        {"SetPathBeginning", "SET PATH=C:\\DOS\r\n", "C:\\APP AT Beginning",
         "SET PATH=C:\\APP;C:\\DOS;\r\n"},
        {"AtSetPathSpaced", "@SET  PATH = C:\\DOS\r\n", "C:\\APP AT End",
         "@SET PATH = C:\\DOS;C:\\APP;\r\n"},
        {"AtPath", "@PATH C:\\DOS\r\n", "C:\\APP AT beginning", "@PATH C:\\APP;C:\\DOS;\r\n"},
        {"NoPathLine", "@ECHO OFF\r\nSET TEMP=C:\\TEMP\r\n", "C:\\APP AT End",
         "PATH=C:\\APP\r\n@ECHO OFF\r\nSET TEMP=C:\\TEMP\r\n"},
        {"RemPathIsNoPathLine", "REM PATH=C:\\OLD\r\n", "C:\\APP AT End",
         "PATH=C:\\APP\r\nREM PATH=C:\\OLD\r\n"},
        {"OnlyTheLastPathLine", "PATH C:\\DOS\r\nPATH C:\\BIN\r\n", "C:\\APP AT End",
         "PATH C:\\DOS\r\nPATH C:\\BIN;C:\\APP;\r\n"},
        {"AlreadyThereOtherCase", "path c:\\dos;c:\\app\r\n", "C:\\APP AT End",
         "path c:\\dos;c:\\app\r\n"},
        {"SubstringCountsAsPresent", "PATH C:\\DOS;\r\n", "DOS AT End", "PATH C:\\DOS;\r\n"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        // NOSYSFILECONFIRMATION drops the boot drive and examine questions, leaving the policy
        // answer and one more <Enter> as the keys. The exit message then reports the value of
        // AUTOEXECBATMODIFIED.
        const std::string script = "NOSYSFILECONFIRMATION\nMODIFYAUTOEXECBAT\nAddPathComponent " +
                                   c.command +
                                   "\nEndModifyAutoexecBat\n"
                                   "IF AUTOEXECBATMODIFIED\nSETEXITMESSAGETO changed\nENDIF\n";
        const SysOutcome o =
            Go({script, std::string(kModify) + "<Enter>", {{"AUTOEXEC.BAT", c.before}}, {}}, temp);
        EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
        EXPECT_EQ(o.File("AUTOEXEC.BAT"), c.after);
        // Three things have to agree in every row: the text of the file, the condition seen by the
        // script, and whether a backup exists.
        const bool changed = c.after != c.before;
        EXPECT_EQ(o.run.out.find("changed") != std::string::npos, changed) << o.run.out;
        if (changed) {
            EXPECT_EQ(o.File("AUTOEXEC.01"), c.before);
        } else {
            EXPECT_FALSE(o.Exists("AUTOEXEC.01"));
        }
    }
}

// ---- the line commands, on a file with a preamble and two sections ----

const std::string kAppIni = "; app settings\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n";

// Also used for the CONFIG.SYS rows further down, where the commands go into a different kind of
// block.
struct LineCase {
    std::string name;
    std::string commands;  // the block's lines
    std::string after;
};

TEST(SysFilesRun, LineCommandsWithinSectionsAndTheWholeFile) {
    // The file has six lines: the preamble on 1, [one] on 2 to 4 and [two] on 5 to 6. After
    // InSection, insert and delete numbers count from the line below the header, so DeleteLine 2
    // in [one] removes b=2. Without InSection, INSERTATLINE works in the preamble, while
    // DeleteLine takes the whole file: its END removes c=3, the very last line.
    const LineCase cases[] = {
        {"InsertBeginningOfPreamble", "INSERTATLINE BEGINNING x=0",
         "x=0\r\n; app settings\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
        {"InsertEndOfPreamble", "INSERTATLINE END x=0",
         "; app settings\r\nx=0\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
        {"InsertEndOfSection", "InSection [one]\nINSERTATLINE END z=9",
         "; app settings\r\n[one]\r\na=1\r\nb=2\r\nz=9\r\n[two]\r\nc=3\r\n"},
        {"InsertNumberedInSection", "InSection [ONE]\nINSERTATLINE 1 z = 9",
         "; app settings\r\n[one]\r\nz = 9\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
        {"InsertEndOfLastSection", "InSection [two]\nINSERTATLINE END d=4",
         "; app settings\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\nd=4\r\n"},
        {"MissingSectionMeansPreamble", "InSection [three]\nINSERTATLINE END q=1",
         "; app settings\r\nq=1\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
        {"SectionsShiftAfterInsert",
         "InSection [one]\nINSERTATLINE END k=1\nInSection [two]\nINSERTATLINE END m=2",
         "; app settings\r\n[one]\r\na=1\r\nb=2\r\nk=1\r\n[two]\r\nc=3\r\nm=2\r\n"},
        {"DeleteBeginningOfFile", "DeleteLine BEGINNING",
         "[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
        {"DeleteEndOfFile", "DeleteLine END", "; app settings\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\n"},
        {"DeleteNumberedInSection", "InSection [one]\nDeleteLine 2",
         "; app settings\r\n[one]\r\na=1\r\n[two]\r\nc=3\r\n"},
        {"DeleteZeroDoesNothing", "DeleteLine 0", kAppIni},
        {"SectionsShiftAfterDelete",
         "InSection [one]\nDeleteLine 1\nInSection [two]\nDeleteLine END",
         "; app settings\r\n[one]\r\nb=2\r\n[two]\r\n"},
        {"ChangeFoundLine", "InSection [two]\nAddOrChangeLineWith (c=,,) AS c=4 AT End",
         "; app settings\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=4\r\n"},
        {"AddWhenNotFound", "InSection [one]\nAddOrChangeLineWith (d=,,) AS d=5 AT End",
         "; app settings\r\n[one]\r\na=1\r\nb=2\r\nd=5\r\n[two]\r\nc=3\r\n"},
        {"OtherSectionsLineIsNotFound", "InSection [one]\nAddOrChangeLineWith (c=,,) AS c=7 AT 3",
         "; app settings\r\n[one]\r\nc=7\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
        {"QuotedNewLineKeepsBlanks",
         "InSection [two]\nAddOrChangeLineWith (c=,,) AS \"c = 3  AT home\" AT End",
         "; app settings\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc = 3  AT home\r\n"},
        {"SameLineChangesNothing", "InSection [two]\nAddOrChangeLineWith (c=,,) AS  C=3  AT End",
         kAppIni},
        {"DisabledLineOnlyWithIncludeDisabled",
         "AddOrChangeLineWith (app,,) AS app=on AT End INCLUDEDISABLED",
         "app=on\r\n[one]\r\na=1\r\nb=2\r\n[two]\r\nc=3\r\n"},
    };
    // For AddOrChangeLineWith, the number after AT counts from the top of the file: AT 3 in [one]
    // puts c=7 right below the header, before a=1. The search itself stays inside the section, so
    // the c=3 of [two] is not found. The two SectionsShift rows edit [one] first, so [two] is
    // reached correctly only if its line numbers were moved along.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string script =
            "MODIFYTEXTFILE C:\\APP\\APP.INI\n" + c.commands + "\nEndModifyTextFile\n";
        const SysOutcome o = Go({script, "", {{"APP/APP.INI", kAppIni}}, {}}, temp);
        EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
        EXPECT_EQ(o.File("APP/APP.INI"), c.after);
        // A new line that differs from the old one only in case or outer blanks counts as the
        // same, and so does DeleteLine 0. The file is then not rewritten and no backup is made.
        if (c.after != kAppIni) {
            EXPECT_EQ(o.File("APP/APP.01"), kAppIni);
        } else {
            EXPECT_FALSE(o.Exists("APP/APP.01"));
        }
        // An ordinary text file is no system file, so the policy is never asked and the empty key
        // list is enough.
        EXPECT_FALSE(o.Shows("HOW SHALL WE HANDLE IT?"));
    }
}

// ---- CONFIG.SYS ----

TEST(SysFilesRun, ConfigSysNumbersAndDevices) {
    // The drive starts with FILES=20 and files = 40. A missing BUFFERS line is added at the end
    // with the number asked for, and a command without a number is passed over without an error.
    // In the mouse row no DEVICE line exists, so the new one is appended; replacing an old driver
    // is left to the run after the loop.
    const LineCase cases[] = {
        {"RaisesFirstFilesLineOnly", "SetFilesToAtLeast 30",
         "FILES=30\r\nfiles = 40\r\n"},  // before: FILES=20, files = 40
        {"AppendsBuffersWhenMissing", "SetBuffersToAtLeast 20",
         "FILES=20\r\nfiles = 40\r\nBUFFERS=20\r\n"},
        {"EmptyArgumentIgnored", "SetFilesToAtLeast", "FILES=20\r\nfiles = 40\r\n"},
        {"ReplacesMouseDriver",
         "AddOrChangeLineWith (DEVICE,MOUSE,) AS \"DEVICE=C:\\MOUSE\\MOUSE.SYS\" AT End",
         "FILES=20\r\nfiles = 40\r\nDEVICE=C:\\MOUSE\\MOUSE.SYS\r\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string script =
            "NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\n" + c.commands + "\nEndModifyConfigSys\n";
        const SysOutcome o = Go({script,
                                 std::string(kModify) + "<Enter>",
                                 {{"CONFIG.SYS", "FILES=20\r\nfiles = 40\r\n"}},
                                 {}},
                                temp);
        EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
        EXPECT_EQ(o.File("CONFIG.SYS"), c.after);
    }
    // An existing mouse driver line is replaced in place; FILES=1000 reads as 100.
    TempDir temp;
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\nSetFilesToAtLeast 200\n"
            "AddOrChangeLineWith (DEVICE,MOUSE,) AS DEVICE=C:\\MOUSE\\MOUSE.SYS AT End\n"
            "EndModifyConfigSys\n",
            std::string(kModify) + "<Enter>",
            {{"CONFIG.SYS", "device=c:\\old\\mouse.sys /Y\r\nFILES=1000 ; many\r\n"}},
            {}},
           temp);
    EXPECT_EQ(o.File("CONFIG.SYS"), "DEVICE=C:\\MOUSE\\MOUSE.SYS\r\nFILES=200 ; many\r\n");
}

TEST(SysFilesRun, MissingConfigSysIsCreatedWithoutABackup) {
    TempDir temp;
    // Two separate blocks are used because the second one finds a file on the drive that was not
    // there when the run began.
    const SysOutcome o =
        Go({"MODIFYCONFIGSYS\nSetFilesToAtLeast 30\nEndModifyConfigSys\n"
            "MODIFYCONFIGSYS\nSetBuffersToAtLeast 20\nEndModifyConfigSys\nSOLONG\n",
            std::string(kModify) + "<Enter> <Enter> <Enter> N <Enter>",
            {},
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The second block does not back up the file the first one made.
    EXPECT_EQ(o.File("CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
    EXPECT_FALSE(o.Exists("CONFIG.01"));
    // The new file is listed as modified, but as there was no original the notice has no line
    // about a backup.
    EXPECT_TRUE(o.Shows("   C:\\CONFIG.SYS")) << o.run.screen_log;
    EXPECT_FALSE(o.Shows("We saved a backup copy"));
}

TEST(SysFilesRun, TwoConfigSysBlocksMakeOneBackup) {
    TempDir temp;
    // The first block raises FILES from 20 to 30, the second BUFFERS from 15 to 30, and the third
    // asks for 10, which is already met. The file is thus written twice and then left alone.
    const SysOutcome o = Go({"MODIFYCONFIGSYS\nSetFilesToAtLeast 30\nEndModifyConfigSys\n"
                             "MODIFYCONFIGSYS\nSetBuffersToAtLeast 30\nEndModifyConfigSys\n"
                             "MODIFYCONFIGSYS\nSetBuffersToAtLeast 10\nEndModifyConfigSys\n"
                             "IF CONFIGSYSMODIFIED\nSETEXITMESSAGETO still modified\nENDIF\n",
                             std::string(kModify) + "<Enter> <Enter> <Enter>",
                             RealisticDriveC(),
                             {}},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_EQ(o.File("CONFIG.01"), kConfigSys);
    // The single backup holds the text from before the run. A system file is not backed up again
    // by a later block, unlike an ordinary text file, which gets one for each block that changes
    // it.
    EXPECT_FALSE(o.Exists("CONFIG.02"));
    EXPECT_NE(o.File("CONFIG.SYS").find("FILES=30\r\nBUFFERS=30\r\n"), std::string::npos);
    // The condition remembers earlier changes: the last block altered nothing, yet
    // CONFIGSYSMODIFIED is still true.
    EXPECT_NE(o.run.out.find("still modified"), std::string::npos) << o.run.out;
}

TEST(SysFilesRun, RejectActiveDevicesWarnsOfActiveDriversOnly) {
    TempDir temp;
    // Each of the three names stands for one case: MOUSE.SYS is loaded by a plain DEVICE line,
    // OLD.SYS is behind a REM, and HIGH.SYS, named with leading blanks, is loaded by DEVICEHIGH.
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nREJECTACTIVEDEVICES\nMOUSE.SYS\nOLD.SYS\n  HIGH.SYS\n"
            "ENDREJECTACTIVEDEVICES\nSETEXITMESSAGETO went on\n",
            "Y",
            {{"CONFIG.SYS",
              "DEVICE=C:\\MOUSE.SYS\r\nREM DEVICE=C:\\OLD.SYS\r\nDEVICEHIGH=C:\\HIGH.SYS\r\n"}},
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    const Snapshot* s = o.run.FindScreen(
        " You have the following active device driver(s) listed in your CONFIG.SYS");
    ASSERT_NE(s, nullptr) << o.run.screen_log;
    EXPECT_TRUE(
        o.run.ScreenHas(*s, " file.  This situation could interfere with your new installation. "));
    EXPECT_TRUE(o.run.ScreenHas(*s, "     MOUSE.SYS"));
    EXPECT_FALSE(o.run.ScreenHas(*s, "OLD.SYS"));
    // A DEVICEHIGH line does not count as an active DEVICE line here, so this driver is not
    // reported.
    EXPECT_FALSE(o.run.ScreenHas(*s, "HIGH.SYS"));
    EXPECT_TRUE(o.run.ScreenHas(*s, " Do you wish to continue now? "));
    // Y lets the script carry on with the line after the block.
    EXPECT_NE(o.run.out.find("went on"), std::string::npos);

    TempDir quiet;
    // The only name listed is disabled in CONFIG.SYS, so there is nothing to warn of. No question
    // may come up, and no key is there to answer one.
    const SysOutcome none = Go({"NOSYSFILECONFIRMATION\nREJECTACTIVEDEVICES\nOLD.SYS\n"
                                "ENDREJECTACTIVEDEVICES\n",
                                "",
                                {{"CONFIG.SYS", "REM DEVICE=C:\\OLD.SYS\r\n"}},
                                {}},
                               quiet);
    EXPECT_EQ(none.run.status, 0) << none.run.screen_log;
    EXPECT_FALSE(none.Shows("active device driver"));
}

// ---- messages of the script errors ----

struct ErrorCase {
    std::string script;
    // The bare wording, without the indent and the final period that ShowsScriptError adds.
    std::string message;
};

TEST(SysFilesRun, ScriptErrorsWordForWord) {
    // These openings bring each row to the command under test. The two system file blocks skip the
    // confirmation questions, so the same keys serve every row.
    const std::string ini = "MODIFYTEXTFILE C:\\APP\\APP.INI\n";
    const std::string cfg = "NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\n";
    const std::string aut = "NOSYSFILECONFIRMATION\nMODIFYAUTOEXECBAT\n";
    const ErrorCase cases[] = {
        {"MODIFYTEXTFILE APP.INI\nEndModifyTextFile\n", "ModifyTextFile requires full path"},
        {"MODIFYTEXTFILE\nEndModifyTextFile\n", "missing filename"},
        {ini + "Frobnicate\nEndModifyTextFile\n", "unrecognized ModifyTextFile line"},
        {ini + "InSection\nEndModifyTextFile\n", "missing section name"},
        {ini + "INSERTATLINE 0 x=1\nEndModifyTextFile\n", "invalid insertion line number"},
        {ini + "INSERTATLINE here x=1\nEndModifyTextFile\n", "invalid insertion line number"},
        {ini + "InSection [one]\nINSERTATLINE 4 x=1\nEndModifyTextFile\n",
         "invalid insertion line number"},
        {ini + "DeleteLine 99\nEndModifyTextFile\n", "invalid deletion line number"},
        {ini + "AddOrChangeLineWith (a=,,) a=2 AT End\nEndModifyTextFile\n",
         "invalid AddOrChangeLineWith syntax"},
        {ini + "AddOrChangeLineWith (a=,,) AS a=2 AT 99\nEndModifyTextFile\n",
         "invalid line location in AddOrChangeLineWith"},
        {ini + "INSERTATLINE END x=1\n", "advancing past end of script"},
        {"SETBACKUPMODETO Weekly\n", "unknown backup mode"},
        {"APPENDFILE C:\\NOTES.TXT\nsome line\n", "missing EndAppendFile line"},
        {"EXAMINETEXTFILE C:\\BIG.TXT\n", "Too many lines in C:\\BIG.TXT"},
        {cfg + "SetFilesToAtLeast many\nEndModifyConfigSys\n",
         "improper value in ModifyConfigSys command"},
        {cfg + "SetFilesToAtLeast 300\nEndModifyConfigSys\n",
         "improper value in ModifyConfigSys command"},
        {cfg + "SetBuffersToAtLeast 30\nEndModifyConfigSys\n", "unable to modify BUFFERS"},
        {cfg + "AddPathComponent C:\\APP AT End\nEndModifyConfigSys\n",
         "unrecognized ModifyConfigSys line"},
        {aut + "AddPathComponent C:\\APP TO End\nEndModifyAutoexecBat\n",
         "missing \"AT\" in AUTOEXEC AddPathComponent"},
        {aut + "AddPathComponent C:\\APP AT Middle\nEndModifyAutoexecBat\n",
         "missing beginning/end in AddPathComponent"},
        {aut + "SetFilesToAtLeast 30\nEndModifyAutoexecBat\n",
         "unrecognized ModifyAutoexecBat line"},
    };
    std::string big;
    // Makes 401 lines, one more than the limit, since a file of 400 lines can still be loaded.
    for (int n = 1; n <= 401; ++n) big += "line " + std::to_string(n) + "\r\n";
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir temp;
        const SysOutcome o = Go({c.script,
                                 std::string(kModify) + "<Enter> <Enter>",
                                 {{"APP/APP.INI", kAppIni},
                                  {"CONFIG.SYS", "FILES=20\r\nBUFFERS=\r\n"},
                                  {"AUTOEXEC.BAT", kAutoexecBat},
                                  {"BIG.TXT", big}},
                                 {}},
                                temp);
        EXPECT_TRUE(ShowsScriptError(o, c.message)) << o.run.screen_log;
        // An error must leave the drive untouched even when earlier lines of the block were
        // accepted. The row without EndModifyTextFile has already made its insert, so the edits
        // can only reach the file at the end of the block.
        EXPECT_EQ(o.File("APP/APP.INI"), kAppIni);
        EXPECT_EQ(o.File("CONFIG.SYS"), "FILES=20\r\nBUFFERS=\r\n");
        EXPECT_EQ(o.File("AUTOEXEC.BAT"), kAutoexecBat);
        // The lines of an APPENDFILE block without its end line must not be written either.
        EXPECT_FALSE(o.Exists("NOTES.TXT"));
    }
}

// ---- faults while writing ----

// Each edit command, with the keys that bring it to its write.
struct EditCommand {
    std::string name;
    std::string script;
    std::string file;  // below drive_c
    // The file's content before the run, and also what has to be found there after the fault.
    std::string before;
};

// Each script must really change its file. A row that left the text as it was would write nothing,
// never meet the fault, and end without the error window.
std::vector<EditCommand> EditCommands() {
    return {
        {"ModifyConfigSys",
         "NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\nSetFilesToAtLeast 30\nEndModifyConfigSys\n",
         "CONFIG.SYS", kConfigSys},
        {"ModifyAutoexecBat",
         "NOSYSFILECONFIRMATION\nMODIFYAUTOEXECBAT\nAddPathComponent C:\\APP AT End\n"
         "EndModifyAutoexecBat\n",
         "AUTOEXEC.BAT", kAutoexecBat},
        {"ModifyTextFileWinIni",
         "NOSYSFILECONFIRMATION\nMODIFYTEXTFILE C:\\WINDOWS\\WIN.INI\nInSection [windows]\n"
         "AddOrChangeLineWith (load=,,) AS load=clock.exe AT End\nEndModifyTextFile\n",
         "WINDOWS/WIN.INI", kWinIni},
        {"ModifyTextFile", "MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n",
         "APP/APP.INI", kAppIni},
        {"AppendFile", "APPENDFILE C:\\APP\\APP.INI\n[three]\nd=4\nENDAPPENDFILE\n", "APP/APP.INI",
         kAppIni},
    };
}

// Starts from the three system files and puts the command's own file over them, so APP.INI is
// added while a system file keeps its place.
std::map<std::string, std::string> FilesWith(const EditCommand& c) {
    std::map<std::string, std::string> files = RealisticDriveC();
    files[c.file] = c.before;
    return files;
}

TEST(SysFilesRun, WriteFaultLeavesTheOriginalAndTellsTheUser) {
    for (const EditCommand& c : EditCommands()) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        // A plain DOS error on every write once 20 bytes went to the drive.
        const SysOutcome o =
            Go({c.script, std::string(kModify) + "<Enter> <Enter> <Enter>", FilesWith(c),
                [](vpc::MachineProfile& p) {
                    vpc::FaultProfile fault;
                    fault.drive = 'C';
                    fault.op = vpc::FaultOp::Write;
                    fault.dos_error = 5;
                    // A few bytes get through before the failure, so the write breaks off in the
                    // middle of the new text. Even the shortest result, APP.INI without its first
                    // line, has 29 bytes and so goes past the 20.
                    fault.after_bytes = 20;
                    p.faults.push_back(fault);
                }},
               temp);
        // The original can only survive a half-written text if that text first goes to another
        // file.
        EXPECT_EQ(o.File(c.file), c.before);
        EXPECT_NE(o.run.FindScreen(kErrorTitle), nullptr) << o.run.screen_log;
        // Walks all folders below drive C, since the temporary file lies beside the edited one, in
        // WINDOWS or APP as well as in the root.
        for (const auto& entry : fs::recursive_directory_iterator(o.c)) {
            EXPECT_EQ(entry.path().extension().string().find(".$$"), std::string::npos)
                << entry.path();
        }
    }
}

TEST(SysFilesRun, FullDiskLeavesTheOriginalAndTellsTheUser) {
    for (const EditCommand& c : EditCommands()) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const SysOutcome o =
            Go({c.script, std::string(kModify) + "<Enter> <Enter> <Enter>", FilesWith(c),
                [](vpc::MachineProfile& p) {
                    // Index 2 is drive C, counted from A as 0. With no free bytes left, the run
                    // has to notice the lack of space and name the file that could not be
                    // rewritten.
                    p.drives[2]->cluster_bytes = 512;
                    p.drives[2]->media[0].free_bytes = 0;
                }},
               temp);
        EXPECT_EQ(o.File(c.file), c.before);
        // The message uses the DOS form of the name, so the slashes of the host path are turned
        // round: WINDOWS/WIN.INI is expected as C:\WINDOWS\WIN.INI.
        EXPECT_TRUE(ShowsScriptError(
            o, "not enough disk space to rewrite C:\\" +
                   [&] {
                       std::string dos = c.file;
                       std::replace(dos.begin(), dos.end(), '/', '\\');
                       return dos;
                   }()))
            << o.run.screen_log;
    }
}

// ---- bytes kept ----

TEST(SysFilesRun, UnchangedLinesKeepTheirBytesAndLineEnds) {
    // A line of 300 characters has to come through in one piece.
    const std::string long_line(300, 'x');
    // The lines end in four ways: LF alone, CR LF, CR alone, and for the last one no end before
    // the byte 1A. That byte stands in a literal of its own because the \"a\" of \"after\" is a
    // hex digit and would be read as part of the escape.
    const std::string before = "line one\nDEVICE=OLD\r\n" + long_line +
                               "\r\ncaf\x82 \xE9t\xE9\rlast" + "\x1A" + "after the end";
    TempDir temp;
    const SysOutcome o =
        Go({"MODIFYTEXTFILE C:\\APP\\ODD.TXT\n"
            "AddOrChangeLineWith (DEVICE=,,) AS DEVICE=NEW AT End\nINSERTATLINE END added\n"
            "EndModifyTextFile\n",
            "",
            {{"APP/ODD.TXT", before}},
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The changed DEVICE line and the added one end in CR LF, and \"last\" gains an end because a
    // line now follows it. The new line goes before the byte 1A; that byte and everything behind
    // it stay. The lone LF, the lone CR and the bytes above 7F are unchanged.
    EXPECT_EQ(o.File("APP/ODD.TXT"), "line one\nDEVICE=NEW\r\n" + long_line +
                                         "\r\ncaf\x82 \xE9t\xE9\rlast\r\nadded\r\n\x1A" +
                                         "after the end");
    EXPECT_EQ(o.File("APP/ODD.01"), before);
}

// ---- backups ----

TEST(SysFilesRun, BackupNamesSequentialAndBak) {
    {  // two blocks on one ordinary file: two backups, each of the file before its block
        TempDir temp;
        const SysOutcome o =
            Go({"MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n"
                "MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n",
                "",
                {{"APP/APP.INI", kAppIni}},
                {}},
               temp);
        EXPECT_EQ(o.File("APP/APP.01"), kAppIni);
        // The first line with its end is 16 bytes long, so the second backup is the file as the
        // first block left it. After the second block the 7 bytes of [one] are gone as well, hence
        // 23.
        EXPECT_EQ(o.File("APP/APP.02"), kAppIni.substr(16));
        EXPECT_EQ(o.File("APP/APP.INI"), kAppIni.substr(23));
    }
    {  // a taken .01 gives .02; a name without extension
        TempDir temp;
        const SysOutcome o =
            Go({"MODIFYTEXTFILE C:\\README\nDeleteLine 1\nEndModifyTextFile\n"
                "MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n",
                "",
                {{"README", "a\r\nb\r\n"}, {"APP/APP.INI", kAppIni}, {"APP/APP.01", "older"}},
                {}},
               temp);
        EXPECT_EQ(o.File("README.01"), "a\r\nb\r\n");
        // A number already in use is never overwritten; the next free one is taken.
        EXPECT_EQ(o.File("APP/APP.01"), "older");
        EXPECT_EQ(o.File("APP/APP.02"), kAppIni);
    }
    {  // Bak replaces an old .BAK; NOBACKUP makes none
        TempDir temp;
        const SysOutcome o =
            Go({"SETBACKUPMODETO bak\nMODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\n"
                "EndModifyTextFile\nMODIFYTEXTFILE C:\\APP\\B.INI NOBACKUP\nDeleteLine 1\n"
                "EndModifyTextFile\n",
                "",
                {{"APP/APP.INI", kAppIni}, {"APP/APP.BAK", "stale"}, {"APP/B.INI", "x\r\ny\r\n"}},
                {}},
               temp);
        // Bak mode has a single fixed name, so the old content of APP.BAK is lost.
        EXPECT_EQ(o.File("APP/APP.BAK"), kAppIni);
        EXPECT_FALSE(o.Exists("APP/APP.01"));
        // The edit itself must still happen: NOBACKUP leaves out only the copy, whatever mode was
        // set before.
        EXPECT_EQ(o.File("APP/B.INI"), "y\r\n");
        EXPECT_FALSE(o.Exists("APP/B.BAK"));
        EXPECT_FALSE(o.Exists("APP/B.01"));
    }
}

TEST(SysFilesRun, NoSequentialNumberLeftEndsTheRunBeforeWriting) {
    std::map<std::string, std::string> files = {{"APP/APP.INI", kAppIni}};
    for (int n = 1; n <= 999; ++n) {
        std::string digits = std::to_string(n);
        // Numbers below 10 get a leading zero, giving 01 to 99 and then 100 to 999. With three
        // characters to an extension, every possible name is then taken.
        if (digits.size() < 2) digits.insert(0, "0");
        files["APP/APP." + digits] = "old";
    }
    TempDir temp;
    const SysOutcome o = Go({"MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n",
                             "<Enter>",
                             files,
                             {}},
                            temp);
    EXPECT_TRUE(ShowsScriptError(o, "no backup name left for C:\\APP\\APP.INI"))
        << o.run.screen_log;
    // The backup name has to be found before the original is replaced, or the edit would go
    // through with no copy kept.
    EXPECT_EQ(o.File("APP/APP.INI"), kAppIni);
}

// ---- the completion notice ----

TEST(SysFilesRun, OnlyWinIniChangedAsksToRestartWindows) {
    TempDir temp;
    const SysOutcome o =
        Go({"MODIFYTEXTFILE C:\\WINDOWS\\WIN.INI\nInSection [windows]\n"
            "AddOrChangeLineWith (run=,,) AS run=app.exe AT End\nEndModifyTextFile\nSOLONG\n",
            std::string(kModify) + "<Enter> <Enter> <Enter> <Enter> <Enter>",
            RealisticDriveC(),
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // WIN.INI is read by Windows, so restarting Windows is enough. The wording here and in the
    // reminder differs from that for CONFIG.SYS.
    EXPECT_TRUE(o.Shows(" Therefore, we need to restart Windows in ")) << o.run.screen_log;
    EXPECT_TRUE(o.Shows(" We saved a backup copy of C:\\WINDOWS\\WIN.INI as WIN.01."));
    EXPECT_TRUE(o.Shows("Please remember to restart Windows."));
    EXPECT_EQ(o.end, RunEndKind::ScriptEnd);
    // The question with R and N belongs to a computer restart only. The run goes on to its normal
    // end after plain <Enter> keys.
    EXPECT_FALSE(o.Shows("to reboot"));
    // The rest of the expected text is cut from the original after the three lines that are
    // written out, so everything below run= is compared with its old bytes.
    EXPECT_EQ(o.File("WINDOWS/WIN.INI"),
              "[windows]\r\nload=\r\nrun=app.exe\r\n" +
                  kWinIni.substr(std::string("[windows]\r\nload=\r\nrun=\r\n").size()));
}

TEST(SysFilesRun, SoLongQuietlyShowsNoNotice) {
    TempDir temp;
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nSETCOMPLETIONSTATUSTO UNFINISHED\nMODIFYCONFIGSYS\n"
            "SetFilesToAtLeast 30\nEndModifyConfigSys\nSOLONG QUIETLY\n",
            std::string(kModify) + "<Enter>",
            RealisticDriveC(),
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // QUIETLY suppresses the notice and also the message about the unfinished status, which the
    // script sets on purpose. The closing reminder is kept, as the user would otherwise not hear
    // of the restart at all.
    EXPECT_FALSE(o.Shows("IMPORTANT NOTICE"));
    EXPECT_FALSE(o.Shows("The installation process is not complete."));
    EXPECT_TRUE(o.Shows("Please remember to reboot your computer."));
}

TEST(SysFilesRun, RebootReadAgainAndUnfinished) {
    TempDir temp;
    // Not complete; the notice; C reads it again; R: the door, Ctrl-Alt-Del, no restart.
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nSETCOMPLETIONSTATUSTO UNFINISHED\nMODIFYCONFIGSYS\n"
            "SetFilesToAtLeast 30\nEndModifyConfigSys\nSOLONG\n",
            std::string(kModify) + "<Enter> <Enter> C <Enter> x R <Enter> <Enter> <Enter> <Enter>",
            RealisticDriveC(),
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_TRUE(o.Shows("The installation process is not complete."));
    // Counts the snapshots that have both the heading and the backup's name. The first showing
    // gives one and the C key brings another, so fewer than two would mean that the notice was not
    // shown again.
    int notices = 0;
    for (const Snapshot& s : o.run.snapshots) {
        if (o.run.ScreenHas(s, "IMPORTANT NOTICE") && o.run.ScreenHas(s, "CONFIG.01.")) ++notices;
    }
    EXPECT_GE(notices, 2) << o.run.screen_log;
    EXPECT_TRUE(o.Shows(" Please be sure your drive A door is open now."));
    EXPECT_TRUE(o.Shows("Press the <Ctrl>, <Alt> and <Del> keys simultaneously to reboot now."));
    // The simulated machine does not restart, so the run has to come back from the request, say so
    // and finish the script normally.
    EXPECT_TRUE(o.Shows("No restart done."));
    EXPECT_EQ(o.end, RunEndKind::ScriptEnd);
}

// ---- values read from the buffer ----

TEST(SysFilesRun, AssignmentsAndConditionsReadTheBuffer) {
    TempDir temp;
    // The file is loaded once by EXAMINETEXTFILE and read by all the assignments. FORGETTEXTFILE
    // then empties the buffer before the last count is taken.
    const SysOutcome o =
        Go({"EXAMINETEXTFILE C:\\APP\\SYS.CFG\n"
            "[NUMBER1] := LINENUMBERWITH (DEVICE,ANSI)\n"
            "[NUMBER2] := LINENUMBERWITH (DEVICE,ANSI) INCLUDEDISABLED\n"
            "[NUMBER3] := TEXTLINECOUNT\n"
            "[NUMBER4] := PATHLINENUMBER\n"
            "[NUMBER5] := LINENUMBERWITH (NOTHING,,)\n"
            "[STRING1] := SETTINGFOR files\n"
            "[STRING2] := LINE 2\n"
            "[STRING3] := LINEWITH (SET,TEMP,)\n"
            "[DIR1] := LINE 99\n"
            "IF TEXTLINECOUNT = 5\n[YESORNO1] := Y\nENDIF\n"
            "FORGETTEXTFILE\n"
            "[NUMBER6] := TEXTLINECOUNT\n"
            "SETEXITMESSAGETO [NUMBER1]/[NUMBER2]/[NUMBER3]/[NUMBER4]/[NUMBER5]/[STRING1]/"
            "[STRING2]/[STRING3]/[DIR1]/[YESORNO1]/[NUMBER6]\n",
            "",
            {{"APP/SYS.CFG",
              "device=c:\\dos\\ansi.sys\r\nREM DEVICE=ANSI.SYS\r\nfiles = 30 \r\nPATH C:\\DOS\r\n"
              "SET TEMP=C:\\TEMP\r\n"}},
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_NE(o.run.out.find("1/2/5/4/0/30/REM DEVICE=ANSI.SYS/SET TEMP=C:\\TEMP//Y/0"),
              std::string::npos)
        << o.run.out;
}

// ---- APPENDFILE ----

TEST(SysFilesRun, AppendFileCreatesOrExtendsTheFile) {
    TempDir temp;
    // Lines in the block are text: variables are filled in, the empty line is kept, and \"x := y\"
    // is written and not carried out as an assignment.
    const SysOutcome o = Go({"[STRING1] := hello\n"
                             "APPENDFILE C:\\APP\\NEW.TXT\nfirst [STRING1]\n\nx := y\n"
                             "ENDAPPENDFILE\n"
                             "APPENDFILE C:\\APP\\OLD.TXT\nmore\nthis EndAppendFile ends it\n"
                             "SETEXITMESSAGETO done\n",
                             "",
                             {{"APP/OLD.TXT", "kept\r\nno end"}},
                             {}},
                            temp);
    EXPECT_EQ(o.File("APP/NEW.TXT"), "first hello\r\n\r\nx := y\r\n");
    // The old last line had no end, so a CR LF is put in before the new text; otherwise the two
    // would run together. A line with EndAppendFile anywhere in it closes the block and is not
    // written itself.
    EXPECT_EQ(o.File("APP/OLD.TXT"), "kept\r\nno end\r\nmore\r\n");
    EXPECT_NE(o.run.out.find("done"), std::string::npos) << o.run.screen_log;
}

// ---- loading that fails, and files the installer must treat with care ----

TEST(SysFilesRun, ReadFaultOrShortMemoryNeverWritesAPartlyReadFile) {
    {
        TempDir temp;
        const SysOutcome o =
            Go({"MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n",
                "<Enter> <Enter> <Enter>",
                {{"APP/APP.INI", kAppIni}},
                [](vpc::MachineProfile& p) {
                    vpc::FaultProfile fault;
                    fault.drive = 'C';
                    fault.op = vpc::FaultOp::Read;
                    fault.dos_error = 5;
                    // The first line is 16 bytes long, so the fault strikes in the middle of it,
                    // with part of the file already read. Deleting a line from such a remnant and
                    // saving it would destroy the rest.
                    fault.after_bytes = 10;
                    p.faults.push_back(fault);
                }},
               temp);
        EXPECT_NE(o.run.FindScreen(kErrorTitle), nullptr) << o.run.screen_log;
        EXPECT_EQ(o.File("APP/APP.INI"), kAppIni);
        EXPECT_FALSE(o.Exists("APP/APP.01"));
    }
    {
        TempDir temp;
        std::string lines;
        // Each line takes 202 bytes, 60600 in all, more than the 40000 bytes of free memory set
        // below. With 300 lines the file stays under the line limit, so memory is the only thing
        // that can stop the load.
        for (int n = 0; n < 300; ++n) lines += std::string(200, 'z') + "\r\n";
        const SysOutcome o =
            Go({"MODIFYTEXTFILE C:\\APP\\BIG.TXT\nDeleteLine 1\nEndModifyTextFile\n",
                "<Enter>",
                {{"APP/BIG.TXT", lines}},
                [](vpc::MachineProfile& p) { p.facts.free_memory_bytes = 40000; }},
               temp);
        EXPECT_TRUE(o.Shows("Insufficient memory.")) << o.run.screen_log;
        EXPECT_EQ(o.File("APP/BIG.TXT"), lines);
        EXPECT_FALSE(o.Exists("APP/BIG.01"));
    }
}

TEST(SysFilesRun, ReadOnlyFileIsRewrittenAndStaysReadOnly) {
    TempDir temp;
    // The file must exist with its permissions before the run, which the files of SysRun cannot
    // express. The folders are therefore prepared here, and Go later prepares the same place again
    // with an empty file list.
    RunSetup unused = PrepareRun(temp.path);
    (void)unused;
    const fs::path file = temp.path / "drive_c" / "APP" / "APP.INI";
    WriteFile(file, kAppIni);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const SysOutcome o = Go(
        {"MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n", "", {}, {}}, temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_EQ(o.File("APP/APP.INI"), kAppIni.substr(16));
    EXPECT_EQ(o.File("APP/APP.01"), kAppIni);
    // The new text takes the place of the old file, so the attribute would be lost if it were not
    // set again after the rewrite.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(SysFilesRun, GrowingPastFourHundredLinesEndsTheInstallation) {
    std::string lines;
    // Exactly 400 lines load without an error; the insert would make the 401st. The block then
    // fails while editing, with a message that names no file, and nothing is written.
    for (int n = 1; n <= 400; ++n) lines += "line " + std::to_string(n) + "\r\n";
    TempDir temp;
    const SysOutcome o =
        Go({"MODIFYTEXTFILE C:\\APP\\FULL.TXT\nINSERTATLINE END one more\nEndModifyTextFile\n",
            "<Enter>",
            {{"APP/FULL.TXT", lines}},
            {}},
           temp);
    EXPECT_TRUE(o.Shows("Too many lines in text file.")) << o.run.screen_log;
    EXPECT_EQ(o.File("APP/FULL.TXT"), lines);
}

TEST(SysFilesRun, QuietlyAsksThePolicyAgainAndTheLastAnswerHolds) {
    TempDir temp;
    // The first block runs under \"modify\". QUIETLY on the second makes the policy question come
    // up again, and this time it is bypassed. The third block has no such word and follows the
    // newest answer, so C:\TWO is not added either.
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\nSetFilesToAtLeast 30\nEndModifyConfigSys\n"
            "MODIFYAUTOEXECBAT QUIETLY\nAddPathComponent C:\\APP AT End\nEndModifyAutoexecBat\n"
            "MODIFYAUTOEXECBAT\nAddPathComponent C:\\TWO AT End\nEndModifyAutoexecBat\n",
            std::string(kModify) + std::string(kBypass) + "<Enter>",
            RealisticDriveC(),
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The later bypass does not undo what was already written under the first answer.
    EXPECT_NE(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_EQ(o.File("AUTOEXEC.BAT"), kAutoexecBat);
    int asked = 0;
    for (const Snapshot& s : o.run.snapshots)
        asked += o.run.ScreenHas(s, "HOW SHALL WE HANDLE IT?");
    // NOSYSFILECONFIRMATION: the boot drive comes from COMSPEC, nothing is examined.
    EXPECT_FALSE(o.Shows("true boot drive"));
    EXPECT_FALSE(o.Shows("We need to examine"));
    // A wait for the first answer, and three (two moves and Enter) for the second; the
    // third block is passed over without a question.
    EXPECT_EQ(asked, 4) << o.run.screen_log;
}

TEST(SysFilesRun, RemovableBootDriveAsksForTheBootMedia) {
    TempDir temp;
    RunSetup unused = PrepareRun(temp.path);
    (void)unused;
    // The install folder serves as drive A on this machine, so the system files of the boot
    // diskette are placed there.
    WriteFile(temp.path / "install" / "COMMAND.COM", "placeholder");
    WriteFile(temp.path / "install" / "CONFIG.SYS", "FILES=10\r\n");
    const SysOutcome o = Go({"MODIFYCONFIGSYS\nSetFilesToAtLeast 30\nEndModifyConfigSys\n",
                             std::string(kModify) + "<Enter> <Enter> <Enter> <Enter> <Enter>",
                             {},
                             [](vpc::MachineProfile& p) {
                                 // The boot drive offered to the user comes from COMSPEC. Pointing
                                 // it at A makes the run treat a removable drive as the one the
                                 // computer starts from.
                                 for (auto& [name, value] : p.environment) {
                                     if (name == "COMSPEC") value = "A:\\COMMAND.COM";
                                 }
                             }},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The diskette in a removable drive can be changed, so the run asks for the boot media and
    // then for the media that holds CONFIG.SYS.
    EXPECT_TRUE(o.Shows("Please insert the media you start your computer with into drive A."))
        << o.run.screen_log;
    EXPECT_TRUE(o.Shows("Please insert the A:\\CONFIG.SYS media."));
    EXPECT_EQ(ReadFile(temp.path / "install" / "CONFIG.SYS"), "FILES=30\r\n");
    EXPECT_EQ(ReadFile(temp.path / "install" / "CONFIG.01"), "FILES=10\r\n");
}

TEST(SysFilesRun, ExamineQuestionTakesAnotherPathOrComesBack) {
    TempDir temp;
    // The real CONFIG.SYS is said to be D:\CONFIG.SYS: D is absent, Y asks again; then
    // C:\BOOT\CONFIG.SYS, where the file really is.
    std::string erase;  // the field starts with C:\CONFIG.SYS
    // The path C:\CONFIG.SYS has 13 characters. D:\CONFIG.SYS has as many, so the same keys clear
    // the field whichever of the two it shows the second time.
    for (int n = 0; n < 13; ++n) erase += "<BS> ";
    // The backslashes are doubled twice, once for C++ and once for the key text, so
    // \"D:\\\\CONFIG.SYS\" types a single one.
    const SysOutcome o =
        Go({"MODIFYCONFIGSYS\nSetFilesToAtLeast 30\nEndModifyConfigSys\n"
            "SOLONG QUIETLY\n",
            std::string(kModify) + "<Enter> " + erase + "\"D:\\\\CONFIG.SYS\" <Enter> Y " + erase +
                "\"C:\\\\BOOT\\\\CONFIG.SYS\" <Enter> <Enter>",
            {{"CONFIG.SYS", kConfigSys}, {"BOOT/CONFIG.SYS", "FILES=5\r\n"}},
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_TRUE(o.Shows("Drive D is not present. Try again?")) << o.run.screen_log;
    // The file at the usual place is not touched once the user has named another. The edit and its
    // backup both go to C:\BOOT, and FILES rises from 5 to 30 there.
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_EQ(o.File("BOOT/CONFIG.SYS"), "FILES=30\r\n");
    EXPECT_EQ(o.File("BOOT/CONFIG.01"), "FILES=5\r\n");
}

TEST(SysFilesRun, UnchangedFilesBringNoNotice) {
    TempDir temp;
    // FILES=20 already covers 10, and C:\DOS is already in the PATH line. Both blocks run to their
    // ends without a change, so the policy answer is the only key needed.
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\nSetFilesToAtLeast 10\nEndModifyConfigSys\n"
            "MODIFYAUTOEXECBAT\nAddPathComponent C:\\DOS AT End\nEndModifyAutoexecBat\nSOLONG\n",
            std::string(kModify),
            RealisticDriveC(),
            {}},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_FALSE(o.Shows("IMPORTANT NOTICE"));
    // Neither the question nor the closing reminder may mention a reboot when no file was written.
    EXPECT_FALSE(o.Shows("reboot"));
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_EQ(o.File("AUTOEXEC.BAT"), kAutoexecBat);
}

TEST(SysFilesRun, RejectActiveDevicesNoAsksToQuit) {
    TempDir temp;
    // N declines to go on and Y confirms the wish to quit. The script must stop at the block, so
    // the exit message after it is never set.
    const SysOutcome o = Go({"NOSYSFILECONFIRMATION\nREJECTACTIVEDEVICES\nMOUSE.SYS\n"
                             "ENDREJECTACTIVEDEVICES\nSETEXITMESSAGETO went on\n",
                             "N Y",
                             {{"CONFIG.SYS", "DEVICE=C:\\MOUSE.SYS\r\n"}},
                             {}},
                            temp);
    EXPECT_TRUE(o.Shows("Please confirm that you wish to quit installing.")) << o.run.screen_log;
    // Leaving in this way is a kind of its own, apart from the normal end and from a script error.
    EXPECT_EQ(o.end, RunEndKind::Quit);
    EXPECT_EQ(o.run.out.find("went on"), std::string::npos);
}

TEST(SysFilesRun, RebootFromARemovableBootDrive) {
    TempDir temp;
    RunSetup unused = PrepareRun(temp.path);
    (void)unused;
    WriteFile(temp.path / "install" / "COMMAND.COM", "placeholder");
    WriteFile(temp.path / "install" / "AUTOEXEC.BAT", "@ECHO OFF\r\n");
    const SysOutcome o =
        Go({"NOSYSFILECONFIRMATION\nMODIFYAUTOEXECBAT\n"
            "AddPathComponent A:\\TOOLS AT Beginning\nEndModifyAutoexecBat\nSOLONG\n",
            std::string(kModify) + "<Enter> <Enter> R <Enter> <Enter> <Enter> <Enter>",
            {},
            [](vpc::MachineProfile& p) {
                for (auto& [name, value] : p.environment) {
                    if (name == "COMSPEC") value = "A:\\COMMAND.COM";
                }
            }},
           temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The file has no PATH line, so a new one is made at the top. AT Beginning then has nothing to
    // act on, as there is no older value to go before.
    EXPECT_EQ(ReadFile(temp.path / "install" / "AUTOEXEC.BAT"), "PATH=A:\\TOOLS\r\n@ECHO OFF\r\n");
    EXPECT_TRUE(o.Shows(" We saved a backup copy of A:\\AUTOEXEC.BAT as AUTOEXEC.01."))
        << o.run.screen_log;
    // When the computer starts from A the diskette has to be in the drive and the door closed.
    // This is the opposite of a start from C, where the user is told to open it.
    EXPECT_TRUE(o.Shows(" Please place your boot diskette into drive A now"));
    EXPECT_TRUE(o.Shows(" and close that drive door."));
    EXPECT_TRUE(o.Shows("No restart done."));
}

TEST(SysFilesRun, ExampleConfigSysAloneEndsWithTheExampleReminder) {
    TempDir temp;
    // The script has no SOLONG, so the reminder has to come from the end of the run itself and not
    // from the notice.
    const SysOutcome o = Go({"NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\nSetFilesToAtLeast 30\n"
                             "EndModifyConfigSys\n",
                             std::string(kExamples) + "<Enter>",
                             RealisticDriveC(),
                             {}},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_EQ(o.File("CONFIG.EXM"), "FILES=30\r\n");
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_TRUE(o.Shows("Please remember to make the requested system file changes."))
        << o.run.screen_log;
}

TEST(SysFilesRun, FailedCloseOfTheNewTextLeavesTheOriginal) {
    TempDir temp;
    // The load's close passes; the close of the new text fails for good.
    const SysOutcome o = Go({"MODIFYTEXTFILE C:\\APP\\APP.INI\nDeleteLine 1\nEndModifyTextFile\n",
                             "<Enter> N <Enter> <Enter>",
                             {{"APP/APP.INI", kAppIni}},
                             [](vpc::MachineProfile& p) {
                                 vpc::FaultProfile fault;
                                 fault.drive = 'C';
                                 fault.op = vpc::FaultOp::Close;
                                 fault.dos_error = 5;
                                 // Lets one close on drive C pass before the fault begins. Without
                                 // it the load would already fail and the new text would never be
                                 // reached.
                                 fault.after_calls = 1;
                                 p.faults.push_back(fault);
                             }},
                            temp);
    EXPECT_NE(o.run.FindScreen(kErrorTitle), nullptr) << o.run.screen_log;
    EXPECT_EQ(o.File("APP/APP.INI"), kAppIni);
    // The failed attempt removes its own temporary file and leaves no numbered copy behind, so the
    // folder looks as it did before.
    EXPECT_FALSE(o.Exists("APP/APP.$$$"));
    EXPECT_FALSE(o.Exists("APP/APP.01"));
}

TEST(SysFilesRun, SectionHeaderWithBlanks) {
    TempDir temp;
    // The script writes the name in lower case and with two blanks. It still finds [Windows Help],
    // because runs of blanks count as one and case is ignored.
    const SysOutcome o = Go({"MODIFYTEXTFILE C:\\WINDOWS\\APP.INI\nInSection [windows  help]\n"
                             "INSERTATLINE END y=2\nEndModifyTextFile\n",
                             "",
                             {{"WINDOWS/APP.INI", "[Windows Help]\r\nx=1\r\n[other]\r\n"}},
                             {}},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    // The new line goes in before [other]. Had the header not been found, the section would have
    // been taken as the preamble, which is empty here, and y=2 would stand on the first line.
    EXPECT_EQ(o.File("WINDOWS/APP.INI"), "[Windows Help]\r\nx=1\r\ny=2\r\n[other]\r\n");
}

TEST(SysFilesRun, WriteFaultTheUserGivesUpOnLeavesTheOriginal) {
    TempDir temp;
    // A write fault that stays: the silent retries, then "Try again?" answered N.
    const SysOutcome o = Go({"NOSYSFILECONFIRMATION\nMODIFYCONFIGSYS\nSetFilesToAtLeast 30\n"
                             "EndModifyConfigSys\n",
                             std::string(kModify) + "N <Enter> <Enter>", RealisticDriveC(),
                             [](vpc::MachineProfile& p) {
                                 vpc::FaultProfile fault;
                                 fault.drive = 'C';
                                 fault.op = vpc::FaultOp::Write;
                                 // Unlike the plain DOS errors of the other fault tests, this kind
                                 // is put to the user, who may try again. The answer N turns it
                                 // into the script error that is checked below.
                                 fault.critical = 10;
                                 fault.after_bytes = 8;
                                 p.faults.push_back(fault);
                             }},
                            temp);
    EXPECT_TRUE(o.Shows("We had a problem writing a buffer.  Try again?")) << o.run.screen_log;
    // The error names the file the user knows, not the temporary one that was being written.
    EXPECT_TRUE(ShowsScriptError(o, "writing C:\\CONFIG.SYS")) << o.run.screen_log;
    EXPECT_EQ(o.File("CONFIG.SYS"), kConfigSys);
    EXPECT_FALSE(o.Exists("CONFIG.$$$"));
    EXPECT_FALSE(o.Exists("CONFIG.01"));
}

TEST(SysFilesRun, BlockLinesExpandVariablesAndKeepOperators) {
    TempDir temp;
    // Only the variable is replaced in a line of the block. The marks := and <> would be operators
    // elsewhere in a script but are plain text here, and without InSection the line goes to the
    // very top.
    const SysOutcome o = Go({"[STRING1] := X\nMODIFYTEXTFILE C:\\APP\\APP.INI\n"
                             "INSERTATLINE BEGINNING a:=[STRING1] <> b\nEndModifyTextFile\n",
                             "",
                             {{"APP/APP.INI", kAppIni}},
                             {}},
                            temp);
    EXPECT_EQ(o.run.status, 0) << o.run.screen_log;
    EXPECT_EQ(o.File("APP/APP.INI"), "a:=X <> b\r\n" + kAppIni);
}

}  // namespace
}  // namespace kvx::e2e

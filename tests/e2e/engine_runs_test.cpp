// Whole runs of the engine started from C++: every script error of start-up, loading, the
// prescan, the loop and the run commands, word for word; packages built in the test; and
// runs whose control state (ChoiceSet, BypassState, changed system files) is set
// in-process before the loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>

#include "core/run.h"
#include "engine/run_end.h"
#include "library/codec/package_layout.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// Tells the script-error window from other screens. Several tests also look for its absence, to
// show that a run ended without a script error.
constexpr std::string_view kErrorTitle = "We've encountered an error as follows:";

// Describes one run before any folder exists, so tables of cases can hold it and Start can turn it
// into files and a RunSetup.
struct ScriptRun {
    std::string script;  // written as install/SCRIPT.INF; none when empty
    std::vector<std::string> args;
    std::string keys;
    std::function<void(RunSetup&)> setup;  // more files, a profile, hooks

    // The defaults let a brace list stop after the script or the arguments. The one Enter in the
    // default key script is enough to leave a single error window.
    ScriptRun(std::string script_text = "", std::vector<std::string> arguments = {},
              std::string key_script = "<Enter>", std::function<void(RunSetup&)> more = {})
        : script(std::move(script_text)),
          args(std::move(arguments)),
          keys(std::move(key_script)),
          setup(std::move(more)) {}
};

RunOutcome Start(const ScriptRun& r, TempDir& temp) {
    RunSetup setup = PrepareRun(temp.path);
    if (!r.script.empty()) WriteFile(setup.install_dir / "SCRIPT.INF", r.script);
    setup.args = r.args;
    setup.keys = r.keys;
    // The hook comes last, when the installer, the script, the arguments and the keys are in
    // place, so it can replace any of them as well as add files.
    if (r.setup) r.setup(setup);
    return RunHeadless(setup);
}

// The folder is gone when this returns. The outcome holds its own copies of the texts and screens,
// so it stays usable; a test that needs the files afterwards passes its own TempDir.
RunOutcome Start(const ScriptRun& r) {
    TempDir temp;
    return Start(r, temp);
}

// The error window: its title, then either "On script line N we had a problem:" and the
// message indented, or (line 0) the message alone.
::testing::AssertionResult ShowsScriptError(const RunOutcome& o, int line,
                                            const std::string& message) {
    const Snapshot* s = o.FindScreen(kErrorTitle);
    if (s == nullptr)
        return ::testing::AssertionFailure() << "no script error shown\n" << o.screen_log;
    const std::string border = "\xE2\x94\x82";  // the frame's vertical line
    if (line != 0) {
        const std::string where = " On script line " + std::to_string(line) + " we had a problem:";
        if (!o.ScreenHas(*s, border + where)) {
            return ::testing::AssertionFailure() << "no \"" << where << "\"\n" << o.screen_log;
        }
        // The window adds the full stop, so the tables give their messages without one.
        if (!o.ScreenHas(*s, border + "   " + message + ".")) {
            return ::testing::AssertionFailure() << "no message \"" << message << "\"\n"
                                                 << o.screen_log;
        }
    } else {
        // An error that belongs to no line must not show a number either, so a stray "On script
        // line" fails the check even when the message is right.
        if (o.ScreenHas(*s, "On script line")) {
            return ::testing::AssertionFailure() << "a line number is shown\n" << o.screen_log;
        }
        if (!o.ScreenHas(*s, border + " " + message + ".")) {
            return ::testing::AssertionFailure() << "no message \"" << message << "\"\n"
                                                 << o.screen_log;
        }
    }
    return ::testing::AssertionSuccess();
}

// Each copy ends in a line break, so Lines(1501, "") is a script of 1501 empty lines.
std::string Lines(int count, const std::string& text) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text + "\n";
    return out;
}

void ChooseItems(RunSetup& setup, std::vector<int> items) {
    // Sets the bits directly, so a test can enter an INCASE block without going through a menu. It
    // takes the before_loop hook, replacing one set earlier, and copies the list because the hook
    // runs after this function has returned.
    setup.before_loop = [items](kvx::Run& run) {
        for (int i : items) run.control.choice_set.set(static_cast<size_t>(i));
    };
}

// ---- script errors of the script itself ----

struct ErrorCase {
    std::string name;
    ScriptRun run;
    // The line the window must name, counted from 1 with label and blank lines included; 0 stands
    // for an error shown without a line.
    int line = 0;
    std::string message;
};

std::vector<ErrorCase> ScriptErrorCases() {
    std::string procedures;
    for (int i = 1; i <= 51; ++i)
        procedures += "PROCEDURE P" + std::to_string(i) + "\nENDPROCEDURE\n";
    // Eleven lines are one more than the block may hold; TenSupportLinesAreAccepted covers the
    // largest block that passes.
    std::string support =
        "SETSUPPORTINFORMATION\n" + Lines(11, "support line") + "ENDSETSUPPORTINFORMATION\n";
    return {
        {"label not a number", {"[NUMBER1] := 1\n[POINTX]\n"}, 2, "Invalid [PointXX]"},
        {"label without bracket", {"[POINT4\n"}, 1, "Invalid [PointXX]"},
        {"label twice", {"[POINT3]\n[NUMBER1] := 1\n[point 3]\n"}, 3, "redefined [POINTxx]"},
        {"label 0", {"[POINT0]\n"}, 1, "[POINTxx] out of range"},
        {"label 21", {"[POINT21]\n"}, 1, "[POINTxx] out of range"},
        {"label -1", {"[POINT-1]\n"}, 1, "[POINTxx] out of range"},
        {"endif before if", {"[NUMBER1] := 1\nENDIF\nIF A = B\n"}, 2, "unbalanced if/endif"},
        {"procedure after open if",
         {"IF A = B\nPROCEDURE P\nENDPROCEDURE\nENDIF\n"},
         2,
         "unbalanced if/endif"},
        {"51 procedures", {procedures}, 101, "too many procedures"},
        {"missing endprocedure",
         {"[NUMBER1] := 1\nPROCEDURE P\n[NUMBER1] := 2\n"},
         2,
         "missing endprocedure"},
        {"else with a statement", {"ELSE [NUMBER1] := 1\n"}, 1, "instruction on \"Else\" line"},
        {"else in the skip",
         {"GOTO [POINT1]\nIF A = B\n[POINT1]\nELSE\n[NUMBER1] := 1\nELSE AGAIN\nENDIF\n"},
         6,
         "instruction on \"Else\" line"},
        {"skip past the end", {"ELSE\n[NUMBER1] := 1\n"}, 3, "advancing past end of script"},
        {"case selector not a number",
         {"INCASE Choice is\n=1: [NUMBER1] := 5\n=x: [NUMBER1] := 6\nENDINCASE\n",
          {},
          "<Enter>",
          [](RunSetup& s) { ChooseItems(s, {1}); }},
         3,
         "invalid case selector"},
        {"case selector 0 while scanning",
         {"INCASE Choice is\n=0: [NUMBER1] := 5\nENDINCASE\n"},
         2,
         "incase selector out of range"},
        {"case selector 256 in a case",
         {"INCASE Choice is\n=1: [NUMBER1] := 5\n=256: [NUMBER1] := 6\nENDINCASE\n",
          {},
          "<Enter>",
          [](RunSetup& s) { ChooseItems(s, {1}); }},
         3,
         "incase selector out of range"},
        {"endincase alone", {"[NUMBER1] := 1\nENDINCASE\n"}, 2, "misplaced EndInCase"},
        // The ELSE's skip ends at the line that mentions the word, so the ENDIF finds no
        // open block.
        {"endif with depth 0",
         {"GOTO [POINT1]\nIF A = B\n[POINT1]\nELSE\n[STRING1] := endif mention\nENDIF\n"},
         6,
         "unbalanced endif"},
        {"goto a malformed label", {"GOTO [POINTX]\n"}, 1, "Invalid [PointXX]"},
        {"goto a word", {"GOTO NOWHERE\n"}, 1, "Invalid [PointXX]"},
        {"goto an undefined label", {"[POINT1]\nGOTO [POINT5]\n"}, 2, "invalid goto [POINT]"},
        {"goto out of a procedure",
         {"PROCEDURE Inner\nGOTO [POINT1]\nENDPROCEDURE\nDO inner\n[POINT1]\n"},
         2,
         "invalid goto in procedure INNER"},
        {"unknown procedure", {"[NUMBER1] := 1\nDO NOPE\n"}, 2, "unknown procedure call"},
        {"exit outside a procedure", {"EXIT\n"}, 1, "invalid \"exit\""},
        {"recursive call",
         {"PROCEDURE P\nDO P\nENDPROCEDURE\nDO P\n"},
         2,
         "recursive procedure call"},
        {"endprocedure without a call",
         {"GOTO [POINT1]\nPROCEDURE P\n[POINT1]\nENDPROCEDURE\n"},
         4,
         "misplaced endprocedure"},
        {"completion status", {"SETCOMPLETIONSTATUSTO MAYBE\n"}, 1, "unknown completion status"},
        {"clear screen setting",
         {"SETCLEARSCREENONEXIT maybe\n"},
         1,
         "unrecognized SetClearScreenOnExit setting"},
        {"allow exit setting", {"SETALLOWEXIT 1\n"}, 1, "unrecognized SetAllowExit setting"},
        {"eleven support lines", {support}, 11, "too many support info lines"},
        {"support block without end",
         {"SETSUPPORTINFORMATION\nline a\nline b\n"},
         3,
         "missing EndSupportInformation line"},
    };
}

// GoogleTest finds this function through the namespace of its argument when it prints a parameter.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptErrors, ShowTheMessageWithTheLine) {
    const ErrorCase& c = GetParam();
    const RunOutcome o = Start(c.run);
    EXPECT_TRUE(ShowsScriptError(o, c.line, c.message));
    // A script error is told to the user on the screen alone: the program still ends with status 0
    // and writes nothing to the error stream.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(Engine, ScriptErrors, ::testing::ValuesIn(ScriptErrorCases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             std::string name = info.param.name;
                             // The case names are written for reading and hold blanks and signs,
                             // which a test name may not: "label -1" becomes label__1. Two cases
                             // must not become equal through this.
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// ---- start-up and the command line ----

TEST(CommandLine, OnDriveNeedsOneCharacter) {
    // The drive is too long, missing and empty in turn. The second list also shows that the two
    // words are recognised after another argument, in any case and with blanks around them.
    const std::vector<std::string> bad[] = {
        {"ON", "DRIVE", "AB"}, {"x.inf", "on", " Drive "}, {"ON", "DRIVE", ""}};
    for (const auto& args : bad) {
        const RunOutcome o = Start({"[NUMBER1] := 1\n", args});
        EXPECT_TRUE(ShowsScriptError(o, 0, "installation drive must be a single character"))
            << args[0];
    }
}

TEST(CommandLine, OnDrivePresetsTheDriveAndIsNotExaminedFurther) {
    std::optional<char> preset;
    std::string script_name = "unset";
    ScriptRun r{"[NUMBER1] := 1\n", {"on", "Drive", "a", "-Q"}};
    r.setup = [&](RunSetup& s) {
        s.after_run = [&](kvx::Run& run) {
            preset = run.settings.preset_installation_drive;
            script_name = run.settings.external_script_name;
        };
    };
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.status, 0);
    // The letter was given in lower case and must be stored in upper case.
    EXPECT_EQ(preset, 'A');
    // "ON" "DRIVE" "X.INF" consumes the name: it is not taken as the script.
    r.args = {"ON", "DRIVE", "X.INF"};
    const RunOutcome o2 = Start(r);
    EXPECT_TRUE(ShowsScriptError(o2, 0, "installation drive must be a single character"));
}

TEST(CommandLine, VersionAndBanner) {
    struct Case {
        std::vector<std::string> args;
        std::string first_row;
    };
    // The third case fixes the exact text for a repeated switch: the second "Version 2.15 of "
    // stands inside the first, after its first 12 characters, and not in front of it.
    const Case cases[] = {
        {{}, "INSTALL"},
        {{"-V"}, "Version 2.15 of INSTALL"},
        {{"-v", "-Q", "-V"}, "Version 2.15Version 2.15 of  of INSTALL"},
    };
    for (const Case& c : cases) {
        // A load error shows its window over the banner, before the main screen is built.
        const RunOutcome o = Start({Lines(1501, ""), c.args});
        ASSERT_FALSE(o.snapshots.empty());
        EXPECT_EQ(o.snapshots[0].rows[0].substr(0, c.first_row.size()), c.first_row);
        EXPECT_TRUE(o.ScreenHas(o.snapshots[0], "KORVANEX installer 2.15"));
        // One ProgressMark (FE hex) per 100 lines read, under the banner and notice.
        std::string marks;
        // 1501 lines contain 15 full hundreds, hence 15 marks. A mark is three bytes of UTF-8 but
        // one cell, so 15 marks and 65 blanks fill the 80 columns.
        for (int i = 0; i < 15; ++i) marks += "\xE2\x96\xA0";
        EXPECT_EQ(o.snapshots[0].rows[2], marks + std::string(65, ' '));
    }
}

TEST(CommandLine, TheLaterInfArgumentIsTheScript) {
    TempDir temp;
    // Both scripts exist, so the exit message shows which argument was taken. The arguments are
    // written in another case than the files on disk, which must make no difference.
    const RunOutcome o =
        Start({"",
               {"first.inf", "-m", "Second.Inf"},
               "<Enter>",
               [](RunSetup& s) {
                   WriteFile(s.install_dir / "FIRST.INF", "SETEXITMESSAGETO first\n");
                   WriteFile(s.install_dir / "SECOND.INF", "SETEXITMESSAGETO second\n");
               }},
              temp);
    EXPECT_EQ(o.out, "second\n");
}

// The command-line variables: [COMMANDLINE0] is the installer's own path (DOS 3.0 and
// later only), [COMMANDLINE1] to [COMMANDLINE9] the first nine arguments; the installer's
// drive is [InstallFromDrive].
TEST(StartUp, CommandLineVariables) {
    struct Case {
        std::vector<std::string> args;
        uint8_t dos_major;
        std::string out;
    };
    // In the runs without a script argument X.INF is found because it is the only script. A script
    // argument still counts as an argument, and the tenth has no variable. Under DOS 2 the
    // installer's path is not known, so [COMMANDLINE0] is empty.
    const Case cases[] = {
        {{}, 6, "0=A:\\INSTALL.EXE 1= 2= 9= F=A"},
        {{"first", "-Q", "x.inf"}, 6, "0=A:\\INSTALL.EXE 1=first 2=-Q 9= F=A"},
        {{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"},
         6,
         "0=A:\\INSTALL.EXE 1=a1 2=a2 9=a9 F=A"},
        {{"first"}, 2, "0= 1=first 2= 9= F=A"},
    };
    for (const Case& c : cases) {
        ScriptRun r{"", c.args, "<Enter>", [&c](RunSetup& s) {
                        // The optional profile starts empty, so it must be filled with the default
                        // machine before a single fact in it can be changed.
                        s.profile = DefaultProfile(s);
                        s.profile->facts.dos_version = {c.dos_major, 0};
                        WriteFile(s.install_dir / "X.INF",
                                  "SETEXITMESSAGETO 0=[COMMANDLINE0] 1=[COMMANDLINE1] "
                                  "2=[COMMANDLINE2] 9=[COMMANDLINE9] F=[InstallFromDrive]\n");
                    }};
        const RunOutcome o = Start(r);
        EXPECT_EQ(o.out, c.out + "\n") << c.out << "\n" << o.screen_log;
    }
}

TEST(StartUp, VideoModes) {
    struct Case {
        uint8_t start;
        uint8_t during;
    };
    // Modes 2, 3 and 7 are kept for the run; 0, 1 and 13 are changed to 3. In each case the mode
    // found at the start must be back at the end.
    const Case cases[] = {{7, 7}, {2, 2}, {3, 3}, {1, 3}, {0, 3}, {13, 3}};
    for (const Case& c : cases) {
        uint8_t during = 0;
        uint8_t after = 0;
        ScriptRun r{"[NUMBER1] := 1\n"};
        r.setup = [&](RunSetup& s) {
            s.profile = DefaultProfile(s);
            s.profile->facts.video_mode = c.start;
            // Two hooks are needed because the mode changes over the run: this one sees it while
            // the installer is at work, after_run sees it once the mode has been put back.
            s.before_loop = [&](kvx::Run& run) { during = run.pc.profile.facts.video_mode; };
            s.after_run = [&](kvx::Run& run) { after = run.pc.profile.facts.video_mode; };
        };
        const RunOutcome o = Start(r);
        EXPECT_EQ(during, c.during) << int(c.start);
        EXPECT_EQ(after, c.start) << int(c.start);
    }
}

TEST(StartUp, OneMomentNoticeForLongScripts) {
    // The notice stands for 400 ms of the backend's clock after the prescan.
    for (int lines : {200, 201}) {
        uint64_t before = 0;
        ScriptRun r{Lines(lines, "[NUMBER1] := 1")};
        r.setup = [&](RunSetup& s) {
            s.before_loop = [&](kvx::Run& run) { before = kit::ClockMs(run.screen); };
        };
        Start(r);
        // 200 lines is the longest script that gets no notice and 201 the shortest that does. The
        // clock is read as the loop is about to start, so a notice shown by then has already added
        // its 400 ms.
        if (lines > 200) {
            EXPECT_GE(before, 400u);
        } else {
            EXPECT_LT(before, 400u);
        }
    }
}

TEST(EndOfRun, ExitCodes) {
    // The status keeps the low eight bits: 300 - 256 = 44, 256 gives 0, -1 gives 255. The comma in
    // 1,000 is ignored, and 1000 - 3 * 256 = 232. A text that is no number gives 0.
    const std::pair<std::string, int> cases[] = {
        {"300", 44}, {"abc", 0}, {"", 0}, {"255", 255}, {"256", 0}, {"-1", 255}, {"1,000", 232}};
    for (const auto& [value, code] : cases) {
        // An empty value stands for a script that does not set the variable at all, which must
        // also end with 0.
        const std::string script =
            value.empty() ? "[NUMBER1] := 1\n" : "[KORVANEXEXITCODE] := " + value + "\n";
        const RunOutcome o = Start({script});
        EXPECT_EQ(o.status, code) << value;
    }
}

TEST(EndOfRun, ExitMessages) {
    // The output ends in a line break even when no message was set, so the last case expects an
    // empty line. BLANKSTRING clears an earlier message, and 90 characters are cut to 80.
    const std::pair<std::string, std::string> cases[] = {
        {"SETEXITMESSAGETO Goodbye now\n", "Goodbye now\n"},
        {"SETEXITMESSAGETO Goodbye\nSETEXITMESSAGETO BLANKSTRING\n", "\n"},
        {"SETEXITMESSAGETO \"two  blanks\" kept\n", "two  blanks kept\n"},
        {"SETEXITMESSAGETO " + std::string(90, 'x') + "\n", std::string(80, 'x') + "\n"},
        {"[NUMBER1] := 1\n", "\n"},
    };
    for (const auto& [script, out] : cases) EXPECT_EQ(Start({script}).out, out) << script;
}

TEST(EndOfRun, EndScriptEndsTheRunAtOnce) {
    // The word is given in lower case here. The message set before it is still written, so this is
    // a normal end of the run and not an abort.
    const RunOutcome o = Start({"SETEXITMESSAGETO before\nendscript\nSETEXITMESSAGETO after\n"});
    EXPECT_EQ(o.out, "before\n");
}

// ---- the quit confirmation and the closing reminders ----

TEST(Quit, DeclinedConfirmationReturnsToTheSamePrompt) {
    // The unrecognised-instruction question, Ctrl-X, No, and the question again.
    const RunOutcome o = Start({"UNKNOWNWORD\nSETEXITMESSAGETO went on\n", {}, "<CtrlX> N Y"});
    ASSERT_GE(o.snapshots.size(), 3u);
    EXPECT_TRUE(o.ScreenHas(o.snapshots[0], "unrecognized installation instruction"));
    EXPECT_TRUE(o.ScreenHas(o.snapshots[1], "Please confirm that you wish to quit installing."));
    EXPECT_TRUE(o.ScreenHas(o.snapshots[2], "unrecognized installation instruction"));
    EXPECT_EQ(o.out, "went on\n");
}

TEST(Quit, ConfirmedQuitEndsTheRun) {
    const RunOutcome o = Start({"UNKNOWNWORD\nSETEXITMESSAGETO went on\n", {}, "<CtrlX> Y"});
    // The statement after the question did not run, so no message was set and the closing line is
    // empty. Quitting is no error, hence status 0.
    EXPECT_EQ(o.out, "\n");
    EXPECT_EQ(o.status, 0);
}

// The flags of the system files a run has changed.
SystemFilesModified Modified(bool config_sys, bool autoexec_bat, bool win_ini, bool text_file,
                             std::string autoexec_bat_path) {
    SystemFilesModified m;
    m.config_sys = config_sys;
    m.autoexec_bat = autoexec_bat;
    m.win_ini = win_ini;
    m.text_file = text_file;
    m.autoexec_bat_path = std::move(autoexec_bat_path);
    return m;
}

TEST(Quit, ClosingReminders) {
    struct Case {
        std::string name;
        std::string script;
        SystemFilesModified modified;
        bool selected = false;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    const std::string remind = "Please remember to";
    // A changed CONFIG.SYS or AUTOEXEC.BAT asks for a reboot, WIN.INI alone for a restart of
    // Windows. The path autoexec.exm turns the advice into making the changes by hand. An
    // unfinished run shows its own text in place of the others, although changed and selected
    // files are both set.
    const Case cases[] = {
        {"config.sys",
         "[NUMBER1] := 1\n",
         Modified(true, false, false, false, "C:\\AUTOEXEC.BAT"),
         false,
         {"Please remember to reboot your computer."},
         {}},
        {"autoexec.bat",
         "[NUMBER1] := 1\n",
         Modified(false, true, false, false, "C:\\AUTOEXEC.BAT"),
         false,
         {"Please remember to reboot your computer."},
         {}},
        {"win.ini only",
         "[NUMBER1] := 1\n",
         Modified(false, false, true, false, ""),
         false,
         {"Please remember to restart Windows."},
         {}},
        {"example files",
         "[NUMBER1] := 1\n",
         Modified(true, true, false, false, "c:\\autoexec.exm"),
         false,
         {"Please remember to make the requested system file changes."},
         {}},
        {"unfinished",
         "SETCOMPLETIONSTATUSTO unfinished\n",
         Modified(true, false, false, false, ""),
         true,
         {"The installation process is not complete."},
         {remind, "Some files were selected"}},
        {"files left",
         "[NUMBER1] := 1\n",
         Modified(false, false, false, false, ""),
         true,
         {"Some files were selected but not installed."},
         {remind}},
        {"nothing",
         "SETCOMPLETIONSTATUSTO FINISHED\n",
         Modified(false, false, false, false, ""),
         false,
         {},
         {remind, "not complete"}},
    };
    for (const Case& c : cases) {
        ScriptRun r{c.script, {}, "<Enter> <Enter> <Enter>"};
        r.setup = [&](RunSetup& s) {
            s.before_loop = [&](kvx::Run& run) {
                // The flags are set by hand just before the loop, so the reminders can be tried
                // without a script that really edits system files.
                run.files_modified = c.modified;
                if (c.selected) {
                    library::FileEntry entry;
                    // A queued file that the script does not install is what makes the run speak
                    // of selected files left over.
                    entry.record.queued_handling = codec::kReplaceAlways;
                    run.catalogue.file_entries.push_back(entry);
                }
            };
        };
        const RunOutcome o = Start(r);
        for (const std::string& text : c.shown)
            EXPECT_NE(o.FindScreen(text), nullptr) << c.name << ": " << text;
        for (const std::string& text : c.not_shown)
            EXPECT_EQ(o.FindScreen(text), nullptr) << c.name << ": " << text;
        // The one added to the count is the screen at the end of the run, which the "nothing" case
        // has as well.
        EXPECT_EQ(o.snapshots.size(), c.shown.size() + 1) << c.name;  // one wait per reminder
    }
}

// ---- the run's own settings ----

// The setting words are read without regard to case and surrounding blanks; a later
// statement replaces what an earlier one set.
TEST(RunCommands, SettingsAreReadAndReplaced) {
    struct Case {
        std::string script;
        CompletionStatus status;
        bool clear_screen;
        bool allow_exit;
    };
    // The first case has no settings and so fixes the defaults. The last sets each value twice, so
    // a first value that stuck would show.
    const Case cases[] = {
        {"[NUMBER1] := 1\n", CompletionStatus::DontCare, false, true},
        {"SETCOMPLETIONSTATUSTO unfinished\nSETCLEARSCREENONEXIT on\nSETALLOWEXIT Off\n",
         CompletionStatus::Unfinished, true, false},
        {"SETCOMPLETIONSTATUSTO \" Finished \"\nSETALLOWEXIT \" off \"\n",
         CompletionStatus::Finished, false, false},
        {"SETCOMPLETIONSTATUSTO FINISHED\nSETCOMPLETIONSTATUSTO dontcare\n"
         "SETCLEARSCREENONEXIT ON\nSETCLEARSCREENONEXIT OFF\nSETALLOWEXIT OFF\nSETALLOWEXIT ON\n",
         CompletionStatus::DontCare, false, true},
    };
    for (const Case& c : cases) {
        // The settings are copied out in the hook because the Run is gone when Start returns. The
        // optional stays empty if the hook was not reached, which the ASSERT below reports before
        // the values are used.
        std::optional<RunSettings> settings;
        ScriptRun r{c.script, {}, "<Enter> <Enter>", [&](RunSetup& s) {
                        s.after_run = [&](kvx::Run& run) { settings = run.settings; };
                    }};
        const RunOutcome o = Start(r);
        ASSERT_TRUE(settings.has_value()) << c.script;
        EXPECT_EQ(o.FindScreen(kErrorTitle), nullptr) << c.script << o.screen_log;
        EXPECT_EQ(settings->completion_status, c.status) << c.script;
        EXPECT_EQ(settings->clear_screen_on_exit, c.clear_screen) << c.script;
        EXPECT_EQ(settings->allow_exit, c.allow_exit) << c.script;
    }
}

TEST(RunCommands, SupportInformationIsReplacedAsAWhole) {
    std::vector<std::string> lines;
    // Three old lines are followed by one new one, so lines left from the first block would show
    // if the second only wrote over it line by line.
    ScriptRun r{
        "SETSUPPORTINFORMATION\nold one\nold two\nold three\nENDSETSUPPORTINFORMATION\n"
        "SETSUPPORTINFORMATION\nnew one\n  the end: EndSetSupportInformation here\n"
        "SETEXITMESSAGETO after the block\n",
        {},
        "<Enter>",
        [&](RunSetup& s) {
            s.after_run = [&](kvx::Run& run) { lines = run.settings.support_lines; };
        }};
    const RunOutcome o = Start(r);
    // A line that mentions the end word anywhere ends the block, and the run goes on after it.
    EXPECT_EQ(lines, std::vector<std::string>{"new one"});
    EXPECT_EQ(o.out, "after the block\n");
}

// ---- the fatal-error report ----

TEST(FatalError, ForceErrorReportsNumber204WithTheSupportLines) {
    // Without a support block the report has its error number on row 2. Here the two support lines
    // take rows 2 and 3 and a blank row follows, which moves the number to row 5 and the prompt to
    // row 7.
    const RunOutcome o =
        Start({"SETSUPPORTINFORMATION\nCall 555-0100\nAsk for Sam\n"
               "ENDSETSUPPORTINFORMATION\n[NUMBER1] := 1\nFORCEERROR\n"
               "SETEXITMESSAGETO not reached\n"});
    ASSERT_FALSE(o.snapshots.empty());
    const Snapshot& s = o.snapshots[0];
    EXPECT_EQ(
        s.rows[0],
        std::string("We've encountered a problem and we can't continue  until it is resolved.") +
            std::string(8, ' '));
    EXPECT_EQ(s.rows[2].substr(0, 13), "Call 555-0100");
    EXPECT_EQ(s.rows[3].substr(0, 11), "Ask for Sam");
    EXPECT_EQ(s.rows[5].substr(0, 47), "Error number 204 occurred at address 0000:0006.");
    EXPECT_EQ(s.rows[7].substr(0, 24), "Press a key to continue.");
    EXPECT_EQ(o.out, "\n");
}

// Any unexpected exception ends in the same report and then the normal end of the run.
TEST(FatalError, UnexpectedExceptionsEndInTheReport) {
    // Two unrelated exception types, so the report cannot depend on one class being caught.
    const std::function<void()> throws[] = {
        [] { throw std::runtime_error("unexpected"); },
        [] { throw std::bad_alloc(); },
    };
    for (size_t i = 0; i < std::size(throws); ++i) {
        ScriptRun r{"SETEXITMESSAGETO not reached\n", {}, "<Enter>", [&](RunSetup& s) {
                        // The hook runs inside the installer's run, so the exception travels
                        // through the engine as one from its own code would. The script's message
                        // is not reached, and the output is the empty closing line.
                        s.before_loop = [&](kvx::Run&) { throws[i](); };
                    }};
        const RunOutcome o = Start(r);
        ASSERT_FALSE(o.snapshots.empty()) << i;
        const Snapshot& shot = o.snapshots[0];
        EXPECT_EQ(shot.rows[0].substr(0, 51),
                  "We've encountered a problem and we can't continue  ");
        // No support lines are set here, so the number follows the headline after one blank row.
        const std::string& line = shot.rows[2];
        EXPECT_EQ(line.substr(0, 13), "Error number ") << line;
        const size_t at = line.find(" occurred at address ");
        ASSERT_NE(at, std::string::npos) << line;
        // "Error number " has 13 characters, so the digits run from 13 up to the place where "
        // occurred at address " begins.
        const std::string number = line.substr(13, at - 13);
        EXPECT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            << line;
        // Only the general exception is tied to a fixed number; for the failed allocation it is
        // enough that the report shows digits.
        if (i == 0) {
            EXPECT_EQ(number, std::to_string(kUnexpectedFaultNumber));
        }
        // The searched text has 21 characters, and the ten after it have the form 0000:0006. with
        // the colon at 4 and the full stop at 9.
        const std::string address = line.substr(at + 21, 10);
        EXPECT_EQ(address.size(), 10u);
        EXPECT_EQ(address[4], ':') << line;
        EXPECT_EQ(address[9], '.') << line;
        EXPECT_EQ(shot.rows[4].substr(0, 24), "Press a key to continue.");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "\n");
    }
}

TEST(FatalError, TenSupportLinesAreAccepted) {
    const RunOutcome o = Start({"SETSUPPORTINFORMATION\n" + Lines(10, "support") +
                                "ENDSETSUPPORTINFORMATION\nFORCEERROR\n"});
    ASSERT_FALSE(o.snapshots.empty());
    // The support lines begin on row 2, so the tenth is on row 11. Row 12 stays blank and the
    // error number follows on row 13.
    EXPECT_EQ(o.snapshots[0].rows[11].substr(0, 7), "support");
    EXPECT_EQ(o.snapshots[0].rows[12].substr(0, 7), "       ");
    EXPECT_EQ(o.snapshots[0].rows[13].substr(0, 12), "Error number");
}

// ---- the loop ----

TEST(Loop, UnrecognisedInstructionQuestion) {
    // Yes goes on with the next line; the statement is asked about each time it is reached.
    const std::string script =
        "PROCEDURE P\nMYSTERY word\nENDPROCEDURE\nDO P\nDO P\nSETEXITMESSAGETO done\n";
    // The procedure is called twice, so its unknown statement is asked about twice; with the
    // screen at the end that makes three snapshots.
    const RunOutcome yes = Start({script, {}, "Y Y"});
    EXPECT_EQ(yes.out, "done\n");
    ASSERT_EQ(yes.snapshots.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(yes.ScreenHas(yes.snapshots[i],
                                  "We've encountered an unrecognized installation instruction"));
        EXPECT_TRUE(yes.ScreenHas(yes.snapshots[i], " on script line 2."));
        EXPECT_TRUE(yes.ScreenHas(yes.snapshots[i], "   MYSTERY word"));
        EXPECT_TRUE(yes.ScreenHas(yes.snapshots[i], "before continuing.  Shall we continue?"));
    }
    // No ends the run at the first question: one snapshot for it, one for the end, and no exit
    // message.
    const RunOutcome no = Start({script, {}, "N"});
    EXPECT_EQ(no.out, "\n");
    EXPECT_EQ(no.snapshots.size(), 2u);
}

TEST(Loop, KeywordsMatchExactlyInAnyCase) {
    EXPECT_EQ(Start({"setexitmessageto lower case\n"}).out, "lower case\n");
    // One letter too many here and one too few below: a keyword is matched whole, so neither a
    // longer nor a shortened word is taken for it.
    const RunOutcome more = Start({"SETEXITMESSAGETOO x\n", {}, "N"});
    EXPECT_NE(more.FindScreen("unrecognized installation instruction"), nullptr);
    const RunOutcome less = Start({"SETEXITMESSAGET x\n", {}, "N"});
    EXPECT_NE(less.FindScreen("unrecognized installation instruction"), nullptr);
}

TEST(Loop, LongStatementIsCutInTheQuestion) {
    // The statement is cut to 68 characters and three dots. With the indent of three that is 74
    // characters, one too many for the window, which keeps 70 of them: three blanks and 67
    // characters of the statement.
    const std::string statement = "MYSTERY " + std::string(80, 'z');
    const RunOutcome o = Start({statement + "\n", {}, "N"});
    // Cut after 68 characters with "..." appended; the window then shows at most 70
    // characters of a line and "...".
    EXPECT_NE(o.FindScreen("   " + statement.substr(0, 67) + "..."), nullptr) << o.screen_log;
}

TEST(Loop, BlankCommentAndLabelLinesDoNothing) {
    // The label line carries an unknown word after its bracket. No question about it means that
    // the rest of a label line is not read as a statement.
    const RunOutcome o =
        Start({"\n   \n;; comment\n[POINT1] MYSTERY\n\t\nSETEXITMESSAGETO ok\n\n"});
    EXPECT_EQ(o.out, "ok\n");
    EXPECT_EQ(o.snapshots.size(), 1u);  // no question was asked
}

// The GOTO enters the IF block past its condition, so the ELSE is met as an ordinary statement. A
// comment after ELSE must not count as an instruction on that line, which would be a script error.
TEST(Loop, ElseFollowedByACommentIsAccepted) {
    // An ELSE reached in the flow skips to its ENDIF.
    const RunOutcome o =
        Start({"GOTO [POINT1]\nIF A = B\n[POINT1]\nSETEXITMESSAGETO if part\n"
               "ELSE ;; comment\nSETEXITMESSAGETO else part\nENDIF\n"});
    EXPECT_EQ(o.out, "if part\n");
    EXPECT_EQ(o.snapshots.size(), 1u);
}

TEST(Loop, GotoIntoAnIfBlockRaisesIfDepth) {
    std::vector<int> depths;
    // The jump lands inside a block whose IF was not run. If it did not count that block as open,
    // the ENDIF would stop the script with "unbalanced endif".
    ScriptRun r{"GOTO [POINT2]\nIF A = B\n[NUMBER1] := 1\n[POINT2]\nENDIF\nSETEXITMESSAGETO ok\n"};
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.out, "ok\n");
    EXPECT_EQ(o.FindScreen(std::string(kErrorTitle)), nullptr);
}

TEST(Loop, NestedProceduresReturnToTheirOwnDoLines) {
    // Inner is called once from Outer and once from the main script, so a shared return line would
    // send one of the calls to the wrong place. EXIT must leave Inner alone and return into Outer,
    // or "outer-end" would be missing.
    ScriptRun r{
        "PROCEDURE Outer\n.Touter-start\nDO Inner\n.Touter-end\nENDPROCEDURE\n"
        "PROCEDURE Inner\n.Tinner\nEXIT\n.Tnever\nENDPROCEDURE\n"
        "DO OUTER\n.Tmain\nDO inner\n.Tmain-end\n"};
    const RunOutcome t = Start(r);
    ASSERT_FALSE(t.snapshots.empty());
    const auto& rows = t.snapshots.back().rows;
    const std::vector<std::string> expected = {"outer-start", "inner", "outer-end",
                                               "main",        "inner", "main-end"};
    for (size_t i = 0; i < expected.size(); ++i) {
        // The blank after the expected text makes sure that the row's text ends there; comparing
        // the prefix alone would let a longer text pass.
        EXPECT_EQ(rows[i].substr(0, expected[i].size() + 1), expected[i] + " ") << i;
    }
    EXPECT_EQ(t.FindScreen("never"), nullptr);
}

TEST(Loop, DepthsAreSavedAndRestoredAcrossACall) {
    std::vector<std::pair<int, int>> seen;
    ScriptRun r{"PROCEDURE P\n[NUMBER1] := 1\nENDPROCEDURE\nDO P\nSETEXITMESSAGETO back\n"};
    r.setup = [&](RunSetup& s) {
        // The values are set by hand, because the script itself opens no block. After the call
        // they must be the same as before it: depth 2 and item 7.
        s.before_loop = [](kvx::Run& run) {
            run.control.if_depth = 2;
            run.control.choice_set.set(7);
        };
        s.after_run = [&](kvx::Run& run) {
            seen.emplace_back(run.control.if_depth, run.control.choice_set.test(7) ? 7 : 0);
            seen.emplace_back(run.control.current_procedure, run.prescan.procedures[0].return_line);
        };
    };
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.out, "back\n");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(2, 7));
    // The run is back in the main script, and the procedure's return line still holds 4, the line
    // of DO P.
    EXPECT_EQ(seen[1], std::make_pair(int(kMainScript), 4));
}

TEST(Loop, IncaseWithSeveralChosenItems) {
    // Lines after a selector belong to its case up to the next selector, so two-line cases are
    // needed to see that whole cases run or are passed over. "= 3 :" checks that blanks around the
    // number do no harm.
    const std::string script =
        "INCASE Choice is\n"
        "=1: .Tcase one\n"
        ".Tcase one more\n"
        "=2: .Tcase two\n"
        ".Tcase two more\n"
        "= 3 : .Tcase three\n"
        "=4: .Tcase four\n"
        ".Tcase four more\n"
        "ENDINCASE\n"
        ".Tafter\n";
    ScriptRun r{script};
    // Two items that are not neighbours are chosen, so the block must go on looking after the
    // first match and pass over case three in between.
    r.setup = [](RunSetup& s) { ChooseItems(s, {2, 4}); };
    const RunOutcome o = Start(r);
    ASSERT_FALSE(o.snapshots.empty());
    const auto& rows = o.snapshots.back().rows;
    const std::vector<std::string> expected = {"case two", "case two more", "case four",
                                               "case four more", "after"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i].substr(0, expected[i].size() + 1), expected[i] + " ") << i;
    }
    EXPECT_EQ(o.FindScreen("case one"), nullptr);
    EXPECT_EQ(o.FindScreen("case three"), nullptr);
}

TEST(Loop, IncaseFollowedByEndincaseRunsNothing) {
    ScriptRun r{"INCASE choice IS\nENDINCASE\nSETEXITMESSAGETO after\n"};
    // Starts at a value the run cannot be expected to leave, so the check for 0 also fails if the
    // hook was not reached.
    int depth = -1;
    r.setup = [&](RunSetup& s) {
        ChooseItems(s, {1});
        s.after_run = [&](kvx::Run& run) { depth = run.control.incase_depth; };
    };
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.out, "after\n");
    EXPECT_EQ(depth, 0);
}

TEST(Loop, IncaseWithoutChoiceIsIsUnrecognised) {
    // INCASE alone is not enough to open a block: with other words after it the line is treated
    // like an unknown statement, and N then ends the run.
    const RunOutcome o = Start({"INCASE Item is\n", {}, "N"});
    EXPECT_NE(o.FindScreen("unrecognized installation instruction"), nullptr);
}

TEST(Loop, BypassStatePassesStatementsOverUntilEndModify) {
    // Each side of the end word has an unknown statement. MYSTERY1 must raise no question and
    // MYSTERY2 must, so the first snapshot shows at which line normal work began again.
    ScriptRun r{"SETEXITMESSAGETO bypassed\nMYSTERY1\nEndModifyConfigSys\nMYSTERY2\n", {}, "N"};
    r.setup = [](RunSetup& s) {
        s.before_loop = [](kvx::Run& run) { run.settings.bypass_state = true; };
    };
    const RunOutcome o = Start(r);
    // Nothing before the end word has an effect, not even an unknown word; after it
    // statements run again.
    EXPECT_EQ(o.out, "\n");
    ASSERT_EQ(o.snapshots.size(), 2u);
    EXPECT_TRUE(o.ScreenHas(o.snapshots[0], "   MYSTERY2"));
    // Without a bypass the end word has nothing to end and must pass as a known statement that
    // changes nothing.
    const RunOutcome o2 = Start({"SETEXITMESSAGETO kept\nENDMODIFYAUTOEXECBAT\n"});
    EXPECT_EQ(o2.out, "kept\n");
}

TEST(Loop, AssignmentsRunWhileBypassing) {
    // The assignment rule comes before the bypass: only commands are passed over.
    ScriptRun r{
        "[STRING1] := assigned\nSETEXITMESSAGETO passed over\nendmodify\n"
        "SETEXITMESSAGETO [STRING1]\n"};
    r.setup = [](RunSetup& s) {
        s.before_loop = [](kvx::Run& run) { run.settings.bypass_state = true; };
    };
    // The last line runs after the bypass has ended and writes the variable, which shows that the
    // assignment took effect while the command beside it did not.
    EXPECT_EQ(Start(r).out, "assigned\n");
}

TEST(Loop, DotCommands) {
    // The commands are checked on five successive rows, so each of them, .T included, must also
    // leave the cursor at the start of the next row.
    const RunOutcome o = Start({".Tat the cursor\n.LLeft\n.I indented\n.Ccentred\n.Rright\n"});
    ASSERT_FALSE(o.snapshots.empty());
    const auto& rows = o.snapshots.back().rows;
    EXPECT_EQ(rows[0].substr(0, 14), "at the cursor ");
    EXPECT_EQ(rows[1].substr(0, 5), "Left ");
    EXPECT_EQ(rows[2].substr(0, 12), "   indented ");
    // (80 - 1 - 7) / 2 = 36: the text starts in column 36.
    EXPECT_EQ(rows[3].substr(35, 8), "centred ");
    EXPECT_EQ(rows[3].substr(0, 35), std::string(35, ' '));
    // Padded on the left to 78 characters.
    EXPECT_EQ(rows[4].substr(73, 6), "right ");
    // The word has five letters, so 78 - 5 = 73 blanks stand before it.
    EXPECT_EQ(rows[4].substr(0, 73), std::string(73, ' '));
}

// ---- loading ----

TEST(Loading, ScriptLineLimits) {
    const RunOutcome ok = Start({Lines(1499, "[NUMBER1] := 1") + "SETEXITMESSAGETO loaded\n"});
    EXPECT_EQ(ok.out, "loaded\n");
    const RunOutcome over = Start({Lines(1501, "[NUMBER1] := 1")});
    EXPECT_TRUE(ShowsScriptError(over, 1501, "too many script lines"));
}

TEST(Loading, EndScriptCutsTheScript) {
    int count = 0;
    // 39 lines and the ENDSCRIPT line make 40; the 20 after it are not stored. The word is written
    // in lower case with blanks around it, and is still recognised.
    ScriptRun r{Lines(39, "[NUMBER1] := 1") + "  endscript  \n" + Lines(20, "MYSTERY")};
    r.setup = [&](RunSetup& s) {
        s.after_run = [&](kvx::Run& run) { count = run.store.line_count; };
    };
    Start(r);
    EXPECT_EQ(count, 40);
}

TEST(Loading, LongLinesAreCut) {
    std::string stored;
    // The command with its blank has 17 characters, so the line is 317 long and the stored one
    // must be cut to 255.
    ScriptRun r{"SETEXITMESSAGETO " + std::string(300, 'a') + "\n"};
    r.setup = [&](RunSetup& s) {
        s.after_run = [&](kvx::Run& run) { stored = run.store.lines[0]; };
    };
    Start(r);
    EXPECT_EQ(stored.size(), 255u);
}

TEST(Loading, ScriptErrorsBeforeTheFirstLine) {
    struct Case {
        std::string name;
        ScriptRun run;
        std::string message;
    };
    // The name has 3 + 76 + 4 = 83 characters and the message 22 more, so at 105 it is over the
    // limit of 80.
    const std::string long_name = "A:\\" + std::string(76, 'N') + ".INF";
    const Case cases[] = {
        {"no script", {"", {}}, "unable to find script A:\\*.INF"},
        {"named script missing", {"", {"nope.inf"}}, "unable to find script NOPE.INF"},
        // A message over 80 characters is cut to 70.
        {"long message", {"", {long_name}}, ("unable to find script " + long_name).substr(0, 70)},
        {"short installer",
         {"X\n", {}, "<Enter>", [](RunSetup& s) { WriteFile(s.installer, "MZ tiny"); }},
         "unable to seek end of installer"},
    };
    for (const Case& c : cases) EXPECT_TRUE(ShowsScriptError(Start(c.run), 0, c.message)) << c.name;
}

// ScriptError cuts a message over 80 characters to 70; the window then cuts any line over
// 73 characters to 70 and "...". Without a line number the message line is " " + message
// + ".", with one it is "   " + message + ".".
TEST(Loading, LongScriptErrorMessagesAreCut) {
    const auto missing = [](size_t message_chars) {
        const std::string prefix = "unable to find script ";
        const std::string name =
            "A:\\" + std::string(message_chars - prefix.size() - 7, 'N') + ".INF";
        return std::pair<ScriptRun, std::string>{{"", {name}}, prefix + name};
    };
    const auto bad_token = [](size_t message_chars) {
        // The text around the token, "invalid math token " and " code 1", takes 19 + 7 = 26
        // characters.
        const std::string token(message_chars - 26, 'x');
        return std::pair<ScriptRun, std::string>{{"[NUMBER1] := " + token + "\n"},
                                                 "invalid math token " + token + " code 1"};
    };
    struct Case {
        std::pair<ScriptRun, std::string> run;  // the run and its full message
        std::string prefix;                     // " " without a line number, "   " with one
        size_t shown_chars;                     // of the message
        std::string ending;
    };
    // For 80 the line is 1 + 80 + 1 = 82 characters, so the window keeps 70: a blank and 69 of the
    // message. For 81 the message is first cut to 70 and its line of 72 fits. With a line number 3
    // + 69 + 1 = 73 just fits, while 70 gives 74 and leaves 67 characters before the dots.
    const Case cases[] = {
        // Not cut, but its line is too long for the window.
        {missing(80), " ", 69, "..."},
        {missing(81), " ", 70, "."},
        {missing(100), " ", 70, "."},
        // A line of 73 characters still fits.
        {bad_token(69), "   ", 69, "."},
        {bad_token(70), "   ", 67, "..."},
        {bad_token(100), "   ", 67, "..."},
    };
    const std::string border = "\xE2\x94\x82";
    for (const Case& c : cases) {
        const RunOutcome o = Start(c.run.first);
        const Snapshot* s = o.FindScreen(kErrorTitle);
        ASSERT_NE(s, nullptr) << c.run.second;
        // The closing blank proves that nothing follows the ending, so a message shown longer than
        // expected does not pass.
        const std::string row =
            border + c.prefix + c.run.second.substr(0, c.shown_chars) + c.ending + " ";
        EXPECT_TRUE(o.ScreenHas(*s, row)) << c.run.second.size() << "\n" << o.screen_log;
    }
}

TEST(Loading, TwoScriptsAskForAChoice) {
    // SCRIPT.INF and OTHER.INF lie side by side and no argument names one. The installer must not
    // pick either: it shows the request and ends without a message, and this is not a script
    // error.
    ScriptRun r{"SETEXITMESSAGETO one\n", {}, "<Enter>", [](RunSetup& s) {
                    WriteFile(s.install_dir / "OTHER.INF", "SETEXITMESSAGETO two\n");
                }};
    const RunOutcome o = Start(r);
    EXPECT_NE(o.FindScreen("Please choose an available script on the command line."), nullptr);
    EXPECT_EQ(o.out, "\n");
    EXPECT_EQ(o.FindScreen(std::string(kErrorTitle)), nullptr);
}

TEST(Loading, NamedScriptIsOpenedFromTheInstallersDirectory) {
    // Found in the current directory (C:\WORK) but opened from A:\, where it is missing.
    ScriptRun r{"", {"HERE.INF"}, "<Enter>", [](RunSetup& s) {
                    WriteFile(s.root / "drive_c" / "WORK" / "HERE.INF", "SETEXITMESSAGETO c\n");
                    s.profile = DefaultProfile(s);
                    s.profile->current_directory = "C:\\WORK";
                }};
    EXPECT_TRUE(ShowsScriptError(Start(r), 0, "unable to open script"));
    // With a file of that name beside the installer, that one runs.
    r.script = "SETEXITMESSAGETO beside the installer\n";
    // The first hook is copied before r.setup is replaced. The new hook has to call that copy,
    // because calling r.setup from within it would call itself.
    auto with_copy = r.setup;
    r.setup = [with_copy](RunSetup& s) {
        with_copy(s);
        WriteFile(s.install_dir / "HERE.INF", "SETEXITMESSAGETO beside the installer\n");
    };
    EXPECT_EQ(Start(r).out, "beside the installer\n");
}

TEST(Loading, FaultsWhileReadingTheTrailer) {
    ScriptRun r{"SETEXITMESSAGETO x\n", {}, "<Enter>", [](RunSetup& s) {
                    s.profile = DefaultProfile(s);
                    vpc::FaultProfile f;
                    f.drive = 'A';
                    f.op = vpc::FaultOp::Read;
                    // A plain DOS error is handed back to the loader, which reports it at once,
                    // although the fault is set to happen a single time. The critical error in the
                    // next test is retried below the loader.
                    f.dos_error = 5;
                    f.times = 1;
                    s.profile->faults.push_back(f);
                }};
    EXPECT_TRUE(ShowsScriptError(Start(r), 0, "reading script information"));
}

TEST(Loading, TransientReadFaultIsRetried) {
    // A read fault the first time: the loader's reads go through the guarded operations,
    // which try again without asking.
    ScriptRun r{"SETEXITMESSAGETO loaded anyway\n", {}, "", [](RunSetup& s) {
                    s.profile = DefaultProfile(s);
                    vpc::FaultProfile f;
                    f.drive = 'A';
                    f.op = vpc::FaultOp::Read;
                    f.critical = static_cast<uint8_t>(vpc::CriticalCode::ReadFault);
                    f.times = 1;
                    s.profile->faults.push_back(f);
                }};
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.out, "loaded anyway\n");
    // The key script is empty, so a question about the read error would have run out of keys and
    // ended with another status.
    EXPECT_EQ(o.status, 0);
}

TEST(Loading, InsufficientMemoryForScript) {
    ScriptRun r{
        Lines(10, "SETEXITMESSAGETO a line of some length"), {}, "<Enter>", [](RunSetup& s) {
            s.profile = DefaultProfile(s);
            s.profile->facts.free_memory_bytes = 100;  // room for two lines and a bit
        }};
    EXPECT_TRUE(ShowsScriptError(Start(r), 3, "insufficient memory for script"));
}

TEST(Loading, OldDosFindsTheInstallerByName) {
    // Builds a setup hook for DOS 2.11, where a program is not told its own path and the installer
    // must be found by other means. The name is captured by value since the hook runs after this
    // lambda has returned; an empty one writes no INSTNAME file.
    auto old_dos = [](std::string instname) {
        return [instname](RunSetup& s) {
            s.profile = DefaultProfile(s);
            s.profile->facts.dos_version = {2, 11};
            if (!instname.empty())
                WriteFile(s.install_dir / "INSTNAME", instname + "\r\nsecond line\r\n");
        };
    };
    EXPECT_TRUE(ShowsScriptError(Start({"X\n", {}, "<Enter>", old_dos("BAD NAME.EXE")}), 0,
                                 "file name A:\\BAD NAME.EXE invalid"));
    EXPECT_TRUE(ShowsScriptError(Start({"X\n", {}, "<Enter>", old_dos("GONE.EXE")}), 0,
                                 "unable to open installer"));
    // Without INSTNAME the first of the usual names that exists is taken.
    EXPECT_EQ(Start({"SETEXITMESSAGETO found\n", {}, "<Enter>", old_dos("")}).out, "found\n");
}

// The installer's own path must pass the directory-name rules; a name that breaks any of
// them is refused before anything is read from it.
TEST(Loading, InstallerPathFollowsTheDirectoryNameRules) {
    struct Case {
        std::string instname;  // the line in INSTNAME
        std::string refused;   // the path in the error, empty when the name is accepted
    };
    const Case cases[] = {
        {"install.exe", ""},
        {"A:\\INSTALL.EXE", ""},
        {"BAD NAME.EXE", "A:\\BAD NAME.EXE"},
        {"A*.EXE", "A:\\A*.EXE"},
        {"LONGFILENAME.EXE", "A:\\LONGFILENAME.EXE"},
        {"NINECHARS.EX", "A:\\NINECHARS.EX"},
        {"A:INSTALL.EXE", "A:INSTALL.EXE"},
        {"A:\\X:Y.EXE", "A:\\X:Y.EXE"},
    };
    for (const Case& c : cases) {
        const RunOutcome o = Start({"SETEXITMESSAGETO found\n", {}, "<Enter>", [&c](RunSetup& s) {
                                        s.profile = DefaultProfile(s);
                                        s.profile->facts.dos_version = {2, 11};
                                        WriteFile(s.install_dir / "INSTNAME", c.instname + "\r\n");
                                    }});
        if (c.refused.empty()) {
            EXPECT_EQ(o.out, "found\n") << c.instname << "\n" << o.screen_log;
        } else {
            EXPECT_TRUE(ShowsScriptError(o, 0, "file name " + c.refused + " invalid"))
                << c.instname;
        }
    }
}

// ---- packages ----

// An installer package with a scrambled script and no library: stub, "[SCRIPT]" block,
// then the trailer. extra is appended after the trailer.
std::vector<uint8_t> Package(const std::string& script, const std::vector<uint8_t>& extra = {},
                             std::optional<int32_t> script_pos = std::nullopt,
                             uint32_t library_pos = 0) {
    // The layout is the 512-byte stub, the block header, the scrambled script, the trailer and
    // then extra. Anything in extra moves the trailer away from the end of the file, which is how
    // the tests reach the search for it.
    std::vector<uint8_t> bytes = InstallerStub();
    const int32_t s = static_cast<int32_t>(bytes.size());
    const std::vector<uint8_t> header = codec::BlockHeader(codec::kScriptBlockName);
    bytes.insert(bytes.end(), header.begin(), header.end());
    const std::vector<uint8_t> data =
        codec::Scrambled(std::vector<uint8_t>(script.begin(), script.end()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    codec::PackageTrailer trailer;
    // By default the trailer points at the block just written. Passing another position makes a
    // package whose trailer and contents disagree, without changing any other byte.
    trailer.script_pos = script_pos.value_or(s);
    trailer.library_pos = library_pos;
    const auto t = trailer.store();
    bytes.insert(bytes.end(), t.begin(), t.end());
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // The string is built from the whole range and carries its length, so the zero bytes in a
    // package are written like any others.
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

ScriptRun PackageRun(std::vector<uint8_t> bytes, std::vector<std::string> args = {}) {
    // The hook writes over the blank-trailer installer that PrepareRun made. The script text is
    // empty, so no SCRIPT.INF stands beside the package and the script can come from the package
    // alone.
    return {"", std::move(args), "<Enter>",
            [bytes](RunSetup& s) { WriteBytes(s.installer, bytes); }};
}

TEST(Packages, ScriptFromThePackage) {
    std::vector<std::string> lines;
    ScriptRun r = PackageRun(Package("SETEXITMESSAGETO from the package\r\nMYSTERY\r\n"), {});
    r.keys = "N";
    // The package writer is kept as a copy, so the new hook can first put the package in place and
    // then add its own part.
    auto write = r.setup;
    r.setup = [&, write](RunSetup& s) {
        write(s);
        s.after_run = [&](kvx::Run& run) { lines = run.store.lines; };
    };
    const RunOutcome o = Start(r);
    // The data runs up to the last 16 bytes, so the trailer's marker text is one more line,
    // read as an empty line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "MYSTERY");
    EXPECT_EQ(lines[2], "");
    // No banner for a package script, and the question does not show the statement.
    ASSERT_FALSE(o.snapshots.empty());
    EXPECT_EQ(o.FindScreen("KORVANEX installer"), nullptr);
    EXPECT_NE(o.FindScreen("We strongly recommend that this situation be resolved"), nullptr);
    EXPECT_EQ(o.FindScreen("MYSTERY"), nullptr);
}

TEST(Packages, NamedScriptWithAPackageIsAnError) {
    // A package brings its own script, so a script named on the command line is refused and not
    // quietly ignored.
    EXPECT_TRUE(ShowsScriptError(Start(PackageRun(Package("SETEXITMESSAGETO x\r\n"), {"X.INF"})), 0,
                                 "can't use requested external script"));
}

TEST(Packages, TrailerScanAfterPaddingWith1A) {
    // The 3000 filler characters make the file long enough for the search, which gives up when it
    // reaches the first 2000 bytes.
    const std::vector<uint8_t> padded =
        Package("SETEXITMESSAGETO found by the scan\r\n" + std::string(3000, ';') + "\r\n",
                std::vector<uint8_t>(500, 0x1A));
    uint64_t distance = 0;
    const RunOutcome o = Start(PackageRun(padded));
    EXPECT_EQ(o.out, "found by the scan\n");
    (void)distance;
    // The real trailer's marker ends 516 bytes before the end.
    codec::ByteSource source = codec::MemorySource(padded);
    // 500 bytes of padding and the 16 trailer bytes after the marker make 516. The search is
    // called directly here, so its result is checked apart from the run.
    EXPECT_EQ(codec::TrailerScan(source), std::optional<uint64_t>(516));
}

TEST(Packages, ZeroPaddingReadsAsNoScript) {
    ScriptRun r = PackageRun(Package("SETEXITMESSAGETO package\r\n", std::vector<uint8_t>(500, 0)));
    auto write = r.setup;
    r.setup = [write](RunSetup& s) {
        write(s);
        // Only a script beside the installer can produce "external". After zero bytes the trailer
        // is not searched for as it is after 1A, so the file counts as one without a script.
        WriteFile(s.install_dir / "BESIDE.INF", "SETEXITMESSAGETO external\n");
    };
    EXPECT_EQ(Start(r).out, "external\n");
}

TEST(Packages, BadPositions) {
    const std::string script = "SETEXITMESSAGETO x\r\n";
    const std::vector<uint8_t> big_tail(3000, 'x');
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Position 100 lies inside the stub, where no block header stands. The library position 9000
    // is well past a file made of a 512-byte stub and some 3000 characters of script.
    const Case cases[] = {
        // The header is not at S; the scan finds the trailer where it was read: no use.
        {"header not at S", Package(script + std::string(5000, ';'), {}, 100),
         "invalid script header"},
        // The scan runs into the first 2000 bytes without finding a marker.
        {"small file", Package(script, {}, 100), "invalid position information"},
        {"library position past the end",
         Package(script + std::string(3000, ';'), {}, std::nullopt, 9000),
         "reading internal script"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ShowsScriptError(Start(PackageRun(c.bytes)), 0, c.message)) << c.name;
}

TEST(Packages, ReadFaultsOnTheScriptBlock) {
    // The trailer read carries 29 bytes; the header 9 more.
    const std::pair<uint64_t, std::string> cases[] = {{29, "reading script header"},
                                                      {38, "reading script"}};
    for (const auto& [after, message] : cases) {
        ScriptRun r = PackageRun(Package("SETEXITMESSAGETO x\r\n"));
        auto write = r.setup;
        // A plain copy is made because a name from a structured binding cannot be captured by a
        // lambda before C++20.
        const uint64_t bytes = after;
        r.setup = [write, bytes](RunSetup& s) {
            write(s);
            s.profile = DefaultProfile(s);
            vpc::FaultProfile f;
            f.drive = 'A';
            f.op = vpc::FaultOp::Read;
            f.dos_error = 5;
            f.after_bytes = bytes;
            s.profile->faults.push_back(f);
        };
        EXPECT_TRUE(ShowsScriptError(Start(r), 0, message)) << message;
    }
}

TEST(Packages, LibraryVectorPackageLoadsScriptAndCatalogue) {
    const fs::path vector =
        fs::path(KORVANEX_TEST_DATA) / "vectors" / "library_package" / "SETUP.EXE";
    size_t lines = 0;
    size_t members = 0;
    std::string product;
    ScriptRun r{"", {}, "<Enter> <Enter> <Enter> <Enter>", [&](RunSetup& s) {
                    fs::copy_file(vector, s.installer, fs::copy_options::overwrite_existing);
                    // copy_file carries the permission bits over, so a read-only sample would
                    // leave a read-only installer in the temporary folder.
                    fs::permissions(s.installer, fs::perms::owner_write, fs::perm_options::add);
                    s.after_run = [&](kvx::Run& run) {
                        lines = static_cast<size_t>(run.store.line_count);
                        members = run.catalogue.file_entries.size();
                        product = run.catalogue.product.product_name;
                    };
                }};
    // The outcome is not needed: the hook has copied what is checked. The counts start at zero and
    // the name empty, so a run that did not reach the hook fails below.
    Start(r);
    EXPECT_EQ(lines, 8u);
    EXPECT_GT(members, 0u);
    EXPECT_EQ(product, "Package Sample");
}

TEST(Libraries, PartFileBesideTheInstaller) {
    const fs::path parts = fs::path(KORVANEX_TEST_DATA) / "vectors" / "library_parts";
    size_t members = 0;
    bool in_parts = false;
    ScriptRun r{"SETEXITMESSAGETO x\n", {}, "<Enter>", [&](RunSetup& s) {
                    // The installer keeps its blank trailer, so the catalogue entries counted
                    // below must come from this part file.
                    fs::copy_file(parts / "SAMPLE.001", s.install_dir / "SAMPLE.001");
                    s.after_run = [&](kvx::Run& run) {
                        members = run.catalogue.file_entries.size();
                        in_parts = run.catalogue.library_parts;
                    };
                }};
    const RunOutcome o = Start(r);
    EXPECT_EQ(o.out, "x\n");
    EXPECT_GT(members, 0u);
    EXPECT_TRUE(in_parts);
}

TEST(Libraries, TwoLibrarySetsAreReported) {
    const fs::path parts = fs::path(KORVANEX_TEST_DATA) / "vectors" / "library_parts";
    ScriptRun r{"SETEXITMESSAGETO went on\n", {}, "<Enter>", [&](RunSetup& s) {
                    // The same file under two names is enough, since the sets are told apart by
                    // name. The message is information and not an error: Enter leaves it and the
                    // script runs to its end.
                    fs::copy_file(parts / "SAMPLE.001", s.install_dir / "SAMPLE.001");
                    fs::copy_file(parts / "SAMPLE.001", s.install_dir / "OTHER.001");
                }};
    const RunOutcome o = Start(r);
    EXPECT_NE(o.FindScreen("Directory contains multiple library sets!"), nullptr);
    EXPECT_EQ(o.out, "went on\n");
}

TEST(Libraries, LibraryThatCannotBeOpened) {
    ScriptRun r{"SETEXITMESSAGETO x\n", {}, "<Enter>", [](RunSetup& s) {
                    // A folder whose name looks like a library part is found in the directory but
                    // cannot be opened as a file.
                    fs::create_directories(s.install_dir / "LIB.001");
                }};
    EXPECT_TRUE(ShowsScriptError(Start(r), 0, "unable to open library"));
}

// A plain DOS error on a seek or close of the loader's files: the loader names the step.
// after_calls lets the earlier calls of the operation pass, so each case fails one step.
TEST(Loading, SeekAndCloseFailuresNameTheStep) {
    enum class Source { Text, Package, Parts };
    struct Case {
        Source source;
        vpc::FaultOp op;
        uint32_t after_calls;
        int line;  // the line being read when the step fails
        std::string message;
    };
    // A text script involves two closes, the installer and then the script, so after_calls 0 and 1
    // give different messages. For the package the first three seeks are let through, which makes
    // the fourth, to the script, the one that fails.
    const Case cases[] = {
        {Source::Text, vpc::FaultOp::Seek, 0, 0, "unable to seek end of installer"},
        {Source::Text, vpc::FaultOp::Close, 0, 0, "unable to close source"},
        // The text file is closed after its last line is read.
        {Source::Text, vpc::FaultOp::Close, 1, 1, "unable to close script"},
        {Source::Package, vpc::FaultOp::Close, 1, 0, "unable to close script"},
        // The size (to the end and back) and the trailer's place come first.
        {Source::Package, vpc::FaultOp::Seek, 3, 0, "Unable to seek script position"},
        {Source::Parts, vpc::FaultOp::Close, 1, 0, "unable to close installer"},
    };
    const fs::path parts = fs::path(KORVANEX_TEST_DATA) / "vectors" / "library_parts";
    for (const Case& c : cases) {
        ScriptRun r{"SETEXITMESSAGETO loaded\n", {}, "<Enter>", [&](RunSetup& s) {
                        // SCRIPT.INF is there in all three set-ups. Package replaces the installer
                        // file, Parts adds a library beside it, and Text leaves both as they are.
                        if (c.source == Source::Package) {
                            WriteBytes(s.installer, Package("SETEXITMESSAGETO loaded\r\n"));
                        }
                        if (c.source == Source::Parts) {
                            fs::copy_file(parts / "SAMPLE.001", s.install_dir / "SAMPLE.001");
                        }
                        s.profile = DefaultProfile(s);
                        vpc::FaultProfile f;
                        f.drive = 'A';
                        f.op = c.op;
                        f.dos_error = 6;
                        f.after_calls = c.after_calls;
                        s.profile->faults.push_back(f);
                    }};
        EXPECT_TRUE(ShowsScriptError(Start(r), c.line, c.message)) << c.message;
    }
}

}  // namespace
}  // namespace kvx::e2e

namespace kvx::e2e {
namespace {

// ---- more of the loop, loading and the host side ----

TEST(Skip, ElseSkipsNestedBlocksToItsOwnEndif) {
    int depth = -1;
    // The jump makes the first ELSE part of the normal flow, and its skip meets a whole inner
    // block. The inner ELSE and ENDIF must not end it, or "still else part" would appear; the
    // depth of 0 shows that the outer ENDIF closed the block.
    ScriptRun r{
        "GOTO [POINT1]\nIF A = B\n[POINT1]\n.Lif part\nELSE\n.Lelse part\nIF C = D\n"
        ".Linner if\nELSE\n.Linner else\nENDIF\n.Lstill else part\nENDIF\n.Lafter\n"};
    r.setup = [&](RunSetup& s) {
        s.after_run = [&](kvx::Run& run) { depth = run.control.if_depth; };
    };
    const RunOutcome o = Start(r);
    ASSERT_FALSE(o.snapshots.empty());
    EXPECT_EQ(o.snapshots.back().rows[0].substr(0, 8), "if part ");
    EXPECT_EQ(o.snapshots.back().rows[1].substr(0, 6), "after ");
    EXPECT_EQ(o.FindScreen("else"), nullptr);
    EXPECT_EQ(o.FindScreen("inner"), nullptr);
    EXPECT_EQ(depth, 0);
}

struct IfFlowCase {
    std::string name;
    std::string script;
    // Lists what must be on the screen and nothing more: the row below the last entry has to be
    // blank.
    std::vector<std::string> rows;  // the text rows from the top, in order
};

TEST(Skip, IfElseEndifWithConditions) {
    const IfFlowCase cases[] = {
        {"true: the else part is skipped",
         "[NUMBER1] := 5\nIF [NUMBER1] = 5\n.Lif part\nELSE\n.Lelse part\nENDIF\n.Lafter\n",
         {"if part", "after"}},
        {"false: the if part is skipped",
         "[NUMBER1] := 4\nIF [NUMBER1] = 5\n.Lif part\nELSE\n.Lelse part\nENDIF\n.Lafter\n",
         {"else part", "after"}},
        {"false with a nested block: the skip stops at the outer ELSE",
         "[NUMBER1] := 5\nIF [NUMBER1] = 6\nIF [NUMBER1] = 5\n.Linner\nELSE\n.Linner else\nENDIF\n"
         ".Lstill if part\nELSE\n.Louter else\nENDIF\n.Lafter\n",
         {"outer else", "after"}},
    };
    for (const IfFlowCase& c : cases) {
        int depth = -1;
        ScriptRun r{c.script};
        r.setup = [&](RunSetup& s) {
            s.after_run = [&](kvx::Run& run) { depth = run.control.if_depth; };
        };
        const RunOutcome o = Start(r);
        ASSERT_FALSE(o.snapshots.empty()) << c.name;
        const auto& rows = o.snapshots.back().rows;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(rows[i].substr(0, c.rows[i].size() + 1), c.rows[i] + " ") << c.name;
        }
        // Catches text from the branch that should have been skipped, which would otherwise stand
        // below the expected rows unnoticed.
        EXPECT_EQ(rows[c.rows.size()].find_first_not_of(' '), std::string::npos) << c.name;
        EXPECT_EQ(depth, 0) << c.name;  // back to its value before the IF
    }
}

TEST(Skip, TextMentioningEndifEndsTheSkip) {
    // The skip stops at the text line, so the real ENDIF later finds no open block.
    const RunOutcome o =
        Start({"GOTO [POINT1]\nIF A = B\n[POINT1]\nELSE\nTEXTBOX\n"
               "this text mentions endif\nENDTEXTBOX\nENDIF\n",
               {},
               "Y <Enter>"});
    EXPECT_TRUE(ShowsScriptError(o, 8, "unbalanced endif"));
}

TEST(Loading, SettingsAndSystemFilesTakenWhileStoring) {
    // None of these lines is ever executed: the GOTO passes over them.
    SystemFilesNamed named;
    uint8_t screen_attr = 0;
    ScriptRun r{
        "GOTO [POINT1]\nSETSCREENATTRTO 1E\nMODIFYTEXTFILE C:\\WINDOWS\\win.ini\n"
        "modifyconfigsys\n[POINT1]\nSETEXITMESSAGETO done\n"};
    r.setup = [&](RunSetup& s) {
        // The values are read before the first statement runs, so they can come only from the
        // loading of the script.
        s.before_loop = [&](kvx::Run& run) {
            named = run.files_named;
            screen_attr = run.screen_settings.screen_attr;
        };
    };
    EXPECT_EQ(Start(r).out, "done\n");
    EXPECT_EQ(screen_attr, 0x1E);
    EXPECT_TRUE(named.win_ini);
    EXPECT_TRUE(named.config_sys);
    // No line of the script mentions this file, which shows that the flags are set one by one.
    EXPECT_FALSE(named.autoexec_bat);
}

TEST(Loading, PackageScriptBlockNeedsMemory) {
    ScriptRun r = PackageRun(Package("SETEXITMESSAGETO x\r\n" + std::string(4000, ';') + "\r\n"));
    auto write = r.setup;
    r.setup = [write](RunSetup& s) {
        write(s);
        s.profile = DefaultProfile(s);
        // The script block is over 4000 bytes and cannot fit into 1000.
        s.profile->facts.free_memory_bytes = 1000;
    };
    const RunOutcome o = Start(r);
    ASSERT_FALSE(o.snapshots.empty());
    const auto& rows = o.snapshots.back().rows;
    // This shortage is not reported as a script error: the text stands alone on the twelfth row,
    // and the error window must not appear.
    EXPECT_NE(rows[11].find("Insufficient memory."), std::string::npos) << o.screen_log;
    EXPECT_EQ(o.FindScreen(std::string(kErrorTitle)), nullptr);
}

// Script data over 64 KiB is read whole (its length is not cut to 16 bits).
TEST(Packages, ScriptDataOver64KiB) {
    std::string script;
    // A line has 17 + 90 + 2 = 109 bytes, so 700 of them make 76300, well over the 65536 that a
    // 16-bit length can count. A shortened read would lose the last line, whose message is
    // checked.
    for (int i = 0; i < 700; ++i) script += "[NUMBER1] := 1 ;;" + std::string(90, 'c') + "\r\n";
    script += "SETEXITMESSAGETO the last line ran\r\n";
    ASSERT_GT(script.size(), 65536u);
    int lines = 0;
    ScriptRun r = PackageRun(Package(script));
    auto write = r.setup;
    r.setup = [&, write](RunSetup& s) {
        write(s);
        s.after_run = [&](kvx::Run& run) { lines = run.store.line_count; };
    };
    const RunOutcome o = Start(r);
    EXPECT_EQ(lines, 702);  // and the trailer's marker as an empty line
    EXPECT_EQ(o.out, "the last line ran\n");
}

// The package's script block is held only while its lines are read: the same lines cost
// the same memory whether they come from the package or from a text file.
TEST(Loading, PackageScriptBlockIsGivenBack) {
    const std::string script = "SETEXITMESSAGETO x\r\n;;" + std::string(20000, 'c') + "\r\n";
    uint32_t from_package = 0;
    uint32_t from_text = 0;
    ScriptRun package = PackageRun(Package(script));
    auto write = package.setup;
    package.setup = [&, write](RunSetup& s) {
        write(s);
        // The largest free block is measured when loading is over. If the package's block of more
        // than 20000 bytes were still held, this figure would be smaller than that of the text
        // file.
        s.before_loop = [&](kvx::Run& run) { from_package = vpc::LargestFreeBlock(run.pc); };
    };
    Start(package);
    // The package's data ends in the trailer's marker, one more (empty) line.
    ScriptRun text{script + "\r\n", {}, "<Enter>", [&](RunSetup& s) {
                       s.before_loop = [&](kvx::Run& run) {
                           from_text = vpc::LargestFreeBlock(run.pc);
                       };
                   }};
    Start(text);
    // Both figures start at zero, so without this check two runs that did not reach their hooks
    // would count as equal.
    ASSERT_NE(from_text, 0u);
    EXPECT_EQ(from_package, from_text);
}

TEST(Loop, ProcedureWithoutEndWhenPassedOver) {
    // The prescan finds every ENDPROCEDURE, so the pass-over can only miss one whose line
    // changed after it; the store is changed in-process to reach that path.
    ScriptRun r{"PROCEDURE Lost\n[NUMBER1] := 1\nENDPROCEDURE\n"};
    r.setup = [](RunSetup& s) {
        s.before_loop = [](kvx::Run& run) { run.store.lines[2] = "[NUMBER1] := 2"; };
    };
    EXPECT_TRUE(ShowsScriptError(Start(r), 4, "end of procedure Lost not found"));
}

TEST(Host, ExitStatuses) {
    // The statement waits for a key that the empty script does not have. Such a run breaks off: it
    // has its own status and a note on the error stream, and not even the empty closing line is
    // written.
    const RunOutcome exhausted = Start({"PRESSANYKEY\n", {}, ""});
    EXPECT_EQ(exhausted.status, kExitKeysExhausted);
    EXPECT_NE(exhausted.err.find("korvanex: key script exhausted"), std::string::npos);
    EXPECT_EQ(exhausted.out, "");

    ScriptRun bad_profile{"SETEXITMESSAGETO x\n"};
    // With no profile given RunHeadless passes this path on, and the file does not exist. The run
    // fails before a screen is built, so the snapshots must be empty and the reason stands on the
    // error stream.
    bad_profile.setup = [](RunSetup& s) { s.machine_file = s.root / "missing.toml"; };
    const RunOutcome unusable = Start(bad_profile);
    EXPECT_EQ(unusable.status, kExitUnusableHost);
    EXPECT_NE(unusable.err.find("missing.toml"), std::string::npos) << unusable.err;
    EXPECT_TRUE(unusable.snapshots.empty());
}

}  // namespace
}  // namespace kvx::e2e

namespace kvx::e2e {
namespace {

// Scripts put together from the engine's statements in a fixed pseudo-random order: every
// run must end through the normal end of a run (or run out of keys), never crash or hang.
// Labels only stand at the end, so no script loops for ever.
TEST(Robustness, ScriptsOfRandomStatementsEndCleanly) {
    const std::vector<std::string> parts = {"IF [NUMBER1] = 1",
                                            "ELSE",
                                            "ENDIF",
                                            "ELSE x",
                                            "INCASE Choice is",
                                            "=1: .Tone",
                                            "=2: [NUMBER1] := 1",
                                            "=x:",
                                            "=0:",
                                            "ENDINCASE",
                                            "GOTO [POINT3]",
                                            "GOTO [POINTX]",
                                            "PROCEDURE A",
                                            "PROCEDURE B",
                                            "ENDPROCEDURE",
                                            "DO A",
                                            "DO B",
                                            "EXIT",
                                            ".Ttext",
                                            ".C[STRING1]",
                                            ".R",
                                            ".",
                                            "\"\"",
                                            "SETSUPPORTINFORMATION",
                                            "ENDSETSUPPORTINFORMATION",
                                            "TEXTBOX",
                                            "ENDTEXTBOX",
                                            "MYSTERY",
                                            "[NUMBER1] := [NUMBER1] + 1",
                                            "SETEXITMESSAGETO x",
                                            "ENDSCRIPT",
                                            "",
                                            ";;c",
                                            "FORCEERROR",
                                            "EndModifyConfigSys",
                                            "SETCOMPLETIONSTATUSTO UNFINISHED"};
    // The fixed seed gives the same scripts on each run, so a failure can be repeated. The
    // sequence of mt19937 is set by the C++ standard, and the plain remainder used below avoids
    // distributions, whose results differ between libraries.
    std::mt19937 rng(4242);
    for (int iteration = 0; iteration < 300; ++iteration) {
        std::string script;
        // Gives 1 to 25 statements, so an empty script is not among them.
        const int lines = 1 + static_cast<int>(rng() % 25);
        for (int i = 0; i < lines; ++i) script += parts[rng() % parts.size()] + "\n";
        // The label is present in all the scripts, so GOTO [POINT3] always has a target, and as it
        // stands last the jump can only go forward.
        script += "[POINT3]\n";
        ScriptRun r{script, {}, "Y Y N <Enter> <Enter> Y <Enter> <Enter> <Enter> <Enter>"};
        // Odd iterations choose item 1, so the =1: case can really run; in the even ones no item
        // is chosen and an INCASE block has nothing to match.
        const bool choose = iteration % 2 == 1;
        r.setup = [choose](RunSetup& s) {
            if (choose) ChooseItems(s, {1});
        };
        const RunOutcome o = Start(r);
        // A random script may ask more questions than there are keys. That is an accepted end, and
        // the checks below do not apply to it.
        if (o.status == kExitKeysExhausted) continue;
        EXPECT_EQ(o.status, 0) << script;
        EXPECT_EQ(o.err, "") << script;
        EXPECT_FALSE(o.snapshots.empty()) << script;
    }
}

}  // namespace
}  // namespace kvx::e2e

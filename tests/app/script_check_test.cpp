// The script checker: a table of broken scripts with the exact lines it prints, a clean
// script of every statement, and every script of the repository without a false problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/korvanex_main.h"
#include "app/script_check.h"
#include "commands/command_table.h"

namespace kvx::app {
namespace {

namespace fs = std::filesystem;

// Splits on the newline and keeps blank lines, so index i is script line i + 1. A newline at the
// very end adds no empty last line: "BEEP\n" gives one entry and "" gives none. A carriage return
// would stay in its line. The tests below count script lines with this, so its idea of a line has
// to match the checker's.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the checker on in-memory text against the installer's own command table and turns each
// problem into "line: text", the form used by every expected list here. The order of the problems
// is kept as the checker returned it, so tests comparing the result also pin the order.
std::vector<std::string> Report(const std::string& script) {
    std::vector<std::string> out;
    // The vector made by Lines is a temporary that may already be gone when the loop body runs, so
    // a problem has to hold its own text and not point into the script lines.
    for (const ScriptProblem& p : CheckScriptLines(Lines(script), CommandTable())) {
        out.push_back(std::to_string(p.line) + ": " + p.text);
    }
    return out;
}

// One row of the table: a script and the report it must give. The name becomes the suffix of the
// test's name in GoogleTest, so it has to be unique in the table and use letters, digits and
// underscores only.
struct BrokenCase {
    const char* name;
    const char* script;
    // The complete report in order, not a selection. An empty list states that the script has no
    // problem, which is how the table also holds cases that must not be reported.
    std::vector<std::string> expected;
};

// The test's name in the output, not the bytes of the case.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenScriptTest : public ::testing::TestWithParam<BrokenCase> {};

// Compares whole vectors, so an extra problem, a missing one or a changed order fails just as a
// wrong wording does.
TEST_P(BrokenScriptTest, ExactLines) {
    EXPECT_EQ(Report(GetParam().script), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, BrokenScriptTest,
    ::testing::Values(
        BrokenCase{"misspelt_keyword",
                   "BEEP\nPOPPUP hello\nSETSHADOW ON\n",
                   {"2: unknown statement POPPUP (did you mean POPUP?)",
                    "3: unknown statement SETSHADOW (did you mean SETSHADOWS?)"}},
        BrokenCase{"unknown_word_far_from_every_keyword",
                   "FROBNICATE\n",
                   {"1: unknown statement FROBNICATE"}},
        BrokenCase{"dialog_without_end",
                   "BEEP\nDIALOG\nsome text\nIF \n",
                   {"2: DIALOG without ENDDIALOG"}},
        BrokenCase{"if_without_endif_named_at_its_line",
                   "IF VGA\nBEEP\nIF CGA\nBEEP\nENDIF\nBEEP\n",
                   {"1: IF without ENDIF"}},
        BrokenCase{"endif_else_without_if",
                   "ENDIF\nELSE\n",
                   {"1: ENDIF without IF", "2: ELSE without IF"}},
        BrokenCase{"else_with_a_statement",
                   "IF VGA\nELSE BEEP\nENDIF\n",
                   {"2: ELSE stands alone on its line"}},
        BrokenCase{"incase_unclosed_and_bad_selectors",
                   "INCASE Choice is\n=x: BEEP\n=300: BEEP\n=2: POPUPP hi\n",
                   {"1: INCASE without ENDINCASE", "2: case selector X is not a number",
                    "3: case selector 300 out of range 1..255",
                    "4: unknown statement POPUPP (did you mean POPUP?)"}},
        BrokenCase{"goto_targets",
                   "[POINT1]\nGOTO [POINT1]\nGOTO [POINT2]\nGOTO somewhere\n",
                   {"3: GOTO [POINT2]: no label [POINT2] in the script",
                    "4: GOTO needs a label [POINT n], not somewhere"}},
        BrokenCase{
            "labels",
            "[POINT1]\n[POINT1]\n[POINT 30]\n[POINTx]\n",
            {"2: label [POINT1] already defined on line 1", "3: label [POINT30] out of range 1..20",
             "4: [POINTx]: a label is [POINT n] with a number n"}},
        BrokenCase{
            "procedures",
            "DO SETUPP\nDO MISSING\nEXIT\nPROCEDURE SETUP\nEXIT\nGOTO [POINT1]\n"
            "ENDPROCEDURE\nBEEP\n[POINT1]\nPROCEDURE OPEN\nBEEP\n",
            {"1: DO SETUPP: no procedure SETUPP (did you mean SETUP?)",
             "2: DO MISSING: no procedure MISSING", "3: EXIT outside a procedure",
             "6: GOTO [POINT1] leaves procedure SETUP", "10: PROCEDURE OPEN without ENDPROCEDURE"}},
        BrokenCase{"goto_to_the_line_after_endprocedure",
                   "PROCEDURE P\nGOTO [POINT1]\nENDPROCEDURE\n[POINT1]\nDO P\n",
                   {}},
        BrokenCase{"procedure_inside_if",
                   "IF VGA\nPROCEDURE P\nENDPROCEDURE\nENDIF\n",
                   {"2: PROCEDURE inside the IF of line 1 (close every IF before a procedure)"}},
        BrokenCase{"conditions",
                   "IF QUESIZE>10000\nENDIF\nIF SUNSHINE\nENDIF\nIF [NUMBR1] = 3\nENDIF\n"
                   "IF [NUMBER1] = three\nENDIF\nIF DOSVERSION <> 5\nENDIF\n"
                   "IF [STRING1] < abc\nENDIF\nIF [NUMBER1] 5\nENDIF\nIF\nENDIF\n"
                   "IF FILEEXISTS SETUP.EXE\nENDIF\n",
                   {"1: QUESIZE>10000: a comparison needs blanks around its operator",
                    "3: IF SUNSHINE: no test word or value of that name",
                    "5: IF [NUMBR1]: [NUMBR1] is no variable (did you mean [NUMBER1]?)",
                    "7: IF [NUMBER1]: three is not a number",
                    "9: IF DOSVERSION: a version is compared with =, <, >, <= or >=",
                    "11: IF [STRING1]: a text is compared with =, <> or CONTAINS",
                    "13: IF [NUMBER1]: a comparison needs an operator (=, <>, <, >, <=, >=) "
                    "after [NUMBER1]",
                    "15: IF needs a condition", "16: ENDIF without IF",
                    "17: IF FILEEXISTS needs a full path (with a drive, as C:\\NAME)"}},
        BrokenCase{"assignments",
                   "[NUMBER1] := 5 3 4\n[NUMBER2] := 5 + [NUMBER1]\n[STRNG1] := hello\n"
                   "[INSTALLATIONDIRECTORY] := TOOLS\n[STRING1] := [DIRR1]\n",
                   {"1: [NUMBER1] := missing math operator (a number, or numbers joined by + "
                    "and -)",
                    "3: assignment to [STRNG1], which is no variable (did you mean [STRING1]?)",
                    "4: [INSTALLATIONDIRECTORY] := needs a full path (with a drive, as C:\\NAME)",
                    "5: [DIRR1] is no variable (did you mean [DIR1]?)"}},
        BrokenCase{"operands",
                   "SETSHADOWS maybe\nDELAY soon\nINCREMENTNUMBER [STRING1]\n"
                   "SETCOMPLETIONSTATUSTO DONE\nDELAY [NUMBER1]\n",
                   {"1: SETSHADOWS needs ON or OFF, not maybe", "2: DELAY needs a number, not soon",
                    "3: INCREMENTNUMBER needs a number variable, not [STRING1]",
                    "4: SETCOMPLETIONSTATUSTO needs DONTCARE, UNFINISHED or FINISHED"}},
        BrokenCase{"dot_commands_and_text",
                   ".Lfine\n.Xnot one\nSETBOTTOMLINETO [F1] Help\n",
                   {"2: unknown dot command .X (the dot commands are .T .L .I .C .R)"}},
        BrokenCase{"modify_blocks",
                   "MODIFYCONFIGSYS\nSetFilesToAtLest 30\nAddPathComponent C:\\X AT End\n"
                   "EndModifyAutoexecBat\nEndModifyConfigSys\nMODIFYTEXTFILE C:\\A.INI\n"
                   "InSection [X]\n",
                   {"2: unrecognized ModifyConfigSys line: SetFilesToAtLest (did you mean "
                    "SETFILESTOATLEAST?)",
                    "3: unrecognized ModifyConfigSys line: AddPathComponent",
                    "4: unrecognized ModifyConfigSys line: EndModifyAutoexecBat",
                    "6: MODIFYTEXTFILE without ENDMODIFYTEXTFILE"}},
        BrokenCase{"lines_after_endscript_are_not_loaded", "BEEP\nENDSCRIPT\nFROBNICATE\n", {}}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// One statement of every keyword of the language in a correct form (with its end line for
// a block), so that the table's rows and the language's keywords stay in step.
const std::map<std::string, std::string>& CleanForms() {
    // An empty form marks a word that cannot stand by itself: ENDIF or EXIT, for instance, appears
    // inside the form of its block, and ENDSCRIPT is appended by the test that joins the forms.
    // Since all forms end up in one script, they share names: DO P relies on the procedure in the
    // PROCEDURE form, and GOTO [POINT1] on the label that test puts first. A new form must not
    // define P or [POINT1] again. Forms carry no newline at their end, because the joining test
    // adds it.
    static const std::map<std::string, std::string> forms = {
        {"PROCEDURE", "PROCEDURE P\nEXIT\nENDPROCEDURE"},
        {"ENDPROCEDURE", ""},
        {"DO", "DO P"},
        {"EXIT", ""},
        {"GOTO", "GOTO [POINT1]"},
        {"ENDIF", ""},
        {"ENDINCASE", ""},
        {"IF", "IF [NUMBER1] >= 2\nBEEP\nELSE\nBEEP\nENDIF"},
        {"ELSE", ""},
        {"INCASE", "INCASE Choice is\n=1: BEEP\n= 2 : GOTO [POINT1]\nBEEP\nENDINCASE"},
        {"INCREMENTNUMBER", "INCREMENTNUMBER [NUMBER1]"},
        {"DECREMENTNUMBER", "DECREMENTNUMBER [NUMBER1]"},
        {"INCREMENTSTRING", "INCREMENTSTRING [STRING1]"},
        {"DECREMENTSTRING", "DECREMENTSTRING [STRING1]"},
        {"ENDSCRIPT", ""},
        {"SETCOMPLETIONSTATUSTO", "SETCOMPLETIONSTATUSTO Finished"},
        {"SETEXITMESSAGETO", "SETEXITMESSAGETO Thank you [F1]"},
        {"SETCLEARSCREENONEXIT", "SETCLEARSCREENONEXIT ON"},
        {"SETALLOWEXIT", "SETALLOWEXIT off"},
        {"SETSUPPORTINFORMATION", "SETSUPPORTINFORMATION\nCall us\nENDSETSUPPORTINFORMATION"},
        {"FORCEERROR", "IF [NUMBER1] = 99\nFORCEERROR\nENDIF"},
        {"DEFINEMEDIA", "DEFINEMEDIA\nDisk 1;DISK1\nENDDEFINEMEDIA"},
        {"DEFINEDRIVE", "DEFINEDRIVE B ABSENT"},
        {"SETCURRENTMEDIATO", "SETCURRENTMEDIATO 1"},
        {"VERIFYCORRECTMEDIA", "VERIFYCORRECTMEDIA A Disk 1 VOLUMELABEL=DISK1"},
        {"QUEFILES", "QUEFILES\n*.EXE\nENDQUEFILES"},
        {"UNQUEFILES", "UNQUEFILES\n*.BAK\nENDUNQUEFILES"},
        {"QUEFILEGROUP", "QUEFILEGROUP 2"},
        {"UNQUEFILEGROUP", "UNQUEFILEGROUP 2"},
        {"QUEALLFILES", "QUEALLFILES"},
        {"UNQUEALLFILES", "UNQUEALLFILES"},
        {"GETQUEDFILES", "GETQUEDFILES QUIETLY"},
        {"SETREPLACEMENTINQUIRY", "SETREPLACEMENTINQUIRY ON"},
        {"SETREADONLYINQUIRY", "SETREADONLYINQUIRY OFF"},
        {"COPYFILES", "COPYFILES FROM A:\\ TO [DIR1]\nREADME.TXT AS READ.ME\nENDCOPYFILES"},
        {"DELETEFILES", "DELETEFILES FROM [DIR1] QUIETLY\n*.TMP\nENDDELETEFILES"},
        {"DELETEDIRECTORY", "DELETEDIRECTORY C:\\OLD"},
        {"SETBACKUPMODETO", "SETBACKUPMODETO Bak"},
        {"FORGETTEXTFILE", "FORGETTEXTFILE"},
        {"MODIFYCONFIGSYS",
         "MODIFYCONFIGSYS QUIETLY\nSetFilesToAtLeast 30\nAddOrChangeLineWith DEVICE AS "
         "DEVICE=C:\\X.SYS AT END\nEndModifyConfigSys"},
        {"REJECTACTIVEDEVICES", "REJECTACTIVEDEVICES\nEMM.SYS\nENDREJECTACTIVEDEVICES"},
        {"MODIFYAUTOEXECBAT",
         "MODIFYAUTOEXECBAT\nINSERTATLINE END SET X=1\nAddPathComponent C:\\P AT End\n"
         "EndModifyAutoexecBat"},
        {"MODIFYTEXTFILE",
         "MODIFYTEXTFILE C:\\WINDOWS\\WIN.INI\nDeleteLine END\nEndModifyTextFile"},
        {"APPENDFILE", "APPENDFILE C:\\X.TXT\nIF this is text\nENDAPPENDFILE"},
        {"EXAMINETEXTFILE", "EXAMINETEXTFILE C:\\CONFIG.SYS"},
        {"NOSYSFILECONFIRMATION", "NOSYSFILECONFIRMATION"},
        {"SOLONG", "IF [NUMBER1] = 99\nSOLONG QUIETLY\nENDIF"},
        {"RUN", "RUN SETUP.EXE /Q QUIETLY"},
        {"DOSCOMMAND", "DOSCOMMAND DIR NOPROMPT"},
        {"OSCOMMAND", "OSCOMMAND DIR"},
        {"EXITTODOS", "IF [NUMBER1] = 99\nEXITTODOS\nENDIF"},
        {"CREATEDIRECTORYIFNECESSARY", "CREATEDIRECTORYIFNECESSARY C:\\NEW"},
        {"CHANGEDIRECTORYTO", "CHANGEDIRECTORYTO C:\\NEW"},
        {"RENAMEFILE", "RENAMEFILE C:\\A.TXT TO B.TXT"},
        {"CREATEFILE", "CREATEFILE C:\\A.TXT"},
        {"SETFILEATTRTO", "SETFILEATTRTO READONLY FOR C:\\A.TXT"},
        {"SETSCREENATTRTO", "SETSCREENATTRTO 1F"},
        {"SETMONOMENUATTRTO", "SETMONOMENUATTRTO 70"},
        {"SETPOPUPATTRTO", "SETPOPUPATTRTO 4F"},
        {"SETSHADOWATTRTO", "SETSHADOWATTRTO 08"},
        {"SETATTENTIONATTRTO", "SETATTENTIONATTRTO 4E"},
        {"SETBOTTOMLINEATTRTO", "SETBOTTOMLINEATTRTO 70"},
        {"SETTOPLINEATTRTO", "SETTOPLINEATTRTO 70"},
        {"SETBOTTOMLINETO", "SETBOTTOMLINETO [F1] for help"},
        {"SETTOPLINETO", "SETTOPLINETO Welcome"},
        {"SETBACKGROUNDCHARTO", "SETBACKGROUNDCHARTO 176"},
        {"SETMAINBORDERTO", "SETMAINBORDERTO 2"},
        {"SETPOPUPBORDERTO", "SETPOPUPBORDERTO 1"},
        {"SETDIRECTVIDEO", "SETDIRECTVIDEO ON"},
        {"SETSHADOWS", "SETSHADOWS ON"},
        {"SETSOUND", "SETSOUND OFF"},
        {"CLEARSCREEN", "CLEARSCREEN"},
        {"GOTOXY", "GOTOXY 10,5"},
        {"BEEP", "BEEP"},
        {"DELAY", "DELAY 500"},
        {"OPENCOPYWINDOW", "OPENCOPYWINDOW 1F"},
        {"CLOSECOPYWINDOW", "CLOSECOPYWINDOW"},
        {"TEXTBOX", "TEXTBOX\nIF you read this\nENDTEXTBOX"},
        {"DIALOG", "DIALOG\nName: [STRING1]\nENDDIALOG"},
        {"POPUP", "POPUP Hello [there]"},
        {"PRESSANYKEY", "PRESSANYKEY"},
        {"GETMENUCHOICE", "GETMENUCHOICE\nFirst\n; about the first\nSecond\nENDGETMENUCHOICE"},
        {"SETCHECKMARKS", "SETCHECKMARKS ON"},
        {"DETERMINEINSTALLATIONDRIVE", "DETERMINEINSTALLATIONDRIVE SHOWDRIVESWITHSPACE 100000"},
        {"DETERMINEINSTALLATIONDIRECTORY", "DETERMINEINSTALLATIONDIRECTORY C:\\PRODUCT"},
        {"DIRECTORYINQUIRY", "DIRECTORYINQUIRY OFF"},
    };
    return forms;
}

// Makes a new row in the command table fail until a form is added for it above. Only this
// direction is checked: a form whose keyword has no row is allowed, and the next test expects a
// "does not run yet" line for it.
TEST(ScriptCheck, EveryTableRowHasACleanForm) {
    for (const CommandRow& row : CommandTable()) {
        EXPECT_TRUE(CleanForms().count(std::string(row.keyword)) == 1)
            << row.keyword << " has no clean form in this test";
    }
}

// Joins the forms into one long script and builds the expected report alongside it, with exact
// line numbers. The expectation is derived from the command table, so giving a statement its row
// removes its expected line without an edit here.
TEST(ScriptCheck, ACleanScriptOfEveryStatementHasNoProblemButStatementsNotRunYet) {
    // Tells whether the installer has a row for the keyword. The table is held in a local so that
    // begin and end come from the same object.
    auto in_table = [](std::string_view keyword) {
        const auto table = CommandTable();
        return std::any_of(table.begin(), table.end(),
                           [&](const CommandRow& row) { return row.keyword == keyword; });
    };
    // These three lines come before every form and define the label that the GOTO and INCASE forms
    // jump to.
    std::string script = "[POINT1]\n[NUMBER1] := 1 + 2\n[STRING1] := Hello world\n";
    // The number of lines already in the script, not the number of the next one. It starts at 3
    // for the lines above and has to change with them, or every expected number is off.
    int line = 3;
    std::vector<std::string> expected;
    for (const auto& [keyword, form] : CleanForms()) {
        // Skipping is needed for the count too: an empty form would add a blank line to the script
        // while Lines counts none for it, shifting all later numbers by one.
        if (form.empty()) continue;
        // The statement's own line: the first of its form that begins with the keyword.
        const std::vector<std::string> form_lines = Lines(form);
        // IF and INCASE are exempt from the "does not run yet" line, whether or not the table has
        // a row for them.
        const bool loop_word = keyword == "IF" || keyword == "INCASE";
        // The keyword is not always on the form's first line. FORCEERROR, SOLONG and EXITTODOS are
        // wrapped in an IF, so theirs is the second.
        for (size_t i = 0; i < form_lines.size(); ++i) {
            // Compares the whole first word, so DO does not match DOSCOMMAND. Without a blank,
            // find gives npos and substr returns the full line, which is right for a bare word
            // such as BEEP.
            if (form_lines[i].substr(0, form_lines[i].find(' ')) != keyword) continue;
            if (!loop_word && !in_table(keyword)) {
                expected.push_back(std::to_string(line + static_cast<int>(i) + 1) + ": " + keyword +
                                   " is a statement this installer does not run yet");
            }
            // Stops at the first match, so a keyword adds at most one expected line.
            break;
        }
        // The added newline ends the form's last line, so the script grows by exactly as many
        // lines as form_lines holds and the count stays true.
        script += form + "\n";
        line += static_cast<int>(form_lines.size());
    }
    // ENDSCRIPT has to be last, because lines after it are not loaded and a form placed there
    // would go unchecked.
    script += ".Cthe end\nENDSCRIPT\n";
    EXPECT_EQ(Report(script), expected);
}

// Scripts of the repository's run tests that hold a problem on purpose, with its line.
const std::map<std::string, std::vector<std::string>>& DeliberateProblems() {
    // Keyed by the name of the case's directory under tests/e2e/cases, with the path left off the
    // expected lines. A case not listed here must have no problem, so a run test that breaks a
    // script on purpose needs an entry.
    static const std::map<std::string, std::vector<std::string>> cases = {
        {"engine_unknown_statement", {"2: unknown statement FROBNICATE"}},
        {"if_error_dosversion_not_equal",
         {"2: IF DOSVERSION: a version is compared with =, <, >, <= or >="}},
        {"if_error_fileexists_relative",
         {"2: IF FILEEXISTS needs a full path (with a drive, as C:\\NAME)"}},
        {"if_error_freespace_drive", {"2: IF FREESPACEONDRIVE: the drive is one letter, not CD"}},
        {"if_error_misplaced_part",
         {"3: IF [YESORNO1]: no statement may follow the condition",
          "9: IF [YESORNO1]: no statement may follow the condition"}},
        {"if_error_unrecognized", {"2: IF SUNSHINE: no test word or value of that name"}},
        {"install_setreplacementinquiry_invalid",
         {"2: SETREPLACEMENTINQUIRY needs ON or OFF, not MAYBE"}},
        {"media_definemedia_missing_end", {"1: DEFINEMEDIA without ENDDEFINEMEDIA"}},
        {"msg_keys_typed_ahead_dropped", {"1: unknown statement MYSTERY"}},
        {"vars_math_error_line",
         {"4: [NUMBER3] := missing math operator (a number, or numbers joined by + and -)"}},
    };
    return cases;
}

// Checks one file through the function that prints, and returns its report in the "line: text"
// form by cutting the path off each line. On the way it verifies what holds for every readable
// script: nothing on the error stream, the path in front of each line, and an exit status that
// agrees with the report.
std::vector<std::string> CheckFile(const fs::path& path) {
    std::ostringstream out, err;
    const int status = CheckScriptFile(path, CommandTable(), out, err, 126);
    EXPECT_EQ(err.str(), "") << path;
    std::vector<std::string> lines;
    // The whole path with its colon is matched and removed, rather than cutting at the first
    // colon, since a path may itself hold one, as after a drive letter.
    const std::string prefix = path.string() + ":";
    for (const std::string& line : Lines(out.str())) {
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        lines.push_back(line.substr(prefix.size()));
    }
    // The status has to follow from the output: clean with no lines, problems with at least one.
    EXPECT_EQ(status, lines.empty() ? kExitCheckClean : kExitCheckProblems) << path;
    return lines;
}

// Walks two trees with different rules. Scripts under examples, at any depth, must be clean; a run
// test's script must give exactly its entry in DeliberateProblems, or nothing if it has none.
TEST(ScriptCheck, EveryScriptOfTheRepositoryHasNoFalseProblem) {
    const fs::path root = KORVANEX_SOURCE_DIR;
    size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "examples")) {
        std::string ext = entry.path().extension().string();
        // Upper-casing the extension lets .inf and .INF both count as scripts.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
        if (ext != ".INF") continue;
        EXPECT_EQ(CheckFile(entry.path()), std::vector<std::string>{}) << entry.path();
        ++checked;
    }
    for (const auto& entry : fs::directory_iterator(root / "tests/e2e/cases")) {
        const fs::path script = entry.path() / "script.inf";
        // Skips an entry that holds no script.inf, a plain file among the case directories
        // included.
        if (!fs::exists(script)) continue;
        const std::string name = entry.path().filename().string();
        // The iterator may be compared with end() from a second call because DeliberateProblems
        // returns a reference to one static map.
        const auto deliberate = DeliberateProblems().find(name);
        const std::vector<std::string> expected = deliberate == DeliberateProblems().end()
                                                      ? std::vector<std::string>{}
                                                      : deliberate->second;
        EXPECT_EQ(CheckFile(script), expected) << name;
        ++checked;
    }
    // Guards against a pass with nothing checked, as when the extension or the script name no
    // longer matches. With ten deliberate entries, at least eleven scripts must have been found
    // across both loops.
    EXPECT_GT(checked, DeliberateProblems().size());
}

// What one run of the program leaves behind, copied out of the streams so that a test can inspect
// it after they are gone.
struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the program's entry function inside the test process with string streams in place of the
// console. The arguments begin with the first option; no program name is passed.
Ran Korvanex(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Ran ran;
    ran.status = RunKorvanex(args, out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
}

// Goes through the command line instead of calling the checker, with four runs: a script with
// problems, a clean one, one converted from UTF-8, and a file that does not exist.
TEST(ScriptCheck, TheProgramPrintsFileLineProblemAndExitsOneWithProblems) {
    const fs::path dir = fs::path(::testing::TempDir()) / "script_check_program";
    // An existing directory is no error here, and opening the files for writing below empties
    // them, so a repeated run starts from the same contents.
    fs::create_directories(dir);
    const fs::path broken = dir / "BROKEN.INF";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the program reads it. The lines end in CR LF, and the output expected below shows no
    // carriage return in the messages.
    std::ofstream(broken) << "BEEP\r\nIF QUESIZE>10000\r\nPOPPUP hi\r\nENDIF\r\n";
    const Ran bad = Korvanex({"--check", broken.string()});
    EXPECT_EQ(bad.status, kExitCheckProblems);
    // Compares the complete output, so each line must carry the path, its own number and a
    // newline, with no summary after the last problem.
    EXPECT_EQ(bad.out, broken.string() +
                           ":2: QUESIZE>10000: a comparison needs blanks around its operator\n" +
                           broken.string() +
                           ":3: unknown statement POPPUP (did you mean POPUP?)\n");
    const fs::path clean = dir / "CLEAN.INF";
    std::ofstream(clean) << "BEEP\n";
    // Uses the --check=path spelling, while the run above gave the path as a separate argument;
    // both must work.
    const Ran good = Korvanex({"--check=" + clean.string()});
    EXPECT_EQ(good.status, kExitCheckClean);
    EXPECT_EQ(good.out, "");
    const fs::path utf8 = dir / "UTF8.INF";
    std::ofstream(utf8) << ".LCafé\nPOPPUP x\n.Lgo → on\nFROBNICATE\n";
    const Ran converted = Korvanex({"--check", utf8.string(), "--script-encoding", "utf-8"});
    EXPECT_EQ(converted.status, kExitCheckProblems);
    EXPECT_EQ(converted.out,
              utf8.string() + ":2: unknown statement POPPUP (did you mean POPUP?)\n" +
                  utf8.string() + ":3: column 6: the character U+2192 (→) has no CP437 form\n");
    // NONE.INF is never created. An unreadable file has a status of its own, so a caller can tell
    // it from a script with problems, and the message goes to the error stream. Only part of its
    // wording is pinned.
    const Ran missing = Korvanex({"--check", (dir / "NONE.INF").string()});
    EXPECT_EQ(missing.status, kExitUnusableHostOptions);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kvx::app

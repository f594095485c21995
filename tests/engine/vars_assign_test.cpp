// Assignments, function words, increments and their script errors, each run as a whole
// script through the headless installer; the variables are read after the run ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/rows.h"
#include "core/run.h"
#include "core/variables.h"
#include "engine/assign.h"
#include "engine/installer.h"
#include "library/codec/package_layout.h"
#include "platform/vpc/profile.h"
#include "ui/kit/keyscript.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 until RunInstaller has returned its exit status.
    int status = -1;
    Variables vars;
    std::string screens;         // the screen log
    uint32_t cluster_bytes = 0;  // the cluster size space estimates use
};

// A value of any variable or special value by its name, as text.
std::string ValueOf(const Variables& vars, std::string_view name) {
    // The slot lookups are tried in turn and the first that knows the name supplies the text. The
    // special values are held outside those slots and are compared by their exact spelling, so a
    // test has to write them just as they stand here.
    if (auto slot = StringVariableSlot(name)) return StringValue(vars, *slot);
    if (auto slot = DirectoryVariableSlot(name)) return DirectoryValue(vars, *slot);
    if (auto slot = NumberVariableSlot(name)) return NumberValue(vars, *slot);
    if (auto slot = YesNoVariableSlot(name)) return std::string(1, YesNoValue(vars, *slot));
    if (name == "BootDriveLetter") return std::string(1, BootDriveLetter(vars));
    if (name == "InstallationDrive") return std::string(1, vars.installation_drive);
    if (name == "[INSTALLATIONDIRECTORY]") return vars.installation_directory;
    if (name == "InstallFromDrive") return std::string(1, vars.install_from_drive);
    // ASSERT macros cannot be used in a function that returns a value, so an unknown name is
    // recorded as a failure and an empty text is returned for the test to go on with.
    ADD_FAILURE() << "no such variable " << name;
    return {};
}

// Gives each test its own temporary folder tree that stands for the drives of a DOS machine:
// install is drive A, drive_c and drive_d are C and D. RunScript can be called several times in
// one test; each call writes the script anew and starts a new run, while the folders stay the
// same.
class ScriptRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vars_assign_XXXXXX").string();
        // mkdtemp writes the final name over the XXXXXX in place, so it needs a writable string.
        // root_ is set only after it has succeeded; on failure root_ stays empty and TearDown has
        // no folder to remove.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "install");
        // WORK has to exist because RunScript makes C:\WORK the current directory.
        fs::create_directories(root_ / "drive_c" / "WORK");
        fs::create_directories(root_ / "drive_d");
        std::ofstream exe(root_ / "install" / "INSTALL.EXE", std::ios::binary);
        // The installer file is a stub: the two letters MZ followed directly by a blank package
        // trailer, which ends the file.
        exe << "MZ";
        const auto trailer = codec::BlankTrailer().store();
        exe.write(reinterpret_cast<const char*>(trailer.data()),
                  static_cast<std::streamsize>(trailer.size()));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of
        // TearDown. The result is ignored, so a leftover folder does not fail a test.
        fs::remove_all(root_, ec);
    }

    Outcome RunScript(const std::vector<std::string>& lines,
                      const std::vector<std::string>& arguments = {},
                      std::initializer_list<int> chosen = {}) {
        {
            // The inner block closes the file, and so writes it out in full, before the installer
            // reads it. Opening it again truncates it, which lets a second call in the same test
            // replace the first script.
            std::ofstream script(root_ / "install" / "SCRIPT.INF", std::ios::binary);
            for (const std::string& line : lines) script << line << "\r\n";
        }
        vpc::MachineProfile profile;
        // These values feed the ENVIRONMENTSTRINGFOR cases. One of them asks for foo in small
        // letters and still expects the value of FOO.
        profile.environment = {{"COMSPEC", "C:\\COMMAND.COM"}, {"FOO", "bar value"}};
        vpc::DriveProfile a;
        a.kind = vpc::DriveKind::Floppy;
        a.media.push_back({root_ / "install", "", std::nullopt, std::nullopt, false});
        // Drives are indexed by letter from 0, so A is 0, C is 2 and D is 3. Drive B is left as
        // the profile has it by default.
        profile.drives[0] = a;
        vpc::DriveProfile c;
        c.kind = vpc::DriveKind::Fixed;
        // The number is the free space of drive C, which the FREESPACEONDRIVE cases expect back as
        // 2,345,678.
        c.media.push_back({root_ / "drive_c", "", 2345678u, std::nullopt, false});
        profile.drives[2] = c;
        // D starts as a copy of C, so whatever is not changed below carries over. The folder has
        // to be replaced, or both letters would show the same files.
        vpc::DriveProfile d = c;
        d.media[0].folder = root_ / "drive_d";
        d.media[0].free_bytes = 2000000000u;
        // Only D is given this cluster size, so a run that reports 8192 must have measured D.
        d.cluster_bytes = 8192;
        profile.drives[3] = d;
        profile.current_directory = "C:\\WORK";

        // The options hold only pointers to these streams, so they have to outlive the call of
        // RunInstaller. The screen log is handed back to the test; the text in out and err is
        // dropped.
        std::ostringstream log, out, err;
        InstallerOptions options;
        options.command_table = CommandTable();
        options.headless = true;
        options.profile = profile;
        // Each run gets the same three Enter presses as its keyboard input, whatever its script
        // does.
        options.keys = kit::ParseKeyScript("<Enter> <Enter> <Enter>").value();
        options.screen_log = &log;
        // The same folder is the medium in drive A, which is why scripts see this file as
        // A:\INSTALL.EXE.
        options.installer_file = root_ / "install" / "INSTALL.EXE";
        options.dos_arguments = arguments;
        options.out = &out;
        options.err = &err;
        Outcome outcome;
        // The run is reached only through the hooks, so its variables are copied out here. The
        // name has to be written kvx::Run because testing::Test has a private member called Run,
        // which a plain Run would find first inside this class.
        options.after_run = [&](kvx::Run& run) {
            outcome.vars = run.vars;
            outcome.cluster_bytes = run.drives.cluster_bytes;
        };
        // The items of the last menu, as INCASE Choice reads them.
        options.before_loop = [&](kvx::Run& run) {
            // Item numbers are used as they are, without subtracting 1: a chosen item 2 sets
            // position 2, which lines starting with =2: then match.
            for (int item : chosen) run.control.choice_set.set(static_cast<size_t>(item));
        };
        outcome.status = RunInstaller(options);
        outcome.screens = log.str();
        return outcome;
    }

    fs::path root_;
};

// The script is run as a whole, then the named variable is read through ValueOf and compared with
// the value as text, so "1500" and "1,500" are different results.
struct ValueCase {
    std::vector<std::string> script;
    std::string variable;
    std::string value;
};

// Joins the fixture with the parameter interface, so that a TEST_P body can call both RunScript
// and GetParam.
class AssignValueTest : public ScriptRunTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AssignValueTest, StoresValue) {
    const ValueCase& c = GetParam();
    const Outcome outcome = RunScript(c.script);
    // This check comes first because many cases expect 0 or an empty text, which a variable might
    // also hold if the script had stopped with an error before the assignment.
    EXPECT_EQ(outcome.screens.find("we had a problem"), std::string::npos) << outcome.screens;
    EXPECT_EQ(ValueOf(outcome.vars, c.variable), c.value) << c.script.back();
}

// Sums run from left to right: 10 - 3 + 1 is 7 + 1, so 8. LENGTHOF [NUMBER1] gives 9 because the
// target's own name is not replaced by its value and has nine characters. POSITIONOF counts from
// 1, ignores case and gives 0 when nothing is found. Rows that first store 7 prove that the 0 was
// really assigned. INCREMENTNUMBER cannot read 2,345,678 and starts from 0, giving 1, while a sum
// accepts the commas and gives 2345680.
INSTANTIATE_TEST_SUITE_P(
    Numbers, AssignValueTest,
    ::testing::Values(
        ValueCase{{"[NUMBER1] := 1,500"}, "[NUMBER1]", "1500"},
        ValueCase{{"[NUMBER1] := 10 - 3 + 1"}, "[NUMBER1]", "8"},
        ValueCase{{"[NUMBER1] := 5 x"}, "[NUMBER1]", "5"},
        ValueCase{{"[NUMBER1] := 5 3"}, "[NUMBER1]", "5"},
        ValueCase{{"[NUMBER1] := - 5"}, "[NUMBER1]", "-5"},
        ValueCase{{"[number20] := CenterIt"}, "[NUMBER20]", "255"},
        ValueCase{{"[NUMBER1] := 4", "[NUMBER2] := [NUMBER1] + 1"}, "[NUMBER2]", "5"},
        ValueCase{{"[ADDITIONALSPACEREQUIRED] := 100,000"}, "[ADDITIONALSPACEREQUIRED]", "100000"},
        ValueCase{
            {"[STRING1] := Hello World", "[NUMBER1] := LENGTHOF [STRING1]"}, "[NUMBER1]", "11"},
        ValueCase{{"[DIR1] := C:\\WORK", "[NUMBER1] := lengthof [dir1]"}, "[NUMBER1]", "7"},
        ValueCase{{"[NUMBER1] := LENGTHOF [NUMBER1]"}, "[NUMBER1]", "9"},
        ValueCase{{"[NUMBER1] := LENGTHOF abc"}, "[NUMBER1]", "3"},
        ValueCase{{"[NUMBER1] := LENGTHOF [STRING3]"}, "[NUMBER1]", "0"},
        ValueCase{
            {"[STRING1] := Hello", "[NUMBER1] := POSITIONOF LO IN [STRING1]"}, "[NUMBER1]", "4"},
        ValueCase{{"[STRING1] := Hello", "[NUMBER1] := PositionOf [STRING1] in xhello"},
                  "[NUMBER1]",
                  "2"},
        ValueCase{
            {"[STRING1] := Hello", "[NUMBER1] := POSITIONOF z IN [STRING1]"}, "[NUMBER1]", "0"},
        ValueCase{{"[NUMBER1] := 7", "[NUMBER1] := MEDIACOUNT"}, "[NUMBER1]", "0"},
        ValueCase{{"[NUMBER1] := 7", "[NUMBER1] := DOSERRORCODE"}, "[NUMBER1]", "0"},
        ValueCase{{"[NUMBER1] := 7", "[NUMBER1] := DOSEXITCODE"}, "[NUMBER1]", "0"},
        ValueCase{{"[NUMBER1] := 7", "[NUMBER1] := QUESIZE"}, "[NUMBER1]", "0"},
        // Grouped figures keep their commas, which a plain integer reading refuses.
        ValueCase{{"[NUMBER2] := FREESPACEONDRIVE C"}, "[NUMBER2]", "2,345,678"},
        ValueCase{
            {"[NUMBER2] := FREESPACEONDRIVE C", "INCREMENTNUMBER [NUMBER2]"}, "[NUMBER2]", "1"},
        ValueCase{{"[NUMBER2] := FREESPACEONDRIVE C", "[NUMBER3] := [NUMBER2] + 2"},
                  "[NUMBER3]",
                  "2345680"},
        // A grouped figure too long for a number variable is kept without commas.
        ValueCase{{"[NUMBER2] := FREESPACEONDRIVE D"}, "[NUMBER2]", "2000000000"},
        ValueCase{{"[NUMBER1] := 9", "INCREMENTNUMBER [NUMBER1]"}, "[NUMBER1]", "10"},
        ValueCase{{"[NUMBER1] := 9", "DecrementNumber [number1]"}, "[NUMBER1]", "8"},
        ValueCase{{"[NUMBER1] := 0", "DECREMENTNUMBER [NUMBER1]"}, "[NUMBER1]", "-1"},
        ValueCase{{"INCREMENTNUMBER [NUMBER4]"}, "[NUMBER4]", "1"},
        ValueCase{{"[STRING1] := 1,500", "[NUMBER2] := [STRING1]", "INCREMENTNUMBER [NUMBER2]"},
                  "[NUMBER2]",
                  "1501"},
        ValueCase{
            {"[NUMBER1] := 2147483647", "DECREMENTNUMBER [NUMBER1]"}, "[NUMBER1]", "2147483646"}));

// Outer blanks are dropped, but inner blanks and quotes stay, and text is cut at 80 characters. As
// with numbers, the target's own name is left as a name, so x[STRING1] is stored literally.
// INCREMENTSTRING moves only the last character to the next code, without a carry: ABC9 becomes
// ABC: since the colon follows 9 in ASCII. An empty string stays empty. An installation drive that
// is not set yet gives an empty text here, while a text line that uses it raises an error.
INSTANTIATE_TEST_SUITE_P(
    Strings, AssignValueTest,
    ::testing::Values(
        ValueCase{{"[STRING1] := Hello World"}, "[STRING1]", "Hello World"},
        ValueCase{{"[STRING1] :=   spaced   out   "}, "[STRING1]", "spaced   out"},
        ValueCase{{"[STRING1] := \"Hello World\""}, "[STRING1]", "\"Hello World\""},
        ValueCase{
            {"[STRING1] := Hello", "[STRING2] := [STRING1] World"}, "[STRING2]", "Hello World"},
        ValueCase{{"[STRING1] := Hello", "[STRING1] := x[STRING1]"}, "[STRING1]", "x[STRING1]"},
        ValueCase{{"[STRING1] := Hello", "[STRING1] := BLANKSTRING"}, "[STRING1]", ""},
        ValueCase{{"[STRING1] := BOOTDRIVE"}, "[STRING1]", "C"},
        ValueCase{{"[BootDrive] := d", "[STRING1] := BootDrive"}, "[STRING1]", "D"},
        ValueCase{{"[STRING1] := x", "[STRING1] := INSTALLATIONDRIVE"}, "[STRING1]", ""},
        ValueCase{{"[InstallationDirectory] := e:\\app", "[STRING1] := INSTALLATIONDRIVE"},
                  "[STRING1]",
                  "E"},
        ValueCase{{"[STRING1] := ADDRESSOF [STRING1]"}, "[STRING1]", "2000:0100"},
        ValueCase{{"[STRING1] := ADDRESSOF [STRING2]"}, "[STRING1]", "2000:0151"},
        ValueCase{{"[STRING1] := ADDRESSOF [COMMANDLINE0]"}, "[STRING1]", "2000:03D9"},
        ValueCase{{"[STRING1] := ENVIRONMENTSTRINGFOR foo"}, "[STRING1]", "bar value"},
        ValueCase{{"[STRING1] := x", "[STRING1] := ENVIRONMENTSTRINGFOR NOTSET"}, "[STRING1]", ""},
        ValueCase{{"[COMMANDLINE3] := third"}, "[COMMANDLINE3]", "third"},
        ValueCase{{"[STRING1] := " + std::string(100, 'q')}, "[STRING1]", std::string(80, 'q')},
        ValueCase{{"[STRING1] := ABC9", "INCREMENTSTRING [STRING1]"}, "[STRING1]", "ABC:"},
        ValueCase{{"[STRING1] := disk1", "INCREMENTSTRING [STRING1]"}, "[STRING1]", "disk2"},
        ValueCase{{"[STRING1] := B", "DECREMENTSTRING [string1]"}, "[STRING1]", "A"},
        ValueCase{{"INCREMENTSTRING [STRING5]"}, "[STRING5]", ""}));

// SUBSTRINGOF x FROM a TO b on the value ABCDE.
INSTANTIATE_TEST_SUITE_P(
    Substrings, AssignValueTest,
    ::testing::Values(
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := SUBSTRINGOF [STRING1] FROM 2 TO END"},
                  "[STRING2]",
                  "BCDE"},
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := SUBSTRINGOF [STRING1] FROM 4 TO 2"},
                  "[STRING2]",
                  ""},
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := SUBSTRINGOF [STRING1] FROM 0 TO 3"},
                  "[STRING2]",
                  ""},
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := substringof [STRING1] from beginning to 3"},
                  "[STRING2]",
                  "ABC"},
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := SUBSTRINGOF [STRING1] FROM 3 TO 3"},
                  "[STRING2]",
                  "C"},
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := SUBSTRINGOF [STRING1] FROM 2 TO 255"},
                  "[STRING2]",
                  "BCDE"},
        ValueCase{{"[STRING1] := ABCDE", "[STRING2] := SUBSTRINGOF [STRING1] FROM 6 TO 9"},
                  "[STRING2]",
                  ""},
        ValueCase{{"[STRING1] := ABCDE", "[NUMBER1] := 2", "[NUMBER2] := 3",
                   "[STRING2] := SUBSTRINGOF [STRING1] FROM [NUMBER1] TO [NUMBER2]"},
                  "[STRING2]",
                  "BC"},
        // The source may be the target itself.
        ValueCase{{"[STRING1] := ABCDE", "[STRING1] := SUBSTRINGOF [STRING1] FROM 1 TO 2"},
                  "[STRING1]",
                  "AB"},
        ValueCase{
            {"[DIR1] := C:\\WORK", "[DIR2] := SUBSTRINGOF [DIR1] FROM 1 TO 2"}, "[DIR2]", "C:"},
        ValueCase{{"[DIR1] := C:\\WORK", "[STRING1] := SUBSTRINGOF [DIR1] FROM 4 TO END"},
                  "[STRING1]",
                  "WORK"}));

// The row that assigns [YESORNO4] reads [YESORNO5], so it shows that a neighbour keeps its N.
// Drive letters and the installation directory are stored in capitals, unlike yes/no values, and
// doubled backslashes in the directory shrink to one. Assigning the directory also sets the
// installation drive from its first letter: d:\prog gives D.
INSTANTIATE_TEST_SUITE_P(
    Others, AssignValueTest,
    ::testing::Values(
        // Directories take word 3 only; quotes keep a blank inside.
        ValueCase{{"[DIR1] := C:\\MY DIR"}, "[DIR1]", "C:\\MY"},
        ValueCase{{"[DIR1] := \"C:\\MY DIR\""}, "[DIR1]", "C:\\MY DIR"},
        ValueCase{{"[DIR1] := CURRENTDIRECTORY"}, "[DIR1]", "C:\\WORK"},
        ValueCase{{"[DIR1] := x", "[DIR1] := BLANKSTRING"}, "[DIR1]", ""},
        ValueCase{{"[DIR1] := ENVIRONMENTSTRINGFOR COMSPEC"}, "[DIR1]", "C:\\COMMAND.COM"},
        ValueCase{{"[WindowsDirectory] := C:\\WIN"}, "[WINDOWSDIRECTORY]", "C:\\WIN"},
        // Yes/no variables take the first character as written.
        ValueCase{{"[YESORNO3] := y"}, "[YESORNO3]", "y"},
        ValueCase{{"[YESORNO3] := Yes please"}, "[YESORNO3]", "Y"},
        ValueCase{{"[YESORNO4] := N"}, "[YESORNO5]", "N"},
        // The special values.
        ValueCase{{"[BootDrive] := e"}, "BootDriveLetter", "E"},
        ValueCase{{"[InstallationDirectory] := c:\\\\prog\\\\sub"},
                  "[INSTALLATIONDIRECTORY]",
                  "C:\\PROG\\SUB"},
        ValueCase{{"[InstallationDirectory] := d:\\prog"}, "InstallationDrive", "D"},
        ValueCase{{"[InstallFromDrive] := b:"}, "InstallFromDrive", "B"}));

// The message is given without its full stop, which the test adds.
struct ErrorCase {
    std::vector<std::string> script;  // the last line raises the error
    std::string message;
};

class AssignErrorTest : public ScriptRunTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(AssignErrorTest, StopsWithMessageAndLine) {
    const ErrorCase& c = GetParam();
    const Outcome outcome = RunScript(c.script);
    // The number of lines in the script doubles as the expected line number, so a case must not
    // have further lines after the faulty one.
    const std::string where =
        "On script line " + std::to_string(c.script.size()) + " we had a problem:";
    EXPECT_NE(outcome.screens.find(where), std::string::npos) << outcome.screens;
    // The three blanks before and the full stop after the message make the match cover the whole
    // message, so one that merely contains the expected words at its start does not pass.
    EXPECT_NE(outcome.screens.find("   " + c.message + "."), std::string::npos) << c.message << "\n"
                                                                                << outcome.screens;
}

// The code in a math token error is the place of the first character that does not fit, counted
// from 1: 1 for abc and 3 for 12x. With three words the middle one must be an operator, so 5 3 4
// fails although 5 3 is accepted as 5. Number results must fit a signed 32-bit integer, whose
// largest value is 2147483647. Substring positions from 0 to 255 are accepted, even past the end
// of the text; 256, -1 and words that are no number raise the error.
INSTANTIATE_TEST_SUITE_P(
    Errors, AssignErrorTest,
    ::testing::Values(
        ErrorCase{{"[NUMBER1] := abc"}, "invalid math token abc code 1"},
        ErrorCase{{"[NUMBER1] := 1", "[NUMBER1] := 12x + 1"}, "invalid math token 12x code 3"},
        ErrorCase{{"[NUMBER1] := 5 3 4"}, "missing math operator"},
        // The target's own name in its value stays a name, which is no number.
        ErrorCase{{"[NUMBER1] := 4", "[NUMBER1] := [NUMBER1] + 1"},
                  "invalid math token [NUMBER1] code 1"},
        ErrorCase{{"[NUMBER1] := 2147483647 + 1"}, "math result out of range"},
        ErrorCase{{"[NUMBER1] := 2147483647", "INCREMENTNUMBER [NUMBER1]"},
                  "math result out of range"},
        ErrorCase{{"[InstallationDirectory] := PROG"},
                  "must assign full path to [InstallationDirectory]"},
        ErrorCase{{"[InstallFromDrive] :="}, "missing [InstallFromDrive] choice"},
        ErrorCase{{"[BootDrive] :="}, "missing [BootDrive] choice"},
        ErrorCase{{"[YESORNO1] :="}, "missing value for [YESORNO1]"},
        ErrorCase{{"[FOO] := 1"}, "unrecognized assignment: [FOO]"},
        ErrorCase{{"[NUMBER21] := 1"}, "unrecognized assignment: [NUMBER21]"},
        ErrorCase{{"[NUMBER1] := POSITIONOF a OF b"}, "incorrect \"PositionOf\" syntax"},
        ErrorCase{{"[STRING2] := SUBSTRINGOF [STRING1] FROM 2 UNTIL 3"},
                  "invalid \"SubStringOf\" syntax"},
        ErrorCase{{"[STRING2] := SUBSTRINGOF [STRING1] 2 TO 3"}, "invalid \"SubStringOf\" syntax"},
        ErrorCase{{"[STRING2] := SUBSTRINGOF [NUMBER1] FROM 1 TO 2"},
                  "invalid substring assignment"},
        ErrorCase{{"[STRING2] := SUBSTRINGOF hello FROM 1 TO 2"}, "invalid substring assignment"},
        ErrorCase{{"[STRING1] := ABC", "[STRING2] := SUBSTRINGOF [STRING1] FROM 300 TO 2"},
                  "invalid substring position"},
        ErrorCase{{"[STRING1] := ABC", "[STRING2] := SUBSTRINGOF [STRING1] FROM 1 TO 256"},
                  "invalid substring position"},
        ErrorCase{{"[STRING1] := ABC", "[STRING2] := SUBSTRINGOF [STRING1] FROM x TO 2"},
                  "invalid substring position"},
        ErrorCase{{"[STRING1] := ABC", "[STRING2] := SUBSTRINGOF [STRING1] FROM -1 TO 2"},
                  "invalid substring position"},
        ErrorCase{{"[STRING1] := ABC", "[NUMBER1] := 1,000",
                   "[STRING2] := SUBSTRINGOF [STRING1] FROM [NUMBER1] TO 2"},
                  "invalid substring position"},
        ErrorCase{{"[STRING1] := ADDRESSOF [NUMBER1]"}, "invalid \"AddressOf\" variable"},
        ErrorCase{{"INCREMENTNUMBER [STRING1]"},
                  "only number variables can be incremented/decremented"},
        ErrorCase{{"DECREMENTNUMBER [DIR1]"},
                  "only number variables can be incremented/decremented"},
        ErrorCase{{"INCREMENTSTRING [NUMBER1]"},
                  "only string and number variables can be incremented/decremented"},
        ErrorCase{{"DECREMENTSTRING [DIR1]"},
                  "only string and number variables can be incremented/decremented"},
        // Expansion errors: a text line expands with flag 1.
        ErrorCase{{"[STRING1] := x", ".T Drive INSTALLATIONDRIVE"}, "undefined installation drive"},
        ErrorCase{{".T Into [INSTALLATIONDIRECTORY]"}, "undefined installation directory"}));

TEST_F(ScriptRunTest, ExitCodeComesFromTheVariable) {
    EXPECT_EQ(RunScript({"[KORVANEXEXITCODE] := 3"}).status, 3);
    // Another variable's name is replaced by its value before the sum is worked out, so this is 40
    // + 2.
    EXPECT_EQ(RunScript({"[NUMBER1] := 40", "[KORVANEXEXITCODE] := [NUMBER1] + 2"}).status, 42);
}

TEST_F(ScriptRunTest, InstallationDirectoryMeasuresItsDrivesClusters) {
    // The first run shows that 8192 is not the size in use without the assignment; only then does
    // the second one prove that naming drive D changed it.
    EXPECT_NE(RunScript({"[STRING1] := x"}).cluster_bytes, 8192u);
    EXPECT_EQ(RunScript({"[InstallationDirectory] := d:\\app"}).cluster_bytes, 8192u);
}

TEST_F(ScriptRunTest, CommandLineVariablesHoldArgumentsAndProgramPath) {
    Outcome outcome = RunScript({"[STRING1] := [COMMANDLINE0]"});
    EXPECT_EQ(ValueOf(outcome.vars, "[STRING1]"), "A:\\INSTALL.EXE");
    // Without arguments the variable is empty, while [COMMANDLINE0] still holds the program path.
    EXPECT_EQ(ValueOf(outcome.vars, "[COMMANDLINE1]"), "");

    // Arguments 1 to 9 are named; the tenth sits in the unnamed slot; more are dropped.
    const std::vector<std::string> arguments = {"a1", "A2", "a3", "a4",  "a5", "a6",
                                                "a7", "a8", "a9", "a10", "a11"};
    outcome = RunScript({"[STRING1] := [COMMANDLINE9]"}, arguments);
    for (int n = 1; n <= 9; ++n) {
        // [COMMANDLINE1] belongs to index 0 of the list, hence n - 1. The arguments keep their
        // case, as A2 shows among the small letters.
        EXPECT_EQ(ValueOf(outcome.vars, "[COMMANDLINE" + std::to_string(n) + "]"),
                  arguments[static_cast<size_t>(n - 1)]);
    }
    // Slots are counted from 1, so kStringSlots is the last one. No name reaches it, so it is read
    // by its number.
    EXPECT_EQ(StringValue(outcome.vars, kStringSlots), "a10");
    EXPECT_EQ(ValueOf(outcome.vars, "[STRING1]"), "a9");
}

TEST_F(ScriptRunTest, TextLinesShowValues) {
    const Outcome outcome = RunScript({
        "[STRING1] := Hello",
        "[NUMBER1] := 2 + 2",
        ".T S=[string1] N=[NUMBER1] Y=[YESORNO5] B=[BOOTDRIVE] F=[INSTALLFROMDRIVE]",
        ".T Twice: [STRING1] [STRING1] path C:\\\\DIR",
    });
    // Names are replaced in either case and as often as they occur in a line. N shows the result 4
    // of the sum, not its text, and Y, B and F show values that the script never assigned.
    EXPECT_NE(outcome.screens.find("S=Hello N=4 Y=N B=C F=A"), std::string::npos)
        << outcome.screens;
    // The script itself holds two backslashes, as the literal doubles each of them; the screen
    // shows one.
    EXPECT_NE(outcome.screens.find("Twice: Hello Hello path C:\\DIR"), std::string::npos)
        << outcome.screens;
}

TEST_F(ScriptRunTest, CaseLinesKeepTheNamesTheirStatementsNeed) {
    // Only item 2 is chosen, so the lines for 1 and 3 must leave no trace, and "= 2 :" with blanks
    // counts as 2. The increment needs the name [NUMBER1]; replaced by its value it would receive
    // 4 and find no variable. It raises 4 to 5, which makes the following IF true, so the unmarked
    // line inside that block runs as well.
    const Outcome outcome = RunScript(
        {
            "[NUMBER1] := 4",
            "[STRING1] := ab",
            "INCASE Choice is",
            "=1: [YESORNO1] := Y",
            "= 2 : [STRING2] := chosen",
            "=2: INCREMENTNUMBER [NUMBER1]",
            "=2: INCREMENTSTRING [STRING1]",
            "=2: IF [NUMBER1] = 5",
            "[STRING3] := in the if",
            "ENDIF",
            "=3: [STRING4] := not chosen",
            "ENDINCASE",
        },
        {}, {2});
    EXPECT_EQ(outcome.screens.find("we had a problem"), std::string::npos) << outcome.screens;
    // N is what an unassigned yes/no variable holds, so the line for item 1 did not store its Y.
    EXPECT_EQ(ValueOf(outcome.vars, "[YESORNO1]"), "N");
    EXPECT_EQ(ValueOf(outcome.vars, "[STRING2]"), "chosen");
    EXPECT_EQ(ValueOf(outcome.vars, "[NUMBER1]"), "5");
    EXPECT_EQ(ValueOf(outcome.vars, "[STRING1]"), "ac");
    EXPECT_EQ(ValueOf(outcome.vars, "[STRING3]"), "in the if");
    EXPECT_EQ(ValueOf(outcome.vars, "[STRING4]"), "");
}

TEST(StringVariableAddress, SlotsFollowEachOther) {
    // Slots lie 81 bytes apart, one more than the 80 characters a string keeps. The offset is 100
    // hex plus 81 for each earlier slot: slot 2 is at 151 hex, and slot 19 is 18 times 81, or 5B2
    // hex, further on at 6B2.
    EXPECT_EQ(StringVariableAddress(1), "2000:0100");
    EXPECT_EQ(StringVariableAddress(2), "2000:0151");
    EXPECT_EQ(StringVariableAddress(19), "2000:06B2");
}

TEST(VariableRows, NameTheFourCommands) {
    std::vector<std::string> keywords;
    for (const CommandRow& row : VariableRows()) {
        keywords.emplace_back(row.keyword);
        EXPECT_NE(row.handler, nullptr);
    }
    // Comparing whole lists also fixes the order of the rows and fails if a fifth command is
    // added.
    EXPECT_EQ(keywords, (std::vector<std::string>{"INCREMENTNUMBER", "DECREMENTNUMBER",
                                                  "INCREMENTSTRING", "DECREMENTSTRING"}));
}

}  // namespace
}  // namespace kvx

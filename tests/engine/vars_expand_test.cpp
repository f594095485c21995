// Operator marking and variable expansion: the position rules, the protection rule, the
// special words, backslash reduction, the length cut and the pass limit.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/expand.h"
#include "core/variables.h"

namespace kvx {
namespace {

constexpr char kA = kAssignmentCode;
const std::string kAssign(1, kAssignmentCode);
const std::string kEq(1, static_cast<char>(OperatorCode::Equal));
const std::string kGt(1, static_cast<char>(OperatorCode::Greater));

struct MarkCase {
    std::string text;
    std::string marked;
};

class MarkOperatorsTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkOperatorsTest, MarksFirstOccurrencesOnly) {
    std::string text = GetParam().text;
    MarkOperators(text);
    EXPECT_EQ(text, GetParam().marked);
    // Marking again changes nothing.
    MarkOperators(text);
    EXPECT_EQ(text, GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkOperatorsTest,
    ::testing::Values(MarkCase{"[STRING1] := X", "[STRING1] " + kAssign + " X"},
                      MarkCase{"[STRING1] := a := b", "[STRING1] " + kAssign + " a := b"},
                      MarkCase{"[STRING1]:=X", "[STRING1]" + kAssign + "X"},
                      MarkCase{"IFFY := 3", "IFFY " + kAssign + " 3"},
                      MarkCase{"IF [NUMBER1] <> 5", "IF [NUMBER1] \x15 5"},
                      MarkCase{"IF [NUMBER1] <= 5", "IF [NUMBER1] \x16 5"},
                      MarkCase{"IF [NUMBER1] >= 5", "IF [NUMBER1] \x17 5"},
                      MarkCase{"IF [NUMBER1] = 5", "IF [NUMBER1] \x14 5"},
                      MarkCase{"IF [NUMBER1] < 5", "IF [NUMBER1] \x19 5"},
                      MarkCase{"IF [NUMBER1] > 5", "IF [NUMBER1] \x1A 5"},
                      MarkCase{"if [string1] = a = b", "if [string1] \x14 a = b"},
                      // Each operator at its first occurrence, in the order <> <= >= = < >.
                      MarkCase{"IF a <> b < c > d", "IF a \x15 b \x19 c \x1A d"},
                      // An IF line never gets the assignment code.
                      MarkCase{"IF x := y", "IF x :\x14 y"},
                      MarkCase{"TEXT a = b < c", "TEXT a = b < c"}, MarkCase{"", ""},
                      // The statement of an INCASE case line is marked as a line of its own.
                      MarkCase{"=1: IF [NUMBER1] = 5", "=1: IF [NUMBER1] \x14 5"},
                      MarkCase{"= 2 :   if a <> b", "= 2 :   if a \x15 b"},
                      MarkCase{"=1: [STRING1] := X", "=1: [STRING1] \x1B X"},
                      MarkCase{"=1:", "=1:"},
                      // Already marked texts keep the operators of their values.
                      MarkCase{"[STRING1] \x1B a := b", "[STRING1] \x1B a := b"},
                      MarkCase{"IF [STRING1] \x14 a<b", "IF [STRING1] \x14 a<b"}));

// Variables and sources most cases share.
class ExpandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetStringValue(vars, 1, "HELLO");
        SetStringValue(vars, kFirstCommandLineSlot + 1, "ARG1");
        SetNumberValue(vars, 1, "5");
        SetNumberValue(vars, 2, "7");
        SetNumberValue(vars, 3, "250");
        SetDirectoryValue(vars, 1, "C:\\");
        SetYesNoValue(vars, 1, 'Y');
        vars.detected_boot_drive = 'C';
        vars.install_from_drive = 'A';
        sources.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto it = environment.find(std::string(name));
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        sources.queue_size = [] { return std::string("1,234"); };
    }

    // Expands with marking; the error text, or "" on success.
    std::string Expand(std::string& text, int flag = 0) {
        auto error = ExpandVariables(vars, sources, text, flag, true);
        return error ? std::string(*error) : std::string();
    }

    Variables vars;
    ExpansionSources sources;
    std::map<std::string, std::string> environment = {{"PATH", "C:\\DOS;C:\\WINDOWS"},
                                                      {"EMPTY", ""}};
};

struct ExpandCase {
    std::string text;
    std::string expanded;  // before marking, ":=" in expected texts is written as \x1B
    int flag = 0;
};

class ExpandCasesTest : public ExpandTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandCasesTest, Expands) {
    std::string text = GetParam().text;
    EXPECT_EQ(Expand(text, GetParam().flag), "");
    EXPECT_EQ(text, GetParam().expanded) << "from: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ExpandCasesTest,
    ::testing::Values(
        // Names in any case; every occurrence, one per pass.
        ExpandCase{".T Value [string1]", ".T Value HELLO"},
        ExpandCase{".T [STRING1] and [STRING1]", ".T HELLO and HELLO"},
        ExpandCase{"[STRING1]", "HELLO"},
        ExpandCase{".T [COMMANDLINE1] [COMMANDLINE2].", ".T ARG1 ."},
        // The target at the start of an assignment stays; the value is expanded.
        ExpandCase{"[STRING2] := [STRING1] more", "[STRING2] \x1B HELLO more"},
        // A second mention of the target is its first occurrence after the first: kept.
        ExpandCase{"[STRING1] := x[STRING1]", "[STRING1] \x1B x[STRING1]"},
        ExpandCase{"[DIR2] := [DIR1]SUB", "[DIR2] \x1B C:\\SUB"},
        ExpandCase{"[YESORNO2] := [YESORNO1]", "[YESORNO2] \x1B Y"},
        // The code at the very end still protects the target.
        ExpandCase{"[YESORNO2] :=", "[YESORNO2] \x1B"},
        ExpandCase{"[BOOTDRIVE] :=  ", "[BOOTDRIVE] \x1B  "},
        // Numbers are replaced only after the operator position.
        ExpandCase{"[NUMBER1] := [NUMBER2] + 1", "[NUMBER1] \x1B 7 + 1"},
        ExpandCase{"[STRING1] := [NUMBER1]", "[STRING1] \x1B 5"},
        ExpandCase{"DELAY [NUMBER3]", "DELAY 250"},
        ExpandCase{"IF [NUMBER1] = [NUMBER2]", "IF [NUMBER1] \x14 7"},
        ExpandCase{"IF [NUMBER1] > [NUMBER1]", "IF [NUMBER1] \x1A [NUMBER1]"},
        // The subject of a condition stays; so does every later mention of it.
        ExpandCase{"IF [STRING1] = HELLO", "IF [STRING1] \x14 HELLO"},
        ExpandCase{"IF [STRING2] = [STRING1]", "IF [STRING2] \x14 HELLO"},
        ExpandCase{"IF [YESORNO1] = [YESORNO2]", "IF [YESORNO1] \x14 N"},
        ExpandCase{"IF [DIR1] CONTAINS [NUMBER1]", "IF [DIR1] CONTAINS 5"},
        ExpandCase{"IF [NUMBER1] CONTAINS [NUMBER2]", "IF [NUMBER1] CONTAINS 7"},
        // The target of an assignment in an INCASE case line stays.
        ExpandCase{"=1: [STRING2] := [STRING1]", "=1: [STRING2] \x1B HELLO"},
        // Case lines: the statement after the first ":" follows the rules of a statement.
        ExpandCase{"= 1 : [STRING2] := [STRING1]", "= 1 : [STRING2] \x1B HELLO"},
        ExpandCase{"=1: IF [NUMBER1] = [NUMBER2]", "=1: IF [NUMBER1] \x14 7"},
        ExpandCase{"=1: IF [STRING1] = [STRING1]", "=1: IF [STRING1] \x14 [STRING1]"},
        ExpandCase{"=3: INCREMENTNUMBER [NUMBER1]", "=3: INCREMENTNUMBER [NUMBER1]"},
        ExpandCase{"=3: INCREMENTSTRING [STRING1]", "=3: INCREMENTSTRING [STRING1]"},
        ExpandCase{"=1: IF [INSTALLFROMDRIVE] = A", "=1: IF [INSTALLFROMDRIVE] \x14 A", 1},
        ExpandCase{"=1: [INSTALLATIONDIRECTORY] := C:\\X", "=1: [INSTALLATIONDIRECTORY] \x1B C:\\X",
                   1},
        ExpandCase{"=1: .T [STRING1]", "=1: .T HELLO", 1},
        // Increment commands keep their variable.
        ExpandCase{"INCREMENTSTRING [STRING1]", "INCREMENTSTRING [STRING1]"},
        ExpandCase{"DecrementString [STRING1]", "DecrementString [STRING1]"},
        ExpandCase{"INCREMENTNUMBER [NUMBER1]", "INCREMENTNUMBER [NUMBER1]"},
        ExpandCase{"DECREMENTNUMBER [NUMBER1]", "DECREMENTNUMBER [NUMBER1]"},
        ExpandCase{"INCREMENTNUMBER [STRING1]", "INCREMENTNUMBER HELLO"},
        // Yes/no variables start as N.
        ExpandCase{".T [YESORNO5]", ".T N"},
        // A DIALOG statement keeps its names, its backslashes too.
        ExpandCase{"DIALOG [STRING1] C:\\\\X", "DIALOG [STRING1] C:\\\\X"},
        ExpandCase{"dialog [STRING1]", "dialog [STRING1]"},
        // Values that hold references are expanded in later passes.
        ExpandCase{"COPY [DIR1]\\SUB", "COPY C:\\SUB"},
        ExpandCase{".T C:\\\\DIR\\\\\\X", ".T C:\\DIR\\X"},
        // Leading blanks stay; replacements land where the names were.
        ExpandCase{"   .T [STRING1]!", "   .T HELLO!"}, ExpandCase{"", ""}));

INSTANTIATE_TEST_SUITE_P(
    SpecialWords, ExpandCasesTest,
    ::testing::Values(
        ExpandCase{".T [BOOTDRIVE]:\\", ".T C:\\"},
        ExpandCase{"[BOOTDRIVE] := D", "[BOOTDRIVE] \x1B D"},
        ExpandCase{".T QUESIZE bytes", ".T 1,234 bytes"},
        ExpandCase{"IF QUESIZE > 100", "IF QUESIZE \x1A 100"},
        ExpandCase{"[NUMBER1] := QUESIZE", "[NUMBER1] \x1B 1,234"},
        // The rest of the text names the environment variable and is replaced.
        ExpandCase{".T Path ENVIRONMENTSETTINGFOR path", ".T Path C:\\DOS;C:\\WINDOWS"},
        ExpandCase{".T [ ENVIRONMENTSETTINGFOR UNSET", ".T [ "},
        ExpandCase{"IF ENVIRONMENTSETTINGFOR X = Y", "IF ENVIRONMENTSETTINGFOR X \x14 Y"},
        // INSTALLATIONDRIVE undefined: left as written with flag 0, also in later words.
        ExpandCase{"COPY INSTALLATIONDRIVE", "COPY INSTALLATIONDRIVE"},
        // Never inside a longer word.
        ExpandCase{"DETERMINEINSTALLATIONDRIVE", "DETERMINEINSTALLATIONDRIVE"},
        ExpandCase{"DETERMINEINSTALLATIONDRIVE", "DETERMINEINSTALLATIONDRIVE", 1},
        ExpandCase{"=2: DETERMINEINSTALLATIONDRIVE", "=2: DETERMINEINSTALLATIONDRIVE", 1},
        // The installation directory: empty and flag 0, left as written.
        ExpandCase{"COPY [INSTALLATIONDIRECTORY]", "COPY [INSTALLATIONDIRECTORY]"},
        ExpandCase{"COPY [INSTALLFROMDRIVE]:\\X", "COPY A:\\X"},
        // The subject of a condition and word 1 with flag 0 stay.
        ExpandCase{"IF [INSTALLFROMDRIVE] = A", "IF [INSTALLFROMDRIVE] \x14 A", 1},
        ExpandCase{"[INSTALLFROMDRIVE] := B", "[INSTALLFROMDRIVE] \x1B B"},
        ExpandCase{"[INSTALLFROMDRIVE]", "A", 1}));

TEST_F(ExpandTest, BlankBootDriveIsLeftAsWritten) {
    vars.detected_boot_drive = '\0';
    std::string text = ".T [BOOTDRIVE]";
    EXPECT_EQ(Expand(text), "");
    EXPECT_EQ(text, ".T [BOOTDRIVE]");
    SetBootDrive(vars, 'e');
    EXPECT_EQ(Expand(text), "");
    EXPECT_EQ(text, ".T E");
}

TEST_F(ExpandTest, InstallationDriveAndDirectoryOnceKnown) {
    SetInstallationDirectory(vars, "d:\\prog");
    const std::pair<std::string, std::string> cases[] = {
        {"COPY INSTALLATIONDRIVE:\\X", "COPY D:\\X"},
        {".T INSTALLATIONDRIVE", ".T D"},
        {"TO [INSTALLATIONDIRECTORY]\\SUB", "TO D:\\PROG\\SUB"},
        {"[STRING1] := [INSTALLATIONDIRECTORY]", "[STRING1] \x1B D:\\PROG"},
        // Word 1 with flag 0, and the subject of a condition, stay.
        {"[INSTALLATIONDIRECTORY] := C:\\X", "[INSTALLATIONDIRECTORY] \x1B C:\\X"},
        {"IF [INSTALLATIONDIRECTORY] = D:\\PROG", "IF [INSTALLATIONDIRECTORY] \x14 D:\\PROG"},
    };
    for (const auto& [input, expanded] : cases) {
        std::string text = input;
        EXPECT_EQ(Expand(text), "") << input;
        EXPECT_EQ(text, expanded) << input;
    }
}

TEST_F(ExpandTest, UndefinedInstallationPlacesAreErrorsWithFlagOne) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"  Install to INSTALLATIONDRIVE:", kUndefinedInstallationDriveError},
        {"INSTALLATIONDRIVE", kUndefinedInstallationDriveError},
        {" To [INSTALLATIONDIRECTORY]", kUndefinedInstallationDirectoryError},
    };
    for (const auto& [input, error] : cases) {
        std::string text = input;
        EXPECT_EQ(Expand(text, 1), error) << input;
    }
    // A source drive that is not known is an error whenever the name is expanded.
    vars.install_from_drive = kUndefinedSourceDrive;
    std::string text = "COPY [INSTALLFROMDRIVE]:\\X";
    EXPECT_EQ(Expand(text, 0), kUndefinedInstallationDriveError);
    text = "[INSTALLFROMDRIVE] := A";  // word 1, flag 0: not expanded, no error
    EXPECT_EQ(Expand(text, 0), "");
}

TEST_F(ExpandTest, ExpandEverywhereReplacesProtectedNames) {
    vars.expand_everywhere = true;
    SetInstallationDirectory(vars, "C:\\APP");
    const std::pair<std::string, std::string> cases[] = {
        {"[STRING1] := [STRING1]", "HELLO \x1B HELLO"},
        {"INCREMENTNUMBER [NUMBER1]", "INCREMENTNUMBER 5"},
        {"IF [INSTALLATIONDIRECTORY] = X", "IF C:\\APP \x14 X"},
        {"[INSTALLFROMDRIVE] [BOOTDRIVE]", "A C"},
        {"INSTALLATIONDRIVE", "C"},
    };
    for (const auto& [input, expanded] : cases) {
        std::string text = input;
        EXPECT_EQ(Expand(text), "") << input;
        EXPECT_EQ(text, expanded) << input;
    }
}

TEST_F(ExpandTest, ResultIsCutAt255Characters) {
    SetStringValue(vars, 2, std::string(80, 'x'));
    std::string text = ".T [STRING2][STRING2][STRING2][STRING2]";
    EXPECT_EQ(Expand(text), "");
    EXPECT_EQ(text, ".T " + std::string(252, 'x'));
}

TEST_F(ExpandTest, SelfReferencingValuesStop) {
    // The same length each pass: only the pass limit ends it.
    SetStringValue(vars, 2, "[STRING2]");
    std::string text = ".T <[STRING2]>";
    EXPECT_EQ(Expand(text), "");
    EXPECT_EQ(text, ".T <[STRING2]>");
    // Growing each pass: ends when the cut breaks the name.
    SetStringValue(vars, 3, "a[STRING3]");
    text = ".T [STRING3]";
    EXPECT_EQ(Expand(text), "");
    EXPECT_EQ(text.size(), kMaxExpandedChars);
    EXPECT_EQ(text.substr(0, 8), ".T aaaaa");
    // Two values naming each other.
    SetStringValue(vars, 4, "[STRING5]");
    SetStringValue(vars, 5, "[STRING4]");
    text = ".T [STRING4]";
    EXPECT_EQ(Expand(text), "");
    EXPECT_TRUE(text == ".T [STRING4]" || text == ".T [STRING5]") << text;
}

TEST_F(ExpandTest, NestedReferencesExpandInTurn) {
    SetStringValue(vars, 2, "[STRING3]-[NUMBER2]");
    SetStringValue(vars, 3, "[DIR1]");
    std::string text = ".T [STRING2]";
    EXPECT_EQ(Expand(text), "");
    EXPECT_EQ(text, ".T C:\\-7");
}

TEST_F(ExpandTest, MarkFalseLeavesOperatorsAlone) {
    std::string text = "[STRING2] := [STRING1]";
    EXPECT_FALSE(ExpandVariables(vars, sources, text, 0, false).has_value());
    // Without marking there is no operator position: the target at the start is not
    // protected and is replaced too (by its empty value).
    EXPECT_EQ(text, " := HELLO");
    EXPECT_EQ(text.find(kA), std::string::npos);
}

TEST(VariableLookups, MatchNamesInAnyCaseAndSpacing) {
    struct Case {
        std::string name;
        std::optional<int> string_slot, number_slot, directory_slot, yes_no_slot;
    };
    const Case cases[] = {
        {"[STRING1]", 1, {}, {}, {}},
        {"  [string9] ", 9, {}, {}, {}},
        {"[CommandLine0]", 10, {}, {}, {}},
        {"[COMMANDLINE9]", 19, {}, {}, {}},
        {"[COMMANDLINE10]", {}, {}, {}, {}},
        {"[STRING10]", {}, {}, {}, {}},
        {"[NUMBER1]", {}, 1, {}, {}},
        {"[NUMBER20]", {}, 20, {}, {}},
        {"[AdditionalSpaceRequired]", {}, 21, {}, {}},
        {"[KORVANEXEXITCODE]", {}, 22, {}, {}},
        {"[NUMBER21]", {}, {}, {}, {}},
        {"[DIR1]", {}, {}, 1, {}},
        {"[WindowsDirectory]", {}, {}, 10, {}},
        {"[DIR10]", {}, {}, {}, {}},
        {"[YESORNO1]", {}, {}, {}, 1},
        {"[yesorno20]", {}, {}, {}, 20},
        {"[YESORNO21]", {}, {}, {}, {}},
        {"STRING1", {}, {}, {}, {}},
        {"[STRING 1]", {}, {}, {}, {}},
        {"", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringVariableSlot(c.name), c.string_slot) << c.name;
        EXPECT_EQ(NumberVariableSlot(c.name), c.number_slot) << c.name;
        EXPECT_EQ(DirectoryVariableSlot(c.name), c.directory_slot) << c.name;
        EXPECT_EQ(YesNoVariableSlot(c.name), c.yes_no_slot) << c.name;
    }
}

TEST(VariableValues, StartValuesAndWidths) {
    Variables vars;
    for (int slot = 1; slot <= kYesNoSlots; ++slot) EXPECT_EQ(YesNoValue(vars, slot), 'N');
    for (int slot = 1; slot <= kNumberSlots; ++slot) EXPECT_EQ(NumberValue(vars, slot), "");
    EXPECT_EQ(vars.installation_drive, kUndefinedInstallationDrive);
    EXPECT_TRUE(vars.installation_directory.empty());

    SetStringValue(vars, 20, std::string(100, 's'));
    EXPECT_EQ(StringValue(vars, 20).size(), kMaxVariableChars);
    SetDirectoryValue(vars, kWindowsDirectorySlot, std::string(90, 'd'));
    EXPECT_EQ(DirectoryValue(vars, kWindowsDirectorySlot).size(), kMaxVariableChars);
    SetNumberValue(vars, kExitCodeSlot, "1234567890123456");
    EXPECT_EQ(NumberValue(vars, kExitCodeSlot), "123456789012");
}

TEST(VariableValues, TextVariableValueCoversStringsAndDirectories) {
    Variables vars;
    SetStringValue(vars, kFirstCommandLineSlot, "A:\\INSTALL.EXE");
    SetDirectoryValue(vars, 3, "C:\\D");
    EXPECT_EQ(TextVariableValue(vars, "[commandline0]"), "A:\\INSTALL.EXE");
    EXPECT_EQ(TextVariableValue(vars, "[DIR3]"), "C:\\D");
    EXPECT_EQ(TextVariableValue(vars, "[STRING4]"), "");
    EXPECT_FALSE(TextVariableValue(vars, "[NUMBER1]").has_value());
    EXPECT_FALSE(TextVariableValue(vars, "[YESORNO1]").has_value());
}

TEST(SpecialValues, BootDriveOverrideWinsAndReadsUpperCase) {
    Variables vars;
    EXPECT_EQ(BootDriveLetter(vars), '\0');
    vars.detected_boot_drive = 'C';
    EXPECT_EQ(BootDriveLetter(vars), 'C');
    EXPECT_FALSE(BootDriveGiven(vars));
    SetBootDrive(vars, 'd');
    EXPECT_TRUE(BootDriveGiven(vars));
    EXPECT_EQ(BootDriveLetter(vars), 'D');
    SetBootDrive(vars, '\0');  // ignored
    EXPECT_EQ(BootDriveLetter(vars), 'D');
}

TEST(SpecialValues, InstallationDirectorySetsTheDrive) {
    Variables vars;
    SetInstallationDirectory(vars, "e:\\\\games\\\\\\new");
    EXPECT_EQ(vars.installation_directory, "E:\\GAMES\\NEW");
    EXPECT_EQ(vars.installation_drive, 'E');
    SetInstallationDirectory(vars, "C:\\" + std::string(100, 'x'));
    EXPECT_EQ(vars.installation_directory.size(), kMaxVariableChars);
    EXPECT_EQ(vars.installation_drive, 'C');
}

}  // namespace
}  // namespace kvx

// The one-line editor: results for each ending, upper-casing, the first-key rule, the
// maximum length and the keys the installer adds.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/kit_test_util.h"
#include "ui/kit/editor.h"

namespace kvx::kit {
namespace {

using testing::HeadlessScreen;
using testing::RowText;

// One edit from starting text to result. The expected command is a plain int because it must hold
// both EditCommand enumerators and the user exit number 20.
struct EditCase {
    const char* name;
    const char* keys;
    const char* text;
    int width;
    bool force_upper;
    bool keep_text;
    bool installer_keys;
    const char* expect_text;
    bool expect_escaped;
    int expect_command;
};

class EditorTest : public ::testing::TestWithParam<EditCase> {};

// The installer keys are put on the screen before EditLine is called, because the editor reads its
// keys as soon as it starts. The text, the escape flag and the ending command are checked
// separately: quitting with 20 and leaving with Esc differ in all three.
TEST_P(EditorTest, Result) {
    const EditCase& c = GetParam();
    HeadlessScreen h(c.keys);
    if (c.installer_keys) InstallInstallerKeys(h.screen);
    EditSpec spec;
    spec.row = 2;
    spec.col = 3;
    spec.width = c.width;
    spec.text = c.text;
    spec.force_upper = c.force_upper;
    spec.keep_text_on_first_key = c.keep_text;
    const EditResult r = EditLine(h.screen, spec);
    EXPECT_EQ(r.text, c.expect_text);
    EXPECT_EQ(r.escaped, c.expect_escaped);
    EXPECT_EQ(static_cast<int>(r.command), c.expect_command);
}

constexpr int kEnter = static_cast<int>(EditCommand::Enter);
constexpr int kEscape = static_cast<int>(EditCommand::Escape);

// The cursor starts behind the text. With "ABC", a first x replaces everything and gives "x", or
// "ABCx" when the text is kept. A first Left uses up the replace rule and steps before the C, so x
// then gives "ABxC". Esc hands back the starting text whatever was typed, while the installer's
// quit key returns the edited "ab" with the escape flag unset. Ins switches from inserting to
// overwriting, so Home, Ins, Z turns "AB" into "ZB"; with the installer keys Ins does nothing and
// the result is "ZAB". The width also limits the length: "abcdef" in 3 cells ends as "abc".
INSTANTIATE_TEST_SUITE_P(
    Cases, EditorTest,
    ::testing::Values(EditCase{"enter_keeps", "<Enter>", "ABC", 10, false, false, false, "ABC",
                               false, kEnter},
                      EditCase{"first_char_clears", "\"x\" <Enter>", "ABC", 10, false, false, false,
                               "x", false, kEnter},
                      EditCase{"first_char_keeps", "\"x\" <Enter>", "ABC", 10, false, true, false,
                               "ABCx", false, kEnter},
                      EditCase{"first_move_keeps", "<Left> \"x\" <Enter>", "ABC", 10, false, false,
                               false, "ABxC", false, kEnter},
                      EditCase{"upper", "\"c:\\\\dos 1\" <Enter>", "", 20, true, false, false,
                               "C:\\DOS 1", false, kEnter},
                      EditCase{"as_typed", "\"MixEd\" <Enter>", "", 20, false, false, false,
                               "MixEd", false, kEnter},
                      EditCase{"esc_restores", "<BS> <BS> \"zz\" <Esc>", "START", 10, false, true,
                               false, "START", true, kEscape},
                      EditCase{"quit_is_user_exit_20", "\"ab\" <CtrlX>", "", 10, false, false, true,
                               "ab", false, 20},
                      EditCase{"quit_without_installer_keys_ignored", "<CtrlX> <Enter>", "Q", 10,
                               false, true, false, "Q", false, kEnter},
                      EditCase{"ins_ignored", "<Home> <Ins> \"Z\" <Enter>", "AB", 10, false, true,
                               true, "ZAB", false, kEnter},
                      EditCase{"ins_toggles_overwrite", "<Home> <Ins> \"Z\" <Enter>", "AB", 10,
                               false, true, false, "ZB", false, kEnter},
                      EditCase{"max_length", "\"abcdef\" <Enter>", "", 3, false, false, false,
                               "abc", false, kEnter},
                      EditCase{"start_text_cut", "<Enter>", "ABCDEF", 4, false, false, false,
                               "ABCD", false, kEnter},
                      EditCase{"del_and_home", "<Home> <Del> <End> <BS> <Enter>", "ABCD", 10, false,
                               true, false, "BC", false, kEnter},
                      EditCase{"delete_line", "<CtrlY> \"n\" <Enter>", "OLD", 10, false, true,
                               false, "n", false, kEnter},
                      EditCase{"function_keys_ignored", "<F3> <Up> <Tab> <Enter>", "K", 10, false,
                               true, false, "K", false, kEnter}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Editor, DrawsPromptAndFieldAndRestoresTheCursor) {
    HeadlessScreen h("\"xy\" <Enter>");
    Screen& s = h.screen;
    // Edit positions count from 1 inside the output window. Row 3 in a window starting at row 5 is
    // screen row 5 + 3 - 1 = 7, and column 2 in one starting at column 10 is 10 + 2 - 1 = 11.
    SetOutputWindow(s, Rect{10, 5, 60, 10});
    MoveCursor(s, 1, 1);
    // Taken after the window and cursor are set, so that the comparison below covers only what
    // EditLine changes.
    const CursorState before = s.cursor;
    EditSpec spec;
    spec.prompt = "Dir: ";
    spec.row = 3;
    spec.col = 2;
    spec.width = 6;
    spec.prompt_attr = 0x1E;
    spec.text_attr = 0x70;
    spec.text = "old";
    EditLine(s, spec);
    // The five prompt characters fill columns 11 to 15 and the six field cells columns 16 to 21.
    // The x cleared "old", and blanks pad the rest of the field so that nothing of the longer old
    // text stays visible.
    EXPECT_EQ(RowText(s, 7, 11, 11), "Dir: xy    ");
    EXPECT_EQ(CellAt(s.grid, 11, 7).attr, 0x1E);
    EXPECT_EQ(CellAt(s.grid, 16, 7).attr, 0x70);
    EXPECT_EQ(CellAt(s.grid, 21, 7).attr, 0x70);  // the field's last cell
    // Column 22 is the first cell past the field and must keep its attribute.
    EXPECT_EQ(CellAt(s.grid, 22, 7).attr, kDefaultAttr);
    EXPECT_EQ(s.cursor, before);
    // While editing, the snapshot shows the starting text in the field.
    EXPECT_NE(h.log.str().find("Dir: old"), std::string::npos);
}

// The script has no ending key, so the editor asks for a third key that does not exist. The
// exception has to pass through EditLine instead of becoming an ordinary result.
TEST(Editor, RunsOutOfKeysWithTheException) {
    HeadlessScreen h("\"ab\"");
    EditSpec spec;
    spec.width = 5;
    EXPECT_THROW(EditLine(h.screen, spec), KeyScriptExhausted);
}

}  // namespace
}  // namespace kvx::kit

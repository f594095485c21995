// The pick list: scrolling past the window, the endings and the commands the installer
// adds, multiple selection and the move hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/kit_test_util.h"
#include "ui/kit/picklist.h"

namespace kvx::kit {
namespace {

using testing::HeadlessScreen;
using testing::PatternGrid;
using testing::RowText;

// The four attributes differ from one another, so a compared cell tells which colour the list
// chose for it. Two roles given the same value here would let a mix-up pass.
constexpr uint8_t kWindow = 0x1F;
constexpr uint8_t kBar = 0x71;
constexpr uint8_t kDim = 0x17;
constexpr uint8_t kDimBar = 0x78;

std::string ItemName(int i) {
    return "Item " + std::to_string(i);
}

// A framed list in columns 20..35, rows 5..10: four visible rows.
PickSpec ListOf(int count) {
    PickSpec spec;
    // Items are numbered from 1, so "Item 1" is the first. Item 2 alone has the flag set, and the
    // tests expect it in kDimBar instead of kBar while it is the current one.
    spec.items = [](int i) { return PickItem{ItemName(i), i == 2}; };
    spec.count = count;
    // The frame takes one cell on each side, which leaves columns 21..34 and rows 6..9 for items.
    // Lists of 5, 6 or 12 items are longer than that window, lists of 3 fit into it.
    spec.rect = Rect{20, 5, 35, 10};
    spec.colors = PickColors{kWindow, kWindow, kWindow, kBar, kDim, kDimBar};
    spec.header = "List";
    return spec;
}

// The item texts on the visible rows, taken from the hook's last call.
struct Recorder {
    std::vector<std::string> rows;
    std::vector<int> moves;
};

// The hook holds references to the screen and the recorder, so both must outlive the run of the
// list that calls it.
PickMoveHook RecordingHook(Screen& s, Recorder& rec) {
    return [&s, &rec](const PickMove& m) {
        rec.moves.push_back(m.item);
        // Emptied at each call, so after the run the rows show the window as it stood after the
        // last move.
        rec.rows.clear();
        for (int row = 6; row <= 9; ++row) {
            // Seven columns from the left inner edge are just enough for "Item 12", the longest
            // name in these tests.
            std::string text = RowText(s, row, 21, 7);
            // Cuts the padding, so "Item 1 " becomes "Item 1". On a blank row find_last_not_of
            // gives npos, npos + 1 wraps to 0 and the text becomes empty.
            text.erase(text.find_last_not_of(' ') + 1);
            rec.rows.push_back(text);
        }
        // The bar must already be drawn when the hook runs, since the cell it is told about is
        // checked here for the bar's colour.
        EXPECT_EQ(CellAt(s.grid, m.col, m.row).attr, m.item == 2 ? kDimBar : kBar);
        return PickRedraw::None;
    };
}

// The keys leave out the closing Enter, which the test adds itself.
struct ScrollCase {
    const char* name;
    const char* keys;
    int expect_current;
    std::vector<std::string> expect_rows;
};

class PickScrollTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(PickScrollTest, TheCurrentItemStaysVisible) {
    const ScrollCase& c = GetParam();
    // With no keys the script is just the Enter, so that case shows the list as it first appears.
    HeadlessScreen h(std::string(c.keys) + " <Enter>");
    Recorder rec;
    PickSpec spec = ListOf(12);
    spec.on_move = RecordingHook(h.screen, rec);
    const auto r = RunPickList(h.screen, spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->end, PickEnd::Select);
    EXPECT_EQ(r->current, c.expect_current);
    EXPECT_EQ(rec.rows, c.expect_rows);
}

// The window scrolls no further than it must. Six Downs go from 1 to 7, which lands on the bottom
// row with 7 - 3 = 4 on top. Five Downs show 3..6, and four Ups then reach 2, which becomes the
// top row. PgDn adds the four visible rows to the current item, 1 to 5, but scrolls by one row, to
// 2..5. Repeated it gives 5, 9 and then 12, where 13 would be past the end.
INSTANTIATE_TEST_SUITE_P(
    Keys, PickScrollTest,
    ::testing::Values(
        ScrollCase{"start", "", 1, {"Item 1", "Item 2", "Item 3", "Item 4"}},
        ScrollCase{"down_past_bottom",
                   "<Down> <Down> <Down> <Down> <Down> <Down>",
                   7,
                   {"Item 4", "Item 5", "Item 6", "Item 7"}},
        ScrollCase{"back_up_past_top",
                   "<Down> <Down> <Down> <Down> <Down> <Up> <Up> <Up> <Up>",
                   2,
                   {"Item 2", "Item 3", "Item 4", "Item 5"}},
        ScrollCase{"end", "<End>", 12, {"Item 9", "Item 10", "Item 11", "Item 12"}},
        ScrollCase{"end_home", "<End> <Home>", 1, {"Item 1", "Item 2", "Item 3", "Item 4"}},
        ScrollCase{"page_down", "<PgDn>", 5, {"Item 2", "Item 3", "Item 4", "Item 5"}},
        ScrollCase{"page_down_clamps",
                   "<PgDn> <PgDn> <PgDn> <PgDn>",
                   12,
                   {"Item 9", "Item 10", "Item 11", "Item 12"}},
        ScrollCase{"down_stops_at_last",
                   "<End> <Down> <Down>",
                   12,
                   {"Item 9", "Item 10", "Item 11", "Item 12"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    const char* keys;
    PickEnd expect_end;
    // Kept as a plain number so that commands known just by their number, such as 17, can stand in
    // the same table as the named ones.
    int expect_command;
    int expect_current;
};

class PickEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(PickEndTest, EndsAndReportsHow) {
    const EndCase& c = GetParam();
    HeadlessScreen h(c.keys);
    // Bindings are added to the screen before the run, as the list looks up its keys there.
    InstallInstallerKeys(h.screen);
    AddPickKey(h.screen, ExtendedKey(scan::kF5), static_cast<PickCommand>(17));
    // The pattern must be in place before the list opens, so that a cell it fails to put back
    // shows up in the comparison at the end.
    h.screen.grid = PatternGrid();
    const auto r = RunPickList(h.screen, ListOf(6));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->end, c.expect_end);
    EXPECT_EQ(static_cast<int>(r->command), c.expect_command);
    EXPECT_EQ(r->current, c.expect_current);
    EXPECT_TRUE(h.screen.grid == PatternGrid());  // the list's window is gone
}

// The digits move because the installer keys bind them: "2 2 2" goes from 1 to 4. In a single
// column right and left mean next and previous, so "6 6 6 4" goes to 4 and back to 3. Unbound keys
// leave the list open with item 1 current. A command given by number ends the list as User and
// comes back with that number.
INSTANTIATE_TEST_SUITE_P(
    Endings, PickEndTest,
    ::testing::Values(EndCase{"enter", "<Down> <Enter>", PickEnd::Select,
                              static_cast<int>(PickCommand::Select), 2},
                      EndCase{"esc", "<Down> <Down> <Esc>", PickEnd::Escape,
                              static_cast<int>(PickCommand::Escape), 3},
                      EndCase{"quit_key_is_15", "<Down> <CtrlX>", PickEnd::User, 15, 2},
                      EndCase{"added_user_command", "<F5>", PickEnd::User, 17, 1},
                      EndCase{"digit_2_moves_down", "2 2 2 <Enter>", PickEnd::Select,
                              static_cast<int>(PickCommand::Select), 4},
                      EndCase{"digit_8_moves_up", "2 2 8 <Enter>", PickEnd::Select,
                              static_cast<int>(PickCommand::Select), 2},
                      EndCase{"digit_6_right_4_left", "6 6 6 4 <Enter>", PickEnd::Select,
                              static_cast<int>(PickCommand::Select), 3},
                      EndCase{"unbound_keys_ignored", "x <F9> 5 <Enter>", PickEnd::Select,
                              static_cast<int>(PickCommand::Select), 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct MultiCase {
    const char* name;
    const char* keys;
    // Item numbers counted from 1, in ascending order.
    std::vector<int> expect_selected;
};

class PickMultipleTest : public ::testing::TestWithParam<MultiCase> {};

TEST_P(PickMultipleTest, SelectedSet) {
    const MultiCase& c = GetParam();
    HeadlessScreen h(c.keys);
    AddPickKey(h.screen, kKeySpace, PickCommand::Toggle);
    AddPickKey(h.screen, kKeyF10, PickCommand::ToggleAll);
    PickSpec spec = ListOf(5);
    spec.multiple = true;
    const auto r = RunPickList(h.screen, spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->selected, c.expect_selected);
}

// Toggling all puts the items into one common state instead of flipping them singly: with item 1
// marked, a flip would leave 2 to 5 marked, but the expected set is empty. Escape also reports
// what was marked, so a caller has to look at the ending before using the set.
INSTANTIATE_TEST_SUITE_P(
    Toggles, PickMultipleTest,
    ::testing::Values(MultiCase{"none", "<Enter>", {}},
                      MultiCase{"one_and_three", "<Space> <Down> <Down> <Space> <Enter>", {1, 3}},
                      MultiCase{"toggle_twice", "<Space> <Space> <Enter>", {}},
                      MultiCase{"toggle_all_on_unmarked", "<Down> <F10> <Enter>", {1, 2, 3, 4, 5}},
                      MultiCase{"toggle_all_on_marked", "<Space> <F10> <Enter>", {}},
                      MultiCase{"kept_on_escape", "<End> <Space> <Esc>", {5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickList, WithoutMultipleSelectionTogglesChooseNothing) {
    HeadlessScreen h("<Space> <Enter>");
    AddPickKey(h.screen, kKeySpace, PickCommand::Toggle);
    std::vector<PickCommand> commands;
    PickSpec spec = ListOf(3);
    spec.on_move = [&](const PickMove& m) {
        commands.push_back(m.command);
        return PickRedraw::None;
    };
    const auto r = RunPickList(h.screen, spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->selected.empty());
    // The hook still hears of the toggle, so a caller can keep its own set.
    EXPECT_EQ(commands, (std::vector<PickCommand>{PickCommand::None, PickCommand::Toggle}));
}

TEST(PickList, TheHookCanChangeItemTextsAndAskForARedraw) {
    HeadlessScreen h("<Down> <Enter>");
    std::vector<std::string> texts = {"a", "b", "c"};
    PickSpec spec = ListOf(3);
    // Items count from 1 and the vector from 0. The texts are captured by reference, so a change
    // made in the hook is seen the next time the list asks for an item.
    spec.items = [&](int i) { return PickItem{texts[static_cast<size_t>(i - 1)], false}; };
    std::vector<std::string> seen;
    spec.on_move = [&](const PickMove& m) {
        // The row is read before the text changes, so each entry shows what was drawn before this
        // call.
        seen.push_back(RowText(h.screen, 6, 21, 3));
        texts[static_cast<size_t>(m.item - 1)] = "now";
        return PickRedraw::All;
    };
    RunPickList(h.screen, spec);
    // One call comes at the start and one after Down.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "a  ");
    EXPECT_EQ(seen[1], "now");  // redrawn after the first call changed item 1
}

TEST(PickList, ColoursOfNormalDimmedAndCurrentItems) {
    HeadlessScreen h2("");
    PickSpec spec = ListOf(3);
    spec.current = 2;  // the dimmed one
    std::vector<uint8_t> attrs;
    spec.on_move = [&](const PickMove&) {
        for (int row = 6; row <= 8; ++row) attrs.push_back(CellAt(h2.screen.grid, 21, row).attr);
        return PickRedraw::None;
    };
    // With an empty script the hook runs once and the first wait for a key throws, so exactly
    // three attributes are collected.
    EXPECT_THROW(RunPickList(h2.screen, spec), KeyScriptExhausted);
    EXPECT_EQ(attrs, (std::vector<uint8_t>{kWindow, kDimBar, kWindow}));
}

TEST(PickList, FrameAndHeaderAreDrawn) {
    HeadlessScreen h("");
    // The exception ends the run while the window is still open, which lets the frame be examined
    // afterwards.
    EXPECT_THROW(RunPickList(h.screen, ListOf(3)), KeyScriptExhausted);
    EXPECT_EQ(CellAt(h.screen.grid, 20, 5).ch, kSingleFrame.top_left);
    EXPECT_EQ(RowText(h.screen, 5, HeaderColumn(Rect{20, 5, 35, 10}, 4), 4), "List");
}

TEST(PickList, FailsWhenItsWindowCannotBeMade) {
    HeadlessScreen h("<Enter>");
    // The list's window covers 16 by 6 cells, 192 bytes at two bytes a cell, far above this
    // budget. The failure comes back as an empty result.
    h.screen.window_memory_bytes = 10;
    EXPECT_FALSE(RunPickList(h.screen, ListOf(3)).has_value());
}

TEST(PickList, ColumnsLayItemsOutRowByRow) {
    HeadlessScreen h("<Down> <Right> <Enter>");
    PickSpec spec = ListOf(7);
    spec.rect = Rect{10, 5, 31, 10};  // 20 columns inside: two of 10
    spec.columns = 2;
    std::vector<std::string> first_row;
    spec.on_move = [&](const PickMove&) {
        first_row.push_back(RowText(h.screen, 6, 11, 20));
        return PickRedraw::None;
    };
    const auto r = RunPickList(h.screen, spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->current, 4);  // down a row (1 -> 3), then right (3 -> 4)
    // The first entry is from the call before any key. Each name is padded to its column's width
    // of ten.
    EXPECT_EQ(first_row.front(), "Item 1    Item 2    ");
}

TEST(PickList, AnEmptyListStillEnds) {
    HeadlessScreen h("<Down> <Esc>");
    const auto r = RunPickList(h.screen, ListOf(0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->end, PickEnd::Escape);
    // As items count from 1, 0 means that there is no current item. Down has nowhere to go and
    // leaves it so.
    EXPECT_EQ(r->current, 0);
}

}  // namespace
}  // namespace kvx::kit

// Windows, shadows, headers, the window memory budget, writing and scrolling in the
// output window, direct writes and the keyboard of the kit.
#include <gtest/gtest.h>

#include <vector>

#include "tests/kit/kit_test_util.h"
#include "ui/kit/screen.h"

namespace kvx::kit {
namespace {

using testing::HeadlessScreen;
using testing::PatternGrid;
using testing::RowText;

// Gives window, frame and header the same attribute, for tests in which the difference between
// them does not matter.
WindowSpec Spec(Rect r, uint8_t attr = 0x1F, std::string header = "") {
    WindowSpec spec;
    spec.rect = r;
    spec.window_attr = attr;
    spec.frame_attr = attr;
    spec.header_attr = attr;
    spec.header = std::move(header);
    return spec;
}

struct StackCase {
    const char* name;
    bool shadow;
    std::vector<Rect> rects;
    // The windows are made in the order of rects and taken away in this one, which lets a case
    // remove a window that still lies under others.
    std::vector<int> removal_order;  // indexes into rects
};

class WindowStackTest : public ::testing::TestWithParam<StackCase> {};

// Whatever the stacking and removal order, the screen ends exactly as it began.
TEST_P(WindowStackTest, RemovingEveryWindowRestoresTheScreen) {
    const StackCase& c = GetParam();
    Screen s = MakeScreen(nullptr);
    s.shadow = c.shadow;
    s.shadow_attr = 0x08;
    // Set before the copy is taken. A patterned background reveals cells put back in the wrong
    // place, which a blank one would hide.
    s.grid = PatternGrid();
    const Grid before = s.grid;
    const Rect output_before = s.output;
    std::vector<WindowHandle> handles(c.rects.size());
    for (size_t i = 0; i < c.rects.size(); ++i) {
        // The attribute grows by one from window to window, so cells left over from a wrong window
        // do not match.
        ASSERT_TRUE(MakeWindow(s, handles[i], Spec(c.rects[i], static_cast<uint8_t>(0x10 + i))));
        // A new window becomes the output window, so the text goes into it and its cells change
        // after the background was saved.
        Write(s, "text in window " + std::to_string(i));
    }
    for (int index : c.removal_order) {
        RemoveWindow(s, handles[static_cast<size_t>(index)]);
        // RemoveWindow takes the handle by reference and resets it, so a second removal through it
        // would find no window.
        EXPECT_EQ(handles[static_cast<size_t>(index)], kNoWindow);
    }
    EXPECT_TRUE(s.grid == before);
    EXPECT_EQ(s.output, output_before);
    // The saved cells of all windows have been given back to the budget, whatever the order of
    // removal.
    EXPECT_EQ(s.window_memory_used, 0u);
}

// In "overlapping_bottom_first" window 0 goes while window 1 still covers columns 20..30 of rows
// 8..12. Copying back its saved cells there would damage window 1, so those cells have to reach
// the screen through what window 1 has saved. In "edges" a window filling the whole screen is
// taken out from under a small one in the corner.
INSTANTIATE_TEST_SUITE_P(
    Stacks, WindowStackTest,
    ::testing::Values(
        StackCase{"single", true, {{10, 5, 30, 12}}, {0}},
        StackCase{"nested", true, {{5, 3, 60, 20}, {10, 5, 40, 15}, {12, 6, 30, 10}}, {2, 1, 0}},
        StackCase{"overlapping_lifo", true, {{5, 3, 30, 12}, {20, 8, 50, 18}}, {1, 0}},
        StackCase{"overlapping_bottom_first",
                  true,
                  {{5, 3, 30, 12}, {20, 8, 50, 18}, {25, 2, 70, 10}},
                  {0, 2, 1}},
        StackCase{"middle_first_no_shadow",
                  false,
                  {{5, 3, 30, 12}, {20, 8, 50, 18}, {25, 2, 70, 10}},
                  {1, 0, 2}},
        StackCase{"edges", true, {{1, 1, 80, 25}, {70, 20, 80, 25}, {1, 1, 10, 4}}, {1, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Taking out a window from under another leaves the upper one looking as before and
// the uncovered cells as if the removed window had never been there.
TEST(WindowStack, RemovingALowerWindowKeepsTheUpperOne) {
    const Rect lower{5, 3, 30, 12};
    const Rect upper{20, 8, 50, 18};
    Screen s = MakeScreen(nullptr);
    s.shadow_attr = 0x08;
    s.grid = PatternGrid();
    // Copied before any window exists, so both screens start with the same pattern and settings.
    Screen reference = s;

    WindowHandle a, b;
    ASSERT_TRUE(MakeWindow(s, a, Spec(lower, 0x1E, "Lower")));
    WriteLine(s, "lower text");
    ASSERT_TRUE(MakeWindow(s, b, Spec(upper, 0x2F, "Upper")));
    WriteLine(s, "upper text");
    // The upper window saved cells of the lower one, its text and its shadow among them, when it
    // was made. This removal has to replace them with the pattern, or they would come back when
    // the upper window goes.
    RemoveWindow(s, a);

    WindowHandle rb;
    ASSERT_TRUE(MakeWindow(reference, rb, Spec(upper, 0x2F, "Upper")));
    WriteLine(reference, "upper text");
    EXPECT_TRUE(s.grid == reference.grid);
    // The upper window was the active one, so taking away the lower must not hand the output back
    // to an older area.
    EXPECT_EQ(s.output, reference.output);

    // The upper window now restores the original screen, not the removed window.
    RemoveWindow(s, b);
    EXPECT_TRUE(s.grid == PatternGrid());
}

TEST(WindowStack, RemovingNoneOrAnUnknownHandleDoesNothing) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    WindowHandle none;
    RemoveWindow(s, none);
    // A number that was not given out by this screen. Nothing is removed, yet the handle is still
    // reset.
    WindowHandle stale{12345};
    RemoveWindow(s, stale);
    EXPECT_EQ(stale, kNoWindow);
    EXPECT_TRUE(s.grid == PatternGrid());
}

TEST(WindowStack, RemovalRestoresOutputWindowCursorAndAttribute) {
    Screen s = MakeScreen(nullptr);
    SetOutputWindow(s, Rect{2, 2, 40, 10});
    // Positions count from the output window's corner, so this is screen column 6, row 4. It must
    // follow the change of output window, which it is measured from.
    MoveCursor(s, 5, 3);
    s.text_attr = 0x4E;
    const CursorState cursor = s.cursor;
    WindowHandle h;
    ASSERT_TRUE(MakeWindow(s, h, Spec({10, 12, 30, 20}, 0x3F)));
    // The inside of a framed window is one cell smaller on each side: 10..30 becomes 11..29 and
    // 12..20 becomes 13..19.
    EXPECT_EQ(s.output, (Rect{11, 13, 29, 19}));
    EXPECT_EQ(s.text_attr, 0x3F);
    // The stored cursor is in screen coordinates, here the first cell inside the frame.
    EXPECT_EQ(s.cursor.col, 11);
    EXPECT_EQ(s.cursor.row, 13);
    RemoveWindow(s, h);
    EXPECT_EQ(s.output, (Rect{2, 2, 40, 10}));
    EXPECT_EQ(s.cursor, cursor);
    EXPECT_EQ(s.text_attr, 0x4E);
}

struct ShadowCase {
    Rect rect;
    bool expect_shadow;
};

class ShadowTest : public ::testing::TestWithParam<ShadowCase> {};

// A shadow needs two free columns on the right and a free row below.
TEST_P(ShadowTest, ShadowOnlyWhereThereIsRoom) {
    const ShadowCase& c = GetParam();
    const Rect& r = c.rect;
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    s.shadow_attr = 0x08;
    // The shadow is judged against this copy, cell by cell.
    const Grid before = s.grid;
    WindowHandle h;
    ASSERT_TRUE(MakeWindow(s, h, Spec(r)));
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int col = 1; col <= kScreenCols; ++col) {
            const bool inside = col >= r.x1 && col <= r.x2 && row >= r.y1 && row <= r.y2;
            // The window's own cells are left out, as their content is not part of the shadow.
            if (inside) continue;
            // The right strip starts one row below the window's top and ends one row below its
            // bottom. For {10, 5, 30, 12} that is columns 31..32, rows 6..13.
            const bool right =
                (col == r.x2 + 1 || col == r.x2 + 2) && row >= r.y1 + 1 && row <= r.y2 + 1;
            // The strip below starts two columns in. For the same window that is row 13, columns
            // 12..32, so both strips share the corner cells.
            const bool below = row == r.y2 + 1 && col >= r.x1 + 2 && col <= r.x2 + 2;
            const bool shaded = c.expect_shadow && (right || below);
            const Cell& now = CellAt(s.grid, col, row);
            const Cell& was = CellAt(before, col, row);
            EXPECT_EQ(now.ch, was.ch) << col << "," << row;
            // A shadow changes the attribute and lets the character show through.
            EXPECT_EQ(now.attr, shaded ? 0x08 : was.attr) << col << "," << row;
        }
    }
    RemoveWindow(s, h);
    EXPECT_TRUE(s.grid == before);
}

// A shadow is drawn whole or not at all. With x2 = 79 one column is still free, and with y2 = 25
// the right side has room, but neither window gets any part of it.
INSTANTIATE_TEST_SUITE_P(Edges, ShadowTest,
                         ::testing::Values(ShadowCase{{10, 5, 30, 12}, true},
                                           ShadowCase{{10, 5, 78, 12}, true},   // x2 + 2 = 80
                                           ShadowCase{{10, 5, 79, 12}, false},  // x2 + 2 = 81
                                           ShadowCase{{10, 5, 80, 12}, false},
                                           ShadowCase{{10, 20, 30, 24}, true},  // y2 = 24
                                           ShadowCase{{10, 20, 30, 25}, false},
                                           ShadowCase{{1, 1, 78, 24}, true}));

TEST(Shadow, OffWhenTheSettingIsOff) {
    Screen s = MakeScreen(nullptr);
    s.shadow = false;
    // The rectangle has room on both sides, so the setting alone decides the answer.
    EXPECT_FALSE(ShadowFits(s, Rect{10, 5, 30, 12}));
    s.shadow = true;
    EXPECT_TRUE(ShadowFits(s, Rect{10, 5, 30, 12}));
}

struct HeaderCase {
    Rect rect;
    std::string header;
    // Screen column of the header's first character.
    int expect_col;
    std::string expect_shown;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, CentredInTheTopLineAndCut) {
    const HeaderCase& c = GetParam();
    Screen s = MakeScreen(nullptr);
    s.shadow = false;
    WindowHandle h;
    ASSERT_TRUE(MakeWindow(s, h, Spec(c.rect, 0x1F, c.header)));
    // The columns between the two corners, 10 for x1 = 1 and x2 = 12.
    const int inner = c.rect.x2 - c.rect.x1 - 1;
    const std::string top = RowText(s, c.rect.y1, c.rect.x1 + 1, inner);
    std::string expect(static_cast<size_t>(inner), static_cast<char>(kSingleFrame.top));
    // Turns the screen column into an index behind the left corner: column 5 with x1 = 1 gives 3.
    // For the empty header the index must still lie within the line, because replace throws beyond
    // its end. It then replaces nothing and the line stays whole.
    expect.replace(static_cast<size_t>(c.expect_col - c.rect.x1 - 1), c.expect_shown.size(),
                   c.expect_shown);
    EXPECT_EQ(top, expect);
    // Even a header cut to the full inner width leaves both corners standing.
    EXPECT_EQ(CellAt(s.grid, c.rect.x1, c.rect.y1).ch, kSingleFrame.top_left);
    EXPECT_EQ(CellAt(s.grid, c.rect.x2, c.rect.y1).ch, kSingleFrame.top_right);
}

// An odd space goes to the right: in 9 columns "AB" leaves 7 free, 3 on the left and 4 on the
// right. " Setup " has 7 characters in 19 columns, so 6 stay free on the left and it starts at 30
// + 1 + 6 = 37. A header that is too long keeps its beginning.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    ::testing::Values(HeaderCase{{1, 1, 12, 5}, "ABCD", 5, "ABCD"},  // inner 10: 3 left
                      HeaderCase{{1, 1, 11, 5}, "AB", 5, "AB"},      // inner 9: 3 left
                      HeaderCase{{1, 1, 12, 5}, "ABCDEFGHIJ", 2, "ABCDEFGHIJ"},
                      HeaderCase{{1, 1, 12, 5}, "ABCDEFGHIJKLMN", 2, "ABCDEFGHIJ"},
                      HeaderCase{{30, 4, 50, 9}, " Setup ", 37, " Setup "},
                      HeaderCase{{1, 1, 12, 5}, "", 7, ""}));

TEST(DrawFrame, DoubleFrameCharactersAndInteriorUntouched) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    // The frame style belongs to the screen, so it has to be chosen before drawing.
    s.frame = kDoubleFrame;
    const Rect r{3, 3, 8, 6};
    // Four columns lie between the corners at 3 and 8, so four characters of the header are shown.
    DrawFrame(s, r, 0x1F, 0x1E, "Header too long");
    EXPECT_EQ(CellAt(s.grid, 3, 3).ch, 0xC9);
    EXPECT_EQ(CellAt(s.grid, 8, 6).ch, 0xBC);
    EXPECT_EQ(CellAt(s.grid, 3, 5).ch, 0xBA);
    EXPECT_EQ(RowText(s, 3, 4, 4), "Head");
    // The header's cells take the last attribute, the lines of the frame the first one.
    EXPECT_EQ(CellAt(s.grid, 4, 3).attr, 0x1E);
    EXPECT_EQ(CellAt(s.grid, 3, 4).attr, 0x1F);
    EXPECT_EQ(CellAt(s.grid, 5, 4), CellAt(PatternGrid(), 5, 4));
}

TEST(WindowBudget, CreationFailsWhenTheBudgetRunsOutAndChangesNothing) {
    Screen s = MakeScreen(nullptr);
    s.shadow = false;
    const Rect r{1, 1, 10, 10};  // 100 cells, 200 bytes saved
    // The first window takes 200 bytes and leaves 100, less than the equally large second one
    // needs.
    s.window_memory_bytes = 300;
    s.grid = PatternGrid();
    WindowHandle first, second;
    ASSERT_TRUE(MakeWindow(s, first, Spec(r)));
    const Grid with_one = s.grid;
    const Rect output = s.output;
    EXPECT_FALSE(MakeWindow(s, second, Spec({20, 5, 29, 14})));
    // A failed creation must leave the handle empty, so that removing it later does no harm to
    // another window.
    EXPECT_EQ(second, kNoWindow);
    EXPECT_TRUE(s.grid == with_one);
    EXPECT_EQ(s.output, output);
    EXPECT_EQ(s.windows.size(), 1u);
    RemoveWindow(s, first);
    EXPECT_EQ(WindowMemoryFree(s), 300u);
    // The same request works once memory is free, so the earlier failure left nothing behind in
    // the budget.
    EXPECT_TRUE(MakeWindow(s, second, Spec({20, 5, 29, 14})));
}

TEST(WindowBudget, TheShadowCountsTowardsTheCost) {
    Screen s = MakeScreen(nullptr);
    s.window_memory_bytes = 200;  // exactly the frame, not its shadow
    WindowHandle h;
    EXPECT_FALSE(MakeWindow(s, h, Spec({1, 1, 10, 10})));
    // Without a shadow the cost is 200 bytes again. A window that uses up the budget exactly is
    // allowed.
    s.shadow = false;
    EXPECT_TRUE(MakeWindow(s, h, Spec({1, 1, 10, 10})));
}

TEST(MakeWindow, RefusesRectanglesOffTheScreenOrTooSmall) {
    // Each rectangle breaks one rule: left of column 1, right of 80, below row 25, right edge
    // before the left one, two columns wide, two rows high. A frame needs at least three cells
    // each way to leave an inside.
    const Rect bad[] = {{0, 1, 10, 10}, {1, 1, 81, 10}, {1, 1, 10, 26},
                        {10, 5, 9, 8},  {1, 1, 2, 10},  {1, 1, 10, 2}};
    for (const Rect& r : bad) {
        Screen s = MakeScreen(nullptr);
        WindowHandle h;
        EXPECT_FALSE(MakeWindow(s, h, Spec(r)))
            << r.x1 << "," << r.y1 << "-" << r.x2 << "," << r.y2;
        EXPECT_TRUE(s.windows.empty());
    }
    Screen s = MakeScreen(nullptr);
    WindowHandle h;
    // A single cell is enough when there is no frame to fit.
    WindowSpec unframed = Spec({5, 5, 5, 5});
    unframed.framed = false;
    EXPECT_TRUE(MakeWindow(s, h, unframed));
}

TEST(MakeWindow, WithoutClearTheInteriorKeepsItsCharacters) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    WindowSpec spec = Spec({10, 5, 20, 10});
    spec.clear = false;
    WindowHandle h;
    ASSERT_TRUE(MakeWindow(s, h, spec));
    // The whole cell is compared, so the attribute inside stays as well as the character.
    EXPECT_EQ(CellAt(s.grid, 12, 7), CellAt(PatternGrid(), 12, 7));
    spec.clear = true;
    WindowHandle h2;
    ASSERT_TRUE(MakeWindow(s, h2, spec));
    EXPECT_EQ(CellAt(s.grid, 12, 7), (Cell{' ', 0x1F}));
}

TEST(Write, WrapsAtTheRightEdgeAndScrollsInsideTheOutputWindow) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    s.text_attr = 0x2E;
    s.fill_char = '.';
    const Rect w{10, 5, 14, 7};  // 5 columns, 3 rows
    SetOutputWindow(s, w);
    // The third line fills its row exactly. The wrap waits until another character comes, so the
    // line end after "three" moves down one row and not two. The window then holds "two", "three"
    // and an empty row. The next text fills that row with "fourf" and scrolls once more for
    // "ive+".
    WriteLine(s, "one");
    WriteLine(s, "two");
    WriteLine(s, "three");
    Write(s, "fourfive+");  // wraps after five columns
    EXPECT_EQ(RowText(s, 5, 10, 5), "three");
    EXPECT_EQ(RowText(s, 6, 10, 5), "fourf");
    EXPECT_EQ(RowText(s, 7, 10, 5), "ive+.");  // the scrolled-in row is fill characters
    EXPECT_EQ(CellAt(s.grid, 14, 7).attr, 0x2E);
    // Counted from the window's left edge: four characters were written, so the cursor stands on
    // the fifth column.
    EXPECT_EQ(CursorColumn(s), 5);
    EXPECT_EQ(CursorRow(s), 3);
    // Nothing outside the output window moved.
    const Grid pattern = PatternGrid();
    for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col)
            if (col < w.x1 || col > w.x2 || row < w.y1 || row > w.y2) {
                // Stops at the first wrong cell, as a scroll that reached outside would otherwise
                // report very many.
                ASSERT_EQ(CellAt(s.grid, col, row), CellAt(pattern, col, row)) << col << "," << row;
            }
}

TEST(Write, ControlCharactersMoveTheCursor) {
    Screen s = MakeScreen(nullptr);
    SetOutputWindow(s, Rect{1, 1, 20, 5});
    // CR goes back to the first column without leaving the row, so X replaces the a and the rest
    // stays.
    Write(s, "abc\rX");
    EXPECT_EQ(RowText(s, 1, 1, 3), "Xbc");
    // The cursor is on column 2. The first backspace goes to column 1 and the second stays there.
    // Neither erases anything, Y just overwrites the X.
    Write(s, "\b\bY");
    EXPECT_EQ(RowText(s, 1, 1, 3), "Ybc");
    Write(s, "\nZ");
    EXPECT_EQ(CellAt(s.grid, 2, 2).ch, 'Z');  // LF keeps the column
}

TEST(FastWrite, WritesStraightToCellsWithoutMovingTheCursor) {
    Screen s = MakeScreen(nullptr);
    SetOutputWindow(s, Rect{10, 10, 30, 15});
    MoveCursor(s, 3, 2);
    const CursorState cursor = s.cursor;
    // Here the row comes before the column, the other way round from CellAt, and both count from
    // the screen's corner even though an output window is set. The fourth letter is dropped, not
    // wrapped.
    FastWrite(s, "edge", 25, 78, 0x4F);  // clipped at column 80
    EXPECT_EQ(RowText(s, 25, 78, 3), "edg");
    EXPECT_EQ(CellAt(s.grid, 80, 25).attr, 0x4F);
    // Row 2, column 4 of the output window is row 11, column 13 of the screen.
    FastWriteWindow(s, "rel", 2, 4, 0x1E);
    EXPECT_EQ(RowText(s, 11, 13, 3), "rel");
    EXPECT_EQ(s.cursor, cursor);
}

TEST(ChangeAttribute, ChangesAttributesOnlyAndContinuesOnTheNextRow) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    // Four cells from row 3, column 79: two reach the edge of the screen and the other two start
    // row 4.
    ChangeAttribute(s, 4, 3, 79, 0x70);
    const Grid pattern = PatternGrid();
    const std::pair<int, int> changed[] = {{79, 3}, {80, 3}, {1, 4}, {2, 4}};
    for (auto [col, row] : changed) {
        EXPECT_EQ(CellAt(s.grid, col, row).attr, 0x70);
        EXPECT_EQ(CellAt(s.grid, col, row).ch, CellAt(pattern, col, row).ch);
    }
    // The cell after the last changed one and the cell before the first, to catch a count or a
    // start that is off by one.
    EXPECT_EQ(CellAt(s.grid, 3, 4), CellAt(pattern, 3, 4));
    EXPECT_EQ(CellAt(s.grid, 78, 3), CellAt(pattern, 78, 3));
}

// The window-relative variant counts from the output window's corner and continues on
// its next row, never past its right edge or its last row.
TEST(ChangeAttribute, WindowRelativeStaysInsideTheOutputWindow) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    SetOutputWindow(s, Rect{10, 5, 14, 7});  // 5 columns, 3 rows
    // Column 4 of the window is screen column 13, so two cells fit on row 5 and the other five
    // fill row 6.
    ChangeAttributeWindow(s, 7, 1, 4, 0x70);
    // Starts on the last row at screen column 11. Four cells fit, and the remaining 96 are dropped
    // because there is no further row.
    ChangeAttributeWindow(s, 100, 3, 2, 0x4F);
    const Grid pattern = PatternGrid();
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int col = 1; col <= kScreenCols; ++col) {
            const bool first =
                (row == 5 && col >= 13 && col <= 14) || (row == 6 && col >= 10 && col <= 14);
            const bool second = row == 7 && col >= 11 && col <= 14;
            const uint8_t want = first ? 0x70 : second ? 0x4F : CellAt(pattern, col, row).attr;
            // Each cell of the screen is checked, so a change that ran out of the window on either
            // side would be found.
            ASSERT_EQ(CellAt(s.grid, col, row).attr, want) << col << "," << row;
            ASSERT_EQ(CellAt(s.grid, col, row).ch, CellAt(pattern, col, row).ch)
                << col << "," << row;
        }
    }
}

TEST(OutputWindow, ClearToEndOfLineFillsTheRestOfTheCursorRow) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    SetOutputWindow(s, Rect{10, 5, 14, 7});
    s.text_attr = 0x2E;
    s.fill_char = '.';
    // Screen column 12, row 6.
    MoveCursor(s, 3, 2);
    const CursorState cursor = s.cursor;
    ClearToEndOfLine(s);
    const Grid pattern = PatternGrid();
    // Goes one column beyond the window on both sides, so the cells left of the cursor and outside
    // the edges are seen to stay.
    for (int col = 9; col <= 15; ++col) {
        const Cell want = col >= 12 && col <= 14 ? Cell{'.', 0x2E} : CellAt(pattern, col, 6);
        EXPECT_EQ(CellAt(s.grid, col, 6), want) << col;
    }
    EXPECT_EQ(CellAt(s.grid, 12, 5), CellAt(pattern, 12, 5));
    EXPECT_EQ(CellAt(s.grid, 12, 7), CellAt(pattern, 12, 7));
    EXPECT_EQ(s.cursor, cursor);
}

TEST(OutputWindow, ClearUsesTextAttributeAndFillCharacter) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    SetOutputWindow(s, Rect{5, 5, 8, 6});
    s.text_attr = 0x5A;
    s.fill_char = 0xB1;
    ClearOutputWindow(s);
    for (int row = 5; row <= 6; ++row)
        for (int col = 5; col <= 8; ++col) EXPECT_EQ(CellAt(s.grid, col, row), (Cell{0xB1, 0x5A}));
    // The first cell right of the window, which clearing must not reach.
    EXPECT_EQ(CellAt(s.grid, 9, 5), CellAt(PatternGrid(), 9, 5));
}

TEST(Cursor, SaveRestoreHideShowAndReadCell) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    SetOutputWindow(s, Rect{10, 5, 20, 9});
    MoveCursor(s, 3, 2);
    EXPECT_EQ(CursorColumn(s), 3);
    EXPECT_EQ(CursorRow(s), 2);
    EXPECT_EQ(ReadCellAtCursor(s), CellAt(PatternGrid(), 12, 6));
    // Taken before the cursor is hidden, reshaped and moved, so restoring has to bring back all
    // three properties.
    const CursorState saved = SaveCursor(s);
    HideCursor(s);
    SetCursorShape(s, CursorShape::Block);
    // The position is pulled back to the nearest cell in the window, its lower right corner at 20,
    // 9.
    MoveCursor(s, 50, 50);  // kept inside the output window
    EXPECT_EQ(s.cursor.col, 20);
    EXPECT_EQ(s.cursor.row, 9);
    // Moving a hidden cursor does not show it again.
    EXPECT_FALSE(s.cursor.visible);
    RestoreCursor(s, saved);
    EXPECT_EQ(s.cursor, saved);
    EXPECT_TRUE(s.cursor.visible);
}

TEST(SaveRect, RestoresCellsExactly) {
    Screen s = MakeScreen(nullptr);
    s.grid = PatternGrid();
    const SavedRect saved = SaveRect(s, Rect{70, 20, 85, 30});  // clipped to the screen
    EXPECT_EQ(saved.rect, (Rect{70, 20, 80, 25}));
    // Eleven characters cover columns 70..80 of row 22, the full width of the saved part.
    FastWrite(s, "xxxxxxxxxxx", 22, 70, 0);
    RestoreRect(s, saved);
    EXPECT_TRUE(s.grid == PatternGrid());
}

TEST(Keyboard, AnExtendedKeyReadsAsZeroThenItsScanCode) {
    HeadlessScreen h("<F1> <Up> a <CtrlX>");
    Screen& s = h.screen;
    // An extended key takes two reads, and the 0 announces the second. A caller that stops after
    // the 0 would take the scan code for a key of its own.
    EXPECT_EQ(ReadKey(s), 0);
    EXPECT_TRUE(KeyWaiting(s));  // the scan code is waiting
    EXPECT_EQ(ReadKey(s), scan::kF1);
    // ReadKeyCode joins both halves into one value, so Up needs a single call here.
    EXPECT_EQ(ReadKeyCode(s), kKeyUp);
    EXPECT_EQ(ReadKey(s), 'a');
    EXPECT_EQ(ReadKey(s), kQuitKey);
    // Reading past the script throws, so a test with too few keys fails instead of waiting for
    // ever.
    EXPECT_THROW(ReadKey(s), KeyScriptExhausted);
}

TEST(Keyboard, PollsSeeOnlyKeysPressedAheadAndFlushDropsThem) {
    // The mark ! makes a key count as pressed ahead. Other keys become visible when they are read,
    // not when the keyboard is polled.
    HeadlessScreen h("!<Space> !x <Enter> !y");
    Screen& s = h.screen;
    EXPECT_TRUE(KeyWaiting(s));
    FlushKeyboard(s);  // drops both pressed-ahead keys, not Enter
    EXPECT_FALSE(KeyWaiting(s));
    EXPECT_EQ(ReadKey(s), kKeyEnter);
    // Reading Enter brings the next marked key within reach of a poll.
    EXPECT_TRUE(KeyWaiting(s));
    EXPECT_EQ(ReadKey(s), 'y');
}

TEST(Keyboard, FlushDropsTheSecondHalfOfAnExtendedKey) {
    HeadlessScreen h("<Down> z");
    Screen& s = h.screen;
    EXPECT_EQ(ReadKey(s), 0);
    // The scan code of Down is still pending here. If it stayed, the next read would return it as
    // if it were a character. The z was not pressed ahead, so it survives.
    FlushKeyboard(s);
    EXPECT_EQ(ReadKey(s), 'z');
}

TEST(Clock, DelayAdvancesTheVirtualClock) {
    HeadlessScreen h("");
    Screen& s = h.screen;
    EXPECT_EQ(ClockMs(s), 0u);
    // The delays add up on the clock of the headless screen, 200 + 2000.
    Delay(s, 200);
    Delay(s, 2000);
    EXPECT_EQ(ClockMs(s), 2200u);
}

TEST(KeyTables, InstallerKeys) {
    Screen s = MakeScreen(nullptr);
    // The state before the installer keys are installed, for comparison: Ins has a binding and the
    // digits have none.
    EXPECT_EQ(EditorCommandFor(s, kKeyIns), EditCommand::ToggleInsert);
    EXPECT_EQ(PickCommandFor(s, '8'), PickCommand::None);
    InstallInstallerKeys(s);
    // The quit key gives 20 in the editor and 15 in the pick list, so the two tables are separate
    // and a caller must test for the number of the one it used.
    EXPECT_EQ(static_cast<int>(EditorCommandFor(s, kQuitKey)), 20);
    // Installing also takes away a binding and does not just add some.
    EXPECT_EQ(EditorCommandFor(s, kKeyIns), EditCommand::None);
    EXPECT_EQ(static_cast<int>(PickCommandFor(s, kQuitKey)), 15);
    EXPECT_EQ(PickCommandFor(s, '8'), PickCommand::Up);
    EXPECT_EQ(PickCommandFor(s, '2'), PickCommand::Down);
    EXPECT_EQ(PickCommandFor(s, '4'), PickCommand::Left);
    EXPECT_EQ(PickCommandFor(s, '6'), PickCommand::Right);
}

}  // namespace
}  // namespace kvx::kit

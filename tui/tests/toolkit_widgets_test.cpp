// Layout and widgets drawn into a buffer and read back as text and styles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/block.hpp"
#include "toolkit/buffer.hpp"
#include "toolkit/clear.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/paragraph.hpp"
#include "toolkit/table.hpp"

namespace kv::ui {
namespace {

std::vector<std::uint16_t> heights(const std::vector<Rect>& rects) {
  std::vector<std::uint16_t> out;
  for (const auto& r : rects) out.push_back(r.height);
  return out;
}

TEST(SplitVertical, FixedRowsFirstThenMinimumsThenPercentages) {
  using H = std::vector<std::uint16_t>;
  const std::vector<Constraint> screen{length(1), length(4), length(1), min(6), length(1)};
  const std::vector<Constraint> tables{percentage(40), percentage(60)};
  struct Case {
    std::vector<Constraint> constraints;
    std::uint16_t height;
    H want;
  } cases[] = {
      {screen, 40, {1, 4, 1, 33, 1}},  // the minimum takes what the others leave
      {screen, 13, {1, 4, 1, 6, 1}},
      {screen, 10, {1, 4, 1, 3, 1}},  // too small: the fixed rows keep theirs
      {screen, 5, {1, 4, 0, 0, 0}},
      {screen, 0, {0, 0, 0, 0, 0}},
      {tables, 25, {10, 15}},
      {tables, 13, {5, 8}},  // an odd split still fills the area
      {tables, 1, {0, 1}},
      {{percentage(50), percentage(50)}, 5, {3, 2}},
      {{length(2), length(3)}, 10, {2, 3}},  // nothing stretches: the rest stays unused
  };
  for (const auto& c : cases) {
    const auto rects = split_vertical(Rect{2, 3, 20, c.height}, c.constraints);
    EXPECT_EQ(heights(rects), c.want) << "height " << c.height;
    std::uint32_t y = 3;
    for (const auto& r : rects) {
      EXPECT_EQ(r.y, y);
      EXPECT_EQ(r.x, 2);
      EXPECT_EQ(r.width, 20);
      y += r.height;
    }
  }
}

TEST(SplitVertical, FixedCountForStructuredBindings) {
  auto [top, rest] = split_vertical<2>(Rect{0, 0, 5, 9}, {length(2), min(1)});
  EXPECT_EQ(top, (Rect{0, 0, 5, 2}));
  EXPECT_EQ(rest, (Rect{0, 2, 5, 7}));
}

TEST(Block, BorderAllRoundWithTheTitleInTheBorderColour) {
  Buffer buf(Rect{0, 0, 12, 4});
  const Block block = Block{}.border_style(fg(Color::Cyan)).title(" Orders (3) — x ");
  block.render(buf.area(), buf);
  EXPECT_EQ(buf.row_text(0), "┌ Orders (3┐");  // the title stops before the right corner
  EXPECT_EQ(buf.row_text(1), "│          │");
  EXPECT_EQ(buf.row_text(3), "└──────────┘");
  for (std::uint16_t x = 0; x < 12; ++x) EXPECT_EQ(buf.at(x, 0).style, fg(Color::Cyan)) << x;
  EXPECT_EQ(buf.at(11, 2).style, fg(Color::Cyan));
  EXPECT_EQ(buf.at(5, 1).style, Style{});  // the inside is untouched
  EXPECT_EQ(block.inner(Rect{3, 4, 10, 5}), (Rect{4, 5, 8, 3}));
  EXPECT_TRUE(block.inner(Rect{0, 0, 1, 5}).empty());
}

TEST(Block, TitleSpanStyleIsLaidOverTheBorderStyle) {
  Buffer buf(Rect{0, 0, 10, 3});
  Block{}
      .border_style(fg(Color::Gray))
      .title(Line{Span{"ab", Style{}.with_bold()}})
      .render(buf.area(), buf);
  EXPECT_EQ(buf.at(1, 0).style, fg(Color::Gray).with_bold());
  EXPECT_EQ(buf.at(3, 0).style, fg(Color::Gray));
}

TEST(Paragraph, AlignsLeftOrRightAndCutsAtTheEdge) {
  struct Case {
    Align align;
    Line line;
    const char* want;
    bool mark_cuts = false;
  } cases[] = {
      {Align::Left, Line{{"ab", {}}, {"cd", {}}}, "abcd    "},
      {Align::Right, Line{{"ab", {}}, {"cd", {}}}, "    abcd"},
      {Align::Left, Line{"0123456789"}, "01234567"},
      {Align::Right, Line{"0123456789"}, "01234567"},  // too wide: cut at the right edge
      {Align::Right, Line{"中文"}, "    中文"},
      {Align::Left, Line{"abcdefg中"}, "abcdefg "},   // wide character at the edge: not drawn
      {Align::Right, Line{"a\x1b[1mb"}, "   a[1mb"},  // the dropped ESC takes no room
      // Marking its cuts, a paragraph ends a cut line with the mark, whichever way aligned.
      {Align::Left, Line{"0123456789"}, "0123456…", true},
      {Align::Right, Line{"0123456789"}, "0123456…", true},
      {Align::Left, Line{"01234567"}, "01234567", true},
      {Align::Left, Line{"abcdefg中"}, "abcdefg…", true},
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 8, 1});
    Paragraph(c.line).align(c.align).mark_cuts(c.mark_cuts).render(buf.area(), buf);
    EXPECT_EQ(buf.row_text(0), c.want);
  }
}

TEST(Paragraph, DrawsSpanStylesOneLinePerRowWithinTheArea) {
  Buffer buf(Rect{0, 0, 10, 3});
  Paragraph({Line{{"  ", {}}, {"AAPL", fg(Color::White).with_bold()}}, Line{}, Line{"third"},
             Line{"fourth"}})
      .render(Rect{1, 0, 6, 3}, buf);
  EXPECT_EQ(buf.row_text(0), "   AAPL   ");
  EXPECT_EQ(buf.row_text(2), " third    ");
  EXPECT_EQ(buf.at(3, 0).style, fg(Color::White).with_bold());
  EXPECT_EQ(buf.at(2, 0).style, Style{});
}

TEST(Paragraph, RightAlignedTextCoversWhatIsAlreadyThere) {
  Buffer buf(Rect{0, 0, 12, 1});
  Paragraph(Line{" c:connect  q:quit", fg(Color::Gray)}).render(buf.area(), buf);
  Paragraph(Line{"v1.2 ", fg(Color::DarkGray)}).align(Align::Right).render(buf.area(), buf);
  EXPECT_EQ(buf.row_text(0), " c:connv1.2 ");
  EXPECT_EQ(buf.at(6, 0).style, fg(Color::Gray));
  EXPECT_EQ(buf.at(7, 0).style, fg(Color::DarkGray));
}

TEST(Clear, ResetsTextAndStyle) {
  Buffer buf(Rect{0, 0, 6, 2});
  buf.set_string(0, 0, "abcdef", fg_bg(Color::White, Color::Blue), 6);
  Clear{}.render(Rect{1, 0, 3, 5}, buf);
  EXPECT_EQ(buf.row_text(0), "a   ef");
  EXPECT_EQ(buf.at(2, 0), Cell{});
  EXPECT_EQ(buf.at(4, 0).style, fg_bg(Color::White, Color::Blue));
}

// 30 columns of inner width: 15 + 7 + 7 and two gaps do not fit, so the widths shrink to 14, 7, 7.
Table three_columns(std::vector<Row> rows) {
  return Table(std::move(rows), {50, 25, 25})
      .header(Row{{"Sym", "Qty", "Px"}, fg(Color::Yellow).with_bold()})
      .block(Block{}.border_style(fg(Color::Gray)).title(" T "))
      .highlight_style(fg_bg(Color::White, Color::Blue).with_bold());
}

TEST(Table, ColumnWidthsAreSharesOfTheWholeWidthShrunkOnlyWhenTheGapsDoNotFit) {
  using Layout = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    std::vector<std::uint16_t> shares;
    std::uint16_t width;
    Layout want;
  };
  const Case cases[] = {
      // Shares of 90 %: 10 % of 78 is 7, 7 % is 5; the gaps fit, nothing shrinks.
      {{10, 7, 7, 7, 8, 8, 9, 12, 12, 10},
       78,
       {{0, 7}, {8, 5}, {14, 5}, {20, 5}, {26, 6}, {33, 6}, {40, 7}, {48, 9}, {58, 9}, {68, 7}}},
      {{10, 7, 7, 7, 8, 8, 9, 12, 12, 10},
       118,
       {{0, 11},
        {12, 8},
        {21, 8},
        {30, 8},
        {39, 9},
        {49, 9},
        {59, 10},
        {70, 14},
        {85, 14},
        {100, 11}}},
      // 100 %: 75 + 4 gaps exceed 78, so the widths shrink to fill the 74 left by the gaps.
      {{28, 15, 20, 22, 15}, 78, {{0, 20}, {21, 11}, {33, 15}, {49, 17}, {67, 11}}},
      {{28, 15, 20, 22, 15}, 118, {{0, 32}, {33, 17}, {51, 23}, {75, 25}, {101, 17}}},
      // Less than 100 % leaves the right end empty.
      {{50}, 10, {{0, 5}}},
      {{50, 25, 25}, 30, {{0, 14}, {15, 7}, {23, 7}}},
  };
  for (const Case& c : cases) {
    const Layout cols = Table({}, c.shares).column_layout(c.width);
    EXPECT_EQ(cols, c.want) << c.width;
    EXPECT_LE(cols.back().first + cols.back().second, c.width);
  }
  // Too narrow for the gaps: empty columns, nothing past the edge.
  for (const auto& [x, w] : Table({}, {28, 15, 20, 22, 15}).column_layout(3)) EXPECT_EQ(w, 0) << x;
  for (std::uint16_t width = 0; width < 40; ++width) {
    const Layout cols = Table({}, {28, 15, 20, 22, 15}).column_layout(width);
    for (const auto& [x, w] : cols) {
      if (w > 0) {
        EXPECT_LE(x + w, width) << width;
      }
    }
  }
}

TEST(Table, HeaderRowsCellsAndGaps) {
  Buffer buf(Rect{0, 0, 32, 5});
  TableState state;
  three_columns({Row{{"AAPL", Line{"10.0", fg(Color::Green)}, "123456789"}},
                 Row{{"a-very-long-symbol-name", "1", "2"}}})
      .render(buf.area(), buf, state);
  EXPECT_EQ(buf.row_text(0), "┌ T ───────────────────────────┐");
  EXPECT_EQ(buf.row_text(1), "│Sym            Qty     Px     │");
  EXPECT_EQ(buf.row_text(2), "│AAPL           10.0    123456…│");
  EXPECT_EQ(buf.row_text(3), "│a-very-long-s… 1       2      │");
  EXPECT_EQ(buf.at(1, 1).style, fg(Color::Yellow).with_bold());
  EXPECT_EQ(buf.at(15, 1).style, fg(Color::Yellow).with_bold());  // the gap takes the row style
  EXPECT_EQ(buf.at(16, 2).style, fg(Color::Green));
  EXPECT_EQ(buf.at(1, 2).style, Style{});
}

// A cell too long for its column shows what fits in one column less, then the cut mark, so that
// a cut number never reads as another number. The column is drawn alone (one share of 100 %) in a
// wider buffer: nothing may spill past it.
TEST(Table, CellsThatDoNotFitEndWithTheCutMark) {
  struct Case {
    std::uint16_t width;
    Line cell;
    const char* want;  // the column's cells (a wide character once)
  } cases[] = {
      {6, Line{"1234.56"}, "1234.…"},
      {6, Line{"123456"}, "123456"},  // fits exactly: no mark
      {7, Line{"1234.56"}, "1234.56"},
      {6, Line{"12345.67"}, "12345…"},
      {5, Line{"2500000.0"}, "2500…"},
      {7, Line{"+10099500.00"}, "+10099…"},
      {5, Line{"-1234.50"}, "-123…"},
      {5, Line{"MARKET"}, "MARK…"},
      {5, Line{"中文字"}, "中文…"},
      {5, Line{"a中文字"}, "a中… "},  // 文 would straddle the mark's column: left out
      {2, Line{"中文"}, "… "},
      {1, Line{"12"}, "…"},
      {1, Line{"7"}, "7"},
      {1, Line{"中"}, "…"},
      {4, Line{{"12", fg(Color::Green)}, {"345", fg(Color::Red)}}, "123…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " columns: " << c.want);
    Buffer buf(Rect{0, 0, 12, 1});
    TableState state;
    Table({Row{{c.cell}}}, {100}).render(Rect{0, 0, c.width, 1}, buf, state);
    EXPECT_EQ(buf.text_at(0, 0, c.width), c.want);
    EXPECT_EQ(buf.text_at(c.width, 0, 12), std::string(12 - c.width, ' '));
  }
  // The mark takes the style of the span it cuts.
  Buffer buf(Rect{0, 0, 4, 1});
  TableState state;
  Table({Row{{Line{{"12", fg(Color::Green)}, {"345", fg(Color::Red)}}}}}, {100})
      .render(buf.area(), buf, state);
  EXPECT_EQ(buf.at(3, 0).symbol, "…");
  EXPECT_EQ(buf.at(3, 0).style, fg(Color::Red));
  // A column of no width draws nothing, not even the mark.
  Buffer gap(Rect{0, 0, 10, 1});
  Table({Row{{"123", "x"}}}, {0, 50}).render(gap.area(), gap, state);
  EXPECT_EQ(gap.row_text(0), " x        ");
}

TEST(Table, RowStyleUnderCellsAndHighlightOverTheWholeRow) {
  Buffer buf(Rect{0, 0, 32, 5});
  TableState state;
  state.select(1);
  three_columns({Row{{"A", Line{"+1.00", fg(Color::Green)}, "x"}, fg(Color::Gray)},
                 Row{{"B", Line{"BUY", fg(Color::Green).with_bold()}, "y"}}})
      .render(buf.area(), buf, state);
  // Row 0: the row's Gray everywhere except the cell with its own colour.
  EXPECT_EQ(buf.at(1, 2).style, fg(Color::Gray));
  EXPECT_EQ(buf.at(30, 2).style, fg(Color::Gray));
  EXPECT_EQ(buf.at(16, 2).style, fg(Color::Green));
  // Row 1 is selected: White on Blue bold from the left border to the right one.
  const Style hl = fg_bg(Color::White, Color::Blue).with_bold();
  for (std::uint16_t x = 1; x <= 30; ++x) EXPECT_EQ(buf.at(x, 3).style, hl) << x;
  EXPECT_EQ(buf.at(0, 3).style, fg(Color::Gray));  // the border is not part of the row
  EXPECT_EQ(buf.at(1, 4).style, fg(Color::Gray));  // nor is the bottom border
}

// 15 rows in a table that shows 10 (12 rows of area: border, header, 10 rows... less the bottom).
TEST(Table, ScrollsJustEnoughToKeepTheSelectionVisible) {
  std::vector<Row> rows;
  for (int i = 0; i < 15; ++i) rows.push_back(Row{{"r" + std::to_string(i), "", ""}});
  const Table table = three_columns(rows);
  Buffer buf(Rect{0, 0, 32, 13});  // 13 - 2 borders - 1 header = 10 visible rows
  TableState state;
  auto draw = [&](std::optional<std::size_t> sel) {
    if (sel) state.select(sel);
    buf.reset();
    table.render(buf.area(), buf, state);
  };
  auto first_row = [&] { return buf.text_at(1, 2, 3); };
  auto last_row = [&] { return buf.text_at(1, 11, 3); };

  draw(9);
  EXPECT_EQ(state.offset(), 0u);
  EXPECT_EQ(first_row(), "r0 ");
  draw(10);  // one past the bottom: scroll by one
  EXPECT_EQ(state.offset(), 1u);
  EXPECT_EQ(last_row(), "r10");
  EXPECT_EQ(buf.at(1, 11).style.bg, Color::Blue);
  draw(14);
  EXPECT_EQ(state.offset(), 5u);
  EXPECT_EQ(last_row(), "r14");
  draw(7);  // still visible: the view stays where it is
  EXPECT_EQ(state.offset(), 5u);
  EXPECT_EQ(buf.at(1, 4).style.bg, Color::Blue);  // r7 is the third visible row
  draw(2);                                        // above the top: scroll up to it
  EXPECT_EQ(state.offset(), 2u);
  EXPECT_EQ(first_row(), "r2 ");

  state.select(std::nullopt);  // clearing the selection goes back to the top
  EXPECT_EQ(state.offset(), 0u);
  draw(std::nullopt);
  EXPECT_EQ(first_row(), "r0 ");
  for (std::uint16_t y = 2; y < 12; ++y) EXPECT_FALSE(buf.at(1, y).style.bg.has_value()) << y;
}

TEST(Table, ViewNeverScrollsPastTheEndWhenTheListShrinks) {
  struct Case {
    std::size_t offset;
    std::optional<std::size_t> selected;
    std::size_t count, visible, want;
  } cases[] = {
      {5, 14, 15, 10, 5}, {5, std::nullopt, 8, 10, 0},  // everything fits again
      {5, 11, 12, 10, 2},                               // last full page
      {3, 40, 15, 10, 5},  // a selection past the end counts as the last row
      {3, 0, 0, 10, 0},    // empty list
      {3, 1, 15, 0, 3},    // no room at all: left alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrolled_offset(c.offset, c.selected, c.count, c.visible), c.want)
        << c.offset << " " << c.count << " " << c.visible;
  }
}

TEST(Table, EmptyTableShowsOnlyTheHeaderAndTinyAreasDoNotBreak) {
  Buffer buf(Rect{0, 0, 32, 4});
  TableState state;
  state.select(3);
  three_columns({}).render(buf.area(), buf, state);
  EXPECT_EQ(buf.row_text(1), "│Sym            Qty     Px     │");
  EXPECT_EQ(buf.row_text(2), "│                              │");
  EXPECT_EQ(state.selected(), 3u);  // the selection itself is the caller's to clamp
  for (std::uint16_t w = 0; w < 4; ++w) {
    for (std::uint16_t h = 0; h < 4; ++h) {
      Buffer small(Rect{0, 0, 4, 4});
      TableState s;
      s.select(0);
      three_columns({Row{{"x", "y", "z"}}}).render(Rect{0, 0, w, h}, small, s);
      EXPECT_EQ(s.offset(), 0u);
    }
  }
}

}  // namespace
}  // namespace kv::ui

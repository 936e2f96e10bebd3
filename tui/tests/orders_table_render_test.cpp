// The orders table drawn into a cell buffer: title and frame, cells, row styles, realized P&L and
// the time column.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture_testlib.hpp"
#include "app_turn.hpp"
#include "order_table.hpp"
#include "render.hpp"
#include "render_format.hpp"
#include "toolkit/buffer.hpp"

namespace kv {
namespace {

using test::ConnectedApp;
using ui::Color;
using ui::Style;

// Builds the Style a cell is expected to carry: a foreground colour, with no background and no
// bold unless they are given.
Style st(std::optional<Color> fg, std::optional<Color> bg = std::nullopt, bool bold = false) {
  return Style{fg, bg, bold};
}

// Draws the orders table of one app once, into a fresh buffer that starts at the origin and covers
// the whole w by h grid. The tests then look up the drawn cells through it.
struct Drawn {
  ui::Buffer buf;
  Drawn(App& app, std::uint16_t w, std::uint16_t h) : buf(ui::Rect{0, 0, w, h}) {
    render_orders_table(buf, buf.area(), app);
  }
  std::string row(std::uint16_t y) const {
    std::string text = buf.row_text(y);
    // Trailing blanks are cut so that rows compare by their visible text. A row of only blanks
    // becomes empty, because npos plus one wraps to zero.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Returns the first x in row y where the text starts. The search reads the rest of the row from
  // each x, so a match may run across column boundaries.
  std::uint16_t col(std::uint16_t y, std::string_view text) const {
    for (std::uint16_t x = 0; x < buf.area().width; ++x) {
      if (buf.text_at(x, y, buf.area().width - x).starts_with(text)) return x;
    }
    // A missing text fails the test but still returns column 0, so the checks that follow go on
    // running.
    ADD_FAILURE() << "no '" << text << "' in row " << y << ": " << row(y);
    return 0;
  }
  // Takes the style of the text's first cell as the style of its whole cell.
  Style style_of(std::uint16_t y, std::string_view text) const {
    return buf.at(col(y, text), y).style;
  }
};

// Makes a LIMIT order with the given side, status and time. Its quantity of -25 shows as 25.0 in
// the Qty column, so the column shows the amount without its sign, and the limit of 187.5 shows as
// 187.50.
Order full_order(std::string chain, std::string side, std::string status, std::string time) {
  Order o = test::order(std::move(chain), "AAPL", std::move(status), std::move(time));
  o.side = std::move(side);
  o.type = "LIMIT";
  o.quantity = -25;
  o.limitPrice = 187.5;
  return o;
}

// Replaces the legs with a single leg that carries the position effect. That effect, together with
// the filled quantity and the average price, drives the Fill column and the realized P&L.
Order with_fill(Order o, std::string effect, double filled, double price) {
  OrderLeg leg;
  leg.positionEffect = std::move(effect);
  o.legs = std::vector<OrderLeg>{leg};
  o.filledQuantity = filled;
  o.averagePrice = price;
  return o;
}

TEST(OrdersTable, EmptyTableHasTitleHeaderAndNoRows) {
  ConnectedApp t;
  // A table 102 cells wide has 100 inner cells between the side borders, which is what the blank
  // line under the header checks.
  Drawn d(t.app, 102, 6);
  EXPECT_THAT(d.row(0), ::testing::StartsWith("┌ Orders (0) ─"));
  // The frame corner and the title are gray here, while Orders focus turns them cyan in the next
  // test, so the fixture does not start with the Orders focus.
  EXPECT_EQ(d.buf.at(0, 0).style, st(Color::Gray));
  EXPECT_EQ(d.style_of(0, "Orders"), st(Color::Gray));
  EXPECT_THAT(d.row(1), ::testing::MatchesRegex("│Symbol +Side +Type +Qty +Limit +Fill +P&L +"
                                                "Status +Time +│"));
  // Header labels are yellow and bold.
  EXPECT_EQ(d.style_of(1, "Symbol"), st(Color::Yellow, std::nullopt, true));
  EXPECT_EQ(d.row(2), "│" + std::string(100, ' ') + "│");
}

TEST(OrdersTable, WorkingRowCellsAndFocus) {
  ConnectedApp t;
  App& app = t.app;
  Order sell = full_order("1", "SELL", "WORKING", "2026-03-02T14:05:09Z");
  Order buy = full_order("2", "BUY", "NEW", "2026-03-02T14:06:10Z");
  // With no limit price the Limit cell shows "--". The average price alone fills the Fill cell,
  // even on a NEW order with no legs.
  buy.limitPrice.reset();
  buy.averagePrice = 187.25;
  // An order with only its id set shows "?" for its missing texts, 0.0 for its quantity and "--"
  // for limit, fill and time.
  Order bare;
  bare.orderId = "3";
  merge_orders(app.order_table, {sell, buy, bare});
  // Orders focus adds the Tab hint to the title, turns the frame cyan and puts the cancel hint on
  // each row that is still open.
  app.focus = Focus::Orders;

  Drawn d(app, 102, 7);
  EXPECT_THAT(d.row(0), ::testing::StartsWith("┌ Orders (3) — Tab:switch ─"));
  EXPECT_EQ(d.buf.at(0, 0).style, st(Color::Cyan));
  // Newest first: BUY (14:06:10), SELL (14:05:09), then the order without any time.
  EXPECT_THAT(d.row(2), ::testing::MatchesRegex(
                            "│AAPL +BUY +LIMIT +25.0 +-- +187.25 +NEW +14:06:10 +x:cancel +│"));
  EXPECT_THAT(d.row(3),
              ::testing::MatchesRegex(
                  "│AAPL +SELL +LIMIT +25.0 +187.50 +-- +WORKING +14:05:09 +x:cancel +│"));
  // The bare row gets the cancel hint too, so a missing status is not treated as finished.
  EXPECT_THAT(d.row(4),
              ::testing::MatchesRegex("│\\? +\\? +\\? +0.0 +-- +-- +\\? +-- +x:cancel +│"));

  EXPECT_EQ(d.style_of(2, "AAPL"), st(Color::White));
  EXPECT_EQ(d.style_of(2, "BUY"), st(Color::Green, std::nullopt, true));
  EXPECT_EQ(d.style_of(3, "SELL"), st(Color::Red, std::nullopt, true));
  EXPECT_EQ(d.style_of(4, "?"), st(Color::White));
  // The "?" in the Side column takes the bold red of SELL, not the green of BUY.
  EXPECT_EQ(d.buf.at(d.col(1, "Side"), 4).style, st(Color::Red, std::nullopt, true));  // "?"
  EXPECT_EQ(d.style_of(2, "LIMIT"), st(Color::White));
  EXPECT_EQ(d.style_of(2, "25.0"), st(Color::White));
  EXPECT_EQ(d.style_of(2, "187.25"), st(Color::White));
  // The NEW status shows in cyan, while the other cells of the row stay white.
  EXPECT_EQ(d.style_of(2, "NEW"), st(Color::Cyan));
  EXPECT_EQ(d.style_of(2, "14:06:10"), st(Color::White));
  EXPECT_EQ(d.style_of(2, "x:cancel"), st(Color::Gray));

  // Moving focus away drops the Tab hint and every cancel hint, and turns the frame gray again.
  app.focus = Focus::Positions;
  Drawn unfocused(app, 102, 7);
  EXPECT_THAT(unfocused.row(0), ::testing::StartsWith("┌ Orders (3) ─"));
  EXPECT_EQ(unfocused.buf.at(0, 0).style, st(Color::Gray));
  EXPECT_THAT(unfocused.row(2), ::testing::Not(::testing::HasSubstr("x:cancel")));
}

TEST(OrdersTable, FinishedRowsAreGrayButForTheirPnl) {
  ConnectedApp t;
  App& app = t.app;
  // Closing fills are matched against the oldest opening fills first. The realized P&L of a close
  // is the sum, over its matched amounts, of amount times (close price minus open price).
  merge_orders(
      app.order_table,
      {with_fill(full_order("o1", "BUY", "FILLED", "2026-03-02T10:00:00Z"), "OPENING", 100, 10.0),
       with_fill(full_order("o2", "BUY", "FILLED", "2026-03-02T10:01:00Z"), "OPENING", 50, 12.0),
       with_fill(full_order("c1", "SELL", "FILLED", "2026-03-02T10:02:00Z"), "CLOSING", 120, 15.0),
       with_fill(full_order("c2", "SELL", "FILLED", "2026-03-02T10:03:00Z"), "CLOSING", 30, 11.0),
       full_order("w1", "BUY", "WORKING", "2026-03-02T10:04:00Z")});
  app.focus = Focus::Orders;
  // There are five orders, so rows 2 to 6 hold w1, c2, c1, o2 and o1.
  Drawn d(app, 102, 9);
  // Rows newest first: w1, c2, c1, o2, o1.
  EXPECT_THAT(d.row(3),
              ::testing::MatchesRegex(
                  "│AAPL +SELL +LIMIT +25.0 +187.50 +11.00 +-30.00 +FILLED +10:03:00 +│"));
  // c1 sells 120 at 15. Its first 100 meet o1 at 10 for 500 and its next 20 meet o2 at 12 for 60,
  // giving +560.00. c2 then sells 30 at 11 against the 30 of o2 left at 12, giving -30.00 on row
  // 3.
  EXPECT_THAT(d.row(4), ::testing::HasSubstr(" +560.00 "));
  // An opening order shows its fill price and leaves the P&L cell blank.
  EXPECT_THAT(d.row(5), ::testing::HasSubstr(" 12.00  "));  // an opening order has no P&L

  // On a finished row every text cell takes the row's gray.
  const Style gray = st(Color::Gray);
  for (std::string_view cell : {"AAPL", "SELL", "LIMIT", "25.0", "187.50", "FILLED", "10:03:00"}) {
    EXPECT_EQ(d.style_of(3, cell), gray) << cell;
  }
  // Only the P&L keeps a colour of its own: red below zero, green above.
  EXPECT_EQ(d.style_of(3, "-30.00"), st(Color::Red));
  EXPECT_EQ(d.style_of(4, "+560.00"), st(Color::Green));
  // Even an empty P&L cell on a finished row carries the gray.
  EXPECT_EQ(d.buf.at(d.col(1, "P&L"), 5).style, gray);   // empty P&L cell
  EXPECT_EQ(d.buf.at(d.col(1, "Side"), 5).style, gray);  // no bold for a finished BUY
  // No cancel hint on finished rows; the working row keeps its own styles.
  EXPECT_THAT(d.row(3), ::testing::Not(::testing::HasSubstr("x:cancel")));
  EXPECT_EQ(d.style_of(2, "BUY"), st(Color::Green, std::nullopt, true));
  // On the working row the empty P&L cell keeps the default Style rather than a row colour.
  EXPECT_EQ(d.buf.at(d.col(1, "P&L"), 2).style, Style{});
}

// One table row as the screen shows it: each cell (as it shows in its column) padded to its
// column's width, one space between columns, blanks up to the inner width, between the side
// borders.
std::string framed_row(std::size_t inner,
                       const std::vector<std::pair<std::string, std::size_t>>& cells) {
  std::string text;
  std::size_t used = 0;
  for (const auto& [cell, width] : cells) {
    // A separator goes only between cells, so the first cell sits right after the left border.
    if (used > 0) {
      text += ' ';
      ++used;
    }
    const std::size_t w = ui::text_width(cell);
    // A cell wider than its column fails here. The min on the next line keeps the padding from
    // wrapping around when that happens.
    EXPECT_LE(w, width) << cell;
    text += cell + std::string(width - std::min(width, w), ' ');
    used += width;
  }
  // Blanks fill whatever the columns and separators leave of the inner width. At 80 columns, for
  // example, the widths add to 68, plus 9 separators makes 77 of the 78 inner cells.
  text += std::string(inner - std::min(inner, used), ' ');
  return "│" + text + "│";
}

// The column widths are shares of the whole inner width: at 80 and 120 columns the widest texts
// of each column show whole (a cut would show "120." or "+560.0" or "123456.7"), a five-decimal
// currency price included.
TEST(OrdersTable, CellsGetTheirFullShareAt80And120Columns) {
  struct Case {
    std::uint16_t width;
    double limit;
    std::vector<std::size_t> cols;
    std::string limit_text;
    std::string hint;
  };
  // At 120 columns the widths add to 106, and with 9 separators they use 115 of the 118 inner
  // cells.
  const Case cases[] = {
      // 10 % of 78 is 7: the hint is cut and ends with the cut mark.
      {80, 1.08467, {7, 5, 5, 5, 7, 7, 7, 9, 9, 7}, "1.08467", "x:canc…"},
      {120, 123456.78, {11, 8, 8, 8, 11, 11, 10, 14, 14, 11}, "123456.78", "x:cancel"},
  };
  for (const Case& c : cases) {
    ConnectedApp t;
    App& app = t.app;
    Order working = full_order("w1", "BUY", "WORKING", "2026-03-02T10:04:00Z");
    // A quantity of 120 shows as "120.0", five cells, exactly the Qty width at 80 columns.
    working.quantity = 120;
    working.limitPrice = c.limit;
    Order open = full_order("o1", "BUY", "FILLED", "2026-03-02T10:00:00Z");
    open.quantity = 140;
    Order close = full_order("c1", "SELL", "FILLED", "2026-03-02T10:02:00Z");
    close.quantity = -140;
    // The close of 140 at 15 against the open of 140 at 11 gives 140 × 4 = +560.00. That is seven
    // cells, exactly the P&L width at 80 columns.
    merge_orders(app.order_table, {working, with_fill(open, "OPENING", 140, 11.0),
                                   with_fill(close, "CLOSING", 140, 15.0)});
    app.focus = Focus::Orders;
    Drawn d(app, c.width, 6);
    // The inner width leaves out the two side borders.
    const std::size_t inner = c.width - 2u;
    auto expect = [&](std::vector<std::string> texts) {
      std::vector<std::pair<std::string, std::size_t>> cells;
      for (std::size_t i = 0; i < texts.size(); ++i) cells.emplace_back(texts[i], c.cols[i]);
      return framed_row(inner, cells);
    };
    // The working row has no fill ("--") and an empty P&L cell. The finished row has no cancel
    // hint, and its limit is the 187.50 set by full_order.
    EXPECT_EQ(d.buf.row_text(2), expect({"AAPL", "BUY", "LIMIT", "120.0", c.limit_text, "--", "",
                                         "WORKING", "10:04:00", c.hint}))
        << c.width;
    EXPECT_EQ(d.buf.row_text(3), expect({"AAPL", "SELL", "LIMIT", "140.0", "187.50", "15.00",
                                         "+560.00", "FILLED", "10:02:00", ""}))
        << c.width;
  }
}

// At 80 columns the number columns are 5 to 7 cells: a text too long for its column ends with the
// cut mark rather than showing as another number (12345.67 as 12345.6, 2,500,000 as 25000,
// +10,099,500.00 as +100995), and a word rather than showing as a shorter word.
TEST(OrdersTable, TextsTooLongForTheirColumnEndWithTheCutMark) {
  ConnectedApp t;
  App& app = t.app;
  Order working = full_order("w1", "BUY", "WORKING", "2026-03-02T10:04:00Z");
  working.type = "MARKET";
  // 2,500,000 does not fit the five-cell Qty column and shows as "2500…".
  working.quantity = 2500000;
  working.limitPrice = 1234.56;
  Order open = full_order("o1", "BUY", "FILLED", "2026-03-02T10:00:00Z");
  open.quantity = 100995;
  open.limitPrice = 12345.67;
  Order close = full_order("c1", "SELL", "FILLED", "2026-03-02T10:02:00Z");
  close.quantity = -100995;
  close.limitPrice = -1234.5;
  // The close's P&L is 100995 × (200 − 100) = 10,099,500, which the seven-cell column shows as
  // "+10099…".
  merge_orders(app.order_table, {working, with_fill(open, "OPENING", 100995, 100.0),
                                 with_fill(close, "CLOSING", 100995, 200.0)});
  app.focus = Focus::Orders;
  Drawn d(app, 80, 7);
  // These are the column widths at 80 columns, the same as in the test above.
  const std::vector<std::size_t> cols{7, 5, 5, 5, 7, 7, 7, 9, 9, 7};
  auto expect = [&](std::vector<std::string> texts) {
    std::vector<std::pair<std::string, std::size_t>> cells;
    for (std::size_t i = 0; i < texts.size(); ++i) cells.emplace_back(texts[i], cols[i]);
    return framed_row(78, cells);
  };
  EXPECT_EQ(d.buf.row_text(2), expect({"AAPL", "BUY", "MARK…", "2500…", "1234.56", "--", "",
                                       "WORKING", "10:04:00", "x:canc…"}));
  EXPECT_EQ(d.buf.row_text(3), expect({"AAPL", "SELL", "LIMIT", "1009…", "-1234.…", "200.00",
                                       "+10099…", "FILLED", "10:02:00", ""}));
  EXPECT_EQ(d.buf.row_text(4), expect({"AAPL", "BUY", "LIMIT", "1009…", "12345.…", "100.00", "",
                                       "FILLED", "10:00:00", ""}));
  // The mark takes the style of the text it ends.
  EXPECT_EQ(d.style_of(3, "+10099…"), st(Color::Green));
  // The column is seven cells wide, so x + 6 is its last cell, the cut mark itself.
  EXPECT_EQ(d.buf.at(d.col(3, "+10099…") + 6, 3).style, st(Color::Green));
}

// Limit and Fill are prices with their own decimals; the realized P&L is money, two decimals.
TEST(OrdersTable, LimitAndFillKeepTheirDecimalsPnlHasTwo) {
  ConnectedApp t;
  App& app = t.app;
  Order open = full_order("o1", "BUY", "FILLED", "2026-03-02T10:00:00Z");
  open.instrument = "EURUSD";
  open.limitPrice = 1.08467;
  Order close = full_order("c1", "SELL", "FILLED", "2026-03-02T10:02:00Z");
  close.instrument = "EURUSD";
  close.limitPrice = 1.0846700000000002;  // binary noise of the same price
  Order working = full_order("w1", "BUY", "WORKING", "2026-03-02T10:04:00Z");
  working.instrument = "PENNY";
  working.limitPrice = 0.0001;
  // The close's P&L is 1000 × (1.084531 − 1.08467) = −0.139, which rounds to −0.14 with two
  // decimals.
  merge_orders(app.order_table, {with_fill(open, "OPENING", 1000, 1.08467),
                                 with_fill(close, "CLOSING", 1000, 1.084531), working});
  Drawn d(app, 120, 6);
  // A limit of 0.0001 keeps its four decimals instead of rounding away.
  EXPECT_THAT(d.row(2),
              ::testing::MatchesRegex("│PENNY +BUY +LIMIT +25.0 +0.0001 +-- +WORKING .*"));
  EXPECT_THAT(d.row(3), ::testing::MatchesRegex(
                            "│EURUSD +SELL +LIMIT +25.0 +1.08467 +1.084531 +-0.14 +FILLED .*"));
  EXPECT_THAT(d.row(4),
              ::testing::MatchesRegex("│EURUSD +BUY +LIMIT +25.0 +1.08467 +1.08467 +FILLED .*"));
}

TEST(OrdersTable, ZeroPnlIsAGainInGreen) {
  ConnectedApp t;
  App& app = t.app;
  // The first close uses up the only fill; the second one is matched against nothing.
  merge_orders(
      app.order_table,
      {with_fill(full_order("o1", "BUY", "FILLED", "2026-03-02T10:00:00Z"), "OPENING", 10, 10.0),
       with_fill(full_order("c1", "SELL", "FILLED", "2026-03-02T10:01:00Z"), "CLOSING", 10, 9.5),
       with_fill(full_order("c2", "SELL", "FILLED", "2026-03-02T10:02:00Z"), "CLOSING", 5, 11.0)});
  // c2 (10:02) is row 2 and c1 is row 3. c1's 10 at 9.5 against 10 at 10 gives −5.00. c2, matched
  // against nothing, gives +0.00, which still counts as a gain.
  Drawn d(app, 102, 6);
  EXPECT_EQ(d.style_of(2, "+0.00"), st(Color::Green));
  EXPECT_EQ(d.style_of(3, "-5.00"), st(Color::Red));
}

TEST(OrdersTable, SelectedRowIsHighlightedWithOrWithoutFocus) {
  ConnectedApp t;
  App& app = t.app;
  merge_orders(app.order_table, {full_order("1", "BUY", "FILLED", "2026-03-02T10:00:00Z"),
                                 full_order("2", "BUY", "WORKING", "2026-03-02T09:00:00Z")});
  app.orders_view.select(0);
  for (Focus focus : {Focus::Orders, Focus::Positions}) {
    app.focus = focus;
    Drawn d(app, 102, 6);
    const Style highlight = st(Color::White, Color::Blue, true);
    // The highlight covers every inner cell from x 1 to 100, not only the texts.
    for (std::uint16_t x = 1; x < 101; ++x) ASSERT_EQ(d.buf.at(x, 2).style, highlight) << x;
    // The row below the selection keeps its plain white.
    EXPECT_EQ(d.buf.at(1, 3).style, st(Color::White));
    EXPECT_THAT(d.row(2), ::testing::StartsWith("│AAPL "));  // no marker before the selected row
  }
}

TEST(OrdersTable, AChangedOrderShowsOnTheNextFrameWithItsPnl) {
  ConnectedApp t;
  App& app = t.app;
  const Order opening =
      with_fill(full_order("o1", "BUY", "FILLED", "2026-03-02T10:00:00Z"), "OPENING", 100, 10.0);
  Order closing =
      with_fill(full_order("c1", "SELL", "WORKING", "2026-03-02T10:05:00Z"), "CLOSING", 0, 0.0);
  // With no average price the Fill cell shows "--".
  closing.averagePrice.reset();
  // Each batch is applied to app.state as an Orders event and then drained, so the next Drawn sees
  // it.
  auto arrive = [&](std::vector<Order> orders) {
    app.state.apply(BrokerEvent::Orders{"", std::move(orders)});
    drain_events(app);
  };
  arrive({opening, closing});
  Drawn before(app, 102, 6);
  EXPECT_THAT(before.row(2),
              ::testing::MatchesRegex("│AAPL +SELL +LIMIT +25.0 +187.50 +-- +WORKING "
                                      "+10:05:00 +│"));

  // Filled in part at 12: still working, so no P&L yet.
  closing.filledQuantity = 40;
  closing.averagePrice = 12.0;
  // Only the changed order is sent again. The opening order already in the table stays there.
  arrive({closing});
  Drawn part(app, 102, 6);
  EXPECT_THAT(part.row(2),
              ::testing::MatchesRegex("│AAPL +SELL +LIMIT +25.0 +187.50 +12.00 +WORKING "
                                      "+10:05:00 +│"));

  closing.status = "FILLED";
  // Now FILLED: 40 at 12 against the opening 100 at 10 gives 40 × 2 = +80.00.
  arrive({closing});
  Drawn filled(app, 102, 6);
  EXPECT_THAT(filled.row(2), ::testing::MatchesRegex("│AAPL +SELL +LIMIT +25.0 +187.50 +12.00 "
                                                     "+\\+80.00 +FILLED +10:05:00 +│"));

  // A later fill of the same order: the P&L follows it.
  closing.filledQuantity = 60;
  closing.averagePrice = 13.0;
  // 60 at 13 gives 60 × 3 = +180.00. The P&L is worked out again from the new fill, not added to
  // the earlier one.
  arrive({closing});
  Drawn again(app, 102, 6);
  EXPECT_THAT(again.row(2), ::testing::MatchesRegex(".* 13\\.00 +\\+180\\.00 +FILLED .*"));
  EXPECT_THAT(again.row(3), ::testing::HasSubstr(" 10.00 "));  // the opening order, unchanged
}

TEST(OrdersTable, ScrolledRowsAreTheSelectedOnesWhereverTheTableSits) {
  ConnectedApp t;
  App& app = t.app;
  std::vector<Order> orders;
  // Order i gets minute 59 − i, so order 0 is the newest and comes first.
  for (int i = 0; i < 30; ++i) {
    Order o = full_order(fmt::format("{:02}", i), "BUY", "WORKING",
                         fmt::format("2026-03-02T10:{:02}:00Z", 59 - i));
    o.instrument = fmt::format("S{:02}", i);  // row i shows S<i>
    orders.push_back(o);
  }
  merge_orders(app.order_table, orders);
  struct Case {
    std::size_t select;
    std::size_t first_shown;
  };
  // 5 rows fit; the view moves as little as it needs to, down and back up.
  const Case cases[] = {{0, 0}, {4, 0}, {20, 16}, {17, 16}, {29, 25}, {2, 2}};
  ui::Buffer buf(ui::Rect{0, 0, 110, 12});
  const ui::Rect area{4, 2, 120, 8};  // inside the buffer on the left and top only
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    app.orders_view.select(c.select);
    // Clearing the buffer keeps text from the previous case from passing this case's checks.
    buf.reset();
    render_orders_table(buf, area, app);
    // For example, selecting 20 from offset 0 moves the offset to 16, so 20 is the last of five
    // rows. Selecting 17 then stays within 16 to 20, 29 ends the view at 25, and 2 brings 2 to the
    // top.
    EXPECT_EQ(app.orders_view.offset(), c.first_shown);
    for (std::uint16_t r = 0; r < 5; ++r) {
      // Rows start at y 4, under the top border at y 2 and the header at y 3, and at x 5, just
      // inside the left border at x 4.
      EXPECT_EQ(buf.text_at(5, static_cast<std::uint16_t>(4 + r), 3),
                fmt::format("S{:02}", c.first_shown + r));
    }
    const auto selected_line = static_cast<std::uint16_t>(4 + c.select - c.first_shown);
    EXPECT_EQ(buf.at(5, selected_line).style, st(Color::White, Color::Blue, true));
  }
}

TEST(OrdersTable, TinyAreasWithRowsAndSelectionDoNotCrash) {
  ConnectedApp t;
  App& app = t.app;
  merge_orders(app.order_table, {full_order("1", "BUY", "FILLED", "2026-03-02T10:00:00Z"),
                                 full_order("2", "SELL", "WORKING", "2026-03-02T09:00:00Z")});
  app.orders_view.select(1);
  app.focus = Focus::Orders;
  // These sizes run from zero up to areas too small for a frame, a header and a row.
  for (std::uint16_t w : {0, 1, 2, 3, 12}) {
    for (std::uint16_t h : {0, 1, 2, 3, 4}) {
      ui::Buffer buf(ui::Rect{0, 0, w, h});
      render_orders_table(buf, buf.area(), app);
    }
  }
  // Drawing into areas too small to show the selected row leaves the selection unchanged.
  EXPECT_EQ(app.orders_view.selected(), 1u);
}

TEST(OrderTimeText, ClockPartOfTheTimeTexts) {
  struct Case {
    std::optional<std::string> transaction;
    std::optional<std::string> issue;
    std::string shown;
  };
  // The transaction time wins whenever it is present, even when it is empty, and the issue time is
  // used otherwise. The clock is bytes 11 to 18 of a text of at least 19 bytes, and a shorter text
  // shows whole. In the last case é takes two bytes, so bytes 11 to 18 are é followed by "4:05:0".
  const Case cases[] = {
      {"2026-03-02T14:05:09Z", "2026-03-02T09:00:00Z", "14:05:09"},
      {std::nullopt, "2026-03-02T09:00:00Z", "09:00:00"},
      {std::nullopt, std::nullopt, "--"},
      {"2026-03-02T14:05:09", std::nullopt, "14:05:09"},  // exactly 19 bytes
      {"2026-03-02T14:05:0", std::nullopt, "2026-03-02T14:05:0"},
      {"", "2026-03-02T09:00:00Z", ""},
      {"2026-03-02T14:05:09.123+01:00", std::nullopt, "14:05:09"},
      // A cut inside a multi-byte character shows the text whole.
      {"2026-03-02é4:05:09Z", std::nullopt, "2026-03-02é4:05:09Z"},
      {"2026-03-02T14:05:0é", std::nullopt, "2026-03-02T14:05:0é"},
      {"2026-03-02Té4:05:09", std::nullopt, "é4:05:0"},
  };
  for (const Case& c : cases) {
    Order o;
    o.transactionTime = c.transaction;
    o.issueTime = c.issue;
    EXPECT_EQ(order_time_text(o), c.shown) << c.transaction.value_or("(none)");
  }
}

}  // namespace
}  // namespace kv

// Realized P&L of closing orders, matched first in, first out against opening fills.

#include "realized_pnl.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv {
namespace {

using Pnl = std::unordered_map<std::string, double>;

// One order row of a case table, filled by aggregate initialization in field order, so a row reads
// key, effect, side, filled, price, time, then optionally instrument and status. Most rows leave
// the last two at AAPL and FILLED.
struct Fill {
  std::string key;
  std::string effect;  // first leg's positionEffect; "" for an order without legs
  std::string side;
  std::optional<double> filled;
  std::optional<double> price;
  std::string time;
  std::string instrument = "AAPL";
  std::optional<std::string> status = "FILLED";
};

// Puts the row's key in orderChainId and leaves orderId unset. An empty time leaves
// transactionTime unset, which is how the cases build untimed orders. An empty effect leaves legs
// unset, which is how they build an order without legs.
Order make(const Fill& f) {
  Order o;
  o.orderChainId = f.key;
  o.instrument = f.instrument;
  o.side = f.side;
  o.status = f.status;
  o.filledQuantity = f.filled;
  o.averagePrice = f.price;
  if (!f.time.empty()) o.transactionTime = f.time;
  if (!f.effect.empty()) {
    OrderLeg leg;
    leg.positionEffect = f.effect;
    o.legs = std::vector<OrderLeg>{leg};
  }
  return o;
}

// Hands all rows over in one call, in the table's row order, so cases can check that the
// computation orders fills by time rather than by row.
Pnl pnl_of(const std::vector<Fill>& fills) {
  std::vector<Order> rows;
  for (const Fill& f : fills) rows.push_back(make(f));
  return compute_realized_pnl(rows);
}

// Only the exact upper-case spellings count as terminal. A different case, a trailing space, an
// empty string or no status at all is not terminal.
TEST(TerminalStatus, ExactSpellingsOnly) {
  for (const char* s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
    EXPECT_TRUE(is_terminal_status(std::string(s))) << s;
  }
  for (const char* s : {"Filled", "filled", "WORKING", "PARTIALLY_FILLED", "FILLED ", ""}) {
    EXPECT_FALSE(is_terminal_status(std::string(s))) << s;
  }
  EXPECT_FALSE(is_terminal_status(std::nullopt));
}

// Each case names the orders, in row order, and the full map of P&L by closing key. A close
// missing from the map must get no entry at all, which differs from an entry of 0.0.
TEST(RealizedPnl, Cases) {
  struct Case {
    std::string name;
    std::vector<Fill> orders;
    Pnl expected;
  };
  // Worked example, first two cases: c1 sells 120 at 15, taking 100 from o1 at 10 (5 × 100 = 500)
  // and 20 from o2 at 12 (3 × 20 = 60), for 560. c2 then sells 30 at 11 against o2's remaining 30
  // at 12, for −30. In the untimed case, c2 sorts first and takes o1: (22 − 10) × 10 = 120. c1 at
  // T02 then has only o2, which is later at T03, so it gets 0.0.
  const Case cases[] = {
      {"fifo across two fills",
       {{"o1", "OPENING", "BUY", 100, 10.0, "T01"},
        {"o2", "OPENING", "BUY", 50, 12.0, "T02"},
        {"c1", "CLOSING", "SELL", 120, 15.0, "T03"}},
       {{"c1", 5.0 * 100 + 3.0 * 20}}},
      {"what the first close left serves the next",
       {{"o1", "OPENING", "BUY", 100, 10.0, "T01"},
        {"o2", "OPENING", "BUY", 50, 12.0, "T02"},
        {"c1", "CLOSING", "SELL", 120, 15.0, "T03"},
        {"c2", "CLOSING", "SELL", 30, 11.0, "T04"}},
       {{"c1", 560.0}, {"c2", -30.0}}},
      {"partial consumption of one fill",
       {{"o1", "OPENING", "BUY", 100, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 40, 11.0, "T02"},
        {"c2", "CLOSING", "SELL", 60, 9.0, "T03"}},
       {{"c1", 40.0}, {"c2", -60.0}}},
      {"buy closes a short",
       {{"o1", "OPENING", "SELL", -10, 100.0, "T01"}, {"c1", "CLOSING", "BUY", 10, 90.0, "T02"}},
       {{"c1", 100.0}}},
      {"surplus beyond all fills adds nothing",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"}, {"c1", "CLOSING", "SELL", 25, 12.0, "T02"}},
       {{"c1", 20.0}}},
      {"closing without any opening in its instrument",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01", "MSFT"},
        {"c1", "CLOSING", "SELL", 10, 12.0, "T02"}},
       {}},
      {"fills used up give zero",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 10, 12.0, "T02"},
        {"c2", "CLOSING", "SELL", 10, 13.0, "T03"}},
       {{"c1", 20.0}, {"c2", 0.0}}},
      {"a sliver left of a fill counts as used up",
       {{"o1", "OPENING", "BUY", 10.00005, 10.0, "T01"},
        {"o2", "OPENING", "BUY", 10, 20.0, "T02"},
        {"c1", "CLOSING", "SELL", 10, 12.0, "T03"},
        {"c2", "CLOSING", "SELL", 5, 22.0, "T04"}},
       {{"c1", 20.0}, {"c2", 10.0}}},
      {"working closing order has no P&L",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 5, 12.0, "T02", "AAPL", "WORKING"}},
       {}},
      {"working opening order is no fill",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01", "AAPL", "WORKING"},
        {"o2", "OPENING", "BUY", 10, 11.0, "T02"},
        {"c1", "CLOSING", "SELL", 10, 12.0, "T03"}},
       {{"c1", 10.0}}},
      {"cancelled opening order with a partial fill is a fill",
       {{"o1", "OPENING", "BUY", 4, 10.0, "T01", "AAPL", "CANCELLED"},
        {"c1", "CLOSING", "SELL", 4, 12.0, "T02"}},
       {{"c1", 8.0}}},
      {"opening later than the close does not serve it",
       {{"c1", "CLOSING", "SELL", 10, 12.0, "T01"}, {"o1", "OPENING", "BUY", 10, 10.0, "T02"}},
       {}},
      {"a position opened before and closed, then opened again: the new opening plays no part",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 10, 13.0, "T02"},
        {"c2", "CLOSING", "SELL", 5, 12.0, "T03"},
        {"o2", "OPENING", "BUY", 50, 200.0, "T04"}},
       {{"c1", 30.0}, {"c2", 0.0}}},
      {"a later opening is left for the close after it",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 15, 12.0, "T02"},
        {"o2", "OPENING", "BUY", 10, 20.0, "T03"},
        {"c2", "CLOSING", "SELL", 10, 21.0, "T04"}},
       {{"c1", 20.0}, {"c2", 10.0}}},
      {"an opening at the same time as the close serves it",
       {{"c1", "CLOSING", "SELL", 10, 12.0, "T01"}, {"o1", "OPENING", "BUY", 10, 10.0, "T01"}},
       {{"c1", 20.0}}},
      {"an opening without a time serves a close of any time",
       {{"c1", "CLOSING", "SELL", 10, 12.0, "T05"}, {"o1", "OPENING", "BUY", 10, 10.0, ""}},
       {{"c1", 20.0}}},
      {"a close without a time takes openings of any time",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T09"}, {"c1", "CLOSING", "SELL", 10, 12.0, ""}},
       {{"c1", 20.0}}},
      {"an untimed close comes first and takes the earliest fills",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"},
        {"o2", "OPENING", "BUY", 10, 20.0, "T03"},
        {"c1", "CLOSING", "SELL", 10, 15.0, "T02"},
        {"c2", "CLOSING", "SELL", 10, 22.0, ""}},
       {{"c1", 0.0}, {"c2", 120.0}}},
      {"same chain id: the later close in time wins",
       {{"o1", "OPENING", "BUY", 20, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 10, 11.0, "T03"},
        {"c1", "CLOSING", "SELL", 10, 15.0, "T02"}},
       {{"c1", 10.0}}},
      {"fills kept in time order, not row order",
       {{"o2", "OPENING", "BUY", 10, 20.0, "T02"},
        {"o1", "OPENING", "BUY", 10, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 10, 15.0, "T03"}},
       {{"c1", 50.0}}},
      {"opening without price, quantity or instrument adds nothing",
       {{"o1", "OPENING", "BUY", 10, std::nullopt, "T01"},
        {"o2", "OPENING", "BUY", std::nullopt, 9.0, "T01"},
        {"o3", "OPENING", "BUY", 0, 9.0, "T01"},
        {"o4", "OPENING", "BUY", std::numeric_limits<double>::quiet_NaN(), 9.0, "T01"},
        {"o5", "OPENING", "BUY", 10, 9.0, "T01", ""},
        {"c1", "CLOSING", "SELL", 10, 12.0, "T02"}},
       {}},
      {"closing without price, fill or key is skipped",
       {{"o1", "OPENING", "BUY", 30, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 10, std::nullopt, "T02"},
        {"c2", "CLOSING", "SELL", std::nullopt, 12.0, "T02"},
        {"", "CLOSING", "SELL", 10, 12.0, "T02"},
        {"c3", "CLOSING", "SELL", 10, 13.0, "T03"}},
       {{"c3", 30.0}}},
      {"negative filled quantity counts by its size",
       {{"o1", "OPENING", "BUY", 10, 10.0, "T01"}, {"c1", "CLOSING", "SELL", -10, 12.0, "T02"}},
       {{"c1", 20.0}}},
      {"orders without legs or other effects are ignored",
       {{"o1", "", "BUY", 10, 10.0, "T01"},
        {"o2", "OPEN", "BUY", 10, 10.0, "T01"},
        {"c1", "CLOSING", "SELL", 10, 12.0, "T02"}},
       {}},
  };
  // SCOPED_TRACE tags every failure with the case name. A failed ASSERT returns from the whole
  // test, so the cases after a failing one are not checked in that run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pnl got = pnl_of(c.orders);
    // Comparing sizes first means an unexpected extra key fails the case even when every expected
    // key matches.
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& [key, value] : c.expected) {
      ASSERT_TRUE(got.contains(key)) << key;
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so sums such as 5.0 * 100 + 3.0 *
      // 20 need not match bit for bit.
      EXPECT_DOUBLE_EQ(got.at(key), value) << key;
    }
  }
}

// With orderChainId reset, the result is keyed by orderId "42". SELL_SHORT is treated as a sell,
// so the P&L is (12 − 10) × 10 = 20.
TEST(RealizedPnl, OrderIdKeysWhenThereIsNoChainAndSidesOtherThanBuySell) {
  Order open = make({"x", "OPENING", "BUY", 10, 10.0, "T01"});
  Order close = make({"x", "CLOSING", "SELL_SHORT", 10, 12.0, "T02"});
  close.orderChainId.reset();
  close.orderId = "42";
  const Pnl got = compute_realized_pnl({open, close});
  ASSERT_TRUE(got.contains("42"));
  EXPECT_DOUBLE_EQ(got.at("42"), 20.0);  // any side but BUY sells
}

// Every close still gets an entry. c1 is (12 − 10) × inf = inf. c2 and c3 find the fill used up
// and get exactly 0.0, even c3 with a NaN price, so EXPECT_EQ is exact here.
TEST(RealizedPnl, InfiniteAndNaNAmountsNeitherHangNorPoisonLaterOrders) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // inf - inf leaves the fill NaN; it must count as used up.
  const Pnl got = pnl_of({{"o1", "OPENING", "BUY", inf, 10.0, "T01"},
                          {"c1", "CLOSING", "SELL", inf, 12.0, "T02"},
                          {"c2", "CLOSING", "SELL", 5, 12.0, "T03"},
                          {"c3", "CLOSING", "SELL", 5, nan, "T04"}});
  EXPECT_EQ(got.at("c1"), inf);
  EXPECT_EQ(got.at("c2"), 0.0);
  EXPECT_EQ(got.at("c3"), 0.0);

  // A 1e-300 fill closed by 1e300 contributes only (12 − 10) × 1e-300. The surplus adds nothing,
  // so the result is within 1e-200 of zero.
  const Pnl tiny = pnl_of({{"o1", "OPENING", "BUY", 1e-300, 10.0, "T01"},
                           {"c1", "CLOSING", "SELL", 1e300, 12.0, "T02"}});
  EXPECT_NEAR(tiny.at("c1"), 0.0, 1e-200);
}

}  // namespace
}  // namespace kv

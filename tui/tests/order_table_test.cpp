// The application's order table: keying, merging, newest-first rows, and the New York day window.

#include "order_table.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kv {
namespace {

Order make_order(std::optional<std::string> chain, std::optional<std::string> id,
                 std::optional<std::string> status = std::nullopt,
                 std::optional<std::string> tx_time = std::nullopt,
                 std::optional<std::string> issue_time = std::nullopt) {
  Order o;
  o.orderChainId = std::move(chain);
  o.orderId = std::move(id);
  o.status = std::move(status);
  o.transactionTime = std::move(tx_time);
  o.issueTime = std::move(issue_time);
  return o;
}

TEST(OrderTable, KeyIsChainIdElseOrderIdAndEmptyMeansNone) {
  EXPECT_EQ(order_key(make_order("C1", "O1")), "C1");
  EXPECT_EQ(order_key(make_order(std::nullopt, "O1")), "O1");
  EXPECT_EQ(order_key(make_order(std::nullopt, std::nullopt)), std::nullopt);
  EXPECT_EQ(order_key(make_order(std::nullopt, "")), std::nullopt);
  // A present but empty chain id is chosen, and keeps the order out despite its order id.
  EXPECT_EQ(order_key(make_order("", "O1")), std::nullopt);
}

TEST(OrderTable, MergeReplacesByChainKeepsMissingAndSkipsKeyless) {
  OrderTable table;
  merge_orders(table, {make_order("C1", "O1", "WORKING"), make_order(std::nullopt, "O2", "NEW"),
                       make_order("", "O3"), make_order(std::nullopt, std::nullopt)});
  ASSERT_EQ(table.size(), 2u);

  // A new version of chain C1 replaces the older row; O2 is missing from the list but stays.
  merge_orders(table, {make_order("C1", "O9", "FILLED")});
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("C1").orderId, "O9");
  EXPECT_EQ(table.at("C1").status, "FILLED");
  EXPECT_EQ(table.at("O2").status, "NEW");

  // Two orders with one key in one list: the later one wins.
  merge_orders(table, {make_order("C2", "a", "FIRST"), make_order("C2", "b", "SECOND")});
  EXPECT_EQ(table.at("C2").status, "SECOND");
}

TEST(OrderTable, RowsAreNewestFirstWithTimelessLast) {
  OrderTable table;
  merge_orders(table, {
                          make_order("a", {}, {}, "2026-03-02T14:05:09Z"),
                          make_order("b", {}, {}, std::nullopt, "2026-03-02T15:00:00Z"),
                          make_order("c", {}, {}, std::nullopt, std::nullopt),
                          make_order("d", {}, {}, "2026-03-02T14:05:09Z1"),  // longer sorts first
                          make_order("e", {}, {}, "2026-03-01T23:59:59Z"),
                          // transactionTime wins over a later issueTime
                          make_order("f", {}, {}, "2026-03-01T00:00:00Z", "2026-03-09T00:00:00Z"),
                      });
  std::vector<Order> rows = sorted_order_rows(table);
  std::vector<std::string> keys;
  for (const Order& o : rows) keys.push_back(*o.orderChainId);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "d", "a", "e", "f", "c"}));
}

TEST(OrderTable, SortComparesBytesUnsigned) {
  OrderTable table;
  merge_orders(table, {make_order("ascii", {}, {}, "z"), make_order("high", {}, {}, "\xc3\xa9")});
  std::vector<Order> rows = sorted_order_rows(table);
  EXPECT_EQ(rows.front().orderChainId, "high");
}

std::vector<std::string> row_keys(const OrderTable& table) {
  std::vector<std::string> keys;
  for (const Order& o : sorted_order_rows(table)) keys.push_back(*o.orderChainId);
  return keys;
}

// Orders without times (all of one broker's) and orders of one second: adding one, also when the
// hash map grows, leaves the others in their order; the latest seen comes first.
TEST(OrderTable, EqualTimesKeepAFixedOrderLatestSeenFirst) {
  for (const std::optional<std::string>& time :
       {std::optional<std::string>(), std::optional<std::string>("2026-03-02T14:05:09Z")}) {
    SCOPED_TRACE(time.value_or("no time"));
    OrderTable table;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
      const std::string key = "order-" + std::to_string(i);
      merge_orders(table, {make_order(key, {}, "WORKING", time)});
      expected.insert(expected.begin(), key);
      ASSERT_EQ(row_keys(table), expected) << "after adding " << key;
    }
    // A new version of an old order keeps its row's place.
    merge_orders(table, {make_order("order-7", "v2", "FILLED", time)});
    EXPECT_EQ(row_keys(table), expected);
  }
  // Within one batch the later order of the list counts as seen later.
  OrderTable table;
  merge_orders(table, {make_order("x", {}), make_order("y", {}), make_order("z", {})});
  EXPECT_EQ(row_keys(table), (std::vector<std::string>{"z", "y", "x"}));
}

std::chrono::system_clock::time_point utc(date::sys_days day, int h, int m = 0, int s = 0) {
  return day + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

std::int64_t ms(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

TEST(OrderHistoryWindow, StartsAtNewYorkMidnightAcrossDaylightSavingChanges) {
  using namespace date::literals;
  struct Case {
    const char* what;
    std::chrono::system_clock::time_point now;
    std::chrono::system_clock::time_point from;
  };
  const std::vector<Case> cases = {
      {"winter day", utc(date::sys_days{2024_y / 1 / 15}, 18),
       utc(date::sys_days{2024_y / 1 / 15}, 5)},
      {"summer day", utc(date::sys_days{2024_y / 7 / 4}, 18),
       utc(date::sys_days{2024_y / 7 / 4}, 4)},
      // Spring forward at 02:00 local: that day's midnight was still standard time.
      {"spring-forward day", utc(date::sys_days{2024_y / 3 / 10}, 12),
       utc(date::sys_days{2024_y / 3 / 10}, 5)},
      {"day after spring forward", utc(date::sys_days{2024_y / 3 / 11}, 12),
       utc(date::sys_days{2024_y / 3 / 11}, 4)},
      // Fall back at 02:00 local: that day's midnight was still daylight time.
      {"fall-back day", utc(date::sys_days{2024_y / 11 / 3}, 12),
       utc(date::sys_days{2024_y / 11 / 3}, 4)},
      {"day after fall back", utc(date::sys_days{2024_y / 11 / 4}, 12),
       utc(date::sys_days{2024_y / 11 / 4}, 5)},
      // Early UTC hours still belong to the previous New York date.
      {"before New York midnight", utc(date::sys_days{2024_y / 3 / 11}, 3, 30),
       utc(date::sys_days{2024_y / 3 / 10}, 5)},
      {"right at New York midnight", utc(date::sys_days{2024_y / 1 / 15}, 5),
       utc(date::sys_days{2024_y / 1 / 15}, 5)},
  };
  for (const Case& c : cases) {
    auto [from, to] = order_history_window(c.now);
    EXPECT_EQ(to, ms(c.now)) << c.what;
    EXPECT_EQ(from, ms(c.from)) << c.what;
    EXPECT_LE(from, to) << c.what;
  }
}

TEST(OrderHistoryWindow, DropsSubMillisecondsAndReadsTheClock) {
  using namespace date::literals;
  auto now = utc(date::sys_days{2024_y / 1 / 15}, 18) + std::chrono::microseconds(1999);
  EXPECT_EQ(order_history_window(now).second, ms(utc(date::sys_days{2024_y / 1 / 15}, 18)) + 1);

  const std::int64_t before = ms(std::chrono::system_clock::now());
  auto [from, to] = order_history_window();
  const std::int64_t after = ms(std::chrono::system_clock::now());
  EXPECT_GE(to, before);
  EXPECT_LE(to, after);
  EXPECT_LE(from, to);
  EXPECT_LT(to - from, 25LL * 3600 * 1000);
}

}  // namespace
}  // namespace kv

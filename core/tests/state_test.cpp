// BrokerState apply rules, silent without KVTRADER_DEBUG.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/debug.hpp"
#include "model/debug_text.hpp"
#include "state_sequence.hpp"

namespace kv {
namespace {

using namespace state_sequence;
using E = BrokerEvent;

// A new state reports "Disconnected" and holds no account, metrics or lists.
TEST(BrokerState, NewStateIsEmptyAndDisconnected) {
  BrokerState s;
  EXPECT_EQ(s.status, "Disconnected");
  EXPECT_FALSE(s.metrics || s.current_account);
  EXPECT_TRUE(s.accounts.empty() && s.positions.empty() && s.orders.empty() &&
              s.instruments.empty() && s.quotes.empty() && s.metrics_cache.empty());
  EXPECT_EQ(s.current_account_id(), std::nullopt);
}

TEST(BrokerState, SequenceAppliesEveryRuleSilently) {
  // This binary must run without KVTRADER_DEBUG. It runs the same sequence as the debug test, but
  // expects nothing on stderr.
  ASSERT_FALSE(debug_enabled());
  BrokerState state;
  const std::string lines = capture_stderr(
      [&] { run(state, [](bool ok, const char* what) { EXPECT_TRUE(ok) << what; }); });
  EXPECT_EQ(lines, "");
}

TEST(BrokerState, AccountMatching) {
  BrokerState s;
  // With no current account, any id matches.
  EXPECT_TRUE(s.account_matches("anything"));
  s.current_account = account("A1");
  struct Case {
    const char* id;
    bool matches;
  };
  // Matching is exact and case-sensitive, with no trimming. An empty id matches, just as untagged
  // events are taken.
  for (const Case& c : {Case{"", true}, Case{"A1", true}, Case{"a1", false}, Case{"A1 ", false}})
    EXPECT_EQ(s.account_matches(c.id), c.matches) << c.id;
}

TEST(BrokerState, AccountsChangeTakesCachedMetrics) {
  BrokerState s;
  // A is current, so B's metrics go only into the cache and A gets a position.
  s.apply(E::Accounts{{account("A"), account("B")}, account("A")});
  s.apply(E::AccountMetrics{metrics_with_equity(7), "B"});
  s.apply(E::Positions{"A", {position(std::nullopt, "X")}});
  // The switch to B shows B's cached equity of 7 and drops A's positions.
  s.apply(E::Accounts{{account("A"), account("B")}, account("B")});
  ASSERT_TRUE(s.metrics.has_value());
  EXPECT_EQ(s.metrics->equity, 7.0);
  EXPECT_TRUE(s.positions.empty());
}

// The symbol is filled in when the buffer is applied, not when it is buffered. So an instrument
// that arrives in between still counts, as the check at 529 shows.
TEST(BrokerState, BufferedPositionsAreFilledWithInstrumentsKnownWhenApplied) {
  BrokerState s;
  s.apply(E::Positions{"A", {position("1")}});
  // The instrument arrives after the positions were buffered but before the account is known.
  s.apply(E::Instruments{{instrument("1", "LATE")}});
  ASSERT_EQ(s.buffered_positions.at("A")[0].symbol, std::nullopt);
  s.apply(E::Accounts{{account("A")}, account("A")});
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].symbol, "LATE");
}

// An Accounts event ends the buffering phase whether or not it names a current account: what was
// buffered before it is discarded, and never applied by a later Accounts event.
TEST(BrokerState, AccountsWithoutCurrentAccountEmptiesTheBuffers) {
  BrokerState s;
  s.apply(E::Positions{"A", {position(std::nullopt, "OLD")}});
  s.apply(E::Orders{"A", {order("old")}});
  s.apply(E::Orders{"B", {order("other")}});
  s.apply(E::Accounts{{account("A"), account("B")}, std::nullopt});
  EXPECT_TRUE(s.buffered_positions.empty());
  EXPECT_TRUE(s.buffered_orders.empty());
  EXPECT_FALSE(s.current_account.has_value());
  EXPECT_EQ(s.accounts.size(), 2u);

  // Buffering starts again; only what arrives after the event is applied.
  s.apply(E::Orders{"A", {order("new")}});
  s.apply(E::Accounts{{account("A"), account("B")}, account("A")});
  EXPECT_TRUE(s.positions.empty());
  ASSERT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.orders[0].orderId, "new");
  EXPECT_TRUE(s.buffered_orders.empty());
}

// When symbols repeat, the later instrument wins, and it sits where the first of that symbol was.
TEST(BrokerState, InstrumentsWithOneSymbolKeepTheLater) {
  BrokerState s;
  s.apply(E::Instruments{{instrument("1", "A"), instrument("2", "A"), instrument("3", "B")}});
  ASSERT_EQ(s.instruments.size(), 2u);
  EXPECT_EQ(s.instruments[0].id, "2");
  EXPECT_EQ(s.instruments[1].id, "3");
}

// The first update creates the quote with only the fields it carries. The second, which carries
// only a time of -1, leaves `last` at 3.0.
TEST(BrokerState, QuoteCreatedEmptyThenMerged) {
  BrokerState s;
  Quote q = quote("Q");
  q.last = 3.0;
  s.apply(E::PriceUpdate{q});
  Quote expected = quote("Q");
  expected.last = 3.0;
  EXPECT_EQ(s.quotes.at("Q"), expected);
  q = quote("Q");
  q.time = -1;
  s.apply(E::PriceUpdate{q});
  expected.time = -1;
  EXPECT_EQ(s.quotes.at("Q"), expected);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Numbers always carry a decimal point or an exponent. They switch to exponent form at 1e16 and
// below 1e-4, as 0.00001 becoming "1e-5" shows. 0.1 + 0.2 is printed with all the digits needed to
// tell it apart from 0.3.
TEST(DebugForms, NumbersTextsAndMaps) {
  struct Case {
    double value;
    const char* text;
  };
  const Case numbers[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {0.000015, "1.5e-5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {-1.25e20, "-1.25e20"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : numbers) EXPECT_EQ(debug_number(c.value), c.text) << c.text;
  EXPECT_EQ(debug_opt_number(std::nullopt), "None");
  EXPECT_EQ(debug_opt_number(3.0), "Some(3.0)");
  EXPECT_EQ(debug_opt_quoted(std::string("a\"b\\c\n\x01")), "Some(\"a\\\"b\\\\c\\n\\u{1}\")");
  EXPECT_EQ(debug_opt_quoted(std::nullopt), "None");
  EXPECT_EQ(debug_text_list({}), "[]");
  EXPECT_EQ(debug_nested_map({{"A", {}}}), "{\"A\": {}}");
  EXPECT_EQ(debug_opt_text_map(std::nullopt), "None");
  EXPECT_EQ(debug_opt_text_map(TextMap{}), "Some({})");
}

}  // namespace
}  // namespace kv

// QUOTE, TRADE, SUMMARY and default-routing messages.

#include <gtest/gtest.h>

#include "ws_test_support.hpp"

namespace kv {
namespace {

using test::as;
using test::decode_envelope;
using test::json_of;

// Wraps a body text into a full envelope with a fixed accountId of A. The body is pasted in
// verbatim, so it must be JSON text.
WsMessage decode(const char* type, const std::string& body) {
  return decode_envelope(std::string(R"({"type":")") + type + R"(","accountId":"A","body":)" +
                         body + "}");
}

// Builds an expected Quote; an empty optional stands for a field the decoder left unset.
Quote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
            std::optional<std::int64_t> time, std::string symbol) {
  Quote q;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.time = time;
  q.symbol = std::move(symbol);
  return q;
}

TEST(WsQuotes, MarkPriceBecomesLastAndSymbollessElementsAreDropped) {
  // Object elements are read by key: markPrice goes to last, date goes to time, and unknown keys
  // are ignored. Elements whose symbol is missing or null are dropped. An array element is read by
  // position, so ["IBM",1,2,3,4] yields symbol, bid, ask, last and time in that order.
  WsMessage m = decode("QUOTE", R"([
      {"symbol":"AAPL","bid":1.5,"ask":1.6,"markPrice":1.55,"date":1000,"extra":"x"},
      {"bid":9},
      {"symbol":null,"bid":9},
      {"symbol":"MSFT","ask":3},
      ["IBM",1,2,3,4]])");
  auto* quotes = as<WsMessage::Quotes>(m);
  ASSERT_NE(quotes, nullptr);
  const std::vector<Quote> expected = {
      quote(1.5, 1.6, 1.55, 1000, "AAPL"),
      quote({}, 3.0, {}, {}, "MSFT"),
      quote(1.0, 2.0, 3.0, 4, "IBM"),
  };
  EXPECT_EQ(quotes->quotes, expected);
}

TEST(WsTrades, FillOnlyLastAndTime) {
  // Of a trade only symbol, last and time are kept. Volume, quantity and lastDirection are left
  // out, and the element without a symbol is dropped.
  WsMessage m = decode("TRADE", R"([
      {"symbol":"AAPL","last":2.5,"volume":100,"quantity":5,"time":77,"lastDirection":-1},
      {"last":1}])");
  auto* trades = as<WsMessage::Trades>(m);
  ASSERT_NE(trades, nullptr);
  EXPECT_EQ(trades->quotes, std::vector<Quote>{quote({}, {}, 2.5, 77, "AAPL")});
}

TEST(WsSummaries, WellFormedSummaryCarriesNothing) {
  WsMessage m = decode("SUMMARY", R"([{"symbol":"AAPL","dayHigh":3,"dayLow":1,"openInterest":5}])");
  auto* summaries = as<WsMessage::Summaries>(m);
  ASSERT_NE(summaries, nullptr);
  EXPECT_TRUE(summaries->quotes.empty());
}

TEST(WsDefaultRoutes, ReadsNestedMapsAsSent) {
  // Keys at both levels stay as sent, the numeric-looking 12 included, and an empty inner map is
  // kept as an empty entry.
  WsMessage m = decode("BRNK_DEFAULT_BROKERAGE_ROUTING",
                       R"({"defaultRoutes":{"A-1":{"STOCK":"SMART","OPTION":"CBOE"},"12":{}}})");
  auto* routes = as<WsMessage::DefaultRoutes>(m);
  ASSERT_NE(routes, nullptr);
  const DefaultRouteMap expected = {{"A-1", {{"STOCK", "SMART"}, {"OPTION", "CBOE"}}}, {"12", {}}};
  EXPECT_EQ(routes->routes, expected);

  // In the array form the first element stands for defaultRoutes.
  WsMessage positional = decode("BRNK_DEFAULT_BROKERAGE_ROUTING", R"([{"A":{"STOCK":"X"}}])");
  auto* p = as<WsMessage::DefaultRoutes>(positional);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->routes.at("A").at("STOCK"), "X");
}

TEST(WsMarketData, MalformedBodiesAreUnhandled) {
  struct Case {
    const char* type;
    const char* body;
  };
  // Any one bad value fails the whole body rather than just its element. 1000.0 is refused where
  // an integer is read, and 9223372036854775808 is one past the largest std::int64_t.
  const Case cases[] = {
      {"QUOTE", R"({"symbol":"AAPL"})"},               // an object, not a list
      {"QUOTE", "null"},                               //
      {"QUOTE", R"([{"symbol":"A","date":1000.0}])"},  // integer written with a fraction
      {"QUOTE", R"([{"symbol":"A","bid":"1.5"}])"},    // number as a string
      {"QUOTE", R"([{"symbol":5}])"},                  //
      {"QUOTE", R"([{"bid":"x"}])"},                   // fails even without a symbol
      {"QUOTE", R"([["A",1,2,3,4,5]])"},               // too many elements
      {"QUOTE", R"([{"symbol":"A","date":9223372036854775808}])"},
      {"TRADE", R"([{"symbol":"A","volume":1.5}])"},  // read though unused
      {"TRADE", R"([{"symbol":"A","lastDirection":"UP"}])"},
      {"TRADE", R"([null])"},
      {"SUMMARY", R"([{"symbol":"A","dayHigh":"3"}])"},
      {"SUMMARY", R"({})"},
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", "{}"},  // required key missing
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", "[]"},
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":null})"},
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A":null}})"},
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A":{"STOCK":1}}})"},
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":[]})"},
      {"BRNK_DEFAULT_BROKERAGE_ROUTING", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.body);
    WsMessage m = decode(c.type, c.body);
    auto* u = as<WsMessage::Unhandled>(m);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, c.type);
    // An Unhandled message keeps the wire type and the body exactly as parsed, so the original
    // body can still be inspected.
    EXPECT_EQ(u->body, json_of(c.body));
  }
}

}  // namespace
}  // namespace kv

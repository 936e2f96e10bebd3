// ORDERS (with their fill-in rules), POSITIONS and INSTRUMENTS messages.

#include <gtest/gtest.h>

#include "ws_test_support.hpp"

namespace kv {
namespace {

using test::as;
using test::decode_envelope;
using test::json_of;

// account_id is pasted in as raw JSON, so null, a quoted string and a bare number each reach the
// decoder as that JSON type.
std::string orders_envelope(const char* account_id, const std::string& body) {
  return std::string(R"({"type":"ORDERS","accountId":)") + account_id + R"(,"body":)" + body + "}";
}

TEST(WsOrders, FillInRules) {
  using Opt = std::optional<std::string>;
  // Each optional is the expected field value after decoding; none means the field stays unset.
  struct Case {
    const char* what;
    const char* account_id;  // envelope accountId JSON
    const char* order;
    Opt account, instrument, side, tif, issue_time, transaction_time;
  };
  // account is filled from the envelope only when absent, and a numeric envelope id gives its
  // decimal text. An order's own account, even an empty one, is kept. instrument comes from the
  // smallest key of an instruments object, so AAPL wins over MSFT. An empty object, an array or an
  // existing instrument leaves it as is.
  const Case cases[] = {
      {"nothing to fill", "null", "{}", {}, {}, {}, {}, {}, {}},
      {"account from the envelope", R"("A-1")", "{}", "A-1", {}, {}, {}, {}, {}},
      {"numeric envelope account", "12345", "{}", "12345", {}, {}, {}, {}, {}},
      {"empty account kept", R"("A-1")", R"({"account":""})", "", {}, {}, {}, {}, {}},
      {"own account kept", R"("A-1")", R"({"account":"B"})", "B", {}, {}, {}, {}, {}},
      {"instrument: smallest key",
       "null",
       R"({"instruments":{"MSFT":1,"AAPL":2}})",
       {},
       "AAPL",
       {},
       {},
       {},
       {}},
      {"instrument: empty object", "null", R"({"instruments":{}})", {}, {}, {}, {}, {}, {}},
      {"instrument: array", "null", R"({"instruments":["AAPL"]})", {}, {}, {}, {}, {}, {}},
      {"instrument kept",
       "null",
       R"({"instrument":"X","instruments":{"A":1}})",
       {},
       "X",
       {},
       {},
       {},
       {}},
      {"negative quantity sells", "null", R"({"quantity":-5})", {}, {}, "SELL", {}, {}, {}},
      {"zero quantity buys", "null", R"({"quantity":0})", {}, {}, "BUY", {}, {}, {}},
      {"negative zero buys", "null", R"({"quantity":-0})", {}, {}, "BUY", {}, {}, {}},
      {"positive quantity buys", "null", R"({"quantity":"7"})", {}, {}, {}, {}, {}, {}},
      {"side kept", "null", R"({"quantity":-5,"side":"BUY"})", {}, {}, "BUY", {}, {}, {}},
      {"tif from timeInForce", "null", R"({"timeInForce":"GTC"})", {}, {}, {}, "GTC", {}, {}},
      {"tif kept", "null", R"({"timeInForce":"GTC","tif":"DAY"})", {}, {}, {}, "DAY", {}, {}},
      {"issue time",
       "null",
       R"({"createdTime":1700000000123})",
       {},
       {},
       {},
       {},
       "2023-11-14T22:13:20Z",
       {}},
      {"issue time out of range",
       "null",
       R"({"createdTime":9000000000000000})",
       {},
       {},
       {},
       {},
       "",
       {}},
      {"transaction from last fill",
       "null",
       R"({"lastFillTime":1000,"modifiedTime":2000})",
       {},
       {},
       {},
       {},
       {},
       "1970-01-01T00:00:01Z"},
      {"transaction from modified",
       "null",
       R"({"modifiedTime":2000})",
       {},
       {},
       {},
       {},
       {},
       "1970-01-01T00:00:02Z"},
      {"transaction kept",
       "null",
       R"({"transactionTime":"T","lastFillTime":1000})",
       {},
       {},
       {},
       {},
       {},
       "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each order is wrapped in a one-element list, the ORDERS body shape.
    WsMessage m = decode_envelope(orders_envelope(c.account_id, std::string("[") + c.order + "]"));
    auto* orders = as<WsMessage::Orders>(m);
    ASSERT_NE(orders, nullptr);
    ASSERT_EQ(orders->orders.size(), 1u);
    const Order& o = orders->orders[0];
    EXPECT_EQ(o.account, c.account);
    EXPECT_EQ(o.instrument, c.instrument);
    // side is filled only when missing: a quantity below zero gives SELL, while zero and -0 give
    // BUY, and a quantity sent as text leaves side unset. Likewise tif is copied from timeInForce
    // only when tif is missing.
    EXPECT_EQ(o.side, c.side);
    EXPECT_EQ(o.tif, c.tif);
    // issueTime is createdTime in milliseconds turned into text with whole seconds, so the 123 ms
    // part is dropped. A value out of range gives empty text.
    EXPECT_EQ(o.issueTime, c.issue_time);
    // A missing transactionTime comes from lastFillTime first and modifiedTime second. With 1000
    // and 2000 both present, the stamp is one second past the epoch.
    EXPECT_EQ(o.transactionTime, c.transaction_time);
  }
}

TEST(WsOrders, KeepsBodyOrderAndEnvelopeAccount) {
  // Three element forms: orderId as a number, as text, and the array form [null,3], which yields
  // orderId 3 and the envelope account.
  WsMessage m = decode_envelope(orders_envelope(
      R"("A-1")", R"([{"orderId":1,"quantity":10},{"orderId":"2","account":"B"},[null,3]])"));
  auto* orders = as<WsMessage::Orders>(m);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->account_id, "A-1");
  ASSERT_EQ(orders->orders.size(), 3u);
  EXPECT_EQ(orders->orders[0].orderId, "1");
  EXPECT_EQ(orders->orders[0].side, "BUY");
  EXPECT_EQ(orders->orders[1].orderId, "2");
  EXPECT_EQ(orders->orders[1].account, "B");
  EXPECT_EQ(orders->orders[2].orderId, "3");
  EXPECT_EQ(orders->orders[2].account, "A-1");

  // A null envelope accountId leaves account_id as empty text, and an empty list is still Orders,
  // not Unhandled.
  WsMessage empty = decode_envelope(orders_envelope("null", "[]"));
  auto* none = as<WsMessage::Orders>(empty);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->account_id, "");
  EXPECT_TRUE(none->orders.empty());
}

// A bad order anywhere fails the whole list; a bad list is never partly kept.
TEST(WsTradingLists, OneBadElementFailsTheWholeBody) {
  struct Case {
    const char* type;
    const char* body;
  };
  // Each of these turns the whole message Unhandled: a float where an integer is read (1.7e12,
  // time 1.5), a numeric accountId inside a position, or a text positionKey. The same holds for a
  // precision of 3000000000 or 2.0, a non-text additionalFields value, and open sent as text.
  const Case cases[] = {
      {"ORDERS", "null"},
      {"ORDERS", R"({"orderId":1})"},
      {"ORDERS", R"([{"orderId":1},{"side":5}])"},
      {"ORDERS", R"([{"createdTime":1.7e12}])"},
      {"ORDERS", R"([null])"},
      {"POSITIONS", "null"},
      {"POSITIONS", R"({})"},
      {"POSITIONS", R"([{"accountId":12345}])"},
      {"POSITIONS", R"([{"uid":"a"},{"quantity":"10"}])"},
      {"POSITIONS", R"([{"time":1.5}])"},
      {"POSITIONS", R"([{"positionKey":"K"}])"},
      {"POSITIONS", "[[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]]"},
      {"INSTRUMENTS", "null"},
      {"INSTRUMENTS", R"([{"precision":3000000000}])"},
      {"INSTRUMENTS", R"([{"precision":2.0}])"},
      {"INSTRUMENTS", R"([{"additionalFields":{"a":"x","b":1}}])"},
      {"INSTRUMENTS", R"([{"open":"true"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.body);
    WsMessage m = decode_envelope(std::string(R"({"type":")") + c.type +
                                  R"(","accountId":"A","body":)" + c.body + "}");
    auto* u = as<WsMessage::Unhandled>(m);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, c.type);
    // Unhandled keeps the wire type and the body as parsed.
    EXPECT_EQ(u->body, json_of(c.body));
  }
}

TEST(WsPositions, ReadsPositionsWithoutFillingAnything) {
  // positionKey is read as an object whose numeric instrumentId becomes text. takeProfit keeps its
  // raw JSON, a null stopLoss reads as absent, and unknown keys are skipped. The array element
  // fills uid and accountId by position and leaves the rest unset.
  WsMessage m = decode_envelope(R"({"type":"POSITIONS","accountId":"A-1","body":[
      {"uid":"u1","accountId":"A-1","positionKey":{"instrumentId":4711,"positionCode":"P1"},
       "quantity":10,"cost":-1.5,"time":1700000000000,"takeProfit":{"p":1},"stopLoss":null,
       "unknown":[[{"deep":1}]]},
      ["u2","A-2"]]})");
  auto* positions = as<WsMessage::Positions>(m);
  ASSERT_NE(positions, nullptr);
  EXPECT_EQ(positions->account_id, "A-1");
  ASSERT_EQ(positions->positions.size(), 2u);
  const Position& p = positions->positions[0];
  EXPECT_EQ(p.uid, "u1");
  ASSERT_TRUE(p.positionKey.has_value());
  EXPECT_EQ(p.positionKey->instrumentId, "4711");
  EXPECT_EQ(p.positionKey->positionCode, "P1");
  EXPECT_EQ(p.quantity, 10.0);
  EXPECT_EQ(p.cost, -1.5);
  EXPECT_EQ(p.time, 1700000000000);
  EXPECT_EQ(p.takeProfit, json_of(R"({"p":1})"));
  EXPECT_FALSE(p.stopLoss.has_value());
  EXPECT_FALSE(p.symbol.has_value());  // filled later, from the state's instruments
  const Position& q = positions->positions[1];
  EXPECT_EQ(q.uid, "u2");
  EXPECT_EQ(q.accountId, "A-2");
  EXPECT_FALSE(q.quantity.has_value());
}

TEST(WsInstruments, ReadsInstrumentsAndDropsTheAccount) {
  // Numeric ids become text, as does the text id X-1 unchanged; lotSize reads as a double and
  // additionalFields as a text map.
  WsMessage m = decode_envelope(R"({"type":"INSTRUMENTS","accountId":"A-1","body":[
      {"id":42,"symbol":"AAPL","precision":2,"lotSize":1,"open":true,
       "additionalFields":{"k":"v"}},
      {"id":"X-1"}]})");
  auto* instruments = as<WsMessage::Instruments>(m);
  ASSERT_NE(instruments, nullptr);
  ASSERT_EQ(instruments->instruments.size(), 2u);
  const Instrument& i = instruments->instruments[0];
  EXPECT_EQ(i.id, "42");
  EXPECT_EQ(i.symbol, "AAPL");
  EXPECT_EQ(i.precision, 2);
  EXPECT_EQ(i.lotSize, 1.0);
  EXPECT_EQ(i.open, true);
  ASSERT_TRUE(i.additionalFields.has_value());
  EXPECT_EQ(i.additionalFields->at("k"), "v");
  EXPECT_EQ(instruments->instruments[1].id, "X-1");
}

}  // namespace
}  // namespace kv

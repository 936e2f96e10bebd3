// Reading the shared records from JSON (object and array forms) and writing orders back.
#include <gtest/gtest.h>

#include <string>

#include "model/instrument.hpp"
#include "model/metrics.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "util/json.hpp"

namespace kv {
namespace {

// Parses test text into a dynamic JSON value. A parse failure is recorded as a test failure naming
// the text and yields a null value, so the reading checks that follow still run and fail on their
// own message.
nlohmann::json j(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

// Gives the message of a failed Result, or the marker "<no error>" on success. An EXPECT_EQ
// against an expected message therefore also fails readably when reading unexpectedly succeeds.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.has_value() ? std::string("<no error>") : r.error().message;
}

// The writer's output for a default order: 23 keys in a fixed order, each null, with no spaces.
// instruments, createdTime, modifiedTime and lastFillTime are read (see the full round trip) but
// never written.
constexpr const char* kEmptyOrderJson =
    R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
    R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
    R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
    R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"timeInForce":null})";

TEST(OrderJson, EmptyOrderWritesAll23KeysAsNull) {
  EXPECT_EQ(order_to_json(Order{}), kEmptyOrderJson);
  // Reading the empty object and the empty array gives the empty order.
  EXPECT_EQ(order_from_json(j("{}")), Order{});
  // The array form with no elements is taken too, leaving every field empty, just as the empty
  // object does.
  EXPECT_EQ(order_from_json(j("[]")), Order{});
}

// Mixes number and text forms, an escaped quote, a raw newline, a non-ASCII letter, both leg forms
// and unknown keys, so one comparison covers how each kind of input is read and written.
TEST(OrderJson, FullOrderRoundTripsExactText) {
  const char* input = R"({
    "account": "ACC-1", "orderId": 123, "orderCode": "OC\"1\"", "version": -4,
    "clientOrderId": "c-1", "actionCode": "NEW", "legCount": 2, "type": "LIMIT",
    "instrument": "AAPL", "status": "WORKING", "finalStatus": false, "side": "BUY",
    "tif": "GTC",
    "legs": [{"instrument": "AAPL", "positionEffect": "OPENING", "price": 0.1, "legRatio": 1,
              "quantity": "5", "filledQuantity": 0, "remainingQuantity": 1e16,
              "averagePrice": null},
             ["MSFT", "CLOSING"]],
    "issueTime": "2024-01-02T03:04:05Z", "transactionTime": "line\nbreak é",
    "orderChainId": 12.50, "quantity": 5, "limitPrice": 1e16, "averagePrice": 0.00001,
    "filledQuantity": -0, "remainingQuantity": "7", "timeInForce": "GTC",
    "instruments": [{"x": 1}], "createdTime": 1700000000000, "modifiedTime": null,
    "lastFillTime": -5, "unknownKey": [[[{"deep": true}]]]
  })";
  auto order = order_from_json(j(input));
  ASSERT_TRUE(order.has_value()) << error_of(order);
  // An id given as the number 123 is read as the text "123".
  EXPECT_EQ(order->orderId, "123");
  // A number in a text field keeps its shortest form: 12.50 becomes "12.5".
  EXPECT_EQ(order->orderChainId, "12.5");
  EXPECT_EQ(order->remainingQuantity, std::nullopt);  // a text amount is none
  EXPECT_EQ(order->createdTime, 1700000000000);
  EXPECT_EQ(order->lastFillTime, -5);
  ASSERT_TRUE(order->instruments.has_value());
  // The second leg uses the array form and fills fields by position: instrument, then
  // positionEffect; the other six stay none.
  EXPECT_EQ(order->legs->size(), 2u);
  EXPECT_EQ((*order->legs)[1].positionEffect, "CLOSING");
  EXPECT_EQ((*order->legs)[1].price, std::nullopt);

  const std::string written = order_to_json(*order);
  // Amounts are always written as floating point: 1 gives 1.0, 5 gives 5.0, 1e16 gives 1e+16 and
  // -0 gives -0.0. The leg quantity read from the text "5" was dropped, so it is written as null.
  // Quotes and newlines are escaped, while é is written as it is.
  EXPECT_EQ(written,
            "{\"account\":\"ACC-1\",\"orderId\":\"123\",\"orderCode\":\"OC\\\"1\\\"\","
            "\"version\":-4,\"clientOrderId\":\"c-1\",\"actionCode\":\"NEW\",\"legCount\":2,"
            "\"type\":\"LIMIT\",\"instrument\":\"AAPL\",\"status\":\"WORKING\","
            "\"finalStatus\":false,\"side\":\"BUY\",\"tif\":\"GTC\",\"legs\":["
            "{\"instrument\":\"AAPL\",\"positionEffect\":\"OPENING\",\"price\":0.1,"
            "\"legRatio\":1.0,\"quantity\":null,\"filledQuantity\":0.0,"
            "\"remainingQuantity\":1e+16,\"averagePrice\":null},"
            "{\"instrument\":\"MSFT\",\"positionEffect\":\"CLOSING\",\"price\":null,"
            "\"legRatio\":null,\"quantity\":null,\"filledQuantity\":null,"
            "\"remainingQuantity\":null,\"averagePrice\":null}],"
            "\"issueTime\":\"2024-01-02T03:04:05Z\",\"transactionTime\":\"line\\nbreak é\","
            "\"orderChainId\":\"12.5\",\"quantity\":5.0,\"limitPrice\":1e+16,"
            "\"averagePrice\":0.00001,\"filledQuantity\":-0.0,\"remainingQuantity\":null,"
            "\"timeInForce\":\"GTC\"}");

  // Reading the written text back gives the same order minus the unwritten fields.
  auto again = order_from_json(j(written));
  ASSERT_TRUE(again.has_value());
  // The four fields that are read but not written must be cleared before comparing; every other
  // field must survive the trip unchanged.
  Order expected = *order;
  expected.instruments.reset();
  expected.createdTime.reset();
  expected.modifiedTime.reset();
  expected.lastFillTime.reset();
  EXPECT_EQ(*again, expected);
}

// Infinity and NaN have no JSON form and are written as null. An empty leg list is written as []
// rather than null. The stray 0xFF byte in account must still leave parseable output.
TEST(OrderJson, NonFiniteAmountsAndEmptyLegsAreWrittenSafely) {
  Order o;
  o.limitPrice = std::numeric_limits<double>::infinity();
  o.quantity = std::nan("");
  o.legs = std::vector<OrderLeg>{};
  o.account = std::string("bad\xff");
  const std::string text = order_to_json(o);
  EXPECT_NE(text.find("\"legs\":[]"), std::string::npos);
  EXPECT_NE(text.find("\"limitPrice\":null"), std::string::npos);
  EXPECT_NE(text.find("\"quantity\":null"), std::string::npos);
  // Always valid JSON, whatever the texts held.
  EXPECT_TRUE(parse_json(text).has_value());
}

TEST(OrderJson, ReadingErrorsFailTheOrderAndItsList) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Each case checks the exact message. The first failing element decides: in the leg [1,…] the
  // type of the first element fails before its length is checked. In ["a","b",1..7] the eight leg
  // fields take the first eight elements, so the ninth gives "invalid length 9". A whole number
  // written as a float (1.7e12) is still refused for an i64.
  const Case cases[] = {
      {R"({"version":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"side":5})", "invalid type: integer `5`, expected a string"},
      {R"({"legs":true})", "invalid type: boolean `true`, expected a sequence"},
      {R"({"legs":{}})", "invalid type: map, expected a sequence"},
      {R"({"legs":[{"instrument":7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"legs":[null]})", "invalid type: null, expected struct OrderLeg"},
      {R"({"legs":[[1,2,3,4,5,6,7,8,9]]})", "invalid type: integer `1`, expected a string"},
      {R"({"legs":[["a","b",1,2,3,4,5,6,7]]})",
       "invalid length 9, expected fewer elements in array"},
      {R"({"createdTime":1.7e12})", "invalid type: floating point `1700000000000.0`, expected i64"},
      {R"({"finalStatus":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"\"order\"", "invalid type: string \"order\", expected struct Order"},
      {"42", "invalid type: integer `42`, expected struct Order"},
  };
  // When j fails, the order is read from null and its message differs, so a bad case text also
  // fails here.
  for (const auto& c : cases) EXPECT_EQ(error_of(order_from_json(j(c.json))), c.error) << c.json;

  // 28 elements in array form: one more than the order has fields.
  std::string long_array = "[null";
  // "[null" plus 27 more ",null" makes 28 elements. The 23 written fields plus the four read-only
  // ones make 27.
  for (int i = 1; i < 28; ++i) long_array += ",null";
  long_array += "]";
  EXPECT_EQ(error_of(order_from_json(j(long_array))),
            "invalid length 28, expected fewer elements in array");

  // A list fails as a whole on its first bad element; here that is the null at index 1.
  EXPECT_EQ(error_of(order_list_from_json(j(R"([{"orderId":1}, null])"))),
            "invalid type: null, expected struct Order");
  EXPECT_EQ(error_of(order_list_from_json(j(R"({"orderId":1})"))),
            "invalid type: map, expected a sequence");
  // List elements may mix the object and array forms. ["A", "2"] fills account and then orderId by
  // position.
  auto list = order_list_from_json(j(R"([{"orderId":1}, ["A", "2"]])"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].account, "A");
  EXPECT_EQ((*list)[1].orderId, "2");
}

TEST(OrderJson, KeysAreMatchedExactly) {
  // Each key differs from orderId only in case or a trailing space, so all three are ignored as
  // unknown. side proves the object was still read.
  auto o = order_from_json(j(R"({"OrderId":1,"orderid":2,"orderId ":3,"side":"SELL"})"));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->orderId, std::nullopt);
  EXPECT_EQ(o->side, "SELL");
}

TEST(PositionJson, StrictFloatsKeyAndArrayForm) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Unlike the order's amounts, a position's floats refuse text instead of reading it as none. An
  // error inside positionKey names the inner value, and the array form's first element must be
  // text.
  const Case failing[] = {
      {R"({"quantity":"10"})", "invalid type: string \"10\", expected f64"},
      {R"({"positionKey":"k"})", "invalid type: string \"k\", expected struct PositionKey"},
      {R"({"positionKey":{"positionCode":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"time":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"null", "invalid type: null, expected struct Position"},
  };
  for (const auto& c : failing)
    EXPECT_EQ(error_of(position_from_json(j(c.json))), c.error) << c.json;

  // A numeric instrumentId becomes text. takeProfit is kept as a raw JSON value, while the null
  // stopLoss and cost become none.
  auto p = position_from_json(
      j(R"({"quantity":10,"positionKey":{"instrumentId":4711,"positionCode":"P1"},)"
        R"("takeProfit":{"price":1.5},"stopLoss":null,"cost":null})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->quantity, 10.0);
  EXPECT_EQ(p->cost, std::nullopt);
  ASSERT_TRUE(p->positionKey.has_value());
  EXPECT_EQ(p->positionKey->instrumentId, "4711");
  EXPECT_EQ(p->positionKey->positionCode, "P1");
  EXPECT_EQ(json_compact_text(*p->takeProfit), R"({"price":1.5})");
  EXPECT_EQ(p->stopLoss, std::nullopt);

  // In the array form, positionKey is itself an array, and 4711.0 keeps its ".0" as "4711.0".
  // quantity is the fourth element, and fields past the end stay none.
  auto arr = position_from_json(j(R"(["u1", "A1", [4711.0], 2])"));
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->uid, "u1");
  EXPECT_EQ(arr->positionKey->instrumentId, "4711.0");
  EXPECT_EQ(arr->quantity, 2.0);
  EXPECT_EQ(arr->symbol, std::nullopt);

  // A null key reads successfully as an empty optional, not as an error.
  auto none = position_key_from_json(j("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(InstrumentJson, DynamicValueReading) {
  struct Case {
    const char* json;
    const char* error;
  };
  // precision is range-checked as an i32: 2147483648 is one past the i32 maximum and gives
  // "invalid value" rather than "invalid type". A whole float such as 2.0 is refused by type. A
  // map value that is not text fails and names that value.
  const Case failing[] = {
      {R"({"precision":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"precision":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"additionalFields":{"a":"x","b":2}})", "invalid type: integer `2`, expected a string"},
      {R"({"additionalFields":"x"})", "invalid type: string \"x\", expected a map"},
      {R"({"open":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"lotSize":"1"})", "invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : failing)
    EXPECT_EQ(error_of(instrument_from_json(j(c.json))), c.error) << c.json;

  // The dynamic parser keeps the last of duplicate keys, so symbol is "B". The integer 100 is
  // taken for the f64 lotSize.
  auto i = instrument_from_json(j(
      R"({"id":4711,"symbol":"A","symbol":"B","additionalFields":{},"open":true,"lotSize":100})"));
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->id, "4711");
  EXPECT_EQ(i->symbol, "B");  // the dynamic value keeps the last duplicate
  EXPECT_EQ(i->additionalFields, TextMap{});
  EXPECT_EQ(i->lotSize, 100.0);
  // A null map reads as none, while {} above reads as an empty map: the two states stay distinct.
  auto no_map = instrument_from_json(j(R"({"additionalFields":null})"));
  ASSERT_TRUE(no_map.has_value());
  EXPECT_EQ(no_map->additionalFields, std::nullopt);

  auto list = instrument_list_from_json(j(R"([{"symbol":"A"},{"symbol":"B"}])"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
}

TEST(InstrumentJson, TextReadingKeepsDocumentOrderAndRefusesDuplicates) {
  // Reading from text refuses a repeated known key and gives its position. The message is checked
  // as a prefix only.
  auto dup = instrument_from_json_text(R"({"symbol":"A","symbol":"B"})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message.rfind("duplicate field `symbol` at line 1 column ", 0), 0u)
      << dup.error().message;

  // Unknown keys may repeat and hold anything.
  auto ok = instrument_from_json_text(
      "{\n  \"x\": [1, {\"y\": \"}\"}],\n  \"x\": null,\n  \"id\": -0,\n  \"sym\\u0062ol\": "
      "\"Q\",\n"
      "  \"additionalFields\": {\"k\": \"v\"}\n}");
  ASSERT_TRUE(ok.has_value()) << error_of(ok);
  EXPECT_EQ(ok->id, "-0.0");
  EXPECT_EQ(ok->symbol, "Q");
  EXPECT_EQ(ok->additionalFields, (TextMap{{"k", "v"}}));

  // The first failure in document order wins, and carries its position.
  auto bad = instrument_from_json_text("{\"symbol\": 1,\n \"precision\": 1.5}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "invalid type: integer `1`, expected a string at line 1 column 12");
  auto bad2 = instrument_from_json_text("{\"symbol\": \"A\",\n \"precision\": 1.5}");
  EXPECT_EQ(error_of(bad2), "invalid type: floating point `1.5`, expected i32 at line 2 column 17");

  // A leading byte-order mark is stepped over, not taken for the start of a member.
  auto bom = instrument_from_json_text("\xEF\xBB\xBF{\"symbol\": \"A\", \"precision\": 2}");
  ASSERT_TRUE(bom.has_value()) << error_of(bom);
  EXPECT_EQ(bom->symbol, "A");
  EXPECT_EQ(bom->precision, 2);
  // Columns count bytes, so the three-byte mark moves the end of 1.5 from column 17 to column 20.
  EXPECT_EQ(error_of(instrument_from_json_text("\xEF\xBB\xBF{\"precision\": 1.5}")),
            "invalid type: floating point `1.5`, expected i32 at line 1 column 20");

  // Truncated text and empty text both fail instead of giving an empty record.
  EXPECT_FALSE(instrument_from_json_text("{\"symbol\": ").has_value());
  EXPECT_FALSE(instrument_from_json_text("").has_value());
  // From text too, the array form fills fields by position; symbol is the second.
  auto arr = instrument_from_json_text(R"(["7", "S"])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->symbol, "S");
  EXPECT_EQ(error_of(instrument_from_json_text("true"))
                .rfind("invalid type: boolean `true`, expected struct Instrument at line 1", 0),
            0u);
}

// With several wrong fields the error names the first one met: in the text's order when a record
// is read from text, in byte order of the keys when read from a dynamic value (which keeps its
// keys sorted). The objects are built so that neither order is the declared field order.
TEST(RecordReading, FirstWrongFieldWins) {
  // Declared order: symbol (2nd) before lotSize (13th) before open (15th); byte order: lotSize,
  // open, symbol; text order: open, symbol, lotSize.
  const std::string instrument = R"({"open": "x", "symbol": 1, "lotSize": "y"})";
  // Text reading meets open first, at column 12 (the closing quote of "x").
  EXPECT_EQ(error_of(instrument_from_json_text(instrument)),
            "invalid type: string \"x\", expected a boolean at line 1 column 12");
  // A dynamic value holds its keys in byte order, so lotSize fails first.
  EXPECT_EQ(error_of(instrument_from_json(j(instrument))),
            "invalid type: string \"y\", expected f64");

  struct Case {
    const char* json;
    const char* error;
  };
  const Case orders[] = {
      // Declared: version, side, legs; byte order: legs, side, version.
      {R"({"side": 5, "version": "1", "legs": true})",
       "invalid type: boolean `true`, expected a sequence"},
      {R"({"version": "1", "side": 5})", "invalid type: integer `5`, expected a string"},
  };
  // In the first case legs sorts before side and version. In the second, side sorts before
  // version, although version comes first in the text.
  for (const auto& c : orders) EXPECT_EQ(error_of(order_from_json(j(c.json))), c.error) << c.json;
}

TEST(AccountMetricsJson, NullObjectAndArrayForms) {
  // Null gives a successful, empty result, as with the position key.
  auto none = account_metrics_from_json(j("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);

  auto only_equity = account_metrics_from_json(j(R"({"equity":1000.5})"));
  ASSERT_TRUE(only_equity.has_value());
  AccountMetrics expected;
  expected.equity = 1000.5;
  EXPECT_EQ(*only_equity, expected);

  // The array form fills availableFunds, openPl and equity in that order; fields past the end stay
  // none.
  auto three = account_metrics_from_json(j("[1, 2, 3]"));
  ASSERT_TRUE(three.has_value() && three->has_value());
  EXPECT_EQ((*three)->availableFunds, 1.0);
  EXPECT_EQ((*three)->openPl, 2.0);
  EXPECT_EQ((*three)->equity, 3.0);
  EXPECT_EQ((*three)->initialMargin, std::nullopt);

  EXPECT_EQ(error_of(account_metrics_from_json(j(R"({"equity":"1000.5"})"))),
            "invalid type: string \"1000.5\", expected f64");
  // Thirteen elements are too many for the array form, while three are taken.
  EXPECT_EQ(error_of(account_metrics_from_json(j("[1,2,3,4,5,6,7,8,9,10,11,12,13]"))),
            "invalid length 13, expected fewer elements in array");
  EXPECT_EQ(error_of(account_metrics_from_json(j("7"))),
            "invalid type: integer `7`, expected struct AccountMetrics");
}

}  // namespace
}  // namespace kv

// SHORT_LOCATE_* messages: destinations, orders and the four update types.

#include <gtest/gtest.h>

#include <chrono>

#include "model/lenient.hpp"
#include "ws_test_support.hpp"

namespace kv {
namespace {

using test::as;
using test::decode_envelope;
using test::json_of;
using Status = ShortLocateStatus;

// Builds an envelope with no accountId around a verbatim body text.
WsMessage decode(const std::string& type, const std::string& body) {
  return decode_envelope(R"({"type":")" + type + R"(","body":)" + body + "}");
}

// Current time as text via epoch_ms_to_text, counted in whole milliseconds since the epoch.
std::string now_text() {
  return epoch_ms_to_text(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

// The "now" stamp must lie between two readings of the clock (same text form, so text order
// is time order).
void expect_now(const std::string& stamp, const std::string& before) {
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, now_text());
}

TEST(WsShortLocateDestinations, ReadsCodes) {
  // Codes keep their order and their duplicates. An empty object or empty array gives no codes,
  // and in the array form the first element holds the code list.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"destinationCodes":["B","A","B"]})", {"B", "A", "B"}},
      {"{}", {}},
      {"[]", {}},
      {R"([["X"]])", {"X"}},
  };
  for (const auto& [body, codes] : cases) {
    SCOPED_TRACE(body);
    WsMessage m = decode("SHORT_LOCATE_DESTINATIONS", body);
    auto* d = as<WsMessage::ShortLocateDestinations>(m);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->codes, codes);
  }
}

TEST(WsShortLocateOrders, ConvertsEveryElement) {
  // Taken before decoding, so any stamp the decoder fills with the current time must fall between
  // this reading and a later one.
  const std::string before = now_text();
  // The first order fills every field. orderId -12 turns into the text -12, createdTime 1000
  // becomes one second past the epoch, and provider becomes destination. Its offer takes
  // offerQuantity 100, offerPrice 0.05 and totalPrice 5. The other orders test defaults: only an
  // id, a zero offered quantity, a lowercase state, and createdTime 0.
  WsMessage m = decode("SHORT_LOCATE_ORDER", R"([
      {"orderId":-12,"accountId":"A","accountCode":"C","createdTime":1000,"state":"LOCATE_FILLED",
       "symbol":"AAPL","requestedQuantity":200,"offerQuantity":100,"filledQuantity":0,
       "offerPrice":0.05,"fillPrice":0,"totalPrice":5,"provider":"LOC1","expiresIn":0,
       "rejectReason":null},
      {"orderId":7},
      {"orderId":8,"offerQuantity":0,"offerPrice":5,"expiresIn":2000,"createdTime":-5},
      {"orderId":9,"offerQuantity":3,"expiresIn":2000,"state":"rejected"},
      {"orderId":10,"createdTime":0}])");
  auto* orders = as<WsMessage::ShortLocateOrders>(m);
  ASSERT_NE(orders, nullptr);
  ASSERT_EQ(orders->requests.size(), 5u);

  const ShortLocateRequest& a = orders->requests[0];
  EXPECT_EQ(a.id, "-12");
  EXPECT_EQ(a.symbol, "AAPL");
  EXPECT_EQ(a.destination, "LOC1");
  EXPECT_EQ(a.createdTime, "1970-01-01T00:00:01Z");
  EXPECT_EQ(a.requestedQuantity, 200);
  EXPECT_EQ(a.status, Status::Accepted);
  ASSERT_TRUE(a.offer.has_value());
  // expiresIn 0 counts as no time, giving empty text instead of a stamp.
  EXPECT_EQ(a.offer->expiresAt, "");
  EXPECT_EQ(a.offer->availableQuantity, 100);
  EXPECT_EQ(a.offer->ratePerShare, 0.05);
  EXPECT_EQ(a.offer->totalCost, 5.0);

  const ShortLocateRequest& b = orders->requests[1];  // only the id
  EXPECT_EQ(b.id, "7");
  EXPECT_EQ(b.symbol, "");
  EXPECT_EQ(b.destination, "");
  EXPECT_FALSE(b.offer.has_value());
  EXPECT_EQ(b.requestedQuantity, 0);
  // With no state the status falls back to Pending.
  EXPECT_EQ(b.status, Status::Pending);
  expect_now(b.createdTime, before);

  EXPECT_FALSE(orders->requests[2].offer.has_value());  // no quantity offered, no offer
  expect_now(orders->requests[2].createdTime, before);  // negative time: now

  const ShortLocateRequest& d = orders->requests[3];
  ASSERT_TRUE(d.offer.has_value());
  // expiresIn 2000 is read as milliseconds since the epoch rather than added to the creation time,
  // giving two seconds past the epoch.
  EXPECT_EQ(d.offer->expiresAt, "1970-01-01T00:00:02Z");
  EXPECT_EQ(d.status, Status::Pending);  // case counts

  expect_now(orders->requests[4].createdTime, before);  // 0 is no time either
}

TEST(WsShortLocateOrders, StateTexts) {
  // Order states map by exact text. DECLINED, an empty text and the lowercase expired all fall
  // back to Pending, although update messages map DECLINED to Declined.
  const std::pair<const char*, Status> cases[] = {
      {"PRICE_INQUIRED", Status::Pending},
      {"LOCATE_OFFER_RECEIVED", Status::Quoted},
      {"LOCATE_OFFER_ACCEPTED", Status::Accepted},
      {"LOCATE_FILLED", Status::Accepted},
      {"REJECTED", Status::Failed},
      {"EXPIRED", Status::Expired},
      {"DECLINED", Status::Pending},
      {"", Status::Pending},
      {"expired", Status::Pending},
  };
  for (const auto& [state, status] : cases) {
    SCOPED_TRACE(state);
    WsMessage m =
        decode("SHORT_LOCATE_ORDER", std::string(R"([{"orderId":1,"state":")") + state + "\"}]");
    auto* orders = as<WsMessage::ShortLocateOrders>(m);
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->requests.at(0).status, status);
  }
}

TEST(WsShortLocateUpdates, StatusTextsForAllFourTypes) {
  // Each text is tried with all four update types, so they must agree on one status table.
  // Matching is case sensitive, and unknown texts become Pending.
  const std::pair<const char*, Status> cases[] = {
      {"PENDING", Status::Pending},
      {"SUBMITTED", Status::Pending},
      {"PROCESSING", Status::Pending},
      {"QUOTED", Status::Quoted},
      {"OFFER", Status::Quoted},
      {"AVAILABLE", Status::Quoted},
      {"ACCEPTED", Status::Accepted},
      {"FILLED", Status::Accepted},
      {"CONFIRMED", Status::Accepted},
      {"DECLINED", Status::Declined},
      {"REJECTED_BY_USER", Status::Declined},
      {"EXPIRED", Status::Expired},
      {"TIMEOUT", Status::Expired},
      {"FAILED", Status::Failed},
      {"REJECTED", Status::Failed},
      {"ERROR", Status::Failed},
      {"rejected", Status::Pending},
      {"SOMETHING", Status::Pending},
  };
  for (const char* type :
       {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS", "SHORT_LOCATE_REQUEST"})
    for (const auto& [text, status] : cases) {
      SCOPED_TRACE(std::string(type) + " " + text);
      WsMessage m = decode(type, std::string(R"({"id":"R1","status":")") + text + "\"}");
      auto* u = as<WsMessage::ShortLocateUpdate>(m);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->request.status, status);
    }
  // A null status is accepted and reads as Pending rather than failing the message.
  WsMessage m = decode("SHORT_LOCATE_UPDATE", R"({"id":"R1","status":null})");
  auto* u = as<WsMessage::ShortLocateUpdate>(m);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->request.status, Status::Pending);
}

TEST(WsShortLocateUpdates, UpdateRules) {
  // created is either an exact expected text (possibly empty) or none, meaning the stamp must be
  // the current time.
  struct Case {
    const char* body;
    std::string id, symbol, destination;
    std::int64_t requested;
    std::optional<ShortLocateOffer> offer;
    std::optional<std::string> created;  // none: the current time
  };
  // Quantity 50 with rate 0.02 makes an offer costing 1.0, while quantity alone makes none.
  // quantity fills requestedQuantity unless that is given, as the 10 beside quantity 99 shows.
  // availableQuantity 100 outranks quantity for the offer, giving total 50.0 at rate 0.5.
  // requestId stands in for a missing id. id, ratePerShare, totalCost and expiresAt outrank
  // requestId, rate, the computed cost and expirationTime. The positional form puts
  // requestedQuantity fourth.
  const Case cases[] = {
      {R"({"id":"R1","quantity":50,"rate":0.02})", "R1", "", "", 50,
       ShortLocateOffer{"", 50, 0.02, 1.0}, std::nullopt},
      {R"({"id":"R1","quantity":50})", "R1", "", "", 50, std::nullopt, std::nullopt},
      {R"({"requestId":"Q7","symbol":"AAPL","destination":"D","requestedQuantity":10,
          "quantity":99,"availableQuantity":100,"rate":0.5,"createdTime":0})",
       "Q7", "AAPL", "D", 10, ShortLocateOffer{"", 100, 0.5, 50.0}, "1970-01-01T00:00:00Z"},
      {R"({"id":"R1","requestId":"Q7","ratePerShare":0.1,"rate":9,"totalCost":3.5,
          "expiresAt":"soon","expirationTime":1000,"createdTime":-1000})",
       "R1", "", "", 0, ShortLocateOffer{"soon", 0, 0.1, 3.5}, "1969-12-31T23:59:59Z"},
      {R"({"id":"R1","availableQuantity":4,"expirationTime":2000,"createdTime":-1})", "R1", "", "",
       0, ShortLocateOffer{"1970-01-01T00:00:02Z", 4, 0.0, 0.0}, ""},
      {R"(["R2","Q",null,5])", "R2", "", "", 5, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string before = now_text();
    WsMessage m = decode("SHORT_LOCATE_QUOTE", c.body);
    auto* u = as<WsMessage::ShortLocateUpdate>(m);
    ASSERT_NE(u, nullptr);
    const ShortLocateRequest& r = u->request;
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.symbol, c.symbol);
    EXPECT_EQ(r.destination, c.destination);
    EXPECT_EQ(r.requestedQuantity, c.requested);
    EXPECT_EQ(r.offer, c.offer);
    // createdTime 0 gives the epoch here, unlike orders where it means now. -1000 gives one second
    // before the epoch, while -1 gives empty text.
    if (c.created)
      EXPECT_EQ(r.createdTime, *c.created);
    else
      expect_now(r.createdTime, before);
  }
}

TEST(WsShortLocate, MalformedBodiesAreUnhandled) {
  // One bad field anywhere fails the whole message. That covers a number where text is wanted,
  // text where a number is, a fractional quantity, and positional orders with 0 or 16 elements. An
  // update also needs an id or requestId that is a string.
  const std::pair<const char*, const char*> cases[] = {
      {"SHORT_LOCATE_DESTINATIONS", R"(["A","B"])"},  // first element would be the whole list
      {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"},
      {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["A",1]})"},
      {"SHORT_LOCATE_DESTINATIONS", "null"},
      {"SHORT_LOCATE_ORDER", R"([{"orderId":1},{"symbol":"A"}])"},  // no orderId
      {"SHORT_LOCATE_ORDER", R"([{"orderId":"1"}])"},
      {"SHORT_LOCATE_ORDER", R"([{"orderId":null}])"},
      {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"symbol":null}])"},  // null only for rejectReason
      {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"offerPrice":"5"}])"},
      {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"fillPrice":null}])"},
      {"SHORT_LOCATE_ORDER", R"([{"orderId":1,"rejectReason":5}])"},
      {"SHORT_LOCATE_ORDER", R"([[]])"},
      {"SHORT_LOCATE_ORDER", "[[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]]"},
      {"SHORT_LOCATE_ORDER", R"({"orderId":1})"},
      {"SHORT_LOCATE_UPDATE", R"({"id":5})"},  // a numeric id fails
      {"SHORT_LOCATE_STATUS", R"({"id":"R","quantity":1.5})"},
      {"SHORT_LOCATE_REQUEST", R"({"id":"R","message":7})"},
      {"SHORT_LOCATE_QUOTE", R"({"symbol":"AAPL"})"},  // neither id nor requestId
      {"SHORT_LOCATE_QUOTE", R"({"id":null,"requestId":null})"},
      {"SHORT_LOCATE_UPDATE", "null"},
  };
  for (const auto& [type, body] : cases) {
    SCOPED_TRACE(std::string(type) + " " + body);
    WsMessage m = decode(type, body);
    auto* u = as<WsMessage::Unhandled>(m);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, type);
    // Compared against the parsed source text, so the Unhandled body is exactly what was sent.
    EXPECT_EQ(u->body, json_of(body));
  }
}

}  // namespace
}  // namespace kv

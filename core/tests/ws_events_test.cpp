// Decoded push messages to broker events, and whole frames folded into a BrokerState.

#include <gtest/gtest.h>

#include "dxtrade/push_connect.hpp"
#include "model/debug.hpp"
#include "model/state.hpp"
#include "ws_test_support.hpp"

namespace kv {
namespace {

using test::frame_events;
using test::json_of;

// Returns the event's payload as P, or records a failure naming the variant index and returns a
// default-built P, so one wrong event type fails the test without a null dereference. The static
// default is shared by every call for the same P.
template <class P>
const P& payload(const BrokerEvent& e) {
  const P* p = e.get_if<P>();
  if (!p) ADD_FAILURE() << "unexpected event index " << e.payload.index();
  static const P empty{};
  return p ? *p : empty;
}

TEST(WsAccountConversion, IdTextAndFieldsUnchanged) {
  // Pairs of raw JSON id and expected text. A string loses its quotes, null becomes empty, numbers
  // and booleans keep their JSON spelling (12345.0 stays 12345.0), and an object is re-serialized
  // with sorted keys.
  const std::pair<const char*, const char*> ids[] = {
      {"12345", "12345"},     {R"("A-1")", "A-1"}, {"null", ""},
      {"12345.0", "12345.0"}, {"true", "true"},    {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
  };
  // SCOPED_TRACE names the raw id so a mismatch shows which row failed.
  for (const auto& [id, text] : ids) {
    SCOPED_TRACE(id);
    DxTradeAccount a;
    a.id = json_of(id);
    EXPECT_EQ(dxtrade_account_to_account(std::move(a)).id, text);
  }
  // Built positionally; the expected Account below takes the same values with the boolean moved to
  // the end, so each field must pass through unchanged.
  DxTradeAccount full{
      json_of(R"("A")"), "C", false, "CASH", std::vector<std::string>{"STOCK"}, "EUR"};
  const Account converted = dxtrade_account_to_account(full);
  EXPECT_EQ(converted,
            (Account{"A", "C", "CASH", std::vector<std::string>{"STOCK"}, "EUR", false}));
}

// Checks, per message type, which event kinds come out and how many, by comparing payload variant
// indices in order.
TEST(WsEvents, EachMessageGivesItsEvents) {
  struct Case {
    const char* frame;
    std::vector<std::size_t> event_indices;  // BrokerEvent payload variant indices
  };
  using P = BrokerEvent::Payload;
  // These names stand for positions in BrokerEvent::Payload and must follow the variant's order.
  const std::size_t accounts = 0, switched = 1, metrics = 2, orders = 3, positions = 4,
                    instruments = 5, price = 6, destinations = 7, locate = 8, routes = 9;
  // Pins one index to its alternative, so reordering the variant breaks the build here instead of
  // mislabelling the cases.
  static_assert(std::is_same_v<std::variant_alternative_t<6, P>, BrokerEvent::PriceUpdate>);
  // QUOTE and SHORT_LOCATE_ORDER give one event per entry, none for an empty list. TRADE gives a
  // price event, SUMMARY none. An unknown type gives nothing, and an ORDERS body that is an object
  // instead of a list fails to read and gives nothing.
  const Case cases[] = {
      {R"({"type":"ACCOUNTS","body":{}})", {accounts}},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A"}})", {switched}},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{}}})", {metrics}},
      {R"({"type":"ORDERS","body":[]})", {orders}},
      {R"({"type":"POSITIONS","body":[]})", {positions}},
      {R"({"type":"INSTRUMENTS","body":[]})", {instruments}},
      {R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B"},{"symbol":"C"}]})",
       {price, price, price}},
      {R"({"type":"QUOTE","body":[]})", {}},
      {R"({"type":"TRADE","body":[{"symbol":"A","last":1}]})", {price}},
      {R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":1}]})", {}},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})", {destinations}},
      {R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"R"}})", {locate}},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1},{"orderId":2}]})", {locate, locate}},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[]})", {}},
      {R"({"type":"BRNK_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{}}})", {routes}},
      {R"({"type":"NEWS","body":{"x":1}})", {}},
      {R"({"type":"ORDERS","body":{}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    std::vector<std::size_t> got;
    // Only the variant index is kept; payload contents are checked in the next test.
    for (const BrokerEvent& e : frame_events(c.frame)) got.push_back(e.payload.index());
    EXPECT_EQ(got, c.event_indices);
  }
}

// Checks that payload fields survive decoding and that events keep frame and entry order across
// several messages in one frame.
TEST(WsEvents, PayloadsArriveWholeAndInOrder) {
  auto events =
      frame_events(R"(5|{"type":"ACCOUNTS","body":{"currentAccount":{"id":7,"paperMoney":true},)"
                   R"("availableAccounts":[{"id":7},{"id":"B","paperMoney":false}]}}|)"
                   R"(9|{"type":"QUOTE","body":[{"symbol":"A","bid":1},{"symbol":"B","ask":2}]}|)"
                   R"(9|{"type":"SHORT_LOCATE_ORDER","body":[{"orderId":2},{"orderId":1}]})");
  // One ACCOUNTS event, two QUOTE entries and two SHORT_LOCATE_ORDER entries make 5.
  ASSERT_EQ(events.size(), 5u);
  const auto& a = payload<BrokerEvent::Accounts>(events[0]);
  ASSERT_TRUE(a.current.has_value());
  // A numeric account id of 7 becomes the text "7".
  EXPECT_EQ(a.current->id, "7");
  EXPECT_EQ(a.current->paperMoney, true);
  ASSERT_EQ(a.accounts.size(), 2u);
  EXPECT_EQ(a.accounts[0].id, "7");
  // A missing paperMoney stays unset instead of becoming false.
  EXPECT_FALSE(a.accounts[0].paperMoney.has_value());
  EXPECT_EQ(a.accounts[1].id, "B");
  EXPECT_EQ(payload<BrokerEvent::PriceUpdate>(events[1]).quote.symbol, "A");
  EXPECT_EQ(payload<BrokerEvent::PriceUpdate>(events[2]).quote.ask, 2.0);
  // Order ids 2 then 1 come out in message order, not sorted.
  EXPECT_EQ(payload<BrokerEvent::ShortLocateUpdate>(events[3]).request.id, "2");
  EXPECT_EQ(payload<BrokerEvent::ShortLocateUpdate>(events[4]).request.id, "1");

  // An empty account list still gives one Accounts event, with no accounts and no current account.
  auto empty = frame_events(R"({"type":"ACCOUNTS","body":{"availableAccounts":[]}})");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(payload<BrokerEvent::Accounts>(empty[0]).accounts.empty());
  EXPECT_FALSE(payload<BrokerEvent::Accounts>(empty[0]).current.has_value());
}

// An ORDERS message whose envelope names no account may carry several accounts' orders: each
// order goes with the account its record names; only one naming none falls back to the envelope's
// account, else to the current one (the empty tag).
TEST(WsEvents, OrdersGoWithTheAccountTheirRecordNames) {
  using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // 5010 and 5012 name ACC-1, 5011 names ACC-2, 5013 names none, and 5014's empty account counts
  // as naming none, so those two share the empty tag.
  const std::string mixed =
      R"([{"account":"ACC-1","orderId":5010},{"account":"ACC-2","orderId":5011},)"
      R"({"account":"ACC-1","orderId":5012},{"orderId":5013},{"account":"","orderId":5014}])";
  struct Case {
    std::string name;
    std::string envelope_account;  // the JSON member, or empty for none at all
    std::string body;
    Groups want;
  };
  // Groups appear in the order their first order appears. An empty list still gives one event,
  // tagged with the envelope's account or the empty tag.
  const Case cases[] = {
      {"null envelope",
       R"("accountId":null,)",
       mixed,
       {{"ACC-1", {"5010", "5012"}}, {"ACC-2", {"5011"}}, {"", {"5013", "5014"}}}},
      {"no envelope account",
       "",
       mixed,
       {{"ACC-1", {"5010", "5012"}}, {"ACC-2", {"5011"}}, {"", {"5013", "5014"}}}},
      {"envelope account, orders naming none",
       R"("accountId":"ACC-2",)",
       R"([{"orderId":1},{"orderId":2}])",
       {{"ACC-2", {"1", "2"}}}},
      {"envelope account, orders naming it or none",
       R"("accountId":"ACC-2",)",
       R"([{"orderId":1},{"account":"ACC-2","orderId":2}])",
       {{"ACC-2", {"1", "2"}}}},
      {"envelope account, an order naming another",
       R"("accountId":"ACC-2",)",
       R"([{"account":"ACC-1","orderId":1},{"orderId":2}])",
       {{"ACC-1", {"1"}}, {"ACC-2", {"2"}}}},
      {"one account named by every order",
       R"("accountId":null,)",
       R"([{"account":"ACC-1","orderId":1},{"account":"ACC-1","orderId":2}])",
       {{"ACC-1", {"1", "2"}}}},
      {"empty list, null envelope", R"("accountId":null,)", "[]", {{"", {}}}},
      {"empty list, envelope account", R"("accountId":"ACC-1",)", "[]", {{"ACC-1", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groups got;
    for (const BrokerEvent& e :
         frame_events(R"({"type":"ORDERS",)" + c.envelope_account + R"("body":)" + c.body + "}")) {
      const auto& orders = payload<BrokerEvent::Orders>(e);
      got.emplace_back(orders.account_id, std::vector<std::string>{});
      // "?" marks an order that has no id.
      for (const Order& o : orders.orders) got.back().second.push_back(o.orderId.value_or("?"));
    }
    EXPECT_EQ(got, c.want);
  }

  // Folded into the connect's state: the current account's orders (those naming it and those
  // naming none) make its list together; another account's never show, but are kept aside for
  // the log.
  struct Folded {
    std::string current;
    std::vector<std::string> shown;
    Groups others;
  };
  // ACC-3 is named by no order, so only the unnamed 5013 and 5014 are shown for it and both named
  // groups go aside.
  for (const Folded& c :
       {Folded{"ACC-1", {"5010", "5012", "5013", "5014"}, {{"ACC-2", {"5011"}}}},
        Folded{"ACC-2", {"5011", "5013", "5014"}, {{"ACC-1", {"5010", "5012"}}}},
        Folded{"ACC-3", {"5013", "5014"}, {{"ACC-1", {"5010", "5012"}}, {"ACC-2", {"5011"}}}}}) {
    SCOPED_TRACE(c.current);
    BrokerState state;
    Account account;
    account.id = c.current;
    // The state must know its current account before the orders arrive; otherwise they would be
    // buffered instead of split.
    state.apply(BrokerEvent::Accounts{{account}, account});
    OrdersByAccount others;
    for (WsMessage& m :
         decode_ws_frame(R"({"type":"ORDERS","accountId":null,"body":)" + mixed + "}").messages)
      apply_ws_message(state, std::move(m), &others);
    std::vector<std::string> shown;
    for (const Order& o : state.orders) shown.push_back(o.orderId.value_or("?"));
    EXPECT_EQ(shown, c.shown);
    Groups aside;
    for (const auto& [owner, orders] : others) {
      aside.emplace_back(owner, std::vector<std::string>{});
      for (const Order& o : orders) aside.back().second.push_back(o.orderId.value_or("?"));
    }
    EXPECT_EQ(aside, c.others);
  }
}

// Orders the snapshot hears for an account before the account list, or for the account a later
// list leaves, are kept aside for the log rather than dropped; a later list of the same account
// replaces the one kept.
TEST(WsEvents, SnapshotKeepsAsideTheOrdersOfAccountsNotShown) {
  // Three ORDERS messages arrive before ACCOUNTS; afterwards A-3 gets 32 and 33 in place of 31,
  // and A-1 gets 12 in place of 11.
  const char* frames[] = {
      R"({"type":"ORDERS","accountId":"A-2","body":[{"orderId":21}]})",
      R"({"type":"ORDERS","accountId":"A-1","body":[{"orderId":11}]})",
      R"({"type":"ORDERS","accountId":"A-3","body":[{"orderId":31}]})",
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A-1"},"availableAccounts":[{"id":"A-1"},{"id":"A-2"},{"id":"A-3"}]}})",
      R"({"type":"ORDERS","accountId":"A-3","body":[{"orderId":32},{"orderId":33}]})",
      R"({"type":"ORDERS","accountId":"A-1","body":[{"orderId":12}]})",
  };
  BrokerState state;
  OrdersByAccount others;
  for (const char* frame : frames)
    for (WsMessage& m : decode_ws_frame(frame).messages)
      apply_ws_message(state, std::move(m), &others);
  auto ids = [](const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const Order& o : orders) out.push_back(o.orderId.value_or("?"));
    return out;
  };
  // Only A-1 is current, so its latest list, 12, is shown and 11 is gone.
  EXPECT_EQ(ids(state.orders), std::vector<std::string>{"12"});
  // Arrival of the account list empties the buffer.
  EXPECT_TRUE(state.buffered_orders.empty());
  // A-2 and A-3 are in the list but not current, so their orders are kept aside; A-1 has none
  // there.
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(ids(others.at("A-2")), std::vector<std::string>{"21"});
  // The later A-3 list replaced 31.
  EXPECT_EQ(ids(others.at("A-3")), (std::vector<std::string>{"32", "33"}));

  // A list naming another account current leaves A-1's last list aside.
  for (
      WsMessage& m :
      decode_ws_frame(
          R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A-2"},"availableAccounts":[{"id":"A-1"},{"id":"A-2"}]}})")
          .messages)
    apply_ws_message(state, std::move(m), &others);
  // Orders kept aside for A-2 are not moved back into the shown list when A-2 becomes current.
  EXPECT_TRUE(state.orders.empty());
  EXPECT_EQ(ids(others.at("A-1")), std::vector<std::string>{"12"});
}

// A POSITIONS message whose envelope names no account is split by the accounts its records name
// only when every record names one; otherwise it stays one event (each event replaces a list, so
// one account never gets two from one message).
TEST(WsEvents, PositionsGoWithTheirRecordsAccountOnlyWhenEveryRecordNamesOne) {
  using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;  // account, uids
  // Every record names an account: p1 and p3 name ACC-1, p2 names ACC-2.
  const std::string named =
      R"([{"uid":"p1","accountId":"ACC-1"},{"uid":"p2","accountId":"ACC-2"},)"
      R"({"uid":"p3","accountId":"ACC-1"}])";
  struct Case {
    std::string name;
    std::string envelope_account;  // the JSON member, or empty for none at all
    std::string body;
    Groups want;
  };
  // A record with a missing, null or empty account keeps the whole message as one event under the
  // empty tag. An envelope account wins over the records' own accounts, and an empty list gives
  // one event.
  const Case cases[] = {
      {"null envelope, every record named",
       R"("accountId":null,)",
       named,
       {{"ACC-1", {"p1", "p3"}}, {"ACC-2", {"p2"}}}},
      {"no envelope account, every record named",
       "",
       named,
       {{"ACC-1", {"p1", "p3"}}, {"ACC-2", {"p2"}}}},
      {"null envelope, one account named by every record",
       R"("accountId":null,)",
       R"([{"uid":"p1","accountId":"ACC-2"},{"uid":"p2","accountId":"ACC-2"}])",
       {{"ACC-2", {"p1", "p2"}}}},
      {"null envelope, a record naming none",
       R"("accountId":null,)",
       R"([{"uid":"p1","accountId":"ACC-2"},{"uid":"p2"}])",
       {{"", {"p1", "p2"}}}},
      {"no envelope account, a record with a null or empty account",
       "",
       R"([{"uid":"p1","accountId":"ACC-2"},{"uid":"p2","accountId":null},)"
       R"({"uid":"p3","accountId":""}])",
       {{"", {"p1", "p2", "p3"}}}},
      {"null envelope, no record named", R"("accountId":null,)", R"([{"uid":"p1"}])",
       {{"", {"p1"}}}},
      {"envelope account, records naming others",
       R"("accountId":"ACC-1",)",
       R"([{"uid":"p1","accountId":"ACC-2"},{"uid":"p2"}])",
       {{"ACC-1", {"p1", "p2"}}}},
      {"empty list, null envelope", R"("accountId":null,)", "[]", {{"", {}}}},
      {"empty list, no envelope account", "", "[]", {{"", {}}}},
      {"empty list, envelope account", R"("accountId":"ACC-1",)", "[]", {{"ACC-1", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groups got;
    for (const BrokerEvent& e : frame_events(R"({"type":"POSITIONS",)" + c.envelope_account +
                                             R"("body":)" + c.body + "}")) {
      const auto& positions = payload<BrokerEvent::Positions>(e);
      got.emplace_back(positions.account_id, std::vector<std::string>{});
      // "?" marks a position that has no uid.
      for (const Position& p : positions.positions) got.back().second.push_back(p.uid.value_or("?"));
    }
    EXPECT_EQ(got, c.want);
  }
}

// A snapshot as the server sends it, folded into a state: data that arrives before the account
// list is buffered and then applied, quotes and trades merge, summaries change nothing.
TEST(WsEvents, SnapshotFramesBuildTheState) {
  // The first frame is only a length and an id and gives no events. POSITIONS, ORDERS and metrics
  // for A-1 come before the account list, so they are buffered and applied once ACCOUNTS names A-1
  // current.
  const char* frames[] = {
      R"(36|0123abcd-4567-89ef-ABCD-0123456789ab|)",
      R"(99|{"type":"INSTRUMENTS","body":[{"id":4711,"symbol":"AAPL"}]})",
      R"(99|{"type":"POSITIONS","accountId":"A-1","body":[{"positionKey":{"instrumentId":4711},"quantity":5}]})",
      R"(99|{"type":"ORDERS","accountId":"A-1","body":[{"orderId":1,"quantity":-2,"timeInForce":"DAY"}]})",
      R"(99|{"type":"ACCOUNT_METRICS","accountId":"A-1","body":{"allMetrics":{"equity":1000}}})",
      R"(99|{"type":"ACCOUNTS","body":{"currentAccount":{"id":"A-1","paperMoney":true},"availableAccounts":[{"id":"A-1"}]}})",
      R"(9|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5,"ask":1.6,"markPrice":1.55,"date":1000}]}|9|{"type":"TRADE","body":[{"symbol":"AAPL","last":1.7,"time":2000}]})",
      R"(9|{"type":"SUMMARY","body":[{"symbol":"AAPL","dayHigh":9}]})",
      R"(9|{"type":"BRNK_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A-1":{"STOCK":"SMART"}}}})",
  };
  BrokerState state;
  for (const char* frame : frames)
    for (BrokerEvent& e : frame_events(frame)) state.apply(std::move(e));

  ASSERT_EQ(state.current_account_id(), "A-1");
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  ASSERT_EQ(state.orders.size(), 1u);
  // The order's quantity is -2, and a negative quantity shows as side SELL.
  EXPECT_EQ(state.orders[0].side, "SELL");
  EXPECT_EQ(state.orders[0].tif, "DAY");
  // The order names no account itself, so it takes the envelope's A-1.
  EXPECT_EQ(state.orders[0].account, "A-1");
  ASSERT_TRUE(state.metrics.has_value());
  EXPECT_EQ(state.metrics->equity, 1000.0);
  // One entry merges both messages: bid and ask come from QUOTE, last from TRADE, and the trade's
  // time 2000 replaces the quote's date 1000.
  const Quote& q = state.quotes.at("AAPL");
  EXPECT_EQ(q.bid, 1.5);
  EXPECT_EQ(q.ask, 1.6);
  EXPECT_EQ(q.last, 1.7);
  EXPECT_EQ(q.time, 2000);
  // SUMMARY adds no quote and changes none.
  EXPECT_EQ(state.quotes.size(), 1u);
  EXPECT_EQ(state.default_routes.at("A-1").at("STOCK"), "SMART");
}

// Without the debug switch, nothing of the decoder reaches standard error, failures included.
TEST(WsEvents, SilentWithoutDebugSwitch) {
  // This executable runs without the debug switch, unlike the one for the "[ws]" lines.
  ASSERT_FALSE(debug_enabled());
  testing::internal::CaptureStderr();
  (void)frame_events(
      R"(5|{"type":"ORDERS","body":[{"side":5}]}|garbage|{"x":1,"x":2}|)"
      R"({"type":"SHORT_LOCATE_ORDER","body":[]}|{"type":"SHORT_LOCATE_QUOTE","body":{}}|)"
      R"({"type":"BRNK_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{}}}|)"
      R"({"type":"ACCOUNT_SWITCHED"}|{"type":"POSITIONS","body":[]}|{"type":"NOPE"})");
  // The frame holds a bad order body, an unreadable piece, a duplicate field, empty and unreadable
  // short-locate bodies, empty routes, a switch without body and an unknown type, and none of them
  // may write anything.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kv

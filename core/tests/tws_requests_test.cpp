// What the client puts on the wire for each request, as the fake gateway decodes it.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tws_test_support.hpp"

namespace kv::tws {
namespace {

using fake::FakeTws;
using testing::connect_to;
using testing::joined;

// LMT BUY 100 AAPL DAY for DU123 as order 42: all 115 fields, unset values as empty fields.
const char* const kLimitOrder =
    "3|42|0|AAPL|STK||0|||SMART||USD|||||BUY|100|LMT|150.25||DAY||DU123||0||1|0|0|0|0|0|0|0||0||||"
    "||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0|||"
    "|0||";

// kLimitOrder spells out all 115 fields of message 3 for this order, with unset values as empty
// fields. Index 2 is the conId, sent as 0 for a plain stock, and 23 is the account.
TEST(TwsRequests, PlaceOrderSendsEveryFieldAtItsDefault) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);

  Order limit;
  limit.action = "BUY";
  limit.totalQuantity = 100;
  limit.orderType = "LMT";
  limit.lmtPrice = 150.25;
  limit.tif = "DAY";
  limit.account = "DU123";
  ASSERT_TRUE(client->place_order(42, Contract::stock("AAPL"), limit));
  // Each wait takes the next captured request with id 3, so the second wait below returns the
  // second order.
  auto sent = fake.wait_for_request(3);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->fields.size(), 115u);
  EXPECT_EQ(joined(sent->fields), kLimitOrder);

  // A market order differs only in action, quantity, type, limit price and time in force.
  Order market = limit;
  market.action = "SELL";
  market.totalQuantity = 10;
  market.orderType = "MKT";
  market.lmtPrice.reset();
  market.tif = "GTC";
  ASSERT_TRUE(client->place_order(42, Contract::stock("AAPL"), market));
  sent = fake.wait_for_request(3);
  ASSERT_TRUE(sent);
  // Order fields sit at fixed indices: 16 action, 17 quantity, 18 type, 19 limit price, 21 time in
  // force. A reset lmtPrice is sent as an empty field.
  auto expected = testing::split_bar(kLimitOrder);
  expected[16] = "SELL";
  expected[17] = "10";
  expected[18] = "MKT";
  expected[19] = "";
  expected[21] = "GTC";
  EXPECT_EQ(sent->fields, expected);
}

TEST(TwsRequests, QuantitiesAndPricesArePlainDecimals) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  struct Case {
    double quantity;
    double price;
    const char* quantity_text;
    const char* price_text;
  };
  // Numbers are written in shortest round-trip decimal form without exponent notation. 1e7 is sent
  // as "10000000", and 0.1 + 0.2 keeps all its digits as "0.30000000000000004".
  for (const Case& c : {Case{0.5, 0.0001, "0.5", "0.0001"}, Case{1e7, 1234.5, "10000000", "1234.5"},
                        Case{3, 0.1 + 0.2, "3", "0.30000000000000004"}}) {
    Order o;
    o.action = "BUY";
    o.totalQuantity = c.quantity;
    o.orderType = "LMT";
    o.lmtPrice = c.price;
    o.tif = "DAY";
    ASSERT_TRUE(client->place_order(1, Contract::stock("X"), o));
    auto sent = fake.wait_for_request(3);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->fields[17], c.quantity_text);
    EXPECT_EQ(sent->fields[19], c.price_text);
  }
}

TEST(TwsRequests, TextWithNulOrNonFiniteNumbersIsRefusedBeforeSending) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  Order o;
  o.action = "BUY";
  o.totalQuantity = 1;
  o.orderType = "MKT";
  o.tif = "DAY";
  // An embedded NUL would act as a field terminator on the wire, so the request must be refused
  // with an error naming NUL.
  o.account = std::string("DU1\0X", 5);
  auto refused = client->place_order(1, Contract::stock("AAPL"), o);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("NUL"), std::string::npos);

  o.account = "DU1";
  o.totalQuantity = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(client->place_order(1, Contract::stock("AAPL"), o));

  EXPECT_FALSE(client->matching_symbols(std::string("A\0B", 3)));
  // "\xC3\x84" is the UTF-8 encoding of Ä, so the query is not plain ASCII.
  EXPECT_FALSE(client->matching_symbols("\xC3\x84PFEL"));  // non-ASCII: the gateway refuses it
  EXPECT_FALSE(client->subscribe_pnl(std::string("DU\0", 3)));
  // Nothing of the refused requests reached the gateway, and the connection still works.
  EXPECT_FALSE(fake.wait_for_request(3, std::chrono::milliseconds(100)));
  EXPECT_FALSE(fake.wait_for_request(81, std::chrono::milliseconds(10)));
  EXPECT_FALSE(fake.wait_for_request(92, std::chrono::milliseconds(10)));
  o.totalQuantity = 1;
  // A valid order going through afterwards shows the refusals left the connection's framing
  // intact.
  EXPECT_TRUE(client->place_order(1, Contract::stock("AAPL"), o));
  EXPECT_TRUE(fake.wait_for_request(3));
}

TEST(TwsRequests, SubscriptionsAndTheirCancels) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);

  int32_t summary_id = 0;
  {
    // The subscription lives only inside this scope. Leaving it must send the cancel (63) carrying
    // the same request id.
    auto summary = client->subscribe_account_summary("All", {"NetLiquidation", "TotalCashValue"});
    ASSERT_TRUE(summary);
    auto req = fake.wait_for_request(62);
    ASSERT_TRUE(req);
    // Five fields: id 62, version 1, request id, group, and the tags joined with commas.
    ASSERT_EQ(req->fields.size(), 5u);
    EXPECT_EQ(req->fields[1], "1");
    summary_id = std::stoi(req->fields[2]);
    EXPECT_EQ(req->fields[3], "All");
    EXPECT_EQ(req->fields[4], "NetLiquidation,TotalCashValue");
  }
  auto cancel_summary = fake.wait_for_request(63);
  ASSERT_TRUE(cancel_summary);
  EXPECT_EQ(cancel_summary->fields,
            (std::vector<std::string>{"63", "1", std::to_string(summary_id)}));

  int32_t pnl_id = 0;
  {
    auto pnl = client->subscribe_pnl("DU123");
    ASSERT_TRUE(pnl);
    auto req = fake.wait_for_request(92);
    ASSERT_TRUE(req);
    ASSERT_EQ(req->fields.size(), 4u);
    pnl_id = std::stoi(req->fields[1]);
    EXPECT_EQ(req->fields[2], "DU123");
    // The empty last field means no model code.
    EXPECT_EQ(req->fields[3], "");  // no model code
  }
  auto cancel_pnl = fake.wait_for_request(93);
  ASSERT_TRUE(cancel_pnl);
  EXPECT_EQ(cancel_pnl->fields, (std::vector<std::string>{"93", std::to_string(pnl_id)}));
  // Request ids are their own series, far from the order ids the gateway seeded.
  EXPECT_NE(summary_id, pnl_id);
  // Request ids start at one billion or above. next_order_id still returning 1 shows that taking
  // request ids used up no order ids.
  EXPECT_GE(summary_id, 1'000'000'000);
  EXPECT_EQ(client->next_order_id(), 1);

  {
    auto positions = client->request_positions();
    ASSERT_TRUE(positions);
    auto req = fake.wait_for_request(61);
    ASSERT_TRUE(req);
    // Dropping the positions stream likewise sends a cancel (64) with version 1.
    EXPECT_EQ(req->fields, (std::vector<std::string>{"61", "1"}));
  }
  auto cancel_positions = fake.wait_for_request(64);
  ASSERT_TRUE(cancel_positions);
  EXPECT_EQ(cancel_positions->fields, (std::vector<std::string>{"64", "1"}));

  {
    auto orders = client->request_all_open_orders();
    ASSERT_TRUE(orders);
    auto req = fake.wait_for_request(16);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->fields, (std::vector<std::string>{"16", "1"}));
  }
  {
    auto cancel = client->cancel_order(42);
    ASSERT_TRUE(cancel);
    auto req = fake.wait_for_request(4);
    ASSERT_TRUE(req);
    // A cancel carries version 1, the order id, and an empty last field.
    EXPECT_EQ(req->fields, (std::vector<std::string>{"4", "1", "42", ""}));
  }
}

TEST(TwsRequests, SymbolAndContractLookups) {
  FakeTws fake;
  // The handler echoes each request's id back. 81 gets a symbol reply with a count of 0, and 9
  // gets a 52 frame. Both lookups therefore get answers and can return.
  fake.on_request([](const fake::TwsRequest& r, FakeTws& f) {
    if (r.msg_id == 81) f.push({"79", r.fields[1], "0"});
    if (r.msg_id == 9) f.push({"52", "1", r.fields[2]});
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);

  ASSERT_TRUE(client->matching_symbols("AAP"));
  auto symbols = fake.wait_for_request(81);
  ASSERT_TRUE(symbols);
  ASSERT_EQ(symbols->fields.size(), 3u);
  EXPECT_EQ(symbols->fields[2], "AAP");

  ASSERT_TRUE(client->contract_details(Contract::stock("AAPL")));
  auto details = fake.wait_for_request(9);
  ASSERT_TRUE(details);
  auto fields = details->fields;
  ASSERT_EQ(fields.size(), 19u);
  // Field 2 holds the request id, which is not pinned here, so it is masked before the remaining
  // layout is compared.
  fields[2] = "<id>";
  EXPECT_EQ(joined(fields), "9|8|<id>|0|AAPL|STK||0|||SMART||USD|||0|||");
}

}  // namespace
}  // namespace kv::tws

namespace kv::tws {
namespace {

TEST(TwsRequests, ConcurrentWritersNeverInterleaveFramesOrShareOrderIds) {
  fake::FakeTwsOptions options;
  options.next_valid_id = 1000;
  fake::FakeTws fake(options);
  auto client = testing::connect_to(fake);
  ASSERT_TRUE(client);
  // Each thread tags its orders twice: by quantity (t + 1) and by a 200-character account of its
  // own letter. Every frame can then be traced to its thread.
  constexpr int kThreads = 4;
  constexpr int kOrdersEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Order o;
      o.action = "BUY";
      o.totalQuantity = t + 1;
      o.orderType = "MKT";
      o.tif = "DAY";
      // Frames this long are more likely to be written in several pieces, so writes that are not
      // serialised would interleave and corrupt them.
      o.account = std::string(200, static_cast<char>('A' + t));  // long frames split writes
      for (int i = 0; i < kOrdersEach; ++i) {
        EXPECT_TRUE(client->place_order(client->next_order_id(), Contract::stock("AAPL"), o));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (int i = 0; i < kThreads * kOrdersEach; ++i) {
    auto sent = fake.wait_for_request(3);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->fields.size(), 115u);
    // The quantity names the thread (1 is 'A', 2 is 'B', and so on). The account must be that
    // thread's letter throughout, so no other frame got spliced in.
    int t = std::stoi(sent->fields[17]) - 1;
    EXPECT_EQ(sent->fields[23], std::string(200, static_cast<char>('A' + t)));
    ids.insert(sent->fields[1]);
  }
  // 200 distinct ids means no two threads got the same order id from next_order_id.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kOrdersEach));
  // The set orders the ids as strings. With ids 1000 to 1199, all four digits long, that matches
  // numeric order, so the first element is the smallest id.
  EXPECT_EQ(*ids.begin(), "1000");
}

}  // namespace
}  // namespace kv::tws

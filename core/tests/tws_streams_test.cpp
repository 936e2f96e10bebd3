// Routing of the gateway's messages to streams, and how streams end: complete replies, gateway
// errors, time limits, released clients, lost connections, and broken frames.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tws_test_support.hpp"

namespace kv::tws {
namespace {

using fake::FakeTws;
using fake::FakeTwsOptions;
using fake::TwsRequest;
using testing::connect_to;
using Clock = std::chrono::steady_clock;

// The gateway's open-order message for order 42, written with bars and split into the field list
// the fake sends. Empty fields between bars are kept.
const std::vector<std::string> kOpenOrder42 = testing::split_bar(
    "5|42|265598|AAPL|STK||0|||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25||DAY||DU123||0||7|12345678"
    "90|0|0|0||||||||||||0||-1|0||||||0|0|0|0||0|0|0||0|0||0|||0|0||||||0|0|0|||||0|||0|0||0|0|"
    "Submitted||||||||||1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|||"
    "0|0|0|None|||||||0|||||0|0|0|0|2147483647||0|||||");

// Builds an order-status message for the given order id and status text. Only those two fields
// vary, so tests tell statuses apart by order id and text.
std::vector<std::string> status(int order_id, const std::string& text) {
  return {"3", std::to_string(order_id), text, "0", "100", "0", "1234567890", "0", "0", "7", "",
          "0"};
}

// The EXPECT records a readable failure before std::get throws bad_variant_access on a mismatched
// alternative.
template <class T, class V>
const T& as(const V& v) {
  EXPECT_TRUE(std::holds_alternative<T>(v));
  return std::get<T>(v);
}

TEST(TwsStreams, PositionsRowsThenEndAndOnlyOneRequestAtATime) {
  FakeTws fake;
  // The fake answers each positions request with two rows for different accounts, followed by the
  // end message.
  fake.on_request([](const TwsRequest& r, FakeTws& f) {
    if (r.msg_id != 61) return;
    f.push({"61", "3", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL",
            "NMS", "-10", "12.5"});
    f.push({"61", "3", "DU2", "8314", "IBM", "STK", "", "0.0", "", "", "NYSE", "USD", "IBM", "IBM",
            "0.5", "1.0E-4"});
    f.push({"62", "1"});
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);

  auto first = client->request_positions();
  ASSERT_TRUE(first);
  auto row = first->recv();
  ASSERT_TRUE(row);
  const auto& aapl = as<PositionRow>(*row);
  EXPECT_EQ(aapl.account, "DU1");
  EXPECT_EQ(aapl.contract.conId, 265598);
  EXPECT_EQ(aapl.contract.symbol, "AAPL");
  EXPECT_EQ(aapl.contract.exchange, "NASDAQ");
  EXPECT_EQ(aapl.position, -10);
  EXPECT_EQ(aapl.avgCost, 12.5);
  row = first->recv();
  ASSERT_TRUE(row);
  EXPECT_EQ(as<PositionRow>(*row).position, 0.5);
  // The gateway spelling 1.0E-4 must read as 0.0001. The comparison allows a few ulps.
  EXPECT_DOUBLE_EQ(as<PositionRow>(*row).avgCost, 1e-4);
  // The end arrives as an item, and the stream still holds the positions slot. The second request
  // below waits until this stream is destroyed.
  row = first->recv();
  ASSERT_TRUE(row);
  EXPECT_TRUE(std::holds_alternative<PositionsEnd>(*row));

  // A second caller waits for the first request to be released, then gets its own rows.
  auto started = Clock::now();
  // Assigning an error to the expected destroys the stream it held. That is the only thing that
  // frees the slot the second call waits on.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    first = std::unexpected(TwsError{"released"});
  });
  auto second = client->request_positions();
  releaser.join();
  ASSERT_TRUE(second);
  // At least 140 ms (150 ms less slack) shows the second call blocked until the release, instead
  // of failing or running alongside the first.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(140));
  ASSERT_TRUE(fake.wait_for_request(61));
  ASSERT_TRUE(fake.wait_for_request(61));  // the second request has reached the gateway too
  auto requests = fake.requests();
  std::vector<int> order;
  for (const auto& r : requests) {
    if (r.msg_id == 61 || r.msg_id == 64) order.push_back(r.msg_id);
  }
  // On the wire, a 64 from the release must come between the two positions requests.
  EXPECT_EQ(order, (std::vector<int>{61, 64, 61}));
  // The fake replies to each 61 the same way, so the second stream starts again with the DU1 row.
  row = second->recv();
  ASSERT_TRUE(row);
  EXPECT_EQ(as<PositionRow>(*row).account, "DU1");
}

// The fake never answers and the first stream stays held, so the second call can only end by
// giving up. The 2 s bound shows it does not wait for the held stream forever.
TEST(TwsStreams, SecondPositionsRequestGivesUpAtTheRequestLimit) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto held = client->request_positions();
  ASSERT_TRUE(held);
  auto started = Clock::now();
  auto second = client->request_positions();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "another positions request is still running");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

TEST(TwsStreams, AccountSummaryAndPnlDecodeTheirRows) {
  FakeTws fake;
  // Summary rows echo the request id from fields[2] of the request. The row tagged 999 belongs to
  // no subscription and must not reach this stream.
  fake.on_request([](const TwsRequest& r, FakeTws& f) {
    if (r.msg_id == 62) {
      f.push({"63", "1", r.fields[2], "DU1", "NetLiquidation", "100000.50", "USD"});
      f.push({"63", "1", "999", "DU1", "NetLiquidation", "1", "USD"});  // someone else's
      f.push({"64", "1", r.fields[2]});
    }
    if (r.msg_id == 92) {
      // P&L updates echo the request id from fields[1]. Values are spelled as the maximum double,
      // empty, or in exponent form.
      f.push({"94", r.fields[1], "-12.5", "1.7976931348623157E308", ""});
      f.push({"94", r.fields[1], "1.7976931348623157E308", "3.25", "1.0E2"});
    }
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);

  auto summary = client->subscribe_account_summary("All", {"NetLiquidation"});
  ASSERT_TRUE(summary);
  auto item = summary->recv();
  ASSERT_TRUE(item);
  const auto& row = as<AccountSummaryRow>(*item);
  EXPECT_EQ(row.account, "DU1");
  EXPECT_EQ(row.tag, "NetLiquidation");
  EXPECT_EQ(row.value, "100000.50");
  EXPECT_EQ(row.currency, "USD");
  // The foreign 999 row was dropped, so the item after the single row is already the end.
  item = summary->recv();
  ASSERT_TRUE(item);
  EXPECT_TRUE(std::holds_alternative<AccountSummaryEnd>(*item));

  auto pnl = client->subscribe_pnl("DU1");
  ASSERT_TRUE(pnl);
  auto first = pnl->recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dailyPnL, -12.5);
  // Unrealized and realized P&L are optional. The maximum-double and empty spellings both read as
  // unset.
  EXPECT_FALSE(first->unrealizedPnL);
  EXPECT_FALSE(first->realizedPnL);
  auto second = pnl->recv();
  ASSERT_TRUE(second);
  // Daily P&L is a plain number, so its maximum-double spelling reads as 0 rather than unset.
  EXPECT_EQ(second->dailyPnL, 0.0);
  EXPECT_EQ(second->unrealizedPnL, 3.25);
  // 1.0E2 reads as 100.
  EXPECT_EQ(second->realizedPnL, 100.0);
}

TEST(TwsStreams, GatewayErrorEndsOnlyItsOwnRequest) {
  FakeTws fake;
  fake.on_request([](const TwsRequest& r, FakeTws& f) {
    // For the BAD account the fake sends notice 2150 and then error 321, both tagged with that P&L
    // request's id. Only the second may end the stream.
    if (r.msg_id == 92 && r.fields[2] == "BAD") {
      f.push({"4", "2", r.fields[1], "2150", "a warning changes nothing", ""});
      f.push({"4", "2", r.fields[1], "321", "Error validating request", ""});
    }
    // Contract details and symbol searches each get one error, tagged with the id taken from the
    // field where each request carries it.
    if (r.msg_id == 9) f.push({"4", "2", r.fields[2], "200", "No security definition", ""});
    if (r.msg_id == 81) f.push({"4", "2", r.fields[1], "162", "query failed", ""});
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto good = client->subscribe_pnl("DU1");
  auto bad = client->subscribe_pnl("BAD");
  ASSERT_TRUE(good && bad);
  // The first recv already reports the end. The 2150 notice yields no item, and 321 puts its code
  // and text into the end reason.
  EXPECT_FALSE(bad->recv());
  ASSERT_TRUE(bad->end_reason());
  EXPECT_EQ(bad->end_reason()->text, "TWS error 321: Error validating request");
  // The good stream shares the client but not the request id, so it has nothing queued and is
  // still open.
  EXPECT_FALSE(good->try_recv());
  EXPECT_FALSE(good->ended());

  // For one-shot queries, a gateway error becomes the call's own error, with the same text format
  // as a stream's end reason.
  auto details = client->contract_details(Contract::stock("NOPE"));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().text, "TWS error 200: No security definition");
  auto symbols = client->matching_symbols("X");
  ASSERT_FALSE(symbols);
  EXPECT_EQ(symbols.error().text, "TWS error 162: query failed");
}

// The fake never replies, so each of the three requests ends only at the 400 ms request limit.
// Together that is at least 3 × 390 = 1170 ms with slack, and under 3 s.
TEST(TwsStreams, RepliesThatNeverComeEndAtTheRequestLimit) {
  FakeTws fake;  // answers nothing
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto started = Clock::now();
  auto details = client->contract_details(Contract::stock("AAPL"));
  ASSERT_FALSE(details);
  auto symbols = client->matching_symbols("AAPL");
  ASSERT_FALSE(symbols);
  auto orders = client->request_all_open_orders();
  ASSERT_TRUE(orders);
  // An open-orders reply that runs out of time ends with a reason, unlike the reasonless end after
  // the gateway's end message.
  EXPECT_FALSE(orders->recv());
  ASSERT_TRUE(orders->end_reason());
  auto elapsed = Clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(3 * 390));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  // The open-orders slot is free again.
  EXPECT_TRUE(client->request_all_open_orders());
}

// Cancels are answered by order id. Id 1 is confirmed with statuses and notices, id 2 is rejected
// with 10148, and any other id, such as 3, gets nothing.
TEST(TwsStreams, CancelReplyEndsOnRejectionOrAtItsLimit) {
  FakeTws fake;
  fake.on_request([](const TwsRequest& r, FakeTws& f) {
    if (r.msg_id != 4) return;
    int id = std::stoi(r.fields[2]);
    if (id == 1) {  // confirmed: the stream stays open for the status that follows
      f.push(status(1, "PendingCancel"));
      f.push({"4", "2", "1", "202", "Order Canceled - reason:", ""});
      f.push({"4", "2", "1", "399", "Order Message: warning", ""});
      f.push(status(1, "Cancelled"));
    } else if (id == 2) {  // rejected
      f.push(
          {"4", "2", "2", "10148", "OrderId 2 that needs to be cancelled cannot be cancelled", ""});
    }
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);

  auto confirmed = client->cancel_order(1);
  ASSERT_TRUE(confirmed);
  std::vector<std::string> seen;
  // The confirmed stream does not end after the cancel, so reading stops at four items instead of
  // waiting for an end.
  while (auto reply = confirmed->recv()) {
    if (auto* s = std::get_if<OrderStatus>(&*reply)) seen.push_back(s->status);
    if (auto* n = std::get_if<TwsNotice>(&*reply)) seen.push_back(std::to_string(n->code));
    if (seen.size() == 4) break;
  }
  // Notices 202 and 399 arrive as items in order between the two statuses, and neither ends the
  // stream.
  EXPECT_EQ(seen, (std::vector<std::string>{"PendingCancel", "202", "399", "Cancelled"}));

  auto rejected = client->cancel_order(2);
  ASSERT_TRUE(rejected);
  auto notice = rejected->recv();
  ASSERT_TRUE(notice);
  EXPECT_EQ(as<TwsNotice>(*notice).code, 10148);
  // Timed from the rejection's arrival, which a loaded machine may delay; the end follows it.
  auto started = Clock::now();
  // After the 10148 rejection the stream ends promptly and without a reason, so a rejected cancel
  // is a normal end.
  EXPECT_FALSE(rejected->recv());
  EXPECT_FALSE(rejected->end_reason());
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(200));

  auto silent = client->cancel_order(3);
  ASSERT_TRUE(silent);
  started = Clock::now();
  // With no answer, the stream ends at the 300 ms cancel limit. That is at least 290 ms allowing
  // for clock slack, and well under 2 s.
  EXPECT_FALSE(silent->recv());
  auto waited = Clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

// Used where a test reads the order-update stream and needs it to hold only what the test pushes.
FakeTwsOptions quiet() {
  FakeTwsOptions options;
  options.farm_notices = false;  // keeps the order-update subscription empty until a test pushes
  return options;
}

TEST(TwsStreams, OrderUpdatesCarryEveryOrderMessageAndTheOpenOrdersReplyToo) {
  FakeTws fake(quiet());
  fake.on_request([](const TwsRequest& r, FakeTws& f) {
    // The open-orders request is answered with order 42, its status, and the 53 end message.
    if (r.msg_id != 16) return;
    f.push(kOpenOrder42);
    f.push(status(42, "Submitted"));
    f.push({"53", "1"});
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto updates = client->subscribe_order_updates();
  ASSERT_TRUE(updates);
  EXPECT_FALSE(updates->try_recv());  // nothing waiting: returns at once

  // The reply yields the open order (variant index 0), then its status (index 1). The 53 message
  // ends it without a reason.
  auto reply = client->request_all_open_orders();
  ASSERT_TRUE(reply);
  std::vector<std::size_t> kinds;
  while (auto item = reply->recv()) kinds.push_back(item->index());
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(reply->end_reason());
  // The subscription heard the reply's order too, so it can follow its later changes.
  auto deadline = Clock::now() + std::chrono::seconds(3);
  std::vector<OrderUpdate> seen;
  // Polling with try_recv under a 3 s deadline means a missing update fails the size check instead
  // of blocking the test.
  while (seen.size() < 2 && Clock::now() < deadline) {
    if (auto u = updates->try_recv()) {
      seen.push_back(std::move(*u));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(as<OpenOrder>(seen[0]).orderId, 42);
  EXPECT_EQ(as<OrderStatus>(seen[1]).status, "Submitted");

  // These messages belong to no request: a status, an execution with request id -1, a commission
  // report carrying the same execution id, and a notice with id -1. Each must reach the
  // subscription in push order.
  fake.push(status(42, "Filled"));
  fake.push(testing::split_bar(
      "11|-1|42|265598|AAPL|STK||0|||ISLAND|USD|AAPL|NMS|0001f4e8.6545.01.01|20231120 10:15:30 "
      "US/Eastern|DU123|ISLAND|BOT|100|150.25|1234567890|7|0|100|150.25||||||2"));
  fake.push({"59", "1", "0001f4e8.6545.01.01", "1.0", "USD", "1.7976931348623157E308",
             "1.7976931348623157E308", ""});
  fake.push({"4", "2", "-1", "1100", "Connectivity between IB and TWS has been lost.", ""});
  std::vector<OrderUpdate> got;
  deadline = Clock::now() + std::chrono::seconds(3);
  while (got.size() < 4 && Clock::now() < deadline) {
    if (auto u = updates->try_recv()) {
      got.push_back(std::move(*u));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(as<OrderStatus>(got[0]).status, "Filled");
  const auto& exec = as<Execution>(got[1]);
  EXPECT_EQ(exec.orderId, 42);
  EXPECT_EQ(exec.execId, "0001f4e8.6545.01.01");
  EXPECT_EQ(exec.side, "BOT");
  EXPECT_EQ(exec.shares, 100);
  EXPECT_EQ(exec.price, 150.25);
  const auto& commission = as<CommissionReport>(got[2]);
  EXPECT_EQ(commission.commission, 1.0);
  // The commission report's realized P&L is the maximum double, which reads as unset.
  EXPECT_FALSE(commission.realizedPNL);
  EXPECT_EQ(as<TwsNotice>(got[3]).code, 1100);
}

// Four kinds of stream are open at release: a P&L subscription with no deadline, order updates, a
// positions request and a cancel.
TEST(TwsStreams, ReleasingTheClientEndsEveryStreamAndClosesTheSocket) {
  FakeTws fake(quiet());
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto pnl = client->subscribe_pnl("DU1");
  auto updates = client->subscribe_order_updates();
  auto positions = client->request_positions();
  auto cancel = client->cancel_order(5);
  ASSERT_TRUE(pnl && updates && positions && cancel);

  // recv runs on another thread. After 50 ms it must still be blocked, because nothing else can
  // end a P&L stream.
  std::atomic<bool> returned{false};
  std::thread blocked([&] {
    EXPECT_FALSE(pnl->recv());  // no deadline: only the release can end it
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  // The weak pointer shows that reset destroys the client at once, even though its streams are
  // still alive.
  std::weak_ptr<TwsClient> weak = client;
  client.reset();
  EXPECT_TRUE(weak.expired());
  blocked.join();
  EXPECT_FALSE(pnl->end_reason());  // a release is a normal end
  EXPECT_FALSE(updates->try_recv());
  EXPECT_TRUE(updates->ended());
  // The other streams also report their end instead of blocking, and the fake sees its session
  // close.
  EXPECT_FALSE(positions->recv());
  EXPECT_FALSE(cancel->recv());
  EXPECT_TRUE(fake.wait_session_closed());
}

// The reset alone destroys the client and closes the session while both streams still exist.
// Destroying the streams afterwards must still work.
TEST(TwsStreams, StreamsDoNotKeepTheClientAlive) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  std::weak_ptr<TwsClient> weak = client;
  auto updates = client->subscribe_order_updates();
  auto pnl = client->subscribe_pnl("DU1");
  ASSERT_TRUE(updates && pnl);
  client.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(fake.wait_session_closed());
  // Releasing the streams afterwards is harmless.
  updates = std::unexpected(TwsError{"gone"});
  pnl = std::unexpected(TwsError{"gone"});
}

TEST(TwsStreams, LostConnectionEndsStreamsWithAReasonAndLaterRequestsFail) {
  // The same checks run once for an orderly close (FIN) and once for an abrupt reset (RST).
  for (bool reset : {false, true}) {
    FakeTws fake;
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto pnl = client->subscribe_pnl("DU1");
    ASSERT_TRUE(pnl);
    if (reset) {
      fake.close_rst();
    } else {
      fake.close_fin();
    }
    // Either close ends the stream with a reason. The streamed flag names the failing variant in
    // the output.
    EXPECT_FALSE(pnl->recv());
    ASSERT_TRUE(pnl->end_reason()) << reset;
    EXPECT_FALSE(client->is_connected());
    // Once disconnected, requests, subscriptions and orders fail at the call, rather than
    // returning streams that would never deliver.
    EXPECT_FALSE(client->request_positions());
    EXPECT_FALSE(client->subscribe_order_updates());
    Order o;
    o.action = "BUY";
    o.totalQuantity = 1;
    o.orderType = "MKT";
    o.tif = "DAY";
    auto placed = client->place_order(client->next_order_id(), Contract::stock("AAPL"), o);
    ASSERT_FALSE(placed);
    // A search that cannot go out is an error.
    EXPECT_FALSE(client->matching_symbols("AAPL"));
  }
}

// The fake closes the connection when the search arrives. The request did go out, so the cut-off
// reads as an empty result, unlike the unsent search in the previous test.
TEST(TwsStreams, SymbolSearchCutOffByTheConnectionGivesAnEmptyList) {
  FakeTws fake;
  fake.on_request([](const TwsRequest& r, FakeTws& f) {
    if (r.msg_id == 81) f.close_fin();
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto symbols = client->matching_symbols("AAPL");
  ASSERT_TRUE(symbols) << symbols.error().text;
  EXPECT_TRUE(symbols->empty());
}

TEST(TwsStreams, MalformedMessagesAreSkippedOrEndOnlyTheirStream) {
  FakeTws fake(quiet());
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto good = client->subscribe_pnl("DU1");
  auto bad = client->subscribe_pnl("DU2");
  auto updates = client->subscribe_order_updates();
  ASSERT_TRUE(good && bad && updates);
  // The account in fields[2] tells which recorded request id belongs to which stream, in whatever
  // order the requests arrive.
  std::string good_id, bad_id;
  for (int i = 0; i < 2; ++i) {
    auto req = fake.wait_for_request(92);
    ASSERT_TRUE(req);
    (req->fields[2] == "DU1" ? good_id : bad_id) = req->fields[1];
  }

  fake.push({"94", bad_id, "not a number", "", ""});  // ends only `bad`
  fake.push({"3", "99999999999", "Filled"});          // id out of range: skipped
  fake.push({"5", "42", "265598"});                   // truncated open order: skipped
  fake.push({"abc"});                                 // no message id
  fake.push({});                                      // empty frame
  std::vector<std::string> ticks(1 << 20);            // a market data message of 1 Mi fields
  ticks[0] = "1";
  // Every field but the first is empty, so the frame is about 1 MiB, far below the 16 MiB cap. It
  // must not close the connection.
  fake.push(ticks);
  // The length prefix 4 covers the two fields "1" and "2" that follow.
  fake.push_raw(std::string("\0\0\0\x04"
                            "1\0",
                            6) +
                std::string("2\0", 2));  // split frame
  // This is pushed last. If any earlier frame had broken the reader or the connection, this update
  // would never arrive.
  fake.push({"94", good_id, "5", "", ""});

  auto update = good->recv();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->dailyPnL, 5);
  EXPECT_FALSE(bad->recv());
  ASSERT_TRUE(bad->end_reason());
  EXPECT_NE(bad->end_reason()->text.find("unreadable P&L"), std::string::npos);
  // The skipped order messages left the update stream empty, and the connection is still up.
  EXPECT_FALSE(updates->try_recv());
  EXPECT_TRUE(client->is_connected());
}

// Unlike the malformed messages above, a length prefix over the cap ends every stream with an
// "oversized" reason and closes the connection.
TEST(TwsStreams, OversizedFrameClosesTheConnection) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto pnl = client->subscribe_pnl("DU1");
  ASSERT_TRUE(pnl);
  fake.push_raw(std::string("\x01\0\0\0", 4) + "junk");  // 16 MiB: beyond the cap
  EXPECT_FALSE(pnl->recv());
  ASSERT_TRUE(pnl->end_reason());
  EXPECT_NE(pnl->end_reason()->text.find("oversized"), std::string::npos);
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(fake.wait_session_closed());
}

// Each next_order_id call hands out the current id and advances the counter. A later next-valid-id
// message may raise the counter but never lower it.
TEST(TwsStreams, LaterNextValidIdNeverMovesTheCounterBack) {
  FakeTwsOptions options;
  options.next_valid_id = 100;
  FakeTws fake(options);
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->next_order_id(), 100);
  // Polling has consumed ids from 101 upward, so 50 is below the counter and ignored, while 500
  // raises it.
  fake.push({"9", "1", "50"});
  fake.push({"9", "1", "500"});
  auto deadline = Clock::now() + std::chrono::seconds(2);
  int32_t id = 0;
  while ((id = client->next_order_id()) < 500 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(id, 500);
  // The call that returned 500 advanced the counter to 501.
  EXPECT_EQ(client->next_order_id(), 501);
}

}  // namespace
}  // namespace kv::tws

namespace kv::tws {
namespace {

// A caller that first waits for an earlier positions or open-orders request must still be done
// within one request limit in all, not a wait plus a full limit of its own.
TEST(TwsStreams, WaitingForTheSlotCountsAgainstTheRequestLimit) {
  using Clock = std::chrono::steady_clock;
  // Each case makes one request of a kind that holds a single slot, then reads it to the end.
  struct Case {
    const char* name;
    std::function<bool(TwsClient&)> hold_then_read;  // false when the request itself failed
  };
  // The stream is taken by value, so it is destroyed, and its slot freed, when the lambda returns.
  auto read_to_end = [](auto stream) {
    if (!stream) return false;
    while (stream->recv()) {
    }
    return true;
  };
  const std::vector<Case> cases{
      {"positions", [&](TwsClient& c) { return read_to_end(c.request_positions()); }},
      {"open orders", [&](TwsClient& c) { return read_to_end(c.request_all_open_orders()); }},
  };
  for (const auto& c : cases) {
    fake::FakeTws fake;  // never answers, so every reply runs into its limit
    auto settings = testing::short_limits();
    // With a 1500 ms limit, the first request ends at about 1500 ms.
    settings.request_timeout = std::chrono::milliseconds(1500);
    auto client = testing::connect_to(fake, 7, settings);
    ASSERT_TRUE(client);
    auto started = Clock::now();
    std::thread first([&] { EXPECT_TRUE(c.hold_then_read(*client)) << c.name; });
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    // The first request ends at 1500 ms; this one, started at 900 ms, must end by 2400 ms.
    auto second_started = Clock::now();
    EXPECT_TRUE(c.hold_then_read(*client)) << c.name;
    auto waited = Clock::now() - second_started;
    first.join();
    // The whole run lasts at least the first request's 1500 ms, less 10 ms of slack.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1490)) << c.name;
    EXPECT_LT(waited, std::chrono::milliseconds(1950)) << c.name;  // 2100 if it waited twice
  }
}

}  // namespace
}  // namespace kv::tws

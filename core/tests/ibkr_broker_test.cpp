/*
 * Drives the IBKR broker end to end against a scripted fake gateway: each test connects, may swap
 * the gateway's script, calls broker methods, then checks the returned value or error text and the
 * raw request fields the gateway recorded. The fixture keeps the gateway, the broker and its
 * stream alive for the whole test. Scripts answer requests by message id through an extra hook,
 * and set_script changes the answers partway through a test. A second group connects with a short
 * call limit to check how screen calls time out and how order ids advance past reported ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ibkr/broker.hpp"
#include "ibkr_test_support.hpp"

namespace kv {
namespace {

using namespace kv::testing;

// A connected broker on a scripted gateway with two paper accounts; order ids start at 17.
class IbkrBrokerTest : public ::testing::Test {
 protected:
  void connect(GatewayScript script = {}) {
    gateway_ = std::make_unique<ScriptedGateway>(
        fake::FakeTwsOptions{.accounts = {"DU1", "DU2"}, .next_valid_id = 17}, std::move(script));
    ConnectResult result = ibkr_connect(ibkr_config(gateway_->address()), short_options());
    auto* ok = result.get_if<ConnectResult::Connected>();
    ASSERT_NE(ok, nullptr);
    broker_ = ok->broker;
    // Kept: releasing it would cancel its P&L subscription at the gateway, a request that could
    // arrive while a test counts requests. The P&L request is the connect's last, so once it
    // arrived the gateway has seen all of them.
    stream_ = std::move(ok->stream);
    ASSERT_TRUE(gateway_->tws().wait_for_request(92).has_value());
  }
  // Requests of one kind that arrived after the connect's own.
  std::vector<fake::TwsRequest> requests(int msg_id) {
    // Filters the gateway's whole request log by message id alone, with no cut at the connect.
    std::vector<fake::TwsRequest> out;
    for (auto& r : gateway_->tws().requests()) {
      if (r.msg_id == msg_id) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<ScriptedGateway> gateway_;
  std::shared_ptr<Broker> broker_;
  std::unique_ptr<BrokerStream> stream_;
};

// Flattens a result to its error text, or (success), so one string comparison covers either
// outcome.
std::string error_text(const auto& result) {
  return result ? std::string("(success)") : result.error().to_string();
}

TEST_F(IbkrBrokerTest, PlaceOrderMapsSideTypeAndTimeInForce) {
  connect();
  struct Case {
    std::string symbol, side, type;
    std::optional<double> limit;
    std::string tif;
    double quantity;
    std::string action, tws_type, lmt, tws_tif, qty;
  };
  // Only an exact BUY side goes out as BUY; lowercase buy and an empty side go out as SELL. Only
  // DAY, GTC and IOC pass through as time in force; GTD, lowercase gtc and FOK go out as DAY. A
  // MARKET order sends an empty limit even when a price is given, quantities print without
  // trailing zeros (2.0 as 2, 150.25 as is), and the symbol is sent as given.
  const Case cases[] = {
      {"AAPL", "BUY", "LIMIT", 150.25, "DAY", 100, "BUY", "LMT", "150.25", "DAY", "100"},
      {"aapl", "buy", "MARKET", std::nullopt, "GTC", 0.5, "SELL", "MKT", "", "GTC", "0.5"},
      {"MSFT", "SELL", "MARKET", 99.0, "IOC", 10, "SELL", "MKT", "", "IOC", "10"},
      {"IBM", "", "LIMIT", 1.5, "GTD", 1, "SELL", "LMT", "1.5", "DAY", "1"},
      {"IBM", "BUY", "LIMIT", 2.0, "gtc", 1, "BUY", "LMT", "2", "DAY", "1"},
      {"IBM", "BUY", "LIMIT", 2.0, "FOK", -3, "BUY", "LMT", "2", "DAY", "-3"},
  };
  // Each accepted order takes the next id from 17 up, and the reply text quotes it.
  int order_id = 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + " " + c.type + " " + c.tif);
    auto placed =
        broker_->place_order(c.symbol, c.side, c.type, c.quantity, c.limit, c.tif, "OPEN", "12345");
    ASSERT_TRUE(placed) << error_text(placed);
    EXPECT_EQ(*placed, fmt::format("Order {} submitted", order_id));
    auto sent = gateway_->tws().wait_for_request(3);
    ASSERT_TRUE(sent.has_value());
    const auto& f = sent->fields;
    // The order request always has 115 fields; the checks read the contract at fields 3 to 11, the
    // order at 16 to 21 and the account at 23.
    ASSERT_EQ(f.size(), 115u);
    EXPECT_EQ(f[1], std::to_string(order_id));
    EXPECT_EQ(f[3], c.symbol);
    EXPECT_EQ(f[4], "STK");
    EXPECT_EQ(f[9], "SMART");
    EXPECT_EQ(f[10], "");  // no primary exchange
    EXPECT_EQ(f[11], "USD");
    EXPECT_EQ(f[16], c.action);
    EXPECT_EQ(f[17], c.qty);
    EXPECT_EQ(f[18], c.tws_type);
    EXPECT_EQ(f[19], c.lmt);
    EXPECT_EQ(f[21], c.tws_tif);
    // With no switch, every order goes to DU1, the first listed account.
    EXPECT_EQ(f[23], "DU1");
    ++order_id;
  }
}

// Checks run in a fixed order: order type, then limit price, then the client. Type matching is
// exact, so lowercase market is refused; after disconnect a LIMIT without a price still gets the
// price error, and only an otherwise valid order reaches the disconnected-client error.
TEST_F(IbkrBrokerTest, PlaceOrderRefusalsComeBeforeTheClient) {
  connect();
  EXPECT_EQ(error_text(broker_->place_order("AAPL", "BUY", "market", 1, std::nullopt, "DAY",
                                            std::nullopt, std::nullopt)),
            "config error: Unsupported order type: market");
  EXPECT_EQ(error_text(broker_->place_order("AAPL", "BUY", "STOP", 1, 5.0, "DAY", std::nullopt,
                                            std::nullopt)),
            "config error: Unsupported order type: STOP");
  EXPECT_EQ(error_text(broker_->place_order("AAPL", "BUY", "LIMIT", 1, std::nullopt, "DAY",
                                            std::nullopt, std::nullopt)),
            "config error: Limit price required for LIMIT orders");
  broker_->disconnect();
  EXPECT_EQ(error_text(broker_->place_order("AAPL", "BUY", "LIMIT", 1, std::nullopt, "DAY",
                                            std::nullopt, std::nullopt)),
            "config error: Limit price required for LIMIT orders");
  EXPECT_EQ(error_text(broker_->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY",
                                            std::nullopt, std::nullopt)),
            "config error: IBKR client disconnected");
  // None of the refused orders produced an order request at the gateway.
  EXPECT_TRUE(requests(3).empty());
}

TEST_F(IbkrBrokerTest, SwitchAccountRoutesOrdersAndPositionsToTheNewId) {
  GatewayScript script;
  script.positions = {msg_position("DU1", 1, "AAPL", "5", "10"),
                      msg_position("XX9", 2, "MSFT", "7", "20")};
  connect(script);
  // switch_account accepts an id the gateway never listed, and orders and position filtering
  // follow it from then on.
  ASSERT_TRUE(broker_->switch_account("XX9"));  // not a listed account: stored all the same
  ASSERT_TRUE(broker_->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY", std::nullopt,
                                   std::nullopt));
  auto sent = gateway_->tws().wait_for_request(3);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->fields[23], "XX9");
  // Positions are filtered to the current account, so only the XX9 row of the two comes back,
  // carrying that id.
  auto positions = broker_->fetch_positions(now());
  ASSERT_TRUE(positions) << error_text(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].symbol, "MSFT");
  EXPECT_EQ((*positions)[0].accountId, "XX9");
}

TEST_F(IbkrBrokerTest, CancelOrderIdParsing) {
  connect();
  // The id must be plain ASCII decimal within a 32-bit int: a leading space, a trailing letter, an
  // empty text, a bare sign, 2147483648 (one past the int maximum), a decimal point and a
  // fullwidth digit are all refused with the text quoted back. A sign followed by digits is
  // accepted, as the next test shows.
  for (const char* bad : {" 17", "17a", "", "+", "-", "2147483648", "1.0", "０"}) {
    EXPECT_EQ(error_text(broker_->cancel_order("DU1", bad)),
              std::string("config error: Invalid order ID: ") + bad);
  }
  // Refused ids never produce a cancel request.
  EXPECT_TRUE(requests(4).empty());
}

TEST_F(IbkrBrokerTest, CancelOrderVerdicts) {
  GatewayScript script;
  // The hook answers each cancel by order id: 7 gets a full cancel sequence, -5 a status alone, 12
  // a not-found error, and 13 only errors with no status.
  script.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id != 4) return;
    const int id = std::stoi(r.fields[2]);
    switch (id) {
      case 7:
        tws.push(msg_order_status(7, "PendingCancel", "0", "100", "0"));
        tws.push(msg_order_status(7, "Cancelled", "0", "100", "0"));
        tws.push(msg_error(7, 202, "Order Canceled - reason:"));
        break;
      case -5:
        tws.push(msg_order_status(-5, "ApiCancelled", "0", "1", "0"));
        break;
      case 12:
        tws.push(msg_error(12, 10147, "OrderId 12 that needs to be cancelled is not found."));
        break;
      case 13:
        tws.push(msg_error(13, 2109, "Order Event Warning"));
        tws.push(msg_error(13, 202, "Order Canceled - reason:"));
        break;  // no status follows: the reply stream ends on its time limit
      default:
        break;
    }
  };
  connect(script);
  // The account argument plays no part in the request, and +7 is read as order 7.
  auto done = broker_->cancel_order("ignored", "+7");
  EXPECT_EQ(done.value_or(error_text(done)), "Order 7 cancelled");
  auto cancel = gateway_->tws().wait_for_request(4);
  ASSERT_TRUE(cancel.has_value());
  // Only the order id varies in the cancel request; the account never appears in it.
  EXPECT_EQ(cancel->fields, (std::vector<std::string>{"4", "1", "7", ""}));

  done = broker_->cancel_order("DU1", "-5");
  // An ApiCancelled status counts as a cancel just as Cancelled does, and a negative id works.
  EXPECT_EQ(done.value_or(error_text(done)), "Order -5 cancelled");

  done = broker_->cancel_order("DU1", "12");
  ASSERT_FALSE(done);
  // An error reply becomes a Config error quoting the TWS code and text.
  EXPECT_EQ(done.error(),
            CoreError::Config("Failed to cancel order: TWS error 10147: OrderId 12 that needs to "
                              "be cancelled is not found."));

  auto start = std::chrono::steady_clock::now();
  done = broker_->cancel_order("DU1", "13");
  EXPECT_EQ(done.value_or(error_text(done)), "Order 13 cancelled");
  // For 13, error 202 alone confirms the cancel: the 2109 warning before it is passed over, and
  // the call returns well before the reply stream's time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  broker_->disconnect();
  EXPECT_EQ(error_text(broker_->cancel_order("DU1", "7")),
            "config error: IBKR client disconnected");
  // After disconnect a valid id fails on the client while an unparsable id still fails on parsing,
  // so the id is read first.
  EXPECT_EQ(error_text(broker_->cancel_order("DU1", "x")), "config error: Invalid order ID: x");
}

// These replies are fixed and need no client: each is the same connected or not. Quote
// subscription and order history report success without any request.
TEST_F(IbkrBrokerTest, OperationsThatNeverReachTheGateway) {
  connect();
  const auto before = gateway_->tws().requests().size();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "connected" : "disconnected");
    EXPECT_EQ(error_text(broker_->close_position("AAPL-code", "AAPL")),
              "config error: Use close_symbol_position for AAPL instead");
    EXPECT_EQ(error_text(broker_->issue_short_locate("AAPL", 100)),
              "HTTP error: Short locate not supported");
    EXPECT_EQ(error_text(broker_->accept_short_locate("1")),
              "HTTP error: Short locate not supported");
    EXPECT_EQ(error_text(broker_->decline_short_locate("1")),
              "HTTP error: Short locate not supported");
    EXPECT_TRUE(broker_->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(broker_->request_order_history(0, 1));
    EXPECT_EQ(broker_->name(), "ibkr");
    if (round == 0) {
      // Compared against the count taken right after connect, so none of the calls above sent a
      // request.
      EXPECT_EQ(gateway_->tws().requests().size(), before);
      broker_->disconnect();
    }
  }
}

TEST_F(IbkrBrokerTest, SearchSymbols) {
  GatewayScript script;
  // The hook answers a symbol search by pattern: AAP gets two samples, none an empty list, and
  // anything else error 162 on the request id.
  script.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id != 81) return;
    if (r.fields[2] == "AAP") {
      tws.push(msg_symbol_samples(r.fields[1],
                                  {{265598, "AAPL", "STK", "APPLE INC"}, {-3, "AAP", "OPT", ""}}));
    } else if (r.fields[2] == "none") {
      tws.push(msg_symbol_samples(r.fields[1], {}));
    } else {
      tws.push(msg_error(std::stoi(r.fields[1]), 162, "Historical Market Data Service error"));
    }
  };
  connect(script);
  auto found = broker_->search_symbols("AAP");
  ASSERT_TRUE(found) << error_text(found);
  // The contract id stays text, negative included; STK and OPT become Stock and Option; an empty
  // description becomes absent.
  EXPECT_EQ(*found, (std::vector<SymbolMatch>{{"265598", "AAPL", "APPLE INC", "Stock"},
                                              {"-3", "AAP", std::nullopt, "Option"}}));
  found = broker_->search_symbols("none");
  ASSERT_TRUE(found) << error_text(found);
  // An empty sample list is a success with no matches, not an error.
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(error_text(broker_->search_symbols("bad")),
            "config error: Symbol search failed: TWS error 162: Historical Market Data Service "
            "error");
  broker_->disconnect();
  EXPECT_EQ(error_text(broker_->search_symbols("AAP")), "config error: IBKR client disconnected");
}

TEST_F(IbkrBrokerTest, FetchInstrument) {
  GatewayScript script;
  // Contract details for AAPL return two rows and the end marker, NONE only the marker, and
  // anything else error 200 on the request id.
  script.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id != 9) return;
    const std::string& req = r.fields[2];
    const std::string& symbol = r.fields[4];
    if (symbol == "AAPL") {
      tws.push(msg_contract_data(req, "AAPL", 265598, "0.01", "", "APPLE INC",
                                 "20250425:0400-20250425:2000;20250426:CLOSED"));
      tws.push(msg_contract_data(req, "AAPL", 999, "0.05", "", "OTHER", ""));
      tws.push(msg_contract_data_end(req));
    } else if (symbol == "NONE") {
      tws.push(msg_contract_data_end(req));
    } else {
      tws.push(msg_error(std::stoi(req), 200, "No security definition has been found"));
    }
  };
  connect(script);
  auto inst = broker_->fetch_instrument("AAPL");
  ASSERT_TRUE(inst) << error_text(inst);
  // Only the first row is used, so the row with id 999 is ignored; an empty multiplier becomes
  // absent, and trading-hour segments are rejoined with a semicolon and a space.
  EXPECT_EQ(inst->id, "265598");
  EXPECT_EQ(inst->description, "APPLE INC");
  EXPECT_EQ(inst->type, "Stock");
  EXPECT_EQ(inst->priceIncrement, 0.01);
  EXPECT_FALSE(inst->multiplier.has_value());
  EXPECT_EQ(inst->tradingHours, "20250425:0400-20250425:2000; 20250426:CLOSED");
  auto request = gateway_->tws().wait_for_request(9);
  ASSERT_TRUE(request.has_value());
  // The details request asks for a stock on SMART in USD.
  EXPECT_EQ(request->fields[5], "STK");
  EXPECT_EQ(request->fields[10], "SMART");
  EXPECT_EQ(request->fields[12], "USD");

  // An end marker with no rows before it is reported as no contract found.
  EXPECT_EQ(error_text(broker_->fetch_instrument("NONE")),
            "config error: No contract found for NONE");
  EXPECT_EQ(error_text(broker_->fetch_instrument("BAD")),
            "config error: Contract details failed: TWS error 200: No security definition has "
            "been found");
}

TEST_F(IbkrBrokerTest, FetchPositionsAndOpenOrders) {
  GatewayScript script;
  script.positions = {msg_position("DU1", 1, "AAPL", "5", "10"),
                      msg_position("DU2", 2, "MSFT", "7", "20")};
  script.open_orders = {
      msg_open_order(20, "AAPL", "BUY", "5", "LMT", "10", "DAY", "DU1", "Submitted"),
      msg_open_order(21, "MSFT", "SELL", "7", "MKT", "", "GTC", "DU2", "Submitted")};
  connect(script);
  auto positions = broker_->fetch_positions(now());
  ASSERT_TRUE(positions) << error_text(positions);
  // Positions keep only the current account DU1, and a position uid joins account and contract id
  // with a hyphen.
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].uid, "DU1-1");
  // Open orders are not filtered by account, unlike positions.
  auto orders = broker_->fetch_open_orders(now());
  ASSERT_TRUE(orders) << error_text(orders);
  ASSERT_EQ(orders->size(), 2u);  // every account's open orders
  EXPECT_EQ((*orders)[1].account, "DU2");
}

TEST_F(IbkrBrokerTest, FetchedPositionsSayHowManyRowsOfTheAccountWereLeftOut) {
  GatewayScript script;
  // Two DU1 rows hold an unreadable number, NaN in one and x in another; the DU2 NaN row belongs
  // to another account and is not counted.
  script.positions = {msg_position("DU1", 1, "AAPL", "5", "10"),
                      msg_position("DU1", 2, "MSFT", "NaN", "20"),
                      msg_position("DU2", 3, "IBM", "NaN", "30"),  // another account's
                      msg_position("DU1", 4, "TSLA", "2", "x")};
  connect(script);
  auto* ibkr = dynamic_cast<IbkrBroker*>(broker_.get());
  ASSERT_NE(ibkr, nullptr);
  auto [tx, rx] = make_channel<BrokerEvent>();
  // The event sender is attached after connect, and notices go to it from then on.
  ibkr->attach_events(std::move(tx));
  auto positions = broker_->fetch_positions(now());
  ASSERT_TRUE(positions) << error_text(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].symbol, "AAPL");
  // Said on the status line as a poll says it, and kept for the poll that withdraws it.
  auto said = rx.try_recv();
  ASSERT_EQ(said.status, RecvStatus::Item);
  auto* notice = said.item->get_if<BrokerEvent::Notice>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text, "Positions: 2 rows could not be read");
  EXPECT_FALSE(notice->withdrawn);
  // take_positions_text hands the stored notice over once and clears it, so a second take returns
  // empty.
  EXPECT_EQ(ibkr->take_positions_text(), "Positions: 2 rows could not be read");
  EXPECT_EQ(ibkr->take_positions_text(), "");

  // With only the readable row left, a fetch sends no new event.
  script.positions.resize(1);
  gateway_->set_script(script);
  ASSERT_TRUE(broker_->fetch_positions(now()));
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
}

// A cancel the trader asked for is known to the order stream, so its confirmation is not taken
// for a refusal; a cancel the gateway refuses or that never went out leaves no mark.
TEST_F(IbkrBrokerTest, ACancelAskedForIsKnownUntilTheGatewayRefusesIt) {
  // Cancels of 17 are confirmed; any other id gets refusal 10148.
  GatewayScript script;
  script.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id != 4) return;
    const int id = std::stoi(r.fields[2]);
    if (id == 17) {
      tws.push(msg_order_status(17, "Cancelled", "0", "1", "0"));
      tws.push(msg_error(17, 202, "Order Canceled - reason:"));
    } else {
      tws.push(msg_error(id, 10148, "OrderId that needs to be cancelled cannot be cancelled"));
    }
  };
  connect(script);
  auto* ibkr = dynamic_cast<IbkrBroker*>(broker_.get());
  ASSERT_NE(ibkr, nullptr);
  for (int i = 0; i < 2; ++i) {
    // The two orders take ids 17 and 18.
    ASSERT_TRUE(broker_->place_order("AAPL", "BUY", "LIMIT", 1, 10.0, "DAY", {}, {}));
  }
  // Placing an order alone does not mark it as asked for cancel.
  EXPECT_FALSE(ibkr->cancel_asked(17));
  EXPECT_EQ(error_text(broker_->cancel_order("DU1", "18")),
            "config error: Failed to cancel order: TWS error 10148: OrderId that needs to be "
            "cancelled cannot be cancelled");
  // The refused cancel of 18 left no mark.
  EXPECT_FALSE(ibkr->cancel_asked(18));
  auto done = broker_->cancel_order("DU1", "17");
  EXPECT_EQ(done.value_or(error_text(done)), "Order 17 cancelled");
  // The confirmed cancel of 17 is marked.
  EXPECT_TRUE(ibkr->cancel_asked(17));
  // Asked again and refused this time (it is gone): still the trader's cancel.
  GatewayScript gone;
  gone.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id == 4) tws.push(msg_error(17, 10148, "cannot be cancelled"));
  };
  gateway_->set_script(gone);
  // This refusal does not clear the earlier mark.
  EXPECT_FALSE(broker_->cancel_order("DU1", "17"));
  EXPECT_TRUE(ibkr->cancel_asked(17));
  EXPECT_FALSE(ibkr->cancel_asked(19));  // never placed here
}

TEST_F(IbkrBrokerTest, CutShortRepliesAreFailuresNotEmptyLists) {
  connect();
  GatewayScript stalled;
  stalled.positions = {msg_position("DU1", 1, "AAPL", "5", "10")};
  // Rows are sent but the end markers never are, so each fetch runs to its time limit.
  stalled.positions_end = false;
  stalled.open_orders = {
      msg_open_order(20, "AAPL", "BUY", "5", "LMT", "10", "DAY", "DU1", "Submitted")};
  stalled.open_orders_end = false;
  gateway_->set_script(stalled);
  StderrCapture err;
  auto positions = broker_->fetch_positions(now());
  // A cut-short reply is an error, never the partial list.
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().kind, CoreError::Kind::Config);
  EXPECT_TRUE(positions.error().message.starts_with("Failed to fetch positions: "))
      << positions.error().message;
  auto orders = broker_->fetch_open_orders(now());
  ASSERT_FALSE(orders);
  EXPECT_TRUE(orders.error().message.starts_with("Failed to fetch open orders: "))
      << orders.error().message;
  // Both failures are also logged to stderr with the ibkr prefix.
  EXPECT_NE(err.text().find("[ibkr] failed to fetch positions: "), std::string::npos);
  EXPECT_NE(err.text().find("[ibkr] failed to fetch open orders: "), std::string::npos);

  // A connection that closes in the middle of the rows is cut short as well.
  GatewayScript closing;
  closing.open_orders = stalled.open_orders;
  // Here the open-order rows end with the gateway closing the connection instead of an end marker.
  closing.open_orders_close = true;
  gateway_->set_script(closing);
  orders = broker_->fetch_open_orders(now());
  ASSERT_FALSE(orders);
  EXPECT_TRUE(orders.error().message.starts_with("Failed to fetch open orders: "));
}

TEST_F(IbkrBrokerTest, CompleteOpenOrdersReplyStandsWhenTheGatewayClosesRightAfter) {
  // The reader sees the end marker and the close back to back; the reply was complete all the
  // same. A few rounds, since whether the close is already known when the reply ends is timing.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    connect();
    GatewayScript closing;
    closing.open_orders = {
        msg_open_order(20, "AAPL", "BUY", "5", "LMT", "10", "DAY", "DU1", "Submitted")};
    closing.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
      // The gateway closes the connection on request 16.
      if (r.msg_id == 16) tws.close_fin();
    };
    gateway_->set_script(closing);
    auto orders = broker_->fetch_open_orders(now());
    ASSERT_TRUE(orders) << error_text(orders);
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].orderId, "20");
    // Each round connects afresh, since the close ends the session.
    broker_->disconnect();
  }
}

TEST_F(IbkrBrokerTest, DisconnectTwice) {
  connect();
  // get_client succeeds while connected and fails with the disconnected error afterwards.
  auto ibkr = std::dynamic_pointer_cast<IbkrBroker>(broker_);
  ASSERT_NE(ibkr, nullptr);
  ASSERT_TRUE(ibkr->get_client());
  StderrCapture err;
  broker_->disconnect();
  broker_->disconnect();
  // Each disconnect logs setting the shutdown flag; only the first drops the client, and the
  // second finds it gone.
  EXPECT_EQ(err.text(),
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client already gone\n");
  EXPECT_EQ(ibkr->get_client().error(), CoreError::Config("IBKR client disconnected"));
  EXPECT_EQ(error_text(broker_->fetch_positions(now())), "config error: IBKR client disconnected");
  EXPECT_EQ(error_text(broker_->fetch_open_orders(now())),
            "config error: IBKR client disconnected");
  EXPECT_EQ(error_text(broker_->fetch_instrument("AAPL")),
            "config error: IBKR client disconnected");
  // The last handle went with the slot: the gateway sees the connection close.
  EXPECT_TRUE(gateway_->tws().wait_session_closed());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using namespace kv::testing;
using namespace std::chrono_literals;

// A broker connected to `gateway` whose screen calls wait at most `call_timeout` (the connect's
// request limit is long); null if the connect failed.
std::shared_ptr<Broker> connect_with_call_limit(ScriptedGateway& gateway,
                                                std::chrono::milliseconds call_timeout) {
  // Starts from the short test options and lengthens only the request limit to 5 s, so a failing
  // call that ends quickly shows it used the call limit.
  IbkrConnectOptions options = short_options();
  options.tws.request_timeout = 5s;
  options.tws.call_timeout = call_timeout;
  ConnectResult result = ibkr_connect(ibkr_config(gateway.address()), options);
  auto* ok = result.get_if<ConnectResult::Connected>();
  return ok ? ok->broker : nullptr;
}

// From now on the gateway never ends its positions or open-orders lists.
void silence_lists(ScriptedGateway& gateway) {
  // An otherwise default script that leaves both list replies without end markers.
  GatewayScript silent;
  silent.positions_end = false;
  silent.open_orders_end = false;
  gateway.set_script(silent);
}

TEST(IbkrBrokerCalls, UnansweredScreenCallsEndAtTheCallLimit) {
  // The screen waits inside these calls, so they keep the short call limit even where the
  // request limit of the connect is long.
  EXPECT_EQ(tws::TwsSettings{}.call_timeout, 10s);
  ScriptedGateway gateway({.accounts = {"DU1"}});
  // A 300 ms call limit against the 5 s request limit: each call must end well under 2 s.
  std::shared_ptr<Broker> broker = connect_with_call_limit(gateway, 300ms);
  ASSERT_NE(broker, nullptr);
  silence_lists(gateway);  // and no answer to symbol searches or contract details either

  using Call = std::function<std::string()>;
  const std::pair<Call, std::string> calls[] = {
      {[&] { return error_text(broker->fetch_positions(now())); },
       "config error: Failed to fetch positions: no reply from TWS in time"},
      {[&] { return error_text(broker->fetch_open_orders(now())); },
       "config error: Failed to fetch open orders: no reply from TWS in time"},
      {[&] { return error_text(broker->search_symbols("AA")); },
       "config error: Symbol search failed: no reply from TWS in time"},
      {[&] { return error_text(broker->fetch_instrument("AAPL")); },
       "config error: Contract details failed: no reply from TWS in time"},
  };
  // Each call must fail with its own no-reply text and within 2 s.
  for (const auto& [call, want] : calls) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(), want);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << want;
  }
  broker->disconnect();
}

TEST(IbkrBrokerCalls, CallsOfOneWaitShareItsLimit) {
  // The screen passes the moment its wait began; a call gets only what is left of the call
  // limit since then, and nothing at all once it is used up.
  ScriptedGateway gateway({.accounts = {"DU1"}});
  // A 3 s call limit, so a start 2.7 s in the past leaves about 0.3 s.
  std::shared_ptr<Broker> broker = connect_with_call_limit(gateway, 3s);
  ASSERT_NE(broker, nullptr);
  ASSERT_TRUE(gateway.tws().wait_for_request(92).has_value());  // the connect's last request
  silence_lists(gateway);

  using Call = std::function<std::string(CallStart)>;
  const std::pair<Call, std::string> calls[] = {
      {[&](CallStart s) { return error_text(broker->fetch_positions(s)); },
       "config error: Failed to fetch positions: no reply from TWS in time"},
      {[&](CallStart s) { return error_text(broker->fetch_open_orders(s)); },
       "config error: Failed to fetch open orders: no reply from TWS in time"},
  };
  for (const auto& [call, want] : calls) {
    SCOPED_TRACE(want);
    // 2.7 s of the 3 s already spent: the call waits about the 0.3 s left, not a whole limit.
    auto called = std::chrono::steady_clock::now();
    EXPECT_EQ(call(called - 2700ms), want);
    auto took = std::chrono::steady_clock::now() - called;
    // At least 250 ms shows the remaining 0.3 s was waited; under 2 s shows a full 3 s was not.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
    // Nothing left: the call ends at once and does not ask the gateway.
    for (auto spent : {3000ms, std::chrono::milliseconds(1000h)}) {
      // A start exactly 3 s ago or 1000 hours ago leaves nothing, so the call returns the same
      // error at once.
      called = std::chrono::steady_clock::now();
      EXPECT_EQ(call(called - spent), want);
      EXPECT_LT(std::chrono::steady_clock::now() - called, 1s);
    }
  }
  // Requests settle before they are counted: the answered one below is the last to arrive.
  gateway.set_script({});
  // With the default script the fetch is answered; as the last request, it arrives after every
  // earlier one.
  ASSERT_TRUE(broker->fetch_open_orders(now()));
  std::vector<int> asked;
  for (int id : gateway.request_ids()) {
    // Only requests 61 and 16 are kept, in arrival order.
    if (id == 61 || id == 16) asked.push_back(id);
  }
  // The connect's two, one of each that had time left, and the answered one.
  EXPECT_EQ(asked, (std::vector<int>{61, 16, 61, 16, 16}));
  broker->disconnect();
}

TEST(IbkrBrokerCalls, OrderIdsStayAboveEveryReportedOrderId) {
  // The gateway's first valid id is 17, but its open-orders reply (of other clients too) holds
  // order 40: new orders must take ids above it.
  GatewayScript script;
  // The reply holds order 40 and a status for 12; the lower 12 does not pull the next id down.
  script.open_orders = {
      msg_open_order(40, "AAPL", "BUY", "5", "LMT", "10", "DAY", "DU1", "Submitted"),
      msg_order_status(12, "Submitted", "0", "5", "0")};
  ScriptedGateway gateway({.accounts = {"DU1"}, .next_valid_id = 17}, script);
  ConnectResult result = ibkr_connect(ibkr_config(gateway.address()), short_options());
  auto* ok = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(ok, nullptr);
  std::shared_ptr<Broker> broker = ok->broker;
  EXPECT_EQ(error_text(broker->place_order("MSFT", "BUY", "MARKET", 1, {}, "DAY", {}, {})),
            "(success)");
  auto placed = gateway.tws().wait_for_request(3);
  ASSERT_TRUE(placed.has_value());
  // The first order after connect takes 41, one above the highest reported id, rather than 17.
  EXPECT_EQ(placed->fields.at(1), "41");

  // A refresh whose reply reports a higher id (a status message alone counts too).
  script.open_orders = {msg_order_status(90, "Submitted", "0", "1", "0")};
  gateway.set_script(script);
  // A refresh raises the counter again when its reply reports a higher id, so the next order is
  // 91.
  ASSERT_TRUE(broker->fetch_open_orders(now()));
  auto next = broker->place_order("MSFT", "BUY", "MARKET", 1, {}, "DAY", {}, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "Order 91 submitted");
  broker->disconnect();
}

}  // namespace
}  // namespace kv

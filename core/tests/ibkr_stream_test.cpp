#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "ibkr/broker.hpp"
#include "ibkr/records.hpp"
#include "ibkr/stream.hpp"
#include "ibkr_test_support.hpp"
#include "util/debug_log.hpp"

namespace kv {
namespace {

using namespace kv::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string error_text_of(const Result<std::string>& result) {
  return result ? *result : result.error().to_string();
}

class IbkrStreamTest : public ::testing::Test {
 protected:
  void connect(GatewayScript script, std::chrono::milliseconds poll_step,
               std::vector<std::string> accounts = {"DU1", "DU2"}) {
    gateway_ = std::make_unique<ScriptedGateway>(fake::FakeTwsOptions{.accounts = accounts},
                                                 std::move(script));
    ConnectResult result = ibkr_connect(ibkr_config(gateway_->address()), short_options(poll_step));
    auto* ok = result.get_if<ConnectResult::Connected>();
    ASSERT_NE(ok, nullptr);
    broker_ = ok->broker;
    stream_ = std::move(ok->stream);
  }
  void start() {
    auto started = stream_->start();
    ASSERT_TRUE(started);
    started_at_ = Clock::now();
    events_.emplace(std::move(started->events));
    stream_.reset();
  }

  // The next event of kind P within `timeout`; events of other kinds are passed over.
  template <class P>
  std::optional<P> next(std::chrono::milliseconds timeout = 3s) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      auto got = events_->recv_for(until - Clock::now());
      if (got.status == RecvStatus::Closed) return std::nullopt;
      if (got.status != RecvStatus::Item) continue;
      if (auto* p = got.item->get_if<P>()) return std::move(*p);
    }
    return std::nullopt;
  }

  // Every thread holds a broker handle and a sender; once all have ended and the broker is
  // released, the channel reads closed.
  bool threads_ended(std::chrono::milliseconds timeout = 5s) {
    broker_.reset();
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (events_->recv_for(50ms).status == RecvStatus::Closed) return true;
    }
    return false;
  }

  // Figures pushed for DU2's P&L subscription `req` show on top of DU2's summary (as the switch
  // tests script it: net liquidation 200000, available funds 7000).
  void expect_du2_pnl_shown(const std::string& req) {
    gateway_->tws().push(msg_pnl(req, "-1", "-3.25", "4"));
    auto ev = next<BrokerEvent::AccountMetrics>();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->account_id, "DU2");
    AccountMetrics du2;
    du2.availableFunds = 7000;
    du2.netLiquidation = 200000;
    du2.openPl = -3.25;
    du2.dayClosedPl = 4.0;
    du2.dayNetPl = -1.0;
    EXPECT_EQ(ev->metrics, du2);
  }

  long count_requests(int msg_id) {
    auto ids = gateway_->request_ids();
    return std::count(ids.begin(), ids.end(), msg_id);
  }

  void TearDown() override {
    if (broker_) broker_->disconnect();
    stream_.reset();
    if (events_) {
      EXPECT_TRUE(threads_ended()) << "IBKR threads still running after disconnect";
    }
  }

  std::unique_ptr<ScriptedGateway> gateway_;
  std::shared_ptr<Broker> broker_;
  std::unique_ptr<BrokerStream> stream_;
  std::optional<Receiver<BrokerEvent>> events_;
  Clock::time_point started_at_;
};

TEST_F(IbkrStreamTest, PollerSendsTheCurrentAccountsPositionsEveryTenSteps) {
  GatewayScript script;
  script.positions = {
      msg_position("DU1", 265598, "AAPL", "100", "150"), msg_position("DU2", 2, "MSFT", "7", "20"),
      msg_position("DU1", 3, "IBM", "0", "120"),         msg_position("du1", 4, "ORCL", "1", "1"),
      msg_position("DU1", 5, "TSLA", "-100", "12.5"),
  };
  connect(script, 30ms);
  start();
  auto first = next<BrokerEvent::Positions>();
  ASSERT_TRUE(first.has_value());
  const auto first_at = Clock::now();
  EXPECT_GE(first_at - started_at_, 300ms);
  EXPECT_EQ(first->account_id, "DU1");
  ASSERT_EQ(first->positions.size(), 2u);
  EXPECT_EQ(first->positions[0].symbol, "AAPL");
  EXPECT_EQ(first->positions[1].quantity, -100.0);
  EXPECT_EQ(first->positions[1].cost, 1250.0);
  EXPECT_EQ(first->positions[1].costBasis, 12.5);

  auto second = next<BrokerEvent::Positions>();
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(Clock::now() - first_at, 300ms);

  // After a switch the screen is told, and the next poll asks for the new account.
  ASSERT_TRUE(broker_->switch_account("DU2"));
  auto switched = next<BrokerEvent::AccountSwitched>();
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->account_id, "DU2");
  std::optional<BrokerEvent::Positions> after;
  // A poll already under way may still carry the old id; the one after it cannot.
  for (int i = 0; i < 2 && (!after || after->account_id != "DU2"); ++i) {
    after = next<BrokerEvent::Positions>();
  }
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->account_id, "DU2");
  ASSERT_EQ(after->positions.size(), 1u);
  EXPECT_EQ(after->positions[0].symbol, "MSFT");
}

TEST_F(IbkrStreamTest, AnAccountWithoutPositionsGetsEmptyEvents) {
  connect({}, 20ms);
  start();
  for (int i = 0; i < 2; ++i) {
    auto ev = next<BrokerEvent::Positions>();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->account_id, "DU1");
    EXPECT_TRUE(ev->positions.empty());
  }
}

TEST_F(IbkrStreamTest, AFailedPollKeepsTheRowsAndSaysSoUntilAPollReads) {
  // No positions event (the screen keeps its rows) but a notice at every failed poll; the first
  // poll that reads withdraws the last one.
  struct Failure {
    const char* name;
    GatewayScript script;
    std::string text;
  };
  GatewayScript stalled;
  stalled.positions = {msg_position("DU1", 1, "AAPL", "5", "10")};
  stalled.positions_end = false;
  GatewayScript unreadable;
  unreadable.positions = {msg_position("DU1", 1, "AAPL", "NaN", "10"),
                          msg_position("DU1", 2, "MSFT", "5", "x")};
  const Failure failures[] = {
      {"no end marker", stalled, "Positions not updated: no reply from TWS in time"},
      {"every row unreadable", unreadable,
       "Positions not updated: none of the 2 position rows could be read"},
  };
  connect({}, 20ms);
  StderrCapture err;
  start();
  GatewayScript good;
  good.positions = {msg_position("DU1", 3, "IBM", "2", "120")};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    gateway_->set_script(f.script);
    // A poll already under way may still read the good reply; wait for the failure's notice.
    std::optional<BrokerEvent::Notice> notice;
    for (int i = 0; i < 3 && (!notice || notice->text != f.text); ++i) {
      notice = next<BrokerEvent::Notice>();
    }
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->text, f.text);
    EXPECT_FALSE(notice->withdrawn);
    // Every event until the next notice: the failure repeats, and no positions come.
    for (int repeat = 0; repeat < 2; ++repeat) {
      auto got = events_->recv_for(3s);
      ASSERT_EQ(got.status, RecvStatus::Item);
      auto* again = got.item->get_if<BrokerEvent::Notice>();
      ASSERT_NE(again, nullptr) << "event " << got.item->payload.index();
      EXPECT_EQ(again->text, f.text);
      EXPECT_FALSE(again->withdrawn);
    }
    gateway_->set_script(good);
    std::optional<BrokerEvent::Positions> positions;
    for (;;) {
      auto got = events_->recv_for(3s);
      ASSERT_EQ(got.status, RecvStatus::Item);
      if (auto* p = got.item->get_if<BrokerEvent::Positions>()) {
        positions = std::move(*p);
        break;
      }
      ASSERT_NE(got.item->get_if<BrokerEvent::Notice>(), nullptr);
    }
    ASSERT_EQ(positions->positions.size(), 1u);
    EXPECT_EQ(positions->positions[0].symbol, "IBM");
    auto withdrawn = events_->recv_for(3s);
    ASSERT_EQ(withdrawn.status, RecvStatus::Item);
    auto* cleared = withdrawn.item->get_if<BrokerEvent::Notice>();
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->text, f.text);
    EXPECT_TRUE(cleared->withdrawn);
    // Later good polls have nothing to withdraw.
    auto later = events_->recv_for(3s);
    ASSERT_EQ(later.status, RecvStatus::Item);
    EXPECT_NE(later.item->get_if<BrokerEvent::Positions>(), nullptr);
  }
  EXPECT_TRUE(err.wait_for("[ibkr] failed to fetch positions: "));
}

TEST_F(IbkrStreamTest, APollLeavesOutOnlyTheUnreadableRow) {
  GatewayScript script;
  script.positions = {msg_position("DU1", 1, "AAPL", "5", "10"),
                      msg_position("DU1", 2, "MSFT", "NaN", "20"),
                      msg_position("DU1", 3, "IBM", "-2", "120")};
  connect(script, 20ms);
  StderrCapture err;
  start();
  auto ev = next<BrokerEvent::Positions>();
  ASSERT_TRUE(ev.has_value());
  ASSERT_EQ(ev->positions.size(), 2u);
  EXPECT_EQ(ev->positions[0].symbol, "AAPL");
  EXPECT_EQ(ev->positions[1].symbol, "IBM");
  EXPECT_TRUE(err.wait_for("[ibkr] skipped unreadable position row of account DU1, symbol MSFT"));
  // Right after the rows: how many were left out, at every poll that leaves them out.
  const std::string left_out = "Positions: 1 row could not be read";
  for (int poll = 0; poll < 2; ++poll) {
    auto said = events_->recv_for(3s);
    ASSERT_EQ(said.status, RecvStatus::Item);
    auto* notice = said.item->get_if<BrokerEvent::Notice>();
    ASSERT_NE(notice, nullptr) << "event " << said.item->payload.index();
    EXPECT_EQ(notice->text, left_out);
    EXPECT_FALSE(notice->withdrawn);
    ASSERT_TRUE(next<BrokerEvent::Positions>().has_value());
  }
  // A reply read whole withdraws it once.
  script.positions = {msg_position("DU1", 1, "AAPL", "5", "10")};
  gateway_->set_script(script);
  std::optional<BrokerEvent::Notice> withdrawn;
  for (int i = 0; i < 3 && (!withdrawn || !withdrawn->withdrawn); ++i) {
    withdrawn = next<BrokerEvent::Notice>();
  }
  ASSERT_TRUE(withdrawn.has_value());
  EXPECT_EQ(withdrawn->text, left_out);
  EXPECT_TRUE(withdrawn->withdrawn);
  auto later = events_->recv_for(3s);
  ASSERT_EQ(later.status, RecvStatus::Item);
  EXPECT_NE(later.item->get_if<BrokerEvent::Positions>(), nullptr);
}

TEST_F(IbkrStreamTest, RealPollIntervalIsTenSeconds) {
  GatewayScript script;
  script.positions = {msg_position("DU1", 1, "AAPL", "5", "10")};
  connect(script, kIbkrPollStep);
  start();
  EXPECT_FALSE(next<BrokerEvent::Positions>(9500ms).has_value());
  auto ev = next<BrokerEvent::Positions>(2500ms);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->positions.size(), 1u);
}

TEST_F(IbkrStreamTest, OrderStreamPairsStatusesWithOpenOrders) {
  connect({}, kIbkrPollStep);
  start();
  auto& tws = gateway_->tws();
  tws.push(msg_order_status(7, "Submitted", "40", "60", "150.5"));  // before its open order
  EXPECT_FALSE(next<BrokerEvent::Orders>(400ms).has_value());

  tws.push(msg_open_order(7, "AAPL", "BUY", "100", "LMT", "151", "DAY", "DU9", "PreSubmitted"));
  auto ev = next<BrokerEvent::Orders>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->account_id, "DU9");  // the order's own account, not the broker's current one
  ASSERT_EQ(ev->orders.size(), 1u);
  EXPECT_EQ(ev->orders[0].orderId, "7");
  EXPECT_EQ(ev->orders[0].status, "WORKING");
  EXPECT_EQ(ev->orders[0].filledQuantity, 40.0);
  EXPECT_EQ(ev->orders[0].averagePrice, 150.5);

  tws.push(msg_order_status(7, "Filled", "100", "0", "150.75"));
  tws.push(msg_order_status(7, "Filled", "100", "0", "150.8"));
  for (double avg : {150.75, 150.8}) {
    ev = next<BrokerEvent::Orders>();
    ASSERT_TRUE(ev.has_value());
    ASSERT_EQ(ev->orders.size(), 1u);
    EXPECT_EQ(ev->orders[0].status, "FILLED");
    EXPECT_EQ(ev->orders[0].averagePrice, avg);
  }

  // Executions, commissions and notices alone lead to nothing.
  tws.push(msg_execution(7));
  tws.push(msg_commission());
  tws.push(msg_error(7, 399, "Order Message: warning"));
  EXPECT_FALSE(next<BrokerEvent::Orders>(400ms).has_value());

  tws.push(msg_open_order(8, "MSFT", "SELL", "5", "MKT", "", "GTC", "DU1", "Submitted"));
  ev = next<BrokerEvent::Orders>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->orders[0].orderId, "8");
  EXPECT_FALSE(ev->orders[0].filledQuantity.has_value());

  ASSERT_TRUE(broker_->switch_account("DU2"));
  tws.push(msg_order_status(8, "Cancelled", "0", "5", "0"));
  ev = next<BrokerEvent::Orders>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->account_id, "DU1");
  EXPECT_EQ(ev->orders[0].status, "CANCELLED");

  // An order whose data names no account goes out under the account current when it is handled.
  tws.push(msg_open_order(11, "IBM", "BUY", "1", "MKT", "", "DAY", "", "Submitted"));
  ev = next<BrokerEvent::Orders>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->orders[0].orderId, "11");
  EXPECT_EQ(ev->account_id, "DU2");
}

TEST_F(IbkrStreamTest, OrdersOfAnotherAccountNeverReachTheShownAccountsList) {
  // DU1's orders: one placed here, one open at the gateway (it comes with a refresh's reply).
  // After the switch to DU2 their status updates, a refresh and a late refusal all go out under
  // DU1, so the state that shows DU2 drops them and keeps DU2's own order.
  GatewayScript script;
  script.open_orders = {
      msg_open_order(30, "MSFT", "SELL", "5", "LMT", "300", "GTC", "DU1", "Submitted"),
      msg_order_status(30, "Submitted", "0", "5", "0"),
      msg_open_order(31, "IBM", "BUY", "2", "LMT", "120", "DAY", "DU2", "Submitted"),
  };
  script.open_orders_end = true;
  connect(script, kIbkrPollStep);
  start();
  BrokerState state;
  state.apply(BrokerEvent::Accounts{{ibkr_account_record("DU1"), ibkr_account_record("DU2")},
                                    ibkr_account_record("DU1")});
  // Applies events until the order event `done` accepts, which the stream sends last.
  auto drain = [&](const std::function<bool(const Order&)>& done) {
    std::vector<BrokerEvent::Orders> seen;
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
      auto got = events_->recv_for(100ms);
      if (got.status != RecvStatus::Item) continue;
      auto* o = got.item->get_if<BrokerEvent::Orders>();
      if (o) seen.push_back(*o);
      state.apply(std::move(*got.item));
      if (o && o->orders.size() == 1 && done(o->orders[0])) break;
    }
    return seen;
  };
  auto& tws = gateway_->tws();
  auto placed = broker_->place_order("AAPL", "BUY", "LIMIT", 3, 150.0, "DAY", {}, {});
  ASSERT_TRUE(placed);
  const int id = std::stoi(placed->substr(6));
  tws.push(msg_open_order(id, "AAPL", "BUY", "3", "LMT", "150", "DAY", "DU1", "PreSubmitted"));
  drain([&](const Order& o) { return o.orderId == std::to_string(id); });
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, std::to_string(id));

  ASSERT_TRUE(broker_->switch_account("DU2"));
  ASSERT_TRUE(broker_->fetch_open_orders(Clock::now()));
  tws.push(msg_order_status(id, "Submitted", "1", "2", "150"));
  tws.push(msg_order_status(30, "Submitted", "2", "3", "300"));
  tws.push(msg_error(id, 201, "Order rejected - reason:late"));
  tws.push(msg_order_status(31, "Submitted", "1", "1", "120"));
  std::set<std::pair<std::string, std::string>> tagged;  // (event account, order id)
  for (const auto& ev :
       drain([](const Order& o) { return o.orderId == "31" && o.filledQuantity == 1.0; })) {
    for (const auto& o : ev.orders) tagged.emplace(ev.account_id, o.orderId.value_or(""));
  }
  const std::set<std::pair<std::string, std::string>> expected = {
      {"DU1", std::to_string(id)}, {"DU1", "30"}, {"DU2", "31"}};
  EXPECT_EQ(tagged, expected);
  ASSERT_EQ(state.current_account->id, "DU2");
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].orderId, "31");
  EXPECT_EQ(state.orders[0].filledQuantity, 1.0);
}

TEST_F(IbkrStreamTest, ARejectedPlacementShowsAsRejected) {
  // The gateway refuses each order of ours with the error of its symbol's name; an error for an
  // order placed elsewhere, a warning and a refused cancel lead to nothing.
  GatewayScript script;
  script.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id != 3) return;
    const int id = std::stoi(r.fields.at(1));
    const std::string symbol = r.fields.at(3);
    tws.push(msg_error(id, 399, "Order Message: warning"));
    tws.push(msg_error(id, 161, "Cancel attempted when order is not in a cancellable state"));
    tws.push(msg_error(id + 500, 201, "Order rejected - not ours"));
    if (symbol == "REJ201") tws.push(msg_error(id, 201, "Order rejected - reason:no margin"));
    if (symbol == "REJ103") tws.push(msg_error(id, 103, "Duplicate order id"));
    if (symbol == "REJ110") {
      tws.push(msg_error(id, 110, "The price does not conform to the minimum price variation"));
    }
    if (symbol == "REJ321") tws.push(msg_error(id, 321, "Error validating request"));
    if (symbol == "REJ460") tws.push(msg_error(id, 460, "No trading permissions"));
    if (symbol == "REJ200") tws.push(msg_error(id, 200, ""));
  };
  connect(script, kIbkrPollStep);
  StderrCapture err;
  start();
  struct Case {
    std::string symbol, side, type;
    std::optional<double> limit;
    int code;
    std::string reason;  // what the status line says after "Order {id} rejected: "
  };
  const Case cases[] = {
      {"REJ201", "BUY", "LIMIT", 12.5, 201, "Order rejected - reason:no margin"},
      {"REJ103", "SELL", "MARKET", std::nullopt, 103, "Duplicate order id"},
      {"REJ110", "BUY", "LIMIT", 1.003, 110,
       "The price does not conform to the minimum price variation"},
      {"REJ321", "SELL", "LIMIT", 3.0, 321, "Error validating request"},
      {"REJ460", "BUY", "LIMIT", 2.0, 460, "No trading permissions"},
      {"REJ200", "BUY", "MARKET", std::nullopt, 200, "TWS error 200"},  // no text: its code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto placed = broker_->place_order(c.symbol, c.side, c.type, 7, c.limit, "GTC", {}, {});
    ASSERT_TRUE(placed);
    const std::string id = placed->substr(6, placed->find(' ', 6) - 6);  // "Order N submitted"
    auto ev = next<BrokerEvent::Orders>();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->account_id, "DU1");
    ASSERT_EQ(ev->orders.size(), 1u);
    const Order& o = ev->orders[0];
    EXPECT_EQ(o.orderId, id);
    EXPECT_EQ(o.status, "REJECTED");
    EXPECT_EQ(o.instrument, c.symbol);
    EXPECT_EQ(o.side, c.side);
    EXPECT_EQ(o.type, c.type);
    EXPECT_EQ(o.quantity, 7.0);
    EXPECT_EQ(o.limitPrice, c.limit);
    EXPECT_EQ(o.tif, "GTC");
    EXPECT_EQ(o.account, "DU1");
    EXPECT_TRUE(err.wait_for(fmt::format("[ibkr] order {} rejected: TWS error {}: ", id, c.code)));
    // Right after the order: the gateway's reason for the status line.
    auto said = events_->recv_for(3s);
    ASSERT_EQ(said.status, RecvStatus::Item);
    auto* notice = said.item->get_if<BrokerEvent::Notice>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text, fmt::format("Order {} rejected: {}", id, c.reason));
    EXPECT_FALSE(notice->withdrawn);
  }
  // The order placed last drew only the harmless messages: no event, nothing to say.
  ASSERT_TRUE(broker_->place_order("FINE", "BUY", "MARKET", 1, {}, "DAY", {}, {}));
  EXPECT_EQ(events_->recv_for(500ms).status, RecvStatus::Empty);
}

TEST_F(IbkrStreamTest, OnlyARefusalRejectsAnOrder) {
  // Each gateway error goes against a fresh order of ours (nothing reported yet), one the gateway
  // reported PendingSubmit (shown, not yet working) and a working one (Submitted). A refusal turns
  // it REJECTED; any other error is written to the "[ibkr]" line and leaves the order as it is; a
  // warning leaves no trace.
  enum Effect { Rejected, Logged, Silent };
  struct Row {
    int code;
    Effect fresh, pending, working;
  };
  const Row rows[] = {
      {201, Rejected, Rejected, Rejected},  // order rejected
      {460, Rejected, Rejected, Logged},    // no trading permissions
      {103, Rejected, Rejected, Logged},    // duplicate order id
      {110, Rejected, Rejected, Logged},    // price off the minimum tick
      {321, Rejected, Rejected, Logged},    // request failed validation
      {200, Rejected, Rejected, Logged},    // no such contract
      {10015, Rejected, Rejected, Logged},  // trading not allowed through the API
      {10243, Rejected, Rejected, Logged},  // fractional size not placeable through the API
      {202, Logged, Logged, Logged},        // order cancelled: the answer to a cancel
      {161, Logged, Logged, Logged},        // cancel refused
      {10147, Logged, Logged, Logged},      // order to cancel not found
      {10148, Logged, Logged, Logged},      // order cannot be cancelled in its state
      {404, Logged, Logged, Logged},        // held while shares are located: it works
      {10349, Logged, Logged, Logged},      // time in force set by a preset
      {10311, Logged, Logged, Logged},      // direct routing note
      {2200, Logged, Logged, Logged},
      {2100, Silent, Silent, Silent},  // warnings, at both ends of their range and apart
      {2150, Silent, Silent, Silent},
      {2199, Silent, Silent, Silent},
      {399, Silent, Silent, Silent},
      {10167, Silent, Silent, Silent},
  };
  connect({}, kIbkrPollStep);
  StderrCapture err;
  // Read back through the descriptor alone: the name goes at once, also when an assertion ends
  // the test early.
  std::string log_path = (test::temp_root() / "kv-ibkr-debug-XXXXXX").string();
  const int log_fd = ::mkstemp(log_path.data());
  ASSERT_GE(log_fd, 0);
  ::unlink(log_path.c_str());
  debug_log_replace(::dup(log_fd));
  start();
  auto& tws = gateway_->tws();
  auto place = [&] {
    auto placed = broker_->place_order("AAPL", "BUY", "LIMIT", 4, 10.0, "DAY", {}, {});
    EXPECT_TRUE(placed);
    return placed ? std::stoi(placed->substr(6)) : -1;
  };
  auto working = [&](int id, const char* status) {
    tws.push(msg_open_order(id, "AAPL", "BUY", "4", "LMT", "10", "DAY", "DU1", status));
    tws.push(msg_order_status(id, status, status == std::string("Filled") ? "4" : "0",
                              status == std::string("Filled") ? "0" : "4", "0"));
  };
  struct Expect {
    int id, code;
    Effect effect;
  };
  std::vector<Expect> expects;
  for (const Row& r : rows) {
    const int fresh = place();
    const int pending = place();
    working(pending, "PendingSubmit");
    const int live = place();
    working(live, "Submitted");
    for (auto [id, effect] :
         {std::pair{fresh, r.fresh}, std::pair{pending, r.pending}, std::pair{live, r.working}}) {
      tws.push(msg_error(id, r.code, "from the gateway"));
      expects.push_back({id, r.code, effect});
    }
  }
  // Orders that are filled, partly filled, or not ours keep their status whatever the error; a
  // cancelled one takes 201, which the gateway often sends after cancelling the order it refused.
  const int filled = place();
  working(filled, "Filled");
  const int cancelled = place();
  working(cancelled, "Cancelled");
  const int part_filled = place();
  working(part_filled, "PendingSubmit");
  tws.push(msg_execution(part_filled));
  tws.push(msg_open_order(500, "MSFT", "SELL", "1", "MKT", "", "DAY", "DU1", "PreSubmitted"));
  for (const Expect& e : {Expect{filled, 201, Logged}, Expect{filled, 103, Logged},
                          Expect{cancelled, 201, Rejected}, Expect{cancelled, 103, Logged}}) {
    tws.push(msg_error(e.id, e.code, "from the gateway"));
    expects.push_back(e);
  }
  tws.push(msg_error(part_filled, 110, "from the gateway"));
  expects.push_back({part_filled, 110, Logged});
  const int part_cancelled = place();  // the rest cancelled after a fill
  tws.push(
      msg_open_order(part_cancelled, "AAPL", "BUY", "4", "LMT", "10", "DAY", "DU1", "Cancelled"));
  tws.push(msg_order_status(part_cancelled, "Cancelled", "1", "3", "10"));
  tws.push(msg_error(part_cancelled, 201, "from the gateway"));
  expects.push_back({part_cancelled, 201, Logged});
  // Live as PreSubmitted, or by its open-order data alone, before any status: working all the
  // same. Cancelled by the API: done.
  const int presubmitted = place();
  working(presubmitted, "PreSubmitted");
  tws.push(msg_error(presubmitted, 110, "from the gateway"));
  expects.push_back({presubmitted, 110, Logged});
  const int open_live = place();
  tws.push(msg_open_order(open_live, "AAPL", "BUY", "4", "LMT", "10", "DAY", "DU1", "Submitted"));
  tws.push(msg_error(open_live, 103, "from the gateway"));
  expects.push_back({open_live, 103, Logged});
  const int api_cancelled = place();
  working(api_cancelled, "ApiCancelled");
  tws.push(msg_error(api_cancelled, 201, "from the gateway"));
  expects.push_back({api_cancelled, 201, Logged});
  const int fill_reported = place();
  tws.push(msg_open_order(fill_reported, "AAPL", "BUY", "4", "LMT", "10", "DAY", "DU1", ""));
  tws.push(msg_order_status(fill_reported, "PendingCancel", "1", "3", "10"));
  tws.push(msg_error(fill_reported, 103, "from the gateway"));
  expects.push_back({fill_reported, 103, Logged});
  tws.push(msg_error(500, 201, "from the gateway"));  // seen here, placed elsewhere
  expects.push_back({500, 201, Logged});
  tws.push(msg_error(600, 201, "from the gateway"));  // never seen: not known as an order
  expects.push_back({600, 201, Silent});
  // The stream works off messages in order: once this one is out, every error above was handled.
  tws.push(msg_open_order(900, "IBM", "BUY", "1", "MKT", "", "DAY", "DU1", "Submitted"));

  std::set<int> rejected;
  for (auto ev = next<BrokerEvent::Orders>(); ev; ev = next<BrokerEvent::Orders>()) {
    ASSERT_EQ(ev->orders.size(), 1u);
    const Order& o = ev->orders[0];
    if (o.orderId == "900") break;
    if (o.status == "REJECTED") rejected.insert(std::stoi(*o.orderId));
  }
  const std::string text = err.text();
  debug_log_replace(-1);
  std::string debug_text = "\n";  // every entry then follows a line end
  char buf[4096];
  for (ssize_t n;
       (n = ::pread(log_fd, buf, sizeof buf, static_cast<off_t>(debug_text.size() - 1))) > 0;) {
    debug_text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(log_fd);
  for (const Expect& e : expects) {
    SCOPED_TRACE(fmt::format("order {} code {}", e.id, e.code));
    const bool rejected_line =
        text.find(fmt::format("[ibkr] order {} rejected: TWS error {}: from the gateway\n", e.id,
                              e.code)) != std::string::npos;
    const bool logged_line =
        text.find(fmt::format("[ibkr] order {}: TWS error {}: from the gateway\n", e.id, e.code)) !=
        std::string::npos;
    const bool rejected_entry =
        debug_text.find(fmt::format("\norder {} rejected: TWS error {}: from the gateway\n", e.id,
                                    e.code)) != std::string::npos;
    const bool logged_entry =
        debug_text.find(fmt::format("\norder {}: TWS error {}: from the gateway\n", e.id,
                                    e.code)) != std::string::npos;
    EXPECT_EQ(rejected_entry, e.effect == Rejected);
    EXPECT_EQ(logged_entry, e.effect == Logged);
    // An order shows REJECTED once any error about it refused it.
    EXPECT_EQ(rejected.contains(e.id), std::ranges::any_of(expects, [&](const Expect& x) {
                return x.id == e.id && x.effect == Rejected;
              }));
    EXPECT_EQ(rejected_line, e.effect == Rejected);
    EXPECT_EQ(logged_line, e.effect == Logged);
  }
}

TEST_F(IbkrStreamTest, CancelledSnapshotOrdersShowAsCancelled) {
  // Order 20 comes in the connect's open-orders reply, order 21 only in a refresh's; the gateway
  // confirms a cancel with a status message only.
  GatewayScript script;
  script.open_orders = {
      msg_open_order(20, "AAPL", "BUY", "5", "LMT", "10", "DAY", "DU1", "Submitted"),
      msg_order_status(20, "Submitted", "0", "5", "0")};
  script.extra = [](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id != 4) return;
    const int id = std::stoi(r.fields.at(2));
    tws.push(msg_order_status(id, "Cancelled", "0", "5", "0"));
    tws.push(msg_error(id, 202, "Order Canceled - reason:"));
  };
  connect(script, kIbkrPollStep);
  start();
  auto cancelled = [&](const std::string& id) {
    for (auto ev = next<BrokerEvent::Orders>(); ev; ev = next<BrokerEvent::Orders>()) {
      if (ev->orders.size() == 1 && ev->orders[0].orderId == id &&
          ev->orders[0].status == "CANCELLED") {
        EXPECT_EQ(ev->orders[0].instrument, id == "20" ? "AAPL" : "MSFT");
        return true;
      }
    }
    return false;
  };
  ASSERT_EQ(error_text_of(broker_->cancel_order("DU1", "20")), "Order 20 cancelled");
  EXPECT_TRUE(cancelled("20"));

  script.open_orders = {
      msg_open_order(21, "MSFT", "SELL", "3", "MKT", "", "DAY", "DU1", "Submitted")};
  gateway_->set_script(script);
  auto refreshed = broker_->fetch_open_orders(Clock::now());
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->size(), 1u);
  ASSERT_EQ(error_text_of(broker_->cancel_order("DU1", "21")), "Order 21 cancelled");
  EXPECT_TRUE(cancelled("21"));
}

TEST_F(IbkrStreamTest, AConnectionTheGatewayClosesEndsTheStream) {
  // The screen learns of the loss from its event channel closing, while it still holds the
  // broker (a user disconnect has not happened).
  connect({}, kIbkrPollStep);
  StderrCapture err;
  start();
  ASSERT_FALSE(gateway_->wait_pnl_req_id().empty());
  std::this_thread::sleep_for(200ms);
  gateway_->tws().close_fin();
  const auto closed_at = Clock::now();
  bool closed = false;
  while (!closed && Clock::now() - closed_at < 3s) {
    closed = events_->recv_for(50ms).status == RecvStatus::Closed;
  }
  EXPECT_TRUE(closed) << "event channel still open 3 s after the gateway closed";
  for (const char* line :
       {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
        "[ibkr] P&L stream thread exited\n"}) {
    EXPECT_NE(err.text().find(line), std::string::npos) << line;
  }
  // A disconnect afterwards is still the ordinary one.
  broker_->disconnect();
}

TEST_F(IbkrStreamTest, PnlUpdatesBecomeMetricsAndFollowAnAccountSwitch) {
  GatewayScript script;
  script.summary = {{"DU1", "NetLiquidation", "100000"}, {"DU1", "UnrealizedPnL", "55"},
                    {"DU1", "RealizedPnL", "66"},        {"DU1", "AvailableFunds", "5000"},
                    {"DU2", "NetLiquidation", "200000"}, {"DU2", "AvailableFunds", "7000"}};
  connect(script, kIbkrPollStep);
  start();
  const std::string req = gateway_->wait_pnl_req_id();
  ASSERT_FALSE(req.empty());
  const std::string unset = "1.7976931348623157E308";

  gateway_->tws().push(msg_pnl(req, "12.5", unset, unset));
  auto ev = next<BrokerEvent::AccountMetrics>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->account_id, "DU1");
  AccountMetrics want;
  want.availableFunds = 5000;
  want.netLiquidation = 100000;
  want.dayClosedPl = 0.0;  // no realized figure: zero, not the summary's
  want.dayNetPl = 12.5;
  EXPECT_EQ(ev->metrics, want);

  // After a switch the subscription moves to the new account, whose summary shows at once.
  ASSERT_TRUE(broker_->switch_account("DU2"));
  ev = next<BrokerEvent::AccountMetrics>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->account_id, "DU2");
  AccountMetrics du2;
  du2.availableFunds = 7000;
  du2.netLiquidation = 200000;
  EXPECT_EQ(ev->metrics, du2);
  auto cancelled = gateway_->tws().wait_for_request(93);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->fields.at(1), req);
  const std::string moved = gateway_->wait_pnl_req_id();
  ASSERT_NE(moved, req);
  auto subscribed = gateway_->tws().requests();
  auto last_pnl = std::find_if(subscribed.rbegin(), subscribed.rend(),
                               [](const fake::TwsRequest& r) { return r.msg_id == 92; });
  ASSERT_NE(last_pnl, subscribed.rend());
  EXPECT_EQ(last_pnl->fields.at(2), "DU2");

  ASSERT_NO_FATAL_FAILURE(expect_du2_pnl_shown(moved));
  // One fresh summary per update and one for the switch, on top of the connect's own.
  EXPECT_EQ(count_requests(62), 4);
}

TEST_F(IbkrStreamTest, ASwitchBeforeTheStreamStartsMovesThePnlSubscription) {
  // The trader switches right after the connect, before the P&L thread has first looked at the
  // account: the subscription the connect opened for DU1 must still move to DU2.
  GatewayScript script;
  script.summary = {{"DU1", "NetLiquidation", "100000"},
                    {"DU2", "NetLiquidation", "200000"},
                    {"DU2", "AvailableFunds", "7000"}};
  connect(script, kIbkrPollStep);
  const std::string first = gateway_->wait_pnl_req_id();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(broker_->switch_account("DU2"));
  start();
  // DU1's figures, still on the way, must never show as DU2's.
  gateway_->tws().push(msg_pnl(first, "999", "999", "999"));

  auto opened = gateway_->tws().wait_for_request(92);  // the connect's own
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->fields.at(2), "DU1");
  auto cancelled = gateway_->tws().wait_for_request(93);
  ASSERT_TRUE(cancelled.has_value()) << "no CANCEL_PNL for the connect's subscription";
  EXPECT_EQ(cancelled->fields.at(1), first);
  auto moved = gateway_->tws().wait_for_request(92);
  ASSERT_TRUE(moved.has_value()) << "no REQ_PNL for the new account";
  EXPECT_EQ(moved->fields.at(2), "DU2");
  const std::string moved_id = moved->fields.at(1);
  EXPECT_NE(moved_id, first);

  AccountMetrics du2;
  du2.availableFunds = 7000;
  du2.netLiquidation = 200000;
  auto ev = next<BrokerEvent::AccountMetrics>();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->account_id, "DU2");
  EXPECT_EQ(ev->metrics, du2);

  expect_du2_pnl_shown(moved_id);
}

TEST_F(IbkrStreamTest, PnlMetricsWithoutSummary) {
  tws::PnlUpdate update{1, 7.5, std::nullopt, std::nullopt};
  AccountMetrics m = ibkr_pnl_metrics(update, std::nullopt);
  AccountMetrics want;
  want.dayClosedPl = 0.0;
  want.dayNetPl = 7.5;
  EXPECT_EQ(m, want);
}

TEST_F(IbkrStreamTest, ThreadsEndOnDisconnect) {
  connect({}, 20ms);
  StderrCapture err;
  start();
  ASSERT_TRUE(next<BrokerEvent::Positions>().has_value());
  broker_->disconnect();
  const auto at = Clock::now();
  EXPECT_TRUE(threads_ended());
  EXPECT_LT(Clock::now() - at, 2s);
  const std::string text = err.text();
  for (const char* line :
       {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
        "[ibkr] P&L stream thread exited\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(IbkrStreamTest, ThreadsEndOnADroppedReceiver) {
  connect({}, 20ms);
  StderrCapture err;
  start();
  const std::string req = gateway_->wait_pnl_req_id();
  events_.reset();
  EXPECT_TRUE(err.wait_for("[ibkr] position polling thread exited\n"));

  // Messages that lead to no send do not end the order stream; the next order event does.
  gateway_->tws().push(msg_execution(3));
  gateway_->tws().push(msg_order_status(3, "Submitted", "0", "1", "0"));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(err.text().find("[ibkr] order stream thread exited"), std::string::npos);
  gateway_->tws().push(msg_open_order(3, "AAPL", "BUY", "1", "MKT", "", "DAY", "DU1", "Submitted"));
  EXPECT_TRUE(err.wait_for("[ibkr] order stream thread exited\n"));

  EXPECT_EQ(err.text().find("[ibkr] P&L stream thread exited"), std::string::npos);
  gateway_->tws().push(msg_pnl(req, "1", "2", "3"));
  EXPECT_TRUE(err.wait_for("[ibkr] P&L stream thread exited\n"));
  broker_->disconnect();
  broker_.reset();
}

TEST_F(IbkrStreamTest, ShutdownBeforeStartStillStartsAndEndsEveryThread) {
  connect({}, 20ms);
  broker_->disconnect();
  StderrCapture err;
  start();
  EXPECT_TRUE(threads_ended(2s));
  EXPECT_NE(err.text().find("[ibkr] position polling thread exited\n"), std::string::npos);
  EXPECT_NE(err.text().find("[ibkr] order stream thread exited\n"), std::string::npos);
  EXPECT_NE(err.text().find("[ibkr] P&L stream thread exited\n"), std::string::npos);
  EXPECT_EQ(count_requests(61), 1);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Only a reason with something in it makes a cancel the trader did not ask for a refusal.
TEST(IbkrCancelReason, IsTheTextAfterReasonWithoutBlanks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Order Canceled - reason:", ""},
      {"Order Canceled - reason: \t ", ""},
      {"Order Canceled", ""},
      {"", ""},
      {"Order Canceled - reason:Not shortable", "Not shortable"},
      {"Order Canceled - reason: Outside trading hours \n", "Outside trading hours"},
  };
  for (const auto& [message, reason] : cases) {
    EXPECT_EQ(ibkr_cancel_reason(message), reason) << message;
  }
}

TEST(IbkrAccountSwitch, TheScreenHearsOfTheSwitchBeforeAnyEventOfTheNewAccount) {
  // The order stream fed straight from a channel, so it works off messages back to back while
  // the account keeps changing under it. An order event tagged with an account that the screen
  // has not switched to yet would be dropped there as another account's.
  auto [tx, rx] = make_channel<BrokerEvent>();
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto broker = std::make_shared<IbkrBroker>(shutdown, nullptr, "DU1");
  broker->attach_events(tx);

  auto [feed, updates] = make_channel<tws::StreamEnvelope<tws::OrderUpdate>>();
  tws::OpenOrder open;
  open.orderId = 1;
  open.contract.symbol = "AAPL";
  open.order.orderType = "LMT";
  feed.send(tws::OrderUpdate{open});
  constexpr int kStatuses = 60000;
  for (int i = 0; i < kStatuses; ++i) {
    tws::OrderStatus status;
    status.orderId = 1;
    status.status = "Submitted";
    status.filled = i;
    feed.send(tws::OrderUpdate{std::move(status)});
  }
  std::thread stream([&, updates = std::move(updates)]() mutable {
    ibkr_order_stream_thread(tx, OrderUpdates(std::move(updates), std::nullopt, nullptr), broker,
                             shutdown);
  });

  std::set<std::string> switched = {"DU1"};
  std::string wrong;
  int orders = 0;
  const auto until = Clock::now() + 60s;
  for (int k = 0; orders < kStatuses + 1 && wrong.empty() && Clock::now() < until; ++k) {
    ASSERT_TRUE(broker->switch_account("ACC-" + std::to_string(k)));
    for (auto got = rx.try_recv(); got.status == RecvStatus::Item; got = rx.try_recv()) {
      if (auto* s = got.item->get_if<BrokerEvent::AccountSwitched>()) {
        switched.insert(s->account_id);
      } else if (auto* o = got.item->get_if<BrokerEvent::Orders>()) {
        ++orders;
        if (!switched.contains(o->account_id)) wrong = o->account_id;
      }
    }
  }
  shutdown->store(true);
  stream.join();
  EXPECT_EQ(wrong, "") << "order event for an account before its switch event";
  if (wrong.empty()) {
    EXPECT_EQ(orders, kStatuses + 1);
  }
}

}  // namespace
}  // namespace kv

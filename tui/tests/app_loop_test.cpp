// One turn of the main loop without a terminal: connect results, events, selections, the active
// symbol, disconnect, and the main-screen keys that drive them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app.hpp"
#include "app_fixture_testlib.hpp"
#include "app_turn.hpp"
#include "connect.hpp"
#include "debug_log.hpp"
#include "main_keys.hpp"
#include "process_testlib.hpp"
#include "run_app.hpp"
#include "test_broker_testlib.hpp"

namespace kv {
namespace {

using test::RecordingBroker;
using test::TestStream;
using test::timed_order;
using ::testing::StartsWith;

Position position(std::optional<std::string> symbol) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = 1;
  return p;
}

class AppLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir();
    // The order logger keeps its database below HOME; keep it inside the test's folder.
    setenv("HOME", dir_.c_str(), 1);
    log_path_ = dir_ + "/debug.log";
    open_debug_log(log_path_);
    Config config;
    config.broker.base_url = "http://127.0.0.1:1";
    app_ = make_app(config, ConfigForm{});
  }

  std::string debug_text() const { return test::read_file(log_path_); }

  // Hands the App a pending connect whose result the test sends.
  Sender<ConnectResult> pending_connect() {
    auto [tx, rx] = make_channel<ConnectResult>();
    app_.connect_rx.emplace(std::move(rx));
    app_.connecting = true;
    return std::move(tx);
  }

  std::string dir_;
  std::string log_path_;
  App app_;
};

TEST_F(AppLoop, FailedConnectShowsTheErrorText) {
  Sender<ConnectResult> tx = pending_connect();
  poll_connect_result(app_);
  EXPECT_TRUE(app_.connecting);  // nothing waiting yet
  ASSERT_TRUE(tx.send(ConnectResult::Failed{CoreError::Login("Login failed: bad password")}));
  poll_connect_result(app_);
  EXPECT_EQ(app_.status_line, "Connection failed: login failed: Login failed: bad password");
  EXPECT_FALSE(app_.connecting);
  EXPECT_FALSE(app_.connect_rx);
  EXPECT_FALSE(app_.order_log_tx);
  EXPECT_EQ(debug_text(), "connection failed: login failed: Login failed: bad password\n");
}

TEST_F(AppLoop, WorkerGoneWithoutResultIsReportedOnce) {
  { Sender<ConnectResult> tx = pending_connect(); }
  poll_connect_result(app_);
  EXPECT_EQ(app_.status_line, "Connection thread died");
  EXPECT_FALSE(app_.connecting);
  EXPECT_FALSE(app_.connect_rx);
  EXPECT_EQ(debug_text(), "");
}

TEST_F(AppLoop, ConnectedStartsStreamAndOrderLogger) {
  auto broker = std::make_shared<RecordingBroker>("dxtrade");
  auto stream = std::make_unique<TestStream>();
  auto event_tx = stream->sender;
  BrokerState snapshot;
  snapshot.status = "Connected";
  snapshot.positions = {position("AAPL")};

  Sender<ConnectResult> tx = pending_connect();
  ASSERT_TRUE(tx.send(ConnectResult::Connected{std::move(snapshot), broker, std::move(stream)}));
  poll_connect_result(app_);

  EXPECT_EQ(app_.status_line, "Connected to dxtrade");
  EXPECT_EQ(app_.broker_name, "dxtrade");
  EXPECT_EQ(app_.broker, broker);
  EXPECT_TRUE(app_.event_rx);
  EXPECT_TRUE(app_.order_log_tx);
  EXPECT_FALSE(app_.connecting);
  EXPECT_EQ(app_.state.status, "Connected");
  EXPECT_EQ(app_.state.positions.size(), 1u);
  EXPECT_EQ(debug_text(), "connected to dxtrade\n");
  ASSERT_TRUE(event_tx->has_value());
}

TEST_F(AppLoop, APartOfTheSnapshotThatFailedIsNamedOnTheStatusLine) {
  Sender<ConnectResult> tx = pending_connect();
  ASSERT_TRUE(tx.send(ConnectResult::Connected{
      BrokerState{}, std::make_shared<RecordingBroker>("ibkr"), std::make_unique<TestStream>(),
      "Failed to fetch positions: no reply"}));
  poll_connect_result(app_);
  EXPECT_EQ(app_.status_line, "Connected to ibkr — Failed to fetch positions: no reply");
  EXPECT_TRUE(app_.event_rx);
}

TEST_F(AppLoop, StreamFailureKeepsSnapshotButNoBroker) {
  BrokerState snapshot;
  snapshot.positions = {position("MSFT")};
  Sender<ConnectResult> tx = pending_connect();
  ASSERT_TRUE(tx.send(ConnectResult::Connected{
      std::move(snapshot), std::make_shared<RecordingBroker>(),
      std::make_unique<TestStream>(CoreError::WebSocket("closed by peer"))}));
  poll_connect_result(app_);
  EXPECT_EQ(app_.status_line, "Stream failed: WebSocket error: closed by peer");
  EXPECT_FALSE(app_.broker);
  EXPECT_FALSE(app_.event_rx);
  EXPECT_FALSE(app_.connecting);
  EXPECT_TRUE(app_.order_log_tx);  // the logger starts after a failed stream too
  EXPECT_EQ(app_.state.positions.size(), 1u);
  EXPECT_EQ(debug_text(), "stream failed: WebSocket error: closed by peer\n");
  // No event channel is held, so there is no connection to lose.
  run_turn_updates(app_);
  EXPECT_EQ(app_.status_line, "Stream failed: WebSocket error: closed by peer");
  EXPECT_EQ(app_.state.positions.size(), 1u);
}

// The rows of the order log the App's logger writes below the test's HOME, as
// "account|order id|status" in the order written.
std::vector<std::string> logged_rows(const std::string& home) {
  const std::string path = home + "/.local/share/kvtrader/orders.db";
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      // The logger may still be closing the database, which locks it for a moment.
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT account_id, order_id, status FROM orders ORDER BY id", -1,
                         &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 3; ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
  } else {
    ADD_FAILURE() << path << ": " << (db ? sqlite3_errmsg(db) : "cannot open");
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rows;
}

Order snapshot_order(std::string id, std::optional<std::string> account, std::string status) {
  Order o = timed_order(id, "AAPL", "2026-01-01T10:00:00Z");
  o.orderId = std::move(id);
  o.account = std::move(account);
  o.status = std::move(status);
  return o;
}

TEST_F(AppLoop, SnapshotOrdersAreLoggedUnderTheirOwnAccounts) {
  // An order filled while the program was closed, one that names no account, and one of another
  // account of the login (a gateway reports every account's); beside the state, the lists the
  // connect heard for the login's other accounts (an order naming none goes under its list's).
  BrokerState snapshot;
  const Account acc1 = test::account("ACC-1", true);
  snapshot.apply(BrokerEvent::Accounts{{acc1, test::account("ACC-2", true)}, acc1});
  snapshot.orders = {snapshot_order("501", "ACC-1", "FILLED"),
                     snapshot_order("502", std::nullopt, "WORKING"),
                     snapshot_order("503", "ACC-2", "FILLED")};
  OrdersByAccount others = {
      {"ACC-3", {snapshot_order("601", "ACC-3", "FILLED"), snapshot_order("602", {}, "WORKING")}},
      {"ACC-2", {snapshot_order("603", "ACC-2", "WORKING")}}};
  auto stream = std::make_unique<TestStream>();
  auto event_tx = stream->sender;  // held, or the stream would end as lost at once
  Sender<ConnectResult> tx = pending_connect();
  ASSERT_TRUE(tx.send(ConnectResult::Connected{
      std::move(snapshot), std::make_shared<RecordingBroker>(), std::move(stream), "", others}));
  poll_connect_result(app_);
  ASSERT_TRUE(app_.order_log_tx);
  run_turn_updates(app_);  // later turns add nothing of their own
  run_turn_updates(app_);
  // The other accounts' lists are logged, never shown.
  EXPECT_EQ(app_.order_table.size(), 3u);
  EXPECT_TRUE(app_.order_table.contains("501"));
  for (const char* hidden : {"601", "602", "603"})
    EXPECT_FALSE(app_.order_table.contains(hidden)) << hidden;
  disconnect_and_reset(app_);

  const OrderLogBacklog left =
      wait_for_order_logs(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(left.unwritten(), 0u);
  EXPECT_EQ(logged_rows(dir_), (std::vector<std::string>{"ACC-1|501|FILLED", "ACC-1|502|WORKING",
                                                         "ACC-2|503|FILLED", "ACC-2|603|WORKING",
                                                         "ACC-3|601|FILLED", "ACC-3|602|WORKING"}));
}

TEST_F(AppLoop, EventsAreAppliedLoggedMergedAndSelectionsClamped) {
  auto [event_tx, event_rx] = make_channel<BrokerEvent>();
  app_.event_rx.emplace(std::move(event_rx));
  auto [log_tx, log_rx] = make_channel<OrderLogBatch>();
  app_.order_log_tx.emplace(std::move(log_tx));

  event_tx.send(BrokerEvent::Positions{"", {position("A"), position("B"), position("C")}});
  event_tx.send(BrokerEvent::Orders{"", {timed_order("c1", "A", "2026-01-01T10:00:00Z")}});
  event_tx.send(BrokerEvent::Orders{"", {timed_order("c2", "B", "2026-01-01T11:00:00Z")}});
  run_turn_updates(app_);

  EXPECT_EQ(app_.state.positions.size(), 3u);
  // Each Orders event replaces the state's list, but the order table accumulates every one.
  EXPECT_EQ(app_.state.orders.size(), 1u);
  EXPECT_EQ(app_.order_table.size(), 2u);
  EXPECT_TRUE(app_.order_table.contains("c1"));
  EXPECT_TRUE(app_.order_table.contains("c2"));
  int batches = 0;
  while (log_rx.try_recv().status == RecvStatus::Item) ++batches;
  EXPECT_EQ(batches, 2);

  // Merging runs every turn; then a shrinking list pulls the selection back.
  app_.positions_view.select(2);
  event_tx.send(BrokerEvent::Positions{"", {position("A")}});
  run_turn_updates(app_);
  EXPECT_EQ(app_.positions_view.selected(), 0u);
  event_tx.send(BrokerEvent::Positions{"", {}});
  run_turn_updates(app_);
  EXPECT_EQ(app_.positions_view.selected(), std::nullopt);
}

// A broker that sends one order per event (as the IBKR order stream does): every update that
// arrives within one turn reaches the table, not only the last event's.
TEST_F(AppLoop, EveryOrderUpdateOfATurnReachesTheTable) {
  auto [event_tx, event_rx] = make_channel<BrokerEvent>();
  app_.event_rx.emplace(std::move(event_rx));
  event_tx.send(BrokerEvent::Orders{"", {test::order("7", "AAPL", "WORKING", std::nullopt)}});
  event_tx.send(BrokerEvent::Orders{"", {test::order("8", "MSFT", "WORKING", std::nullopt)}});
  run_turn_updates(app_);
  ASSERT_EQ(app_.order_table.size(), 2u);

  event_tx.send(BrokerEvent::Orders{"", {test::order("7", "AAPL", "FILLED", std::nullopt)}});
  event_tx.send(BrokerEvent::Orders{"", {test::order("8", "MSFT", "WORKING", std::nullopt)}});
  event_tx.send(BrokerEvent::Orders{"", {test::order("9", "IBM", "REJECTED", std::nullopt)}});
  run_turn_updates(app_);
  ASSERT_EQ(app_.order_table.size(), 3u);
  EXPECT_EQ(app_.order_table.at("7").status, "FILLED");
  EXPECT_EQ(app_.order_table.at("8").status, "WORKING");
  EXPECT_EQ(app_.order_table.at("9").status, "REJECTED");
}

TEST_F(AppLoop, ConnectSnapshotOrdersShowWithoutAnyEvent) {
  auto stream = std::make_unique<TestStream>();
  auto event_tx = stream->sender;
  BrokerState snapshot;
  Account acc;
  acc.id = "ACC-1";
  snapshot.apply(BrokerEvent::Accounts{{acc}, acc});
  snapshot.apply(
      BrokerEvent::Orders{"ACC-1", {timed_order("c1", "A", "t1"), timed_order("c2", "B", "t2")}});
  Sender<ConnectResult> tx = pending_connect();
  ASSERT_TRUE(tx.send(ConnectResult::Connected{
      std::move(snapshot), std::make_shared<RecordingBroker>(), std::move(stream)}));
  run_turn_updates(app_);
  EXPECT_EQ(app_.order_table.size(), 2u);
  EXPECT_EQ(sorted_order_rows(app_.order_table).at(0).orderChainId, "c2");

  // A later connect's snapshot replaces the state without events too.
  disconnect_and_reset(app_);
  run_turn_updates(app_);
  BrokerState again;
  again.orders = {timed_order("c3", "C", "t3")};
  auto stream2 = std::make_unique<TestStream>();
  auto event_tx2 = stream2->sender;  // held, or the stream would end as lost at once
  Sender<ConnectResult> tx2 = pending_connect();
  ASSERT_TRUE(tx2.send(ConnectResult::Connected{
      std::move(again), std::make_shared<RecordingBroker>(), std::move(stream2)}));
  run_turn_updates(app_);
  EXPECT_EQ(app_.order_table.size(), 1u);
  EXPECT_TRUE(app_.order_table.contains("c3"));
}

TEST_F(AppLoop, AShortenedListKeepsTheSelectionOnItsLastRow) {
  struct Case {
    std::size_t rows_before;
    std::optional<std::size_t> selected;
    std::size_t rows_after;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {5, 4, 3, 2},  // past the end: the new last row
      {5, 3, 2, 1},
      {5, 1, 3, 1},  // still inside: stays
      {5, 2, 0, std::nullopt},
      {5, std::nullopt, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows_before << " rows, " << c.rows_after << " left");
    app_.state.positions.assign(c.rows_before, position("A"));
    app_.positions_view.select(c.selected);
    app_.state.positions.resize(c.rows_after);
    clamp_selections(app_);
    EXPECT_EQ(app_.positions_view.selected(), c.expected);
  }
  // The orders table shrinks only by being emptied.
  merge_orders(app_.order_table, {timed_order("c1", "A", "t1"), timed_order("c2", "B", "t2")});
  app_.orders_view.select(1);
  clamp_selections(app_);
  EXPECT_EQ(app_.orders_view.selected(), 1u);
  app_.order_table.clear();
  clamp_selections(app_);
  EXPECT_EQ(app_.orders_view.selected(), std::nullopt);
}

TEST_F(AppLoop, OrdersWithoutLoggerAreStillApplied) {
  auto [event_tx, event_rx] = make_channel<BrokerEvent>();
  app_.event_rx.emplace(std::move(event_rx));
  event_tx.send(BrokerEvent::Orders{"", {timed_order("c1", "A", "t")}});
  drain_events(app_);
  EXPECT_EQ(app_.order_table.size(), 1u);
}

TEST_F(AppLoop, AccountSelectionIsClampedButNeverForAnEmptyList) {
  app_.account_selection = 5;
  clamp_selections(app_);
  EXPECT_EQ(app_.account_selection, 5u);
  app_.state.accounts.resize(2);
  clamp_selections(app_);
  EXPECT_EQ(app_.account_selection, 1u);
}

TEST_F(AppLoop, ActiveSymbolFollowsTheFocusedSelection) {
  auto broker = std::make_shared<RecordingBroker>();
  app_.broker = broker;
  app_.state.positions = {position("AAPL"), position(std::nullopt)};
  merge_orders(app_.order_table, {timed_order("old", "IBM", "2026-01-01T09:00:00Z"),
                                  timed_order("new", "NVDA", "2026-01-01T12:00:00Z")});

  sync_active_symbol(app_);  // nothing selected: nothing happens
  EXPECT_EQ(app_.active_symbol, std::nullopt);

  app_.positions_view.select(0);
  sync_active_symbol(app_);
  sync_active_symbol(app_);  // unchanged: no second subscription
  EXPECT_EQ(app_.active_symbol, "AAPL");

  app_.positions_view.select(1);  // no symbol: keeps AAPL
  sync_active_symbol(app_);
  EXPECT_EQ(app_.active_symbol, "AAPL");

  app_.focus = Focus::Orders;
  app_.orders_view.select(0);  // newest first
  sync_active_symbol(app_);
  EXPECT_EQ(app_.active_symbol, "NVDA");

  EXPECT_EQ(broker->calls->subscribed, (std::vector<std::vector<std::string>>{{"AAPL"}, {"NVDA"}}));
  EXPECT_EQ(debug_text(), "active symbol → AAPL\nactive symbol → NVDA\n");
}

TEST_F(AppLoop, DisconnectResetsEverythingButSettingsAndFocus) {
  auto broker = std::make_shared<RecordingBroker>();
  auto calls = broker->calls;
  app_.broker = broker;
  app_.broker_name = "dxtrade";
  auto [log_tx, log_rx] = make_channel<OrderLogBatch>();
  app_.order_log_tx.emplace(std::move(log_tx));
  auto [event_tx, event_rx] = make_channel<BrokerEvent>();
  app_.event_rx.emplace(std::move(event_rx));
  Sender<ConnectResult> connect_tx = pending_connect();
  app_.state.positions = {position("A")};
  merge_orders(app_.order_table, {timed_order("c", "A", "t")});
  app_.positions_view.select(0);
  app_.orders_view.select(0);
  app_.order_form.symbol = "A";
  app_.order_form.side = OrderSide::Sell;
  app_.active_symbol = "A";
  app_.mode = Mode::Configuration;
  app_.focus = Focus::Orders;
  app_.account_selection = 3;
  app_.config_form.url = "kept";

  disconnect_and_reset(app_);

  EXPECT_EQ(calls->disconnects, 1);
  EXPECT_FALSE(app_.broker);
  EXPECT_FALSE(app_.order_log_tx);
  auto stop = log_rx.try_recv();
  ASSERT_EQ(stop.status, RecvStatus::Item);
  EXPECT_TRUE(std::holds_alternative<OrderLogBatch::Stop>(stop.item->value));
  EXPECT_FALSE(app_.event_rx);
  EXPECT_FALSE(event_tx.send(BrokerEvent::Heartbeat{}));  // stream threads see the end
  EXPECT_FALSE(app_.connect_rx);
  EXPECT_FALSE(connect_tx.send(ConnectResult::Failed{CoreError::Config("late")}));
  EXPECT_FALSE(app_.connecting);
  EXPECT_EQ(app_.broker_name, "");
  EXPECT_EQ(app_.state.status, "Disconnected");
  EXPECT_TRUE(app_.state.positions.empty());
  EXPECT_TRUE(app_.order_table.empty());
  EXPECT_EQ(app_.positions_view, ui::TableState{});
  EXPECT_EQ(app_.orders_view, ui::TableState{});
  EXPECT_EQ(app_.order_form.symbol, "");
  EXPECT_EQ(app_.order_form.side, OrderSide::Buy);
  EXPECT_EQ(app_.active_symbol, std::nullopt);
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, "Disconnected");
  EXPECT_EQ(app_.focus, Focus::Orders);
  EXPECT_EQ(app_.account_selection, 3u);
  EXPECT_EQ(app_.config_form.url, "kept");

  // A second call with nothing connected still resets and logs.
  disconnect_and_reset(app_);
  EXPECT_EQ(calls->disconnects, 1);
  EXPECT_EQ(debug_text(), "disconnecting\ndisconnecting\n");
}

constexpr const char* kLost = "Connection lost — press c to reconnect";

// Connects the App the way poll_connect_result does, on a RecordingBroker and a TestStream; the
// test keeps the stream's sender, so dropping it is the broker's stream ending by itself.
struct Connection {
  std::shared_ptr<RecordingBroker> broker = std::make_shared<RecordingBroker>();
  std::shared_ptr<std::optional<Sender<BrokerEvent>>> events;

  void end() { events->reset(); }
};

class LostConnection : public AppLoop {
 protected:
  Connection connect() {
    Connection c;
    auto stream = std::make_unique<TestStream>();
    c.events = stream->sender;
    Sender<ConnectResult> tx = pending_connect();
    EXPECT_TRUE(tx.send(ConnectResult::Connected{BrokerState{}, c.broker, std::move(stream)}));
    poll_connect_result(app_);
    EXPECT_TRUE(app_.connected());
    EXPECT_TRUE(c.events->has_value());
    return c;
  }
};

TEST_F(LostConnection, EndsLikeDAfterTheLastEventsAndSaysHowToReconnect) {
  Connection c = connect();
  // The test's channel stands in for the order logger, to see what reaches it and in which order.
  auto [log_tx, log_rx] = make_channel<OrderLogBatch>();
  app_.order_log_tx.emplace(std::move(log_tx));
  (*c.events)->send(BrokerEvent::Positions{"", {position("A")}});
  run_turn_updates(app_);
  app_.positions_view.select(0);
  run_turn_updates(app_);
  EXPECT_EQ(app_.active_symbol, "A");
  EXPECT_EQ(app_.status_line, "Connected to dxtrade");

  (*c.events)->send(BrokerEvent::Orders{"", {timed_order("c1", "A", "t")}});
  c.end();
  run_turn_updates(app_);

  EXPECT_EQ(app_.status_line, kLost);
  EXPECT_EQ(c.broker->calls->disconnects, 1);
  EXPECT_FALSE(app_.connected());
  EXPECT_FALSE(app_.connecting);
  EXPECT_FALSE(app_.event_rx);
  EXPECT_FALSE(app_.order_log_tx);
  EXPECT_EQ(app_.broker_name, "");
  EXPECT_EQ(app_.state.status, "Disconnected");
  EXPECT_TRUE(app_.state.positions.empty());
  EXPECT_TRUE(app_.order_table.empty());
  EXPECT_EQ(app_.positions_view, ui::TableState{});
  EXPECT_EQ(app_.active_symbol, std::nullopt);
  // The orders that came before the end are still logged, then the logger is stopped.
  auto first = log_rx.try_recv();
  ASSERT_EQ(first.status, RecvStatus::Item);
  EXPECT_TRUE(std::holds_alternative<OrderLogBatch::Orders>(first.item->value));
  auto second = log_rx.try_recv();
  ASSERT_EQ(second.status, RecvStatus::Item);
  EXPECT_TRUE(std::holds_alternative<OrderLogBatch::Stop>(second.item->value));
  EXPECT_THAT(debug_text(), ::testing::EndsWith("connection lost\ndisconnecting\n"));

  // Reported once; afterwards the App is simply not connected.
  run_turn_updates(app_);
  EXPECT_EQ(app_.status_line, kLost);
  EXPECT_EQ(c.broker->calls->disconnects, 1);
  handle_main_key(app_, ui::KeyEvent::character(U'b'));
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, "Not connected — press c to connect");
}

// Switch Account lists the broker's accounts: it closes with the connection.
TEST_F(LostConnection, TheSwitchAccountPopupClosesAndTheMainScreenTakesKeysAgain) {
  Connection c = connect();
  app_.mode = Mode::SwitchAccount;
  app_.order_form.symbol = "AAPL";
  app_.config_form.password = "typed-secret";
  c.end();
  run_turn_updates(app_);
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, kLost);
  EXPECT_EQ(app_.order_form.symbol, "");
  EXPECT_EQ(app_.config_form.password, "typed-secret");
  handle_main_key(app_, ui::KeyEvent::character(U'd'));
  EXPECT_EQ(app_.status_line, "Not connected");
}

// Order Entry stays open with its form: the trader typing a symbol goes on typing into it (a q of
// "QQQ" must not quit), Enter sends nothing and says so, Esc closes it.
TEST_F(LostConnection, AnOpenOrderEntryPopupStaysWithItsForm) {
  Connection c = connect();
  app_.mode = Mode::OrderEntry;
  app_.order_form.field = 0;
  app_.order_form.quantity = "5";
  app_.order_form.price = "410.52";
  EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::character(U'q')));
  c.end();
  run_turn_updates(app_);

  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.status_line, kLost);
  EXPECT_FALSE(app_.connected());
  for (char32_t ch : std::u32string_view(U"qq")) {
    EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::character(ch)));
  }
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.order_form.symbol, "QQQ");
  EXPECT_EQ(app_.order_form.quantity, "5");
  EXPECT_EQ(app_.order_form.price, "410.52");

  EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::key(ui::KeyCode::Enter)));
  EXPECT_EQ(app_.order_form.message, "Not connected");
  EXPECT_TRUE(c.broker->calls->orders.empty());
  run_turn_updates(app_);
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::key(ui::KeyCode::Esc)));
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, kLost);
}

// The Configuration popup needs no broker: it stays open with what was typed, and the keys that
// follow still go into it (a q in the password must not quit).
TEST_F(LostConnection, AnOpenConfigurationPopupStaysWithWhatWasTyped) {
  Connection c = connect();
  app_.mode = Mode::Configuration;
  app_.config_form.url = "https://typed.example";
  app_.config_form.field = 3;  // Password
  for (char32_t ch : std::u32string_view(U"pass")) {
    EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::character(ch)));
  }
  c.end();
  run_turn_updates(app_);

  EXPECT_EQ(app_.mode, Mode::Configuration);
  EXPECT_EQ(app_.status_line, kLost);
  EXPECT_FALSE(app_.connected());
  EXPECT_EQ(c.broker->calls->disconnects, 1);
  EXPECT_EQ(app_.config_form.url, "https://typed.example");
  EXPECT_EQ(app_.config_form.password, "pass");
  EXPECT_EQ(app_.config_form.field, 3);

  for (char32_t ch : std::u32string_view(U"qd")) {
    EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::character(ch)));
  }
  EXPECT_EQ(app_.mode, Mode::Configuration);
  EXPECT_EQ(app_.config_form.password, "passqd");
  EXPECT_EQ(app_.status_line, kLost);
  // Reported once: later turns leave the popup alone.
  run_turn_updates(app_);
  EXPECT_EQ(app_.mode, Mode::Configuration);
  EXPECT_FALSE(dispatch_key(app_, ui::KeyEvent::key(ui::KeyCode::Esc)));
  EXPECT_EQ(app_.mode, Mode::Main);
}

TEST_F(LostConnection, OnlyTheHeldChannelOfTheCurrentConnectionCounts) {
  Connection first = connect();
  run_turn_updates(app_);  // a quiet channel whose sender lives is no loss
  EXPECT_EQ(app_.status_line, "Connected to dxtrade");

  // d releases the receiver, so the end of that stream is nobody's news, before or after the next
  // connect.
  handle_main_key(app_, ui::KeyEvent::character(U'd'));
  run_turn_updates(app_);
  EXPECT_EQ(app_.status_line, "Disconnected");
  Connection second = connect();
  first.end();
  run_turn_updates(app_);
  EXPECT_TRUE(app_.connected());
  EXPECT_EQ(app_.status_line, "Connected to dxtrade");
  EXPECT_EQ(second.broker->calls->disconnects, 0);

  second.end();
  run_turn_updates(app_);
  EXPECT_EQ(app_.status_line, kLost);
  EXPECT_EQ(second.broker->calls->disconnects, 1);
}

TEST_F(AppLoop, ConnectDisconnectAndQuitKeys) {
  using ui::KeyEvent;
  using ui::Modifiers;
  EXPECT_TRUE(handle_main_key(app_, KeyEvent::character(U'q')));
  EXPECT_TRUE(handle_main_key(app_, KeyEvent::character(U'q', Modifiers::Control)));

  EXPECT_FALSE(handle_main_key(app_, KeyEvent::character(U'd')));
  EXPECT_EQ(app_.status_line, "Not connected");

  // Upper-case C is no command.
  EXPECT_FALSE(handle_main_key(app_, KeyEvent::character(U'C', Modifiers::Shift)));
  EXPECT_FALSE(app_.connecting);

  EXPECT_FALSE(handle_main_key(app_, KeyEvent::character(U'c', Modifiers::Control)));
  EXPECT_TRUE(app_.connecting);
  EXPECT_TRUE(app_.connect_rx);
  EXPECT_EQ(app_.status_line, "Connecting to dxTrade…");

  handle_main_key(app_, KeyEvent::character(U'c'));
  EXPECT_EQ(app_.status_line, "Already connected — press d to disconnect");

  handle_main_key(app_, KeyEvent::character(U'd'));
  EXPECT_EQ(app_.status_line, "Disconnected");
  EXPECT_FALSE(app_.connecting);
  EXPECT_FALSE(app_.connect_rx);

  app_.config.broker.broker_type = BrokerType::Ibkr;
  app_.config.broker.gateway_address = "127.0.0.1:1";
  handle_main_key(app_, KeyEvent::character(U'c'));
  EXPECT_EQ(app_.status_line, "Connecting to IBKR…");
}

TEST_F(AppLoop, ConnectWorkerDeliversAFailureForAnUnreachableBroker) {
  start_connect(app_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app_.connecting && std::chrono::steady_clock::now() < deadline) {
    poll_connect_result(app_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(app_.connecting);
  EXPECT_THAT(app_.status_line, StartsWith("Connection failed: "));
}

}  // namespace
}  // namespace kv

// The Switch Account popup's keys: moving the highlight, the live-account block, and a switch
// with its follow-ups (order table emptied, today's order history asked for).

#include "popup_switch_account.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture_testlib.hpp"
#include "app_turn.hpp"
#include "debug_log.hpp"
#include "dxtrade/ws_events.hpp"
#include "dxtrade/ws_frame.hpp"
#include "order_table.hpp"
#include "pending_switch.hpp"
#include "popup_keys_testlib.hpp"
#include "process_testlib.hpp"
#include "run_app.hpp"

namespace kv {
namespace {

using test::account;
using test::press;
using test::press_char;
using test::RecordingBroker;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ui::KeyCode;

Order order(std::string chain) {
  Order o;
  o.orderChainId = std::move(chain);
  o.instrument = "AAPL";
  return o;
}

class SwitchAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.state.accounts = {account("PAPER1", true), account("LIVE1", false),
                           account("UNSAID", std::nullopt)};
    merge_orders(app_.order_table, {order("c1"), order("c2")});
    app_.mode = Mode::SwitchAccount;
  }

  void enter_on(std::size_t row) {
    app_.account_selection = row;
    app_.mode = Mode::SwitchAccount;
    press(app_, KeyCode::Enter);
  }

  std::shared_ptr<RecordingBroker> broker_ = std::make_shared<RecordingBroker>();
  App app_ = test::connected_app(broker_);
};

TEST_F(SwitchAccount, UpAndDownWrapAroundTheList) {
  struct Case {
    std::size_t from;
    ui::KeyEvent key;
    std::size_t to;
  };
  const auto up = ui::KeyEvent::key(KeyCode::Up);
  const auto down = ui::KeyEvent::key(KeyCode::Down);
  const auto k = ui::KeyEvent::character(U'k');
  const auto j = ui::KeyEvent::character(U'j');
  const Case cases[] = {
      {1, up, 0},
      {0, up, 2},
      {0, k, 2},
      {2, k, 1},
      {0, down, 1},
      {2, down, 0},
      {2, j, 0},
      {1, j, 2},
      // Upper-case letters are not the commands.
      {1, ui::KeyEvent::character(U'J', ui::Modifiers::Shift), 1},
      {1, ui::KeyEvent::character(U'K', ui::Modifiers::Shift), 1},
      {1, ui::KeyEvent::key(KeyCode::Tab), 1},
  };
  for (const Case& c : cases) {
    app_.account_selection = c.from;
    (void)dispatch_key(app_, c.key);
    EXPECT_EQ(app_.account_selection, c.to) << "from " << c.from;
    EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  }
}

// The popup's letters and Enter pasted are no commands: nothing moves, closes or switches.
TEST_F(SwitchAccount, APasteIsNoCommand) {
  app_.account_selection = 1;
  dispatch_paste(app_, U"jkq\r\x1b");
  EXPECT_EQ(app_.account_selection, 1u);
  EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  EXPECT_THAT(broker_->calls->log, IsEmpty());
}

TEST_F(SwitchAccount, AnEmptyListMovesNothing) {
  app_.state.accounts.clear();
  app_.account_selection = 4;
  press(app_, KeyCode::Up);
  press(app_, KeyCode::Down);
  press_char(app_, U'j');
  EXPECT_EQ(app_.account_selection, 4u);
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  EXPECT_THAT(broker_->calls->switched, IsEmpty());
}

TEST_F(SwitchAccount, EscAndLowerQCloseButUpperQDoesNot) {
  press_char(app_, U'Q', ui::Modifiers::Shift);
  EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  press_char(app_, U'q');
  EXPECT_EQ(app_.mode, Mode::Main);
  app_.mode = Mode::SwitchAccount;
  press(app_, KeyCode::Esc);
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_THAT(broker_->calls->switched, IsEmpty());
  EXPECT_EQ(broker_->calls->disconnects, 0);
}

TEST_F(SwitchAccount, APaperAccountSwitchesEmptiesTheOrdersAndAsksForTodaysHistory) {
  app_.status_line = "before";
  enter_on(0);
  EXPECT_THAT(broker_->calls->switched, ElementsAre("PAPER1"));
  EXPECT_TRUE(app_.order_table.empty());
  EXPECT_EQ(app_.status_line, "Switching to PAPER1");
  EXPECT_EQ(app_.mode, Mode::Main);
  ASSERT_EQ(broker_->calls->history.size(), 1u);
  // Today's window: New York midnight until now.
  const auto [from, to] = order_history_window();
  EXPECT_EQ(broker_->calls->history[0].first, from);
  EXPECT_LE(broker_->calls->history[0].second, to);
  EXPECT_GT(broker_->calls->history[0].second, to - 60'000);
  // The popup changes nothing in the state itself.
  EXPECT_EQ(app_.state.accounts.size(), 3u);
}

TEST_F(SwitchAccount, LiveAccountsAreBlockedUnlessAllowed) {
  for (std::size_t row : {1u, 2u}) {
    app_.status_line.clear();
    enter_on(row);
    const std::string id = app_.state.accounts[row].id;
    EXPECT_EQ(app_.status_line,
              "Blocked: " + id + " is a live account (enable allow_live to trade live)");
    EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  }
  EXPECT_THAT(broker_->calls->switched, IsEmpty());
  EXPECT_EQ(app_.order_table.size(), 2u);

  app_.config.account.allow_live = true;
  enter_on(1);
  EXPECT_THAT(broker_->calls->switched, ElementsAre("LIVE1"));
  EXPECT_EQ(app_.status_line, "Switching to LIVE1");
}

TEST_F(SwitchAccount, AFailedSwitchClosesThePopupAndKeepsTheOrders) {
  broker_->script->switch_error = CoreError::Http("403 Forbidden");
  enter_on(0);
  EXPECT_EQ(app_.status_line, "Switch error: HTTP error: 403 Forbidden");
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.order_table.size(), 2u);
  EXPECT_THAT(broker_->calls->history, IsEmpty());
}

TEST_F(SwitchAccount, AFailedHistoryRequestOnlyGoesToTheDebugLog) {
  const std::string log = test::make_temp_dir() + "/debug.log";
  open_debug_log(log);
  broker_->script->history_error = CoreError::Http("timeout");
  enter_on(0);
  EXPECT_EQ(app_.status_line, "Switching to PAPER1");
  EXPECT_TRUE(app_.order_table.empty());
  EXPECT_THAT(test::read_file(log),
              HasSubstr("request_order_history after switch failed: HTTP error: timeout\n"));
}

TEST_F(SwitchAccount, EnterWithoutBrokerOrValidRowStaysOpen) {
  enter_on(3);
  EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  app_.broker.reset();
  enter_on(0);
  EXPECT_EQ(app_.mode, Mode::SwitchAccount);
  EXPECT_THAT(broker_->calls->switched, IsEmpty());
  EXPECT_EQ(app_.order_table.size(), 2u);
}

// The orders table over the turns after a switch, while the state still holds the previous
// account's orders until the broker's confirmation arrives.
class SwitchAccountOrders : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // A fresh App on the old account, its two orders listed.
  void start() {
    app_ = test::connected_app(broker_);
    auto [tx, rx] = make_channel<BrokerEvent>();
    tx_.emplace(std::move(tx));
    app_.event_rx.emplace(std::move(rx));
    turn({BrokerEvent::Accounts{accounts_, accounts_[0]},
          BrokerEvent::Orders{"OLD", {order("a1"), order("a2")}}});
  }

  // One turn of the loop with these events waiting.
  void turn(std::vector<BrokerEvent> events) {
    for (BrokerEvent& e : events) ASSERT_TRUE(tx_->send(std::move(e)));
    run_turn_updates(app_);
  }

  std::vector<std::string> shown() const {
    std::vector<std::string> keys;
    for (const auto& [key, row] : app_.order_table) keys.push_back(key);
    std::ranges::sort(keys);
    return keys;
  }

  // Row 0 is the account shown: with no other switch awaited, there is nothing to wait for.
  void switch_to(std::size_t row) {
    const bool done_at_once = row == 0 && !app_.pending_switch;
    app_.account_selection = row;
    app_.mode = Mode::SwitchAccount;
    press(app_, KeyCode::Enter);
    ASSERT_EQ(app_.status_line,
              (done_at_once ? "Switched to " : "Switching to ") + accounts_[row].id);
  }

  const std::vector<Account> accounts_ = {account("OLD", true), account("NEW", true)};
  std::shared_ptr<RecordingBroker> broker_ = std::make_shared<RecordingBroker>();
  App app_ = test::connected_app(broker_);
  std::optional<Sender<BrokerEvent>> tx_;
};

TEST_F(SwitchAccountOrders, TheOldAccountsOrdersNeverComeBackAfterASwitch) {
  using Turn = std::vector<BrokerEvent>;
  struct Case {
    const char* name;
    std::vector<Turn> before_confirmation;  // each turn leaves the table empty
    Turn confirmation;
  };
  // DXtrade confirms with a push of its own, turns later; the IBKR connector queues the
  // confirmation during the switch call, possibly behind answers for the old account (tagged
  // with its id, or untagged).
  const Case cases[] = {
      {"dxtrade",
       {{}, {BrokerEvent::Orders{"OLD", {order("a1"), order("a3")}}}, {}},
       {BrokerEvent::AccountSwitched{"NEW"}}},
      {"ibkr",
       {},
       {BrokerEvent::Orders{"", {order("a4")}}, BrokerEvent::Orders{"OLD", {order("a1")}},
        BrokerEvent::AccountSwitched{"NEW"}}},
      {"accounts list naming another current account",
       {{}},
       {BrokerEvent::Accounts{accounts_, accounts_[1]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_THAT(shown(), ElementsAre("a1", "a2"));
    switch_to(1);
    for (const Turn& t : c.before_confirmation) {
      turn(t);
      EXPECT_THAT(shown(), IsEmpty());
    }
    EXPECT_FALSE(app_.state.orders.empty());  // still the old account's
    turn(c.confirmation);
    EXPECT_THAT(shown(), IsEmpty());
    turn({});
    EXPECT_THAT(shown(), IsEmpty());
    turn({BrokerEvent::Orders{"NEW", {order("b1")}}});
    EXPECT_THAT(shown(), ElementsAre("b1"));
    turn({BrokerEvent::Orders{"OLD", {order("a1")}}});  // late: the state drops it
    turn({});
    EXPECT_THAT(shown(), ElementsAre("b1"));
  }
}

// The broker is told the account the screen shows once the state takes it, whether or not its
// own switch request succeeded; an account the state does not know is never passed on.
TEST_F(SwitchAccountOrders, TheBrokerFollowsTheAccountTheStateShows) {
  struct Case {
    const char* name;
    bool switch_fails;  // the request timed out, yet the server may have switched
    std::vector<BrokerEvent> confirmation;
    const char* current;  // the state's account afterwards
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"failed switch, confirmed later",
       true,
       {BrokerEvent::AccountSwitched{"NEW"}},
       "NEW",
       {"NEW"}},
      {"switch confirmed", false, {BrokerEvent::AccountSwitched{"NEW"}}, "NEW", {"NEW"}},
      {"accounts list naming the new account",
       true,
       {BrokerEvent::Accounts{accounts_, accounts_[1]}},
       "NEW",
       {"NEW"}},
      {"an account the state does not know",
       true,
       {BrokerEvent::AccountSwitched{"GHOST"}},
       "OLD",
       {}},
      {"no confirmation", true, {}, "OLD", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    broker_->calls->shown.clear();
    if (c.switch_fails) broker_->script->switch_error = CoreError::Http("Operation timed out");
    app_.account_selection = 1;
    app_.mode = Mode::SwitchAccount;
    press(app_, KeyCode::Enter);
    broker_->script->switch_error.reset();
    turn({});
    EXPECT_THAT(broker_->calls->shown, IsEmpty());
    turn(c.confirmation);
    EXPECT_EQ(app_.state.current_account_id(), c.current);
    EXPECT_EQ(broker_->calls->shown, c.shown);
  }
}

TEST_F(SwitchAccountOrders, AnAccountChangeWithoutASwitchEmptiesTheTableToo) {
  turn({BrokerEvent::AccountSwitched{"NEW"}});
  EXPECT_THAT(shown(), IsEmpty());
  turn({BrokerEvent::Orders{"NEW", {order("b1")}}});
  EXPECT_THAT(shown(), ElementsAre("b1"));
}

TEST_F(SwitchAccountOrders, ASwitchToTheCurrentAccountKeepsItsOrders) {
  switch_to(0);
  turn({});
  EXPECT_THAT(shown(), ElementsAre("a1", "a2"));
  // Nothing is awaited, so the status says the switch is done at once (no confirmation may come).
  EXPECT_EQ(app_.status_line, "Switched to OLD");
  turn({BrokerEvent::AccountSwitched{"OLD"}, BrokerEvent::Orders{"OLD", {order("a3")}}});
  EXPECT_THAT(shown(), ElementsAre("a1", "a2", "a3"));
}

// Between the switch request and the broker's confirmation the screen shows the old account while
// the broker already sends to the new one: nothing may go out then.
class PendingSwitchKeys : public SwitchAccountOrders {
 protected:
  struct Case {
    const char* name;
    std::function<void(App&)> prepare;  // what the key acts on
    std::function<void(App&)> act;
  };

  static std::vector<Case> cases() {
    return {
        {"hotkey",
         [](App& app) {
           app.config.hotkeys = {HotkeyBinding{"!", "limit_buy", 1.0, 0.0}};
           app.active_symbol = "AAPL";
           app.state.quotes["AAPL"] = test::quote("AAPL", 150.1, 150.2, 150.15);
         },
         [](App& app) { press_char(app, U'!'); }},
        {"x on an order",
         [](App& app) {
           app.focus = Focus::Orders;
           merge_orders(app.order_table, {order("b9")});
           app.orders_view.select(0);
         },
         [](App& app) { press_char(app, U'x'); }},
        {"x on a position",
         [](App& app) {
           app.focus = Focus::Positions;
           app.state.positions = {test::position("AAPL", 5.0, "u1", "code-1")};
           app.positions_view.select(0);
         },
         [](App& app) { press_char(app, U'x'); }},
        {"Enter in Order Entry",
         [](App& app) {
           app.order_form = OrderForm{};
           app.order_form.symbol = "AAPL";
           app.order_form.quantity = "1";
           app.order_form.price = "150.20";
           app.mode = Mode::OrderEntry;
         },
         [](App& app) { press(app, KeyCode::Enter); }},
    };
  }
};

TEST_F(PendingSwitchKeys, KeysThatSendWaitForTheConfirmation) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    start();
    switch_to(1);
    turn({});
    c.prepare(app_);
    broker_->calls->log.clear();
    c.act(app_);
    EXPECT_THAT(broker_->calls->log, IsEmpty());
    EXPECT_EQ(app_.status_line, "Switching to NEW — wait");
    if (app_.mode == Mode::OrderEntry) {
      EXPECT_EQ(app_.order_form.message, "Switching to NEW — wait");
    }

    // Confirmed, the same key sends (to the account now shown).
    turn({BrokerEvent::AccountSwitched{"NEW"}});
    app_.mode = Mode::Main;
    c.prepare(app_);
    c.act(app_);
    EXPECT_EQ(broker_->calls->log.size(), 1u);
  }
}

TEST_F(PendingSwitchKeys, NothingIsPendingAfterAFailedSwitchAToTheShownAccountOrADisconnect) {
  struct Way {
    const char* name;
    std::function<void()> run;
  };
  const Way ways[] = {
      {"failed switch",
       [this] {
         broker_->script->switch_error = CoreError::Http("down");
         app_.account_selection = 1;
         app_.mode = Mode::SwitchAccount;
         press(app_, KeyCode::Enter);
         ASSERT_EQ(app_.status_line, "Switch error: HTTP error: down");
         broker_->script->switch_error.reset();
       }},
      {"switch to the shown account", [this] { switch_to(0); }},
      {"disconnect, then connect again",
       [this] {
         switch_to(1);
         press_char(app_, U'd');
         ASSERT_EQ(app_.status_line, "Disconnected");
         app_.broker = broker_;
         app_.state.apply(BrokerEvent::Accounts{accounts_, accounts_[0]});
       }},
  };
  for (const Way& way : ways) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(testing::Message() << way.name << " / " << c.name);
      start();
      way.run();
      turn({});
      app_.mode = Mode::Main;
      c.prepare(app_);
      broker_->calls->log.clear();
      c.act(app_);
      EXPECT_EQ(broker_->calls->log.size(), 1u);
    }
  }
}

// The status line follows the switch: "Switched to" once confirmed, whatever the status said
// meanwhile; without a confirmation 10 s after the key it says so and how to leave, once, and the
// keys that send keep refusing, with that text, until the confirmation comes.
TEST_F(PendingSwitchKeys, TheStatusTellsOfTheConfirmationOrItsAbsence) {
  const std::string overdue = "Switch to NEW not confirmed in 10 s — reconnect: d, then c";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    start();
    switch_to(1);
    const auto asked_at = app_.pending_switch->asked_at;
    note_overdue_switch(app_, asked_at + std::chrono::milliseconds(9999));
    EXPECT_EQ(app_.status_line, "Switching to NEW");
    note_overdue_switch(app_, asked_at + std::chrono::seconds(10));
    EXPECT_EQ(app_.status_line, overdue);
    app_.status_line = "Refreshed";
    note_overdue_switch(app_, asked_at + std::chrono::seconds(11));
    EXPECT_EQ(app_.status_line, "Refreshed");  // said once

    c.prepare(app_);
    broker_->calls->log.clear();
    c.act(app_);
    EXPECT_THAT(broker_->calls->log, IsEmpty());
    EXPECT_EQ(app_.status_line, overdue);
    if (app_.mode == Mode::OrderEntry) {
      EXPECT_EQ(app_.order_form.message, overdue);
    }

    turn({BrokerEvent::AccountSwitched{"NEW"}});
    EXPECT_EQ(app_.status_line, "Switched to NEW");
    app_.mode = Mode::Main;
    c.prepare(app_);
    broker_->calls->log.clear();
    c.act(app_);
    EXPECT_EQ(broker_->calls->log.size(), 1u);
  }
}

// The turn itself notices the 10 s, key or not; a confirmation taken in the same turn wins, and
// picking the awaited account again waits anew.
TEST_F(SwitchAccountOrders, EachTurnChecksTheWaitForTheConfirmation) {
  const auto long_ago = std::chrono::steady_clock::now() - std::chrono::seconds(11);
  switch_to(1);
  turn({});
  EXPECT_EQ(app_.status_line, "Switching to NEW");
  app_.pending_switch->asked_at = long_ago;
  turn({});
  EXPECT_EQ(app_.status_line, "Switch to NEW not confirmed in 10 s — reconnect: d, then c");

  switch_to(1);
  EXPECT_FALSE(app_.pending_switch->overdue);
  EXPECT_TRUE(refuse_while_switching(app_));
  EXPECT_EQ(app_.status_line, "Switching to NEW — wait");

  app_.pending_switch->asked_at = long_ago;
  turn({BrokerEvent::AccountSwitched{"NEW"}});
  EXPECT_EQ(app_.status_line, "Switched to NEW");
  EXPECT_FALSE(app_.pending_switch);
}

// A switch back to the shown account before the first switch is confirmed: the first
// confirmation still shows the other account while the broker sends to the shown one again, so
// the keys wait for the confirmation of the account chosen last.
TEST_F(PendingSwitchKeys, ASwitchBackWaitsForItsOwnConfirmation) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    start();
    switch_to(1);
    switch_to(0);
    turn({});
    turn({BrokerEvent::AccountSwitched{"NEW"}});
    ASSERT_EQ(app_.state.current_account_id(), "NEW");
    c.prepare(app_);
    broker_->calls->log.clear();
    c.act(app_);
    EXPECT_THAT(broker_->calls->log, IsEmpty());
    EXPECT_EQ(app_.status_line, "Switching to OLD — wait");

    turn({BrokerEvent::AccountSwitched{"OLD"}});
    app_.mode = Mode::Main;
    c.prepare(app_);
    c.act(app_);
    EXPECT_EQ(broker_->calls->log.size(), 1u);
  }
}

// What the new account reports before the confirmation is what it shows once confirmed: its
// orders and positions are kept, not dropped as another account's.
TEST_F(SwitchAccountOrders, TheNewAccountsEventsBeforeTheConfirmationShowAfterIt) {
  struct Case {
    const char* name;
    BrokerEvent confirmation;
    bool same_turn;  // the confirmation comes in the turn of the early events
  };
  const Case cases[] = {
      {"switch pushed", BrokerEvent::AccountSwitched{"NEW"}, false},
      {"accounts list", BrokerEvent::Accounts{accounts_, accounts_[1]}, false},
      {"one turn", BrokerEvent::AccountSwitched{"NEW"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    turn({BrokerEvent::Positions{"OLD", {test::position("AAPL")}}});
    switch_to(1);
    std::vector<BrokerEvent> early = {
        BrokerEvent::Orders{"NEW", {order("b1")}},
        BrokerEvent::Positions{"NEW", {test::position("TSLA")}},
        BrokerEvent::Orders{"NEW", {order("b2")}},  // one order per event: b1 stays too
        BrokerEvent::Orders{"OLD", {order("a1")}},
    };
    if (!c.same_turn) {
      turn(std::move(early));
      turn({});
      // Until confirmed the screen is the old account's, without its orders.
      EXPECT_THAT(shown(), IsEmpty());
      ASSERT_EQ(app_.state.positions.size(), 1u);
      EXPECT_EQ(app_.state.positions[0].symbol, "AAPL");
      early.clear();
    }
    early.push_back(c.confirmation);
    turn(std::move(early));
    EXPECT_THAT(shown(), ElementsAre("b1", "b2"));
    ASSERT_EQ(app_.state.positions.size(), 1u);
    EXPECT_EQ(app_.state.positions[0].symbol, "TSLA");
    // Later events of the new account apply as usual; the old one's are dropped.
    turn({BrokerEvent::Orders{"NEW", {order("b3")}}, BrokerEvent::Orders{"OLD", {order("a9")}}});
    EXPECT_THAT(shown(), ElementsAre("b1", "b2", "b3"));
  }
}

// DXtrade pushes orders with the account in the envelope, or with none there and the account in
// each order (several accounts in one push). Decoded as the reader thread does, over a switch:
// the table shows only the shown account's orders, the log keeps every order under its own
// account, and `x` reaches only the shown account's orders, with that account.
TEST(DxtradeOrderAccounts, EachOrderShownAndLoggedUnderItsOwnAccount) {
  auto broker = std::make_shared<RecordingBroker>();
  App app = test::connected_app(broker);
  auto [tx, rx] = make_channel<BrokerEvent>();
  app.event_rx.emplace(std::move(rx));
  auto [log_tx, log_rx] = make_channel<OrderLogBatch>();
  app.order_log_tx.emplace(std::move(log_tx));
  using Logged = std::vector<std::pair<std::string, std::string>>;  // account, order id

  // One turn with these push texts waiting; what the log was given in it.
  auto turn = [&](std::vector<std::string> pushes) {
    for (const std::string& push : pushes)
      for (WsMessage& m : decode_ws_frame(push).messages)
        for (BrokerEvent& e : dxtrade_messages_to_events(std::move(m)))
          ASSERT_TRUE(tx.send(std::move(e)));
    run_turn_updates(app);
  };
  auto logged = [&] {
    Logged rows;
    for (auto got = log_rx.try_recv(); got.status == RecvStatus::Item; got = log_rx.try_recv())
      if (const auto* batch = std::get_if<OrderLogBatch::Orders>(&got.item->value))
        for (const Order& o : batch->orders) rows.emplace_back(batch->account_id, *o.orderId);
    std::ranges::sort(rows);
    return rows;
  };
  auto shown = [&] {
    std::vector<std::string> ids;
    for (const auto& [key, entry] : app.order_table) ids.push_back(key);
    std::ranges::sort(ids);
    return ids;
  };
  // `x` on every row of the table, one after the other.
  auto cancel_every_row = [&] {
    broker->calls->log.clear();
    app.mode = Mode::Main;
    app.focus = Focus::Orders;
    for (std::size_t row = 0; row < app.order_table.size(); ++row) {
      app.orders_view.select(row);
      press_char(app, U'x');
    }
    std::vector<std::string> calls = broker->calls->log;
    std::ranges::sort(calls);
    return calls;
  };

  turn({R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"ACC-1"},)"
        R"("availableAccounts":[{"id":"ACC-1"},{"id":"ACC-2"}]}})",
        R"({"type":"ORDERS","accountId":null,"body":[{"account":"ACC-1","orderId":5001},)"
        R"({"account":"ACC-2","orderId":5010}]})",
        R"({"type":"ORDERS","body":[{"orderId":5002},{"account":"ACC-2","orderId":5011}]})",
        R"({"type":"ORDERS","accountId":"ACC-1","body":[{"orderId":5003}]})",
        R"({"type":"ORDERS","accountId":"ACC-2","body":[{"orderId":5012}]})"});
  EXPECT_THAT(shown(), ElementsAre("5001", "5002", "5003"));
  EXPECT_EQ(logged(), (Logged{{"ACC-1", "5001"},
                              {"ACC-1", "5002"},
                              {"ACC-1", "5003"},
                              {"ACC-2", "5010"},
                              {"ACC-2", "5011"},
                              {"ACC-2", "5012"}}));
  EXPECT_THAT(cancel_every_row(),
              ElementsAre("cancel_order(ACC-1, 5001)", "cancel_order(ACC-1, 5002)",
                          "cancel_order(ACC-1, 5003)"));

  app.account_selection = 1;
  app.mode = Mode::SwitchAccount;
  press(app, KeyCode::Enter);
  turn({R"({"type":"ACCOUNT_SWITCHED","accountId":"ACC-2","body":{"accountId":"ACC-2"}})"});
  ASSERT_EQ(app.state.current_account_id(), "ACC-2");
  turn({R"({"type":"ORDERS","accountId":null,"body":[{"account":"ACC-1","orderId":5004},)"
        R"({"account":"ACC-2","orderId":5020}]})",
        R"({"type":"ORDERS","body":[{"orderId":5021}]})",
        R"({"type":"ORDERS","accountId":null,"body":[{"account":"ACC-1","orderId":5005}]})"});
  EXPECT_THAT(shown(), ElementsAre("5020", "5021"));
  EXPECT_EQ(logged(),
            (Logged{{"ACC-1", "5004"}, {"ACC-1", "5005"}, {"ACC-2", "5020"}, {"ACC-2", "5021"}}));
  EXPECT_THAT(cancel_every_row(),
              ElementsAre("cancel_order(ACC-2, 5020)", "cancel_order(ACC-2, 5021)"));
}

// DXtrade positions pushed without an account in the envelope, each record naming its own: only
// the shown account's show, also while a switch waits (the new account's wait for the
// confirmation instead of showing under the old one).
TEST(DxtradePositionAccounts, AnotherAccountsPositionsNeverShow) {
  auto broker = std::make_shared<RecordingBroker>();
  App app = test::connected_app(broker);
  auto [tx, rx] = make_channel<BrokerEvent>();
  app.event_rx.emplace(std::move(rx));
  auto turn = [&](const std::string& push) {
    for (WsMessage& m : decode_ws_frame(push).messages)
      for (BrokerEvent& e : dxtrade_messages_to_events(std::move(m)))
        ASSERT_TRUE(tx.send(std::move(e)));
    run_turn_updates(app);
  };
  auto shown = [&] {
    std::vector<std::string> uids;
    for (const Position& p : app.state.positions) uids.push_back(p.uid.value_or("?"));
    return uids;
  };

  turn(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"ACC-1"},)"
       R"("availableAccounts":[{"id":"ACC-1"},{"id":"ACC-2","paperMoney":true}]}})");
  turn(R"({"type":"POSITIONS","accountId":null,"body":[{"uid":"p1","accountId":"ACC-1"},)"
       R"({"uid":"p2","accountId":"ACC-2"}]})");
  EXPECT_THAT(shown(), ElementsAre("p1"));

  app.account_selection = 1;
  app.mode = Mode::SwitchAccount;
  press(app, KeyCode::Enter);
  ASSERT_EQ(app.status_line, "Switching to ACC-2");
  turn(R"({"type":"POSITIONS","body":[{"uid":"p3","accountId":"ACC-2"}]})");
  EXPECT_EQ(app.state.current_account_id(), "ACC-1");
  EXPECT_THAT(shown(), ElementsAre("p1"));
  turn(R"({"type":"ACCOUNT_SWITCHED","accountId":"ACC-2","body":{"accountId":"ACC-2"}})");
  EXPECT_THAT(shown(), ElementsAre("p3"));
}

// What the awaited account reports is kept over another pick of the same account, and a switch
// back keeps what the account switched back to reports until its own confirmation.
TEST_F(SwitchAccountOrders, TheAwaitedAccountsEventsSurviveAnotherPick) {
  struct Case {
    const char* name;
    std::size_t second_pick;
    std::vector<BrokerEvent> confirmations;
    const char* expected;
  };
  const Case cases[] = {
      {"the same account again", 1, {BrokerEvent::AccountSwitched{"NEW"}}, "b1"},
      {"back to the shown account",
       0,
       {BrokerEvent::AccountSwitched{"NEW"}, BrokerEvent::AccountSwitched{"OLD"}},
       "a5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    switch_to(1);
    turn({BrokerEvent::Orders{"NEW", {order("b1")}}});
    switch_to(c.second_pick);
    turn({BrokerEvent::Orders{"OLD", {order("a5")}}});
    for (const BrokerEvent& confirmation : c.confirmations) turn({confirmation});
    turn({});
    EXPECT_THAT(shown(), ElementsAre(c.expected));
  }
}

}  // namespace
}  // namespace kv

// The main screen's keys against an App holding a RecordingBroker: which broker operations each
// key calls with which arguments, and which status text results.

#include "main_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture_testlib.hpp"
#include "debug_log.hpp"
#include "order_table.hpp"
#include "process_testlib.hpp"
#include "run_app.hpp"

namespace kv {
namespace {

using test::ConnectedApp;
using test::order;
using test::position;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::KeyCode;
using ui::KeyEvent;
using ui::Modifiers;

// Modifier sets used to show that moves, quit and commands ignore Control, Alt and Shift; kAll
// combines all three bits, so a key must match with every modifier held at once.
constexpr Modifiers kCtrl = Modifiers::Control;
constexpr Modifiers kAlt = Modifiers::Alt;
constexpr Modifiers kShift = Modifiers::Shift;
constexpr Modifiers kAll = Modifiers::Control | Modifiers::Alt | Modifiers::Shift;

// Shorthands for a character event and a named-key event, with no modifiers unless some are given.
KeyEvent ch(char32_t c, Modifiers m = Modifiers::None) { return KeyEvent::character(c, m); }
KeyEvent key(KeyCode k, Modifiers m = Modifiers::None) { return KeyEvent::key(k, m); }

// Fills the orders table through merge_orders rather than writing order_table directly, so rows
// land in the table's own order, newest first as the comments below rely on.
void add_orders(App& app, std::vector<Order> orders) { merge_orders(app.order_table, orders); }

// Status expected when x is pressed on a table that has rows but no highlighted row.
constexpr const char* kSelectFirst = "Select a row first (↑↓ or j/k)";

// row_above and row_below take the current selection and the row count and return the new
// selection. For example, with 3 rows and row 0 selected, Up wraps to 2 and Down goes to 1. With
// nothing selected they count from row 0, so the first Down gives 1 and the first Up gives the
// last row. With 0 rows both give nullopt.
TEST(SelectionMoves, WrapAtBothEndsAndNothingSelectedCountsAsRowZero) {
  struct Case {
    std::size_t rows;
    std::optional<std::size_t> selected;
    std::optional<std::size_t> up;
    std::optional<std::size_t> down;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, std::nullopt},
      {1, std::nullopt, 0, 0},
      {3, std::nullopt, 2, 1},  // the first Down lands on the second row
      {3, 0, 2, 1},
      {3, 1, 0, 2},
      {3, 2, 1, 0},
      {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The trace names the row count and selection, so a failing case can be told apart from the
    // others in the table.
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, selected "
                                      << (c.selected ? std::to_string(*c.selected) : "none"));
    EXPECT_EQ(row_above(c.selected, c.rows), c.up);
    EXPECT_EQ(row_below(c.selected, c.rows), c.down);
  }
}

// No focus is set before the moves, yet positions_view changes, so a ConnectedApp starts with the
// positions table focused.
TEST(MainKeys, MovesActOnTheFocusedTableWhateverTheModifiers) {
  ConnectedApp t;
  App& app = t.app;
  app.state.positions = {position("AAPL"), position("MSFT"), position("NVDA")};
  add_orders(app, {order("1", "AAPL"), order("2", "MSFT")});
  app.status_line = "before";

  // Trace from no selection: j gives 1 (none counts as row 0), Ctrl+Down 2, Alt+j wraps to 0, Up
  // wraps to 2, k with all modifiers 1, Ctrl+k 0, Shift+Up wraps to 2.
  const struct {
    KeyEvent key;
    std::optional<std::size_t> positions;
  } steps[] = {
      {ch(U'j'), 1},
      {key(KeyCode::Down, kCtrl), 2},
      {ch(U'j', kAlt), 0},
      {key(KeyCode::Up), 2},
      {ch(U'k', kAll), 1},
      {ch(U'k', kCtrl), 0},
      {key(KeyCode::Up, kShift), 2},
  };
  for (const auto& step : steps) {
    // handle_main_key returns true only to ask for quitting, so each move must return false.
    EXPECT_FALSE(handle_main_key(app, step.key));
    EXPECT_EQ(app.positions_view.selected(), step.positions);
  }
  // The unfocused orders view keeps its empty selection and the status is untouched: moves change
  // only the focused table.
  EXPECT_EQ(app.orders_view.selected(), std::nullopt);
  EXPECT_EQ(app.status_line, "before");

  // Up from no selection counts from row 0 and wraps to the last of the two orders, row 1, while
  // the positions keep row 2.
  app.focus = Focus::Orders;
  handle_main_key(app, key(KeyCode::Up));
  EXPECT_EQ(app.orders_view.selected(), 1u);
  EXPECT_EQ(app.positions_view.selected(), 2u);
}

// With zero rows the moves give nullopt, so the selection stays empty, the status is kept and the
// broker gets no call.
TEST(MainKeys, MovesOnAnEmptyTableChangeNothing) {
  ConnectedApp t;
  App& app = t.app;
  app.status_line = "kept";
  for (KeyEvent k : {key(KeyCode::Up), key(KeyCode::Down), ch(U'j'), ch(U'k')}) {
    handle_main_key(app, k);
  }
  EXPECT_EQ(app.positions_view.selected(), std::nullopt);
  EXPECT_EQ(app.status_line, "kept");
  EXPECT_THAT(t.calls().log, IsEmpty());
}

// Tab flips focus between the two tables; it selects row 0 only when the table it lands on has
// rows and nothing selected.
TEST(MainKeys, TabFlipsFocusAndSelectsRowZeroOnlyWhenNeeded) {
  ConnectedApp t;
  App& app = t.app;
  // Onto an empty orders table: only the focus changes.
  handle_main_key(app, key(KeyCode::Tab));
  EXPECT_EQ(app.focus, Focus::Orders);
  EXPECT_EQ(app.orders_view.selected(), std::nullopt);

  // Onto positions with rows and no selection: row 0.
  app.state.positions = {position("AAPL"), position("MSFT")};
  // Ctrl+Tab still counts as Tab.
  handle_main_key(app, key(KeyCode::Tab, kCtrl));
  EXPECT_EQ(app.focus, Focus::Positions);
  EXPECT_EQ(app.positions_view.selected(), 0u);

  // A selection already there is kept.
  add_orders(app, {order("1", "AAPL"), order("2", "MSFT")});
  // Selecting before each Tab shows that an existing selection survives the change of focus in
  // both directions.
  app.orders_view.select(1);
  handle_main_key(app, key(KeyCode::Tab));
  EXPECT_EQ(app.focus, Focus::Orders);
  EXPECT_EQ(app.orders_view.selected(), 1u);
  app.positions_view.select(1);
  handle_main_key(app, key(KeyCode::Tab));
  EXPECT_EQ(app.positions_view.selected(), 1u);
}

// Only lowercase q quits, with or without Control or Alt; Shift+Q is just an unbound key and Enter
// does nothing here.
TEST(MainKeys, QuitWhateverTheModifiersButNotUpperCase) {
  ConnectedApp t;
  EXPECT_TRUE(handle_main_key(t.app, ch(U'q')));
  EXPECT_TRUE(handle_main_key(t.app, ch(U'q', kCtrl)));
  EXPECT_TRUE(handle_main_key(t.app, ch(U'q', kAlt)));
  EXPECT_FALSE(handle_main_key(t.app, ch(U'Q', kShift)));
  EXPECT_FALSE(handle_main_key(t.app, key(KeyCode::Enter)));
  EXPECT_EQ(t.calls().disconnects, 0);  // quitting disconnects in run_app, not here
}

// Keys outside the command set only reach the hotkeys (none bound here): nothing moves, opens or
// calls the broker.
TEST(MainKeys, OtherKeysAreNoCommands) {
  // The setup gives every command something visible to change: a selected row to move, an account
  // for the popup, a status to overwrite.
  ConnectedApp t;
  App& app = t.app;
  app.state.positions = {position("AAPL"), position("MSFT")};
  app.state.accounts = {test::account("A")};
  app.positions_view.select(1);
  app.status_line = "kept";
  // BackTab, Enter, Left, Home, PageDown, F1, uppercase letters, space and modified letters
  // outside the command set all fall through.
  for (KeyEvent k :
       {key(KeyCode::BackTab, kShift), key(KeyCode::Enter), key(KeyCode::Left), key(KeyCode::Home),
        key(KeyCode::PageDown), KeyEvent::function_key(1), ch(U'Q', kShift), ch(U'A', kShift),
        ch(U'X', kShift), ch(U'J', kShift), ch(U' '), ch(U'e', kCtrl), ch(U'1', kAlt)}) {
    EXPECT_FALSE(handle_main_key(app, k));
  }
  // Every visible effect is checked: focus, selection, mode, connecting flag, status and the
  // broker's call log.
  EXPECT_EQ(app.focus, Focus::Positions);
  EXPECT_EQ(app.positions_view.selected(), 1u);
  EXPECT_EQ(app.mode, Mode::Main);
  EXPECT_FALSE(app.connecting);
  EXPECT_EQ(app.status_line, "kept");
  EXPECT_THAT(t.calls().log, IsEmpty());
}

// A paste on the main screen runs no command and no hotkey: its letters, Enter, Esc and control
// bytes are text with nowhere to go.
TEST(MainKeys, APasteRunsNothing) {
  ConnectedApp t;
  App& app = t.app;
  // Two live hotkey bindings; the pastes below contain an X and a control byte next to c, q,
  // Enter, Tab and Esc, each of which would act if typed as a key.
  app.config.hotkeys = {{"Shift+X", "limit_buy", 1.0, std::nullopt},
                        {"Ctrl+e", "limit_sell", 1.0, std::nullopt}};
  app.state.positions = {position("AAPL"), position("MSFT")};
  // A quote and an active symbol give the hotkeys something to trade, as the final check shows by
  // sending an order.
  app.state.quotes["AAPL"] = test::quote("AAPL", 100.0, 101.0, 100.5);
  app.active_symbol = "AAPL";
  app.positions_view.select(1);
  app.status_line = "kept";
  for (std::u32string_view pasted :
       {U"c", U"q", U"x\r", U"X", U"\x05", U"bsadrjk\t\x1b", U"AAPL\r", U"q\r\n"}) {
    // Each string goes in as one paste; none of them may run a command, switch mode or call the
    // broker.
    dispatch_paste(app, pasted);
  }
  EXPECT_EQ(app.mode, Mode::Main);
  EXPECT_EQ(app.status_line, "kept");
  EXPECT_EQ(app.focus, Focus::Positions);
  EXPECT_EQ(app.positions_view.selected(), 1u);
  EXPECT_FALSE(app.connecting);
  // The connection is untouched: the pasted d did not disconnect and the pasted c did not start a
  // connect.
  EXPECT_TRUE(app.connected());
  EXPECT_THAT(t.calls().log, IsEmpty());
  EXPECT_EQ(t.calls().disconnects, 0);

  // The same hotkey pressed does send, so the bindings above are live.
  EXPECT_FALSE(handle_main_key(app, ch(U'X', kShift)));
  EXPECT_EQ(t.calls().orders.size(), 1u);
}

// Status texts of the keys that need a connection, in each connection state.
TEST(MainKeys, ConnectionMarksDecideTheRefusals) {
  // Idle drops the broker; Connecting drops it too but sets the connecting flag; Connected keeps
  // the fixture's broker.
  enum class Link { Idle, Connecting, Connected };
  struct Case {
    Link link;
    KeyEvent key;
    std::string status;
  };
  // Idle: a, r, x and d refuse with "Not connected", while b and s add a hint to press c.
  // Connecting: c reports already connected and d disconnects. Connected with no accounts: a
  // reports none available. Modifiers never change the outcome.
  const Case cases[] = {
      {Link::Idle, ch(U'a'), "Not connected"},
      {Link::Idle, ch(U'r'), "Not connected"},
      {Link::Idle, ch(U'x'), "Not connected"},
      {Link::Idle, ch(U'd'), "Not connected"},
      {Link::Idle, ch(U'd', kCtrl), "Not connected"},
      {Link::Idle, ch(U'b'), "Not connected — press c to connect"},
      {Link::Idle, ch(U's'), "Not connected — press c to connect"},
      {Link::Connecting, ch(U'a'), "Not connected"},
      {Link::Connecting, ch(U'r'), "Not connected"},
      {Link::Connecting, ch(U'x', kAlt), "Not connected"},
      {Link::Connecting, ch(U'c'), "Already connected — press d to disconnect"},
      {Link::Connecting, ch(U'd'), "Disconnected"},
      {Link::Connected, ch(U'c', kCtrl), "Already connected — press d to disconnect"},
      {Link::Connected, ch(U'a'), "No accounts available"},
      {Link::Connected, ch(U'd', kAlt), "Disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ConnectedApp t;
    App& app = t.app;
    // Having no broker is what counts as not connected here; the connecting flag is set apart from
    // it.
    if (c.link != Link::Connected) app.broker.reset();
    app.connecting = c.link == Link::Connecting;
    EXPECT_FALSE(handle_main_key(app, c.key));
    EXPECT_EQ(app.status_line, c.status);
    EXPECT_EQ(app.mode, Mode::Main);
    // None of these refusals or state changes reaches the recording broker's log.
    EXPECT_THAT(t.calls().log, IsEmpty());
  }
}

// c with no modifier, Ctrl or Alt starts a connection: it sets the connecting flag and status and
// opens connect_rx to receive the result.
TEST(MainKeys, CtrlCConnectsLikeCAndUpperCaseCGoesToTheHotkeys) {
  for (Modifiers m : {Modifiers::None, kCtrl, kAlt}) {
    // A fresh app for each modifier, with its broker dropped so c is not answered with "Already
    // connected".
    App app = ConnectedApp().app;
    app.broker.reset();
    handle_main_key(app, ch(U'c', m));
    EXPECT_TRUE(app.connecting);
    EXPECT_EQ(app.status_line, "Connecting to dxTrade…");
    EXPECT_TRUE(app.connect_rx.has_value());
  }
  App app = ConnectedApp().app;
  app.broker.reset();
  app.config.broker.broker_type = BrokerType::Ibkr;
  // Shift+C changes nothing and leaves the empty status, while the broker type set above changes
  // the name in the connecting message.
  handle_main_key(app, ch(U'C', kShift));
  EXPECT_FALSE(app.connecting);
  EXPECT_EQ(app.status_line, "");
  handle_main_key(app, ch(U'c'));
  EXPECT_EQ(app.status_line, "Connecting to IBKR…");
}

// The accounts key opens SwitchAccount and moves account_selection to the index of the current
// account in state.accounts: B gives 1, C gives 2, and a current account not in the list gives 0.
TEST(MainKeys, AccountsKeyOpensThePopupAtTheCurrentAccount) {
  struct Case {
    std::optional<std::string> current;
    std::size_t before;
    std::size_t after;
  };
  const Case cases[] = {
      {"B", 0, 1},
      {"C", 2, 2},
      {"missing", 2, 0},
      {std::nullopt, 2, 2},  // no current account: the old selection stays
  };
  for (const Case& c : cases) {
    ConnectedApp t;
    App& app = t.app;
    app.state.accounts = {test::account("A"), test::account("B"), test::account("C")};
    if (c.current) app.state.current_account = test::account(*c.current);
    app.account_selection = c.before;
    // Ctrl+a acts like a.
    handle_main_key(app, ch(U'a', kCtrl));
    EXPECT_EQ(app.mode, Mode::SwitchAccount);
    EXPECT_EQ(app.account_selection, c.after);
  }
}

// Alt+Esc opens Configuration and rebuilds config_form from app.config: unsaved typed text and the
// old message are replaced, and the field index returns to 0.
TEST(MainKeys, EscRebuildsTheConfigurationFormFromTheSettings) {
  ConnectedApp t;
  App& app = t.app;
  app.config.broker.base_url = "https://trade.example.invalid";
  app.config.account.id = "ACC-9";
  app.config_form.url = "typed but not saved";
  app.config_form.message = "old message";
  app.config_form.field = 4;
  handle_main_key(app, key(KeyCode::Esc, kAlt));
  EXPECT_EQ(app.mode, Mode::Configuration);
  EXPECT_EQ(app.config_form.url, "https://trade.example.invalid");
  EXPECT_EQ(app.config_form.account, "ACC-9");
  EXPECT_EQ(app.config_form.message, "");
  EXPECT_EQ(app.config_form.field, 0);
}

// Sell and buy take the symbol of the selected position row, row 1 here, so MSFT.
TEST(MainKeys, BuyAndSellOpenOrderEntryForTheSelectedSymbol) {
  ConnectedApp t;
  App& app = t.app;
  app.state.positions = {position("AAPL"), position("MSFT")};
  app.positions_view.select(1);
  handle_main_key(app, ch(U's', kCtrl));
  EXPECT_EQ(app.mode, Mode::OrderEntry);
  EXPECT_EQ(app.order_form.side, OrderSide::Sell);
  EXPECT_EQ(app.order_form.symbol, "MSFT");
  // The only broker call is a quote subscription for that symbol.
  EXPECT_THAT(t.calls().log, ElementsAre("subscribe_quotes(MSFT)"));
  app.mode = Mode::Main;
  // Back to Main first, because these keys are handled by the main screen.
  handle_main_key(app, ch(U'b'));
  EXPECT_EQ(app.mode, Mode::OrderEntry);
  EXPECT_EQ(app.order_form.side, OrderSide::Buy);
}

// x on the orders table: which order is cancelled, or why not.
TEST(MainKeys, CancelSelectedOrder) {
  // Each case gives the orders to add, the row to highlight, the expected broker calls and the
  // expected status.
  struct Case {
    std::string name;
    std::vector<Order> orders;
    std::optional<std::size_t> selected;
    std::vector<std::string> calls;
    std::string status;
  };
  // by_order_id has no chain id, so its orderId 77 becomes the cancel key.
  Order by_order_id = order(std::nullopt, "AAPL");
  by_order_id.orderId = "77";
  // empty_chain and keyless cannot be added through merge_orders, so the second loop below puts
  // them in the table directly.
  Order empty_chain = order("", "AAPL");
  empty_chain.orderId = "78";
  Order keyless = order(std::nullopt, "AAPL");
  // Rows are newest first: "2" (10:00:02) is row 0, "1" row 1.
  const std::vector<Order> two = {order("1", "AAPL", "WORKING", "2026-03-02T10:00:01Z"),
                                  order("2", "MSFT", "WORKING", "2026-03-02T10:00:02Z")};
  // The highlighted row's id is sent with the current account. Status exactly CANCELED, FILLED or
  // EXPIRED refuses; a status in other letter case, or none, still cancels.
  const Case cases[] = {
      {"nothing highlighted sends nothing", two, std::nullopt, {}, kSelectFirst},
      {"first row", two, 0, {"cancel_order(ACC-1, 2)"}, "Cancelling 2"},
      {"selected row", two, 1, {"cancel_order(ACC-1, 1)"}, "Cancelling 1"},
      {"empty table", {}, std::nullopt, {}, "No order selected — use ↑↓ to select"},
      {"finished", {order("1", "AAPL", "CANCELED")}, 0, {}, "Order already CANCELED"},
      {"finished", {order("1", "AAPL", "FILLED")}, 0, {}, "Order already FILLED"},
      {"finished", {order("1", "AAPL", "EXPIRED")}, 0, {}, "Order already EXPIRED"},
      {"case-sensitive",
       {order("1", "AAPL", "Filled")},
       0,
       {"cancel_order(ACC-1, 1)"},
       "Cancelling 1"},
      {"no status",
       {order("1", "AAPL", std::nullopt)},
       0,
       {"cancel_order(ACC-1, 1)"},
       "Cancelling 1"},
      {"order id", {by_order_id}, 0, {"cancel_order(ACC-1, 77)"}, "Cancelling 77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedApp t;
    App& app = t.app;
    app.state.current_account = test::account("ACC-1");
    app.focus = Focus::Orders;
    add_orders(app, c.orders);
    // select takes an optional, so nullopt clears the highlight.
    app.orders_view.select(c.selected);
    handle_main_key(app, ch(U'x'));
    EXPECT_EQ(t.calls().log, c.calls);
    EXPECT_EQ(app.status_line, c.status);
  }

  // Orders without a usable key never reach the table, so feed the sorted rows' source directly:
  // an empty chain id wins over the order id and leaves no id.
  for (const Order& o : {empty_chain, keyless}) {
    ConnectedApp t;
    t.app.focus = Focus::Orders;
    // Emplaced under a made-up key, bypassing merge_orders, so the one row is the order under
    // test.
    t.app.order_table.emplace("row", o);
    t.app.orders_view.select(0);
    handle_main_key(t.app, ch(U'x'));
    EXPECT_THAT(t.calls().log, IsEmpty());
    // With no usable id nothing is sent and the status explains why.
    EXPECT_EQ(t.app.status_line, "No order ID");
  }
}

// Without a current account the cancel is still sent, with an empty account id; the broker's error
// is shown after "Cancel error: ".
TEST(MainKeys, CancelWithoutCurrentAccountAndCancelFailure) {
  ConnectedApp t;
  App& app = t.app;
  app.focus = Focus::Orders;
  add_orders(app, {order("9", "AAPL")});
  app.orders_view.select(0);
  // script() sets what the recording broker answers; here cancel_order fails.
  t.script().cancel_error = CoreError::Http("404 Not Found");
  handle_main_key(app, ch(U'x', kCtrl));
  EXPECT_THAT(t.calls().log, ElementsAre("cancel_order(, 9)"));
  EXPECT_EQ(app.status_line, "Cancel error: HTTP error: 404 Not Found");
}

// Right after a connect no row is highlighted: x sends nothing until a move highlights one, and
// then acts on that row (the first Down lands on the second row, the first Up on the last).
TEST(MainKeys, XActsOnlyOnTheRowAMoveHighlighted) {
  struct Case {
    const char* name;
    Focus focus;
    std::vector<KeyEvent> moves;
    std::vector<std::string> calls;
    std::string status;
  };
  // From no highlight, j gives positions row 1 (MSFT, U2) and Up wraps to row 2 (GOOG, U3). With
  // two orders, Down and k both reach row 1, o1. Tab from the positions lands on orders row 0, o2.
  const Case cases[] = {
      {"positions, no move", Focus::Positions, {}, {}, kSelectFirst},
      {"positions, j", Focus::Positions, {ch(U'j')}, {"close_position(U2, MSFT)"}, "Closing MSFT"},
      {"positions, Up",
       Focus::Positions,
       {key(KeyCode::Up)},
       {"close_position(U3, GOOG)"},
       "Closing GOOG"},
      {"orders, no move", Focus::Orders, {}, {}, kSelectFirst},
      {"orders, Down",
       Focus::Orders,
       {key(KeyCode::Down)},
       {"cancel_order(ACC-1, o1)"},
       "Cancelling o1"},
      {"orders, k", Focus::Orders, {ch(U'k')}, {"cancel_order(ACC-1, o1)"}, "Cancelling o1"},
      // Tab onto a table without a highlight highlights its first row.
      {"Tab onto the orders",
       Focus::Positions,
       {key(KeyCode::Tab)},
       {"cancel_order(ACC-1, o2)"},
       "Cancelling o2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedApp t;
    App& app = t.app;
    app.state.current_account = test::account("ACC-1");
    app.state.positions = {position("AAPL", 5, "U1"), position("MSFT", 1, "U2"),
                           position("GOOG", 2, "U3")};
    // Newest first: o2 is row 0, o1 row 1.
    add_orders(app, {order("o1", "AAPL", "WORKING", "2026-03-02T10:00:01Z"),
                     order("o2", "MSFT", "WORKING", "2026-03-02T10:00:02Z")});
    app.focus = c.focus;
    for (const KeyEvent& move : c.moves) handle_main_key(app, move);
    // The status is reset after the moves so the expected text can only come from x.
    app.status_line = "before";
    handle_main_key(app, ch(U'x'));
    EXPECT_EQ(t.calls().log, c.calls);
    EXPECT_EQ(app.status_line, c.status);
  }
}

// x on the positions table: which position is closed, under which code and symbol.
TEST(MainKeys, CloseSelectedPosition) {
  struct Case {
    std::string name;
    std::vector<Position> positions;
    std::optional<std::size_t> selected;
    std::vector<std::string> calls;
    std::string status;
  };
  // The close call takes a code and a symbol: the uid, else the key, else an empty code; a missing
  // symbol falls back to the key. With neither a symbol nor a key to fall back on, or an empty
  // symbol, nothing is sent.
  const Case cases[] = {
      {"uid and symbol",
       {position("AAPL", 5, "U1", "PC1")},
       0,
       {"close_position(U1, AAPL)"},
       "Closing AAPL"},
      {"nothing highlighted sends nothing",
       {position("AAPL", 5, "U1"), position("MSFT", 1, "U2")},
       std::nullopt,
       {},
       kSelectFirst},
      {"code from the key",
       {position("AAPL", 5, std::nullopt, "PC1")},
       0,
       {"close_position(PC1, AAPL)"},
       "Closing AAPL"},
      {"symbol from the key",
       {position(std::nullopt, 5, std::nullopt, "PC1")},
       0,
       {"close_position(PC1, PC1)"},
       "Closing PC1"},
      {"no code at all", {position("AAPL", 5)}, 0, {"close_position(, AAPL)"}, "Closing AAPL"},
      {"second row",
       {position("AAPL"), position("MSFT", 1, "U2")},
       1,
       {"close_position(U2, MSFT)"},
       "Closing MSFT"},
      {"no symbol", {position(std::nullopt, 5, "U1")}, 0, {}, "No symbol for position"},
      {"empty symbol", {position("", 5, "U1")}, 0, {}, "No symbol for position"},
      {"empty table", {}, std::nullopt, {}, "No position selected — use ↑↓ to select"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedApp t;
    t.app.state.positions = c.positions;
    t.app.positions_view.select(c.selected);
    handle_main_key(t.app, ch(U'x'));
    EXPECT_EQ(t.calls().log, c.calls);
    EXPECT_EQ(t.app.status_line, c.status);
  }

  // A failing close shows the broker's error after "Close error: ".
  ConnectedApp t;
  t.app.state.positions = {position("AAPL")};
  t.app.positions_view.select(0);
  t.script().close_error = CoreError::Io("closing positions is not supported");
  handle_main_key(t.app, ch(U'x'));
  EXPECT_EQ(t.app.status_line, "Close error: IO error: closing positions is not supported");
}

// Refresh on a broker that answers positions and open-orders requests (Interactive Brokers).
class Refresh : public ::testing::Test {
 protected:
  // Swaps in a RecordingBroker under a second broker name, whose refresh fetches the lists; opens
  // a debug log in a temp folder; seeds one old position and one old order.
  void SetUp() override {
    t_.broker = std::make_shared<test::RecordingBroker>("ibkr");
    t_.app.broker = t_.broker;
    t_.app.broker_name = "ibkr";
    dir_ = test::make_temp_dir();
    log_path_ = dir_ + "/debug.log";
    open_debug_log(log_path_);
    app().state.current_account = test::account("ACC-1");
    app().state.positions = {position("OLD")};
    app().state.orders = {order("old", "OLD")};
    // This overload fills order_table from state.orders, leaving one row, "old".
    merge_orders(app());
  }
  App& app() { return t_.app; }

  ConnectedApp t_;
  std::string dir_;
  std::string log_path_;
};

TEST_F(Refresh, AppliesFetchedListsLogsOrdersAndAsksForTodaysHistory) {
  // The refresh sends order log batches on tx; the test reads them back from rx.
  auto [tx, rx] = make_channel<OrderLogBatch>();
  app().order_log_tx.emplace(std::move(tx));
  t_.script().positions = {position("AAPL", 3)};
  t_.script().open_orders = {order("n1", "AAPL")};

  handle_main_key(app(), ch(U'r', kCtrl));

  // Positions are fetched first, then open orders, then today's history is requested.
  ASSERT_EQ(t_.calls().log.size(), 3u);
  EXPECT_EQ(t_.calls().log[0], "fetch_positions()");
  EXPECT_EQ(t_.calls().log[1], "fetch_open_orders()");
  EXPECT_THAT(t_.calls().log[2], ::testing::StartsWith("request_order_history("));
  EXPECT_EQ(app().status_line, "Refreshed");
  ASSERT_EQ(app().state.positions.size(), 1u);
  EXPECT_EQ(app().state.positions[0].symbol, "AAPL");
  // state.orders is replaced by the fetched list, while the table merges it in.
  EXPECT_EQ(app().state.orders, t_.script().open_orders);
  // The table merges: the old row stays beside the new one.
  EXPECT_EQ(app().order_table.size(), 2u);
  EXPECT_TRUE(app().order_table.contains("n1"));

  // One Orders batch for the current account, holding exactly the fetched orders.
  auto batch = rx.try_recv();
  ASSERT_EQ(batch.status, RecvStatus::Item);
  const auto* orders = std::get_if<OrderLogBatch::Orders>(&batch.item->value);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->account_id, "ACC-1");
  EXPECT_EQ(orders->orders, t_.script().open_orders);
}

// Orders with the current account, no account or an empty one are shown and logged under the
// current account; those naming another account are only logged, under that account, and the test
// expects ACC-1's batch before ACC-2's.
TEST_F(Refresh, OtherAccountsOrdersAreLoggedUnderTheirOwnAndNeverShown) {
  // The gateway answers with the open orders of every account of the login.
  auto [tx, rx] = make_channel<OrderLogBatch>();
  app().order_log_tx.emplace(std::move(tx));
  auto owned = [](std::string id, std::optional<std::string> account) {
    Order o = order(id, "AAPL");
    o.account = std::move(account);
    return o;
  };
  const Order mine = owned("a1", "ACC-1"), theirs = owned("b1", "ACC-2"),
              unnamed = owned("n1", std::nullopt), empty = owned("e1", ""),
              theirs_too = owned("b2", "ACC-2");
  t_.script().open_orders = {mine, theirs, unnamed, empty, theirs_too};

  handle_main_key(app(), ch(U'r'));

  EXPECT_EQ(app().status_line, "Refreshed");
  EXPECT_THAT(app().state.orders, ElementsAre(mine, unnamed, empty));
  EXPECT_TRUE(app().order_table.contains("a1"));
  EXPECT_FALSE(app().order_table.contains("b1"));
  EXPECT_FALSE(app().order_table.contains("b2"));
  std::vector<std::pair<std::string, std::vector<Order>>> batches;
  // Reads batches until the channel stops yielding items.
  for (auto got = rx.try_recv(); got.status == RecvStatus::Item; got = rx.try_recv()) {
    const auto* orders = std::get_if<OrderLogBatch::Orders>(&got.item->value);
    ASSERT_NE(orders, nullptr);
    batches.emplace_back(orders->account_id, orders->orders);
  }
  using Batch = std::pair<std::string, std::vector<Order>>;
  EXPECT_THAT(batches, ElementsAre(Batch{"ACC-1", {mine, unnamed, empty}},
                                   Batch{"ACC-2", {theirs, theirs_too}}));
}

// Empty fetches empty the state lists, but the table keeps the old row, since the merge only adds
// here.
TEST_F(Refresh, EmptyListsEmptyTheStateButNotTheOrderTable) {
  handle_main_key(app(), ch(U'r'));
  EXPECT_EQ(app().status_line, "Refreshed");
  EXPECT_THAT(app().state.positions, IsEmpty());
  EXPECT_THAT(app().state.orders, IsEmpty());
  EXPECT_EQ(app().order_table.size(), 1u);
}

// The refresh stops at the first failing fetch: positions already applied stay, the old orders
// stay and no history request is made.
TEST_F(Refresh, FailedFetchStopsThereKeepingEarlierSteps) {
  t_.script().positions = {position("AAPL")};
  t_.script().open_orders_error = CoreError::Http("timeout");
  handle_main_key(app(), ch(U'r'));
  EXPECT_THAT(t_.calls().log, ElementsAre("fetch_positions()", "fetch_open_orders()"));
  EXPECT_EQ(app().status_line, "Refresh error: HTTP error: timeout");
  ASSERT_EQ(app().state.positions.size(), 1u);
  EXPECT_EQ(app().state.positions[0].symbol, "AAPL");
  EXPECT_EQ(app().state.orders.size(), 1u);  // the old orders stay

  // The log is cleared; now the positions fetch fails first, so the open-orders fetch is never
  // reached.
  t_.calls().log.clear();
  t_.script().positions_error = CoreError::Login("session expired");
  handle_main_key(app(), ch(U'r'));
  EXPECT_THAT(t_.calls().log, ElementsAre("fetch_positions()"));
  EXPECT_EQ(app().status_line, "Refresh error: login failed: session expired");
}

// A failed history request leaves the status at "Refreshed"; its error goes only to the debug log
// opened in SetUp.
TEST_F(Refresh, HistoryFailureOnlyReachesTheDebugLog) {
  t_.script().history_error = CoreError::Http("500");
  handle_main_key(app(), ch(U'r'));
  EXPECT_EQ(app().status_line, "Refreshed");
  EXPECT_THAT(test::read_file(log_path_),
              ::testing::HasSubstr("request_order_history failed: HTTP error: 500\n"));
}

TEST_F(Refresh, HistoryWindowIsTodayInNewYork) {
  // Windows computed just before and after the key bound the one it used; if the day changes
  // between them, from matches one of the two.
  const auto before = order_history_window();
  handle_main_key(app(), ch(U'r'));
  const auto after = order_history_window();
  ASSERT_EQ(t_.calls().history.size(), 1u);
  const auto [from, to] = t_.calls().history[0];
  // Windows taken just before and after the key bound the one the key used, also across midnight.
  EXPECT_TRUE(from == before.first || from == after.first) << from;
  EXPECT_GE(to, before.second);
  EXPECT_LE(to, after.second);
}

// DXtrade's lists come only from its push channel: r keeps them and asks only for the history.
TEST(RefreshOnDxtrade, KeepsPositionsAndOrdersAndAsksForTodaysHistory) {
  // The fixture's default broker pushes its lists, so a refresh must not fetch them.
  ConnectedApp t;
  ASSERT_EQ(t.broker->name(), "dxtrade");
  auto [log_tx, log_rx] = make_channel<OrderLogBatch>();
  t.app.order_log_tx.emplace(std::move(log_tx));
  t.app.state.current_account = test::account("ACC-1");
  t.app.state.positions = {position("AAPL", 3, "U1")};
  t.app.state.orders = {order("c1", "AAPL")};
  merge_orders(t.app);
  // What the fetches would answer if they were asked.
  t.script().positions = {position("OTHER")};
  t.script().open_orders = {order("other", "OTHER")};

  handle_main_key(t.app, ch(U'r'));

  ASSERT_EQ(t.calls().log.size(), 1u);
  EXPECT_THAT(t.calls().log[0], ::testing::StartsWith("request_order_history("));
  EXPECT_EQ(t.calls().history.size(), 1u);
  EXPECT_EQ(t.app.status_line, "Refreshed");
  ASSERT_EQ(t.app.state.positions.size(), 1u);
  EXPECT_EQ(t.app.state.positions[0].symbol, "AAPL");
  EXPECT_EQ(t.app.state.orders.size(), 1u);
  EXPECT_EQ(t.app.order_table.size(), 1u);
  // No batch is sent, since nothing was fetched.
  EXPECT_EQ(log_rx.try_recv().status, RecvStatus::Empty);  // nothing new to log

  // x still finds the position to close.
  t.app.positions_view.select(0);
  handle_main_key(t.app, ch(U'x'));
  EXPECT_EQ(t.app.status_line, "Closing AAPL");
}

}  // namespace
}  // namespace kv

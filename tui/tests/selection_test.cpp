// The highlight stays on the row the trader chose while rows come and go around it: turns of the
// main loop with broker events in between, and the main-screen keys that choose and act on rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.hpp"
#include "app_fixture_testlib.hpp"
#include "app_turn.hpp"
#include "main_keys.hpp"
#include "order_table.hpp"
#include "util/channel.hpp"

namespace kv {
namespace {

using test::ConnectedApp;
using test::order;
using test::position;
using ::testing::ElementsAre;
using ui::KeyCode;
using ui::KeyEvent;

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = make_channel<BrokerEvent>();
    events_.emplace(std::move(tx));
    app().event_rx.emplace(std::move(rx));
    app().state.accounts = {test::account("ACC-1"), test::account("ACC-2")};
    app().state.current_account = test::account("ACC-1");
  }

  App& app() { return t_.app; }

  // A broker event, then the turn's updates that run before each draw.
  void arrive(BrokerEvent event) {
    ASSERT_TRUE(events_->send(std::move(event)));
    run_turn_updates(app());
  }
  void arrive_orders(std::vector<Order> orders) {
    arrive(BrokerEvent::Orders{"ACC-1", std::move(orders)});
  }
  void arrive_positions(std::vector<Position> positions) {
    arrive(BrokerEvent::Positions{"ACC-1", std::move(positions)});
  }

  // A key on the main screen, handled as after a draw, then the next turn's updates.
  void press(KeyEvent key) {
    handle_main_key(app(), key);
    run_turn_updates(app());
  }
  void press(KeyCode code) { press(KeyEvent::key(code)); }
  void press(char32_t c) { press(KeyEvent::character(c)); }

  // The order key of the highlighted row of the orders table.
  std::string highlighted_order() {
    const std::vector<Order>& rows = sorted_order_rows(app().order_table);
    const std::optional<std::size_t> selected = app().orders_view.selected();
    if (!selected || *selected >= rows.size()) return "(none)";
    return rows[*selected].orderChainId.value_or("?");
  }

  ConnectedApp t_;
  std::optional<Sender<BrokerEvent>> events_;
};

// The highlight on 5002, then a newer order comes first: the highlight moves down with 5002, the
// active symbol stays, and x cancels 5002.
TEST_F(Selection, ANewerOrderAboveLeavesTheHighlightOnTheChosenOrder) {
  arrive_orders({order("5001", "AAPL", "WORKING", "2026-03-02T10:00:01Z"),
                 order("5002", "MSFT", "WORKING", "2026-03-02T10:00:02Z"),
                 order("5003", "NVDA", "WORKING", "2026-03-02T10:00:03Z")});
  press(KeyCode::Tab);   // row 0: 5003
  press(KeyCode::Down);  // row 1: 5002
  ASSERT_EQ(highlighted_order(), "5002");
  ASSERT_EQ(app().active_symbol, "MSFT");

  arrive_orders({order("5004", "TSLA", "WORKING", "2026-03-02T10:00:04Z")});
  EXPECT_EQ(app().orders_view.selected(), 2u);
  EXPECT_EQ(highlighted_order(), "5002");
  EXPECT_EQ(app().active_symbol, "MSFT");

  press(U'x');
  EXPECT_THAT(t_.calls().log, ElementsAre("subscribe_quotes(NVDA)", "subscribe_quotes(MSFT)",
                                          "cancel_order(ACC-1, 5002)"));
  EXPECT_EQ(app().status_line, "Cancelling 5002");

  // The keys move on from where the highlight is now.
  press(KeyCode::Up);
  EXPECT_EQ(highlighted_order(), "5003");
}

// Orders without a time, one per event as one broker sends them: hundreds more arrive (the hash
// map grows several times) and the highlight never leaves the chosen order.
TEST_F(Selection, TimelessOrdersArrivingOneByOneNeverMoveTheHighlightOffItsOrder) {
  auto timeless = [](int i) {
    return order("ib-" + std::to_string(i), "S" + std::to_string(i), "Submitted");
  };
  for (int i = 0; i < 20; ++i) arrive_orders({timeless(i)});
  press(KeyCode::Tab);
  for (int i = 0; i < 7; ++i) press(KeyCode::Down);
  const std::string chosen = highlighted_order();
  const std::optional<std::string> symbol = app().active_symbol;
  ASSERT_NE(chosen, "(none)");

  for (int i = 20; i < 400; ++i) {
    arrive_orders({timeless(i)});
    ASSERT_EQ(highlighted_order(), chosen) << "after order " << i;
  }
  EXPECT_EQ(app().active_symbol, symbol);
  press(U'x');
  EXPECT_EQ(t_.calls().log.back(), "cancel_order(ACC-1, " + chosen + ")");
  EXPECT_EQ(app().status_line, "Cancelling " + chosen);
}

// The orders table loses its rows only when it is emptied (here by an account switch whose
// confirmation comes in one turn with the new account's orders): the row now standing where the
// chosen order stood is another account's, never chosen, so nothing is highlighted and x asks for
// a row; the same for the positions table.
TEST_F(Selection, AnotherAccountsRowsAreNeverHighlightedForTheTrader) {
  arrive_orders({order("a1", "AAPL", "WORKING", "2026-03-02T10:00:01Z"),
                 order("a2", "MSFT", "WORKING", "2026-03-02T10:00:02Z"),
                 order("a3", "NVDA", "WORKING", "2026-03-02T10:00:03Z")});
  arrive_positions({position("AAPL", 1, "U1"), position("MSFT", 5, "U2")});
  press(KeyCode::Down);  // positions: MSFT
  press(KeyCode::Tab);
  press(KeyCode::Up);  // orders: the last row, a1
  arrive_orders({order("a4", "TSLA", "WORKING", "2026-03-02T10:00:04Z")});
  ASSERT_EQ(app().orders_view.selected(), 3u);
  ASSERT_EQ(highlighted_order(), "a1");

  ASSERT_TRUE(events_->send(BrokerEvent::AccountSwitched{"ACC-2"}));
  ASSERT_TRUE(events_->send(
      BrokerEvent::Positions{"ACC-2", {position("IBM", 7, "V1"), position("ORCL", 9, "V2")}}));
  arrive(BrokerEvent::Orders{"ACC-2",
                             {order("b1", "IBM", "WORKING", "2026-03-02T11:00:01Z"),
                              order("b2", "ORCL", "WORKING", "2026-03-02T11:00:02Z")}});
  EXPECT_EQ(app().orders_view.selected(), std::nullopt);
  EXPECT_EQ(app().positions_view.selected(), std::nullopt);
  t_.calls().log.clear();
  press(U'x');
  EXPECT_EQ(app().status_line, "Select a row first (↑↓ or j/k)");
  press(KeyCode::Tab);  // positions again: Tab highlights their first row, in plain sight
  EXPECT_EQ(app().positions_view.selected(), 0u);
  press(KeyCode::Tab);
  press(KeyCode::Down);  // orders: nothing selected, so the second row
  t_.calls().log.clear();
  press(U'x');
  EXPECT_THAT(t_.calls().log, ElementsAre("cancel_order(ACC-2, b1)"));

  // From there the chosen row stays chosen in its own account.
  arrive(BrokerEvent::Orders{"ACC-2", {order("b3", "SAP", "WORKING", "2026-03-02T11:00:03Z")}});
  EXPECT_EQ(highlighted_order(), "b1");
}

// Positions come as whole lists: the highlight, the active symbol and the position x closes stay
// on the chosen symbol while rows are added or removed above it.
TEST_F(Selection, ThePositionHighlightFollowsItsSymbol) {
  arrive_positions({position("MSFT", 5, "U2"), position("NVDA", 3, "U3")});
  press(KeyCode::Down);  // nothing selected: the second row
  ASSERT_EQ(app().positions_view.selected(), 1u);
  ASSERT_EQ(app().active_symbol, "NVDA");

  arrive_positions(
      {position("AAPL", 1, "U1"), position("MSFT", 5, "U2"), position("NVDA", 3, "U3")});
  EXPECT_EQ(app().positions_view.selected(), 2u);
  EXPECT_EQ(app().active_symbol, "NVDA");
  press(U'x');
  EXPECT_EQ(t_.calls().log.back(), "close_position(U3, NVDA)");
  EXPECT_EQ(app().status_line, "Closing NVDA");

  // Rows above removed: the highlight moves up with NVDA.
  arrive_positions({position("NVDA", 3, "U3")});
  EXPECT_EQ(app().positions_view.selected(), 0u);

  // The chosen position gone (closed), whatever now stands at its place, a twin of its symbol
  // included: nothing is highlighted, and a second x sends nothing.
  const std::size_t sent = t_.calls().log.size();
  arrive_positions(
      {position("AAPL", 1, "U1"), position("IBM", 2, "U4"), position("NVDA", 4, "U9")});
  EXPECT_EQ(app().positions_view.selected(), std::nullopt);
  EXPECT_EQ(app().active_symbol, "NVDA");
  press(U'x');
  EXPECT_EQ(t_.calls().log.size(), sent);
  EXPECT_EQ(app().status_line, "Select a row first (↑↓ or j/k)");

  // Chosen again, then its symbol gone: nothing highlighted; the active symbol stays until the
  // trader picks another row.
  press(KeyCode::Up);  // nothing selected: the last row, NVDA U9
  ASSERT_EQ(app().positions_view.selected(), 2u);
  arrive_positions({position("AAPL", 1, "U1")});
  EXPECT_EQ(app().positions_view.selected(), std::nullopt);
  EXPECT_EQ(app().active_symbol, "NVDA");
  press(U'x');
  EXPECT_EQ(t_.calls().log.size(), sent);
  press(KeyCode::Up);
  EXPECT_EQ(app().active_symbol, "AAPL");
  EXPECT_THAT(t_.calls().subscribed,
              ElementsAre(std::vector<std::string>{"NVDA"}, std::vector<std::string>{"AAPL"}));
}

// Two positions of one symbol (a hedged account): the highlight stays on the chosen one by its
// position code, so x closes that one and not its twin now standing on the old row.
TEST_F(Selection, TwoPositionsOfOneSymbolAreToldApartByTheirCode) {
  arrive_positions({position("AAPL", 1, "U1"), position("AAPL", 2, "U2")});
  press(KeyCode::Down);  // nothing selected: the second row, AAPL U2
  ASSERT_EQ(app().positions_view.selected(), 1u);

  arrive_positions(
      {position("MSFT", 5, "U0"), position("AAPL", 1, "U1"), position("AAPL", 2, "U2")});
  EXPECT_EQ(app().positions_view.selected(), 2u);
  EXPECT_EQ(app().active_symbol, "AAPL");
  press(U'x');
  EXPECT_EQ(t_.calls().log.back(), "close_position(U2, AAPL)");

  // U2 closed: its twin U1 is not the trader's choice, and x closes nothing more.
  const std::size_t sent = t_.calls().log.size();
  arrive_positions({position("MSFT", 5, "U0"), position("AAPL", 1, "U1")});
  EXPECT_EQ(app().positions_view.selected(), std::nullopt);
  press(U'x');
  EXPECT_EQ(t_.calls().log.size(), sent);
}

}  // namespace
}  // namespace kv

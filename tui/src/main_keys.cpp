/*
 * Turns a main-screen key into an action: moving the highlight, switching table focus, opening
 * popups, connecting or disconnecting, refreshing lists, and cancelling or closing the highlighted
 * row. Any other key goes to the configured hotkeys. Keys that reach the broker take a shared copy
 * of its handle through with_broker. Row moves wrap at both ends and go through choose_row. A
 * refresh fetches positions and then open orders, applies whatever arrived even when a later fetch
 * failed, and then merges the order table; a dxtrade broker skips the fetch.
 */
#include "main_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/secret_wipe.hpp"
#include "config_form.hpp"
#include "connect.hpp"
#include "debug_log.hpp"
#include "hotkeys.hpp"
#include "pending_switch.hpp"
#include "popup_order_entry.hpp"
#include "realized_pnl.hpp"
#include "selection.hpp"

namespace kv {
namespace {

constexpr const char* kNotConnected = "Not connected";

std::size_t row_count(const App& app, Focus focus) {
  return focus == Focus::Orders ? app.order_table.size() : app.state.positions.size();
}

ui::TableState& view_of(App& app, Focus focus) {
  return focus == Focus::Orders ? app.orders_view : app.positions_view;
}

void move_selection(App& app, bool up) {
  const ui::TableState& view = view_of(app, app.focus);
  const std::size_t rows = row_count(app, app.focus);
  // An empty table keeps its selection unchanged; otherwise the move wraps, so Up from row 0 of 5
  // rows picks row 4.
  if (rows == 0) return;
  choose_row(app, app.focus,
             up ? row_above(view.selected(), rows) : row_below(view.selected(), rows));
}

void switch_focus(App& app) {
  app.focus = app.focus == Focus::Orders ? Focus::Positions : Focus::Orders;
  const ui::TableState& view = view_of(app, app.focus);
  // Entering a table that has rows but no highlight highlights its first row, so x passes the
  // highlight check there straight away.
  if (!view.selected() && row_count(app, app.focus) > 0) choose_row(app, app.focus, 0);
}

void open_config(App& app) {
  wipe_secret(app.config_form.password);  // the form being replaced may still hold a password
  app.config_form = config_form_from_config(app.config);
  app.mode = Mode::Configuration;
}

void open_accounts(App& app) {
  if (!app.connected()) {
    app.status_line = kNotConnected;
    return;
  }
  if (app.state.accounts.empty()) {
    app.status_line = "No accounts available";
    return;
  }
  // With a current account, the popup opens on it, or on the first account when it is not listed.
  // Without one, account_selection keeps its previous value.
  if (const auto& current = app.state.current_account) {
    app.account_selection = 0;
    for (std::size_t i = 0; i < app.state.accounts.size(); ++i) {
      if (app.state.accounts[i].id == current->id) {
        app.account_selection = i;
        break;
      }
    }
  }
  app.mode = Mode::SwitchAccount;
}

// Positions and open orders fetched anew; false (with the error shown) when a fetch failed.
bool refetch_lists(App& app, const Broker& broker) {
  // Without a current account, the lists are fetched and filed under the empty id.
  const std::string account = app.state.current_account_id().value_or("");
  std::vector<BrokerEvent> lists;
  const Result<void> fetched = fetch_account_lists(app, broker, account, lists);
  // Lists fetched before a failure are still applied, so a failed orders fetch still updates the
  // positions.
  for (BrokerEvent& list : lists) app.state.apply(std::move(list));
  if (!fetched) {
    app.status_line = fmt::format("Refresh error: {}", fetched.error());
    return false;
  }
  merge_orders(app);
  return true;
}

void refresh(App& app, const Broker& broker) {
  // A broker whose lists come by push keeps them as they are.
  if (!lists_come_by_push(broker) && !refetch_lists(app, broker)) return;
  const auto [from, to] = order_history_window();
  // A failed history request is only logged; the status line still says Refreshed.
  if (Result<void> history = broker.request_order_history(from, to); !history) {
    debug_log("request_order_history failed: {}\n", history.error());
  }
  app.status_line = "Refreshed";
}

// A cancel or a close cannot be taken back: x acts only on a row the trader highlighted, never on
// the first row of a table that shows no highlight (as right after a connect).
bool refuse_without_highlight(App& app) {
  // An empty table passes this check, and the action itself then reports that nothing is selected.
  if (view_of(app, app.focus).selected() || row_count(app, app.focus) == 0) return false;
  app.status_line = "Select a row first (↑↓ or j/k)";
  return true;
}

void cancel_selected_order(App& app, const Broker& broker) {
  const std::vector<Order> rows = sorted_order_rows(app.order_table);
  const std::optional<std::size_t> index = app.orders_view.selected();
  // The index is read against sorted_order_rows, so it must follow that ordering. An index past
  // the end counts as no selection.
  if (!index || *index >= rows.size()) {
    app.status_line = "No order selected — use ↑↓ to select";
    return;
  }
  const Order& order = rows[*index];
  if (is_terminal_status(order.status)) {
    app.status_line = fmt::format("Order already {}", *order.status);
    return;
  }
  const std::string account = app.state.current_account_id().value_or("");
  // The chain id, when present, is cancelled in place of the order id; a missing or empty id sends
  // nothing.
  const std::optional<std::string>& id = order.orderChainId ? order.orderChainId : order.orderId;
  if (!id || id->empty()) {
    app.status_line = "No order ID";
    return;
  }
  Result<std::string> reply = broker.cancel_order(account, *id);
  app.status_line =
      reply ? fmt::format("Cancelling {}", *id) : fmt::format("Cancel error: {}", reply.error());
}

void close_selected_position(App& app, const Broker& broker) {
  const Position* highlighted = selected_position(app);
  if (!highlighted) {
    app.status_line = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = *highlighted;
  const std::string symbol(position_symbol(position));
  if (symbol.empty()) {
    app.status_line = "No symbol for position";
    return;
  }
  const std::string code(position_code(position));
  Result<std::string> reply = broker.close_position(code, symbol);
  app.status_line =
      reply ? fmt::format("Closing {}", symbol) : fmt::format("Close error: {}", reply.error());
}

// r and x: broker calls through a copy of the handle, held for the whole key.
template <class Action>
void with_broker(App& app, Action action) {
  const std::shared_ptr<Broker> broker = app.broker;
  if (!broker) {
    app.status_line = kNotConnected;
    return;
  }
  action(*broker);
}

// A key bound to a hotkey sends an order or a close: not while an account switch is pending.
void hotkey(App& app, const ui::KeyEvent& key) {
  // The pending-switch refusal applies only while connected and when the key matches a binding.
  // Otherwise run_hotkey handles or ignores the key itself.
  if (app.connected() && find_hotkey(app.config.hotkeys, key) && refuse_while_switching(app)) {
    return;
  }
  run_hotkey(app, key);
}

}  // namespace

std::optional<std::size_t> row_above(std::optional<std::size_t> selected, std::size_t rows) {
  if (rows == 0) return std::nullopt;
  // With no selection or row 0, the move wraps to the last row (3 rows give 2); an empty table
  // gives none.
  if (!selected || *selected == 0) return rows - 1;
  return *selected - 1;
}

std::optional<std::size_t> row_below(std::optional<std::size_t> selected, std::size_t rows) {
  if (rows == 0) return std::nullopt;
  // Nothing selected counts as row 0, so the first Down lands on the second row.
  return (selected.value_or(0) + 1) % rows;
}

// Returns true only for q, which asks the caller to quit; every other key returns false after
// acting.
bool handle_main_key(App& app, const ui::KeyEvent& key) {
  // Commands ignore modifiers: Ctrl+c connects like c, Alt+q quits like q.
  switch (key.code) {
    case ui::KeyCode::Up:
      move_selection(app, true);
      return false;
    case ui::KeyCode::Down:
      move_selection(app, false);
      return false;
    case ui::KeyCode::Tab:
      switch_focus(app);
      return false;
    case ui::KeyCode::Esc:
      open_config(app);
      return false;
    case ui::KeyCode::Char:
      break;
    default:
      hotkey(app, key);
      return false;
  }
  // Only Char keys reach the command letters; a letter with no command falls through to the
  // hotkeys.
  switch (key.ch) {
    case U'q':
      return true;
    case U'k':
      move_selection(app, true);
      return false;
    case U'j':
      move_selection(app, false);
      return false;
    case U'a':
      open_accounts(app);
      return false;
    case U'b':
      open_order_entry(app, OrderSide::Buy);
      return false;
    case U's':
      open_order_entry(app, OrderSide::Sell);
      return false;
    case U'c':
      // c is refused both while connected and while a connect is still pending.
      if (app.connected() || app.connecting) {
        app.status_line = "Already connected — press d to disconnect";
      } else {
        start_connect(app);
      }
      return false;
    case U'd':
      // d also abandons a pending connect, dropping its channel.
      if (app.connected() || app.connecting) {
        disconnect_and_reset(app);
      } else {
        app.status_line = kNotConnected;
      }
      return false;
    case U'r':
      with_broker(app, [&](const Broker& broker) { refresh(app, broker); });
      return false;
    case U'x':
      with_broker(app, [&](const Broker& broker) {
        // The switch check runs first, then the highlight check; whichever refuses leaves its own
        // message.
        if (refuse_while_switching(app) || refuse_without_highlight(app)) return;
        if (app.focus == Focus::Orders) {
          cancel_selected_order(app, broker);
        } else {
          close_selected_position(app, broker);
        }
      });
      return false;
    default:
      hotkey(app, key);
      return false;
  }
}

bool lists_come_by_push(const Broker& broker) {
  // Decided by the broker's name string alone; every other broker counts as one whose lists must
  // be fetched.
  return broker.name() == "dxtrade";  // DxTradeBroker::name
}

Result<void> fetch_account_lists(const App& app, const Broker& broker, const std::string& account,
                                 std::vector<BrokerEvent>& out) {
  // Both fetches share one start time, taken before the first call.
  const CallStart started = std::chrono::steady_clock::now();
  Result<std::vector<Position>> positions = broker.fetch_positions(started);
  // A positions failure returns before any orders are fetched, leaving out untouched. A later
  // orders failure leaves the positions event in out.
  if (!positions) return std::unexpected(std::move(positions.error()));
  out.emplace_back(BrokerEvent::Positions{account, std::move(*positions)});
  Result<std::vector<Order>> orders = broker.fetch_open_orders(started);
  if (!orders) return std::unexpected(std::move(orders.error()));
  // The whole fetched list goes to the order log before it is narrowed to the current account.
  if (app.order_log_tx) send_order_batches_by_account(*app.order_log_tx, account, *orders);
  std::vector<Order> own;
  for (Order& order : *orders) {
    // An order naming no account counts as the current account's (order_account_or); orders of
    // other accounts are left out of the event.
    if (order_account_or(order, account) == account) own.push_back(std::move(order));
  }
  out.emplace_back(BrokerEvent::Orders{account, std::move(own)});
  return {};
}

}  // namespace kv

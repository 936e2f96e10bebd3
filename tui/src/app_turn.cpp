#include "app_turn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connect.hpp"
#include "debug_log.hpp"
#include "pending_switch.hpp"
#include "selection.hpp"
#include "util/thread.hpp"

namespace kv {

void poll_connect_result(App& app) {
  if (!app.connect_rx) return;
  TryRecv<ConnectResult> got = app.connect_rx->try_recv();
  if (got.status == RecvStatus::Empty) return;
  if (got.status == RecvStatus::Closed) {
    app.status_line = "Connection thread died";
    app.connecting = false;
    app.connect_rx.reset();
    return;
  }
  ConnectResult& result = *got.item;
  if (auto* failed = std::get_if<ConnectResult::Failed>(&result.value)) {
    const std::string text = failed->error.to_string();
    app.status_line = fmt::format("Connection failed: {}", text);
    app.connecting = false;
    app.connect_rx.reset();
    debug_log("connection failed: {}\n", text);
    return;
  }
  auto& connected = std::get<ConnectResult::Connected>(result.value);
  // Held until the order logger has started, also when the stream fails.
  std::shared_ptr<Broker> broker = std::move(connected.broker);
  app.broker_name = std::string(broker->name());
  app.state = std::move(connected.state);
  Result<StreamStart> started = std::move(connected.stream)->start();
  if (started) {
    app.broker = broker;
    app.event_rx.emplace(std::move(started->events));
    app.status_line = fmt::format("Connected to {}", app.broker_name);
    if (!connected.warning.empty()) app.status_line += fmt::format(" — {}", connected.warning);
    debug_log("connected to {}\n", app.broker_name);
  } else {
    const std::string text = started.error().to_string();
    app.status_line = fmt::format("Stream failed: {}", text);
    debug_log("stream failed: {}\n", text);
  }
  app.connecting = false;
  app.connect_rx.reset();
  start_order_logger(app);
  if (app.order_log_tx)
    log_snapshot_orders(*app.order_log_tx, app.state, connected.other_account_orders);
}

void log_snapshot_orders(const OrderLogSender& tx, const BrokerState& state,
                         const OrdersByAccount& other_accounts) {
  send_order_batches_by_account(tx, state.current_account_id().value_or(""), state.orders);
  // Orders of accounts the snapshot heard of before any account was current.
  std::vector<const std::string*> held;
  for (const auto& [account, orders] : state.buffered_orders) held.push_back(&account);
  std::ranges::sort(held, [](const auto* a, const auto* b) { return *a < *b; });
  for (const std::string* account : held) {
    send_order_batches_by_account(tx, *account, state.buffered_orders.at(*account));
  }
  // Orders of the login's other accounts, which the table never shows.
  for (const auto& [account, orders] : other_accounts)
    send_order_batches_by_account(tx, account, orders);
}

void start_order_logger(App& app) {
  auto started = start_order_log(order_log_path());
  if (!started) {
    debug_log("order logger failed: {}\n",
              fmt::format("Failed to spawn order-logger thread: {}", started.error()));
    return;
  }
  // Replacing the sender ends the previous logger once it has written what was queued.
  app.order_log_tx.emplace(std::move(*started));
}

namespace {

// Order Entry that said an order was sent says it was refused, once the gateway refuses it
// ("Order {id} rejected: {reason}"), so the popup the trader is looking at never reads "Sent".
void refusal_replaces_sent(OrderForm& form, const std::string& text) {
  constexpr std::string_view kOrder = "Order ";
  constexpr std::string_view kRejected = " rejected: ";
  if (!text.starts_with(kOrder)) return;
  const std::size_t end = text.find(kRejected);
  if (end == std::string::npos) return;
  const std::string_view id = std::string_view(text).substr(kOrder.size(), end - kOrder.size());
  if (form.message == fmt::format("Sent: Order {} submitted", id)) form.message = text;
}

// One event into the state and the order table; what the account being switched to reports
// before the switch is confirmed waits for the confirmation (already logged on arrival).
void apply_event(App& app, BrokerEvent event) {
  if (const auto* notice = event.get_if<BrokerEvent::Notice>()) {
    if (!notice->withdrawn) {
      app.status_line = notice->text;
      refusal_replaces_sent(app.order_form, notice->text);
    } else if (app.status_line == notice->text) {
      app.status_line.clear();
    }
    return;
  }
  if (hold_for_switch(app, event)) return;
  const bool merge = event.get_if<BrokerEvent::Orders>() != nullptr;
  std::optional<std::string> named;  // the account the broker says is current
  if (const std::string* account = confirmed_account(event)) named = *account;
  app.state.apply(std::move(event));
  // Orders and closes go with the account shown, also when the switch request itself failed
  // (a time-out) but took effect; never with one the state did not take (an unknown account).
  if (named && app.broker && app.state.current_account_id() == named)
    app.broker->account_shown(*named);
  // Each Orders event replaces the state's list, and a broker may send one order per event:
  // merged only once per turn, every list but the last would never reach the table.
  if (merge && orders_merge_due(app)) merge_orders(app);
  for (BrokerEvent& held : take_switched_events(app)) apply_event(app, std::move(held));
}

}  // namespace

void drain_events(App& app) {
  if (app.event_rx) {
    std::vector<BrokerEvent> events;
    bool closed = false;
    for (;;) {
      TryRecv<BrokerEvent> got = app.event_rx->try_recv();
      if (got.status != RecvStatus::Item) {
        closed = got.status == RecvStatus::Closed;
        break;
      }
      events.push_back(std::move(*got.item));
    }
    for (BrokerEvent& event : events) {
      const auto* orders = event.get_if<BrokerEvent::Orders>();
      // An untagged list belongs to the current account, as the state applies it.
      if (orders && app.order_log_tx)
        send_order_batch(*app.order_log_tx,
                         orders->account_id.empty() ? app.state.current_account_id().value_or("")
                                                    : orders->account_id,
                         orders->orders);
      apply_event(app, std::move(event));
    }
    // Every sender gone while the receiver is held: the broker's stream ended by itself.
    if (closed) connection_lost(app);
  }
  // Also after a turn without events: a connect may have brought a new state.
  if (orders_merge_due(app)) merge_orders(app);
}

void clamp_selections(App& app) {
  keep_chosen_rows(app);
  const std::size_t accounts = app.state.accounts.size();
  if (accounts > 0 && app.account_selection > accounts - 1) app.account_selection = accounts - 1;
}

void sync_active_symbol(App& app) {
  std::optional<std::string> symbol;
  if (app.focus == Focus::Orders) {
    if (const auto selected = app.orders_view.selected()) {
      const std::vector<Order>& rows = sorted_order_rows(app.order_table);
      if (*selected < rows.size()) symbol = rows[*selected].instrument;
    }
  } else if (const auto selected = app.positions_view.selected()) {
    if (*selected < app.state.positions.size()) symbol = app.state.positions[*selected].symbol;
  }
  if (!symbol || symbol == app.active_symbol) return;
  debug_log("active symbol → {}\n", *symbol);
  if (app.broker) (void)app.broker->subscribe_quotes({*symbol});
  app.active_symbol = std::move(symbol);
}

void run_turn_updates(App& app) {
  poll_connect_result(app);
  drain_events(app);
  // Every turn, key or not: the main loop waits at most refresh_ms for one.
  note_overdue_switch(app, std::chrono::steady_clock::now());
  clamp_selections(app);
  sync_active_symbol(app);
}

}  // namespace kv

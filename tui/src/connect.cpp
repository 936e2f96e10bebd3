#include "connect.hpp"

#include <fmt/format.h>

#include <utility>

#include "debug_log.hpp"
#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"
#include "util/thread.hpp"

namespace kv {

void connect_worker(Config config, Sender<ConnectResult> tx) {
  ConnectResult result = config.broker.broker_type == BrokerType::Ibkr ? ibkr_connect(config)
                                                                       : dxtrade_connect(config);
  // A failed send means the connect was abandoned (d or q); the result is released right here,
  // which closes whatever connection it holds.
  (void)tx.send(std::move(result));
}

void start_connect(App& app) {
  app.connecting = true;
  app.status_line = fmt::format("Connecting to {}…", broker_display_name(app.config));
  Config copy = app.config;
  auto [tx, rx] = make_channel<ConnectResult>();
  // When the thread cannot start, its task (and with it the sender) is destroyed, so the next
  // turn reports "Connection thread died" instead of waiting forever.
  (void)spawn_detached(
      [config = std::move(copy), tx = std::move(tx)]() mutable {
        connect_worker(std::move(config), std::move(tx));
      },
      {});
  app.connect_rx.emplace(std::move(rx));
}

void disconnect_and_reset(App& app) {
  debug_log("disconnecting\n");
  if (std::shared_ptr<Broker> broker = std::exchange(app.broker, nullptr)) {
    broker->disconnect();
  }
  if (app.order_log_tx) {
    (void)app.order_log_tx->send(OrderLogBatch::Stop{});
    app.order_log_tx.reset();
  }
  app.event_rx.reset();
  app.connect_rx.reset();
  app.connecting = false;
  app.broker_name.clear();
  app.state = BrokerState{};
  app.order_table.clear();
  app.pending_switch.reset();
  app.positions_view.select(std::nullopt);
  app.orders_view.select(std::nullopt);
  app.order_form = OrderForm{};
  app.active_symbol.reset();
  app.mode = Mode::Main;
  app.status_line = "Disconnected";
}

void connection_lost(App& app) {
  debug_log("connection lost\n");
  // Switch Account lists the broker's accounts and closes with it. Configuration and Order Entry
  // stay open with what is being typed, so the next keys still land there and not on the main
  // screen (where a q would quit); Enter in Order Entry then says it is not connected.
  const Mode mode = app.mode;
  OrderForm form = std::move(app.order_form);
  disconnect_and_reset(app);
  if (mode == Mode::Configuration || mode == Mode::OrderEntry) app.mode = mode;
  if (mode == Mode::OrderEntry) app.order_form = std::move(form);
  app.status_line = "Connection lost — press c to reconnect";
}

}  // namespace kv

#pragma once
// Everything the terminal application knows between two turns of its loop. Owned by the UI
// thread alone; other threads reach it only through the channels held here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "config_form.hpp"
#include "model/broker.hpp"
#include "model/events.hpp"
#include "model/state.hpp"
#include "order_form.hpp"
#include "order_log/order_log.hpp"
#include "order_table.hpp"
#include "pending_switch.hpp"
#include "shown_text.hpp"
#include "toolkit/table.hpp"
#include "util/channel.hpp"

namespace kv {

enum class Mode : std::uint8_t { Main = 0, OrderEntry = 1, SwitchAccount = 2, Configuration = 3 };
enum class Focus : std::uint8_t { Positions = 0, Orders = 1 };

// The row a table's selection stands on, by what it shows rather than where: an order's key, a
// position's symbol and code. `index` is the selected index it was taken at; a view selected by
// other means shows a different one (selection.hpp).
struct ChosenRow {
  std::optional<std::size_t> index;
  std::string id;
  std::string code;
  // The account shown when the row was taken: another account's rows were never chosen.
  std::string account;
};

struct App {
  ui::TableState positions_view;
  ui::TableState orders_view;
  ChosenRow chosen_position;
  ChosenRow chosen_order;
  BrokerState state;
  std::optional<Receiver<BrokerEvent>> event_rx;
  std::optional<Receiver<ConnectResult>> connect_rx;
  std::optional<OrderLogSender> order_log_tx;
  Config config;
  // The file the settings were read from (a --config path included); the Configuration popup
  // writes there. Empty means the default settings path.
  std::string settings_path;
  std::string broker_name;
  OrderForm order_form;
  StatusText status_line;
  ConfigForm config_form;
  std::optional<std::string> active_symbol;
  OrderTable order_table;
  std::uint64_t refresh_ms = 100;
  std::shared_ptr<Broker> broker;
  std::size_t account_selection = 0;
  // Asked of the broker, not yet confirmed by it (pending_switch.hpp).
  std::optional<PendingSwitch> pending_switch;
  bool connecting = false;
  Focus focus = Focus::Positions;
  Mode mode = Mode::Main;

  bool connected() const { return broker != nullptr; }
};

// The App of a fresh start: nothing connected, main screen, empty status.
App make_app(Config config, ConfigForm form, std::string settings_path = {});

// "dxTrade" or "IBKR" after the settings' broker type.
const char* broker_display_name(const Config& config);

// Whether the keys act on IBKR: the connected broker's kind, else the settings' broker type.
bool on_ibkr(const App& app);

}  // namespace kv

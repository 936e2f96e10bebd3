#include "ibkr/broker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "ibkr/records.hpp"
#include "ibkr/text_rules.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

// What the screen's wait that began at `started` has left of the call limit: the calls of one key
// share that limit, so a slow first reply leaves the next call only the rest.
tws::Limit call_time_left(const TwsClientHandle& client, CallStart started) {
  const std::chrono::milliseconds limit = client->settings().call_timeout;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return std::clamp(limit - spent, std::chrono::milliseconds{0}, limit);
}

}  // namespace

IbkrBroker::IbkrBroker(ShutdownFlag shutdown, TwsClientHandle client, std::string account_id)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_id_(std::move(account_id)) {}

Result<TwsClientHandle> IbkrBroker::get_client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return std::unexpected(CoreError::Config("IBKR client disconnected"));
  return client_;
}

std::string IbkrBroker::account_id() const {
  std::shared_lock lock(account_mutex_);
  return account_id_;
}

void IbkrBroker::attach_events(Sender<BrokerEvent> events) const {
  std::lock_guard lock(events_mutex_);
  events_ = std::move(events);
}

void IbkrBroker::detach_events() const {
  std::lock_guard lock(events_mutex_);
  events_.reset();
}

bool IbkrBroker::connection_lost() const {
  std::lock_guard lock(client_mutex_);
  return client_ && !client_->is_connected();
}

std::optional<tws::OpenOrder> IbkrBroker::placed_order(int32_t order_id) const {
  std::lock_guard lock(placed_mutex_);
  auto it = placed_.find(order_id);
  if (it == placed_.end()) return std::nullopt;
  return it->second.order;
}

bool IbkrBroker::cancel_asked(int32_t order_id) const {
  std::lock_guard lock(placed_mutex_);
  auto it = placed_.find(order_id);
  return it != placed_.end() && it->second.cancel_asked;
}

void IbkrBroker::note_positions_text(std::string text) const {
  std::lock_guard lock(positions_text_mutex_);
  positions_text_ = std::move(text);
}

std::string IbkrBroker::take_positions_text() const {
  std::lock_guard lock(positions_text_mutex_);
  return std::exchange(positions_text_, {});
}

Result<std::string> IbkrBroker::place_order(const std::string& symbol, const std::string& side,
                                            const std::string& order_type, double quantity,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>&,
                                            const std::optional<std::string>&) const {
  tws::Contract contract = tws::Contract::stock(symbol);
  tws::Order order;
  order.action = side == "BUY" ? "BUY" : "SELL";
  order.totalQuantity = quantity;
  if (order_type == "MARKET") {
    order.orderType = "MKT";
  } else if (order_type == "LIMIT") {
    if (!limit_price) {
      return std::unexpected(CoreError::Config("Limit price required for LIMIT orders"));
    }
    order.orderType = "LMT";
    order.lmtPrice = limit_price;
  } else {
    return std::unexpected(
        CoreError::Config(fmt::format("Unsupported order type: {}", order_type)));
  }
  order.tif = time_in_force == "GTC" ? "GTC" : time_in_force == "IOC" ? "IOC" : "DAY";
  order.account = account_id();

  auto client = get_client();
  if (!client) return std::unexpected(client.error());
  // An id once taken is not given back: the gateway may have seen it even when sending failed.
  const int32_t order_id = (*client)->next_order_id();
  {
    // Known before it goes out: the gateway's answer may reach the order stream before we return.
    std::lock_guard lock(placed_mutex_);
    placed_.insert_or_assign(order_id, Placed{tws::OpenOrder{order_id, contract, order, {}}});
  }
  auto sent = (*client)->place_order(order_id, contract, order);
  if (!sent) {
    std::lock_guard lock(placed_mutex_);
    placed_.erase(order_id);
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to place order: {}", sent.error().text)));
  }
  return fmt::format("Order {} submitted", order_id);
}

Result<std::string> IbkrBroker::cancel_order(const std::string&,
                                             const std::string& order_id_text) const {
  auto order_id = parse_ibkr_order_id(order_id_text);
  if (!order_id) {
    return std::unexpected(CoreError::Config(fmt::format("Invalid order ID: {}", order_id_text)));
  }
  auto client = get_client();
  if (!client) return std::unexpected(client.error());
  // Marked before the request goes out, since the gateway's answer may reach the order stream
  // first; given back when the cancel never took effect, so a later refusal still reads as one.
  bool was_asked = false;
  auto ask = [&](bool asked) {
    std::lock_guard lock(placed_mutex_);
    auto it = placed_.find(*order_id);
    if (it == placed_.end()) return;
    if (asked)
      was_asked = std::exchange(it->second.cancel_asked, true);
    else
      it->second.cancel_asked = was_asked;
  };
  ask(true);
  auto replies = (*client)->cancel_order(*order_id);
  if (!replies) {
    ask(false);
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to cancel order: {}", replies.error().text)));
  }
  while (auto reply = replies->recv()) {
    if (auto* status = std::get_if<tws::OrderStatus>(&*reply)) {
      if (status->status == "Cancelled" || status->status == "ApiCancelled") break;
      continue;
    }
    const auto& notice = std::get<tws::TwsNotice>(*reply);
    // 202 confirms the cancel and warnings say nothing about it; anything else is the gateway
    // refusing it (unknown order, order not cancellable, ...).
    if (notice.code == 202 || notice.is_warning()) continue;
    ask(false);
    return std::unexpected(CoreError::Config(
        fmt::format("Failed to cancel order: TWS error {}: {}", notice.code, notice.message)));
  }
  return fmt::format("Order {} cancelled", *order_id);
}

Result<std::string> IbkrBroker::close_position(const std::string&,
                                               const std::string& symbol) const {
  return std::unexpected(
      CoreError::Config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolMatch>> IbkrBroker::search_symbols(const std::string& query) const {
  auto client = get_client();
  if (!client) return std::unexpected(client.error());
  auto found = (*client)->matching_symbols(query, (*client)->settings().call_timeout);
  if (!found) {
    return std::unexpected(
        CoreError::Config(fmt::format("Symbol search failed: {}", found.error().text)));
  }
  std::vector<SymbolMatch> matches;
  matches.reserve(found->size());
  for (const auto& description : *found) matches.push_back(ibkr_symbol_match(description));
  return matches;
}

Result<Instrument> IbkrBroker::fetch_instrument(const std::string& symbol) const {
  auto client = get_client();
  if (!client) return std::unexpected(client.error());
  auto details =
      (*client)->contract_details(tws::Contract::stock(symbol), (*client)->settings().call_timeout);
  if (!details) {
    return std::unexpected(
        CoreError::Config(fmt::format("Contract details failed: {}", details.error().text)));
  }
  if (details->empty()) {
    return std::unexpected(CoreError::Config(fmt::format("No contract found for {}", symbol)));
  }
  return ibkr_instrument_record(details->front());
}

Result<void> IbkrBroker::switch_account(const std::string& account_id) const {
  std::string copy = account_id;
  // Tell the screen too, so the account it shows is the one orders now go to. The event goes out
  // before the write lock is released: no thread can read the new id and send positions or orders
  // tagged with it ahead of the switch, which the screen would drop as another account's.
  std::unique_lock lock(account_mutex_);
  account_id_ = std::move(copy);
  std::lock_guard events_lock(events_mutex_);
  if (events_) events_->send(BrokerEvent::AccountSwitched{account_id});
  return {};
}

Result<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>&) const { return {}; }

Result<std::vector<Position>> IbkrBroker::fetch_positions(CallStart started) const {
  auto client = get_client();
  if (!client) return std::unexpected(client.error());
  auto positions = ibkr_account_positions(*client, account_id(), call_time_left(*client, started));
  if (!positions) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to fetch positions: {}", positions.error())));
  }
  // Rows left out are said on the status line as a poll says them, and withdrawn the same way.
  if (positions->unreadable > 0) {
    std::string text = ibkr_unreadable_positions_text(positions->unreadable);
    note_positions_text(text);
    std::lock_guard lock(events_mutex_);
    if (events_) events_->send(BrokerEvent::Notice{std::move(text)});
  }
  return std::move(positions->positions);
}

Result<std::vector<Order>> IbkrBroker::fetch_open_orders(CallStart started) const {
  auto client = get_client();
  if (!client) return std::unexpected(client.error());
  auto orders = ibkr_all_open_orders(*client, call_time_left(*client, started));
  if (!orders) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to fetch open orders: {}", orders.error())));
  }
  return std::move(*orders);
}

std::string_view IbkrBroker::name() const { return "ibkr"; }

Result<void> IbkrBroker::request_order_history(std::int64_t, std::int64_t) const { return {}; }

namespace {
Result<void> short_locate_unsupported() {
  return std::unexpected(CoreError::Http("Short locate not supported"));
}
}  // namespace

Result<void> IbkrBroker::issue_short_locate(const std::string&, std::int64_t) const {
  return short_locate_unsupported();
}
Result<void> IbkrBroker::accept_short_locate(const std::string&) const {
  return short_locate_unsupported();
}
Result<void> IbkrBroker::decline_short_locate(const std::string&) const {
  return short_locate_unsupported();
}

void IbkrBroker::disconnect() const {
  diag_line("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  TwsClientHandle dropped;
  {
    std::lock_guard lock(client_mutex_);
    dropped = std::move(client_);
    client_.reset();
    if (dropped) {
      diag_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
      diag_line("[ibkr] disconnect: client already gone");
    }
  }
  // Released outside the lock: closing the socket must not hold up get_client callers.
  dropped.reset();
}

}  // namespace kv

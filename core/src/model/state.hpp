#pragma once
// BrokerState: the snapshot of one broker connection, changed only by apply().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/account.hpp"
#include "model/events.hpp"
#include "model/instrument.hpp"
#include "model/metrics.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "model/quote.hpp"
#include "model/short_locate.hpp"
#include "util/line_scrub.hpp"

namespace kv {

struct BrokerState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;  // at most one per symbol (absent symbol counts as one)
  std::string status = "Disconnected";
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locate_requests;  // one per id, first-arrival order
  std::optional<Account> current_account;
  std::unordered_map<std::string, Quote> quotes;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  DefaultRouteMap default_routes;
  std::unordered_map<std::string, std::vector<Position>> buffered_positions;
  std::unordered_map<std::string, std::vector<Order>> buffered_orders;
  // Changes whenever apply() may have changed `orders` or the current account; unique across
  // all states of the process, so a state that replaced another never repeats its value.
  std::uint64_t orders_revision = next_orders_revision();
  // The "[state]" lines quote pushed data, which may echo what the connect sent (the password
  // among it): they pass the connect's scrubber, on whichever thread applies the events, as the
  // push reader's own lines do. None leaves them as they are.
  std::shared_ptr<const LineScrubber> line_scrubber;

  // The empty state, status "Disconnected".
  BrokerState() = default;

  // Folds one event into the state; never fails. Writes "[state]" lines while debugging.
  void apply(BrokerEvent event);

  // True for the empty id, when no account is current, or for the current account's id.
  bool account_matches(std::string_view account_id) const;

  std::optional<std::string> current_account_id() const;

  static std::uint64_t next_orders_revision();
};

}  // namespace kv

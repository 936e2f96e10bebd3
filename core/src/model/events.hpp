#pragma once
// BrokerEvent: the one message type of the event channel, twelve variants in a fixed order.

#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/account.hpp"
#include "model/instrument.hpp"
#include "model/metrics.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "model/quote.hpp"
#include "model/short_locate.hpp"

namespace kv {

// account id -> (instrument type -> route name)
using DefaultRouteMap =
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

struct BrokerEvent {
  struct Accounts {
    std::vector<Account> accounts;
    std::optional<Account> current;
  };
  struct AccountSwitched {
    std::string account_id;
  };
  struct AccountMetrics {
    kv::AccountMetrics metrics;
    std::string account_id;  // empty: whatever account is current
  };
  struct Orders {
    std::string account_id;  // empty: whatever account is current
    std::vector<Order> orders;
  };
  struct Positions {
    std::string account_id;  // empty: whatever account is current
    std::vector<Position> positions;
  };
  struct Instruments {
    std::vector<Instrument> instruments;
  };
  struct PriceUpdate {
    Quote quote;
  };
  struct ShortLocateDestinations {
    std::vector<std::string> destinations;
  };
  struct ShortLocateUpdate {
    ShortLocateRequest request;
  };
  struct DefaultRoutes {
    DefaultRouteMap routes;
  };
  struct Heartbeat {};
  // News for the status line that no key asked for: the gateway refused an order, a positions
  // poll read nothing. `withdrawn`: what the text named has passed, so the text goes from the
  // status line if it is still the one shown (a later text of the trader's own stays).
  struct Notice {
    std::string text;
    bool withdrawn = false;
  };

  using Payload = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions,
                               Instruments, PriceUpdate, ShortLocateDestinations, ShortLocateUpdate,
                               DefaultRoutes, Heartbeat, Notice>;

  Payload payload;

  // Implicit from each payload, so producers write tx.send(BrokerEvent::Heartbeat{}).
  BrokerEvent(Accounts p) : payload(std::move(p)) {}
  BrokerEvent(AccountSwitched p) : payload(std::move(p)) {}
  BrokerEvent(AccountMetrics p) : payload(std::move(p)) {}
  BrokerEvent(Orders p) : payload(std::move(p)) {}
  BrokerEvent(Positions p) : payload(std::move(p)) {}
  BrokerEvent(Instruments p) : payload(std::move(p)) {}
  BrokerEvent(PriceUpdate p) : payload(std::move(p)) {}
  BrokerEvent(ShortLocateDestinations p) : payload(std::move(p)) {}
  BrokerEvent(ShortLocateUpdate p) : payload(std::move(p)) {}
  BrokerEvent(DefaultRoutes p) : payload(std::move(p)) {}
  BrokerEvent(Heartbeat p) : payload(std::move(p)) {}
  BrokerEvent(Notice p) : payload(std::move(p)) {}

  template <class P>
  const P* get_if() const {
    return std::get_if<P>(&payload);
  }
  template <class P>
  P* get_if() {
    return std::get_if<P>(&payload);
  }
};

}  // namespace kv

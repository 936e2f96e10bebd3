#pragma once
// The seam between the terminal application and the connectors.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/error.hpp"
#include "model/events.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "model/state.hpp"
#include "util/channel.hpp"
#include "util/thread.hpp"

namespace kv {

struct SymbolMatch {
  std::optional<std::string> id;
  std::string symbol;
  std::optional<std::string> description;
  std::string type;

  friend bool operator==(const SymbolMatch&, const SymbolMatch&) = default;
};

// When the screen began waiting on a broker. The calls made for one key pass the same moment, so
// their waits share one time limit instead of adding up.
using CallStart = std::chrono::steady_clock::time_point;

// A connected broker. Operations are const: an implementation keeps what it changes (current
// account, client connection, cookies) behind locks of its own, as its stream threads share it.
class Broker {
 public:
  virtual ~Broker() = default;

  virtual Result<std::string> place_order(
      const std::string& symbol, const std::string& side, const std::string& order_type,
      double quantity, std::optional<double> limit_price, const std::string& time_in_force,
      const std::optional<std::string>& position_effect,
      const std::optional<std::string>& instrument_id) const = 0;
  virtual Result<std::string> cancel_order(const std::string& account_id,
                                           const std::string& order_id) const = 0;
  virtual Result<std::string> close_position(const std::string& position_code,
                                             const std::string& symbol) const = 0;
  virtual Result<std::vector<SymbolMatch>> search_symbols(const std::string& query) const = 0;
  virtual Result<Instrument> fetch_instrument(const std::string& symbol) const = 0;
  virtual Result<void> switch_account(const std::string& account_id) const = 0;
  virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const = 0;
  virtual Result<std::vector<Position>> fetch_positions(CallStart started) const = 0;
  virtual Result<std::vector<Order>> fetch_open_orders(CallStart started) const = 0;
  // A fixed text with static lifetime: "dxtrade" or "ibkr".
  virtual std::string_view name() const = 0;
  virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const = 0;
  virtual Result<void> issue_short_locate(const std::string& symbol,
                                          std::int64_t quantity) const = 0;
  virtual Result<void> accept_short_locate(const std::string& short_locate_order_id) const = 0;
  virtual Result<void> decline_short_locate(const std::string& locate_id) const = 0;
  virtual void disconnect() const = 0;
  // The screen now shows `account_id`, as the broker's own events confirmed. A broker that keeps
  // a current account sends with this one from now on: a switch whose request failed (its reply
  // lost to a time-out) may still have taken effect on the server. Called on the UI thread.
  virtual void account_shown(const std::string& /*account_id*/) const {}
};

// What a started stream hands back: the receiving end of the event channel and the feeding
// thread's handle (never joined).
struct StreamStart {
  Receiver<BrokerEvent> events;
  ThreadHandle thread;
};

// One-shot starter returned with a connected broker; start() is called once, then the object is
// released.
class BrokerStream {
 public:
  virtual ~BrokerStream() = default;
  virtual Result<StreamStart> start() = 0;
};

struct ConnectResult {
  struct Connected {
    BrokerState state;
    std::shared_ptr<Broker> broker;
    std::unique_ptr<BrokerStream> stream;
    // A part of the snapshot the connect could not read, for the status line; empty when whole.
    std::string warning{};
    // The latest list the snapshot held for each account of the login other than the shown one:
    // never shown, but logged under their own accounts like any later update.
    OrdersByAccount other_account_orders{};
  };
  struct Failed {
    CoreError error;
  };

  std::variant<Connected, Failed> value;

  ConnectResult(Connected c) : value(std::move(c)) {}
  ConnectResult(Failed f) : value(std::move(f)) {}

  template <class P>
  P* get_if() {
    return std::get_if<P>(&value);
  }
  template <class P>
  const P* get_if() const {
    return std::get_if<P>(&value);
  }
};

}  // namespace kv

/*
 * A Broker whose methods record each call and answer with test-set replies. Tests keep the
 * shared_ptr to inspect `calls` after driving the App. The replies default to success with empty
 * lists, so a test only sets the one it wants to fail or vary. Because the Broker interface is
 * const, `calls` is mutable so that recording still works through const methods. disconnect() only
 * counts.
 */
#pragma once
// A Broker that records every call the application makes and answers with replies the test sets,
// for key-handling tests without a network. Keep a shared_ptr to it next to the App's handle to
// read the calls back.
//
//   auto broker = std::make_shared<test::ScriptedBroker>();
//   broker->place_reply = std::unexpected(CoreError::Http("503"));
//   app.broker = broker;

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/broker.hpp"

namespace kv::test {

// One place_order call with all eight of its arguments. The defaulted equality compares every
// field, the optionals included.
struct PlacedOrder {
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;

  friend bool operator==(const PlacedOrder&, const PlacedOrder&) = default;
};

// One list per recorded method, kept in call order, and plain counters for the methods without
// arguments.
struct ScriptedCalls {
  std::vector<PlacedOrder> placed;
  std::vector<std::pair<std::string, std::string>> cancelled;  // account id, order id
  std::vector<std::pair<std::string, std::string>> closed;     // position code, symbol
  std::vector<std::string> switched;
  std::vector<std::vector<std::string>> subscribed;
  std::vector<std::pair<std::int64_t, std::int64_t>> history;
  int position_fetches = 0;
  int order_fetches = 0;
  int disconnects = 0;
};

class ScriptedBroker : public Broker {
 public:
  // name() returns the view given here, "dxtrade" unless a test passes another name.
  explicit ScriptedBroker(std::string_view name = "dxtrade") : name_(name) {}

  // Mutable because every overridden method is const, yet each one records into this.
  mutable ScriptedCalls calls;

  // Replies; the defaults succeed.
  Result<std::string> place_reply = std::string("{\"orderId\":\"1\"}");
  // cancel_reply and close_reply succeed with fixed text unless a test sets an error.
  Result<std::string> cancel_reply = std::string("cancelled");
  Result<std::string> close_reply = std::string("closed");
  // A default-constructed Result<void> holds success, so these three need no initializer.
  Result<void> switch_reply;
  Result<void> subscribe_reply;
  Result<void> history_reply;
  // Fetches succeed with empty lists until a test puts rows or an error here.
  Result<std::vector<Position>> positions_reply = std::vector<Position>{};
  Result<std::vector<Order>> orders_reply = std::vector<Order>{};

  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  const std::string& order_type, double quantity,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) const override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) const override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) const override;
  Result<std::vector<SymbolMatch>> search_symbols(const std::string&) const override;
  Result<Instrument> fetch_instrument(const std::string&) const override;
  Result<void> switch_account(const std::string& account_id) const override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
  Result<std::vector<Position>> fetch_positions() const override;
  Result<std::vector<Order>> fetch_open_orders() const override;
  std::string_view name() const override { return name_; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
  Result<void> issue_short_locate(const std::string&, std::int64_t) const override;
  Result<void> accept_short_locate(const std::string&) const override;
  Result<void> decline_short_locate(const std::string&) const override;
  // disconnect() only increments the counter; it has no reply to script.
  void disconnect() const override { ++calls.disconnects; }

 private:
  std::string_view name_;
};

}  // namespace kv::test

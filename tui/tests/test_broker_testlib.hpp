#pragma once
// An in-process Broker that records the calls the application makes and answers from a script,
// and a stream whose start can be made to fail, for tests of the main loop and the keys without a
// network.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/broker.hpp"

namespace kv::test {

struct PlaceOrderCall {
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;

  friend bool operator==(const PlaceOrderCall&, const PlaceOrderCall&) = default;
};

struct BrokerCalls {
  // Every operation but name() and disconnect(), in call order, as one text each, e.g.
  // "cancel_order(ACC-1, 42)" or "place_order(AAPL, BUY, LIMIT, 1.5, 10.05, DAY, -, -)"
  // (numbers in shortest round-trip form, "-" for an absent value).
  std::vector<std::string> log;
  std::vector<PlaceOrderCall> orders;
  std::vector<std::vector<std::string>> subscribed;
  std::vector<std::string> switched;                           // account ids
  std::vector<std::string> shown;  // account_shown's ids (not in the log)
  std::vector<std::pair<std::int64_t, std::int64_t>> history;  // from, to
  int disconnects = 0;
};

// What the broker answers. Every operation succeeds unless its failure is set.
struct BrokerScript {
  std::string reply = "ok";  // reply text of place_order, cancel_order, close_position
  std::vector<Position> positions;
  std::vector<Order> open_orders;
  std::vector<SymbolMatch> matches;
  Instrument instrument;
  std::optional<CoreError> place_error;
  std::optional<CoreError> cancel_error;
  std::optional<CoreError> close_error;
  std::optional<CoreError> search_error;
  std::optional<CoreError> instrument_error;
  std::optional<CoreError> switch_error;
  std::optional<CoreError> subscribe_error;
  std::optional<CoreError> positions_error;
  std::optional<CoreError> open_orders_error;
  std::optional<CoreError> history_error;
  std::optional<CoreError> short_locate_error;
};

class RecordingBroker : public Broker {
 public:
  explicit RecordingBroker(std::string_view name = "dxtrade") : name_(name) {}

  std::shared_ptr<BrokerCalls> calls = std::make_shared<BrokerCalls>();
  // Shared so a test can change the answers after handing the broker to the App.
  std::shared_ptr<BrokerScript> script = std::make_shared<BrokerScript>();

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
  Result<std::vector<SymbolMatch>> search_symbols(const std::string& query) const override;
  Result<Instrument> fetch_instrument(const std::string& symbol) const override;
  Result<void> switch_account(const std::string& account_id) const override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
  Result<std::vector<Position>> fetch_positions(CallStart started) const override;
  Result<std::vector<Order>> fetch_open_orders(CallStart started) const override;
  std::string_view name() const override { return name_; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
  Result<void> issue_short_locate(const std::string& symbol, std::int64_t quantity) const override;
  Result<void> accept_short_locate(const std::string& short_locate_order_id) const override;
  Result<void> decline_short_locate(const std::string& locate_id) const override;
  void disconnect() const override { ++calls->disconnects; }
  void account_shown(const std::string& account_id) const override {
    calls->shown.push_back(account_id);
  }

 private:
  std::string_view name_;
};

// start() hands out the receiving end of a channel whose sender the test keeps, or fails.
class TestStream : public BrokerStream {
 public:
  explicit TestStream(std::optional<CoreError> failure = std::nullopt);
  Result<StreamStart> start() override;

  // The sending end of the event channel (kept by the test to push events).
  std::shared_ptr<std::optional<Sender<BrokerEvent>>> sender =
      std::make_shared<std::optional<Sender<BrokerEvent>>>();

 private:
  std::optional<CoreError> failure_;
};

}  // namespace kv::test

#pragma once
// An in-process Broker that records the calls the application makes, and a stream whose start
// can be made to fail, for tests of the main loop without a network.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/broker.hpp"

namespace kv::test {

struct BrokerCalls {
  std::vector<std::vector<std::string>> subscribed;
  int disconnects = 0;
};

class RecordingBroker : public Broker {
 public:
  explicit RecordingBroker(std::string_view name = "dxtrade") : name_(name) {}

  std::shared_ptr<BrokerCalls> calls = std::make_shared<BrokerCalls>();

  Result<std::string> place_order(const std::string&, const std::string&, const std::string&,
                                  double, std::optional<double>, const std::string&,
                                  const std::optional<std::string>&,
                                  const std::optional<std::string>&) const override;
  Result<std::string> cancel_order(const std::string&, const std::string&) const override;
  Result<std::string> close_position(const std::string&, const std::string&) const override;
  Result<std::vector<SymbolMatch>> search_symbols(const std::string&) const override;
  Result<Instrument> fetch_instrument(const std::string&) const override;
  Result<void> switch_account(const std::string&) const override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
  Result<std::vector<Position>> fetch_positions() const override;
  Result<std::vector<Order>> fetch_open_orders() const override;
  std::string_view name() const override { return name_; }
  Result<void> request_order_history(std::int64_t, std::int64_t) const override;
  Result<void> issue_short_locate(const std::string&, std::int64_t) const override;
  Result<void> accept_short_locate(const std::string&) const override;
  Result<void> decline_short_locate(const std::string&) const override;
  void disconnect() const override { ++calls->disconnects; }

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

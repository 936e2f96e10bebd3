#pragma once
// Builders for tests that drive an App: a connected App on a RecordingBroker and short forms of
// the records the tables show.

#include <memory>
#include <optional>
#include <string>

#include "app.hpp"
#include "test_broker_testlib.hpp"

namespace kv::test {

// An App as after a successful connect to a RecordingBroker: no accounts, positions or orders,
// no hotkeys unless the test adds them.
struct ConnectedApp {
  App app;
  std::shared_ptr<RecordingBroker> broker = std::make_shared<RecordingBroker>();

  ConnectedApp();
  BrokerCalls& calls() { return *broker->calls; }
  BrokerScript& script() { return *broker->script; }
};

Position position(std::optional<std::string> symbol, std::optional<double> quantity = 1.0,
                  std::optional<std::string> uid = std::nullopt,
                  std::optional<std::string> position_code = std::nullopt);

Order order(std::optional<std::string> chain_id, std::optional<std::string> instrument,
            std::optional<std::string> status = "WORKING",
            std::optional<std::string> time = std::nullopt);
// An order with a chain id, an instrument and a transaction time only (no status).
Order timed_order(std::string chain_id, std::string instrument, std::string time);

Quote quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
            std::optional<double> last);

Account account(std::string id, std::optional<bool> paper = true);
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper);

}  // namespace kv::test

/*
 * Builds an App as tests expect it right after a connect, plus short builders for the records its
 * tables show. ConnectedApp makes an App from a Config whose broker addresses point at port 1,
 * clears its hotkeys, then hands it the fixture's RecordingBroker, so calls() and script() reach
 * what the App uses. Each record builder sets only the fields it takes.
 */
#include "app_fixture_testlib.hpp"

#include <utility>

namespace kv::test {

ConnectedApp::ConnectedApp() {
  Config config;
  // Nothing listens on port 1: a connect started by a test fails at once.
  config.broker.base_url = "http://127.0.0.1:1";
  config.broker.gateway_address = "127.0.0.1:1";
  // No configured key acts unless a test adds one.
  config.hotkeys.clear();
  app = make_app(std::move(config), ConfigForm{});
  // The App shares the fixture's broker pointer, so its recorded calls and script are the ones the
  // tests read.
  app.broker = broker;
  app.broker_name = "dxtrade";
}

Position position(std::optional<std::string> symbol, std::optional<double> quantity,
                  std::optional<std::string> uid, std::optional<std::string> position_code) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  p.uid = std::move(uid);
  // Without a code, positionKey keeps whatever Position gives it by default.
  if (position_code) {
    p.positionKey = PositionKey{};
    p.positionKey->positionCode = std::move(position_code);
  }
  return p;
}

Order order(std::optional<std::string> chain_id, std::optional<std::string> instrument,
            std::optional<std::string> status, std::optional<std::string> time) {
  Order o;
  o.orderChainId = std::move(chain_id);
  o.instrument = std::move(instrument);
  o.status = std::move(status);
  o.transactionTime = std::move(time);
  return o;
}

Order timed_order(std::string chain_id, std::string instrument, std::string time) {
  // The status is passed as nullopt explicitly, overriding order's "WORKING" default.
  return order(std::move(chain_id), std::move(instrument), std::nullopt, std::move(time));
}

Quote quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
            std::optional<double> last) {
  Quote q;
  q.symbol = symbol;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  return q;
}

Account account(std::string id, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.paperMoney = paper;
  return a;
}

Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
  Account a = account(std::move(id), paper);
  a.accountCode = std::move(code);
  return a;
}

}  // namespace kv::test

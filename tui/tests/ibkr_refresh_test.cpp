// Key r against a real Interactive Brokers connection to the fake gateway: the screen waits
// inside the refresh, so its two requests together must end within one call limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app.hpp"
#include "config_form.hpp"
#include "ibkr/connect.hpp"
#include "main_keys.hpp"
#include "tws/fake_tws.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> position_row(const std::string& account, const std::string& symbol) {
  return {"61", "3", account, "265598", symbol, "STK", "",  "0",
          "",   "",  "SMART", "USD",    symbol, "NMS", "5", "10"};
}

TEST(IbkrRefresh, ASlowPositionsReplyLeavesTheOpenOrdersOnlyWhatIsLeftOfTheLimit) {
  // Scaled down from the real ten seconds: the positions reply comes after most of the call
  // limit, and the open-orders request that follows is never answered. Separate limits would
  // hold the screen for the delay plus a whole limit.
  constexpr auto kCallLimit = 4000ms;
  constexpr auto kPositionsDelay = 2500ms;
  std::atomic<int> positions_requests{0};
  std::atomic<int> open_orders_requests{0};  // counted by the gateway's session thread only
  fake::FakeTws gateway({.accounts = {"DU1"}});
  gateway.on_request([&](const fake::TwsRequest& r, fake::FakeTws& tws) {
    if (r.msg_id == 61) {  // the connect's request is answered at once, later ones late
      if (positions_requests++ > 0) std::this_thread::sleep_for(kPositionsDelay);
      tws.push(position_row("DU1", "AAPL"));
      tws.push({"62", "1"});
    } else if (r.msg_id == 16 && open_orders_requests++ == 0) {
      tws.push({"53", "1"});
    } else if (r.msg_id == 62) {
      tws.push({"64", "1", r.fields.at(2)});
    }
  });

  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = gateway.address();
  IbkrConnectOptions options;
  options.tws.connect_timeout = 5s;
  options.tws.request_timeout = 5s;
  options.tws.call_timeout = kCallLimit;
  ConnectResult result = ibkr_connect(config, options);
  auto* connected = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(connected, nullptr);
  App app = make_app(config, ConfigForm{});
  app.broker = connected->broker;
  app.broker_name = "ibkr";
  app.state = connected->state;
  app.state.positions.clear();

  const auto started = Clock::now();
  handle_main_key(app, ui::KeyEvent::character(U'r'));
  const auto took = Clock::now() - started;

  EXPECT_EQ(app.status_line,
            "Refresh error: config error: Failed to fetch open orders: no reply from TWS in time");
  // The late positions reply still counted.
  ASSERT_EQ(app.state.positions.size(), 1u);
  EXPECT_EQ(app.state.positions[0].symbol, "AAPL");
  ASSERT_TRUE(gateway.wait_for_request(16).has_value());  // the connect's
  EXPECT_TRUE(gateway.wait_for_request(16).has_value());  // the refresh's, never answered
  EXPECT_GE(took, kCallLimit - 100ms);
  // The margin covers a loaded machine; separate limits would take at least 6.5 s.
  EXPECT_LT(took, kCallLimit + 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took);
  app.broker->disconnect();
}

}  // namespace
}  // namespace kv

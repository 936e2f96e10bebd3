#pragma once
// ibkr_connect: reach TWS or IB Gateway, choose the account, guard live accounts, build the first
// snapshot and open the order-update and P&L subscriptions.

#include <chrono>

#include "config/config.hpp"
#include "ibkr/tws/tws_types.hpp"
#include "model/broker.hpp"

namespace kv {

// Limits of one connect; tests shorten them, the application uses the defaults.
struct IbkrConnectOptions {
  tws::TwsSettings tws;
  std::chrono::milliseconds poll_step{1000};
};

ConnectResult ibkr_connect(const Config& config);
ConnectResult ibkr_connect(const Config& config, const IbkrConnectOptions& options);

}  // namespace kv

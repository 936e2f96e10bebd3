#pragma once
// Connecting to a DXtrade platform: login, push channel, initial snapshot.

#include "config/config.hpp"
#include "model/broker.hpp"

namespace kv {

// Blocks the calling thread (the connect worker) until connected or failed.
ConnectResult dxtrade_connect(const Config& config);

}  // namespace kv

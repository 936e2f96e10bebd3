#pragma once
// Connecting to TWS or IB Gateway: handshake, first requests, initial snapshot.

#include "config/config.hpp"
#include "model/broker.hpp"

namespace kv {

// Blocks the calling thread (the connect worker) until connected or failed.
ConnectResult ibkr_connect(const Config& config);

}  // namespace kv

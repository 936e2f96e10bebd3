#pragma once
// Opening the DXtrade push channel and collecting the first snapshot from it.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/http_agent.hpp"
#include "dxtrade/push_socket.hpp"
#include "dxtrade/ws_message.hpp"
#include "model/error.hpp"
#include "model/order.hpp"
#include "model/state.hpp"

namespace kv {

// Time limits of the snapshot phase. Tests shorten them; the connect uses the defaults.
struct SnapshotTimings {
  std::chrono::milliseconds read_timeout{15'000};
  std::chrono::milliseconds main_deadline{12'000};
  std::chrono::milliseconds tail{3'000};
};

struct PushConnection {
  BrokerState state;        // status "Connected"
  std::string tracking_id;  // empty when the frames announced none
  std::unique_ptr<PushSocket> socket;
  // When the snapshot phase began: its deadlines count from here, not from the connect.
  std::chrono::steady_clock::time_point phase_start{};
  // Orders heard for accounts other than the current one (the latest list of each), for the log.
  OrdersByAccount other_orders;
};

// "wss://" / "ws://" in place of every "https://" / "http://".
std::string push_base(std::string_view base_url);
// "{push base}/client/connector?X-Atmosphere-tracking-id=0&..."
std::string push_url(std::string_view base_url);
// Host (with port) of the base URL: after the first "://", up to the next "://" or "/".
std::string push_host(std::string_view base_url);
// Host, Cookie, Origin, Connection, Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key.
HeaderPairs push_upgrade_headers(std::string_view base_url, const std::string& cookie);

// Applies the events of one push message to a state being built. Orders of accounts other than
// the current one, which the state drops, go to `others` when given (the latest list of each),
// as do those held for accounts the account list does not make current.
void apply_ws_message(BrokerState& state, WsMessage message, OrdersByAccount* others = nullptr);

// Handshake failures are the only failures (CoreError::WebSocket).
Result<PushConnection> dxtrade_ws_connect(std::string_view base_url, const std::string& cookie,
                                          const SnapshotTimings& timings = {});

}  // namespace kv

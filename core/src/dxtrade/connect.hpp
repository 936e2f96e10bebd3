#pragma once
// dxtrade_connect: login like a browser page, open the push channel, settle the account and the
// default stock route, and hand back the broker, its stream and the first state.

#include <chrono>

#include "config/config.hpp"
#include "dxtrade/push_connect.hpp"
#include "model/broker.hpp"

namespace kv {

// The connect's waits. Tests shorten them; the terminal application uses the defaults.
struct DxConnectOptions {
  SnapshotTimings snapshot;
  std::chrono::milliseconds switch_pause{2'000};
  std::chrono::milliseconds stream_read_timeout{5'000};
};

ConnectResult dxtrade_connect(const Config& config, const DxConnectOptions& options = {});

// The login request body: {"password":...,"username":...}, compact.
std::string login_body(const std::string& username, const std::string& password);

// Two-space indented JSON, keys in byte order, for the refused-login message.
std::string pretty_json(const nlohmann::json& value);

}  // namespace kv

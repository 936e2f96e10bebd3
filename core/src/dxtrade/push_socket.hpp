#pragma once
// The WebSocket client under the DXtrade push channel (Beast stays in the .cpp: it costs ~30 s
// per translation unit). Reads honour a socket-style read time-out that is never fatal: one read
// stays pending across time-outs, so a partly received frame survives.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct PushRead {
  enum class Kind { Text, Binary, Ping, Pong, Close, TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string data;  // payload, or the failure description
};

struct PushConnectRequest {
  std::string url;  // ws:// or wss://, path and query included
  // Sent exactly, in this order. A "Sec-WebSocket-Key" entry receives the handshake's own key.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{30'000};
  int max_redirects = 3;
  std::string extra_ca_pem;  // an additional trusted root (tests); verification is always on
};

class PushSocket {
 public:
  // Opens the connection; the error is the client's description ("IO error: ...", "TLS error:
  // ...", "HTTP error: 403 Forbidden", "URL error: ...", ...).
  static std::expected<std::unique_ptr<PushSocket>, std::string> connect(
      const PushConnectRequest& request);

  ~PushSocket();  // releases the connection without a close frame
  PushSocket(const PushSocket&) = delete;
  PushSocket& operator=(const PushSocket&) = delete;

  // Zero waits without limit.
  void set_read_timeout(std::chrono::milliseconds timeout);
  // One message or control frame; TimedOut when the time-out passed without any data.
  PushRead read();
  // Sends a close frame without status code and waits at most `wait` for the handshake.
  void close(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

  struct Impl;

 private:
  explicit PushSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv

#pragma once
// The WebSocket client under the DXtrade push channel (Beast stays in the .cpp: it costs ~30 s
// per translation unit). Reads honour a socket-style read time-out that is never fatal: one read
// stays pending across time-outs, so a partly received frame survives.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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

// Ends a socket's reading from any thread: once fired, the read in progress returns at once and
// every later one at its start, as Kind::Failed "Connection released". Firing before the socket
// is attached, while it reads, or after it is gone is safe.
class PushRelease {
 public:
  void fire();
  bool fired() const { return fired_.load(std::memory_order_acquire); }

 private:
  friend class PushSocket;
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::function<void()> wake_;  // set while a socket is attached; wakes its wait for data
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
  // From then on `release` ends this socket's reading (see PushRelease). One at a time.
  void attach(std::shared_ptr<PushRelease> release);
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

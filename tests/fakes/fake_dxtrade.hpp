#pragma once
// A scriptable fake DXtrade server on 127.0.0.1: plain HTTP and the WebSocket push channel on one
// port. It records every request exactly as received and every frame the client sends, and pushes
// scripted frames. Beast stays inside the .cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::fake {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target, query included
  Pairs headers;       // as received, in order
  std::string body;
  int connection = 0;  // the connection that carried it, numbered from 0 in the order accepted

  std::string path() const;   // target without the query
  std::string query() const;  // text after '?', empty when none
  // First value of the header `name` (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
  std::size_t count(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  Pairs headers;  // may repeat a name (several Set-Cookie lines)
  std::string body;
  bool gzip = false;                   // send the body gzip-encoded
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close the connection without a reply
  bool cut = false;  // send the head and half the body the head announces, then close
  bool stall = false;  // never answer: hold the connection open until the server stops
};

struct WsPush {
  enum class Kind { Text, Binary, Ping, Close, Raw, Drop } kind = Kind::Text;
  std::string data;                    // payload; raw bytes for Kind::Raw
  std::chrono::milliseconds delay{0};  // wait before sending
};

inline WsPush ws_text(std::string text, std::chrono::milliseconds delay = {}) {
  return {WsPush::Kind::Text, std::move(text), delay};
}

struct ClientFrame {
  int session = 0;
  enum class Kind { Text, Binary, Close } kind = Kind::Text;
  std::string data;
  std::optional<std::uint16_t> close_code;  // none for a close frame without payload
};

class FakeDxtrade {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;
  using WsScript = std::function<std::vector<WsPush>(int session)>;

  FakeDxtrade();
  explicit FakeDxtrade(std::uint16_t port);  // 0 picks a free port
  ~FakeDxtrade();
  FakeDxtrade(const FakeDxtrade&) = delete;
  FakeDxtrade& operator=(const FakeDxtrade&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // Handler for (method, path). An upgrade request goes to the "GET" route of its path: a reply
  // with status 101 (or no route for "/client/connector") accepts, anything else refuses.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, FakeReply reply);

  // Frames pushed to a new push session right after the upgrade (session numbers start at 0).
  void ws_script(WsScript script);
  // When false, the server stops reading client frames (a close frame then goes unanswered).
  void ws_read_client(bool read);
  // Pushes to one session (-1: the newest), waiting up to 2 s for it to be on file. False when
  // that session is gone.
  bool push(WsPush frame, int session = -1);

  // Called on the connection's thread for every request, once recorded.
  void on_request(std::function<void(const RecordedRequest&)> observer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::vector<ClientFrame> client_frames() const;
  int ws_sessions() const;
  bool ws_session_open(int session) const;

  // Waits until `ready` holds (checked whenever something is recorded), at most `timeout`.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A server-to-client WebSocket frame built by hand (FIN set, unmasked), for Kind::Raw pushes.
std::string raw_ws_frame(std::uint8_t opcode, std::string_view payload);

// One push frame in the length-tracking form the client asks for: "{length}|{message}".
std::string push_frame(std::string_view message);
// A push envelope as compact JSON: {"accountId":..., "body":..., "type":...}; account and body are
// JSON texts.
std::string envelope(std::string_view type, std::string_view account_json,
                     std::string_view body_json);

}  // namespace kv::fake

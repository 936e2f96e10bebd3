#pragma once
// A scriptable fake TWS / IB Gateway on 127.0.0.1 speaking the API socket protocol at server
// version 176. It records every request with its fields, answers the handshake (or refuses it in
// one of the ways a real gateway does), lets a test push any message, and closes with FIN or RST.
// Sessions are served one thread each; push() and the close calls act on the newest live session.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::fake {

// One request as received: fields[0] is the message id, the rest follow in wire order.
struct TwsRequest {
  int msg_id = 0;
  std::vector<std::string> fields;
  int session = 0;  // 1 for the first accepted connection, 2 for the next, ...
};

enum class HandshakeMode {
  Normal,           // version reply, then accounts, next id and farm notices after START_API;
                    // REQ_MANAGED_ACCTS is answered with the accounts
  CloseAfterHello,  // read the hello, then close with FIN without answering
  ResetAfterHello,  // read the hello, then close with RST
  Reject326,        // answer the version, then after START_API send error 326 and close
  Reject326Open,    // like Reject326 but leave the socket open afterwards
  CloseAfterStart,  // answer the version, then close with FIN after START_API (no error)
  NoAccounts,       // like Normal but never send the account list (handshake stalls), not
                    // even when asked for it
};

struct FakeTwsOptions {
  uint16_t port = 0;         // 0: any free port
  int server_version = 176;  // the version the fake answers with (capped by the client's max)
  std::string connection_time = "20250425 15:23:54 EST";
  std::vector<std::string> accounts = {"DU111111"};
  int32_t next_valid_id = 1;
  HandshakeMode mode = HandshakeMode::Normal;
  bool farm_notices = true;             // 2104/2106/2158 after START_API
  bool answer_accounts_request = true;  // answer REQ_MANAGED_ACCTS (Normal mode)
  // Messages sent in the same write as the version reply, ahead of it (a gateway may send news
  // first), and in the same write as the next valid id, behind it.
  std::vector<std::vector<std::string>> before_version{};
  std::vector<std::vector<std::string>> after_next_id{};
  // Bytes sent as they are ahead of the version reply (broken or oversized frames).
  std::string raw_before_version{};
};

class FakeTws {
 public:
  using Handler = std::function<void(const TwsRequest&, FakeTws&)>;

  explicit FakeTws(FakeTwsOptions options = {});
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"

  // Called on the session thread for every request after it is recorded (START_API included);
  // it may push replies. Set it before the client connects.
  void on_request(Handler handler);

  std::vector<TwsRequest> requests() const;
  // Waits for the first recorded request with this id that no earlier call of this function
  // returned; nullopt on time-out.
  std::optional<TwsRequest> wait_for_request(
      int msg_id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The raw bytes the newest session sent before its first framed request: "API\0" + version range.
  std::string hello_bytes() const;
  int sessions() const;
  // Waits until the newest session has ended (peer closed or closed by us).
  bool wait_session_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Sends one message built from these fields (each followed by NUL, with the length prefix).
  void push(const std::vector<std::string>& fields);
  // Sends bytes exactly as given (for broken or split frames).
  void push_raw(const std::string& bytes);
  void close_fin();
  void close_rst();

  // Builds the framed bytes of one message.
  static std::string frame(const std::vector<std::string>& fields);

 private:
  struct Session;
  void accept_loop();
  void serve(std::shared_ptr<Session> session);
  std::shared_ptr<Session> newest() const;
  std::string account_list() const;  // "A,B,..." as MANAGED_ACCTS carries it
  void send_to(Session& session, const std::string& bytes);
  void record(TwsRequest request);

  FakeTwsOptions options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Handler handler_;
  std::vector<TwsRequest> requests_;
  std::vector<bool> taken_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<std::thread> threads_;
};

}  // namespace kv::fake

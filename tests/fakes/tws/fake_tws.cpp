/*
 * Serves the TWS wire protocol on a loopback port: the constructor binds and starts an accept
 * thread, each accepted connection gets a Session and its own serve thread, and every framed
 * request is recorded and then passed to the installed handler. FakeTwsOptions scripts the
 * handshake, including modes that close, reset or reject the connection. Pushes and the close
 * controls go to the newest session. mutex_ guards the session list, requests, taken flags,
 * handler and hello bytes; each session's write_mutex serializes writes and closing; changed_
 * wakes waiters on new requests or closed sessions.
 */
#include "tws/fake_tws.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kv::fake {

// Shared through shared_ptr by the session list, its serve thread and any pusher.
struct FakeTws::Session {
  int id = 0;
  int fd = -1;
  std::mutex write_mutex;
  std::atomic<bool> closed{false};
  // Set by close_rst from any thread and acted on only by the session's serve thread.
  std::atomic<bool> reset_requested{false};
  std::string hello;

  // Closing with a zero linger time makes the kernel send RST instead of FIN. Only the session's
  // own thread does this, so nobody else is using the descriptor when it goes.
  void reset() {
    std::lock_guard lock(write_mutex);
    if (fd < 0) return;
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
  }
};

namespace {

// Splits on NUL and drops nothing but the final terminator: "3\0" "42\0" gives {"3","42"},
// "a\0\0b\0" gives {"a","","b"}.
std::vector<std::string> split(const std::string& payload) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    auto nul = payload.find('\0', pos);
    if (nul == std::string::npos) {
      out.push_back(payload.substr(pos));
      break;
    }
    out.push_back(payload.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return out;
}

// Reads four bytes big-endian from `at`; callers check the buffer holds them first.
uint32_t read_be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

// Each field is NUL-terminated and the payload is prefixed with its length as four big-endian
// bytes: {"9","1"} gives the 4-byte payload "9\0" "1\0" behind the header 00 00 00 04.
std::string FakeTws::frame(const std::vector<std::string>& fields) {
  std::string payload;
  for (const auto& f : fields) {
    payload += f;
    payload.push_back('\0');
  }
  auto n = static_cast<uint32_t>(payload.size());
  std::string out;
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out + payload;
}

FakeTws::FakeTws(FakeTwsOptions options) : options_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake TWS: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname reads the chosen port back into port_.
  addr.sin_port = htons(options_.port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(listen_fd_, 16) < 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake TWS: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor stops first, so no session or thread is added while threads_ is joined. The
// shutdown makes each blocked recv return 0, and only descriptors not already reset (fd >= 0) are
// closed after the joins.
FakeTws::~FakeTws() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_) {
      std::lock_guard write_lock(s->write_mutex);
      if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
    }
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  for (auto& s : sessions_) {
    if (s->fd >= 0) ::close(s->fd);
  }
  ::close(listen_fd_);
}

std::string FakeTws::account_list() const {
  std::string accounts;
  for (const auto& a : options_.accounts) accounts += (accounts.empty() ? "" : ",") + a;
  return accounts;
}

std::string FakeTws::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeTws::on_request(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<TwsRequest> FakeTws::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Each recorded request is handed out at most once through taken_, so two waits for the same id
// get successive requests; nullopt on timeout. requests() still lists taken ones.
std::optional<TwsRequest> FakeTws::wait_for_request(int msg_id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<TwsRequest> found;
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = 0; i < requests_.size(); ++i) {
      if (!taken_[i] && requests_[i].msg_id == msg_id) {
        taken_[i] = true;
        found = requests_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string FakeTws::hello_bytes() const {
  auto s = newest();
  if (!s) return {};
  std::lock_guard lock(mutex_);
  return s->hello;
}

int FakeTws::sessions() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sessions_.size());
}

// Looks only at the newest session; false on timeout or when none was ever accepted.
bool FakeTws::wait_session_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return !sessions_.empty() && sessions_.back()->closed.load(); });
}

std::shared_ptr<FakeTws::Session> FakeTws::newest() const {
  std::lock_guard lock(mutex_);
  return sessions_.empty() ? nullptr : sessions_.back();
}

// Loops over partial sends and retries on EINTR; gives up without an error on failure or a closed
// descriptor. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
void FakeTws::send_to(Session& session, const std::string& bytes) {
  std::lock_guard lock(session.write_mutex);
  if (session.fd < 0) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(session.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void FakeTws::push(const std::vector<std::string>& fields) { push_raw(frame(fields)); }

// With no session yet the bytes are dropped.
void FakeTws::push_raw(const std::string& bytes) {
  if (auto s = newest()) send_to(*s, bytes);
}

// shutdown instead of close: the peer sees FIN while the descriptor stays valid for the serve
// thread, whose recv then returns 0 and finishes the session.
void FakeTws::close_fin() {
  if (auto s = newest()) {
    std::lock_guard lock(s->write_mutex);
    if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
  }
}

// Only sets a flag; the serve thread resets within one 50 ms poll, so the descriptor is never
// closed under its poll or recv.
void FakeTws::close_rst() {
  if (auto s = newest()) s->reset_requested = true;
}

void FakeTws::record(TwsRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    taken_.push_back(false);
  }
  changed_.notify_all();
}

// The 50 ms poll lets stop_ be noticed; session ids count from 1 in accept order.
void FakeTws::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto session = std::make_shared<Session>();
    session->fd = fd;
    std::lock_guard lock(mutex_);
    session->id = static_cast<int>(sessions_.size()) + 1;
    sessions_.push_back(session);
    threads_.emplace_back([this, session] { serve(session); });
  }
}

void FakeTws::serve(std::shared_ptr<Session> session) {
  std::string buffer;
  bool hello_done = false;
  auto finish = [&] {
    session->closed = true;
    changed_.notify_all();
  };
  // Answers the lower of server_version and the number after ".." in the client's range:
  // "v100..151" against 176 gives 151, and no ".." keeps server_version. Optional frames go ahead
  // of the version frame in the same send.
  auto reply_handshake_version = [&](const std::string& range) {
    int max = options_.server_version;
    auto dots = range.find("..");
    if (dots != std::string::npos) max = std::min(max, std::atoi(range.c_str() + dots + 2));
    std::string bytes = options_.raw_before_version;
    for (const auto& m : options_.before_version) bytes += frame(m);
    send_to(*session, bytes + frame({std::to_string(max), options_.connection_time}));
  };
  for (;;) {
    if (session->reset_requested) {
      session->reset();
      return finish();
    }
    pollfd p{session->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    if (stop_) return finish();
    if (ready <= 0) continue;
    char chunk[65536];
    ssize_t n = ::recv(session->fd, chunk, sizeof chunk, 0);
    if (n <= 0) return finish();
    buffer.append(chunk, static_cast<std::size_t>(n));

    if (!hello_done) {
      // The hello is four bytes the fake does not inspect, then a big-endian length at bytes 4 to
      // 7 and that many bytes of version range; it may arrive over several reads.
      if (buffer.size() < 8) continue;
      uint32_t len = read_be32(buffer, 4);
      if (buffer.size() < 8 + len) continue;
      std::string range = buffer.substr(8, len);
      {
        std::lock_guard lock(mutex_);
        session->hello = buffer.substr(0, 8 + len);
      }
      // Bytes after the hello that came in the same read stay in buffer and are parsed as requests
      // below.
      buffer.erase(0, 8 + len);
      hello_done = true;
      if (options_.mode == HandshakeMode::CloseAfterHello) {
        ::shutdown(session->fd, SHUT_RDWR);
        return finish();
      }
      if (options_.mode == HandshakeMode::ResetAfterHello) {
        session->reset();
        return finish();
      }
      reply_handshake_version(range);
    }

    // Consumes every complete frame in the buffer; a partial frame waits for the next read.
    while (buffer.size() >= 4) {
      uint32_t len = read_be32(buffer, 0);
      if (buffer.size() < 4 + std::size_t{len}) break;
      TwsRequest request;
      request.fields = split(buffer.substr(4, len));
      request.session = session->id;
      buffer.erase(0, 4 + len);
      // An empty frame gets msg_id 0.
      request.msg_id = request.fields.empty() ? 0 : std::atoi(request.fields[0].c_str());
      record(request);

      // Message 17 is answered with the account list (message 15) only when the options allow.
      if (request.msg_id == 17 && options_.answer_accounts_request &&
          options_.mode != HandshakeMode::NoAccounts) {
        send_to(*session, frame({"15", "1", account_list()}));
      }
      if (request.msg_id == 71) {
        switch (options_.mode) {
          case HandshakeMode::Reject326:
          case HandshakeMode::Reject326Open:
            send_to(*session, frame({"4", "2", "-1", "326",
                                     "Unable to connect as the client id is already in use. "
                                     "Retry with a unique client id.",
                                     ""}));
            // Reject326Open sends the error but keeps the session open; continue also skips the
            // handler for this request.
            if (options_.mode == HandshakeMode::Reject326Open) continue;
            ::shutdown(session->fd, SHUT_RDWR);
            return finish();
          case HandshakeMode::CloseAfterStart:
            ::shutdown(session->fd, SHUT_RDWR);
            return finish();
          default:
            break;
        }
        // A normal start sends the account list unless NoAccounts, then next valid id, extra
        // frames and, optionally, three farm notices.
        if (options_.mode != HandshakeMode::NoAccounts) {
          send_to(*session, frame({"15", "1", account_list()}));
        }
        std::string bytes = frame({"9", "1", std::to_string(options_.next_valid_id)});
        for (const auto& m : options_.after_next_id) bytes += frame(m);
        send_to(*session, bytes);
        if (options_.farm_notices) {
          send_to(*session,
                  frame({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""}));
          send_to(*session,
                  frame({"4", "2", "-1", "2106", "HMDS data farm connection is OK:ushmds", ""}));
          send_to(*session, frame({"4", "2", "-1", "2158",
                                   "Sec-def data farm connection is OK:secdefnj", ""}));
        }
      }
      // The handler is copied under the lock and called without it, so it may call push or
      // on_request. It runs on this session's thread after the scripted replies, but its pushes go
      // to the newest session, which need not be this one.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        handler = handler_;
      }
      if (handler) handler(request, *this);
    }
  }
}

}  // namespace kv::fake

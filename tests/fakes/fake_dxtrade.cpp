#include "fake_dxtrade.hpp"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::fake {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()),
                        beast::string_view(b.data(), b.size()));
}

std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is xored in only then, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// gzip with stored (uncompressed) deflate blocks: enough to exercise the client's decoding.
std::string gzip_stored(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t pos = 0;
  // A do-while so an empty body still gets one final stored block of length 0. A 70000-byte body
  // gives blocks of 65535 and 4465 bytes, and only the second carries the final flag.
  do {
    std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    bool last = pos + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    // A stored block's length is followed by its one's complement, both little-endian.
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le32(crc32(data));
  // The trailer ends with the CRC and the input length, both little-endian.
  le32(static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace

// Builds an unmasked server frame with FIN set. A 300-byte payload takes the 16-bit form: 126,
// then 0x01 and 0x2C.
std::string raw_ws_frame(std::uint8_t opcode, std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  }
  f.append(payload);
  return f;
}

// Gives the target up to the first '?', or the whole target when there is none.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Matches names case-insensitively and returns only the first match. count sees duplicates.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

std::size_t RecordedRequest::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += iequals(h.first, name) ? 1 : 0;
  return n;
}

// The prefix counts bytes, so "{}" becomes "2|{}".
std::string push_frame(std::string_view message) {
  return std::to_string(message.size()) + "|" + std::string(message);
}

// The account and body are inserted verbatim and must already be JSON. The type is not escaped.
std::string envelope(std::string_view type, std::string_view account_json,
                     std::string_view body_json) {
  std::string out = "{\"accountId\":";
  out += account_json;
  out += ",\"body\":";
  out += body_json;
  out += ",\"type\":\"";
  out += type;
  out += "\"}";
  return out;
}

struct FakeDxtrade::Impl {
  struct Session {
    // Position in sessions, which never shrinks. push and ClientFrame.session use it.
    int index = 0;
    net::io_context* ioc = nullptr;
    // Points at the stream local to run_ws. It is cleared under mu when run_ws ends, and finish
    // and pump check it first.
    websocket::stream<tcp::socket>* ws = nullptr;
    std::deque<WsPush> outbox;
    // Keeps a single frame in flight. pump starts the next one only after the previous one
    // completes.
    bool writing = false;
    bool open = true;
    std::unique_ptr<net::steady_timer> timer;
    // Keeps the session's io_context running while it only waits for pushes.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  };
  struct Conn {
    // The raw descriptor, kept so stop can shut the socket down from another thread.
    int fd = -1;
    bool done = false;
    std::thread thread;
  };

  net::io_context accept_ioc;
  tcp::acceptor acceptor{accept_ioc};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::vector<ClientFrame> frames;
  // Keyed by method and path without query. Routing the same pair again replaces the handler.
  std::map<std::pair<std::string, std::string>, Handler> routes;
  WsScript script;
  std::function<void(const RecordedRequest&)> observer;
  // Read once as each session starts. Changing it later only affects later sessions.
  bool read_client = true;
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<Conn>> conns;

  void notify() { changed.notify_all(); }

  void start(std::uint16_t want_port) {
    // Port 0 lets the system pick a free port, which is read back after listen.
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), want_port);
    acceptor.open(ep.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (auto& c : conns)
        if (!c->done) ::shutdown(c->fd, SHUT_RDWR);  // wakes the connection's reader
      for (auto& s : sessions)
        if (s->open && s->ioc) net::post(*s->ioc, [this, s] { finish(s); });
    }
    notify();                                         // wakes stalled replies
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    if (accept_thread.joinable()) accept_thread.join();
    beast::error_code ec;
    acceptor.close(ec);  // only once the accept thread is gone: the two would race
    std::vector<std::shared_ptr<Conn>> all;
    {
      std::lock_guard lock(mu);
      all = conns;
    }
    // Joined outside mu, because each connection thread takes mu as it ends.
    for (auto& c : all)
      if (c->thread.joinable()) c->thread.join();
  }

  void accept_loop() {
    for (;;) {
      // A fresh io_context per connection moves into that connection's thread, so every connection
      // runs its own event loop.
      auto ioc = std::make_unique<net::io_context>();
      beast::error_code ec;
      tcp::socket sock = acceptor.accept(*ioc, ec);
      // The shutdown in stop makes accept fail. Other errors just retry.
      if (ec) {
        std::lock_guard lock(mu);
        if (stopping) return;
        continue;
      }
      std::lock_guard lock(mu);
      if (stopping) return;
      auto conn = std::make_shared<Conn>();
      conn->fd = sock.native_handle();
      // The connection's index. It is stored on each RecordedRequest, so tests can tell whether
      // requests shared a keep-alive connection.
      const int number = static_cast<int>(conns.size());
      conn->thread =
          std::thread([this, conn, number, ioc = std::move(ioc), s = std::move(sock)]() mutable {
            try {
              serve(*ioc, std::move(s), number);
            } catch (...) {
            }
            std::lock_guard lock(mu);
            conn->done = true;  // before the socket closes, so stop() never touches a reused fd
          });
      conns.push_back(conn);
    }
  }

  // Returns a copy, so the handler runs without holding mu.
  Handler find_route(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu);
    auto it = routes.find({method, path});
    return it == routes.end() ? Handler{} : it->second;
  }

  void write_reply(tcp::socket& sock, const FakeReply& r, unsigned version, bool keep_alive,
                   beast::error_code& ec) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), version};
    for (const auto& [n, v] : r.headers) res.insert(n, v);
    if (r.gzip) {
      res.set(http::field::content_encoding, "gzip");
      res.body() = gzip_stored(r.body);
    } else {
      res.body() = r.body;
    }
    res.keep_alive(keep_alive);
    res.prepare_payload();
    // A cut reply sends a header with the full Content-Length, then only half the body: a 10-byte
    // body sends 5. serve then closes the connection.
    if (!r.cut) {
      http::write(sock, res, ec);
      return;
    }
    http::response_serializer<http::string_body> head{res};
    http::write_header(sock, head, ec);
    if (!ec) net::write(sock, net::buffer(res.body().data(), res.body().size() / 2), ec);
  }

  void serve(net::io_context& ioc, tcp::socket sock, int connection) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Generous limits, so large client requests are recorded rather than refused.
      parser.body_limit(64 * 1024 * 1024);
      parser.header_limit(1024 * 1024);
      beast::error_code ec;
      http::read(sock, buf, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      // Headers are kept as sent, in order, duplicates included.
      for (const auto& f : req)
        rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      rec.connection = connection;
      // The observer is copied under mu and called outside it, so it may call methods that take
      // mu.
      std::function<void(const RecordedRequest&)> watch;
      {
        std::lock_guard lock(mu);
        requests.push_back(rec);
        watch = observer;
      }
      notify();
      if (watch) watch(rec);
      Handler h = find_route(rec.method, rec.path());

      // Without a handler only /client/connector is accepted. A handler refuses the upgrade by
      // returning any status but 101.
      if (websocket::is_upgrade(req)) {
        FakeReply r;
        r.status = 101;
        if (h)
          r = h(rec);
        else if (rec.path() != "/client/connector")
          r = FakeReply{404, {}, "no push channel here"};
        if (r.status != 101) {
          if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
          write_reply(sock, r, req.version(), false, ec);
          return;
        }
        run_ws(ioc, std::move(sock), req);
        return;
      }

      FakeReply r = h ? h(rec) : FakeReply{404, {}, "not found"};
      if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
      // A stalled reply holds the connection silent until stop sets stopping and notifies.
      if (r.stall) {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return stopping; });
        return;
      }
      // A dropped reply closes the socket without sending anything.
      if (r.drop) return;
      bool keep = req.keep_alive() && !r.cut;
      write_reply(sock, r, req.version(), keep, ec);
      if (ec || !keep) return;
    }
  }

  // Blocks the connection thread in ioc.run until the session ends.
  void run_ws(net::io_context& ioc, tcp::socket sock, const http::request<http::string_body>& req) {
    websocket::stream<tcp::socket> ws(std::move(sock));
    ws.read_message_max(64 * 1024 * 1024);
    beast::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    auto s = std::make_shared<Session>();
    s->ioc = &ioc;
    s->ws = &ws;
    s->timer = std::make_unique<net::steady_timer>(ioc);
    // Without the guard, run would return at once when the outbox is empty and reading is off.
    s->guard.emplace(ioc.get_executor());
    WsScript sc;
    bool reading;
    {
      std::lock_guard lock(mu);
      s->index = static_cast<int>(sessions.size());
      sessions.push_back(s);
      sc = script;
      reading = read_client;
    }
    notify();
    // The script runs outside mu, and its frames are queued before any read starts.
    if (sc)
      for (auto& p : sc(s->index)) s->outbox.push_back(std::move(p));
    pump(s);
    beast::flat_buffer in;
    if (reading) read_next(s, in);
    // Returns once finish has closed the socket and dropped the guard, and pending handlers have
    // run.
    ioc.run();
    {
      std::lock_guard lock(mu);
      s->open = false;
      s->ws = nullptr;
      s->timer.reset();  // before the io_context it belongs to goes away
      s->guard.reset();
    }
    notify();
  }

  void read_next(const std::shared_ptr<Session>& s, beast::flat_buffer& in) {
    // `in` lives on run_ws's stack, which lasts until ioc.run returns and so outlives every
    // handler.
    s->ws->async_read(in, [this, s, &in](beast::error_code ec, std::size_t) {
      ClientFrame f;
      f.session = s->index;
      if (ec) {
        // Only a clean close is recorded as a frame. Any other error ends the session without one.
        if (ec == websocket::error::closed) {
          f.kind = ClientFrame::Kind::Close;
          auto reason = s->ws->reason();
          if (reason.code != websocket::close_code::none) f.close_code = reason.code;
          record(std::move(f));
        }
        finish(s);
        return;
      }
      f.kind = s->ws->got_text() ? ClientFrame::Kind::Text : ClientFrame::Kind::Binary;
      f.data = beast::buffers_to_string(in.data());
      // Consumed so the next message starts in an empty buffer.
      in.consume(in.size());
      record(std::move(f));
      read_next(s, in);
    });
  }

  void record(ClientFrame f) {
    {
      std::lock_guard lock(mu);
      frames.push_back(std::move(f));
    }
    notify();
  }

  // It can run several times, from stop, a read error or a Drop push. Once the socket is closed,
  // later calls only repeat the close with its error ignored.
  void finish(const std::shared_ptr<Session>& s) {
    if (!s->ws) return;
    beast::error_code ec;
    if (s->timer) s->timer->cancel();
    beast::get_lowest_layer(*s->ws).close(ec);
    s->guard.reset();
    std::lock_guard lock(mu);
    s->open = false;
  }

  // Sends the outbox one frame at a time, honouring each frame's delay.
  void pump(const std::shared_ptr<Session>& s) {
    // Returns while a frame is in flight, and that frame's completion calls pump again.
    if (s->writing || s->outbox.empty() || !s->ws) return;
    s->writing = true;
    WsPush p = std::move(s->outbox.front());
    s->outbox.pop_front();
    // Each delay counts from when the previous frame finished. Two frames of 100 ms each go out
    // near 100 ms and 200 ms.
    s->timer->expires_after(p.delay);
    s->timer->async_wait([this, s, p = std::move(p)](beast::error_code ec) mutable {
      // The cancel in finish lands here with an error, so nothing more is sent.
      if (ec || !s->ws) return;
      send_one(s, std::move(p));
    });
  }

  void send_one(const std::shared_ptr<Session>& s, WsPush p) {
    // Shared so the bytes outlive this call until the asynchronous write completes.
    auto data = std::make_shared<std::string>(std::move(p.data));
    auto done = [this, s, data](beast::error_code ec, std::size_t = 0) {
      // On error the rest of the outbox is left unsent.
      s->writing = false;
      if (ec) return;
      pump(s);
    };
    auto& ws = *s->ws;
    switch (p.kind) {
      case WsPush::Kind::Text:
        ws.text(true);
        ws.async_write(net::buffer(*data), done);
        break;
      case WsPush::Kind::Binary:
        ws.binary(true);
        ws.async_write(net::buffer(*data), done);
        break;
      case WsPush::Kind::Ping:
        // Control frames carry at most 125 bytes of payload.
        ws.async_ping(websocket::ping_data(data->substr(0, 125).c_str()),
                      [done](beast::error_code ec) { done(ec); });
        break;
      case WsPush::Kind::Close:
        ws.async_close(websocket::close_reason{}, [done](beast::error_code ec) { done(ec); });
        break;
      case WsPush::Kind::Raw:
        // Written straight to the socket, bypassing WebSocket framing, for example bytes built by
        // raw_ws_frame.
        net::async_write(ws.next_layer(), net::buffer(*data), done);
        break;
      case WsPush::Kind::Drop:
        // done is not called here, so writing stays true and nothing further is sent.
        finish(s);
        break;
    }
  }
};

FakeDxtrade::FakeDxtrade() : FakeDxtrade(0) {}

FakeDxtrade::FakeDxtrade(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->start(port);
}

FakeDxtrade::~FakeDxtrade() { impl_->stop(); }

std::uint16_t FakeDxtrade::port() const { return impl_->port; }

std::string FakeDxtrade::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeDxtrade::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeDxtrade::route(std::string method, std::string path, FakeReply reply) {
  // The reply is copied into the handler, so every matching request gets the same reply.
  route(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void FakeDxtrade::ws_script(WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

void FakeDxtrade::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mu);
  impl_->observer = std::move(observer);
}

void FakeDxtrade::ws_read_client(bool read) {
  std::lock_guard lock(impl_->mu);
  impl_->read_client = read;
}

bool FakeDxtrade::push(WsPush frame, int session) {
  std::shared_ptr<Impl::Session> s;
  {
    std::unique_lock lock(impl_->mu);
    // The client may finish its handshake a moment before the server has the session on file.
    impl_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
      // Waits up to 10 s for the named session to exist. A negative session, meaning the latest,
      // waits for at least one session.
      return static_cast<int>(impl_->sessions.size()) > std::max(session, 0);
    });
    if (impl_->sessions.empty()) return false;
    if (session < 0) session = static_cast<int>(impl_->sessions.size()) - 1;
    if (session >= static_cast<int>(impl_->sessions.size())) return false;
    s = impl_->sessions[session];
    if (!s->open || !s->ioc) return false;
    // Posting under the lock: the session's io_context lives until `open` turns false.
    net::post(*s->ioc, [impl = impl_.get(), s, frame = std::move(frame)]() mutable {
      s->outbox.push_back(std::move(frame));
      impl->pump(s);
    });
  }
  return true;
}

std::vector<RecordedRequest> FakeDxtrade::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares paths without their query.
std::vector<RecordedRequest> FakeDxtrade::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.path() == path) out.push_back(std::move(r));
  return out;
}

std::vector<ClientFrame> FakeDxtrade::client_frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

int FakeDxtrade::ws_sessions() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->sessions.size());
}

bool FakeDxtrade::ws_session_open(int session) const {
  std::lock_guard lock(impl_->mu);
  if (session < 0 || session >= static_cast<int>(impl_->sessions.size())) return false;
  return impl_->sessions[session]->open;
}

bool FakeDxtrade::wait_until(const std::function<bool()>& ready,
                             std::chrono::milliseconds timeout) const {
  // ready is called without mu, since it may take the lock itself. It is re-checked on each
  // change, or at least every 50 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(impl_->mu);
  for (;;) {
    lock.unlock();
    bool ok = ready();
    lock.lock();
    if (ok) return true;
    if (impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();  // `ready` takes the lock itself: a wait that runs out must not hang
      return ready();
    }
  }
}

}  // namespace kv::fake

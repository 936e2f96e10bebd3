/*
 * A blocking WebSocket client on Boost.Beast over plain TCP or TLS. Each connection owns one
 * io_context, which is driven only by the calling thread inside connect, read and close. For each
 * redirect hop, connect builds an Impl, then resolves, connects, runs the TLS handshake and the
 * WebSocket upgrade with the caller's headers, all under one deadline. read keeps one async read
 * outstanding across time-outs and returns queued control frames, reported by Beast through a
 * callback, ahead of data. A PushRelease lets another thread end a waiting read by posting an
 * empty handler into that io_context.
 */
#include "dxtrade/push_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <deque>
#include <filesystem>
#include <optional>

namespace kv {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Passed to read_message_max, so a larger message fails the read instead of growing the buffer.
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  // Set only when the URL named a port; the Host header repeats the port only then.
  bool explicit_port = false;
  std::string target;  // path and query
};

std::expected<WsUrl, std::string> parse_ws_url(const std::string& url) {
  WsUrl u;
  std::string_view rest(url);
  if (rest.starts_with("wss://")) {
    u.tls = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return std::unexpected("URL error: URL scheme not supported");
  }
  auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (target.front() == '?') target = "/" + target;
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected("URL error: credentials in URL are not supported");
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("URL error: bad IPv6 address");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::unexpected("URL error: bad authority");
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("URL error: no host name in the URL");
  if (!port.empty()) {
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The whole text must be digits forming 1 to 65535, so "8a" or "0" is refused.
    if (ec != std::errc() || end != port.data() + port.size() || p <= 0 || p > 65535)
      return std::unexpected("URL error: bad port");
    u.explicit_port = true;
  }
  u.host = std::string(host);
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  u.target = std::move(target);
  return u;
}

// A host containing ':' is an IPv6 literal and gets its brackets back.
std::string host_header(const WsUrl& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (u.explicit_port) h += ":" + u.port;
  return h;
}

std::string io_text(const beast::error_code& ec) {
  // Errors of the OpenSSL category, and a peer ending TLS without close_notify, are labelled as
  // TLS errors.
  if (ec.category() == net::error::get_ssl_category() || ec == ssl::error::stream_truncated)
    return "TLS error: " + ec.message();
  return "IO error: " + ec.message();
}

std::string ws_url_text(const WsUrl& u) {
  return (u.tls ? "wss://" : "ws://") + host_header(u) + u.target;
}

bool timed_out(Clock::time_point deadline) { return Clock::now() >= deadline; }

}  // namespace

// Holds the io_context, the TLS context and the read state shared by read and close, while
// StreamImpl supplies the stream operations. As the base it is built before the stream and
// destroyed after it, so ioc and ssl_ctx outlive the stream that refers to them.
struct PushSocket::Impl {
  net::io_context ioc;
  ssl::context ssl_ctx{ssl::context::tls_client};
  std::chrono::milliseconds timeout{0};
  beast::flat_buffer buffer;
  std::deque<PushRead> controls;
  // Stays true across TimedOut returns, so the next read continues the same frame into the same
  // buffer.
  bool read_pending = false;
  bool read_done = false;
  beast::error_code read_ec;
  // Set after a read error, an expired teardown or close; from then on read fails at once.
  bool finished = false;
  std::optional<Clock::time_point> closing_since;
  std::shared_ptr<PushRelease> release;

  // TLS is configured for every connection: TLS 1.2 or later, peer and host name verified
  // against the system roots. Nothing turns verification off.
  explicit Impl(const PushConnectRequest& req) {
    SSL_CTX_set_min_proto_version(ssl_ctx.native_handle(), TLS1_2_VERSION);
    ssl_ctx.set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    std::error_code fs_ec;
    if (std::filesystem::exists(kSystemCaBundle, fs_ec))
      ssl_ctx.load_verify_file(kSystemCaBundle, ec);
    else
      ssl_ctx.set_default_verify_paths(ec);
    if (!req.extra_ca_pem.empty())
      ssl_ctx.add_certificate_authority(net::buffer(req.extra_ca_pem), ec);
  }
  virtual ~Impl() = default;
  virtual bool is_open() const = 0;
  virtual bool got_text() const = 0;
  virtual void start_read() = 0;
  virtual void start_close(std::function<void(beast::error_code)> done) = 0;

  // Beast calls this from inside the run loop. Any frame kind other than ping or pong is recorded
  // as Close.
  void on_control(websocket::frame_type kind, beast::string_view payload) {
    PushRead r;
    r.data = std::string(payload);
    r.kind = kind == websocket::frame_type::ping   ? PushRead::Kind::Ping
             : kind == websocket::frame_type::pong ? PushRead::Kind::Pong
                                                   : PushRead::Kind::Close;
    controls.push_back(std::move(r));
  }

  void on_read(beast::error_code ec) {
    read_pending = false;
    read_done = true;
    read_ec = ec;
  }

  bool released() const { return release && release->fired(); }

  PushRead read() {
    // Not "finished": the connection is still open, and closing it sends its close frame.
    if (released()) return {PushRead::Kind::Failed, "Connection released"};
    if (!controls.empty()) return pop_control();
    if (finished) return {PushRead::Kind::Failed, "Trying to work with closed connection"};
    if (!read_pending) {
      read_done = false;
      read_pending = true;
      start_read();
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
      // run_one leaves the context stopped once it runs out of work. Without the restart, every
      // later run would return 0 at once.
      if (ioc.stopped()) ioc.restart();
      std::size_t ran = 0;
      // A zero time-out with no teardown under way blocks until a handler runs. Otherwise the wait
      // ends at the read deadline or 2 s after the teardown began, whichever comes first.
      if (timeout.count() > 0 || closing_since) {
        auto until = timeout.count() > 0 ? deadline : Clock::time_point::max();
        if (closing_since) until = std::min(until, *closing_since + std::chrono::seconds(2));
        ran = ioc.run_one_until(until);
      } else {
        ran = ioc.run_one();
      }
      if (read_done) {
        read_done = false;
        if (read_ec) {
          finished = true;
          // A close frame queued before the error is returned first. The error text is then lost,
          // because finished makes later reads fail with the closed-connection message.
          if (!controls.empty()) return pop_control();
          if (read_ec == websocket::error::closed)
            return {PushRead::Kind::Failed, "Connection closed normally"};
          if (read_ec == websocket::error::bad_frame_payload)
            return {PushRead::Kind::Failed, "UTF-8 encoding error"};
          return {PushRead::Kind::Failed, io_text(read_ec)};
        }
        PushRead r;
        r.kind = got_text() ? PushRead::Kind::Text : PushRead::Kind::Binary;
        r.data = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        return r;
      }
      if (!controls.empty()) return pop_control();
      if (released()) return {PushRead::Kind::Failed, "Connection released"};
      // A teardown started by the read side (peer close, bad frame) arms no timer of Beast's.
      if (!is_open() && read_pending) {
        if (!closing_since) closing_since = Clock::now();
        if (Clock::now() >= *closing_since + std::chrono::seconds(2)) {
          finished = true;
          return {PushRead::Kind::Failed, "Connection closed"};
        }
      }
      if (ran > 0) {
        // Every handler run resets the deadline. With a 15 s time-out, a frame arriving in pieces
        // keeps the read waiting as long as each piece comes within 15 s of the last.
        deadline = Clock::now() + timeout;  // any progress counts as data on the socket
        continue;
      }
      // The read stays pending, so TimedOut loses nothing already received.
      if (timeout.count() > 0 && timed_out(deadline))
        return {PushRead::Kind::TimedOut, "timed out"};
    }
  }

  PushRead pop_control() {
    PushRead r = std::move(controls.front());
    controls.pop_front();
    return r;
  }

  // The loop stops when the close handshake completes, when the wait runs out, or when the context
  // has no work left. The connection counts as finished in every case.
  void close(std::chrono::milliseconds wait) {
    if (finished || !is_open()) return;
    bool done = false;
    start_close([&done](beast::error_code) { done = true; });
    auto deadline = Clock::now() + wait;
    while (!done && !timed_out(deadline)) {
      if (ioc.stopped()) ioc.restart();
      if (ioc.run_one_until(deadline) == 0 && ioc.stopped() && !done) break;
    }
    finished = true;
  }
};

namespace {

template <class Next>
struct StreamImpl final : PushSocket::Impl {
  static constexpr bool kTls = !std::is_same_v<Next, tcp::socket>;
  websocket::stream<Next> ws;

  // The base Impl is initialised before ws, so ioc and ssl_ctx already exist when the stream binds
  // to them.
  explicit StreamImpl(const PushConnectRequest& r) requires(!kTls) : Impl(r), ws(ioc) {}
  explicit StreamImpl(const PushConnectRequest& r) requires(kTls) : Impl(r), ws(ioc, ssl_ctx) {}
  ~StreamImpl() override {
    // Release without a close frame: close the socket; pending handlers are dropped uncalled.
    beast::error_code ec;
    beast::get_lowest_layer(ws).close(ec);
  }

  bool is_open() const override { return ws.is_open(); }
  bool got_text() const override { return ws.got_text(); }
  void start_read() override {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) { on_read(ec); });
  }
  void start_close(std::function<void(beast::error_code)> done) override {
    ws.async_close(websocket::close_reason{}, std::move(done));
  }
};

using PlainImpl = StreamImpl<tcp::socket>;
using TlsImpl = StreamImpl<ssl::stream<tcp::socket>>;

// Starts one async step and runs the context until its handler fires or the deadline passes. On
// time-out the step is left outstanding, and the caller gives up the whole Impl.
template <class Op>
beast::error_code run_bounded(net::io_context& ioc, Clock::time_point deadline, Op start) {
  beast::error_code result = net::error::would_block;
  bool done = false;
  start([&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  ioc.restart();
  while (!done) {
    if (ioc.run_one_until(deadline) == 0) {
      if (Clock::now() >= deadline) return net::error::timed_out;
      if (ioc.stopped()) ioc.restart();
    }
  }
  return result;
}

struct Attempt {
  std::unique_ptr<PushSocket::Impl> impl;
  std::string error;
  std::optional<std::string> redirect;
  int status = 0;  // of the redirect reply
};

template <class Impl>
void set_decorator(Impl& impl, const std::vector<std::pair<std::string, std::string>>& headers) {
  // The header list is copied into the decorator, which Beast calls when it writes the upgrade
  // request. Names are gathered before erasing, so the field list is not changed while it is
  // walked. Only the caller's fields are sent. Beast's own key is kept because Beast checks the
  // server's accept value against it.
  impl.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    std::string key(req[http::field::sec_websocket_key]);
    // Beast wrote its own set; ours replaces it whole, in our order, keeping Beast's key.
    std::vector<std::string> names;
    for (const auto& f : req) names.emplace_back(f.name_string());
    for (const auto& n : names) req.erase(n);
    for (const auto& [name, value] : headers)
      req.insert(name, beast::iequals(name, "Sec-WebSocket-Key") ? key : value);
  }));
}

template <class Impl>
Attempt handshake(std::unique_ptr<Impl> impl, const WsUrl& u,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  Clock::time_point deadline) {
  Attempt a;
  impl->ws.read_message_max(kMaxMessageBytes);
  impl->ws.auto_fragment(false);
  impl->ws.control_callback(
      [raw = impl.get()](websocket::frame_type kind, beast::string_view payload) {
        raw->on_control(kind, payload);
      });
  set_decorator(*impl, headers);
  websocket::response_type res;
  auto ec = run_bounded(impl->ioc, deadline, [&](auto done) {
    impl->ws.async_handshake(res, host_header(u), u.target, done);
  });
  // A declined upgrade with a 3xx status and a Location is handed back as a redirect. Any other
  // status becomes an HTTP error with the server's reason text, such as "403 Forbidden".
  if (ec == websocket::error::upgrade_declined) {
    int status = res.result_int();
    auto location = res[http::field::location];
    if (status >= 300 && status < 400 && !location.empty()) {
      a.redirect = std::string(location);
      a.status = status;
      return a;
    }
    a.error = "HTTP error: " + std::to_string(status) + " " + std::string(res.reason());
    return a;
  }
  if (ec) {
    if (ec == net::error::timed_out)
      a.error = "IO error: connection timed out";
    else if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
      a.error = "WebSocket protocol error: " + ec.message();
    else
      a.error = io_text(ec);
    return a;
  }
  a.impl = std::move(impl);
  return a;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Every step draws on the one deadline that connect set for all hops, so resolve, connect, TLS and
// upgrade across all redirects must fit in connect_timeout. On any error the local impl is
// destroyed, which closes its socket.
template <class ImplT>
Attempt attempt_with(const WsUrl& u, const PushConnectRequest& req,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     Clock::time_point deadline) {
  Attempt a;
  auto impl = std::make_unique<ImplT>(req);
  tcp::resolver resolver(impl->ioc);
  tcp::resolver::results_type results;
  auto ec = run_bounded(impl->ioc, deadline, [&](auto done) {
    resolver.async_resolve(u.host, u.port,
                           [&results, done](beast::error_code e, tcp::resolver::results_type r) {
                             results = std::move(r);
                             done(e);
                           });
  });
  if (ec) {
    a.error = "IO error: " + ec.message();
    return a;
  }
  ec = run_bounded(impl->ioc, deadline, [&](auto done) {
    net::async_connect(beast::get_lowest_layer(impl->ws), results,
                       [done](beast::error_code e, const tcp::endpoint&) { done(e); });
  });
  if (ec) {
    a.error = "IO error: " + ec.message();
    return a;
  }
  if constexpr (ImplT::kTls) {
    auto& tls = impl->ws.next_layer();
    // SNI is sent only for names, not for IP literals. The certificate is checked against the host
    // in both cases.
    if (!is_ip_literal(u.host)) SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str());
    tls.set_verify_callback(ssl::host_name_verification(u.host));
    ec = run_bounded(impl->ioc, deadline,
                     [&](auto done) { tls.async_handshake(ssl::stream_base::client, done); });
    if (ec) {
      a.error = "TLS error: " + ec.message();
      return a;
    }
  }
  return handshake(std::move(impl), u, headers, deadline);
}

bool same_origin(const WsUrl& a, const WsUrl& b) {
  return a.tls == b.tls && a.host == b.host && a.port == b.port;
}

}  // namespace

PushSocket::PushSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The lock makes this exclusive with fire(), so a fire already in progress finishes its post
// before the io_context is destroyed.
PushSocket::~PushSocket() {
  // Detached first: a fire() from now on must not touch the io_context that goes with us.
  if (impl_ && impl_->release) {
    std::lock_guard lock(impl_->release->mutex_);
    impl_->release->wake_ = nullptr;
  }
}

// The flag is set before the wake-up, so the woken reader finds it at read's released() check.
void PushRelease::fire() {
  std::lock_guard lock(mutex_);
  fired_.store(true, std::memory_order_release);
  if (wake_) wake_();
}

// A previously attached release is detached first, so it can no longer post into this context.
// Passing null only detaches.
void PushSocket::attach(std::shared_ptr<PushRelease> release) {
  if (impl_->release) {
    std::lock_guard lock(impl_->release->mutex_);
    impl_->release->wake_ = nullptr;
  }
  impl_->release = std::move(release);
  if (!impl_->release) return;
  std::lock_guard lock(impl_->release->mutex_);
  // Posting is safe from any thread; the empty handler only ends the reader's wait for data,
  // after which the reader sees the release.
  impl_->release->wake_ = [ioc = &impl_->ioc] { net::post(*ioc, [] {}); };
}

std::expected<std::unique_ptr<PushSocket>, std::string> PushSocket::connect(
    const PushConnectRequest& request) {
  auto deadline = Clock::now() + request.connect_timeout;
  auto first = parse_ws_url(request.url);
  if (!first) return std::unexpected(first.error());
  WsUrl u = *first;
  auto headers = request.headers;
  // With max_redirects 3, redirects on hops 0 to 2 are followed and a fourth is refused, giving at
  // most four connection attempts.
  for (int hop = 0;; ++hop) {
    Attempt a = u.tls ? attempt_with<TlsImpl>(u, request, headers, deadline)
                      : attempt_with<PlainImpl>(u, request, headers, deadline);
    if (a.impl) return std::unique_ptr<PushSocket>(new PushSocket(std::move(a.impl)));
    if (!a.redirect) return std::unexpected(a.error);
    if (hop + 1 > request.max_redirects) return std::unexpected("HTTP error: too many redirects");
    std::string next = *a.redirect;
    if (next.starts_with("https://"))
      next = "wss://" + next.substr(8);
    else if (next.starts_with("http://"))
      next = "ws://" + next.substr(7);
    else if (next.starts_with("/"))
      next = (u.tls ? "wss://" : "ws://") + host_header(u) + next;
    auto parsed = parse_ws_url(next);
    if (!parsed) return std::unexpected(parsed.error());
    // What was asked for over TLS never goes on in clear text: no connection is made there.
    if (u.tls && !parsed->tls)
      return std::unexpected("HTTP error: Redirect refused: " + std::to_string(a.status) +
                             " from " + ws_url_text(u) + " leads from wss to plain ws (" + next +
                             ")");
    // The Host follows the new address; the cookies stay with the origin that set them.
    for (auto& [name, value] : headers)
      if (beast::iequals(name, "Host")) value = host_header(*parsed);
    // The comparison is with the first URL, and removal is from the running list. Once a hop
    // leaves the first origin, the cookies stay off even if a later redirect comes back.
    if (!same_origin(*first, *parsed))
      std::erase_if(headers, [](const auto& h) { return beast::iequals(h.first, "Cookie"); });
    u = *parsed;
  }
}

void PushSocket::set_read_timeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }
PushRead PushSocket::read() { return impl_->read(); }
void PushSocket::close(std::chrono::milliseconds wait) { impl_->close(wait); }

}  // namespace kv

// Placing an order (pre-check, then the order) and cancelling one through DxTradeBroker on
// loopback, over plain HTTP and over TLS side by side. The TLS server's certificate is made here,
// in memory, and trusted by this program's agents alone; the system's roots stay trusted as well,
// as in the real program, so a new TLS connection pays for reading them. The orders' diagnostic
// lines go to standard error: run it as `order_tls_bench 2>/dev/null`.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dxtrade/broker.hpp"
#include "self_signed_tls.hpp"

namespace {

// An HTTP/1.1 server on 127.0.0.1 that answers every request with one small JSON reply, in plain
// text or (given an identity) over TLS; a thread per connection. `closing`: every reply ends its
// connection ("Connection: close"), as when a connection has gone idle between two orders.
class LoopbackServer {
 public:
  // `tls`: the server context to present (owned by the caller), or none for plain HTTP.
  LoopbackServer(SSL_CTX* tls, bool closing) : ctx_(tls), closing_(closing) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    close(listen_fd_);
  }

  int connections() const { return accepted_; }

  std::string base_url() const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        finish(fd);
        return;
      }
    }
    auto read_some = [&](char* buf, int n) {
      return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(recv(fd, buf, n, 0));
    };
    auto write_all = [&](const std::string& s) {
      std::size_t done = 0;
      while (done < s.size()) {
        const int n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                          : static_cast<int>(send(fd, s.data() + done, s.size() - done, 0));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    static const std::string kBody = R"({"orderId":77,"status":"PLACED"})";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                              std::string(closing_ ? "Connection: close\r\n" : "") +
                              "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
                              kBody;
    std::string pending;
    char buf[16384];
    for (;;) {
      // One request: its head, then as many body bytes as Content-Length says.
      std::size_t head_end;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        const int n = read_some(buf, sizeof buf);
        if (n <= 0) goto done;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t body = 0;
      for (std::size_t at = 0; at < head_end;) {
        const std::size_t eol = pending.find("\r\n", at);
        const std::string line = pending.substr(at, eol - at);
        if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
          body = std::stoul(line.substr(15));
        at = eol + 2;
      }
      while (pending.size() < head_end + 4 + body) {
        const int n = read_some(buf, sizeof buf);
        if (n <= 0) goto done;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      pending.erase(0, head_end + 4 + body);
      if (!write_all(reply) || closing_) break;
    }
  done:
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    finish(fd);
  }

  void finish(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  bool closing_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

const kv::fake::SelfSignedTls& identity() {
  static const kv::fake::SelfSignedTls id;
  return id;
}

// A broker as a connect leaves it, aimed at a fresh server; `tls` picks the transport.
struct Rig {
  Rig(bool tls, bool closing) : server(tls ? identity().server_context() : nullptr, closing) {
    signal(SIGPIPE, SIG_IGN);  // a server thread may write to a connection the client closed
    kv::HttpAgentOptions options;
    if (tls) options.extra_ca_pem = identity().cert_pem();
    broker = std::make_shared<kv::DxTradeBroker>(
        server.base_url(), std::make_unique<kv::HttpAgent>(options), "csrf-token",
        "0f8fad5b-d9cb-469f-a165-70867728950e", kv::CookieJar{{"sid", "session"}},
        std::string("ACC1"), std::nullopt);
  }
  LoopbackServer server;
  std::shared_ptr<kv::DxTradeBroker> broker;
};

void place(benchmark::State& state, const kv::DxTradeBroker& broker) {
  auto r =
      broker.place_order("AAPL", "BUY", "LIMIT", 100, 150.25, "DAY", std::nullopt, std::nullopt);
  if (!r) state.SkipWithError(r.error().message.c_str());
}

void BM_PlaceOrder(benchmark::State& state, bool tls, bool closing) {
  Rig rig(tls, closing);
  // The connect's own requests leave a connection open; the first order finds it (the reply is
  // no list of symbols, but the connection stays).
  (void)rig.broker->search_symbols("AA");
  const int before = rig.server.connections();
  for (auto _ : state) place(state, *rig.broker);
  state.counters["connections/order"] =
      benchmark::Counter(rig.server.connections() - before, benchmark::Counter::kAvgIterations);
}

void BM_CancelOrder(benchmark::State& state, bool tls) {
  Rig rig(tls, false);
  (void)rig.broker->search_symbols("AA");
  for (auto _ : state) {
    auto r = rig.broker->cancel_order("ACC1", "5001");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_PlaceOrder, plain_http, false, false)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceOrder, tls, true, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Each request on a new connection: the cost of a connection (and of its handshake) as such.
BENCHMARK_CAPTURE(BM_PlaceOrder, plain_http_new_connections, false, true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceOrder, tls_new_connections, true, true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CancelOrder, plain_http, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CancelOrder, tls, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Placing an order (pre-check, then the order) and cancelling one through DxTradeBroker on
// loopback, over plain HTTP and over TLS side by side. The TLS server's certificate is made here,
// in memory, and trusted by this program's agents alone; the system's roots stay trusted as well,
// as in the real program, so a new TLS connection pays for reading them. The orders' diagnostic
// lines go to standard error: run it as `order_tls_bench 2>/dev/null`.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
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

namespace {

// A self-signed certificate for 127.0.0.1 and its key, both PEM.
struct Identity {
  std::string cert_pem;
  std::string key_pem;
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Identity make_identity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("no key or certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_subject_key_identifier, "hash"},
                            std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension refused");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  Identity id;
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  id.cert_pem = bio_text(out);
  BIO_free(out);
  out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.key_pem = bio_text(out);
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

// An HTTP/1.1 server on 127.0.0.1 that answers every request with one small JSON reply, in plain
// text or (given an identity) over TLS; a thread per connection. `closing`: every reply ends its
// connection ("Connection: close"), as when a connection has gone idle between two orders.
class LoopbackServer {
 public:
  LoopbackServer(const Identity* tls, bool closing) : closing_(closing) {
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      BIO* in = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
      X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
      BIO_free(in);
      in = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
      EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
      BIO_free(in);
      if (!cert || !key || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
          SSL_CTX_use_PrivateKey(ctx_, key) != 1)
        throw std::runtime_error("server identity refused");
      X509_free(cert);
      EVP_PKEY_free(key);
    }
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
    if (ctx_) SSL_CTX_free(ctx_);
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

const Identity& identity() {
  static const Identity id = make_identity();
  return id;
}

// A broker as a connect leaves it, aimed at a fresh server; `tls` picks the transport.
struct Rig {
  Rig(bool tls, bool closing) : server(tls ? &identity() : nullptr, closing) {
    signal(SIGPIPE, SIG_IGN);  // a server thread may write to a connection the client closed
    kv::HttpAgentOptions options;
    if (tls) options.extra_ca_pem = identity().cert_pem;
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

// Requests that must not be sent twice (follow_redirects false: placing, cancelling, closing) on
// the connection an earlier request left open: the transport's own repetition after a dropped
// connection is stopped and reported as a request that may have acted, while a connection the
// server closed before they were sent is not used.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dxtrade/http_agent.hpp"
#include "fake_dxtrade.hpp"
#include "self_signed_tls.hpp"

namespace kv {
namespace {

using fake::FakeDxtrade;
using fake::FakeReply;
using namespace std::chrono_literals;

HttpRequest request(std::string method, std::string url, std::string body, bool once) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body_kind = body.empty() ? BodyKind::None : BodyKind::Json;
  r.body = std::move(body);
  r.follow_redirects = !once;
  return r;
}

// The server reads the whole request (it may have acted on it) and closes without a reply.
TEST(SendOnce, ARequestThatMustNotRepeatGoesOutOnceWhenItsConnectionDrops) {
  struct Case {
    std::string name;
    std::string method;
    std::string body;
    bool once;
    bool warm;  // an earlier request left a connection open
    std::size_t sent;
  };
  const std::vector<Case> cases = {
      {"order on the open connection", "POST", R"({"quantity":1})", true, true, 1},
      {"cancel without a body on the open connection", "DELETE", "", true, true, 1},
      {"order on a new connection", "POST", R"({"quantity":1})", true, false, 1},
      // Control: an ordinary request is sent again by the transport, on a new connection.
      {"ordinary request on the open connection", "POST", R"({"quantity":1})", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade server;
    server.route("GET", "/warm", FakeReply{200, {}, "ok"});
    FakeReply dropped;
    dropped.drop = true;
    server.route(c.method, "/book", dropped);
    HttpAgent agent;
    int open = -1;
    if (c.warm) {
      ASSERT_TRUE(agent.send(request("GET", server.base_url() + "/warm", "", false)));
      open = server.requests().back().connection;
    }
    auto reply = agent.send(request(c.method, server.base_url() + "/book", c.body, c.once));
    ASSERT_FALSE(reply);
    const auto sent = server.requests_to("/book");
    ASSERT_EQ(sent.size(), c.sent);
    EXPECT_EQ(sent[0].body, c.body);
    if (c.warm) {
      EXPECT_EQ(sent[0].connection, open) << "no connection of its own";
    }
    if (!c.once) continue;
    const HttpError& e = reply.error();
    EXPECT_FALSE(e.reply);
    EXPECT_TRUE(e.unanswered);
    EXPECT_TRUE(e.closed);
    EXPECT_FALSE(e.cut);
    EXPECT_EQ(e.text(), "Empty reply from server");
    // The agent goes on working, on a connection of its own.
    server.route("GET", "/after", FakeReply{200, {}, "after"});
    auto after = agent.send(request("GET", server.base_url() + "/after", "", false));
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->body, "after");
  }
}

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers each connection's first request with `reply` (200 by default) and closes it without
// saying so (no "Connection: close"), as a server does with a connection left idle too long; over
// TLS (given a context) it sends the close alert first.
class ClosingServer {
 public:
  explicit ClosingServer(SSL_CTX* tls = nullptr, std::string_view reply = kOk)
      : tls_(tls), reply_(reply) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ClosingServer() {
    shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
    thread_.join();
    close(fd_);
  }
  std::string base_url() const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
  }
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int closed() const { return closed_; }

 private:
  void run() {
    for (;;) {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      SSL* ssl = nullptr;
      if (tls_) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, conn);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          close(conn);
          continue;
        }
      }
      std::string got;
      char buf[4096];
      auto complete = [&] {
        const auto head = got.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        std::size_t body = 0;
        if (auto at = got.find("Content-Length: "); at != std::string::npos && at < head)
          body = std::stoul(got.substr(at + 16));
        return got.size() >= head + 4 + body;
      };
      while (!complete()) {
        pollfd p{conn, POLLIN, 0};
        if ((!ssl || SSL_pending(ssl) == 0) && poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ssl ? SSL_read(ssl, buf, sizeof buf) : recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      if (complete()) {
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(got.substr(0, got.find("\r\n")));
        }
        if (ssl)
          SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
        else
          (void)!send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      if (ssl) {
        SSL_shutdown(ssl);  // the close alert, then the close
        SSL_free(ssl);
      }
      close(conn);
      ++closed_;
    }
  }

  SSL_CTX* tls_ = nullptr;
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<int> closed_{0};
};

// A connection its server closed while it was idle is not used, also over TLS, where the close
// alert waiting on it makes the transport take it for a live one: the request is sent, and
// placed, once, instead of failing as one that may have been placed.
TEST(SendOnce, AConnectionTheServerClosedMeanwhileIsNotUsed) {
  const fake::SelfSignedTls identity;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    ClosingServer server(tls ? identity.server_context() : nullptr);
    HttpAgent agent(HttpAgentOptions{.extra_ca_pem = tls ? identity.cert_pem() : ""});
    auto warm = agent.send(request("GET", server.base_url() + "/warm", "", false));
    ASSERT_TRUE(warm) << warm.error().text();
    for (int i = 0; i < 200 && server.closed() < 1; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.closed(), 1);
    std::this_thread::sleep_for(20ms);  // the close reaches the client's end
    auto reply = agent.send(request("POST", server.base_url() + "/book", R"({"q":1})", true));
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->body, "ok");
    EXPECT_EQ(server.request_lines(),
              (std::vector<std::string>{"GET /warm HTTP/1.1", "POST /book HTTP/1.1"}));
  }
}

// A server that had the whole request and answered with what cannot be read may have acted on
// it: the request fails as one that may have, not as a plain error that invites sending it again.
TEST(SendOnce, AnUnreadableReplyToARequestThatWentOutLeavesItsOutcomeUnknown) {
  struct Case {
    std::string name;
    std::string reply;
    bool cut;  // part of a head came
  };
  const std::vector<Case> cases = {
      {"a head line without a colon", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nbroken\r\n\r\nok",
       true},
      {"no HTTP at all", "booked\r\n\r\n", false},
      {"a body that is not the encoding its head names",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nbooke", true},
      {"a head too long to hold",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200'000, 'a') +
           "\r\nContent-Length: 2\r\n\r\nok",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClosingServer server(nullptr, c.reply);
    HttpAgent agent;
    auto reply = agent.send(request("POST", server.base_url() + "/book", R"({"q":1})", true));
    ASSERT_FALSE(reply);
    const HttpError& e = reply.error();
    EXPECT_FALSE(e.reply);
    EXPECT_TRUE(e.unanswered) << e.text();
    EXPECT_TRUE(e.closed) << e.text();
    EXPECT_EQ(e.cut, c.cut) << e.text();
    EXPECT_EQ(server.request_lines(), std::vector<std::string>{"POST /book HTTP/1.1"});
  }
}

}  // namespace
}  // namespace kv

// TLS is verified on both the HTTP side and the push channel: a server with a certificate that no
// trusted root signed is refused. The server is `openssl s_server` on 127.0.0.1 with a throw-away
// self-signed certificate, answering a GET with the whole reply kept in the file of that name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dxtrade/http_agent.hpp"
#include "dxtrade/push_socket.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Binding with port zero makes the kernel pick a free loopback port, which is read back and
// released so s_server or the plain listener can bind it later.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A connect that succeeds shows that something now listens on the port; SetUp polls this until
// s_server is up.
bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class SelfSignedServer : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run side by side from sharing
    // certificate and reply files.
    dir_ = fs::temp_directory_path() / ("kv-tls-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
    std::ifstream in(cert);
    std::stringstream text;
    text << in.rdbuf();
    cert_pem_ = text.str();
    port_ = free_port();
    http_port_ = free_port();
    // s_server -HTTP answers a GET with the file named by the path, so each file holds a whole raw
    // reply. to-http and to-ws point at plain ports on http_port_, to-wss points back at this TLS
    // port.
    std::ofstream(dir_ / "to-http")
        << "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" << http_port_
        << "/landing\r\nContent-Length: 0\r\n\r\n";
    std::ofstream(dir_ / "to-ws") << "HTTP/1.1 307 Temporary Redirect\r\nLocation: ws://127.0.0.1:"
                                  << http_port_ << "/landing\r\nContent-Length: 0\r\n\r\n";
    std::ofstream(dir_ / "to-wss") << "HTTP/1.1 302 Found\r\nLocation: wss://127.0.0.1:" << port_
                                   << "/declined\r\nContent-Length: 0\r\n\r\n";
    // This is where the to-wss redirect lands, so a followed wss redirect ends in a 403.
    std::ofstream(dir_ / "declined") << "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    pid_ = fork();
    if (pid_ == 0) {
      // The child moves into the directory so s_server finds the reply files by relative path; 126
      // and 127 mark a failed chdir or exec.
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", 0);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string accept = "127.0.0.1:" + std::to_string(port_);
      execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
             cert.c_str(), "-key", key.c_str(), "-HTTP", static_cast<char*>(nullptr));
      _exit(127);
    }
    // This waits up to 100 × 50 ms, about 5 s, for s_server to accept connections.
    for (int i = 0; i < 100 && !port_open(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port_open(port_)) << "s_server did not start";
  }
  void TearDown() override {
    // SIGTERM stops s_server and waitpid reaps it before its files are removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // A plain listener on http_port_, where the downgrading redirects point: a connection would
  // wait in its backlog. -1 when the port cannot be taken.
  int plain_listener() const {
    // The listener never accepts, so a client that connected would sit in its backlog, and poll
    // would report the socket readable; the tests expect poll to time out instead.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(http_port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  fs::path dir_;
  std::string cert_pem_;
  int port_ = 0;
  int http_port_ = 0;  // where the to-http and to-ws replies point
  pid_t pid_ = -1;
};

TEST_F(SelfSignedServer, HttpAgentRefusesTheCertificate) {
  // No extra root is given, so the self-signed certificate cannot be verified and the send fails
  // before any reply.
  HttpAgent agent;
  HttpRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(port_) + "/";
  auto reply = agent.send(r);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().reply);
  EXPECT_NE(reply.error().text().find("certificate"), std::string::npos) << reply.error().text();
}

TEST_F(SelfSignedServer, HttpAgentNeverFollowsARedirectFromHttpsToHttp) {
  const int listener = plain_listener();
  ASSERT_GE(listener, 0) << "no listener on port " << http_port_;

  HttpAgentOptions options;
  // With the certificate trusted, the https hop succeeds, so the failure can only come from the
  // redirect check. The 3 s limit bounds the wait if the plain host were contacted and never
  // answered.
  options.request_timeout = std::chrono::seconds(3);
  options.extra_ca_pem = cert_pem_;
  HttpAgent agent(options);
  HttpRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(port_) + "/to-http";
  auto reply = agent.send(r);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text().find("Redirect refused"), std::string::npos)
      << reply.error().text();
  EXPECT_NE(reply.error().text().find("from https to plain http"), std::string::npos)
      << reply.error().text();
  pollfd waiting{listener, POLLIN, 0};
  // A zero from poll means nothing connected to the plain port in 200 ms, so the redirect was
  // refused before any contact.
  EXPECT_EQ(poll(&waiting, 1, 200), 0) << "the plain http host was contacted";
  close(listener);
}

TEST_F(SelfSignedServer, PushSocketRefusesTheCertificateUnlessItsRootIsTrusted) {
  PushConnectRequest r;
  r.url = "wss://127.0.0.1:" + std::to_string(port_) + "/client/connector";
  r.headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
               {"Connection", "Upgrade"},
               {"Upgrade", "websocket"},
               {"Sec-WebSocket-Version", "13"},
               {"Sec-WebSocket-Key", ""}};
  // The first attempt has no extra root and must fail during the TLS handshake.
  auto refused = PushSocket::connect(r);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("TLS error: ")) << refused.error();
  EXPECT_NE(refused.error().find("certificate verify failed"), std::string::npos)
      << refused.error();

  // With the certificate as a trusted root the TLS handshake passes (host name checked against
  // the IP address); the plain HTTP server behind it then declines the upgrade.
  r.extra_ca_pem = cert_pem_;
  // Past TLS, s_server answers as a plain HTTP server, so the upgrade is declined with an HTTP
  // error.
  auto past_tls = PushSocket::connect(r);
  ASSERT_FALSE(past_tls);
  EXPECT_TRUE(past_tls.error().starts_with("HTTP error: ")) << past_tls.error();
}

TEST_F(SelfSignedServer, PushSocketNeverFollowsARedirectFromWssToWs) {
  const int listener = plain_listener();
  ASSERT_GE(listener, 0) << "no listener on port " << http_port_;

  const std::string origin = "wss://127.0.0.1:" + std::to_string(port_);
  const std::string plain = "ws://127.0.0.1:" + std::to_string(http_port_) + "/landing";
  auto request = [&](const std::string& path) {
    PushConnectRequest r;
    r.url = origin + path;
    // The cookie is among the headers that a followed downgrade would carry to the plain host.
    r.headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                 {"Cookie", "sid=secret"},
                 {"Connection", "Upgrade"},
                 {"Upgrade", "websocket"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", ""}};
    // A followed redirect would wait in the listener's backlog for a reply, so the long timeout
    // keeps such an attempt open long enough for poll to see it.
    r.connect_timeout = std::chrono::seconds(10);  // a followed downgrade waits for a reply
    r.extra_ca_pem = cert_pem_;
    return r;
  };
  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/to-http", "HTTP error: Redirect refused: 302 from " + origin +
                       "/to-http leads from wss to plain ws (" + plain + ")"},
      {"/to-ws", "HTTP error: Redirect refused: 307 from " + origin +
                     "/to-ws leads from wss to plain ws (" + plain + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refused = PushSocket::connect(request(c.path));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.want);
  }
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 200), 0) << "the plain ws host was contacted";
  close(listener);

  // A redirect that stays on wss is followed: the upgrade then fails where it landed.
  auto followed = PushSocket::connect(request("/to-wss"));
  ASSERT_FALSE(followed);
  EXPECT_EQ(followed.error(), "HTTP error: 403 Forbidden");
}

}  // namespace
}  // namespace kv

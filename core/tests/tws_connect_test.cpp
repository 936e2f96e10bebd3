// Connecting to a fake gateway on 127.0.0.1: the exact handshake bytes, START_API, and the texts
// of every way a connect can be refused.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tws_test_support.hpp"

namespace kv::tws {
namespace {

using fake::FakeTws;
using fake::FakeTwsOptions;
using fake::HandshakeMode;
using testing::connect_to;
using testing::short_limits;

// The fake is seeded with two accounts and next id 530, and the client connects with 2001, which
// must show up as the third field of the START_API frame below. Everything the client then reports
// comes from the fake's handshake replies.
TEST(TwsConnect, SendsHelloAndStartApiThenReportsTheSession) {
  FakeTwsOptions options;
  options.accounts = {"DU111", "U222"};
  options.next_valid_id = 530;
  FakeTws fake(options);
  auto client = connect_to(fake, 2001);
  ASSERT_TRUE(client);

  // The length argument keeps the embedded NULs, which the plain C-string constructor would stop
  // at. The 17 bytes are "API" and a NUL, then a 4-byte big-endian length of 9, then the 9 bytes
  // "v100..176" naming the accepted version range.
  const std::string expected_hello("API\0\0\0\0\x09v100..176", 17);
  EXPECT_EQ(fake.hello_bytes(), expected_hello);

  auto start = fake.wait_for_request(71);
  ASSERT_TRUE(start);
  // START_API as decoded fields: message id 71, version 2, the client id as text, and an empty
  // last field.
  EXPECT_EQ(start->fields, (std::vector<std::string>{"71", "2", "2001", ""}));
  // Framing check: "71\0" (3) + "2\0" (2) + "2001\0" (5) + "\0" (1) gives the 4-byte big-endian
  // length 11 (0x0b), so the whole frame is 4 + 11 = 15 bytes, and every field ends with its own
  // NUL.
  EXPECT_EQ(FakeTws::frame(start->fields), std::string("\0\0\0\x0b"
                                                       "71\0"
                                                       "2\0"
                                                       "2001\0\0",
                                                       15));

  // 176 is the top of the advertised range. The connection time is not set in the options, so it
  // comes from the fake's defaults.
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20250425 15:23:54 EST");
  EXPECT_EQ(client->managed_accounts().value(), (std::vector<std::string>{"DU111", "U222"}));
  // next_order_id hands out the seeded id and advances on each call: 530 first, then 531.
  EXPECT_EQ(client->next_order_id(), 530);
  EXPECT_EQ(client->next_order_id(), 531);
}

TEST(TwsConnect, AcceptsTheAccountListAfterTheNextId) {
  // Gateways do not promise an order for the account list and the next id.
  FakeTwsOptions options;
  // NoAccounts leaves the account list out of the handshake. The handler below supplies it only
  // after request 71 or 17 arrives, so it lands after the next valid id. Connect must keep waiting
  // for it; the stalled-handshake test shows connect fails when it never comes.
  options.mode = HandshakeMode::NoAccounts;
  options.next_valid_id = 9;
  FakeTws fake(options);
  fake.on_request([](const fake::TwsRequest& r, FakeTws& f) {
    // The trailing comma in "DU1,DU2," must not produce an empty third account.
    if (r.msg_id == 71 || r.msg_id == 17) f.push({"15", "1", "DU1,DU2,"});
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->managed_accounts().value(), (std::vector<std::string>{"DU1", "DU2"}));
  EXPECT_EQ(client->next_order_id(), 9);
}

TEST(TwsConnect, PassesOverEarlyFramesAndKeepsWhatFollowsTheHandshake) {
  FakeTwsOptions options;
  options.accounts = {"DU1"};
  // Frames ahead of the two-field version reply are not the reply.
  options.before_version = {{"14", "1", "7", "1", "news first"}, {"1"}};
  // Bytes read together with the next valid id belong to the session, not to the handshake.
  options.after_next_id = {{"9", "1", "77"}, {"15", "1", "DU1,DU2"}};
  // before_version makes the client skip two unrelated frames before the version reply.
  // after_next_id sends frames that arrive together with the next valid id; they must be handled
  // as session traffic, not dropped.
  FakeTws fake(options);
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20250425 15:23:54 EST");
  // Asking for the accounts now gets the gateway's answer to that request, so the id shows that
  // the frames behind the handshake were read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Every call in the condition consumes an order id. Once the session reader applies the "9|1|77"
  // frame, the call that returns 77 ends the loop. The next call therefore returns 78, which
  // proves the frames behind the handshake were read.
  while (client->next_order_id() < 77 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(client->next_order_id(), 78);
}

TEST(TwsConnect, OversizedFrameDuringTheHandshakeIsRefused) {
  FakeTwsOptions options;
  // The four raw bytes read as a big-endian length of 0x01000000 (16,777,216) with only four body
  // bytes after them. The client must refuse from the length alone, not wait for a body of that
  // size.
  options.raw_before_version = std::string("\x01\0\0\0", 4) + "junk";  // beyond the 16 MiB cap
  FakeTws fake(options);
  auto result = TwsClient::connect(fake.address(), 5, short_limits());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("longer than 16 MiB"), std::string::npos)
      << result.error().text;
}

// Zero-initialised sin_port asks the kernel for any free loopback port. getsockname reads back the
// port it chose, and the socket is closed without ever listening, so a connect to that port is
// refused.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening: connecting is refused
  // sin_port is in network byte order, so it is converted back before use.
  return ntohs(addr.sin_port);
}

TEST(TwsConnect, ClosedPortIsRefused) {
  // The error text is checked for the system's "Connection refused" wording, so the socket error
  // has to reach the caller unchanged.
  auto result = TwsClient::connect("127.0.0.1:" + std::to_string(closed_port()), 1, short_limits());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("Connection refused"), std::string::npos)
      << result.error().text;
}

// One refusal scenario. name labels failures and becomes the test name. mode and server_version
// configure the fake. The error text must contain every string in must_contain and none in
// must_not_contain.
struct RefusalCase {
  const char* name;
  HandshakeMode mode;
  int server_version;
  std::vector<std::string> must_contain;
  std::vector<std::string> must_not_contain;
};

class TwsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TwsRefusal, GivesTheTextTheConnectorMatches) {
  const auto& c = GetParam();
  FakeTwsOptions options;
  options.mode = c.mode;
  options.server_version = c.server_version;
  FakeTws fake(options);
  // Every case must fail, and the distinctions live entirely in the error text.
  auto result = TwsClient::connect(fake.address(), 5, short_limits());
  ASSERT_FALSE(result) << c.name;
  for (const auto& text : c.must_contain) {
    EXPECT_NE(result.error().text.find(text), std::string::npos)
        << c.name << ": " << result.error().text;
  }
  for (const auto& text : c.must_not_contain) {
    EXPECT_EQ(result.error().text.find(text), std::string::npos)
        << c.name << ": " << result.error().text;
  }
}

// The cases tell a clean close (FIN, "failed to fill whole buffer") from a reset ("connection
// reset"), and never mix the two texts. A 326 rejection must add the code and the gateway's
// message to the end-of-stream text. When the socket stays open, it must not fall through to the
// timeout text "not finished". Version 175 is one below the required 176.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwsRefusal,
    ::testing::Values(
        RefusalCase{"fin after hello",
                    HandshakeMode::CloseAfterHello,
                    176,
                    {"failed to fill whole buffer"},
                    {"326", "connection reset"}},
        RefusalCase{"rst after hello",
                    HandshakeMode::ResetAfterHello,
                    176,
                    {"connection reset"},
                    {"fill whole buffer"}},
        RefusalCase{"error 326 then close",
                    HandshakeMode::Reject326,
                    176,
                    {"failed to fill whole buffer", "326",
                     "Unable to connect as the client id is already in use"},
                    {}},
        RefusalCase{"error 326 on a socket left open",
                    HandshakeMode::Reject326Open,
                    176,
                    {"failed to fill whole buffer", "326",
                     "Unable to connect as the client id is already in use"},
                    {"not finished"}},
        RefusalCase{"close after start",
                    HandshakeMode::CloseAfterStart,
                    176,
                    {"failed to fill whole buffer"},
                    {"326"}},
        RefusalCase{"old server",
                    HandshakeMode::Normal,
                    175,
                    {"TWS/IB Gateway too old (server version 175, need ≥ 176, i.e. TWS 10.19+)"},
                    {}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'. For example, "error 326 then close" becomes "error_326_then_close".
      std::string name = info.param.name;
      for (auto& ch : name) {
        // The cast to unsigned char matters because std::isalnum is undefined for negative char
        // values, such as the bytes of non-ASCII text.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(TwsConnect, StalledHandshakeEndsAtTheConnectLimit) {
  FakeTwsOptions options;
  // With NoAccounts and no request handler, the account list never arrives, so the handshake
  // cannot finish.
  options.mode = HandshakeMode::NoAccounts;
  FakeTws fake(options);
  auto settings = short_limits();
  // With a 300 ms limit, the check below allows generous slack (2 s) while still catching a
  // connect that ignores the limit.
  settings.connect_timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto result = TwsClient::connect(fake.address(), 5, settings);
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_NE(result.error().text.find("handshake not finished"), std::string::npos);
}

TEST(TwsConnect, UnusableAddressesSaySo) {
  // In order, these are: empty, no port, empty port, empty host, non-numeric port, port 0, a port
  // above 65535, an unbracketed IPv6 literal, and a host containing a space. Each must fail with
  // "invalid TWS address" before any connection is tried.
  for (const char* address : {"", "127.0.0.1", "127.0.0.1:", ":4002", "127.0.0.1:port",
                              "127.0.0.1:0", "127.0.0.1:70000", "::1:4002", "host name:4002"}) {
    auto result = TwsClient::connect(address, 1, short_limits());
    ASSERT_FALSE(result) << address;
    EXPECT_NE(result.error().text.find("invalid TWS address"), std::string::npos)
        << address << ": " << result.error().text;
  }
}

}  // namespace
}  // namespace kv::tws

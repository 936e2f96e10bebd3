// The push-channel WebSocket client against the loopback fake: handshake headers, reads with
// non-fatal time-outs, control frames, bounded close, refused and redirected upgrades.

#include <gtest/gtest.h>

#include <thread>

#include "dxtrade/push_socket.hpp"
#include "fake_dxtrade.hpp"

namespace kv {
namespace {

using fake::ClientFrame;
using fake::FakeDxtrade;
using fake::FakeReply;
using fake::WsPush;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds the upgrade request by hand, with the headers in the order the server should see them.
// The Sec-WebSocket-Key value is left empty here, yet the first test finds a 24-character key on
// the wire, so connect supplies its own.
PushConnectRequest request_for(const FakeDxtrade& server,
                               std::string path = "/client/connector?x=1",
                               std::string cookie = "sid=abc") {
  PushConnectRequest r;
  r.url = "ws://127.0.0.1:" + std::to_string(server.port()) + path;
  r.headers = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
               {"Cookie", std::move(cookie)},
               {"Origin", server.base_url()},
               {"Connection", "Upgrade"},
               {"Upgrade", "websocket"},
               {"Sec-WebSocket-Version", "13"},
               {"Sec-WebSocket-Key", ""}};
  return r;
}

// Records a non-fatal failure carrying the connect error text and returns nullptr, so each caller
// still has to ASSERT on the pointer before using it.
std::unique_ptr<PushSocket> open(const FakeDxtrade& server) {
  auto s = PushSocket::connect(request_for(server));
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? std::move(*s) : nullptr;
}

// Two connections to the same server let the test compare the keys of two separate upgrades.
TEST(PushSocket, UpgradeCarriesExactlyOurHeadersInOrderWithAFreshKey) {
  FakeDxtrade server;
  auto a = open(server);
  auto b = open(server);
  ASSERT_TRUE(a && b);
  auto reqs = server.requests_to("/client/connector");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/client/connector?x=1");
  // The names must match the request list exactly and in order, so the client may neither add,
  // drop nor reorder a header.
  EXPECT_EQ(reqs[0].header_names(),
            (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                      "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(reqs[0].header("Cookie"), "sid=abc");
  EXPECT_EQ(reqs[0].header("Connection"), "Upgrade");
  auto key_a = reqs[0].header("Sec-WebSocket-Key").value();
  auto key_b = reqs[1].header("Sec-WebSocket-Key").value();
  // A 24-character value ending in "==" is the base64 form of 16 bytes; the two keys must differ,
  // so the key is made fresh for each connect.
  EXPECT_EQ(key_a.size(), 24u);
  EXPECT_EQ(key_a.substr(22), "==");
  EXPECT_NE(key_a, key_b);
}

// An empty cookie string still produces exactly one Cookie header, with an empty value.
TEST(PushSocket, EmptyCookieIsStillSent) {
  FakeDxtrade server;
  auto s = PushSocket::connect(request_for(server, "/client/connector", ""));
  ASSERT_TRUE(s);
  auto req = server.requests_to("/client/connector").at(0);
  EXPECT_EQ(req.count("Cookie"), 1u);
  EXPECT_EQ(req.header("Cookie"), "");
}

TEST(PushSocket, ReadsMessagesAndSurfacesControlFrames) {
  FakeDxtrade server;
  // The script ignores its int argument and sends the same five frames on every session.
  server.ws_script([](int) {
    return std::vector<WsPush>{fake::ws_text("hello"),
                               {WsPush::Kind::Binary, "\x01\x02"},
                               {WsPush::Kind::Ping, "p"},
                               fake::ws_text("after ping"),
                               {WsPush::Kind::Close, ""}};
  });
  auto s = open(server);
  ASSERT_TRUE(s);
  s->set_read_timeout(3s);
  std::vector<std::pair<PushRead::Kind, std::string>> got;
  // Exactly five reads, one per scripted frame: the ping comes back as a read of its own, and the
  // text after it still arrives in order.
  for (int i = 0; i < 5; ++i) {
    auto r = s->read();
    got.emplace_back(r.kind, r.data);
  }
  using K = PushRead::Kind;
  EXPECT_EQ(got, (std::vector<std::pair<K, std::string>>{{K::Text, "hello"},
                                                         {K::Binary, "\x01\x02"},
                                                         {K::Ping, "p"},
                                                         {K::Text, "after ping"},
                                                         {K::Close, ""}}));
  // After the close the connection reads as failed, never hangs.
  auto start = Clock::now();
  // The read after the Close frame must report Failed within 4 s, even though the read time-out is
  // 3 s.
  EXPECT_EQ(s->read().kind, K::Failed);
  EXPECT_LT(Clock::now() - start, 4s);
}

TEST(PushSocket, TimeOutIsNotFatalAndPartialFramesSurvive) {
  FakeDxtrade server;
  auto s = open(server);
  ASSERT_TRUE(s);
  // With nothing pushed, the first read can only end by the 300 ms time-out; the 250 ms floor
  // leaves room for timer slack.
  s->set_read_timeout(300ms);
  auto start = Clock::now();
  EXPECT_EQ(s->read().kind, PushRead::Kind::TimedOut);
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_LT(Clock::now() - start, 3s);

  // Half a frame, a silence longer than the time-out, then the rest.
  std::string frame = fake::raw_ws_frame(0x1, "split across a time-out");
  // The frame is cut at byte 9, and the second part waits 800 ms, well past the 300 ms time-out.
  // So at least one read times out while half a frame is buffered, and the bytes already read must
  // not be lost.
  ASSERT_TRUE(server.push({WsPush::Kind::Raw, frame.substr(0, 9)}));
  ASSERT_TRUE(server.push({WsPush::Kind::Raw, frame.substr(9), 800ms}));
  int timeouts = 0;
  PushRead r;
  // At most 20 reads: enough to outlast the 800 ms gap several times over, and the loop cannot
  // spin forever if the frame never completes.
  for (int i = 0; i < 20; ++i) {
    r = s->read();
    if (r.kind != PushRead::Kind::TimedOut) break;
    ++timeouts;
  }
  EXPECT_GE(timeouts, 1);
  EXPECT_EQ(r.kind, PushRead::Kind::Text);
  EXPECT_EQ(r.data, "split across a time-out");
}

TEST(PushSocket, InvalidUtf8TextEndsTheConnectionWithinTheGrace) {
  FakeDxtrade server;
  server.ws_script([](int) {
    // A text frame whose payload is not valid UTF-8 is sent raw, so it gets past any checks the
    // fake's text helper would apply.
    return std::vector<WsPush>{{WsPush::Kind::Raw, fake::raw_ws_frame(0x1, "bad \xff text")}};
  });
  auto s = open(server);
  ASSERT_TRUE(s);
  s->set_read_timeout(5s);
  auto start = Clock::now();
  PushRead r;
  do {
    r = s->read();
  } while (r.kind == PushRead::Kind::TimedOut && Clock::now() - start < 10s);
  EXPECT_EQ(r.kind, PushRead::Kind::Failed);
  EXPECT_LT(Clock::now() - start, 4s);
}

TEST(PushSocket, CloseSendsAFrameWithoutCodeAndIsBounded) {
  {
    FakeDxtrade server;
    auto s = open(server);
    ASSERT_TRUE(s);
    s->close();
    // The close frame reaches the server asynchronously, so the test polls for up to 3 s before
    // inspecting it.
    ASSERT_TRUE(server.wait_until([&] { return !server.client_frames().empty(); }, 3s));
    auto f = server.client_frames().at(0);
    EXPECT_EQ(f.kind, ClientFrame::Kind::Close);
    // The client's close frame must carry no status code.
    EXPECT_FALSE(f.close_code);
  }
  {
    FakeDxtrade server;
    // The server stops reading client frames, so the client's close is never answered. close()
    // must then wait at least 1.5 s and still return within 3 s.
    server.ws_read_client(false);  // nobody answers our close
    auto s = open(server);
    ASSERT_TRUE(s);
    auto start = Clock::now();
    s->close();
    EXPECT_GE(Clock::now() - start, 1500ms);
    EXPECT_LT(Clock::now() - start, 3s);
  }
}

TEST(PushSocket, RefusedRedirectedAndUnreachable) {
  FakeDxtrade server;
  // Fixed replies for four paths: a refusal, a relative redirect, a redirect to itself, and later
  // a redirect to another server.
  server.route("GET", "/client/refused", FakeReply{403, {}, "no"});
  server.route("GET", "/client/moved",
               FakeReply{302, {{"Location", "/client/connector?moved=1"}}, ""});
  server.route("GET", "/client/loop", FakeReply{302, {{"Location", "/client/loop"}}, ""});

  auto refused = PushSocket::connect(request_for(server, "/client/refused"));
  ASSERT_FALSE(refused);
  // The error text is pinned exactly: the status code followed by its reason phrase.
  EXPECT_EQ(refused.error(), "HTTP error: 403 Forbidden");

  auto moved = PushSocket::connect(request_for(server, "/client/moved"));
  ASSERT_TRUE(moved) << moved.error();
  // The relative Location is resolved against the same server, and the cookie survives because the
  // origin does not change.
  auto landed = server.requests_to("/client/connector").at(0);
  EXPECT_EQ(landed.target, "/client/connector?moved=1");
  EXPECT_EQ(landed.header("Cookie"), "sid=abc");

  auto loop = PushSocket::connect(request_for(server, "/client/loop"));
  ASSERT_FALSE(loop);
  // A redirect loop gives up after the first request plus three redirects, so the self-redirecting
  // path is hit exactly four times.
  EXPECT_EQ(server.requests_to("/client/loop").size(), 4u);  // the first try and three redirects

  FakeDxtrade other;
  server.route("GET", "/client/away",
               FakeReply{302, {{"Location", other.base_url() + "/client/connector"}}, ""});
  auto away = PushSocket::connect(request_for(server, "/client/away"));
  ASSERT_TRUE(away) << away.error();
  auto there = other.requests_to("/client/connector").at(0);
  // On a redirect to another port, the Cookie header is left out and Host is rewritten to the new
  // server.
  EXPECT_FALSE(there.header("Cookie")) << "cookies stay with their origin";
  EXPECT_EQ(there.header("Host"), "127.0.0.1:" + std::to_string(other.port()));

  std::string gone_url;
  {
    // The server is destroyed at the end of this scope, so its port no longer accepts connections
    // when the test dials it.
    FakeDxtrade gone;
    gone_url = "ws://127.0.0.1:" + std::to_string(gone.port()) + "/client/connector";
  }
  PushConnectRequest r = request_for(server);
  r.url = gone_url;
  auto unreachable = PushSocket::connect(r);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("IO error: ")) << unreachable.error();

  // A wss address pointing at a plain server must fail during the TLS stage, not as an IO error.
  r.url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/client/connector";
  auto plain_as_tls = PushSocket::connect(r);
  ASSERT_FALSE(plain_as_tls);
  EXPECT_TRUE(plain_as_tls.error().starts_with("TLS error: ")) << plain_as_tls.error();

  // Any scheme other than ws or wss is rejected before a connection is made.
  r.url = "ftp://127.0.0.1/";
  EXPECT_TRUE(PushSocket::connect(r).error().starts_with("URL error: "));
}

}  // namespace
}  // namespace kv

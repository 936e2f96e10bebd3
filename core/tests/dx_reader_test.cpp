// The push reader thread: events in server order, heartbeats on silence, and how it ends.

#include <gtest/gtest.h>

#include <thread>

#include "dxtrade/broker.hpp"
#include "dxtrade/push_connect.hpp"
#include "fake_dxtrade.hpp"

namespace kv {
namespace {

using fake::ClientFrame;
using fake::envelope;
using fake::FakeDxtrade;
using fake::push_frame;
using fake::ws_text;
using fake::WsPush;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<PushSocket> open_push(const FakeDxtrade& server) {
  PushConnectRequest r;
  r.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/client/connector";
  r.headers = push_upgrade_headers(server.base_url(), "");
  auto s = PushSocket::connect(r);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? std::move(*s) : nullptr;
}

StreamStart start(const FakeDxtrade& server, std::chrono::milliseconds timeout = 300ms) {
  DxTradeBrokerStream stream(open_push(server), timeout);
  auto started = stream.start();
  EXPECT_TRUE(started);
  return std::move(*started);
}

bool is_heartbeat(const BrokerEvent& e) {
  return std::holds_alternative<BrokerEvent::Heartbeat>(e.payload);
}

bool closed_without_code(const FakeDxtrade& server, std::chrono::milliseconds within) {
  return server.wait_until(
      [&] {
        for (const auto& f : server.client_frames())
          if (f.kind == ClientFrame::Kind::Close && !f.close_code) return true;
        return false;
      },
      within);
}

const std::string kThreeEvents = push_frame(
    envelope("QUOTE", "null",
             R"([{"symbol":"A","bid":1.0},{"symbol":"B","bid":2.0},{"symbol":"C","bid":3.0}])"));

TEST(Reader, SilentServerGivesOnlyHeartbeats) {
  FakeDxtrade server;
  auto s = start(server);
  auto begin = Clock::now();
  for (int i = 0; i < 3; ++i) {
    auto got = s.events.recv_for(2s);
    ASSERT_EQ(got.status, RecvStatus::Item);
    EXPECT_TRUE(is_heartbeat(*got.item));
  }
  EXPECT_GE(Clock::now() - begin, 800ms);
}

TEST(Reader, EventsInServerOrderAndNonTextFramesIgnored) {
  FakeDxtrade server;
  server.ws_script([](int) {
    return std::vector<WsPush>{
        {WsPush::Kind::Binary, "bin"},
        {WsPush::Kind::Ping, "p"},
        ws_text("36|aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa|"),  // a tracking id: no event
        ws_text(kThreeEvents + "|" +
                push_frame(envelope("ACCOUNT_SWITCHED", "null", R"({"accountId":"X9"})")))};
  });
  auto s = start(server, 2s);
  std::vector<std::string> seen;
  while (seen.size() < 4) {
    auto got = s.events.recv_for(3s);
    ASSERT_EQ(got.status, RecvStatus::Item);
    ASSERT_FALSE(is_heartbeat(*got.item)) << "frames arrived within the time-out";
    if (auto* q = std::get_if<BrokerEvent::PriceUpdate>(&got.item->payload))
      seen.push_back(q->quote.symbol);
    else if (auto* sw = std::get_if<BrokerEvent::AccountSwitched>(&got.item->payload))
      seen.push_back("switched " + sw->account_id);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "switched X9"}));
}

// A frame of 10 MB of tiny unreadable pieces costs about what its size costs, not a parse
// failure or a line per piece: the orders behind it, in the same frame and in the next, show soon.
TEST(Reader, OrdersBehindTenMegabytesOfUnreadablePiecesShowSoon) {
  struct Case {
    const char* name;
    std::string_view piece;
  };
  const Case cases[] = {
      {"objects run together with the next prefix", "1|{}"},
      {"not JSON", "1|x|"},
      {"objects without a type", "1|{}|"},
  };
  auto order = [](const char* id) {
    return push_frame(envelope("ORDERS", R"("A-1")",
                               std::string(R"([{"orderId":")") + id + R"(","status":"WORKING"}])"));
  };
  // Room for a slow, loaded machine and the sanitizer build; a line or an exception per piece
  // takes many times longer.
  constexpr auto kBound = 8s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string junk;
    junk.reserve(10'000'100);
    while (junk.size() < 10'000'000) junk += c.piece;
    FakeDxtrade server;
    server.ws_script([&](int) {
      return std::vector<WsPush>{ws_text(junk + "|" + order("1")), ws_text(order("2"))};
    });
    auto s = start(server, 30s);
    const auto begin = Clock::now();
    std::vector<std::string> ids;
    while (ids.size() < 2) {
      auto got = s.events.recv_for(kBound);
      ASSERT_EQ(got.status, RecvStatus::Item) << "orders seen: " << ids.size();
      if (auto* o = std::get_if<BrokerEvent::Orders>(&got.item->payload)) {
        EXPECT_EQ(o->account_id, "A-1");
        for (const Order& order : o->orders) ids.push_back(order.orderId.value_or("?"));
      }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
    EXPECT_LT(Clock::now() - begin, kBound);
  }
}

TEST(Reader, EndsOnADroppedReceiverWithACloseFrameWithoutCode) {
  FakeDxtrade server;
  {
    auto s = start(server);
    ASSERT_EQ(s.events.recv_for(2s).status, RecvStatus::Item);
  }  // receiver released
  auto begin = Clock::now();
  EXPECT_TRUE(closed_without_code(server, 3s));
  EXPECT_LT(Clock::now() - begin, 2500ms) << "noticed at the next heartbeat";
}

// Keep-alives make no event, so no send would notice a released receiver, and they keep the
// read time-out from ever running out: the reader looks at its receiver at every frame.
TEST(Reader, KeepAlivesDoNotKeepAReleasedConnectionOpen) {
  for (WsPush::Kind kind : {WsPush::Kind::Ping, WsPush::Kind::Text, WsPush::Kind::Binary}) {
    SCOPED_TRACE(static_cast<int>(kind));
    FakeDxtrade server;
    server.ws_script([kind](int) {
      std::vector<WsPush> frames;
      const std::string data = kind == WsPush::Kind::Text ? "0|" : "k";  // a prefix, no message
      for (int i = 0; i < 200; ++i) frames.push_back({kind, data, 100ms});
      return frames;
    });
    auto s = std::make_unique<StreamStart>(start(server, 3s));
    std::this_thread::sleep_for(400ms);  // keep-alives are flowing
    s.reset();
    EXPECT_TRUE(closed_without_code(server, 2s));
    EXPECT_TRUE(server.wait_until([&] { return !server.ws_session_open(0); }, 2s));
  }
}

// The broker's disconnect fires the release: the reader ends at once, whatever the server does
// (silent, or busy with keep-alives), with the receiver still held, and says goodbye first.
TEST(Reader, AFiredReleaseEndsTheConnectionAtOnce) {
  for (bool keep_alives : {false, true}) {
    SCOPED_TRACE(keep_alives ? "keep-alives" : "silent");
    FakeDxtrade server;
    if (keep_alives) {
      server.ws_script([](int) {
        return std::vector<WsPush>(200, WsPush{WsPush::Kind::Ping, "k", 100ms});
      });
    }
    auto release = std::make_shared<PushRelease>();
    DxTradeBrokerStream stream(open_push(server), 30s, release);
    auto s = stream.start();
    ASSERT_TRUE(s);
    std::this_thread::sleep_for(300ms);  // the thread is inside its read
    const auto begin = Clock::now();
    release->fire();
    EXPECT_EQ(s->events.recv_for(3s).status, RecvStatus::Closed);
    EXPECT_LT(Clock::now() - begin, 2500ms);
    EXPECT_TRUE(closed_without_code(server, 1s));
    release->fire();  // again, with the socket gone: nothing happens
  }
  // Fired before the stream starts: the first read ends it.
  FakeDxtrade server;
  auto release = std::make_shared<PushRelease>();
  release->fire();
  DxTradeBrokerStream stream(open_push(server), 30s, release);
  auto s = stream.start();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->events.recv_for(3s).status, RecvStatus::Closed);
}

TEST(Reader, ThreeEventsWithTheReceiverGoneStopAtTheFirst) {
  FakeDxtrade server;
  auto s = std::make_unique<StreamStart>(start(server, 30s));
  s.reset();
  ASSERT_TRUE(server.push(ws_text(kThreeEvents)));
  EXPECT_TRUE(closed_without_code(server, 3s));
}

TEST(Reader, ServerCloseEndsTheThreadWithoutFurtherEvents) {
  FakeDxtrade server;
  server.ws_script([](int) { return std::vector<WsPush>{{WsPush::Kind::Close, ""}}; });
  auto s = start(server, 300ms);
  // The thread ends and releases its sender: the channel reads as closed, never as a heartbeat.
  auto got = s.events.recv_for(4s);
  EXPECT_EQ(got.status, RecvStatus::Closed);
}

TEST(Reader, ConnectionAlreadyGoneEndsAtTheFirstRead) {
  FakeDxtrade server;
  auto socket = open_push(server);
  ASSERT_TRUE(server.push({WsPush::Kind::Drop, ""}));
  ASSERT_TRUE(server.wait_until([&] { return !server.ws_session_open(0); }, 2s));
  DxTradeBrokerStream stream(std::move(socket), 300ms);
  auto s = stream.start();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->events.recv_for(4s).status, RecvStatus::Closed);
}

// With the real 5-second read time-out, an end of the connection in the middle of a read ends the
// thread (its sender goes, the channel reads closed) well before the next heartbeat would.
TEST(Reader, CloseFrameOrLostSocketEndsTheThreadWithinThreeSeconds) {
  struct Case {
    const char* name;
    WsPush::Kind kind;
    bool server_reads;  // false: the client's reply to a close frame goes unanswered
  };
  const Case cases[] = {
      {"close frame", WsPush::Kind::Close, true},
      {"close frame, reply unanswered", WsPush::Kind::Close, false},
      {"connection dropped", WsPush::Kind::Drop, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade server;
    server.ws_read_client(c.server_reads);
    DxTradeBrokerStream stream(open_push(server));
    auto s = stream.start();
    ASSERT_TRUE(s);
    std::this_thread::sleep_for(300ms);  // the thread is inside its read
    auto begin = Clock::now();
    ASSERT_TRUE(server.push({c.kind, ""}));
    EXPECT_EQ(s->events.recv_for(4s).status, RecvStatus::Closed);
    EXPECT_LT(Clock::now() - begin, 3s);
  }
}

TEST(Reader, RealHeartbeatIntervalIsFiveSeconds) {
  FakeDxtrade server;
  DxTradeBrokerStream stream(open_push(server));
  auto s = stream.start();
  ASSERT_TRUE(s);
  auto begin = Clock::now();
  auto got = s->events.recv_for(8s);
  ASSERT_EQ(got.status, RecvStatus::Item);
  EXPECT_TRUE(is_heartbeat(*got.item));
  EXPECT_GE(Clock::now() - begin, 4800ms);
  EXPECT_LT(Clock::now() - begin, 7000ms);
}

}  // namespace
}  // namespace kv

// The snapshot phase of the push connection: deadlines, the accounts tail, tracking ids and the
// ways the phase ends early.

#include <gtest/gtest.h>

#include "dxtrade/push_connect.hpp"
#include "fake_dxtrade.hpp"

namespace kv {
namespace {

using fake::envelope;
using fake::FakeDxtrade;
using fake::push_frame;
using fake::ws_text;
using fake::WsPush;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

const std::string kTrackA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kTrackB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

SnapshotTimings quick() { return {300ms, 1200ms, 400ms}; }

std::string accounts_frame(const std::string& current = "P1") {
  return push_frame(envelope("ACCOUNTS", "null",
                             R"({"availableAccounts":[{"id":")" + current +
                                 R"(","paperMoney":true}],"currentAccount":{"id":")" + current +
                                 R"(","paperMoney":true}})"));
}

std::string quote_frame(double bid) {
  return push_frame(
      envelope("QUOTE", "null", R"([{"symbol":"AAPL","bid":)" + std::to_string(bid) + "}]"));
}

std::string tracking_frame(const std::string& id) { return "36|" + id + "|"; }

// The deadlines count from the start of the snapshot phase, so bounds on them are measured from
// there: the connect and upgrade before it stretch on a busy machine and are no part of the rule.
// Only a bound that rests on the fake's own schedule, which starts during the call, is measured
// from the call.
struct Timed {
  Result<PushConnection> result;
  ms phase{};  // from the start of the snapshot phase to the return
  ms whole{};  // from the call to the return
};

Timed connect(FakeDxtrade& server, const std::string& cookie = "a=1",
              SnapshotTimings timings = quick()) {
  auto start = Clock::now();
  auto r = dxtrade_ws_connect(server.base_url(), cookie, timings);
  auto end = Clock::now();
  Timed t{std::move(r)};
  t.whole = std::chrono::duration_cast<ms>(end - start);
  if (t.result) t.phase = std::chrono::duration_cast<ms>(end - t.result->phase_start);
  return t;
}

TEST(Snapshot, SilentServerEndsAfterMainDeadlinePlusOneReadTimeOut) {
  FakeDxtrade server;
  auto t = connect(server);
  ASSERT_TRUE(t.result) << t.result.error().to_string();
  EXPECT_GE(t.phase, 1200ms) << "a read time-out ended the phase";
  EXPECT_LT(t.phase, 2500ms);  // 1200 + one 300 ms read, with room for a busy machine
  EXPECT_EQ(t.result->state.status, "Connected");
  EXPECT_FALSE(t.result->state.current_account);
  EXPECT_EQ(t.result->tracking_id, "");
  // The connection is handed back open.
  server.push(ws_text("later"));
  t.result->socket->set_read_timeout(2s);
  auto r = t.result->socket->read();
  EXPECT_EQ(r.kind, PushRead::Kind::Text);
  EXPECT_EQ(r.data, "later");
}

TEST(Snapshot, AccountsStartTheTailWhileOtherFramesKeepFlowing) {
  FakeDxtrade server;
  server.ws_script([](int) {
    std::vector<WsPush> frames{ws_text(accounts_frame())};
    for (int i = 0; i < 80; ++i) frames.push_back(ws_text(quote_frame(100 + i), 50ms));
    return frames;
  });
  // A main deadline far beyond the tail, so only the tail can end the phase in time.
  auto t = connect(server, "a=1", SnapshotTimings{300ms, 4000ms, 400ms});
  ASSERT_TRUE(t.result);
  EXPECT_GE(t.phase, 400ms);
  EXPECT_LT(t.phase, 2000ms) << "the accounts frame did not start the tail";
  ASSERT_TRUE(t.result->state.current_account);
  EXPECT_EQ(t.result->state.current_account->id, "P1");
  EXPECT_TRUE(t.result->state.quotes.contains("AAPL")) << "tail frames are applied";
}

TEST(Snapshot, LateAccountsCarryThePhasePastTheMainDeadline) {
  FakeDxtrade server;
  server.ws_script([](int) {
    std::vector<WsPush> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(ws_text(quote_frame(1 + i), 100ms));
    frames.push_back(ws_text(accounts_frame()));  // 1000 ms or more after the upgrade
    for (int i = 0; i < 60; ++i) frames.push_back(ws_text(quote_frame(50 + i), 50ms));
    return frames;
  });
  // A main deadline well after the accounts frame, so a slow machine still sees it in time, and a
  // tail that ends well after the main deadline.
  auto t = connect(server, "a=1", SnapshotTimings{300ms, 2000ms, 1500ms});
  ASSERT_TRUE(t.result);
  // The fake's schedule starts after the call did, so this bound holds from the call.
  EXPECT_GE(t.whole, 1000ms + 1500ms) << "the main deadline cut the tail short";
  EXPECT_LT(t.phase, 4500ms);
  EXPECT_TRUE(t.result->state.current_account);
}

TEST(Snapshot, FlowingFramesWithoutAccountsEndAtTheMainDeadline) {
  FakeDxtrade server;
  server.ws_script([](int) {
    std::vector<WsPush> frames;
    // Frames for far longer than the main deadline: only the deadline can end the phase in time.
    for (int i = 0; i < 100; ++i) frames.push_back(ws_text(quote_frame(i), 50ms));
    // An ACCOUNTS message whose body does not read is no accounts message.
    frames.insert(frames.begin(), ws_text(push_frame(envelope("ACCOUNTS", "null", "null"))));
    return frames;
  });
  auto t = connect(server);
  ASSERT_TRUE(t.result);
  EXPECT_GE(t.phase, 1200ms) << "the unreadable accounts message started the tail";
  EXPECT_LT(t.phase, 2500ms) << "the frames kept the phase past the main deadline";
  EXPECT_FALSE(t.result->state.current_account);
}

TEST(Snapshot, TrackingIds) {
  struct Case {
    std::vector<std::string> frames;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{tracking_frame(kTrackA), tracking_frame(kTrackB), accounts_frame()}, kTrackB},
      {{tracking_frame(kTrackA), accounts_frame(), tracking_frame(kTrackB)}, kTrackA},
      {{accounts_frame(), tracking_frame(kTrackB), tracking_frame(kTrackA)}, kTrackB},
      {{accounts_frame()}, ""},
  };
  for (const auto& c : cases) {
    FakeDxtrade server;
    server.ws_script([&](int) {
      std::vector<WsPush> frames;
      for (const auto& f : c.frames) frames.push_back(ws_text(f, 20ms));
      return frames;
    });
    auto t = connect(server);
    ASSERT_TRUE(t.result);
    EXPECT_EQ(t.result->tracking_id, c.want);
  }
}

TEST(Snapshot, CloseOrBrokenFrameEndsThePhaseAtOnceYetSucceeds) {
  // Deadlines far beyond the bound below: only the close or broken frame can end the phase in
  // time. After it the server stays connected and keeps sending, so a reader that let it pass
  // would go on collecting (and see the later accounts frame) until a deadline, 4 s or later.
  const SnapshotTimings slow{300ms, 6000ms, 4000ms};
  const WsPush handshake{WsPush::Kind::Close, ""};  // the server closes the connection too
  // A bare close frame, after which the server goes on sending as if nothing happened.
  const WsPush close{WsPush::Kind::Raw, fake::raw_ws_frame(0x8, "")};
  const WsPush broken{WsPush::Kind::Raw, fake::raw_ws_frame(0x1, "\xff\xfe")};  // bad UTF-8
  struct Case {
    std::string name;
    std::vector<WsPush> frames;
    bool accounts_seen;  // the snapshot keeps what came before the end
  };
  const std::vector<Case> cases = {
      {"close handshake first", {handshake}, false},
      {"close first", {close}, false},
      {"broken first", {broken}, false},
      {"close in the tail", {ws_text(accounts_frame()), close}, true},
      {"broken in the tail", {ws_text(accounts_frame()), broken}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade server;
    server.ws_read_client(false);  // the client's answering close frame goes unanswered
    server.ws_script([&](int) {
      std::vector<WsPush> frames = c.frames;
      frames.push_back(ws_text(accounts_frame("LATE"), 100ms));
      for (int i = 0; i < 80; ++i) frames.push_back(ws_text(quote_frame(i), 100ms));
      return frames;
    });
    auto t = connect(server, "a=1", slow);
    ASSERT_TRUE(t.result) << t.result.error().to_string();
    EXPECT_LT(t.phase, 3000ms) << "the phase ran on past the close or broken frame";
    EXPECT_EQ(t.result->state.status, "Connected");
    EXPECT_EQ(t.result->state.current_account.has_value(), c.accounts_seen);
    if (c.accounts_seen) {
      EXPECT_EQ(t.result->state.current_account->id, "P1");
    }
    EXPECT_FALSE(t.result->state.quotes.contains("AAPL"));
    EXPECT_EQ(t.result->tracking_id, "");
  }
}

TEST(Snapshot, HandshakeFailures) {
  FakeDxtrade server;
  auto bad_cookie = connect(server, "a=1\r\nX-Evil: 1");
  ASSERT_FALSE(bad_cookie.result);
  EXPECT_EQ(bad_cookie.result.error().kind, CoreError::Kind::WebSocket);
  EXPECT_TRUE(bad_cookie.result.error().message.starts_with("Failed to build WS request: "));
  EXPECT_EQ(bad_cookie.result.error().message.find("Evil"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());

  for (std::string base : {"127.0.0.1:1", "ftp://127.0.0.1:1"}) {
    auto r = dxtrade_ws_connect(base, "", quick());
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().kind, CoreError::Kind::WebSocket);
  }
}

TEST(Snapshot, RealTimingsAccountsFirstEndsAboutThreeSecondsLater) {
  FakeDxtrade server;
  server.ws_script([](int) {
    std::vector<WsPush> frames{ws_text(tracking_frame(kTrackA)), ws_text(accounts_frame())};
    for (int i = 0; i < 10; ++i) frames.push_back(ws_text(quote_frame(i), 500ms));
    return frames;
  });
  auto t = connect(server, "", SnapshotTimings{});
  ASSERT_TRUE(t.result);
  EXPECT_GE(t.phase, 3000ms);
  EXPECT_LT(t.phase, 5000ms);
  EXPECT_EQ(t.result->tracking_id, kTrackA);
  EXPECT_EQ(t.result->state.current_account->id, "P1");
}

}  // namespace
}  // namespace kv

// After a connect, every broker operation whose reply echoes the password (an order refused with
// the session's credentials in its text, a look-up failing with the request quoted, ...) returns
// and writes it as "****", in each form a reply carries it: as sent, JSON-escaped, HTML-escaped,
// percent-encoded. The push reader's lines hide it too, and so do the state's lines of what was
// pushed. Runs with the debug switch on, so that the lines written only then are checked as well.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/credentials.hpp"
#include "dx_connect_support.hpp"
#include "dxtrade/connect.hpp"
#include "echo_replies.hpp"
#include "fake_dxtrade_world.hpp"
#include "private_keyring_gtest.hpp"
#include "util/json_writer.hpp"

namespace kv {
namespace {

using fake::FakeDxtrade;
using fake::FakeDxtradeWorld;
using fake::FakeReply;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Before anything reads the switch: the debug-only lines quote replies as well.
const bool kDebugOn = ::setenv("KVTRADER_DEBUG", "1", 1) == 0;

const std::string& kPassword = fake::kEchoedPassword;
std::string leaked(std::string_view text) { return fake::leaked_echoed_password(text); }

std::string refusal(const std::string& form) { return fake::session_refusal("trader1", form); }
const std::string kHiddenRefusal = refusal("****");

class DxEchoedReplies : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDebugOn);
    auto saved = save_credentials("trader1", kPassword);
    ASSERT_TRUE(saved) << saved.error().to_string();
    fake::WorldSettings settings;
    settings.username = "trader1";
    settings.password = kPassword;
    world_ = std::make_unique<FakeDxtradeWorld>(server_, settings);
    Config config;
    config.broker.base_url = server_.base_url();
    CaptureStderr();
    result_ = dxtrade_connect(config, quick_connect_options());
    const std::string err = GetCapturedStderr();
    connected_ = result_.get_if<ConnectResult::Connected>();
    ASSERT_NE(connected_, nullptr) << err;
  }
  void TearDown() override {
    if (connected_) connected_->broker->disconnect();
  }

  const Broker& broker() const { return *connected_->broker; }

  FakeDxtrade server_;
  std::unique_ptr<FakeDxtradeWorld> world_;
  ConnectResult result_{ConnectResult::Failed{CoreError::Io("not connected")}};
  ConnectResult::Connected* connected_ = nullptr;
};

template <class T>
std::string text_of(const Result<T>& result) {
  if (!result) return result.error().to_string();
  if constexpr (std::is_same_v<T, std::string>)
    return *result;
  else
    return {};
}

TEST_F(DxEchoedReplies, EveryOperationHidesThePasswordItsReplyEchoes) {
  struct Route {
    const char* method;
    const char* path;
    int status;
  };
  struct Op {
    const char* name;
    std::vector<Route> routes;                       // each answered with the refusal
    std::function<std::string(const Broker&)> call;  // the text the operation returns
    std::string want;                                // in that text and standard error together
  };
  const std::vector<Op> ops = {
      {"order refused, its pre-check echoing too",
       {{"POST", "/api/prospectiveMetrics/orders/single", 200},
        {"POST", "/api/orders/single", 400}},
       [](const Broker& b) {
         return text_of(b.place_order("AAPL", "BUY", "LIMIT", 1, 150, "DAY", {}, {}));
       },
       "[order] pre-check response: " + kHiddenRefusal + "\n"},
      {"order accepted with the password in the reply",
       {{"POST", "/api/prospectiveMetrics/orders/single", 500},
        {"POST", "/api/orders/single", 200}},
       [](const Broker& b) {
         return text_of(b.place_order("AAPL", "SELL", "MARKET", 1, {}, "GTC", {}, {}));
       },
       kHiddenRefusal},
      {"cancel refused",
       {{"DELETE", "/api/orders/cancel", 400}},
       [](const Broker& b) { return text_of(b.cancel_order("ACC-PAPER", "5001")); },
       "/api/orders/cancel?accountId=ACC-PAPER&orderChainId=5001: " + kHiddenRefusal},
      {"close refused",
       {{"POST", "/api/positions/close", 409}},
       [](const Broker& b) { return text_of(b.close_position("AAPL-1", "AAPL")); },
       ": " + kHiddenRefusal},
      {"account switch refused",
       {{"POST", "/api/accounts/switch", 500}},
       [](const Broker& b) { return text_of(b.switch_account("ACC-PAPER")); },
       "[auth] switch_account got 500 for account ACC-PAPER: " + kHiddenRefusal + "\n"},
      {"symbol look-up",
       {{"GET", "/api/suggest", 500}},
       [](const Broker& b) { return text_of(b.search_symbols("AA")); },
       ": " + kHiddenRefusal},
      {"symbol look-up answered with no JSON",
       {{"GET", "/api/suggest", 200}},
       [](const Broker& b) { return text_of(b.search_symbols("AA")); },
       "Failed to read JSON"},
      {"instrument fetch",
       {{"GET", "/api/instruments/info", 502}},
       [](const Broker& b) { return text_of(b.fetch_instrument("AAPL")); },
       ": " + kHiddenRefusal},
      {"short locate issue",
       {{"POST", "/api/shortlocate/issue", 500}},
       [](const Broker& b) { return text_of(b.issue_short_locate("AAPL", 100)); },
       "[sls] issue failed: "},
      {"short locate accept and decline",
       {{"POST", "/api/shortlocate/accept", 500}, {"POST", "/api/shortlocate/decline", 500}},
       [](const Broker& b) {
         return text_of(b.accept_short_locate("L1")) + "\n" + text_of(b.decline_short_locate("L2"));
       },
       "Short locate decline failed: "},
      {"quote subscription",
       {{"PUT", "/api/instruments/subscribeInstrumentSymbols", 200},
        {"PUT", "/api/marketdata", 200}},
       [](const Broker& b) { return text_of(b.subscribe_quotes({"AAPL"})); },
       "[quotes] marketdata subscribe response: " + kHiddenRefusal + "\n"},
      {"order history",
       {{"POST", "/api/orders/historyToOrders", 500}},
       [](const Broker& b) { return text_of(b.request_order_history(0, 1)); },
       "[orders] historyToOrders failed: "},
  };
  for (const fake::EchoForm& form : fake::echo_forms(kPassword)) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + ", the password " + form.name);
      for (const Route& r : op.routes)
        server_.route(r.method, r.path, FakeReply{r.status, {}, refusal(form.text)});
      CaptureStderr();
      const std::string text = op.call(broker());
      const std::string err = GetCapturedStderr();
      EXPECT_NE((text + "\n" + err).find(op.want), std::string::npos) << text << "\n" << err;
      EXPECT_EQ(leaked(text), "") << text;
      EXPECT_EQ(leaked(err), "") << err;
    }
  }
}

// A web page instead of an order is quoted by its first 60 characters: the password is hidden
// before the cut, which would otherwise leave the start of it unknown to the scrubber.
TEST_F(DxEchoedReplies, AWebPageAnsweringAnOrderIsQuotedWithThePasswordHidden) {
  const std::string lead = "<p>Session of trader1 expired; you sent ";
  const std::string filler(53 - lead.size(), '.');
  for (const fake::EchoForm& form : fake::echo_forms(kPassword)) {
    SCOPED_TRACE(form.name);
    server_.route(
        "POST", "/api/orders/single",
        FakeReply{200, {{"Content-Type", "text/html"}}, lead + filler + form.text + "</p>"});
    CaptureStderr();
    auto placed = broker().place_order("AAPL", "BUY", "LIMIT", 1, 150, "DAY", {}, {});
    GetCapturedStderr();
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(),
              CoreError::Http("Unexpected reply: " + lead + filler + "****</p\u2026"));
  }
}

// A server error answering an order or a close is quoted by its first 60 characters before the
// warning that it may have acted: the password is hidden before the cut there too.
TEST_F(DxEchoedReplies, AServerErrorAnsweringAnOrderOrACloseIsQuotedWithThePasswordHidden) {
  const std::string lead = "Session of trader1 expired; you sent ";
  const std::string filler(53 - lead.size(), '.');
  struct Case {
    const char* name;
    const char* path;
    int status;
    std::function<Result<std::string>(const Broker&)> call;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"order", "/api/orders/single", 502,
       [](const Broker& b) { return b.place_order("AAPL", "BUY", "LIMIT", 1, 150, "DAY", {}, {}); },
       " — the order may have been placed; check the orders table before sending again"},
      {"close", "/api/positions/close", 503,
       [](const Broker& b) { return b.close_position("AAPL-1", "AAPL"); },
       " — the position may have been closed; check the positions table before closing again"},
  };
  for (const Case& c : cases) {
    for (const fake::EchoForm& form : fake::echo_forms(kPassword)) {
      SCOPED_TRACE(std::string(c.name) + ", the password " + form.name);
      server_.route("POST", c.path,
                    FakeReply{c.status, {}, lead + filler + form.text + " (retry)"});
      CaptureStderr();
      const Result<std::string> got = c.call(broker());
      const std::string err = GetCapturedStderr();
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(),
                CoreError::Http(fmt::format("HTTP {} from {}{}: {}{}**** (r\u2026{}", c.status,
                                            server_.base_url(), c.path, lead, filler, c.warning)));
      EXPECT_EQ(leaked(err), "") << err;
    }
  }
}

// The push reader's debug lines quote what it cannot read or does not know.
TEST_F(DxEchoedReplies, ThePushReadersLinesHideThePassword) {
  using namespace std::chrono_literals;
  auto started = connected_->stream->start();
  ASSERT_TRUE(started);
  CaptureStderr();
  ASSERT_TRUE(server_.push(fake::ws_text(fake::push_frame(
      fake::envelope("SESSION_ECHO", "null", json_escape_text(refusal(kPassword)))))));
  // A part its line quotes up to 200 characters: the cut falls inside the password.
  const std::string dots(195, '.');
  ASSERT_TRUE(server_.push(fake::ws_text(dots + kPassword)));
  // The order comes back as a push behind the echo: once it is read, so is the echo.
  auto placed = broker().place_order("MSFT", "BUY", "LIMIT", 10, 101.5, "DAY", {}, {});
  bool orders = false;
  for (int i = 0; i < 50 && !orders; ++i) {
    auto got = started->events.recv_for(200ms);
    orders = got.status == RecvStatus::Item && got.item->get_if<BrokerEvent::Orders>();
  }
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(placed) << placed.error().to_string();
  ASSERT_TRUE(orders) << err;
  EXPECT_NE(err.find("[ws] Unhandled message type=SESSION_ECHO body=\"" + kHiddenRefusal + "\"\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(fmt::format("[ws] Non-JSON frame part ({} chars): {}****\n",
                                 dots.size() + kPassword.size(), dots)),
            std::string::npos)
      << err;
  EXPECT_EQ(leaked(err), "") << err;
}

// The state's lines quote pushed data too (an instrument's symbol and fields). Applied away from
// the reader thread, as the screen applies them, they hide the password as the reader's lines do.
TEST_F(DxEchoedReplies, TheStateLinesOfPushedDataHideThePassword) {
  using namespace std::chrono_literals;
  auto started = connected_->stream->start();
  ASSERT_TRUE(started);
  for (const fake::EchoForm& form : fake::echo_forms(kPassword)) {
    SCOPED_TRACE(std::string("the password ") + form.name);
    const std::string text = json_escape_text(form.text);
    ASSERT_TRUE(server_.push(fake::ws_text(fake::push_frame(fake::envelope(
        "INSTRUMENTS", "null",
        R"([{"id":4711,"symbol":)" + text + R"(,"additionalFields":{"note":)" + text + "}}]")))));
    std::optional<BrokerEvent> instruments;
    for (int i = 0; i < 50 && !instruments; ++i) {
      auto got = started->events.recv_for(200ms);
      if (got.status == RecvStatus::Item && got.item->get_if<BrokerEvent::Instruments>())
        instruments = std::move(*got.item);
    }
    ASSERT_TRUE(instruments);
    CaptureStderr();
    connected_->state.apply(std::move(*instruments));
    const std::string err = GetCapturedStderr();
    EXPECT_NE(
        err.find(R"([state] INSTRUMENT sym=Some("****") additionalFields=Some({"note": "****"}))"
                 "\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(leaked(err), "") << err;
  }
}

}  // namespace
}  // namespace kv

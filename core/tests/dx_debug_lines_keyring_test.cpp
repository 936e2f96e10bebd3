// With the debug switch on: the connector's debug lines appear, and still no password, cookie
// value, CSRF token or login body reaches standard error.

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/credentials.hpp"
#include "dx_broker_support.hpp"
#include "dxtrade/connect.hpp"
#include "fake_dxtrade_world.hpp"
#include "model/debug.hpp"
#include "private_keyring_gtest.hpp"

namespace kv {
namespace {

using fake::FakeDxtrade;
using fake::FakeDxtradeWorld;
using fake::FakeReply;
using fake::WorldSettings;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace std::chrono_literals;

// The switch is read once, at first use: set it before anything asks.
const bool kDebugOn = [] {
  // The third argument 1 overwrites any KVTRADER_DEBUG value already in the environment, and
  // because the lambda initializes a namespace-scope constant it runs during static
  // initialization, before any test body can call debug_enabled().
  setenv("KVTRADER_DEBUG", "1", 1);
  return true;
}();

// The same short waits as quick_connect_options, but with a 1200 ms main deadline; the three
// snapshot durations are given positionally, so they follow the field order of the snapshot
// options.
DxConnectOptions quick() {
  DxConnectOptions o;
  o.snapshot = {300ms, 1200ms, 300ms};
  o.switch_pause = 50ms;
  return o;
}

// Matches only where a newline follows the text, so a line with extra trailing text fails; extra
// text before it on the same line would still match.
bool has_line(const std::string& err, const std::string& line) {
  return err.find(line + "\n") != std::string::npos;
}

TEST(DxDebugLines, ConnectAndOperationsPrintTheirLinesAndNoSecrets) {
  // debug_enabled() confirms that the switch set above was seen before any connector code read it.
  ASSERT_TRUE(kDebugOn && debug_enabled());
  FakeDxtrade server;
  WorldSettings s;
  s.csrf = kTestCsrf;
  s.password = "demo-password";
  FakeDxtradeWorld world(server, s);
  // A failing PUT pushes the connect onto its POST fallback, which is what the 'will retry with
  // POST' and 'POST response' lines below expect.
  server.route("PUT", "/api/userSettings", FakeReply{500, {}, "put broken"});
  ASSERT_TRUE(save_credentials("demo", "demo-password"));
  Config config;
  config.broker.base_url = server.base_url();

  // Only the connect is captured here, so err holds its lines alone; the broker calls below get a
  // capture of their own.
  CaptureStderr();
  auto result = dxtrade_connect(config, quick());
  auto* ok = result.get_if<ConnectResult::Connected>();
  std::string err = GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  const std::string url = server.base_url() + "/api/userSettings";
  EXPECT_TRUE(has_line(err, "[connect] default_stock_route=None")) << err;
  EXPECT_TRUE(
      has_line(err, "[connect] Setting missing stock route: PUT " + url +
                        R"( body={"settings":{"DEFAULT_ORDER_ROUTE_ACC-PAPER STOCK":"SMART"}})"))
      << err;
  EXPECT_TRUE(has_line(err, "[connect] userSettings PUT failed (will retry with POST): " + url +
                                ": status code 500"))
      << err;
  EXPECT_TRUE(has_line(err, R"([connect] userSettings POST response: {"status":"OK"})")) << err;
  // Since the POST fallback succeeded, nothing in the connect's output may carry a WARNING.
  EXPECT_EQ(err.find("WARNING"), std::string::npos);

  auto& broker = *ok->broker;
  CaptureStderr();
  ASSERT_TRUE(broker.subscribe_quotes({"AAPL"}));
  ASSERT_TRUE(broker.request_order_history(1, 2));
  ASSERT_TRUE(broker.place_order("AAPL", "BUY", "LIMIT", 1, 190.0, "DAY", {}, {}));
  // The 600-character issue reply comes back as only 500 'r's on the '[sls] issue response' line,
  // so that line cuts the reply at 500 characters.
  server.route("POST", "/api/shortlocate/issue", FakeReply{200, {}, std::string(600, 'r')});
  server.route("POST", "/api/shortlocate/accept", FakeReply{404, {}, "no such locate"});
  ASSERT_TRUE(broker.issue_short_locate("AAPL", 5));
  // The 404 makes accept_short_locate return false, and its failure line quotes the full URL
  // followed by ': status code 404'.
  EXPECT_FALSE(broker.accept_short_locate("7"));
  std::string ops = GetCapturedStderr();
  const std::string base = server.base_url();
  for (const std::string& line :
       {"[instruments] PUT " + base +
            R"(/api/instruments/subscribeInstrumentSymbols body={"instruments":["AAPL"]})",
        std::string("[instruments] subscribe response: {}"),
        "[quotes] PUT " + base +
            R"(/api/marketdata body={"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})",
        std::string("[quotes] marketdata subscribe response: {}"),
        "[orders] POST " + base + "/api/orders/historyToOrders?from=1&to=2",
        std::string("[orders] historyToOrders request accepted"),
        "[sls] POST " + base + "/api/shortlocate/issue?accountId=ACC-PAPER&symbol=AAPL&quantity=5",
        "[sls] issue response: " + std::string(500, 'r'),
        "[sls] POST " + base +
            "/api/shortlocate/accept?accountId=ACC-PAPER&shortLocateOrderId=7 (accept)",
        "[sls] accept failed: " + base +
            "/api/shortlocate/accept?accountId=ACC-PAPER&shortLocateOrderId=7: status code 404"})
    EXPECT_TRUE(has_line(ops, line)) << line << "\n---\n" << ops;

  // The stream's decoding lines run on the reader thread; let a few frames through.
  auto started = ok->stream->start();
  ASSERT_TRUE(started);
  CaptureStderr();
  world.set_current("ACC-PAPER");
  server.push(fake::ws_text(fake::push_frame(fake::envelope("ORDERS", "\"ACC-PAPER\"", "[]"))));
  // The result is not checked; the wait only gives the reader thread up to two seconds to decode
  // the ORDERS frame and write its lines into the capture.
  started->events.recv_for(2s);
  std::string stream_err = GetCapturedStderr();

  // All three captures are scanned: connect, operations and stream. A quoted "password" key would
  // mean the JSON login body was printed.
  for (const auto* text : {&err, &ops, &stream_err}) expect_no_secrets(*text);
  for (const auto* text : {&err, &ops, &stream_err})
    EXPECT_EQ(text->find("\"password\""), std::string::npos) << "login body leaked";
}

}  // namespace
}  // namespace kv

// An order, a cancel and a close refused by a DXtrade server with the session's password in the
// refusal ("Rejected; session of trader1 / ... expired"), after a real connect with the password
// in the private keyring: neither the status line, Order Entry, the drawn screen, standard error
// (the connector's lines and the cut status lines) nor the debug log holds it, in any form the
// reply carries it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_fixture_testlib.hpp"
#include "config/credentials.hpp"
#include "debug_log.hpp"
#include "dxtrade/connect.hpp"
#include "echo_replies.hpp"
#include "fake_dxtrade_world.hpp"
#include "order_table.hpp"
#include "popup_keys_testlib.hpp"
#include "private_keyring_gtest.hpp"
#include "process_testlib.hpp"
#include "render.hpp"

namespace kv {
namespace {

using fake::FakeReply;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using ui::KeyCode;

const std::string& kPassword = fake::kEchoedPassword;

std::string refusal(const std::string& form) { return fake::session_refusal("trader1", form); }
const std::string kHiddenRefusal = refusal("****");

std::string leaked(std::string_view text) { return fake::leaked_echoed_password(text); }

// Every row of the App drawn at `width` x 40; what was cut goes to `cut_log` (standard error).
std::string drawn(App& app, std::uint16_t width, CutTextLog& cut_log) {
  ui::Buffer buf(ui::Rect{0, 0, width, 40});
  cut_log.note(render(buf, buf.area(), app));
  std::string text;
  for (std::uint16_t y = 0; y < 40; ++y) text += buf.row_text(y) + "\n";
  return text;
}

class EchoedOrderErrors : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir();
    log_path_ = dir_ + "/debug.log";
    auto saved = save_credentials("trader1", kPassword);
    ASSERT_TRUE(saved) << saved.error().to_string();
    fake::WorldSettings settings;
    settings.username = "trader1";
    settings.password = kPassword;
    world_ = std::make_unique<fake::FakeDxtradeWorld>(server_, settings);
  }
  void TearDown() override {
    debug_log_replace(-1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  fake::FakeDxtrade server_;
  std::unique_ptr<fake::FakeDxtradeWorld> world_;
  std::string dir_;
  std::string log_path_;
};

TEST_F(EchoedOrderErrors, NoScreenTextNorLogHoldsThePassword) {
  using namespace std::chrono_literals;
  Config config;
  config.broker.base_url = server_.base_url();
  DxConnectOptions quick;
  quick.snapshot.read_timeout = 300ms;
  quick.snapshot.main_deadline = 1500ms;
  quick.snapshot.tail = 300ms;
  quick.switch_pause = 50ms;
  CaptureStderr();
  ConnectResult result = dxtrade_connect(config, quick);
  const std::string connect_err = GetCapturedStderr();
  auto* connected = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(connected, nullptr) << connect_err;

  open_debug_log(log_path_);
  ASSERT_TRUE(debug_log_is_open());
  App app = test::connected_app(std::make_shared<test::RecordingBroker>());
  app.broker = connected->broker;
  app.state.positions = {test::position("AAPL", 10.0, "p1", "AAPL-1")};
  merge_orders(app.order_table, {test::order("5001", "AAPL")});
  CutTextLog cut_log;

  for (const fake::EchoForm& form : fake::echo_forms(kPassword)) {
    SCOPED_TRACE(form.name);
    const std::string body = refusal(form.text);
    server_.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, body});
    server_.route("POST", "/api/orders/single", FakeReply{400, {}, body});
    server_.route("DELETE", "/api/orders/cancel", FakeReply{400, {}, body});
    server_.route("POST", "/api/positions/close", FakeReply{409, {}, body});
    std::vector<std::string> shown;  // every text drawn or set for the screen
    CaptureStderr();

    app.mode = Mode::OrderEntry;
    app.order_form = OrderForm{};
    app.order_form.symbol = "AAPL";
    app.order_form.quantity = "1";
    app.order_form.price = "150";
    test::press(app, KeyCode::Enter);
    shown.push_back(app.order_form.message);
    EXPECT_EQ(app.order_form.message, "Error: HTTP error: HTTP 400 from " + server_.base_url() +
                                          "/api/orders/single: " + kHiddenRefusal);
    shown.push_back(drawn(app, 100, cut_log));  // the message cut in the popup

    app.mode = Mode::Main;
    app.focus = Focus::Orders;
    test::press(app, KeyCode::Up);  // x acts only on a highlighted row: the one order
    test::press_char(app, U'x');
    EXPECT_NE(app.status_line.find("Cancel error: HTTP error: HTTP 400 from "), std::string::npos);
    EXPECT_TRUE(app.status_line.ends_with(": " + kHiddenRefusal)) << app.status_line;
    shown.push_back(app.status_line);
    shown.push_back(drawn(app, 400, cut_log));  // whole
    shown.push_back(drawn(app, 80, cut_log));   // cut: the whole line goes to standard error

    app.focus = Focus::Positions;
    test::press(app, KeyCode::Up);
    test::press_char(app, U'x');
    EXPECT_EQ(app.status_line, "Close error: HTTP error: HTTP 409 from " + server_.base_url() +
                                   "/api/positions/close: " + kHiddenRefusal);
    shown.push_back(app.status_line);
    shown.push_back(drawn(app, 400, cut_log));
    shown.push_back(drawn(app, 80, cut_log));

    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("[order] pre-check response: " + kHiddenRefusal + "\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[status] Close error: "), std::string::npos) << err;
    for (const std::string& text : shown) EXPECT_EQ(leaked(text), "") << text;
    EXPECT_EQ(leaked(err), "") << err;
    EXPECT_EQ(leaked(test::read_file(log_path_)), "") << test::read_file(log_path_);
  }
  EXPECT_EQ(server_.requests_to("/api/orders/single").size(), 4u);
  EXPECT_EQ(server_.requests_to("/api/orders/cancel").size(), 4u);
  EXPECT_EQ(server_.requests_to("/api/positions/close").size(), 4u);
  connected->broker->disconnect();
}

}  // namespace
}  // namespace kv

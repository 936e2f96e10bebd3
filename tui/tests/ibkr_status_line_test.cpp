// What the gateway refuses or fails reaches the status line: a real Interactive Brokers connection
// to the fake gateway, its stream started as after a connect, and the screen's turns run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "app_turn.hpp"
#include "config_form.hpp"
#include "ibkr/connect.hpp"
#include "order_table.hpp"
#include "render.hpp"
#include "toolkit/buffer.hpp"
#include "tws/fake_tws.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> position_row(const std::string& symbol, const std::string& size) {
  return {"61", "3", "DU1",   "265598", symbol, "STK", "",   "0",
          "",   "",  "SMART", "USD",    symbol, "NMS", size, "10"};
}

enum class Positions { Good, Unreadable, Moved };

class IbkrStatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_.on_request([this](const fake::TwsRequest& r, fake::FakeTws& tws) {
      switch (r.msg_id) {
        case 61:  // positions
          switch (positions_.load()) {
            case Positions::Good:
              tws.push(position_row("AAPL", "100"));
              break;
            case Positions::Unreadable:  // sizes no account can hold: neither row can be read
              tws.push(position_row("AAPL", ""));
              tws.push(position_row("MSFT", "inf"));
              break;
            case Positions::Moved:
              tws.push(position_row("AAPL", "40"));
              break;
          }
          tws.push({"62", "1"});
          break;
        case 16:  // open orders
          tws.push({"53", "1"});
          break;
        case 62:  // account summary
          tws.push({"64", "1", r.fields.at(2)});
          break;
        case 3:  // place order: the account may not trade this
          tws.push({"4", "2", r.fields.at(1), "460", "No trading permissions", ""});
          break;
        default:
          break;
      }
    });
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = gateway_.address();
    IbkrConnectOptions options;
    options.tws.connect_timeout = 5s;
    options.tws.request_timeout = 2s;
    options.poll_step = 20ms;  // a poll every 200 ms
    ConnectResult result = ibkr_connect(config, options);
    auto* connected = result.get_if<ConnectResult::Connected>();
    ASSERT_NE(connected, nullptr);
    // As the screen takes a connect result, without the order logger and its data folder.
    app_.broker = connected->broker;
    app_.broker_name = "ibkr";
    app_.state = std::move(connected->state);
    auto started = std::move(connected->stream)->start();
    ASSERT_TRUE(started);
    app_.event_rx.emplace(std::move(started->events));
    app_.status_line = "Connected to ibkr";
  }

  void TearDown() override {
    if (app_.broker) app_.broker->disconnect();
  }

  // Runs the screen's turns until `done` holds, at most `timeout`.
  bool turns_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    for (const auto until = Clock::now() + timeout; Clock::now() < until;) {
      run_turn_updates(app_);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The bottom row of the screen at 120x40.
  std::string bottom_row() {
    ui::Buffer buf(ui::Rect{0, 0, 120, 40});
    render(buf, buf.area(), app_);
    return buf.row_text(39);
  }

  std::atomic<Positions> positions_{Positions::Good};
  fake::FakeTws gateway_{{.accounts = {"DU1"}}};
  App app_ = make_app(Config{}, ConfigForm{});
};

TEST_F(IbkrStatusLine, AGatewayRefusalNamesItsReason) {
  auto placed = app_.broker->place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {});
  ASSERT_TRUE(placed);
  const std::string id = placed->substr(6, placed->find(' ', 6) - 6);  // "Order N submitted"
  app_.status_line = "Sent: " + *placed;
  app_.order_form.message = "Sent: " + *placed;  // Order Entry as the send left it
  const std::string expected = "Order " + id + " rejected: No trading permissions";
  ASSERT_TRUE(turns_until([&] { return app_.status_line == expected; })) << app_.status_line;
  EXPECT_NE(bottom_row().find(expected), std::string::npos) << bottom_row();
  EXPECT_EQ(app_.order_form.message, expected);
  const std::vector<Order>& rows = sorted_order_rows(app_.order_table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].orderId, id);
  EXPECT_EQ(rows[0].status, "REJECTED");
}

TEST_F(IbkrStatusLine, AFailedPollKeepsTheRowsAndSaysSoUntilAPollReads) {
  ASSERT_EQ(app_.state.positions.size(), 1u);
  positions_ = Positions::Unreadable;
  const std::string failed = "Positions not updated: none of the 2 position rows could be read";
  ASSERT_TRUE(turns_until([&] { return app_.status_line == failed; })) << app_.status_line;
  EXPECT_NE(bottom_row().find(failed), std::string::npos) << bottom_row();
  // Two more polls fail: the rows stay as last read.
  std::this_thread::sleep_for(500ms);
  run_turn_updates(app_);
  EXPECT_EQ(app_.status_line, failed);
  ASSERT_EQ(app_.state.positions.size(), 1u);
  EXPECT_EQ(app_.state.positions[0].symbol, "AAPL");
  EXPECT_EQ(app_.state.positions[0].quantity, 100.0);

  positions_ = Positions::Moved;
  ASSERT_TRUE(turns_until([&] { return app_.state.positions.at(0).quantity == 40.0; }));
  run_turn_updates(app_);  // the withdrawal follows the rows in the same or the next turn
  EXPECT_EQ(app_.status_line, "");
  EXPECT_EQ(bottom_row().find("Positions not updated"), std::string::npos) << bottom_row();
}

// Order Entry's "Sent" gives way only to the refusal of the order it names.
TEST(BrokerNotice, ARefusalReplacesOnlyItsOwnOrdersSent) {
  struct Case {
    std::string message, notice, after;
  };
  const std::vector<Case> cases = {
      {"Sent: Order 17 submitted", "Order 17 rejected: No trading permissions",
       "Order 17 rejected: No trading permissions"},
      {"Sent: Order 18 submitted", "Order 17 rejected: No trading permissions",
       "Sent: Order 18 submitted"},
      {"Sent: Order 117 submitted", "Order 17 rejected: x", "Sent: Order 117 submitted"},
      {"Enter valid price", "Order 17 rejected: x", "Enter valid price"},
      {"Sent: Order 17 submitted", "Positions not updated: no reply from TWS in time",
       "Sent: Order 17 submitted"},
  };
  for (const Case& c : cases) {
    App app = make_app(Config{}, ConfigForm{});
    auto [tx, rx] = make_channel<BrokerEvent>();
    app.event_rx.emplace(std::move(rx));
    app.order_form.message = c.message;
    ASSERT_TRUE(tx.send(BrokerEvent::Notice{c.notice}));
    drain_events(app);
    EXPECT_EQ(app.order_form.message, c.after) << c.message << " / " << c.notice;
    EXPECT_EQ(app.status_line, c.notice);
  }
}

// The withdrawal takes away only its own text: what the trader did meanwhile stays.
TEST(BrokerNotice, AWithdrawnTextGoesOnlyWhileItIsShown) {
  App app = make_app(Config{}, ConfigForm{});
  auto [tx, rx] = make_channel<BrokerEvent>();
  app.event_rx.emplace(std::move(rx));
  const std::string failed = "Positions not updated: no reply from TWS in time";

  ASSERT_TRUE(tx.send(BrokerEvent::Notice{failed}));
  drain_events(app);
  EXPECT_EQ(app.status_line, failed);
  ASSERT_TRUE(tx.send(BrokerEvent::Notice{failed, true}));
  drain_events(app);
  EXPECT_EQ(app.status_line, "");

  ASSERT_TRUE(tx.send(BrokerEvent::Notice{failed}));
  drain_events(app);
  app.status_line = "Refreshed";
  ASSERT_TRUE(tx.send(BrokerEvent::Notice{failed, true}));
  drain_events(app);
  EXPECT_EQ(app.status_line, "Refreshed");
}

}  // namespace
}  // namespace kv

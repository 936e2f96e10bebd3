// What the gateway refuses or fails reaches the status line: a real Interactive Brokers connection
// to the fake gateway, its stream started as after a connect, and the screen's turns run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/ibkr_gateway_script.hpp"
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

std::vector<std::string> position_row(const std::string& symbol, const std::string& size,
                                      const std::string& con_id = "265598") {
  return {"61", "3", "DU1",   con_id, symbol, "STK", "",   "0",
          "",   "",  "SMART", "USD",  symbol, "NMS", size, "10"};
}

enum class Positions { Good, Unreadable, Moved, OneUnreadable };

// What the gateway answers to an order placed with id `id`.
using PlaceAnswer = std::function<void(int id, fake::FakeTws&)>;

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
            case Positions::OneUnreadable:  // the middle row's size is a word
              tws.push(position_row("AAPL", "100"));
              tws.push(position_row("MSFT", "many", "272093"));
              tws.push(position_row("IBM", "-3", "8314"));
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
        case 3: {  // place order: as the test says; unless told, the account may not trade this
          std::lock_guard lock(answers_mutex_);
          if (on_place_) {
            const int id = std::stoi(r.fields.at(1));
            on_place_(id, tws);
            tws.push(marker(kPlaced + id));
          } else {
            tws.push({"4", "2", r.fields.at(1), "460", "No trading permissions", ""});
          }
          break;
        }
        case 4: {  // cancel order: as the gateway confirms a cancel
          std::lock_guard lock(answers_mutex_);
          const int id = std::stoi(r.fields.at(2));
          tws.push(testing::msg_order_status(id, "Cancelled", "0", "1", "0"));
          tws.push(testing::msg_error(id, 202, cancel_confirmation_));
          tws.push(marker(kCancelled + id));
          break;
        }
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

  // Places an order as Order Entry does, showing "Sent: ..." there and on the status line; its id.
  std::string place_as_sent() {
    auto placed = app_.broker->place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {});
    EXPECT_TRUE(placed);
    if (!placed) return "";
    app_.status_line = "Sent: " + *placed;
    app_.order_form.message = "Sent: " + *placed;
    return placed->substr(6, placed->find(' ', 6) - 6);  // "Order N submitted"
  }

  // The gateway ends its answer to a placement or a cancel of order N with the open order of
  // another order, numbered kPlaced + N or kCancelled + N: the stream handles messages in order,
  // so once that one is on screen, everything the answer said is too.
  static constexpr int kPlaced = 10000;
  static constexpr int kCancelled = 20000;
  static std::vector<std::string> marker(int id) {
    return testing::msg_open_order(id, "IBM", "BUY", "1", "MKT", "", "DAY", "DU1", "Submitted");
  }

  // The order table's row of order `id` once the order `marker` is shown.
  std::optional<Order> row_after_marker(const std::string& id, int marker) {
    std::optional<Order> row;
    const bool shown = turns_until([&] {
      bool marked = false;
      row.reset();
      for (const Order& o : sorted_order_rows(app_.order_table)) {
        if (o.orderId == std::to_string(marker)) marked = true;
        if (o.orderId == id) row = o;
      }
      return marked;
    });
    EXPECT_TRUE(shown) << "marker " << marker << " never shown";
    return row;
  }

  std::atomic<Positions> positions_{Positions::Good};
  std::mutex answers_mutex_;
  PlaceAnswer on_place_;
  std::string cancel_confirmation_ = "Order Canceled - reason:";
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

// The gateway often cancels a refused order before it says why, or after: whatever comes first,
// the order shows REJECTED and the reason reaches the status line and Order Entry.
TEST_F(IbkrStatusLine, ARefusalShowsWhateverComesFirst) {
  using namespace testing;
  struct Sequence {
    const char* name;
    PlaceAnswer answer;
    std::string reason;  // after "Order {id} rejected: "
  };
  const std::string no_margin = "Order rejected - reason:Insufficient margin";
  const std::string not_shortable = "Order Canceled - reason:The contract is not shortable";
  auto open = [](int id, const char* state) {
    return msg_open_order(id, "AAPL", "BUY", "1", "LMT", "150", "DAY", "DU1", state);
  };
  auto status = [](int id, const char* state) {
    return msg_order_status(id, state, "0", "1", "0");
  };
  const Sequence sequences[] = {
      {"cancelled, then 201",
       [&](int id, fake::FakeTws& tws) {
         tws.push(open(id, "PreSubmitted"));
         tws.push(status(id, "Cancelled"));
         tws.push(msg_error(id, 201, no_margin));
       },
       no_margin},
      {"cancelled before its open order, then 201",
       [&](int id, fake::FakeTws& tws) {
         tws.push(status(id, "Cancelled"));
         tws.push(open(id, "Cancelled"));
         tws.push(msg_error(id, 201, no_margin));
       },
       no_margin},
      {"inactive, then 202 with a reason",
       [&](int id, fake::FakeTws& tws) {
         tws.push(open(id, "Inactive"));
         tws.push(status(id, "Inactive"));
         tws.push(msg_error(id, 202, not_shortable));
       },
       not_shortable},
      {"cancelled, then 202 with a reason",
       [&](int id, fake::FakeTws& tws) {
         tws.push(open(id, "PreSubmitted"));
         tws.push(status(id, "Cancelled"));
         tws.push(msg_error(id, 202, not_shortable));
       },
       not_shortable},
      {"open order, 201, then cancelled",
       [&](int id, fake::FakeTws& tws) {
         tws.push(open(id, "PreSubmitted"));
         tws.push(msg_error(id, 201, no_margin));
         tws.push(status(id, "Cancelled"));
         tws.push(open(id, "Cancelled"));
       },
       no_margin},
      {"201, then the cancel that follows it with the same reason",  // said once, as 201 says it
       [&](int id, fake::FakeTws& tws) {
         tws.push(open(id, "PreSubmitted"));
         tws.push(msg_error(id, 201, no_margin));
         tws.push(status(id, "Cancelled"));
         tws.push(msg_error(id, 202, "Order Canceled - reason:Insufficient margin"));
       },
       no_margin},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    {
      std::lock_guard lock(answers_mutex_);
      on_place_ = seq.answer;
    }
    const std::string id = place_as_sent();
    const std::optional<Order> row = row_after_marker(id, kPlaced + std::stoi(id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, "REJECTED");
    const std::string expected = "Order " + id + " rejected: " + seq.reason;
    EXPECT_EQ(app_.status_line, expected);
    EXPECT_NE(bottom_row().find(expected), std::string::npos) << bottom_row();
    EXPECT_EQ(app_.order_form.message, expected);
  }
}

// A cancel the trader asked for is no refusal, whatever reason the confirmation gives.
TEST_F(IbkrStatusLine, ATradersCancelStaysCancelled) {
  using namespace testing;
  {
    std::lock_guard lock(answers_mutex_);
    on_place_ = [](int id, fake::FakeTws& tws) {
      tws.push(msg_open_order(id, "AAPL", "BUY", "1", "LMT", "150", "DAY", "DU1", "Submitted"));
      tws.push(msg_order_status(id, "Submitted", "0", "1", "0"));
    };
  }
  for (const char* confirmation :
       {"Order Canceled - reason:", "Order Canceled - reason:Cancelled by the trader"}) {
    SCOPED_TRACE(confirmation);
    {
      std::lock_guard lock(answers_mutex_);
      cancel_confirmation_ = confirmation;
    }
    const std::string id = place_as_sent();
    std::optional<Order> row = row_after_marker(id, kPlaced + std::stoi(id));
    ASSERT_TRUE(row.has_value());
    ASSERT_EQ(row->status, "WORKING");
    const std::string cancelled = "Order " + id + " cancelled";
    EXPECT_EQ(app_.broker->cancel_order("DU1", id).value_or(""), cancelled);
    app_.status_line = cancelled;
    row = row_after_marker(id, kCancelled + std::stoi(id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, "CANCELLED");
    EXPECT_EQ(app_.status_line, cancelled);
    EXPECT_EQ(app_.order_form.message, "Sent: Order " + id + " submitted");
    EXPECT_EQ(bottom_row().find("rejected"), std::string::npos) << bottom_row();
  }
}

TEST_F(IbkrStatusLine, APollSaysHowManyRowsItLeftOut) {
  positions_ = Positions::OneUnreadable;
  const std::string left_out = "Positions: 1 row could not be read";
  ASSERT_TRUE(turns_until([&] { return app_.status_line == left_out; })) << app_.status_line;
  EXPECT_NE(bottom_row().find(left_out), std::string::npos) << bottom_row();
  ASSERT_EQ(app_.state.positions.size(), 2u);
  EXPECT_EQ(app_.state.positions[0].symbol, "AAPL");
  EXPECT_EQ(app_.state.positions[1].symbol, "IBM");
  EXPECT_EQ(app_.state.positions[1].quantity, -3.0);

  // Read whole again: the text goes with the poll that reads all rows.
  positions_ = Positions::Moved;
  ASSERT_TRUE(turns_until([&] { return app_.state.positions.size() == 1u; }));
  run_turn_updates(app_);  // the withdrawal follows the rows in the same or the next turn
  EXPECT_EQ(app_.status_line, "");
  EXPECT_EQ(app_.state.positions[0].quantity, 40.0);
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

#pragma once
// IbkrBrokerStream: hands the connect's two subscriptions to the three IBKR threads (position
// poller, order stream, P&L stream), the only producers of events on this side.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ibkr/broker.hpp"
#include "ibkr/tws/tws_client.hpp"
#include "model/broker.hpp"

namespace kv {

using OrderUpdates = tws::TwsStream<tws::OrderUpdate>;
using PnlUpdates = tws::TwsStream<tws::PnlUpdate>;

// The P&L subscription with the account it was opened for. The broker's account may already have
// moved on by the time the stream starts; the P&L thread compares against this one.
struct PnlSubscription {
  PnlUpdates updates;
  std::string account;
};

// How long the poller sleeps per step; ten steps make one poll interval. Tests shorten it.
inline constexpr std::chrono::milliseconds kIbkrPollStep{1000};
inline constexpr int kIbkrPollSteps = 10;
// Idle pause of the order stream between empty receives.
inline constexpr std::chrono::milliseconds kIbkrOrderIdle{100};
// How often the P&L stream looks for an account switch while no update arrives.
inline constexpr std::chrono::milliseconds kIbkrPnlAccountCheck{200};

class IbkrBrokerStream final : public BrokerStream {
 public:
  IbkrBrokerStream(OrderUpdates order_updates, PnlSubscription pnl,
                   std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown,
                   std::chrono::milliseconds poll_step = kIbkrPollStep);

  // Creates the event channel and starts the poller, which starts the other two threads.
  Result<StreamStart> start() override;

 private:
  std::unique_ptr<OrderUpdates> order_updates_;
  std::unique_ptr<PnlSubscription> pnl_;
  std::shared_ptr<IbkrBroker> broker_;
  ShutdownFlag shutdown_;
  std::chrono::milliseconds poll_step_;
};

// Thread bodies, exposed for tests that drive one thread alone.
void ibkr_position_polling_thread(Sender<BrokerEvent> events, OrderUpdates order_updates,
                                  PnlSubscription pnl, std::shared_ptr<IbkrBroker> broker,
                                  ShutdownFlag shutdown, std::chrono::milliseconds poll_step);
void ibkr_order_stream_thread(Sender<BrokerEvent> events, OrderUpdates order_updates,
                              std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown);
void ibkr_pnl_stream_thread(Sender<BrokerEvent> events, PnlSubscription pnl,
                            std::shared_ptr<IbkrBroker> broker);

// The metrics event of one P&L update: P&L figures from the update, the rest from the summary.
AccountMetrics ibkr_pnl_metrics(const tws::PnlUpdate& update,
                                const std::optional<AccountMetrics>& summary);

// What a gateway error about an order does to that order.
enum class IbkrOrderNotice {
  Ignore,  // a warning, or an id this connection knows no order of
  Log,     // written to the debug log and the "[ibkr]" line; the order keeps its status
  Reject,  // the gateway refused the order: it shows as "REJECTED"
};

// What the order stream knows of an order when a gateway error about it arrives.
struct IbkrOrderFacts {
  bool placed_here = false;    // this connection placed it
  bool seen = false;           // the order stream has had its open-order data
  bool reported_live = false;  // the gateway called it working (Submitted, PreSubmitted) or
                               // reported a fill
  bool cancel_asked = false;   // the trader asked to cancel it
  bool refused = false;        // a refusal of it was already shown
  const tws::OrderStatus* status = nullptr;  // its newest status message, if any
};

// The effect of one gateway error about order `notice.id`. Only an order placed here and not
// filled can be refused: with 201 at any time, unless the trader's own cancel or a cancel after a
// partial fill already ended it;
// with 202 naming a reason the trader did not ask for, once; with one of the other refusal codes
// only while it is neither live nor cancelled. The status the gateway sent before the error does
// not matter otherwise: it often cancels a refused order before it says why.
IbkrOrderNotice ibkr_order_notice_effect(const tws::TwsNotice& notice, const IbkrOrderFacts& order);

// The reason a 202 ("Order Canceled - reason:...") gives, without surrounding blanks; empty when
// it gives none, as when it confirms a cancel that was asked for.
std::string_view ibkr_cancel_reason(std::string_view message);

// The order a refusal stands for: that order as "REJECTED", from its open-order data when the
// gateway sent some, else as placed.
Order ibkr_rejected_order(const tws::OpenOrder& order, const tws::OrderStatus* status);

// The status-line text of a refused order: "Order {id} rejected: {the gateway's text}" (its code
// when the gateway gave no text).
std::string ibkr_rejection_text(const tws::TwsNotice& notice);

// The status-line text of a positions poll that read nothing: the table keeps its last rows.
std::string ibkr_positions_failure_text(std::string_view error);

}  // namespace kv

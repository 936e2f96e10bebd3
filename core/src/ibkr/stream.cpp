#include "ibkr/stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "ibkr/records.hpp"
#include "util/debug_log.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace kv {

namespace {

// The gateway's message codes that refuse a new order before it works: the order is not
// transmitted (duplicate id; price, size or time-in-force rules; unknown, halted, expired or
// untradable contract; missing account; no trading permission for the contract or for the API;
// fractional sizes; unsupported attributes; a request the server could not read or validate).
// 201 refuses at any time and is not listed here.
constexpr int kRefusalCodes[] = {
    103,   106,   107,   109,   110,   111,   113,   114,   115,   116,   117,   118,
    119,   120,   121,   122,   123,   124,   125,   126,   129,   132,   133,   154,
    160,   163,   200,   203,   303,   311,   320,   321,   322,   351,   355,   382,
    383,   387,   388,   392,   401,   406,   407,   411,   412,   426,   434,   435,
    436,   460,   10015, 10243, 10245, 10246, 10247, 10248, 10250, 10252, 10268, 10269,
    10270, 10289, 10290, 10292, 10318, 10340, 10345};
constexpr int kOrderRejected = 201;
constexpr int kOrderCanceled = 202;

bool has_status(const tws::OrderStatus* status, std::string_view text) {
  return status && status->status == text;
}

// A refused order that the gateway then reports cancelled (or on its way there) without the
// trader asking stays refused.
void keep_refusal(Order& order) {
  if (order.status == "CANCELLED" || order.status == "PENDINGCANCEL") order.status = "REJECTED";
}

// The gateway calls an order live once it works or has (partly) filled.
bool live_status(std::string_view status) {
  return status == "Submitted" || status == "PreSubmitted" || status == "Filled";
}

}  // namespace

IbkrBrokerStream::IbkrBrokerStream(OrderUpdates order_updates, PnlSubscription pnl,
                                   std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown,
                                   std::chrono::milliseconds poll_step)
    : order_updates_(std::make_unique<OrderUpdates>(std::move(order_updates))),
      pnl_(std::make_unique<PnlSubscription>(std::move(pnl))),
      broker_(std::move(broker)),
      shutdown_(std::move(shutdown)),
      poll_step_(poll_step) {}

Result<StreamStart> IbkrBrokerStream::start() {
  auto [tx, rx] = make_channel<BrokerEvent>();
  broker_->attach_events(tx);
  // std::function needs a copyable body, so the move-only parts travel behind one shared_ptr.
  struct Parts {
    Sender<BrokerEvent> tx;
    OrderUpdates orders;
    PnlSubscription pnl;
    std::shared_ptr<IbkrBroker> broker;
    ShutdownFlag shutdown;
    std::chrono::milliseconds poll_step;
  };
  auto parts =
      std::make_shared<Parts>(Parts{std::move(tx), std::move(*order_updates_), std::move(*pnl_),
                                    std::move(broker_), std::move(shutdown_), poll_step_});
  auto thread = spawn_detached([parts] {
    ibkr_position_polling_thread(std::move(parts->tx), std::move(parts->orders),
                                 std::move(parts->pnl), std::move(parts->broker),
                                 std::move(parts->shutdown), parts->poll_step);
  });
  if (!thread) {
    return std::unexpected(
        CoreError::Io(fmt::format("cannot start the position polling thread: {}", thread.error())));
  }
  return StreamStart{std::move(rx), std::move(*thread)};
}

void ibkr_position_polling_thread(Sender<BrokerEvent> events, OrderUpdates order_updates,
                                  PnlSubscription pnl_subscription,
                                  std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown,
                                  std::chrono::milliseconds poll_step) {
  {
    auto orders = std::make_shared<OrderUpdates>(std::move(order_updates));
    auto started = spawn_detached([events, orders, broker, shutdown] {
      ibkr_order_stream_thread(events, std::move(*orders), broker, shutdown);
    });
    if (!started)
      diag_line(fmt::format("[ibkr] cannot start order stream thread: {}", started.error()));
  }
  {
    auto pnl = std::make_shared<PnlSubscription>(std::move(pnl_subscription));
    auto started = spawn_detached(
        [events, pnl, broker] { ibkr_pnl_stream_thread(events, std::move(*pnl), broker); });
    if (!started)
      diag_line(fmt::format("[ibkr] cannot start P&L stream thread: {}", started.error()));
  }

  // The positions text last put on the status line (a failed poll's, or rows left out, by a poll
  // or a refresh) is kept by the broker and withdrawn by the next poll that reads whole.
  for (;;) {
    bool stop = false;
    for (int step = 0; step < kIbkrPollSteps; ++step) {
      // A connection the gateway closed ends the stream as a disconnect does: nothing more can
      // come, and the screen learns of the loss from the event channel closing.
      if (shutdown->load() || broker->connection_lost()) {
        stop = true;
        break;
      }
      std::this_thread::sleep_for(poll_step);
    }
    if (stop) break;
    auto client = broker->get_client();
    if (!client) break;
    const std::string account_id = broker->account_id();
    auto positions = ibkr_account_positions(*client, account_id);
    client->reset();
    // A failed or cut-short request is not an empty book: the table keeps its rows (the
    // diagnostic line is written), and the screen says they are no longer fresh, at every
    // failed poll, so a text of the trader's own does not hide it for long.
    if (!positions) {
      // A disconnect or a lost connection has its own words on the screen.
      if (shutdown->load() || broker->connection_lost()) break;
      std::string failure = ibkr_positions_failure_text(positions.error());
      broker->note_positions_text(failure);
      if (!events.send(BrokerEvent::Notice{std::move(failure)})) break;
      continue;
    }
    if (!events.send(BrokerEvent::Positions{account_id, std::move(positions->positions)})) break;
    // Rows left out are said at every poll that leaves them out, as a failure is.
    if (positions->unreadable > 0) {
      std::string left_out = ibkr_unreadable_positions_text(positions->unreadable);
      broker->note_positions_text(left_out);
      if (!events.send(BrokerEvent::Notice{std::move(left_out)})) break;
      continue;
    }
    if (std::string shown = broker->take_positions_text();
        !shown.empty() && !events.send(BrokerEvent::Notice{std::move(shown), true})) {
      break;
    }
  }
  // The broker's own sender goes with the poller, so the channel reads closed once the other
  // two threads have ended as well.
  broker->detach_events();
  diag_line("[ibkr] position polling thread exited");
}

void ibkr_order_stream_thread(Sender<BrokerEvent> events, OrderUpdates order_updates,
                              std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown) {
  {
    std::unordered_map<int32_t, tws::OpenOrder> open_orders;
    std::unordered_map<int32_t, tws::OrderStatus> order_statuses;
    // Orders the gateway has reported working or filled: a refusal code no longer rejects them.
    std::unordered_set<int32_t> live_orders;
    // Orders of this connection whose refusal was shown: a later cancelled status keeps them
    // REJECTED. Bounded by the orders placed this session.
    std::unordered_set<int32_t> refused;
    while (!shutdown->load()) {
      auto update = order_updates.try_recv();
      if (!update) {
        // Ended: the connection is gone (closed by the gateway or released); nothing more comes.
        if (order_updates.ended()) break;
        std::this_thread::sleep_for(kIbkrOrderIdle);
        continue;
      }
      std::optional<Order> order;
      std::optional<std::string> refusal;  // the status-line text of a refused order
      if (auto* status = std::get_if<tws::OrderStatus>(&*update)) {
        const int32_t id = status->orderId;
        if (live_status(status->status) || status->filled > 0.0) live_orders.insert(id);
        auto& stored = order_statuses.insert_or_assign(id, std::move(*status)).first->second;
        auto open = open_orders.find(id);
        if (open != open_orders.end()) order = ibkr_order_to_order(open->second, &stored);
        if (order && refused.contains(id) && !broker->cancel_asked(id)) keep_refusal(*order);
      } else if (auto* open = std::get_if<tws::OpenOrder>(&*update)) {
        const int32_t id = open->orderId;
        if (live_status(open->orderState.status)) live_orders.insert(id);
        auto& stored = open_orders.insert_or_assign(id, std::move(*open)).first->second;
        auto status = order_statuses.find(id);
        order =
            ibkr_order_to_order(stored, status == order_statuses.end() ? nullptr : &status->second);
        if (refused.contains(id) && !broker->cancel_asked(id)) keep_refusal(*order);
      } else if (auto* execution = std::get_if<tws::Execution>(&*update)) {
        live_orders.insert(execution->orderId);
      } else if (auto* notice = std::get_if<tws::TwsNotice>(&*update); notice && notice->id >= 0) {
        const int32_t id = notice->id;
        auto open = open_orders.find(id);
        auto status = order_statuses.find(id);
        const tws::OrderStatus* latest = status == order_statuses.end() ? nullptr : &status->second;
        const std::optional<tws::OpenOrder> placed = broker->placed_order(id);
        const IbkrOrderNotice effect = ibkr_order_notice_effect(
            *notice, {.placed_here = placed.has_value(),
                      .seen = open != open_orders.end(),
                      .reported_live = live_orders.contains(id),
                      .cancel_asked = placed.has_value() && broker->cancel_asked(id),
                      .refused = refused.contains(id),
                      .status = latest});
        if (effect == IbkrOrderNotice::Ignore) continue;
        const bool rejected = effect == IbkrOrderNotice::Reject;
        if (rejected) {
          refused.insert(id);
          order = ibkr_rejected_order(open != open_orders.end() ? open->second : *placed, latest);
        }
        const std::string_view what = rejected ? " rejected" : "";
        diag_line(fmt::format("[ibkr] order {}{}: TWS error {}: {}", id, what, notice->code,
                              notice->message));
        debug_log("order {}{}: TWS error {}: {}\n", id, what, notice->code,
                  diag_escaped(notice->message));
        // The table shows REJECTED; the status line says why, in the gateway's words.
        if (rejected) refusal = ibkr_rejection_text(*notice);
      }
      if (!order) continue;
      // Each order goes out under its own account, so the screen drops it while it shows another;
      // one naming none goes under the account current now.
      const std::string account_id = order_account_or(*order, broker->account_id());
      if (!events.send(BrokerEvent::Orders{account_id, {std::move(*order)}})) break;
      if (refusal && !events.send(BrokerEvent::Notice{std::move(*refusal)})) break;
    }
  }
  diag_line("[ibkr] order stream thread exited");
}

AccountMetrics ibkr_pnl_metrics(const tws::PnlUpdate& update,
                                const std::optional<AccountMetrics>& summary) {
  AccountMetrics m = summary.value_or(AccountMetrics{});
  m.openPl = update.unrealizedPnL;
  m.settledFunds.reset();
  m.dayClosedPl = update.realizedPnL.value_or(0.0);
  m.dayNetPl = update.dailyPnL;
  m.dayOpenPl.reset();
  return m;
}

IbkrOrderNotice ibkr_order_notice_effect(const tws::TwsNotice& notice,
                                         const IbkrOrderFacts& order) {
  if (notice.is_warning() || (!order.placed_here && !order.seen)) return IbkrOrderNotice::Ignore;
  if (!order.placed_here) return IbkrOrderNotice::Log;
  // Filled, or cancelled at the request of this or another API client: done, not refused.
  if (has_status(order.status, "Filled") || has_status(order.status, "ApiCancelled"))
    return IbkrOrderNotice::Log;
  // Cancelled as the trader asked, or after part of it traded: whatever the gateway says next
  // is about that cancel, and the row keeps its fill.
  const bool cancelled = has_status(order.status, "Cancelled");
  if (cancelled && (order.cancel_asked || order.status->filled > 0.0)) return IbkrOrderNotice::Log;
  if (notice.code == kOrderRejected) return IbkrOrderNotice::Reject;
  // A cancel with a reason the trader never asked for is the gateway refusing the order; after a
  // refusal it is that refusal's echo.
  if (notice.code == kOrderCanceled) {
    const bool refusal =
        !order.cancel_asked && !order.refused && !ibkr_cancel_reason(notice.message).empty();
    return refusal ? IbkrOrderNotice::Reject : IbkrOrderNotice::Log;
  }
  if (!cancelled && !order.reported_live &&
      std::ranges::find(kRefusalCodes, notice.code) != std::end(kRefusalCodes)) {
    return IbkrOrderNotice::Reject;
  }
  return IbkrOrderNotice::Log;
}

std::string_view ibkr_cancel_reason(std::string_view message) {
  constexpr std::string_view kReason = "reason:";
  const std::size_t at = message.find(kReason);
  if (at == std::string_view::npos) return {};
  std::string_view reason = message.substr(at + kReason.size());
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = reason.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return reason.substr(first, reason.find_last_not_of(kBlanks) - first + 1);
}

std::string ibkr_rejection_text(const tws::TwsNotice& notice) {
  if (notice.message.empty())
    return fmt::format("Order {} rejected: TWS error {}", notice.id, notice.code);
  return fmt::format("Order {} rejected: {}", notice.id, notice.message);
}

std::string ibkr_positions_failure_text(std::string_view error) {
  return fmt::format("Positions not updated: {}", error);
}

Order ibkr_rejected_order(const tws::OpenOrder& order, const tws::OrderStatus* status) {
  Order rejected = ibkr_order_to_order(order, status);
  rejected.status = "REJECTED";
  return rejected;
}

void ibkr_pnl_stream_thread(Sender<BrokerEvent> events, PnlSubscription pnl,
                            std::shared_ptr<IbkrBroker> broker) {
  {
    // The subscription is for one account; whenever the broker's account differs from it (a
    // switch made before this thread first looked included), it is moved to the broker's.
    std::string account_id = std::move(pnl.account);
    PnlUpdates updates = std::move(pnl.updates);
    while (!updates.ended()) {
      if (std::string current = broker->account_id(); current != account_id) {
        auto client = broker->get_client();
        if (!client) break;
        auto moved = (*client)->subscribe_pnl(current);
        if (!moved) {
          diag_line(fmt::format("[ibkr] cannot move the P&L stream to account {}: {}", current,
                                moved.error().text));
          break;
        }
        // Releasing the old subscription cancels it at the gateway.
        updates = std::move(*moved);
        account_id = std::move(current);
        // Read once, so the new account's figures show before its first P&L update.
        auto summary = ibkr_account_metrics(*client, account_id);
        client->reset();
        if (summary && !events.send(BrokerEvent::AccountMetrics{std::move(*summary), account_id})) {
          break;
        }
        continue;
      }
      auto update = updates.recv_for(kIbkrPnlAccountCheck);
      if (!update) continue;
      // An update that arrived across a switch belongs to the account left behind.
      if (broker->account_id() != account_id) continue;
      auto client = broker->get_client();
      if (!client) break;
      auto summary = ibkr_account_metrics(*client, account_id);
      client->reset();
      if (!events.send(
              BrokerEvent::AccountMetrics{ibkr_pnl_metrics(*update, summary), account_id})) {
        break;
      }
    }
  }
  diag_line("[ibkr] P&L stream thread exited");
}

}  // namespace kv

#include "ibkr/stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <variant>

#include "ibkr/records.hpp"
#include "util/debug_log.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace kv {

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
    // A failed or cut-short request is not an empty book: skip this poll (its line is written).
    if (!positions) continue;
    if (!events.send(BrokerEvent::Positions{account_id, std::move(*positions)})) break;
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
    while (!shutdown->load()) {
      auto update = order_updates.try_recv();
      if (!update) {
        // Ended: the connection is gone (closed by the gateway or released); nothing more comes.
        if (order_updates.ended()) break;
        std::this_thread::sleep_for(kIbkrOrderIdle);
        continue;
      }
      const std::string account_id = broker->account_id();
      std::optional<Order> order;
      if (auto* status = std::get_if<tws::OrderStatus>(&*update)) {
        const int32_t id = status->orderId;
        auto& stored = order_statuses.insert_or_assign(id, std::move(*status)).first->second;
        auto open = open_orders.find(id);
        if (open != open_orders.end()) order = ibkr_order_to_order(open->second, &stored);
      } else if (auto* open = std::get_if<tws::OpenOrder>(&*update)) {
        const int32_t id = open->orderId;
        auto& stored = open_orders.insert_or_assign(id, std::move(*open)).first->second;
        auto status = order_statuses.find(id);
        order =
            ibkr_order_to_order(stored, status == order_statuses.end() ? nullptr : &status->second);
      } else if (auto* notice = std::get_if<tws::TwsNotice>(&*update); notice && notice->id >= 0) {
        auto open = open_orders.find(notice->id);
        auto status = order_statuses.find(notice->id);
        order = ibkr_rejected_order(*notice, broker->placed_order(notice->id),
                                    open == open_orders.end() ? nullptr : &open->second,
                                    status == order_statuses.end() ? nullptr : &status->second);
        if (order) {
          diag_line(fmt::format("[ibkr] order {} rejected: TWS error {}: {}", notice->id,
                                notice->code, notice->message));
          debug_log("order {} rejected: TWS error {}: {}\n", notice->id, notice->code,
                    diag_escaped(notice->message));
        }
      }
      if (order && !events.send(BrokerEvent::Orders{account_id, {std::move(*order)}})) break;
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

std::optional<Order> ibkr_rejected_order(const tws::TwsNotice& notice,
                                         const std::optional<tws::OpenOrder>& placed,
                                         const tws::OpenOrder* open,
                                         const tws::OrderStatus* status) {
  // 202 confirms a cancel; 161, 10147 and 10148 refuse one and leave the order as it was.
  static constexpr int kCancelAnswers[] = {161, 202, 10147, 10148};
  if (!placed || notice.is_warning()) return std::nullopt;
  if (std::ranges::find(kCancelAnswers, notice.code) != std::end(kCancelAnswers)) {
    return std::nullopt;
  }
  if (status && (status->status == "Filled" || status->status == "Cancelled" ||
                 status->status == "ApiCancelled")) {
    return std::nullopt;
  }
  Order order = ibkr_order_to_order(open ? *open : *placed, status);
  order.status = "REJECTED";
  return order;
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

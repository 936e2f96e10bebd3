#include "ibkr/stream.hpp"

#include <fmt/format.h>

#include <thread>
#include <unordered_map>
#include <variant>

#include "ibkr/records.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace kv {

IbkrBrokerStream::IbkrBrokerStream(OrderUpdates order_updates, PnlUpdates pnl_updates,
                                   std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown,
                                   std::chrono::milliseconds poll_step)
    : order_updates_(std::make_unique<OrderUpdates>(std::move(order_updates))),
      pnl_updates_(std::make_unique<PnlUpdates>(std::move(pnl_updates))),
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
    PnlUpdates pnl;
    std::shared_ptr<IbkrBroker> broker;
    ShutdownFlag shutdown;
    std::chrono::milliseconds poll_step;
  };
  auto parts = std::make_shared<Parts>(Parts{std::move(tx), std::move(*order_updates_),
                                             std::move(*pnl_updates_), std::move(broker_),
                                             std::move(shutdown_), poll_step_});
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
                                  PnlUpdates pnl_updates, std::shared_ptr<IbkrBroker> broker,
                                  ShutdownFlag shutdown, std::chrono::milliseconds poll_step) {
  {
    auto orders = std::make_shared<OrderUpdates>(std::move(order_updates));
    auto started = spawn_detached([events, orders, broker, shutdown] {
      ibkr_order_stream_thread(events, std::move(*orders), broker, shutdown);
    });
    if (!started)
      diag_line(fmt::format("[ibkr] cannot start order stream thread: {}", started.error()));
  }
  {
    auto pnl = std::make_shared<PnlUpdates>(std::move(pnl_updates));
    auto started = spawn_detached(
        [events, pnl, broker] { ibkr_pnl_stream_thread(events, std::move(*pnl), broker); });
    if (!started)
      diag_line(fmt::format("[ibkr] cannot start P&L stream thread: {}", started.error()));
  }

  for (;;) {
    bool stop = false;
    for (int step = 0; step < kIbkrPollSteps; ++step) {
      if (shutdown->load()) {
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

void ibkr_pnl_stream_thread(Sender<BrokerEvent> events, PnlUpdates pnl_updates,
                            std::shared_ptr<IbkrBroker> broker) {
  {
    // The account read at start stays this stream's account: its subscription is for that one.
    const std::string account_id = broker->account_id();
    while (auto update = pnl_updates.recv()) {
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

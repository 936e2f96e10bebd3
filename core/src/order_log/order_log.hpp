#pragma once
// The order log: the UI thread copies every batch of order updates onto a channel, and the
// "order-logger" thread writes them into the SQLite database orders.db. The UI never touches the
// database and never waits for it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/order.hpp"
#include "order_log/order_log_progress.hpp"
#include "util/channel.hpp"
#include "util/thread.hpp"

namespace kv {

struct OrderLogBatch {
  struct Orders {
    std::string account_id;  // the batch's account, stored in every row (may be empty)
    std::vector<Order> orders;
  };
  struct Stop {};

  std::variant<Orders, Stop> value;

  OrderLogBatch(Orders orders) : value(std::move(orders)) {}
  OrderLogBatch(Stop stop) : value(stop) {}
};

// The sending end of one logger's channel, counting the order updates it queues so the exit can
// wait until the logger has written them.
class OrderLogSender {
 public:
  explicit OrderLogSender(Sender<OrderLogBatch> tx, std::shared_ptr<OrderLogProgress> progress =
                                                        std::make_shared<OrderLogProgress>());

  // False when the logger has ended (the batch is dropped, and counted as not written).
  bool send(OrderLogBatch batch) const;

 private:
  Sender<OrderLogBatch> tx_;
  std::shared_ptr<OrderLogProgress> progress_;
};

// Sends a copy of the orders; nothing for an empty list. Never blocks; a logger that has ended
// drops the batch silently.
void send_order_batch(const OrderLogSender& tx, std::string_view account_id,
                      const std::vector<Order>& orders);
void send_order_batch(const Sender<OrderLogBatch>& tx, std::string_view account_id,
                      const std::vector<Order>& orders);

// A broker may report the orders of every account of its login in one list: each order goes to
// the log under the account it names (one naming none under `fallback`), one batch per account in
// the order the accounts first appear.
void send_order_batches_by_account(const OrderLogSender& tx, const std::string& fallback,
                                   const std::vector<Order>& orders);

// $HOME/.local/share/kvtrader/orders.db, with "." for an unset (or not UTF-8) HOME.
std::string order_log_path();

// Prepares the database at `db_path` and writes batches until Stop or until every sender is gone.
// Fails only while preparing ("Failed to create DB directory: ...", "Failed to open orders DB:
// ...", "Failed to set WAL mode: ...", "Failed to create orders table: ..."). A failed insert
// drops the rest of its batch and logging goes on. `progress`, when given, hears of every batch
// taken and of the end, whichever way it comes.
std::expected<void, std::string> run_order_logger(
    std::string db_path, Receiver<OrderLogBatch> rx,
    std::shared_ptr<OrderLogProgress> progress = nullptr);

// The body of the "order-logger" thread: run_order_logger with its result discarded.
void order_logger_thread_main(std::string db_path, Receiver<OrderLogBatch> rx,
                              std::shared_ptr<OrderLogProgress> progress = nullptr);

// Starts order_logger_thread_main detached on a thread named "order-logger" (2 MiB stack).
std::expected<ThreadHandle, std::string> spawn_order_logger(
    std::string db_path, Receiver<OrderLogBatch> rx,
    std::shared_ptr<OrderLogProgress> progress = nullptr);

// A new channel and its logger thread, whose progress wait_for_order_logs follows; the error is
// the thread's failure to start.
std::expected<OrderLogSender, std::string> start_order_log(std::string db_path);

}  // namespace kv

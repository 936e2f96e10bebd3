#pragma once
// How far each order logger has come: the UI side counts the order updates it queues, the logger
// the ones it has taken off its queue. The exit waits on these counts, so a clean quit writes
// what the trader already saw instead of dropping the queue with the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kv {

struct OrderLogBacklog {
  std::uint64_t pending = 0;  // queued but not yet taken by a logger
  std::uint64_t dropped = 0;  // taken but not written (a failed insert, an unusable table)
  bool settled = true;        // nothing pending, or the logger has ended

  std::uint64_t unwritten() const { return pending + dropped; }
};

class OrderLogProgress {
 public:
  // Before a send of `count` updates; a failed send counts them as handled, none written.
  void add_queued(std::uint64_t count);
  // The logger is done with `count` updates, `written` of them are in the database.
  void add_handled(std::uint64_t count, std::uint64_t written);
  // The logger has ended: what is still pending will never be written.
  void finish();

  OrderLogBacklog backlog() const;
  // Waits until settled, at most until `deadline`.
  OrderLogBacklog wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  OrderLogBacklog backlog_locked() const;
  void notify_if_settled_locked();

  mutable std::mutex mutex_;
  mutable std::condition_variable settled_;
  std::uint64_t queued_ = 0;
  std::uint64_t handled_ = 0;
  std::uint64_t dropped_ = 0;
  bool finished_ = false;
};

// A new progress record, kept in the process-wide list that wait_for_order_logs looks at.
std::shared_ptr<OrderLogProgress> register_order_log_progress();

// Waits until every registered logger is settled, at most until `deadline`; the sums of their
// counts then.
OrderLogBacklog wait_for_order_logs(std::chrono::steady_clock::time_point deadline);

}  // namespace kv

#include "order_log/order_log_progress.hpp"

#include <algorithm>
#include <vector>

namespace kv {

void OrderLogProgress::add_queued(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  queued_ += count;
}

void OrderLogProgress::add_handled(std::uint64_t count, std::uint64_t written) {
  std::lock_guard lock(mutex_);
  count = std::min(count, queued_ - handled_);
  handled_ += count;
  dropped_ += count - std::min(written, count);
  notify_if_settled_locked();
}

void OrderLogProgress::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  settled_.notify_all();
}

OrderLogBacklog OrderLogProgress::backlog() const {
  std::lock_guard lock(mutex_);
  return backlog_locked();
}

OrderLogBacklog OrderLogProgress::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  settled_.wait_until(lock, deadline, [&] { return backlog_locked().settled; });
  return backlog_locked();
}

OrderLogBacklog OrderLogProgress::backlog_locked() const {
  const std::uint64_t pending = queued_ - handled_;
  return {pending, dropped_, finished_ || pending == 0};
}

void OrderLogProgress::notify_if_settled_locked() {
  // Only a waiter at the exit cares, and only about the moment the queue runs dry.
  if (queued_ == handled_) settled_.notify_all();
}

namespace {

std::mutex g_registry_mutex;
// Never destroyed: a detached logger may still finish while the process exits.
auto* g_registry = new std::vector<std::shared_ptr<OrderLogProgress>>;

}  // namespace

std::shared_ptr<OrderLogProgress> register_order_log_progress() {
  auto progress = std::make_shared<OrderLogProgress>();
  std::lock_guard lock(g_registry_mutex);
  // A record no one else holds any more has its final counts; when all went to the database it
  // has nothing left to say.
  std::erase_if(*g_registry, [](const std::shared_ptr<OrderLogProgress>& p) {
    return p.use_count() == 1 && p->backlog().unwritten() == 0;
  });
  g_registry->push_back(progress);
  return progress;
}

OrderLogBacklog wait_for_order_logs(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<OrderLogProgress>> loggers;
  {
    std::lock_guard lock(g_registry_mutex);
    loggers = *g_registry;
  }
  OrderLogBacklog total;
  for (const auto& logger : loggers) {
    const OrderLogBacklog one = logger->wait_until(deadline);
    total.pending += one.pending;
    total.dropped += one.dropped;
    total.settled = total.settled && one.settled;
  }
  return total;
}

}  // namespace kv

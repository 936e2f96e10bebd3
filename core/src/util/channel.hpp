/*
 * One shared ChannelCore holds the queue, the live-sender count and the receiver flag, all guarded
 * by its single mutex. Senders push under the lock and wake the waiting receiver through the
 * condition variable. The last sender to go wakes it too, so a blocked recv can report the end.
 * Dropping the receiver marks it dead and discards what is still queued, which makes every later
 * send fail.
 */
#pragma once
// Unbounded FIFO channel between threads: copyable senders, one move-only receiver.
// A send fails once the receiver is gone; the receiver sees "closed" once every sender is gone
// and the queue is drained.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kv {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  // Starts at 1 for the one Sender that make_channel creates. Each copy adds one and each release
  // takes one away.
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Item, Empty, Closed };

template <class T>
struct TryRecv {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> item;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }
  // The moved-from sender is left with a null core, so its destructor counts nothing and the total
  // stays the same.
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      // Copy-and-swap: the copy adds to the new core's count. When the copy is destroyed, it
      // releases the core this sender held before.
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      // Releases the old core first, so the channel this sender is leaving counts it as gone.
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { release(); }

  void swap(Sender& other) noexcept { core_.swap(other.core_); }

  // False when the receiver is gone (the item is dropped).
  bool send(T item) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(item));
    }
    // One notify is enough because only the single receiver ever waits on `ready`.
    core_->ready.notify_one();
    return true;
  }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  void release() noexcept {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    // Wakes a receiver blocked in recv or recv_for so it sees senders == 0 and returns Closed
    // instead of waiting forever.
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  TryRecv<T> try_recv() {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::lock_guard lock(core_->mutex);
    return take_locked();
  }

  // Blocks until an item arrives; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    // Wakes on an item or on no senders left. When closed and drained, take_locked has no item, so
    // recv returns nullopt.
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take_locked().item;
  }

  // Waits at most `timeout`; Empty when nothing arrived in time.
  template <class Rep, class Period>
  TryRecv<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout,
                          [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take_locked();
  }

 private:
  TryRecv<T> take_locked() {
    if (!core_->queue.empty()) {
      TryRecv<T> out{RecvStatus::Item, std::move(core_->queue.front())};
      core_->queue.pop_front();
      return out;
    }
    // Senders remain, so an empty queue is only Empty. For example, recv_for timing out returns
    // Empty, not Closed.
    return {core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
  }

  void release() noexcept {
    if (!core_) return;
    // The queued items move into this local deque, so their destructors run after the mutex is
    // unlocked, at the end of this function.
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kv

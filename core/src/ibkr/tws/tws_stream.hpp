#pragma once
// A reply stream or subscription of the TWS client. The client's reader thread feeds it; it ends
// when the gateway's reply is complete, when the request fails or times out, when a message for it
// cannot be read, or when the connection closes. Releasing it cancels the request at the gateway
// (where the protocol has a cancel) and stops the routing. It holds no strong reference to the
// client, so it never keeps a connection alive.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "ibkr/tws/tws_types.hpp"
#include "util/channel.hpp"

namespace kv::tws {

// What travels on a stream's channel: a data item, or the error that ends the stream.
template <class T>
using StreamEnvelope = std::variant<T, TwsError>;

template <class T>
class TwsStream {
 public:
  using Clock = std::chrono::steady_clock;

  TwsStream(Receiver<StreamEnvelope<T>> rx, std::optional<Clock::time_point> deadline,
            std::function<void()> on_release)
      : rx_(std::move(rx)), deadline_(deadline), on_release_(std::move(on_release)) {}
  TwsStream(TwsStream&& other) noexcept
      : rx_(std::move(other.rx_)),
        deadline_(other.deadline_),
        on_release_(std::exchange(other.on_release_, nullptr)),
        ended_(other.ended_),
        end_reason_(std::move(other.end_reason_)) {}
  TwsStream& operator=(TwsStream&& other) noexcept {
    if (this != &other) {
      release();
      rx_ = std::move(other.rx_);
      deadline_ = other.deadline_;
      on_release_ = std::exchange(other.on_release_, nullptr);
      ended_ = other.ended_;
      end_reason_ = std::move(other.end_reason_);
    }
    return *this;
  }
  TwsStream(const TwsStream&) = delete;
  TwsStream& operator=(const TwsStream&) = delete;
  ~TwsStream() { release(); }

  // Blocks for the next item; nullopt once the stream has ended (see end_reason()).
  std::optional<T> recv() {
    while (!ended_) {
      TryRecv<StreamEnvelope<T>> got;
      if (deadline_) {
        auto now = Clock::now();
        if (now >= *deadline_) {
          end(TwsError{"no reply from TWS in time"});
          break;
        }
        got = rx_.recv_for(*deadline_ - now);
      } else {
        auto item = rx_.recv();
        got = item ? TryRecv<StreamEnvelope<T>>{RecvStatus::Item, std::move(item)}
                   : TryRecv<StreamEnvelope<T>>{RecvStatus::Closed, std::nullopt};
      }
      if (auto out = take(std::move(got))) return out;
    }
    return std::nullopt;
  }

  // Waits at most `wait` for the next item; nullopt when none came in that time or the stream has
  // ended (see ended()).
  std::optional<T> recv_for(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    while (!ended_) {
      auto now = Clock::now();
      if (deadline_ && now >= *deadline_) {
        end(TwsError{"no reply from TWS in time"});
        break;
      }
      const auto stop = deadline_ ? std::min(until, *deadline_) : until;
      if (now >= stop) break;
      if (auto out = take(rx_.recv_for(stop - now))) return out;
    }
    return std::nullopt;
  }

  // Never blocks; nullopt when nothing is waiting or the stream has ended.
  std::optional<T> try_recv() {
    if (ended_) return std::nullopt;
    if (deadline_ && Clock::now() >= *deadline_) {
      end(TwsError{"no reply from TWS in time"});
      return std::nullopt;
    }
    return take(rx_.try_recv());
  }

  bool ended() const { return ended_; }
  // Why the stream ended early; empty after a normal end (complete reply, released client).
  const std::optional<TwsError>& end_reason() const { return end_reason_; }

 private:
  std::optional<T> take(TryRecv<StreamEnvelope<T>> got) {
    switch (got.status) {
      case RecvStatus::Empty:
        return std::nullopt;
      case RecvStatus::Closed:
        end(std::nullopt);
        return std::nullopt;
      case RecvStatus::Item:
        break;
    }
    if (auto* error = std::get_if<TwsError>(&*got.item)) {
      end(std::move(*error));
      return std::nullopt;
    }
    return std::get<T>(std::move(*got.item));
  }

  void end(std::optional<TwsError> reason) {
    if (ended_) return;
    ended_ = true;
    end_reason_ = std::move(reason);
    release();
  }

  void release() noexcept {
    if (auto hook = std::exchange(on_release_, nullptr)) {
      try {
        hook();
      } catch (...) {
        // Cancelling is best effort; a failed cancel must not escape a destructor.
      }
    }
  }

  Receiver<StreamEnvelope<T>> rx_;
  std::optional<Clock::time_point> deadline_;
  std::function<void()> on_release_;
  bool ended_ = false;
  std::optional<TwsError> end_reason_;
};

}  // namespace kv::tws

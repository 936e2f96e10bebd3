/*
 * Core owns the socket of one gateway connection. Callers write requests through send, and one
 * detached reader thread frames the incoming bytes and routes each message to the senders waiting
 * for it. Routes live under mutex_: per-request senders keyed by request id, order-update
 * subscribers and cancel watchers keyed by tokens from one counter, and single positions and
 * open-orders slots guarded by busy flags. changed_ signals account replies, slot releases and
 * closing. When the reader ends, finish marks the core closed and empties every route; unless
 * release asked for that end, each route first receives the loss reason as an error.
 */
#include "ibkr/tws/core.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "ibkr/tws/requests.hpp"
#include "util/diag.hpp"
#include "util/thread.hpp"

namespace kv::tws::detail {
namespace {

// Request ids start far above any order id the gateway hands out, because error messages share
// one id space between the two.
constexpr int32_t kFirstRequestId = 1'000'000'000;

// Turns a gateway notice into the error a failed request receives: code 321 with text "x" becomes
// "TWS error 321: x".
TwsError gateway_error(const TwsNotice& n) {
  return TwsError{fmt::format("TWS error {}: {}", n.code, n.message)};
}

// The request id sits at a fixed field of each request-keyed message (counted after the id).
std::optional<int32_t> peek_id(const wire::FieldReader& r, std::size_t index) {
  // Peeks without consuming, so the message parser still sees every field afterwards. A missing
  // field, an unreadable one, or one outside int32 gives nothing, and the caller skips the
  // message.
  auto field = r.peek(index);
  if (!field) return std::nullopt;
  auto v = wire::parse_int(*field);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// Returns the route only when it holds a sender of T. A route of another kind gives null, so a
// reply that does not fit its request's kind is dropped.
template <class T>
StreamSender<T>* route_as(std::map<int32_t, RequestSender>& routes, int32_t id) {
  auto it = routes.find(id);
  if (it == routes.end()) return nullptr;
  return std::get_if<StreamSender<T>>(&it->second);
}

// Sends the error through whichever sender kind the route holds.
void fail_route(RequestSender& route, const TwsError& error) {
  std::visit([&](auto& sender) { sender.send(error); }, route);
}

}  // namespace

// Order ids continue from the handshake's next valid id, and request ids start at kFirstRequestId,
// so the two stay apart in error notices.
Core::Core(Handshake hs, int32_t client_id, const TwsSettings& settings)
    : server_version_(hs.server_version),
      connection_time_(std::move(hs.connection_time)),
      client_id_(client_id),
      settings_(settings),
      fd_(hs.fd),
      next_order_id_(hs.next_valid_id),
      next_request_id_(kFirstRequestId),
      accounts_(std::move(hs.accounts)) {
  // A gateway that stops reading must not block a writer (often the UI thread) for long.
  auto limit = std::chrono::duration_cast<std::chrono::microseconds>(
      std::min(settings_.request_timeout, settings_.call_timeout));
  // The shorter timeout is split into seconds and microseconds, e.g. 2500 ms becomes 2 s and
  // 500000 µs. A send that stays blocked longer than that fails with EAGAIN.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1'000'000);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The descriptor is closed only here. Because the reader holds a shared_ptr, this runs after the
// reader has returned.
Core::~Core() {
  if (fd_ >= 0) ::close(fd_);
}

TwsResult<std::vector<std::string>> Core::request_accounts(
    std::chrono::steady_clock::time_point deadline) {
  // The count taken before sending tells a new managed-accounts reply from one that arrived
  // earlier.
  uint64_t before = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(closed_error().error());
    before = accounts_received_;
  }
  if (auto ok = send(requests::req_managed_accounts()); !ok) return std::unexpected(ok.error());
  std::unique_lock lock(mutex_);
  // The wait ends on a newer reply, on closing, or at the deadline.
  changed_.wait_until(lock, deadline,
                      [&] { return accounts_received_ > before || closed_.load(); });
  // A reply that arrives together with closing still counts as success.
  if (accounts_received_ > before) return accounts_;
  if (closed_) return std::unexpected(closed_error().error());
  return std::unexpected(TwsError{"no reply from TWS in time"});
}

// Raises the id without a lock. A failed compare_exchange_weak reloads current, so the loop ends
// once the stored id is at least floor; a lower floor changes nothing.
void Core::raise_next_order_id(int32_t floor) {
  int32_t current = next_order_id_.load();
  while (floor > current && !next_order_id_.compare_exchange_weak(current, floor)) {
  }
}

TwsResult<void> Core::start_reader(std::string leftover) {
  // shared_from_this requires that the core is already owned by a shared_ptr. The copy keeps the
  // core alive until the reader returns.
  auto self = shared_from_this();
  auto started = spawn_detached(
      [self, rest = std::move(leftover)]() mutable { self->reader_loop(std::move(rest)); },
      "tws-reader");
  // With no reader thread, finish is called with no reason, so the core closes without failing any
  // route, and the caller gets this error instead.
  if (!started) {
    ::shutdown(fd_, SHUT_RDWR);
    finish(std::nullopt);
    return std::unexpected(TwsError{"cannot start the TWS reader thread: " + started.error()});
  }
  return {};
}

void Core::release() {
  // Set before the shutdown so that the reader's finish passes no reason and the routes end
  // without an error.
  released_ = true;
  ::shutdown(fd_, SHUT_RDWR);  // wakes the reader; the descriptor is closed when it is done
  std::unique_lock lock(mutex_);
  // Waits at most two seconds for the reader to finish, then returns either way.
  changed_.wait_for(lock, std::chrono::seconds(2), [&] { return reader_done_; });
}

TwsResult<void> Core::closed_error() const {
  return std::unexpected(TwsError{"TWS connection closed"});
}

TwsResult<void> Core::send(const wire::FieldWriter& request) {
  auto bytes = request.frame();
  // A framing error returns before anything is written.
  if (!bytes) return std::unexpected(bytes.error());
  if (closed_) return closed_error();
  // write_mutex_ keeps the frames of concurrent writers from interleaving. mutex_ is not held
  // here, so a blocked write does not stall routing.
  std::lock_guard lock(write_mutex_);
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE. A short write loops
    // over the bytes still left.
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Part of a frame may be out; the stream cannot be continued.
      ::shutdown(fd_, SHUT_RDWR);
      // A timeout and a lost connection both leave the socket shut down. The reader then sees the
      // end of the stream and closes the core.
      if (err == EAGAIN || err == EWOULDBLOCK) {
        return std::unexpected(TwsError{"writing to TWS timed out"});
      }
      return std::unexpected(TwsError{fmt::format("TWS connection lost: {}", std::strerror(err))});
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---- routes ----

TwsResult<void> Core::add_request(int32_t req_id, RequestSender sender) {
  std::lock_guard lock(mutex_);
  if (closed_) return closed_error();
  // insert_or_assign replaces any route already kept under this id, so the earlier sender is
  // dropped.
  requests_.insert_or_assign(req_id, std::move(sender));
  return {};
}

void Core::remove_request(int32_t req_id) {
  std::lock_guard lock(mutex_);
  requests_.erase(req_id);
}

TwsResult<int64_t> Core::add_order_updates(StreamSender<OrderUpdate> sender) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(closed_error().error());
  // Tokens come from one counter shared with the cancel watchers, so each subscription has its own
  // key for removal.
  int64_t token = next_token_++;
  order_updates_.emplace(token, std::move(sender));
  return token;
}

void Core::remove_order_updates(int64_t token) {
  std::lock_guard lock(mutex_);
  order_updates_.erase(token);
}

TwsResult<int64_t> Core::add_cancel(int32_t order_id, StreamSender<CancelReply> sender) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(closed_error().error());
  // Several watchers may wait on the same order id, each under its own token.
  int64_t token = next_token_++;
  cancels_.emplace(token, Cancel{order_id, std::move(sender)});
  return token;
}

void Core::remove_cancel(int64_t token) {
  std::lock_guard lock(mutex_);
  cancels_.erase(token);
}

// The caller must hold lock on mutex_. Closing wins over a free slot. If the deadline passes
// first, the error says that another request of the named kind is still running.
TwsResult<void> Core::claim_slot(bool& busy, std::unique_lock<std::mutex>& lock,
                                 std::chrono::steady_clock::time_point deadline, const char* what) {
  bool free = changed_.wait_until(lock, deadline, [&] { return !busy || closed_.load(); });
  if (closed_) return closed_error();
  if (!free) {
    return std::unexpected(TwsError{fmt::format("another {} request is still running", what)});
  }
  busy = true;
  return {};
}

TwsResult<void> Core::claim_positions(StreamSender<PositionsItem> sender,
                                      std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (auto ok = claim_slot(positions_busy_, lock, deadline, "positions"); !ok) return ok;
  positions_ = std::move(sender);
  return {};
}

void Core::release_positions() {
  {
    std::lock_guard lock(mutex_);
    // Dropping the sender ends the consumer's stream.
    positions_.reset();
    positions_busy_ = false;
  }
  // Notifies after unlocking so that a waiting claim_slot can take the slot at once.
  changed_.notify_all();
}

TwsResult<void> Core::claim_open_orders(StreamSender<OpenOrdersItem> sender,
                                        std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (auto ok = claim_slot(open_orders_busy_, lock, deadline, "open orders"); !ok) return ok;
  open_orders_ = std::move(sender);
  return {};
}

void Core::release_open_orders() {
  {
    std::lock_guard lock(mutex_);
    open_orders_.reset();
    open_orders_busy_ = false;
  }
  changed_.notify_all();
}

// ---- reader ----

void Core::reader_loop(std::string leftover) {
  wire::FrameBuffer buffer;
  // Bytes read during the handshake beyond its last frame are framed before anything new is read.
  buffer.append(leftover.data(), leftover.size());
  // The default reason covers an orderly close, where recv returns zero.
  std::optional<std::string> lost = "TWS connection closed";
  std::string payload;
  char chunk[65536];
  for (;;) {
    bool oversized = false;
    for (;;) {
      // Drains every complete frame before reading more, so one recv can yield several messages.
      auto next = buffer.next(payload);
      if (next == wire::FrameBuffer::Next::NeedMore) break;
      if (next == wire::FrameBuffer::Next::Oversized) {
        oversized = true;
        break;
      }
      // A throwing handler loses only its own message, and the reader keeps going.
      try {
        dispatch(payload);
      } catch (const std::exception& e) {
        diag_line(fmt::format("[tws] message dropped: {}", e.what()));
      }
    }
    if (oversized) {
      // The length cannot be trusted, so nothing after it can be framed again.
      diag_line("[tws] TWS sent a frame longer than 16 MiB; closing the connection");
      lost = "TWS sent an oversized frame; connection closed";
      ::shutdown(fd_, SHUT_RDWR);
      break;
    }
    // Blocks until bytes arrive, the peer closes, or a shutdown from send, release or start_reader
    // wakes it.
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) lost = fmt::format("TWS connection lost: {}", std::strerror(errno));
    break;
  }
  // After release, the routes end without an error.
  finish(released_ ? std::nullopt : lost);
}

void Core::finish(std::optional<std::string> lost_reason) {
  std::map<int32_t, RequestSender> requests;
  std::map<int64_t, StreamSender<OrderUpdate>> updates;
  std::map<int64_t, Cancel> cancels;
  std::optional<StreamSender<PositionsItem>> positions;
  std::optional<StreamSender<OpenOrdersItem>> open_orders;
  {
    std::lock_guard lock(mutex_);
    // closed_ is set under the same lock that takes the routes away, so any add or claim that
    // comes later is refused and nothing is left stranded.
    closed_ = true;
    requests.swap(requests_);
    updates.swap(order_updates_);
    cancels.swap(cancels_);
    positions.swap(positions_);
    open_orders.swap(open_orders_);
    reader_done_ = true;
  }
  // Wakes request_accounts, claim_slot and release, all of which wait on closed_ or reader_done_.
  changed_.notify_all();
  // The routes are served after the lock is released. Order-update subscribers get no error; their
  // streams end when the local maps are dropped.
  if (lost_reason) {
    TwsError error{*lost_reason};
    diag_line(fmt::format("[tws] {}", *lost_reason));
    for (auto& [id, route] : requests) fail_route(route, error);
    for (auto& [token, cancel] : cancels) cancel.sender.send(error);
    if (positions) positions->send(error);
    if (open_orders) open_orders->send(error);
  }
  // Dropping the senders ends every stream; blocked readers return.
}

void Core::to_order_updates(const OrderUpdate& update) {
  // mutex_ held by the caller
  for (auto it = order_updates_.begin(); it != order_updates_.end();) {
    // A subscriber whose send returns false is removed, so a consumer that has gone away is no
    // longer served.
    if (!it->second.send(update)) {
      it = order_updates_.erase(it);
    } else {
      ++it;
    }
  }
}

void Core::on_err_msg(wire::FieldReader& r) {
  auto notice = messages::err_msg(r);
  if (!notice) {
    diag_line(fmt::format("[tws] skipped {}", notice.error().text));
    return;
  }
  std::lock_guard lock(mutex_);
  // A notice whose id names a request goes only to that request. An error ends and removes the
  // route, while a warning leaves it as it is.
  if (auto it = requests_.find(notice->id); it != requests_.end()) {
    // A failed request ends its stream; warnings about it change nothing.
    if (!notice->is_warning()) {
      fail_route(it->second, gateway_error(*notice));
      requests_.erase(it);
    }
    return;
  }
  // Negative ids name no order, so no cancel watcher is checked for them.
  if (notice->id >= 0) {
    // The gateway's 202 confirms a cancel; any other error about the order rejects it.
    bool rejection = notice->code != 202 && !notice->is_warning();
    // Every watcher of the order sees the notice. A warning or a 202 keeps the watcher, and any
    // other error removes it after delivery.
    for (auto it = cancels_.begin(); it != cancels_.end();) {
      if (it->second.order_id == notice->id) {
        it->second.sender.send(*notice);
        if (rejection) {
          it = cancels_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  // Every notice not claimed by a request reaches all order-update subscribers, including those
  // with negative ids.
  to_order_updates(*notice);
}

bool Core::is_routed(int64_t msg_id) {
  // This list must match the cases of dispatch's switch; a kind missing here is dropped before its
  // case can run.
  switch (msg_id) {
    case messages::kErrMsg:
    case messages::kManagedAccts:
    case messages::kNextValidId:
    case messages::kOrderStatus:
    case messages::kOpenOrder:
    case messages::kOpenOrderEnd:
    case messages::kExecDetails:
    case messages::kCommissionReport:
    case messages::kPositionData:
    case messages::kPositionEnd:
    case messages::kAccountSummary:
    case messages::kAccountSummaryEnd:
    case messages::kPnl:
    case messages::kSymbolSamples:
    case messages::kContractData:
    case messages::kContractDataEnd:
      return true;
    default:
      return false;
  }
}

void Core::raise_above(int32_t order_id) {
  // A new order must take an id above every id the gateway reported (its all-open-orders rule).
  if (order_id < INT32_MAX) raise_next_order_id(order_id + 1);
}

void Core::dispatch(std::string_view payload) {
  if (payload.empty()) return;  // an empty frame carries nothing
  // Only the id is read before it is known that the message is ours: market data and the like
  // are dropped without splitting a frame that may hold millions of fields.
  auto nul = payload.find('\0');
  // With no separator, the whole payload is the id and the field list is empty.
  auto msg_id = wire::parse_int(payload.substr(0, nul));
  if (!msg_id) {
    diag_line("[tws] skipped a message without a readable id");
    return;
  }
  if (!is_routed(*msg_id)) return;
  wire::FieldReader r(wire::split_fields(nul == std::string_view::npos ? std::string_view{}
                                                                       : payload.substr(nul + 1)));
  auto skip = [&](const TwsError& e) { diag_line(fmt::format("[tws] skipped {}", e.text)); };

  switch (*msg_id) {
    case messages::kErrMsg:
      on_err_msg(r);
      return;
    case messages::kManagedAccts: {
      auto accounts = messages::managed_accounts(r);
      if (!accounts) return skip(accounts.error());
      {
        std::lock_guard lock(mutex_);
        // Each reply replaces the whole list, and the counter lets request_accounts see that a
        // reply arrived.
        accounts_ = std::move(*accounts);
        ++accounts_received_;
      }
      changed_.notify_all();
      return;
    }
    case messages::kNextValidId: {
      auto id = messages::next_valid_id(r);
      if (!id) return skip(id.error());
      // Never go back: ids already handed out stay used.
      raise_next_order_id(*id);
      return;
    }
    case messages::kOrderStatus: {
      auto status = messages::order_status(r);
      std::lock_guard lock(mutex_);
      // A status that cannot be parsed ends a running open-orders reply with the error, because
      // that reply can no longer be complete.
      if (!status) {
        if (open_orders_) {
          open_orders_->send(status.error());
          open_orders_.reset();
        }
        return skip(status.error());
      }
      raise_above(status->orderId);
      // A status keeps the cancel watchers of the order; only their owners or a rejection notice
      // remove them.
      for (auto& [token, cancel] : cancels_) {
        if (cancel.order_id == status->orderId) cancel.sender.send(*status);
      }
      // The order stream hears of it too, so it knows the orders of an open-orders reply.
      if (open_orders_) open_orders_->send(*status);
      to_order_updates(*status);
      return;
    }
    case messages::kOpenOrder: {
      auto order = messages::open_order(r);
      std::lock_guard lock(mutex_);
      if (!order) {
        if (open_orders_) {
          open_orders_->send(order.error());
          open_orders_.reset();
        }
        return skip(order.error());
      }
      raise_above(order->orderId);
      // The open-orders reply and the order-update subscribers each receive the same order.
      if (open_orders_) open_orders_->send(*order);
      to_order_updates(std::move(*order));
      return;
    }
    case messages::kOpenOrderEnd: {
      std::lock_guard lock(mutex_);
      open_orders_.reset();  // the reply is complete; the stream ends once drained
      return;
    }
    case messages::kExecDetails: {
      auto exec = messages::exec_details(r);
      if (!exec) return skip(exec.error());
      std::lock_guard lock(mutex_);
      to_order_updates(std::move(*exec));
      return;
    }
    case messages::kCommissionReport: {
      auto report = messages::commission_report(r);
      if (!report) return skip(report.error());
      std::lock_guard lock(mutex_);
      to_order_updates(std::move(*report));
      return;
    }
    case messages::kPositionData: {
      auto row = messages::position(r);
      std::lock_guard lock(mutex_);
      // Without a positions claim, rows are dropped without being parsed further.
      if (!positions_) return;
      // One bad row is left out; the message framing still holds, so the reply reads on.
      if (!row) {
        // The skipped row carries whatever text sits at field 1, or an empty string if there is
        // none.
        return (void)positions_->send(
            PositionRowSkipped{row.error().text, std::string(r.peek(1).value_or(""))});
      }
      positions_->send(std::move(*row));
      return;
    }
    case messages::kPositionEnd: {
      std::lock_guard lock(mutex_);
      if (positions_) positions_->send(PositionsEnd{});
      return;
    }
    case messages::kAccountSummary:
    case messages::kAccountSummaryEnd: {
      // Both summary messages carry their request id at field 1.
      auto req_id = peek_id(r, 1);
      if (!req_id) return skip(TwsError{"account summary without a readable request id"});
      std::lock_guard lock(mutex_);
      auto* route = route_as<AccountSummaryItem>(requests_, *req_id);
      if (!route) return;
      if (*msg_id == messages::kAccountSummaryEnd) {
        route->send(AccountSummaryEnd{*req_id});
        return;
      }
      auto row = messages::account_summary(r);
      if (!row) {
        route->send(row.error());
        // A malformed row ends the request after its error has gone out.
        requests_.erase(*req_id);
        return skip(row.error());
      }
      route->send(std::move(*row));
      return;
    }
    case messages::kPnl: {
      // The P&L message carries its request id at field 0.
      auto req_id = peek_id(r, 0);
      if (!req_id) return skip(TwsError{"P&L without a readable request id"});
      std::lock_guard lock(mutex_);
      auto* route = route_as<PnlUpdate>(requests_, *req_id);
      if (!route) return;
      auto update = messages::pnl(r);
      if (!update) {
        route->send(update.error());
        requests_.erase(*req_id);
        return skip(update.error());
      }
      route->send(*update);
      return;
    }
    case messages::kSymbolSamples: {
      auto req_id = peek_id(r, 0);
      if (!req_id) return skip(TwsError{"symbol samples without a readable request id"});
      std::lock_guard lock(mutex_);
      auto* route = route_as<messages::SymbolSamples>(requests_, *req_id);
      if (!route) return;
      auto samples = messages::symbol_samples(r);
      if (samples) {
        route->send(std::move(*samples));
      } else {
        route->send(samples.error());
        skip(samples.error());
      }
      // Removed after success and after failure alike, so a later samples message with this id
      // finds no route.
      requests_.erase(*req_id);  // one reply per request
      return;
    }
    case messages::kContractData:
    case messages::kContractDataEnd: {
      // Contract data carries its id at field 0, and the end message carries it at field 1.
      auto req_id = peek_id(r, *msg_id == messages::kContractData ? 0 : 1);
      if (!req_id) return skip(TwsError{"contract data without a readable request id"});
      std::lock_guard lock(mutex_);
      auto* route = route_as<ContractItem>(requests_, *req_id);
      if (!route) return;
      if (*msg_id == messages::kContractDataEnd) {
        route->send(ContractDataEnd{});
        requests_.erase(*req_id);
        return;
      }
      auto data = messages::contract_data(r);
      if (!data) {
        route->send(data.error());
        requests_.erase(*req_id);
        return skip(data.error());
      }
      // Only the details part of the parsed message is forwarded.
      route->send(std::move(data->details));
      return;
    }
    default:
      return;
  }
}

}  // namespace kv::tws::detail

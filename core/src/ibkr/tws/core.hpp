#pragma once
// The shared state behind a TwsClient: the socket, the reader thread and the routing tables that
// send each incoming message to the stream waiting for it. The client handle owns one reference,
// the reader thread another; streams only hold weak ones.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws/handshake.hpp"
#include "ibkr/tws/messages.hpp"
#include "ibkr/tws/tws_client.hpp"
#include "ibkr/tws/wire.hpp"
#include "util/channel.hpp"

namespace kv::tws::detail {

struct ContractDataEnd {};
using ContractItem = std::variant<ContractDetails, ContractDataEnd>;

template <class T>
using StreamSender = Sender<StreamEnvelope<T>>;

// Streams keyed by their own request id.
using RequestSender =
    std::variant<StreamSender<AccountSummaryItem>, StreamSender<PnlUpdate>,
                 StreamSender<messages::SymbolSamples>, StreamSender<ContractItem>>;

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(Handshake handshake, int32_t client_id, const TwsSettings& settings);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the reader thread; it keeps the core alive until it ends.
  TwsResult<void> start_reader(std::string leftover);
  // The client handle is gone: wake the reader and end every stream.
  void release();

  int server_version() const { return server_version_; }
  const std::string& connection_time() const { return connection_time_; }
  int32_t client_id() const { return client_id_; }
  const TwsSettings& settings() const { return settings_; }
  bool connected() const { return !closed_.load(); }
  // Sends REQ_MANAGED_ACCTS and waits until the deadline for the MANAGED_ACCTS that follows it.
  TwsResult<std::vector<std::string>> request_accounts(
      std::chrono::steady_clock::time_point deadline);

  int32_t next_order_id() { return next_order_id_.fetch_add(1); }
  // Moves the next order id up to `floor` (never down).
  void raise_next_order_id(int32_t floor);
  int32_t next_request_id() { return next_request_id_.fetch_add(1); }

  // Frames and writes one request under the write lock.
  TwsResult<void> send(const wire::FieldWriter& request);

  TwsResult<void> add_request(int32_t req_id, RequestSender sender);
  void remove_request(int32_t req_id);
  TwsResult<int64_t> add_order_updates(StreamSender<OrderUpdate> sender);
  void remove_order_updates(int64_t token);
  TwsResult<int64_t> add_cancel(int32_t order_id, StreamSender<CancelReply> sender);
  void remove_cancel(int64_t token);
  // Requests without an id: one at a time per client; waits for the slot until the deadline,
  // which is also the deadline of the reply, so waiting and reading share one time limit.
  TwsResult<void> claim_positions(StreamSender<PositionsItem> sender,
                                  std::chrono::steady_clock::time_point deadline);
  void release_positions();
  TwsResult<void> claim_open_orders(StreamSender<OpenOrdersItem> sender,
                                    std::chrono::steady_clock::time_point deadline);
  void release_open_orders();

  // Processes one frame payload as the reader does (also used on the handshake's leftovers).
  void dispatch(std::string_view payload);

 private:
  struct Cancel {
    int32_t order_id;
    StreamSender<CancelReply> sender;
  };

  static bool is_routed(int64_t msg_id);  // market data, bulletins and the rest are not ours
  void reader_loop(std::string leftover);
  void finish(std::optional<std::string> lost_reason);
  TwsResult<void> closed_error() const;
  TwsResult<void> claim_slot(bool& busy, std::unique_lock<std::mutex>& lock,
                             std::chrono::steady_clock::time_point deadline, const char* what);

  void on_err_msg(wire::FieldReader& r);
  void on_request_end_error(int32_t req_id, const TwsError& error);
  void to_order_updates(const OrderUpdate& update);
  void raise_above(int32_t order_id);

  const int server_version_;
  const std::string connection_time_;
  const int32_t client_id_;
  const TwsSettings settings_;
  const int fd_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> released_{false};
  std::atomic<int32_t> next_order_id_;
  std::atomic<int32_t> next_request_id_;

  std::mutex write_mutex_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool reader_done_ = false;
  std::vector<std::string> accounts_;
  uint64_t accounts_received_ = 0;  // MANAGED_ACCTS messages read since the handshake
  int64_t next_token_ = 1;
  std::map<int32_t, RequestSender> requests_;
  std::map<int64_t, StreamSender<OrderUpdate>> order_updates_;
  std::map<int64_t, Cancel> cancels_;
  bool positions_busy_ = false;
  std::optional<StreamSender<PositionsItem>> positions_;
  bool open_orders_busy_ = false;
  std::optional<StreamSender<OpenOrdersItem>> open_orders_;
};

}  // namespace kv::tws::detail

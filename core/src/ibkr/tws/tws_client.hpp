#pragma once
// Our TWS API client: one socket to TWS or IB Gateway at server version 176, one reader thread that
// routes every message to the stream it belongs to, and writes from any thread under one lock.
// The client is shared through std::shared_ptr; releasing the last handle closes the socket, stops
// the reader and ends every open stream, so threads blocked on a stream return.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws/tws_stream.hpp"
#include "ibkr/tws/tws_types.hpp"

namespace kv::tws {

inline constexpr int kServerVersion = 176;

struct PositionsEnd {};
// A position row of the reply that could not be read; the rows around it still come.
struct PositionRowSkipped {
  std::string reason;   // names the row (account, symbol, contract id) and what is wrong with it
  std::string account;  // the row's account field as sent
};
struct AccountSummaryEnd {
  int32_t reqId = 0;
};

using PositionsItem = std::variant<PositionRow, PositionRowSkipped, PositionsEnd>;
using AccountSummaryItem = std::variant<AccountSummaryRow, AccountSummaryEnd>;
// Ends after the gateway's end-of-open-orders marker.
using OpenOrdersItem = std::variant<OpenOrder, OrderStatus>;
// Status updates of the order and the gateway's notices about it (202 confirmation, rejections).
using CancelReply = std::variant<OrderStatus, TwsNotice>;
using OrderUpdate = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, TwsNotice>;

namespace detail {
class Core;
}

// The time limit of one request's reply; none means the settings' request_timeout.
using Limit = std::optional<std::chrono::milliseconds>;

class TwsClient {
 public:
  // Connects to "host:port" and completes the handshake: version range, START_API with the client
  // id, then both the managed accounts and the first valid order id. Fails with a readable text:
  // "Connection refused", "failed to fill whole buffer" (closed during the handshake, with the
  // gateway's error when it sent one), "connection reset ...", a too old server, a bad address.
  static TwsResult<std::shared_ptr<TwsClient>> connect(std::string_view address, int32_t client_id,
                                                       const TwsSettings& settings = {});

  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  int server_version() const;
  const std::string& connection_time() const;
  int32_t client_id() const;
  // False once the gateway closed the connection or the socket failed.
  bool is_connected() const;
  const TwsSettings& settings() const;

  // Asks the gateway for the accounts of this login and returns its answer, in its order (the
  // handshake's unsolicited list may be taken first: it carries the same accounts).
  TwsResult<std::vector<std::string>> managed_accounts();

  // Rows then an end marker, then changed rows until released (released = cancelled) or until
  // the request limit, counted from the request, ends the stream.
  TwsResult<TwsStream<AccountSummaryItem>> subscribe_account_summary(
      std::string_view group, const std::vector<std::string>& tags);

  // Positions of every account of the login, then an end marker, then changes until released or
  // until the request limit. One positions request per client at a time: a second caller waits
  // for the first to release, and that wait counts against its own request limit.
  TwsResult<TwsStream<PositionsItem>> request_positions(Limit limit = std::nullopt);

  // P&L of one account (no model code) until released. A gateway error ends the stream.
  TwsResult<TwsStream<PnlUpdate>> subscribe_pnl(std::string_view account);

  // Order messages pushed for this connection: open orders, statuses, executions, commission
  // reports and the gateway's notices (order ids and -1). Meant for non-blocking try_recv().
  // Open orders and statuses that answer an all-open-orders request come here as well.
  TwsResult<TwsStream<OrderUpdate>> subscribe_order_updates();

  // Open orders of every client and account, ending at the gateway's end marker. Serialised per
  // client like request_positions().
  TwsResult<TwsStream<OpenOrdersItem>> request_all_open_orders(Limit limit = std::nullopt);

  // The next order id, seeded by the gateway and kept above every order id the gateway reported
  // (the gateway refuses ids at or below those of an all-open-orders reply); each call returns a
  // new one.
  int32_t next_order_id();

  // Sends the order and returns at once; replies arrive on the order-update subscription.
  TwsResult<void> place_order(int32_t order_id, const Contract& contract, const Order& order);

  // Sends the cancel; the stream ends on the gateway's rejection of the cancel, after the cancel
  // time limit, or when the connection closes.
  TwsResult<TwsStream<CancelReply>> cancel_order(int32_t order_id);

  // Contract descriptions matching the pattern (the gateway's first reply). An error notice for the
  // request fails; a connection that ends before any reply gives an empty list.
  TwsResult<std::vector<ContractDescription>> matching_symbols(std::string_view pattern,
                                                               Limit limit = std::nullopt);

  // Every contract-details entry up to the gateway's end marker; a gateway error fails.
  TwsResult<std::vector<ContractDetails>> contract_details(const Contract& contract,
                                                           Limit limit = std::nullopt);

 private:
  explicit TwsClient(std::shared_ptr<detail::Core> core);
  std::shared_ptr<detail::Core> core_;
};

}  // namespace kv::tws

#pragma once
// The connector's read requests to the gateway: positions, open orders and the account summary.
// Each blocks its caller until the reply is complete, on the caller's own client handle.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/tws_client.hpp"
#include "model/metrics.hpp"
#include "model/order.hpp"
#include "model/position.hpp"

namespace kv {

using TwsClientHandle = std::shared_ptr<tws::TwsClient>;

// `limit` bounds the wait for the reply (none: the client's request limit); a broker operation on
// the screen's thread passes what its wait has left of the client's call_timeout. A limit already
// used up fails at once, as a time-out, without a request.

// The positions of one account as read, with how many of its rows could not be read.
struct AccountPositions {
  std::vector<Position> positions;
  std::size_t unreadable = 0;  // rows of this account left out
};

// Non-zero positions of one account, in the gateway's order. A row that cannot be read is left
// out with an "[ibkr] skipped unreadable position row ..." line naming it, and counted when it
// names this account. A request that cannot be sent, a reply that ends before its end marker, or
// one whose rows all cannot be read is an error (its text), never a short list; the
// "[ibkr] failed to fetch positions" line is written for it.
std::expected<AccountPositions, std::string> ibkr_account_positions(
    const TwsClientHandle& client, std::string_view account_id, tws::Limit limit = std::nullopt);

// The status-line text of a positions reply that left `unreadable` (> 0) rows of the account
// out: "Positions: 1 row could not be read", "Positions: {n} rows could not be read".
std::string ibkr_unreadable_positions_text(std::size_t unreadable);

// Open orders of every account, each paired with the status messages that preceded it in the
// reply. Fails like ibkr_account_positions ("[ibkr] failed to fetch open orders").
std::expected<std::vector<Order>, std::string> ibkr_all_open_orders(
    const TwsClientHandle& client, tws::Limit limit = std::nullopt);

// The account summary of one account as metrics; none when it cannot be had or carries no number.
std::optional<AccountMetrics> ibkr_account_metrics(const TwsClientHandle& client,
                                                   std::string_view account_id);

}  // namespace kv

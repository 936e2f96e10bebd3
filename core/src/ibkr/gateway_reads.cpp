#include "ibkr/gateway_reads.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <variant>

#include "ibkr/records.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

// A call whose time is already used up fails as a time-out would, without asking the gateway.
constexpr const char* kNoTimeLeft = "no reply from TWS in time";

// Why a reply stream ended before its end marker. A stream that ends quietly while the
// connection is gone was cut off, not completed.
template <class T>
std::string early_end_text(const tws::TwsStream<T>& stream, const TwsClientHandle& client) {
  if (stream.end_reason()) return stream.end_reason()->text;
  if (!client->is_connected()) return "connection to TWS closed";
  return "reply ended before its end marker";
}

}  // namespace

std::expected<AccountPositions, std::string> ibkr_account_positions(const TwsClientHandle& client,
                                                                    std::string_view account_id,
                                                                    tws::Limit limit) {
  auto fail = [](std::string text) -> std::expected<AccountPositions, std::string> {
    diag_line(fmt::format("[ibkr] failed to fetch positions: {}", text));
    return std::unexpected(std::move(text));
  };
  if (limit && *limit <= std::chrono::milliseconds{0}) return fail(kNoTimeLeft);
  auto stream = client->request_positions(limit);
  if (!stream) return fail(stream.error().text);
  AccountPositions reply;
  std::size_t read = 0;
  std::size_t skipped = 0;
  while (auto item = stream->recv()) {
    if (std::holds_alternative<tws::PositionsEnd>(*item)) {
      // Rows came but none could be read: the reply as a whole is unreadable, not an empty book.
      if (skipped > 0 && read == 0) {
        return fail(fmt::format("none of the {} position rows could be read", skipped));
      }
      return reply;
    }
    if (const auto* bad = std::get_if<tws::PositionRowSkipped>(&*item)) {
      ++skipped;
      if (bad->account == account_id) ++reply.unreadable;
      diag_line(fmt::format("[ibkr] skipped {}", bad->reason));
      continue;
    }
    ++read;
    const auto& row = std::get<tws::PositionRow>(*item);
    if (row.account != account_id || row.position == 0.0) continue;
    reply.positions.push_back(ibkr_position_record(row));
  }
  return fail(early_end_text(*stream, client));
}

std::string ibkr_unreadable_positions_text(std::size_t unreadable) {
  if (unreadable == 1) return "Positions: 1 row could not be read";
  return fmt::format("Positions: {} rows could not be read", unreadable);
}

std::expected<std::vector<Order>, std::string> ibkr_all_open_orders(const TwsClientHandle& client,
                                                                    tws::Limit limit) {
  auto fail = [](std::string text) -> std::expected<std::vector<Order>, std::string> {
    diag_line(fmt::format("[ibkr] failed to fetch open orders: {}", text));
    return std::unexpected(std::move(text));
  };
  if (limit && *limit <= std::chrono::milliseconds{0}) return fail(kNoTimeLeft);
  auto stream = client->request_all_open_orders(limit);
  if (!stream) return fail(stream.error().text);
  std::vector<Order> orders;
  std::unordered_map<int32_t, tws::OrderStatus> seen_statuses;
  while (auto item = stream->recv()) {
    if (auto* status = std::get_if<tws::OrderStatus>(&*item)) {
      seen_statuses.insert_or_assign(status->orderId, std::move(*status));
      continue;
    }
    const auto& open = std::get<tws::OpenOrder>(*item);
    auto it = seen_statuses.find(open.orderId);
    orders.push_back(ibkr_order_to_order(open, it == seen_statuses.end() ? nullptr : &it->second));
  }
  // The stream ends quietly only after the gateway's end marker (our handle keeps the client from
  // being released); a lost connection or a time-out ends it with a reason. Asking whether the
  // connection is still up would wrongly fail a complete reply that the gateway closed right after.
  if (!stream->end_reason()) return orders;
  return fail(early_end_text(*stream, client));
}

std::optional<AccountMetrics> ibkr_account_metrics(const TwsClientHandle& client,
                                                   std::string_view account_id) {
  auto stream = client->subscribe_account_summary("All", ibkr_summary_tags());
  if (!stream) return std::nullopt;
  SummaryValues values;
  while (auto item = stream->recv()) {
    if (std::holds_alternative<tws::AccountSummaryEnd>(*item)) break;
    values.add(std::get<tws::AccountSummaryRow>(*item), account_id);
  }
  return values.metrics();
}

}  // namespace kv

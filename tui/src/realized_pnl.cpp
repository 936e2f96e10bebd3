#include "realized_pnl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string_view>

namespace kv {
namespace {

struct Fill {
  double price;
  double remaining;
  std::string_view time;  // the opening order's time key; empty when it has none
};

// The opening fills of one instrument, in time order (fills without a time first).
struct Book {
  std::deque<Fill> fills;
  std::string_view first_time;  // time key of the earliest opening fill
};

// A closing order takes no fill from an opening made after it; an order without a time (either
// side) is matched as if it were not later.
bool not_later(std::string_view opening, std::string_view closing) {
  return opening.empty() || closing.empty() || opening <= closing;
}

// Below this a fill counts as used up (what float subtraction leaves behind).
constexpr double kUsedUp = 0.0001;

std::string_view time_key(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

bool has_effect(const Order& order, std::string_view effect) {
  if (!order.legs || order.legs->empty()) return false;
  const std::optional<std::string>& first = order.legs->front().positionEffect;
  return first && *first == effect;
}

}  // namespace

bool is_terminal_status(const std::optional<std::string>& status) {
  static constexpr std::array<std::string_view, 6> kTerminal{"FILLED",   "COMPLETED", "CANCELLED",
                                                             "CANCELED", "REJECTED",  "EXPIRED"};
  return status && std::find(kTerminal.begin(), kTerminal.end(), *status) != kTerminal.end();
}

std::unordered_map<std::string, double> compute_realized_pnl(const std::vector<Order>& rows) {
  std::vector<const Order*> sorted;
  sorted.reserve(rows.size());
  for (const Order& order : rows) sorted.push_back(&order);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Order* a, const Order* b) { return time_key(*a) < time_key(*b); });

  // Every opening fill first, so an opening order listed after its closing order in the rows
  // still counts when its time is not later.
  std::unordered_map<std::string, Book> opening;
  for (const Order* order : sorted) {
    if (!has_effect(*order, "OPENING") || !is_terminal_status(order->status)) continue;
    if (!order->averagePrice || !order->filledQuantity) continue;
    const double filled = *order->filledQuantity;
    if (filled == 0.0 || std::isnan(filled)) continue;
    if (!order->instrument || order->instrument->empty()) continue;
    Book& book = opening[*order->instrument];
    if (book.fills.empty()) book.first_time = time_key(*order);
    book.fills.push_back(Fill{*order->averagePrice, std::abs(filled), time_key(*order)});
  }

  std::unordered_map<std::string, double> pnl;
  for (const Order* order : sorted) {
    if (!has_effect(*order, "CLOSING") || !is_terminal_status(order->status)) continue;
    if (!order->averagePrice) continue;
    const double to_close = std::abs(order->filledQuantity.value_or(0.0));
    if (!(to_close > 0.0)) continue;
    const std::optional<std::string>& key =
        order->orderChainId ? order->orderChainId : order->orderId;
    if (!key || key->empty()) continue;
    if (!order->instrument) continue;
    const auto book = opening.find(*order->instrument);
    if (book == opening.end()) continue;
    const std::string_view time = time_key(*order);
    // An instrument opened only after this order is, for it, an instrument never opened.
    if (!not_later(book->second.first_time, time)) continue;

    const bool buy = order->side && *order->side == "BUY";
    const double price = *order->averagePrice;
    double total = 0.0;
    double remaining = to_close;
    // The fills are in time order, so those not later than this order are the front ones.
    std::deque<Fill>& queue = book->second.fills;
    while (remaining > 0.0 && !queue.empty() && not_later(queue.front().time, time)) {
      Fill& fill = queue.front();
      const double matched = std::min(remaining, fill.remaining);
      // A BUY that closes covers a short: the gain is what the short was opened above it.
      total += (buy ? fill.price - price : price - fill.price) * matched;
      fill.remaining -= matched;
      remaining -= matched;
      // Written so that a fill left NaN by infinite amounts is dropped, not matched forever.
      if (!(fill.remaining >= kUsedUp)) queue.pop_front();
    }
    pnl.insert_or_assign(*key, total);
  }
  return pnl;
}

}  // namespace kv

#include "order_table.hpp"

#include <date/tz.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "app.hpp"

namespace kv {

std::optional<std::string> order_key(const Order& order) {
  const std::optional<std::string>& key = order.orderChainId ? order.orderChainId : order.orderId;
  if (!key || key->empty()) return std::nullopt;
  return key;
}

void merge_orders(OrderTable& table, const std::vector<Order>& orders) {
  for (const Order& order : orders) {
    std::optional<std::string> key = order_key(order);
    if (!key) continue;
    table.insert_or_assign(std::move(*key), order);
  }
}

void merge_orders(App& app) { merge_orders(app.order_table, app.state.orders); }

namespace {

std::string_view time_key(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

}  // namespace

std::vector<Order> sorted_order_rows(const OrderTable& table) {
  std::vector<Order> rows;
  rows.reserve(table.size());
  for (const auto& [key, row] : table) rows.push_back(row);
  // string_view compares bytes as unsigned char, which is the byte order wanted here.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Order& a, const Order& b) { return time_key(a) > time_key(b); });
  return rows;
}

std::pair<std::int64_t, std::int64_t> order_history_window(
    std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto now_ms = floor<milliseconds>(now);
  const std::int64_t to = now_ms.time_since_epoch().count();
  constexpr std::int64_t kFallback = 18LL * 60 * 60 * 1000;
  try {
    const date::time_zone* ny = date::locate_zone("America/New_York");
    const auto local = ny->to_local(now_ms);
    const auto local_midnight = date::floor<date::days>(local);
    // `earliest` picks the first of two midnights and the transition instant in a gap.
    const auto info = ny->get_info(local_midnight);
    if (info.result == date::local_info::nonexistent) return {to - kFallback, to};
    const auto midnight = ny->to_sys(local_midnight, date::choose::earliest);
    const std::int64_t from = floor<milliseconds>(midnight).time_since_epoch().count();
    return {std::min(from, to), to};
  } catch (const std::exception&) {
    return {to - kFallback, to};
  }
}

std::pair<std::int64_t, std::int64_t> order_history_window() {
  return order_history_window(std::chrono::system_clock::now());
}

}  // namespace kv

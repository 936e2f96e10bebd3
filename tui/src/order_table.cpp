/*
 * Holds each order under its key with an arrival number, and rebuilds the sorted rows and realized
 * P&L lazily after changed() drops both caches. merge_orders(App&) brings the broker state's
 * orders in, emptying the table when the current account changes and holding back while a switch
 * waits for its account. The revision recorded at each merge lets orders_merge_due skip merges
 * when nothing moved. The history window is worked out separately in New York time.
 */
#include "order_table.hpp"

#include <date/tz.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "app.hpp"
#include "realized_pnl.hpp"

namespace kv {

std::string_view order_key_view(const Order& order) {
  // A present chain id wins even when empty, giving an empty view and so no key.
  const std::optional<std::string>& key = order.orderChainId ? order.orderChainId : order.orderId;
  return key ? std::string_view(*key) : std::string_view();
}

std::optional<std::string> order_key(const Order& order) {
  const std::string_view key = order_key_view(order);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

void OrderTable::changed() {
  rows_.reset();
  pnl_.reset();
}

void OrderTable::insert_or_assign(std::string key, const Order& order) {
  // The entry takes `next_seen_` only when the key is new, so arrival numbers rise with each new
  // key and a replaced order keeps its first number.
  auto [it, inserted] = entries_.try_emplace(std::move(key), order, next_seen_);
  if (inserted) {
    ++next_seen_;
  } else {
    // Most merges bring the same versions again; they leave the rows as they are.
    if (it->second.order == order) return;
    it->second.order = order;
  }
  changed();
}

// An existing key is left as it was, and the caches are kept.
std::pair<OrderTable::const_iterator, bool> OrderTable::emplace(std::string key, Order order) {
  auto [it, inserted] = entries_.try_emplace(std::move(key), std::move(order), next_seen_);
  if (inserted) {
    ++next_seen_;
    changed();
  }
  return {it, inserted};
}

void OrderTable::clear() {
  entries_.clear();
  changed();
  // With no followed account, the next merge adopts the current account without emptying the
  // table; the reset revision makes orders_merge_due true.
  followed_.reset();
  awaited_.reset();
  merged_revision_.reset();
}

void OrderTable::switch_to(std::string account) {
  clear();
  awaited_ = std::move(account);
}

void merge_orders(OrderTable& table, const std::vector<Order>& orders) {
  for (const Order& order : orders) {
    std::optional<std::string> key = order_key(order);
    if (!key) continue;
    table.insert_or_assign(std::move(*key), order);
  }
}

void merge_orders(App& app) {
  OrderTable& table = app.order_table;
  std::optional<std::string> current = app.state.current_account_id();
  // Recorded before the awaited-account check, so a merge that returns early is not retried until
  // the revision changes again.
  table.merged_revision_ = app.state.orders_revision;
  // Followed "A" and now current "B": the entries go and "B" is followed; with nothing followed
  // before, nothing is cleared.
  if (current != table.followed_) {
    // The state has left the account whose orders the table holds.
    if (table.followed_) {
      table.entries_.clear();
      table.changed();
    }
    table.followed_ = current;
  }
  // Awaiting "B" while the state is still on "A" returns without merging; once "B" is current the
  // wait ends and later merges run without this check.
  if (table.awaited_) {
    if (current != table.awaited_) return;
    table.awaited_.reset();
  }
  merge_orders(table, app.state.orders);
}

bool orders_merge_due(const App& app) {
  return app.order_table.merged_revision_ != app.state.orders_revision;
}

namespace {

// An order with neither time gets "", the smallest key, so it sorts after every timed order.
std::string_view time_key(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

}  // namespace

const std::vector<Order>& OrderTable::rows() const {
  if (!rows_) {
    std::vector<const Entry*> sorted;
    sorted.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) sorted.push_back(&entry);
    // string_view compares bytes as unsigned char, which is the byte order wanted here. The hash
    // map's order changes as it grows, so equal times go by when each key was first seen.
    std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
      const std::string_view ta = time_key(a->order);
      const std::string_view tb = time_key(b->order);
      if (ta != tb) return ta > tb;
      // Equal times: the entry first seen as number 7 comes before number 3.
      return a->seen > b->seen;
    });
    std::vector<Order> rows;
    rows.reserve(sorted.size());
    for (const Entry* entry : sorted) rows.push_back(entry->order);
    rows_ = std::move(rows);
  }
  return *rows_;
}

const std::unordered_map<std::string, double>& OrderTable::realized_pnl() const {
  // Going through rows() also fills the row cache when it is empty.
  if (!pnl_) pnl_ = compute_realized_pnl(rows());
  return *pnl_;
}

const std::vector<Order>& sorted_order_rows(const OrderTable& table) { return table.rows(); }

std::pair<std::int64_t, std::int64_t> order_history_window(
    std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto now_ms = floor<milliseconds>(now);
  const std::int64_t to = now_ms.time_since_epoch().count();
  // An 18-hour window, used when New York midnight cannot be found.
  constexpr std::int64_t kFallback = 18LL * 60 * 60 * 1000;
  try {
    const date::time_zone* ny = date::locate_zone("America/New_York");
    const auto local = ny->to_local(now_ms);
    const auto local_midnight = date::floor<date::days>(local);
    // `earliest` picks the first of two midnights and the transition instant in a gap.
    const auto info = ny->get_info(local_midnight);
    // A nonexistent local midnight gives the 18-hour window.
    if (info.result == date::local_info::nonexistent) return {to - kFallback, to};
    const auto midnight = ny->to_sys(local_midnight, date::choose::earliest);
    const std::int64_t from = floor<milliseconds>(midnight).time_since_epoch().count();
    // The window never starts after its end.
    return {std::min(from, to), to};
  } catch (const std::exception&) {
    // Any exception from the zone lookup or conversion also gives the 18-hour window.
    return {to - kFallback, to};
  }
}

std::pair<std::int64_t, std::int64_t> order_history_window() {
  return order_history_window(std::chrono::system_clock::now());
}

}  // namespace kv

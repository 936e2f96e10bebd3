#pragma once
// The application's own order table: every order seen since the last connect or account switch,
// each in its newest version, keyed by its order key. Its rows in display order and their
// realized P&L are worked out once per change of the table, not on every draw. Rows with equal
// times keep a fixed order (the latest seen first), so adding an order never reshuffles the
// others.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/order.hpp"

namespace kv {

struct App;

using OrderRow = Order;

class OrderTable {
 public:
  struct Entry {
    OrderRow order;
    // When the table first saw the key: later entries have larger numbers.
    std::uint64_t seen = 0;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  using const_iterator = Entries::const_iterator;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(const std::string& key) const { return entries_.contains(key); }
  const_iterator find(const std::string& key) const { return entries_.find(key); }
  const OrderRow& at(const std::string& key) const { return entries_.at(key).order; }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  // Puts `order` under `key`, replacing what was there.
  void insert_or_assign(std::string key, const Order& order);
  // Puts `order` under `key` unless the key is taken.
  std::pair<const_iterator, bool> emplace(std::string key, Order order);

  // Removes every entry. The table then follows the state's current account again, and the next
  // merge of the App's orders runs whether or not they changed.
  void clear();
  // clear(), and the state's orders are taken again only once `account` is its current account:
  // until a switch takes effect the state still holds the previous account's orders.
  void switch_to(std::string account);

  // The rows newest first (see sorted_order_rows), kept until the table changes.
  const std::vector<Order>& rows() const;
  // compute_realized_pnl of rows(), kept until the table changes.
  const std::unordered_map<std::string, double>& realized_pnl() const;

 private:
  friend void merge_orders(App& app);
  friend bool orders_merge_due(const App& app);

  void changed();

  Entries entries_;
  std::uint64_t next_seen_ = 0;
  mutable std::optional<std::vector<Order>> rows_;
  mutable std::optional<std::unordered_map<std::string, double>> pnl_;
  // The state's current account at the last merge (none: no current account, or not yet seen).
  std::optional<std::string> followed_;
  // A switch on its way: the account whose orders the table waits for.
  std::optional<std::string> awaited_;
  // The state's orders_revision at the last merge; none: merge at the next chance.
  std::optional<std::uint64_t> merged_revision_;
};

// `orderChainId`, else `orderId`; nullopt when that text is absent or empty. A present but empty
// chain id still wins, so such an order has no key.
std::optional<std::string> order_key(const Order& order);
// The same key without a copy; empty when the order has none.
std::string_view order_key_view(const Order& order);

// Inserts or replaces each order of `orders` under its key; keyless orders are skipped and
// entries missing from `orders` stay.
void merge_orders(OrderTable& table, const std::vector<Order>& orders);
// Copies the orders of the App's broker state into its order table, while the state's current
// account is the one the table shows. A change of the state's current account since the last
// merge empties the table first (those orders were the previous account's).
void merge_orders(App& app);
// Whether the state's orders or current account may have changed since the last merge.
bool orders_merge_due(const App& app);

// The table's orders newest first: by transactionTime, else issueTime, else "", descending
// byte-wise; equal times by when the table first saw them, latest first. The same list until the
// table changes.
const std::vector<Order>& sorted_order_rows(const OrderTable& table);

// Epoch milliseconds from New York midnight of the current New York date to `now`.
std::pair<std::int64_t, std::int64_t> order_history_window();
std::pair<std::int64_t, std::int64_t> order_history_window(
    std::chrono::system_clock::time_point now);

}  // namespace kv

#pragma once
// The application's own order table: every order seen since the last connect or account switch,
// each in its newest version, keyed by its order key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/order.hpp"

namespace kv {

struct App;

using OrderRow = Order;
using OrderTable = std::unordered_map<std::string, OrderRow>;

// `orderChainId`, else `orderId`; nullopt when that text is absent or empty. A present but empty
// chain id still wins, so such an order has no key.
std::optional<std::string> order_key(const Order& order);

// Inserts or replaces each order of `orders` under its key; keyless orders are skipped and
// entries missing from `orders` stay.
void merge_orders(OrderTable& table, const std::vector<Order>& orders);
// Copies the orders of the App's broker state into its order table.
void merge_orders(App& app);

// The table's orders newest first: by transactionTime, else issueTime, else "", descending
// byte-wise; stable for equal keys.
std::vector<Order> sorted_order_rows(const OrderTable& table);

// Epoch milliseconds from New York midnight of the current New York date to `now`.
std::pair<std::int64_t, std::int64_t> order_history_window();
std::pair<std::int64_t, std::int64_t> order_history_window(
    std::chrono::system_clock::time_point now);

}  // namespace kv

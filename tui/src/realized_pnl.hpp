#pragma once
// Finished orders and the realized profit or loss of closing orders, worked out from the orders
// alone (the order table keeps the result until its orders change).

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/order.hpp"

namespace kv {

// FILLED, COMPLETED, CANCELLED, CANCELED, REJECTED or EXPIRED, spelled exactly so.
bool is_terminal_status(const std::optional<std::string>& status);

// Realized P&L per order key of each finished closing order: its fills matched first in, first
// out against the fills of finished opening orders of the same instrument, in time order; an
// opening whose time is later than the closing order's serves only later closing orders.
std::unordered_map<std::string, double> compute_realized_pnl(const std::vector<Order>& rows);

}  // namespace kv

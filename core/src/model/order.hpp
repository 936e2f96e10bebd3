#pragma once
// The shared order record, its lenient JSON reading and its compact JSON writing.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/error.hpp"

namespace kv {

// One leg of a (possibly multi-leg) order. Fields in declared order (the array form uses it).
struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> positionEffect;
  std::optional<double> price;
  std::optional<double> legRatio;
  std::optional<double> quantity;
  std::optional<double> filledQuantity;
  std::optional<double> remainingQuantity;
  std::optional<double> averagePrice;

  friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

// Field values are the broker's texts and numbers, unchanged. Declared order matters: it is the
// array form and the order of the written JSON.
struct Order {
  std::optional<std::string> account;
  std::optional<std::string> orderId;  // lenient id: always text
  std::optional<std::string> orderCode;
  std::optional<std::int64_t> version;
  std::optional<std::string> clientOrderId;
  std::optional<std::string> actionCode;
  std::optional<std::int64_t> legCount;
  std::optional<std::string> type;
  std::optional<std::string> instrument;
  std::optional<std::string> status;
  std::optional<bool> finalStatus;
  std::optional<std::string> side;
  std::optional<std::string> tif;
  std::optional<std::vector<OrderLeg>> legs;
  std::optional<std::string> issueTime;
  std::optional<std::string> transactionTime;
  std::optional<std::string> orderChainId;  // lenient id: always text
  std::optional<double> quantity;           // amounts are lenient numbers
  std::optional<double> limitPrice;
  std::optional<double> averagePrice;
  std::optional<double> filledQuantity;
  std::optional<double> remainingQuantity;
  std::optional<std::string> timeInForce;
  // Not written by order_to_json:
  std::optional<nlohmann::json> instruments;
  std::optional<std::int64_t> createdTime;  // epoch milliseconds
  std::optional<std::int64_t> modifiedTime;
  std::optional<std::int64_t> lastFillTime;

  friend bool operator==(const Order&, const Order&) = default;
};

Result<Order> order_from_json(const nlohmann::json& value);
Result<OrderLeg> order_leg_from_json(const nlohmann::json& value);
Result<std::vector<Order>> order_list_from_json(const nlohmann::json& array);

// Compact JSON of the 23 written fields (account .. timeInForce), null for none. Never fails.
std::string order_to_json(const Order& order);

// The account the order names, or `fallback` when it names none (an empty name counts as none).
// A broker may report the orders of every account of its login: each belongs to its own.
const std::string& order_account_or(const Order& order, const std::string& fallback);

// `orders` grouped by the account each names (`fallback` for one naming none), in the order the
// accounts first appear.
std::vector<std::pair<std::string, std::vector<Order>>> orders_by_owner(
    std::vector<Order> orders, const std::string& fallback);

// Order lists by the account they were reported for.
using OrdersByAccount = std::map<std::string, std::vector<Order>>;

}  // namespace kv

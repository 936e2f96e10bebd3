#pragma once
// Position and PositionKey records and their lenient reading.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"

namespace kv {

struct PositionKey {
  std::optional<std::string> instrumentId;  // lenient id
  std::optional<std::string> positionCode;

  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> accountId;
  std::optional<PositionKey> positionKey;
  std::optional<double> quantity;  // floats here are strict
  std::optional<double> cost;
  std::optional<double> costBasis;
  std::optional<double> openCost;
  std::optional<double> marginRate;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> modifiedTime;
  std::optional<std::string> userLogin;
  std::optional<nlohmann::json> takeProfit;
  std::optional<nlohmann::json> stopLoss;
  std::optional<std::string> symbol;

  friend bool operator==(const Position&, const Position&) = default;
};

Result<Position> position_from_json(const nlohmann::json& value);
Result<std::vector<Position>> position_list_from_json(const nlohmann::json& array);
// Null gives none; an object or array gives the key; anything else fails.
Result<std::optional<PositionKey>> position_key_from_json(const nlohmann::json& value);

// The symbol a position goes by: its symbol, else its position code; empty when it has neither.
std::string_view position_symbol(const Position& position);

// The code a position is closed by: its uid, else its position code; empty when it has neither.
std::string_view position_code(const Position& position);

}  // namespace kv

#pragma once
// The money figures of one account.

#include <nlohmann/json.hpp>
#include <optional>

#include "model/error.hpp"

namespace kv {

struct AccountMetrics {
  std::optional<double> availableFunds;
  std::optional<double> openPl;
  std::optional<double> equity;
  std::optional<double> initialMargin;
  std::optional<double> maintenanceMargin;
  std::optional<double> netLiquidation;
  std::optional<double> cashWithoutLoan;
  std::optional<double> stockBuyingPower;
  std::optional<double> settledFunds;
  std::optional<double> dayClosedPl;
  std::optional<double> dayNetPl;
  std::optional<double> dayOpenPl;

  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

// Null gives none; an object or array gives the metrics; anything else fails.
Result<std::optional<AccountMetrics>> account_metrics_from_json(const nlohmann::json& value);

}  // namespace kv

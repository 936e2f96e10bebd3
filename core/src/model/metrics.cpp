/*
 * Reads an account's money figures from broker JSON. A null value gives an empty optional. Any
 * other value goes to a static field table that binds each JSON key to an AccountMetrics member
 * through the strict float reader.
 */
#include "model/metrics.hpp"

#include <array>

#include "model/lenient.hpp"
#include "model/record_field.hpp"

namespace kv {
namespace {

// The table is built once, on the first call, and C++ makes that first initialization thread-safe.
// Every later read reuses it. Its entries follow the struct's declared order.
const auto& metrics_schema() {
  static const RecordSchema schema{"struct AccountMetrics",
                                   std::array{
                                       KV_FIELD(AccountMetrics, availableFunds, read_f64_field),
                                       KV_FIELD(AccountMetrics, openPl, read_f64_field),
                                       KV_FIELD(AccountMetrics, equity, read_f64_field),
                                       KV_FIELD(AccountMetrics, initialMargin, read_f64_field),
                                       KV_FIELD(AccountMetrics, maintenanceMargin, read_f64_field),
                                       KV_FIELD(AccountMetrics, netLiquidation, read_f64_field),
                                       KV_FIELD(AccountMetrics, cashWithoutLoan, read_f64_field),
                                       KV_FIELD(AccountMetrics, stockBuyingPower, read_f64_field),
                                       KV_FIELD(AccountMetrics, settledFunds, read_f64_field),
                                       KV_FIELD(AccountMetrics, dayClosedPl, read_f64_field),
                                       KV_FIELD(AccountMetrics, dayNetPl, read_f64_field),
                                       KV_FIELD(AccountMetrics, dayOpenPl, read_f64_field),
                                   }};
  return schema;
}

}  // namespace

Result<std::optional<AccountMetrics>> account_metrics_from_json(const nlohmann::json& value) {
  // Null is checked here, before the schema is consulted, so an absent metrics block becomes an
  // empty optional instead of a read error.
  if (value.is_null()) return std::optional<AccountMetrics>{};
  auto metrics = metrics_schema().read(value);
  // The schema's error is moved out and returned unchanged.
  if (!metrics) return std::unexpected(std::move(metrics.error()));
  return std::optional<AccountMetrics>(std::move(*metrics));
}

}  // namespace kv

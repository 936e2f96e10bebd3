#pragma once
// Conversions from what the gateway reports into our shared records. Pure functions: no client,
// no locks, no output.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/tws_types.hpp"
#include "model/account.hpp"
#include "model/broker.hpp"
#include "model/instrument.hpp"
#include "model/metrics.hpp"
#include "model/order.hpp"
#include "model/position.hpp"

namespace kv {

// The account of one managed account id; ids beginning with "DU" are paper accounts.
Account ibkr_account_record(std::string_view account_id);

// The thirty tags asked for in every account-summary request, in request order.
const std::vector<std::string>& ibkr_summary_tags();

// Last numeric value per tag of one account's summary rows.
class SummaryValues {
 public:
  // Keeps the row when it belongs to `account_id` and its value reads as a number.
  void add(const tws::AccountSummaryRow& row, std::string_view account_id);
  bool empty() const { return values_.empty(); }
  // The metrics our records carry; none when no numeric row of the account arrived.
  std::optional<AccountMetrics> metrics() const;

 private:
  std::optional<double> get(const char* tag) const;
  std::map<std::string, double, std::less<>> values_;
};

// One open order, with the newest status message of the same order when there is one.
Order ibkr_order_to_order(const tws::OpenOrder& open, const tws::OrderStatus* status);

// One position row of the positions request.
Position ibkr_position_record(const tws::PositionRow& row);

// One contract description of a symbol search.
SymbolMatch ibkr_symbol_match(const tws::ContractDescription& description);

// The instrument described by one contract-details entry.
Instrument ibkr_instrument_record(const tws::ContractDetails& details);

}  // namespace kv

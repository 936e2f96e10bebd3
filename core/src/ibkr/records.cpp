/*
 * Turns what the gateway reports into the shared records: managed account ids into accounts,
 * account-summary rows into metrics, and open orders, position rows, search results and contract
 * details into orders, positions, symbol matches and instruments. SummaryValues works in two
 * steps: add() is fed every summary row, and metrics() reads the kept values once the reply is
 * complete. The functions use only their arguments; ibkr_summary_tags() also keeps one static
 * list.
 */
#include "ibkr/records.hpp"

#include <cmath>
#include <string>

#include "ibkr/text_rules.hpp"

namespace kv {

Account ibkr_account_record(std::string_view account_id) {
  Account account;
  account.id = std::string(account_id);
  account.accountCode = std::string(account_id);
  account.currency = "USD";
  // Only the id decides this. An id starting "DU" is paper, any other is live, and ibkr_connect
  // refuses a live account unless the config allows it.
  account.paperMoney = account_id.starts_with("DU");
  return account;
}

const std::vector<std::string>& ibkr_summary_tags() {
  // Built once, on the first call; the same vector is returned by reference after that.
  static const std::vector<std::string> tags = {
      "AccountType",
      "NetLiquidation",
      "TotalCashValue",
      "SettledCash",
      "AccruedCash",
      "BuyingPower",
      "EquityWithLoanValue",
      "PreviousEquityWithLoanValue",
      "GrossPositionValue",
      "RegTEquity",
      "RegTMargin",
      "SMA",
      "InitMarginReq",
      "MaintMarginReq",
      "AvailableFunds",
      "ExcessLiquidity",
      "Cushion",
      "FullInitMarginReq",
      "FullMaintMarginReq",
      "FullAvailableFunds",
      "FullExcessLiquidity",
      "LookAheadNextChange",
      "LookAheadInitMarginReq",
      "LookAheadMaintMarginReq",
      "LookAheadAvailableFunds",
      "LookAheadExcessLiquidity",
      "HighestSeverity",
      "DayTradesRemaining",
      "Leverage",
      "$LEDGER:ALL",
  };
  return tags;
}

void SummaryValues::add(const tws::AccountSummaryRow& row, std::string_view account_id) {
  // Rows may name other accounts, because ibkr_account_metrics asks for "All".
  if (row.account != account_id) return;
  auto value = parse_ibkr_float(row.value);
  if (!value) return;
  // A tag seen twice keeps its last numeric value.
  values_.insert_or_assign(row.tag, *value);
}

std::optional<double> SummaryValues::get(const char* tag) const {
  // The transparent comparator lets a string_view be looked up without first building a
  // std::string.
  auto it = values_.find(std::string_view(tag));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<AccountMetrics> SummaryValues::metrics() const {
  // Without any numeric row there is no metrics record at all; otherwise a field is left empty
  // when its tag never arrived.
  if (values_.empty()) return std::nullopt;
  AccountMetrics m;
  m.availableFunds = get("AvailableFunds");
  m.openPl = get("UnrealizedPnL");
  m.equity = get("EquityWithLoanValue");
  m.initialMargin = get("InitMarginReq");
  m.maintenanceMargin = get("MaintMarginReq");
  m.netLiquidation = get("NetLiquidation");
  m.cashWithoutLoan = get("TotalCashValue");
  m.stockBuyingPower = get("BuyingPower");
  m.dayClosedPl = get("RealizedPnL");
  return m;
}

Order ibkr_order_to_order(const tws::OpenOrder& open, const tws::OrderStatus* status) {
  Order order;
  order.account = open.order.account;
  order.orderId = std::to_string(open.orderId);
  order.orderChainId = order.orderId;
  order.type = ibkr_order_type_text(open.order.orderType);
  order.instrument = open.contract.symbol;
  // A status message, when one is given, wins over the status carried by the open order.
  order.status = ibkr_status_text(status ? status->status : open.orderState.status);
  // Any action other than "BUY" is shown as SELL.
  order.side = open.order.action == "BUY" ? "BUY" : "SELL";
  order.tif = ibkr_tif_text(open.order.tif);
  order.timeInForce = order.tif;
  order.quantity = open.order.totalQuantity;
  order.limitPrice = open.order.lmtPrice;
  if (status) {
    order.filledQuantity = status->filled;
    order.remainingQuantity = status->remaining;
    // An average fill price of zero means nothing has filled, so the field stays unset.
    if (status->avgFillPrice > 0.0) order.averagePrice = status->avgFillPrice;
  }
  return order;
}

Position ibkr_position_record(const tws::PositionRow& row) {
  const std::string con_id = std::to_string(row.contract.conId);
  Position p;
  // Example: account "DU1" with conId 42 gives the uid "DU1-42".
  p.uid = row.account + "-" + con_id;
  p.accountId = row.account;
  p.positionKey = PositionKey{con_id, row.contract.symbol};
  p.quantity = row.position;
  // Cost is always non-negative: a short of -10 at an average cost of 5 gives 50.
  p.cost = std::fabs(row.position) * row.avgCost;
  p.costBasis = row.avgCost;
  p.symbol = row.contract.symbol;
  return p;
}

SymbolMatch ibkr_symbol_match(const tws::ContractDescription& description) {
  const tws::Contract& c = description.contract;
  SymbolMatch match;
  match.id = std::to_string(c.conId);
  match.symbol = c.symbol;
  if (!c.description.empty()) match.description = c.description;
  match.type = ibkr_sec_type_text(c.secType);
  return match;
}

Instrument ibkr_instrument_record(const tws::ContractDetails& details) {
  const tws::Contract& c = details.contract;
  Instrument inst;
  inst.id = std::to_string(c.conId);
  inst.symbol = c.symbol;
  // When the contract has no description, the long name of the details is used.
  inst.description = c.description.empty() ? details.longName : c.description;
  inst.type = ibkr_sec_type_text(c.secType);
  inst.currency = c.currency;
  // A NaN compares false, so it is left out like a zero tick.
  if (details.minTick > 0.0) inst.priceIncrement = details.minTick;
  if (!c.multiplier.empty()) inst.multiplier = parse_ibkr_float(c.multiplier);
  if (!details.tradingHours.empty()) {
    std::string joined;
    // The sessions are joined with "; ", so {"A", "B"} becomes "A; B".
    for (std::size_t i = 0; i < details.tradingHours.size(); ++i) {
      if (i > 0) joined += "; ";
      joined += details.tradingHours[i];
    }
    inst.tradingHours = std::move(joined);
  }
  return inst;
}

}  // namespace kv

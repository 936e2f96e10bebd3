/*
 * Unit tests for the conversions that turn TWS gateway data (account ids, account summary rows,
 * open orders with their status, position rows, contract descriptions and details) into the
 * application's Account, AccountMetrics, Order, Position, SymbolMatch and Instrument records. Each
 * test builds the gateway structs by hand, calls one conversion and checks the resulting fields,
 * including which optional fields must stay empty. SummaryValues is the one stateful piece here:
 * rows go in through add() against a chosen account, and metrics() then reads the collected
 * figures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ibkr/records.hpp"

namespace kv {
namespace {

TEST(IbkrAccountRecord, PaperFlagFromCapitalDuPrefix) {
  // Only an id that starts with uppercase "DU" is paper money. Lowercase or mixed case, "DU" later
  // in the string, the empty id and a lone "D" all give false.
  const std::pair<std::string, bool> cases[] = {
      {"DU123456", true},  {"DU", true},      {"du123456", false}, {"Du1", false},
      {"U1234567", false}, {"XDU123", false}, {"", false},         {"D", false},
  };
  for (const auto& [id, paper] : cases) {
    Account a = ibkr_account_record(id);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.accountCode, id);
    EXPECT_EQ(a.currency, "USD");
    EXPECT_EQ(a.paperMoney, paper) << id;
    EXPECT_FALSE(a.cashType.has_value());
    EXPECT_FALSE(a.tradeAssetTypes.has_value());
  }
}

TEST(IbkrSummaryTags, ThirtyTagsInRequestOrder) {
  const auto& tags = ibkr_summary_tags();
  // Checking both ends and index 13 pins the request order, not just the count.
  ASSERT_EQ(tags.size(), 30u);
  EXPECT_EQ(tags.front(), "AccountType");
  EXPECT_EQ(tags[13], "MaintMarginReq");
  EXPECT_EQ(tags.back(), "$LEDGER:ALL");
}

tws::AccountSummaryRow row(std::string account, std::string tag, std::string value,
                           std::string currency = "USD") {
  // Only account, tag, value and currency vary between tests; the leading 9 and the USD default
  // stay fixed.
  return tws::AccountSummaryRow{9, std::move(account), std::move(tag), std::move(value),
                                std::move(currency)};
}

TEST(IbkrSummaryValues, MapsTheNineTagsOfTheAccount) {
  SummaryValues values;
  // One row per rule. Numbers may use exponent form, words and empty values are skipped, and a row
  // for another id is ignored, including "du1" against "DU1". For a repeated tag the later row
  // replaces the earlier one whatever its currency.
  const std::vector<tws::AccountSummaryRow> rows = {
      row("DU1", "AvailableFunds", "1000.5"),
      row("DU1", "UnrealizedPnL", "-12.25"),
      row("DU1", "EquityWithLoanValue", "2e3"),
      row("DU1", "InitMarginReq", "10"),
      row("DU1", "MaintMarginReq", "8"),
      row("DU1", "NetLiquidation", "5000"),
      row("DU1", "TotalCashValue", "4000"),
      row("DU1", "BuyingPower", "20000"),
      row("DU1", "RealizedPnL", "3.5"),
      row("DU1", "AccountType", "INDIVIDUAL"),    // a word: skipped
      row("DU1", "SettledCash", ""),              // empty: skipped
      row("DU2", "NetLiquidation", "999"),        // other account
      row("du1", "NetLiquidation", "998"),        // ids compare byte for byte
      row("DU1", "BuyingPower", "30000", "EUR"),  // the later row of a tag wins
  };
  // The wanted account is passed on every add, so rows for other accounts are filtered out at each
  // call.
  for (const auto& r : rows) values.add(r, "DU1");
  auto m = values.metrics();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->availableFunds, 1000.5);
  EXPECT_EQ(m->openPl, -12.25);
  // "2e3" parses as 2000.
  EXPECT_EQ(m->equity, 2000.0);
  EXPECT_EQ(m->initialMargin, 10.0);
  EXPECT_EQ(m->maintenanceMargin, 8.0);
  EXPECT_EQ(m->netLiquidation, 5000.0);
  EXPECT_EQ(m->cashWithoutLoan, 4000.0);
  // BuyingPower came as 20000 USD and then 30000 EUR; the later value stands and its currency is
  // not looked at.
  EXPECT_EQ(m->stockBuyingPower, 30000.0);
  EXPECT_EQ(m->dayClosedPl, 3.5);
  // SettledCash came only as an empty string, so it stays absent. The two day P&L figures have no
  // summary row here and also stay absent.
  EXPECT_FALSE(m->settledFunds.has_value());
  EXPECT_FALSE(m->dayNetPl.has_value());
  EXPECT_FALSE(m->dayOpenPl.has_value());
}

TEST(IbkrSummaryValues, NoNumericRowMeansNoMetricsButUnmappedTagsStillCount) {
  SummaryValues none;
  none.add(row("DU1", "AccountType", "INDIVIDUAL"), "DU1");
  none.add(row("DU2", "NetLiquidation", "5"), "DU1");
  // A word row and another account's number leave nothing readable, so metrics() has no value.
  EXPECT_FALSE(none.metrics().has_value());

  SummaryValues unmapped;
  unmapped.add(row("DU1", "Cushion", "0.95"), "DU1");
  auto m = unmapped.metrics();
  ASSERT_TRUE(m.has_value());
  // One numeric row for the account, even with an unmapped tag, makes metrics() present, but every
  // field stays at its default.
  EXPECT_EQ(*m, AccountMetrics{});
}

tws::OpenOrder open_order(int32_t id, std::string action, std::string type,
                          std::optional<double> limit, std::string tif, std::string state) {
  // The symbol, a quantity of 100 and account DU1 are fixed; the tests vary only id, action, type,
  // limit, time in force and state.
  tws::OpenOrder o;
  o.orderId = id;
  o.contract.symbol = "AAPL";
  o.order.action = std::move(action);
  o.order.totalQuantity = 100;
  o.order.orderType = std::move(type);
  o.order.lmtPrice = limit;
  o.order.tif = std::move(tif);
  o.order.account = "DU1";
  o.orderState.status = std::move(state);
  return o;
}

TEST(IbkrOrderToOrder, WithoutStatusUsesTheOrderState) {
  // With no status message, "PreSubmitted" becomes PENDING, SSHORT becomes SELL, "STP LMT" becomes
  // STOP_LIMIT and FOK becomes DAY. The id -1 is printed as "-1" in both id fields.
  Order o = ibkr_order_to_order(open_order(-1, "SSHORT", "STP LMT", 99.5, "FOK", "PreSubmitted"),
                                nullptr);
  EXPECT_EQ(o.account, "DU1");
  EXPECT_EQ(o.orderId, "-1");
  EXPECT_EQ(o.orderChainId, "-1");
  EXPECT_EQ(o.type, "STOP_LIMIT");
  EXPECT_EQ(o.instrument, "AAPL");
  EXPECT_EQ(o.status, "PENDING");
  EXPECT_EQ(o.side, "SELL");
  EXPECT_EQ(o.tif, "DAY");
  EXPECT_EQ(o.timeInForce, "DAY");
  EXPECT_EQ(o.quantity, 100.0);
  EXPECT_EQ(o.limitPrice, 99.5);
  // The fill figures come only from a status message, so all three are absent here.
  EXPECT_FALSE(o.filledQuantity || o.remainingQuantity || o.averagePrice);
  EXPECT_FALSE(o.issueTime || o.transactionTime || o.createdTime || o.version || o.legs);
}

TEST(IbkrOrderToOrder, StatusMessageFillsQuantitiesAndWinsOverTheOrderState) {
  tws::OrderStatus st;
  st.orderId = 7;
  st.status = "Filled";
  st.filled = 0;
  st.remaining = 100;
  st.avgFillPrice = 0;
  // The message's "Filled" overrides the order state's "Submitted". A filled count of 0 is still
  // set, unlike a zero average price.
  Order o = ibkr_order_to_order(open_order(7, "BUY", "MKT", std::nullopt, "GTD", "Submitted"), &st);
  EXPECT_EQ(o.status, "FILLED");
  EXPECT_EQ(o.side, "BUY");
  EXPECT_EQ(o.type, "MARKET");
  EXPECT_EQ(o.tif, "GTD");
  EXPECT_FALSE(o.limitPrice.has_value());
  EXPECT_EQ(o.filledQuantity, 0.0);
  EXPECT_EQ(o.remainingQuantity, 100.0);
  EXPECT_FALSE(o.averagePrice.has_value());  // a zero price is no average yet

  st.filled = 40;
  st.avgFillPrice = 150.25;
  // SLONG maps to SELL as well, TRAIL passes through unchanged, and a nonzero average fill price
  // is kept.
  o = ibkr_order_to_order(open_order(7, "SLONG", "TRAIL", std::nullopt, "GTC", "Submitted"), &st);
  EXPECT_EQ(o.side, "SELL");
  EXPECT_EQ(o.type, "TRAIL");
  EXPECT_EQ(o.averagePrice, 150.25);
  EXPECT_EQ(o.filledQuantity, 40.0);
}

TEST(IbkrPositionRecord, LongAndShortRows) {
  tws::PositionRow r;
  r.account = "DU1";
  r.contract.conId = 265598;
  r.contract.symbol = "AAPL";
  r.position = -10;
  r.avgCost = 12.5;
  // The uid joins account and conId with a hyphen. Cost is the absolute quantity times the average
  // cost: |-10| × 12.5 = 125. costBasis keeps the per-unit 12.5.
  Position p = ibkr_position_record(r);
  EXPECT_EQ(p.uid, "DU1-265598");
  EXPECT_EQ(p.accountId, "DU1");
  ASSERT_TRUE(p.positionKey.has_value());
  EXPECT_EQ(p.positionKey->instrumentId, "265598");
  EXPECT_EQ(p.positionKey->positionCode, "AAPL");
  EXPECT_EQ(p.quantity, -10.0);
  EXPECT_EQ(p.cost, 125.0);
  EXPECT_EQ(p.costBasis, 12.5);
  EXPECT_EQ(p.symbol, "AAPL");
  EXPECT_FALSE(p.openCost || p.marginRate || p.time || p.modifiedTime || p.userLogin ||
               p.takeProfit || p.stopLoss);

  r.contract.conId = -4;
  r.position = 3;
  p = ibkr_position_record(r);
  // A negative conId is joined as it is, which gives a double hyphen.
  EXPECT_EQ(p.uid, "DU1--4");
  EXPECT_EQ(p.positionKey->instrumentId, "-4");
  EXPECT_EQ(p.cost, 37.5);
}

TEST(IbkrSymbolMatch, EmptyDescriptionIsAbsent) {
  tws::ContractDescription d;
  d.contract.conId = 42;
  d.contract.symbol = "IBM";
  d.contract.secType = "STK";
  // STK maps to "Stock", and an empty description becomes an absent one.
  SymbolMatch m = ibkr_symbol_match(d);
  EXPECT_EQ(m, (SymbolMatch{"42", "IBM", std::nullopt, "Stock"}));
  d.contract.description = "INTL BUSINESS MACHINES";
  d.contract.secType = "XYZ";
  m = ibkr_symbol_match(d);
  // An unknown security type is named as Other with the raw code in quotes.
  EXPECT_EQ(m, (SymbolMatch{"42", "IBM", "INTL BUSINESS MACHINES", "Other(\"XYZ\")"}));
}

TEST(IbkrInstrumentRecord, FromContractDetails) {
  tws::ContractDetails d;
  d.contract.conId = 265598;
  d.contract.symbol = "AAPL";
  d.contract.secType = "STK";
  d.contract.currency = "USD";
  d.longName = "APPLE INC";
  d.minTick = 0.01;
  d.tradingHours = {"20250425:0400-20250425:2000", "20250426:CLOSED"};
  // With the contract's description empty, the long name is used. The trading hours list is joined
  // with "; ", and an unset multiplier stays absent.
  Instrument i = ibkr_instrument_record(d);
  EXPECT_EQ(i.id, "265598");
  EXPECT_EQ(i.symbol, "AAPL");
  EXPECT_EQ(i.description, "APPLE INC");
  EXPECT_EQ(i.type, "Stock");
  EXPECT_EQ(i.currency, "USD");
  EXPECT_EQ(i.priceIncrement, 0.01);
  EXPECT_FALSE(i.multiplier.has_value());
  EXPECT_EQ(i.tradingHours, "20250425:0400-20250425:2000; 20250426:CLOSED");
  EXPECT_FALSE(i.subtype || i.currencyPrecision || i.precision || i.pipsSize ||
               i.quantityIncrement || i.quantityPrecision || i.lotSize || i.open ||
               i.additionalFields);

  d.contract.description = "Apple";
  d.minTick = 0;
  d.contract.multiplier = "100";
  d.tradingHours.clear();
  // A non-empty contract description takes precedence over the long name. A zero tick gives no
  // price increment, "100" parses as the multiplier, and an empty hours list gives no trading
  // hours.
  i = ibkr_instrument_record(d);
  EXPECT_EQ(i.description, "Apple");
  EXPECT_FALSE(i.priceIncrement.has_value());
  EXPECT_EQ(i.multiplier, 100.0);
  EXPECT_FALSE(i.tradingHours.has_value());

  d.minTick = std::numeric_limits<double>::quiet_NaN();
  d.contract.multiplier = "x100";
  d.contract.description.clear();
  d.longName.clear();
  // A NaN tick and an unparseable multiplier both leave their fields absent.
  i = ibkr_instrument_record(d);
  EXPECT_FALSE(i.priceIncrement.has_value());
  EXPECT_FALSE(i.multiplier.has_value());
  EXPECT_EQ(i.description, "");  // present, possibly empty
}

}  // namespace
}  // namespace kv

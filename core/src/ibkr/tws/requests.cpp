#include "ibkr/tws/requests.hpp"

#include <fmt/format.h>

namespace kv::tws::requests {
namespace {

constexpr int kMinVersion = 100;
constexpr int kMaxVersion = 176;

wire::FieldWriter message(int id, int version) {
  wire::FieldWriter w;
  w.integer(id).integer(version);
  return w;
}

// The contract fields as PLACE_ORDER and REQ_CONTRACT_DATA lay them out, up to the currency's
// neighbours; the two messages differ only after tradingClass.
void contract_head(wire::FieldWriter& w, const Contract& c) {
  w.integer(c.conId)
      .text(c.symbol)
      .text(c.secType)
      .text(c.lastTradeDateOrContractMonth)
      .number(c.strike)
      .text(c.right)
      .text(c.multiplier)
      .text(c.exchange)
      .text(c.primaryExchange)
      .text(c.currency)
      .text(c.localSymbol)
      .text(c.tradingClass);
}

}  // namespace

std::string hello() {
  std::string out("API", 3);
  out.push_back('\0');
  out += wire::frame_payload(fmt::format("v{}..{}", kMinVersion, kMaxVersion));
  return out;
}

wire::FieldWriter start_api(int32_t client_id) {
  auto w = message(kStartApi, 2);
  w.integer(client_id).text("");
  return w;
}

wire::FieldWriter req_ids() {
  auto w = message(kReqIds, 1);
  w.integer(1);
  return w;
}

wire::FieldWriter req_managed_accounts() { return message(kReqManagedAccts, 1); }

wire::FieldWriter req_account_summary(int32_t req_id, std::string_view group,
                                      const std::vector<std::string>& tags) {
  auto w = message(kReqAccountSummary, 1);
  w.integer(req_id).text(group).text(fmt::format("{}", fmt::join(tags, ",")));
  return w;
}

wire::FieldWriter cancel_account_summary(int32_t req_id) {
  auto w = message(kCancelAccountSummary, 1);
  w.integer(req_id);
  return w;
}

wire::FieldWriter req_positions() { return message(kReqPositions, 1); }
wire::FieldWriter cancel_positions() { return message(kCancelPositions, 1); }

wire::FieldWriter req_pnl(int32_t req_id, std::string_view account) {
  wire::FieldWriter w;
  w.integer(kReqPnl).integer(req_id).text(account).text("");  // no model code
  return w;
}

wire::FieldWriter cancel_pnl(int32_t req_id) {
  wire::FieldWriter w;
  w.integer(kCancelPnl).integer(req_id);
  return w;
}

wire::FieldWriter req_all_open_orders() { return message(kReqAllOpenOrders, 1); }

wire::FieldWriter place_order(int32_t order_id, const Contract& c, const Order& o) {
  wire::FieldWriter w;
  w.integer(kPlaceOrder).integer(order_id);  // no version field at this server version
  contract_head(w, c);
  w.text("").text("");  // secIdType, secId
  w.text(o.action);
  w.number(o.totalQuantity);  // a non-finite quantity is refused by frame()
  w.text(o.orderType).max_number(o.lmtPrice).max_number(o.auxPrice);
  w.text(o.tif).text("").text(o.account);                 // tif, ocaGroup, account
  w.text("").integer(0).text("");                         // openClose, origin (customer), orderRef
  w.boolean(true).integer(o.parentId);                    // transmit, parentId
  w.boolean(false).boolean(false).integer(0).integer(0);  // blockOrder, sweepToFill,
                                                          // displaySize, triggerMethod
  w.boolean(o.outsideRth).boolean(false);                 // outsideRth, hidden
  w.text("");                                             // deprecated shares allocation
  w.integer(0);                                           // discretionaryAmt
  w.text("").text("");                                    // goodAfterTime, goodTillDate
  w.text("").text("").text("").text("");      // faGroup, faMethod, faPercentage, faProfile
  w.text("");                                 // modelCode
  w.integer(0).text("").integer(-1);          // shortSaleSlot, designatedLocation, exemptCode
  w.integer(0).text("").text("");             // ocaType, rule80A, settlingFirm
  w.boolean(false).empty().empty();           // allOrNone, minQty, percentOffset
  w.boolean(false).boolean(false).empty();    // eTradeOnly, firmQuoteOnly, nbboPriceCap
  w.integer(0);                               // auctionStrategy
  w.empty().empty().empty().empty().empty();  // startingPrice, stockRefPrice, delta, range x2
  w.boolean(false);                           // overridePercentageConstraints
  w.empty().empty();                          // volatility, volatilityType
  w.text("").empty();                         // deltaNeutralOrderType, deltaNeutralAuxPrice
  w.boolean(false).empty();                   // continuousUpdate, referencePriceType
  w.empty().empty();                          // trailStopPrice, trailingPercent
  w.empty().empty().empty();     // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
  w.text("").text("").text("");  // scaleTable, activeStartTime, activeStopTime
  w.text("");                    // hedgeType
  w.boolean(false).text("").text("");  // optOutSmartRouting, clearingAccount, clearingIntent
  w.boolean(false).boolean(false);     // notHeld, deltaNeutralContract present
  w.text("").text("");                 // algoStrategy, algoId
  w.boolean(false).text("");           // whatIf, orderMiscOptions
  w.boolean(false).boolean(false).boolean(false);  // solicited, randomizeSize, randomizePrice
  w.integer(0);                                    // conditions count
  w.text("");                                      // adjustedOrderType
  w.empty().empty().empty().empty().empty();       // triggerPrice .. adjustedTrailingAmount
  w.integer(0);                                    // adjustableTrailingUnit
  w.text("").text("").text("");                    // extOperator, softDollarTier name, value
  w.empty();                                       // cashQty
  w.text("").text("").text("").text("");           // mifid2 fields
  w.boolean(false).boolean(false).boolean(false);  // dontUseAutoPriceForHedge, isOmsContainer,
                                                   // discretionaryUpToLimitPrice
  w.empty().empty().empty();                       // usePriceMgmtAlgo, duration, postToAts
  w.boolean(false);                                // autoCancelParent
  w.text("").text("");                             // advancedErrorOverride, manualOrderTime
  return w;
}

wire::FieldWriter cancel_order(int32_t order_id) {
  auto w = message(kCancelOrder, 1);
  w.integer(order_id).text("");  // no manual cancel time
  return w;
}

wire::FieldWriter req_matching_symbols(int32_t req_id, std::string_view pattern) {
  wire::FieldWriter w;
  w.integer(kReqMatchingSymbols).integer(req_id).text(pattern);
  return w;
}

wire::FieldWriter req_contract_data(int32_t req_id, const Contract& c) {
  auto w = message(kReqContractData, 8);
  w.integer(req_id);
  contract_head(w, c);
  w.boolean(false);     // includeExpired
  w.text("").text("");  // secIdType, secId
  w.text("");           // issuerId
  return w;
}

}  // namespace kv::tws::requests

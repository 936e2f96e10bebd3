#include "ibkr/tws/messages.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "util/utf8.hpp"

namespace kv::tws::messages {
namespace {

template <class T>
TwsResult<T> finish(const wire::FieldReader& r, T value, const char* what) {
  if (!r.ok()) return std::unexpected(TwsError{fmt::format("unreadable {}: {}", what, *r.error())});
  return value;
}

// A count field followed by `per_item` fields per item; refuses counts the message cannot hold,
// so a hostile count never drives a long loop.
std::size_t read_count(wire::FieldReader& r, std::size_t per_item) {
  int64_t n = r.i64();
  if (!r.ok()) return 0;
  if (n < 0 || (per_item > 0 && static_cast<uint64_t>(n) > r.remaining() / per_item)) {
    r.fail(fmt::format("count {} does not fit the message", n));
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::vector<std::string> split_nonempty(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find(sep, pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::optional<uint32_t> hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  uint32_t v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

void read_contract_tail(wire::FieldReader& r, Contract& c) {
  // conId and symbol are read by the caller; this is the shared run from secType to tradingClass
  c.secType = r.text();
  c.lastTradeDateOrContractMonth = r.text();
  c.strike = r.number();
  c.right = r.text();
  c.multiplier = r.text();
  c.exchange = r.text();
  c.currency = r.text();
  c.localSymbol = r.text();
  c.tradingClass = r.text();
}

}  // namespace

std::string unescape_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      if (auto cp = hex4(text, i + 2)) {
        uint32_t code = *cp;
        std::size_t used = 6;
        if (code >= 0xD800 && code < 0xDC00) {
          auto low = (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u')
                         ? hex4(text, i + 8)
                         : std::nullopt;
          if (low && *low >= 0xDC00 && *low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            used = 12;
          } else {
            code = 0xFFFD;
          }
        } else if (code >= 0xDC00 && code < 0xE000) {
          code = 0xFFFD;
        }
        utf8_append(out, code);
        i += used - 1;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

TwsResult<TwsNotice> err_msg(wire::FieldReader& r) {
  TwsNotice n;
  r.skip();  // version
  n.id = r.i32();
  n.code = r.i32();
  n.message = unescape_unicode(r.text());
  if (r.remaining() > 0) n.advancedOrderRejectJson = unescape_unicode(r.text());
  return finish(r, std::move(n), "error message");
}

TwsResult<std::vector<std::string>> managed_accounts(wire::FieldReader& r) {
  r.skip();
  auto list = r.text();
  return finish(r, split_nonempty(list, ','), "account list");
}

TwsResult<int32_t> next_valid_id(wire::FieldReader& r) {
  r.skip();
  int32_t id = r.i32();
  return finish(r, id, "next valid id");
}

TwsResult<OrderStatus> order_status(wire::FieldReader& r) {
  OrderStatus s;
  s.orderId = r.i32();
  s.status = r.text();
  s.filled = r.decimal().value_or(0.0);
  s.remaining = r.decimal().value_or(0.0);
  s.avgFillPrice = r.max_number().value_or(0.0);
  s.permId = r.i64();
  s.parentId = r.i32();
  s.lastFillPrice = r.max_number().value_or(0.0);
  s.clientId = r.i32();
  s.whyHeld = r.text();
  if (r.remaining() > 0) s.mktCapPrice = r.max_number().value_or(0.0);
  return finish(r, std::move(s), "order status");
}

TwsResult<OpenOrder> open_order(wire::FieldReader& r) {
  OpenOrder m;
  Contract& c = m.contract;
  Order& o = m.order;
  m.orderId = r.i32();
  c.conId = r.i32();
  c.symbol = r.text();
  read_contract_tail(r, c);
  o.action = r.text();
  o.totalQuantity = r.decimal().value_or(0.0);
  o.orderType = r.text();
  o.lmtPrice = r.max_number();
  // The gateway writes 0 rather than leaving the field unset for a market order's limit price.
  if (o.orderType == "MKT" && o.lmtPrice == 0.0) o.lmtPrice.reset();
  o.auxPrice = r.max_number();
  o.tif = r.text();
  r.skip();  // ocaGroup
  o.account = r.text();
  r.skip(3);  // openClose, origin, orderRef
  o.clientId = r.i32();
  o.permId = r.i64();
  o.outsideRth = r.boolean();
  r.skip(2);  // hidden, discretionaryAmt
  r.skip(2);  // goodAfterTime, deprecated shares allocation
  r.skip(4);  // faGroup, faMethod, faPercentage, deprecated faProfile
  r.skip(3);  // modelCode, goodTillDate, rule80A
  r.skip(5);  // percentOffset, settlingFirm, shortSaleSlot, designatedLocation, exemptCode
  r.skip(6);  // auctionStrategy, startingPrice, stockRefPrice, delta, stockRange x2
  r.skip(6);  // displaySize, blockOrder, sweepToFill, allOrNone, minQty, ocaType
  r.skip(3);  // deprecated eTradeOnly, firmQuoteOnly, nbboPriceCap
  o.parentId = r.i32();
  r.skip(3);  // triggerMethod, volatility, volatilityType
  std::string dn_type = r.text();
  r.skip();                         // deltaNeutralAuxPrice
  if (!dn_type.empty()) r.skip(8);  // delta-neutral order block
  r.skip(6);  // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent,
              // basisPoints, basisPointsType
  r.skip();   // comboLegsDescrip
  r.skip(8 * read_count(r, 8));  // combo legs
  r.skip(read_count(r, 1));      // order combo leg prices
  r.skip(2 * read_count(r, 2));  // smart combo routing params
  r.skip(2);                     // scaleInitLevelSize, scaleSubsLevelSize
  auto increment = r.max_number();
  if (increment && *increment > 0) r.skip(7);  // scale block
  if (!r.text().empty()) r.skip();             // hedgeType, then hedgeParam
  r.skip(4);                   // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
  if (r.boolean()) r.skip(3);  // delta-neutral contract
  if (!r.text().empty()) r.skip(2 * read_count(r, 2));  // algo strategy and its params
  r.skip(2);                                            // solicited, whatIf
  m.orderState.status = r.text();
  if (r.ok() && r.remaining() >= 14) {
    r.skip(9);  // margin texts
    m.orderState.commission = r.max_number();
    r.skip(2);  // min / max commission
    m.orderState.commissionCurrency = r.text();
    m.orderState.warningText = r.text();
  }
  return finish(r, std::move(m), "open order");
}

TwsResult<Execution> exec_details(wire::FieldReader& r) {
  Execution e;
  e.reqId = r.i32();
  e.orderId = r.i32();
  e.contract.conId = r.i32();
  e.contract.symbol = r.text();
  read_contract_tail(r, e.contract);
  e.execId = r.text();
  e.time = r.text();
  e.acctNumber = r.text();
  e.exchange = r.text();
  e.side = r.text();
  e.shares = r.decimal().value_or(0.0);
  e.price = r.max_number().value_or(0.0);
  e.permId = r.i64();
  e.clientId = r.i32();
  r.skip();  // liquidation
  e.cumQty = r.decimal().value_or(0.0);
  e.avgPrice = r.max_number().value_or(0.0);
  e.orderRef = r.text();
  return finish(r, std::move(e), "execution");
}

TwsResult<CommissionReport> commission_report(wire::FieldReader& r) {
  CommissionReport c;
  r.skip();
  c.execId = r.text();
  c.commission = r.max_number();
  c.currency = r.text();
  c.realizedPNL = r.max_number();
  return finish(r, std::move(c), "commission report");
}

TwsResult<PositionRow> position(wire::FieldReader& r) {
  PositionRow p;
  r.skip();
  p.account = r.text();
  p.contract.conId = r.i32();
  p.contract.symbol = r.text();
  read_contract_tail(r, p.contract);
  // A size the gateway left unset, or one no account can hold, says nothing of the position:
  // read as 0 it would be left out without a word, as infinite it would be shown and closed.
  const std::optional<double> size = r.decimal();
  if (r.ok() && (!size || !std::isfinite(*size))) {
    r.fail(fmt::format("field {} is not a position size", r.position()));
  }
  p.position = size.value_or(0.0);
  p.avgCost = r.max_number().value_or(0.0);
  if (!r.ok()) {
    // Named by its raw fields, so the line points at the row even when its contract id is bad.
    auto raw = [&](std::size_t i) { return std::string(r.peek(i).value_or("?")); };
    return std::unexpected(
        TwsError{fmt::format("unreadable position row of account {}, symbol {}, "
                             "contract id {}: {}",
                             raw(1), raw(3), raw(2), *r.error())});
  }
  return p;
}

TwsResult<AccountSummaryRow> account_summary(wire::FieldReader& r) {
  AccountSummaryRow row;
  r.skip();
  row.reqId = r.i32();
  row.account = r.text();
  row.tag = r.text();
  row.value = r.text();
  row.currency = r.text();
  return finish(r, std::move(row), "account summary");
}

TwsResult<int32_t> request_end(wire::FieldReader& r) {
  r.skip();
  int32_t id = r.i32();
  return finish(r, id, "end marker");
}

TwsResult<PnlUpdate> pnl(wire::FieldReader& r) {
  PnlUpdate p;
  p.reqId = r.i32();
  p.dailyPnL = r.max_number().value_or(0.0);
  if (r.remaining() > 0) p.unrealizedPnL = r.max_number();
  if (r.remaining() > 0) p.realizedPnL = r.max_number();
  return finish(r, std::move(p), "P&L");
}

TwsResult<SymbolSamples> symbol_samples(wire::FieldReader& r) {
  SymbolSamples s;
  s.reqId = r.i32();
  std::size_t n = read_count(r, 8);  // at least 8 fields per description
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    ContractDescription d;
    d.contract.conId = r.i32();
    d.contract.symbol = r.text();
    d.contract.secType = r.text();
    d.contract.primaryExchange = r.text();
    d.contract.currency = r.text();
    std::size_t k = read_count(r, 1);
    for (std::size_t j = 0; j < k && r.ok(); ++j) d.derivativeSecTypes.push_back(r.text());
    d.contract.description = r.text();
    d.contract.issuerId = r.text();
    s.descriptions.push_back(std::move(d));
  }
  return finish(r, std::move(s), "symbol samples");
}

TwsResult<ContractDataMsg> contract_data(wire::FieldReader& r) {
  ContractDataMsg m;
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  m.reqId = r.i32();
  c.symbol = r.text();
  c.secType = r.text();
  // The date may carry a time after a blank or a '-'; the contract keeps the date part.
  std::string last = r.text();
  c.lastTradeDateOrContractMonth = last.substr(0, last.find_first_of(" -"));
  c.strike = r.number();
  c.right = r.text();
  c.exchange = r.text();
  c.currency = r.text();
  c.localSymbol = r.text();
  d.marketName = r.text();
  c.tradingClass = r.text();
  c.conId = r.i32();
  d.minTick = r.max_number().value_or(0.0);
  c.multiplier = r.text();
  d.orderTypes = r.text();
  d.validExchanges = r.text();
  r.skip(2);  // priceMagnifier, underConId
  d.longName = unescape_unicode(r.text());
  c.primaryExchange = r.text();
  r.skip();  // contractMonth
  d.industry = r.text();
  d.category = r.text();
  d.subcategory = r.text();
  d.timeZoneId = r.text();
  d.tradingHours = split_nonempty(r.text(), ';');
  d.liquidHours = split_nonempty(r.text(), ';');
  r.skip(2);                     // evRule, evMultiplier
  r.skip(2 * read_count(r, 2));  // sec id list
  r.skip(5);  // aggGroup, underSymbol, underSecType, marketRuleIds, realExpirationDate
  d.stockType = r.text();
  return finish(r, std::move(m), "contract data");
}

}  // namespace kv::tws::messages

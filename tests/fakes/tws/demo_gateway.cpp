/*
 * Answers TWS requests as a small gateway would: handle dispatches on the message id and pushes
 * replies through the FakeTws it was given. Placed and added orders live in a map keyed by order
 * id under mutex_, and cancels are logged for the driving program to read. OPEN_ORDER messages are
 * built by patching a fixed template and ORDER_STATUS messages field by field, both from
 * DemoOrder. Symbol lookups use a table of three listings.
 */
#include "tws/demo_gateway.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace kv::fake {
namespace {

struct Listing {
  const char* symbol;
  int32_t conId;
  const char* name;
  const char* primary;
};

// The listings known to symbol search, contract data and the conId of open-order messages; an
// unlisted symbol gets conId 0.
constexpr Listing kListings[] = {
    {"AAPL", 265598, "APPLE INC", "NASDAQ"},
    {"MSFT", 272093, "MICROSOFT CORP", "NASDAQ"},
    {"IBM", 8314, "INTL BUSINESS MACHINES CORP", "NYSE"},
};

// Larger orders are rejected, so a refused order can be seen end to end.
constexpr double kMaxShares = 10000;

// Exact, case-sensitive match; null when the symbol is not listed.
const Listing* find_listing(const std::string& symbol) {
  for (const auto& l : kListings) {
    if (symbol == l.symbol) return &l;
  }
  return nullptr;
}

// An ordinary LMT order as the gateway lays it out; the fields we vary are patched in below.
const char* const kOpenOrderTemplate =
    "5|42|265598|AAPL|STK||0|||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25||DAY||DU123||0||7|12345678"
    "90|0|0|0||||||||||||0||-1|0||||||0|0|0|0||0|0|0||0|0||0|||0|0||||||0|0|0|||||0|||0|0||0|0|"
    "Submitted||||||||||1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|||"
    "0|0|0|None|||||||0|||||0|0|0|0|2147483647||0|||||";

// Splits on every bar and keeps empty fields, so "a||b" gives three parts and a trailing bar a
// trailing empty part; the template's field positions depend on this.
std::vector<std::string> split_bar(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    auto bar = text.find('|', pos);
    out.push_back(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) return out;
    pos = bar + 1;
  }
}

// An index past the end yields an empty string, so a short request reads as empty fields instead
// of throwing; atoi of that gives 0.
std::string field(const TwsRequest& r, std::size_t i) {
  return i < r.fields.size() ? r.fields[i] : std::string();
}

}  // namespace

DemoGateway::DemoGateway(std::string account) : DemoGateway(std::vector{std::move(account)}) {}

// With no accounts, account_ is empty and positions are reported for "".
DemoGateway::DemoGateway(std::vector<std::string> accounts)
    : accounts_(std::move(accounts)), account_(accounts_.empty() ? "" : accounts_.front()) {}

std::vector<DemoCancel> DemoGateway::cancels() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

void DemoGateway::add_open_order(DemoOrder order) {
  std::lock_guard lock(mutex_);
  orders_[order.orderId] = std::move(order);
}

// Copies are taken under the lock and pushed after it is released, so network writes never hold
// mutex_. Example: quantity "3" with filled 0 goes to 1, then 2, then stays at 2, while each call
// still sends the status.
void DemoGateway::push_status_updates(FakeTws& fake) {
  std::vector<DemoOrder> updated;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, o] : orders_) {
      if (o.status != "Submitted") continue;
      // The parsed quantity bounds the count, so quantity "1" never fills and a non-numeric
      // quantity parses as 0 and never fills.
      if (o.filled + 1 < std::atof(o.quantity.c_str())) ++o.filled;
      updated.push_back(o);
    }
  }
  for (const auto& o : updated) fake.push(order_status_message(o));
}

void DemoGateway::attach(FakeTws& fake) {
  fake.on_request([this](const TwsRequest& r, FakeTws& f) { handle(r, f); });
}

std::vector<DemoOrder> DemoGateway::orders() const {
  std::lock_guard lock(mutex_);
  std::vector<DemoOrder> out;
  for (const auto& [id, o] : orders_) out.push_back(o);
  return out;
}

// Only fields 1, 2, 3, 11, 13 to 16, 18, 20 and 86 change; every other field keeps the template's
// value.
std::vector<std::string> DemoGateway::open_order_message(const DemoOrder& o, int32_t conId) {
  auto f = split_bar(kOpenOrderTemplate);
  f[1] = std::to_string(o.orderId);
  f[2] = std::to_string(conId);
  f[3] = o.symbol;
  f[11] = o.symbol;
  f[13] = o.action;
  f[14] = o.quantity;
  f[15] = o.orderType;
  f[16] = o.lmtPrice;
  f[18] = o.tif;
  f[20] = o.account;
  f[86] = o.status;
  return f;
}

std::vector<std::string> DemoGateway::order_status_message(const DemoOrder& o) {
  const double quantity = std::atof(o.quantity.c_str());
  // A Filled order reports its full quantity, any other order its running fill count; quantity 100
  // with 2 filled gives "2" filled and "98" remaining.
  const double filled = o.status == "Filled" ? quantity : o.filled;
  return {"3",
          std::to_string(o.orderId),
          o.status,
          fmt::format("{}", filled),
          fmt::format("{}", quantity - filled),
          filled > 0 && !o.lmtPrice.empty() ? o.lmtPrice : "0",  // filled at the limit
          "1234567890",
          "0",
          "0",
          "7",
          "",
          "0"};
}

void DemoGateway::handle(const TwsRequest& r, FakeTws& f) {
  switch (r.msg_id) {
    // Field positions follow the client's place-order layout: id at 1, symbol at 3, action through
    // order type at 16 to 18, limit at 19, time in force at 21, account at 23.
    case 3: {  // place order: accepted and working
      DemoOrder o;
      o.orderId = std::atoi(field(r, 1).c_str());
      o.symbol = field(r, 3);
      o.action = field(r, 16);
      o.quantity = field(r, 17);
      o.orderType = field(r, 18);
      o.lmtPrice = field(r, 19);
      o.tif = field(r, 21);
      o.account = field(r, 23);
      o.status = "Submitted";
      // "10000" passes and "10001" is rejected. A rejected order is not stored, so a later cancel
      // of its id gets error 10147.
      if (std::atof(o.quantity.c_str()) > kMaxShares) {
        // Refused before it opens, as a gateway does: an error for the order id, nothing else.
        f.push({"4", "2", std::to_string(o.orderId), "201",
                "Order rejected - reason:The demo account takes at most 10000 shares per order",
                ""});
        return;
      }
      const Listing* listing = find_listing(o.symbol);
      {
        std::lock_guard lock(mutex_);
        // Stored before the pushes, so a cancel or open-orders request arriving right after
        // already finds it.
        orders_[o.orderId] = o;
      }
      f.push(open_order_message(o, listing ? listing->conId : 0));
      f.push(order_status_message(o));
      return;
    }
    case 4: {  // cancel order
      int32_t id = std::atoi(field(r, 2).c_str());
      DemoOrder o;
      bool known = false;
      {
        std::lock_guard lock(mutex_);
        auto it = orders_.find(id);
        // Every cancel is logged, repeats and unknown ids (account "") included, before the status
        // check.
        cancels_.push_back({id, it == orders_.end() ? std::string() : it->second.account});
        // Only a Submitted order can be cancelled; a second cancel of the same id finds it
        // Cancelled and gets the not-found error.
        if (it != orders_.end() && it->second.status == "Submitted") {
          it->second.status = "Cancelled";
          o = it->second;
          known = true;
        }
      }
      if (!known) {
        f.push({"4", "2", std::to_string(id), "10147",
                "OrderId " + std::to_string(id) + " that needs to be cancelled is not found.", ""});
        return;
      }
      f.push(order_status_message(o));
      f.push({"4", "2", std::to_string(id), "202", "Order Canceled - reason:", ""});
      return;
    }
    case 16: {  // all open orders
      // orders() takes mutex_ itself and returns a copy, so this loop holds no lock; only
      // Submitted orders are listed, and 53 ends the list even when it is empty.
      for (const auto& o : orders()) {
        if (o.status != "Submitted") continue;
        const Listing* listing = find_listing(o.symbol);
        f.push(open_order_message(o, listing ? listing->conId : 0));
        f.push(order_status_message(o));
      }
      f.push({"53", "1"});
      return;
    }
    // One fixed AAPL position, always under account_, the first account, whatever the request
    // asks.
    case 61:  // positions
      f.push({"61", "3", account_, "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD",
              "AAPL", "NMS", "100", "150.25"});
      f.push({"62", "1"});
      return;
    case 62: {  // account summary
      const std::string id = field(r, 2);
      const std::pair<const char*, const char*> rows[] = {
          {"AccountType", "INDIVIDUAL"},  {"NetLiquidation", "100000.00"},
          {"TotalCashValue", "84975.00"}, {"BuyingPower", "339900.00"},
          {"AvailableFunds", "84975.00"}, {"EquityWithLoanValue", "100000.00"},
          {"InitMarginReq", "3756.25"},   {"MaintMarginReq", "3756.25"},
      };
      // Every managed account gets the same eight rows, each echoing the request id from field 2;
      // 64 ends the summary.
      for (const auto& account : accounts_) {
        for (const auto& [tag, value] : rows) f.push({"63", "1", id, account, tag, value, "USD"});
      }
      f.push({"64", "1", id});
      return;
    }
    case 92:  // P&L
      f.push({"94", field(r, 1), "125.5", "250.75", "0.0"});
      return;
    case 81: {  // matching symbols
      std::vector<std::string> m{"79", field(r, 1)};
      std::vector<const Listing*> hits;
      for (const auto& l : kListings) {
        // Prefix match on field 2; an empty pattern matches all three listings.
        if (std::string(l.symbol).starts_with(field(r, 2))) hits.push_back(&l);
      }
      m.push_back(std::to_string(hits.size()));
      for (const auto* l : hits) {
        for (const std::string& v :
             {std::to_string(l->conId), std::string(l->symbol), std::string("STK"),
              std::string(l->primary), std::string("USD"), std::string("0"), std::string(l->name),
              std::string()}) {
          m.push_back(v);
        }
      }
      f.push(m);
      return;
    }
    case 9: {  // contract data
      const std::string req = field(r, 2);
      const Listing* l = find_listing(field(r, 4));
      // An unknown symbol gets error 200 for the request id; a known one gets its contract details
      // followed by the end marker 52.
      if (!l) {
        f.push({"4", "2", req, "200", "No security definition has been found for the request", ""});
        return;
      }
      f.push({"10",
              req,
              l->symbol,
              "STK",
              "",
              "0",
              "",
              "SMART",
              "USD",
              l->symbol,
              "NMS",
              "NMS",
              std::to_string(l->conId),
              "0.01",
              "",
              "LMT,MKT,STP",
              "SMART,NASDAQ,NYSE",
              "1",
              "0",
              l->name,
              l->primary,
              "",
              "Technology",
              "Computers",
              "Computers",
              "US/Eastern",
              "20250425:0400-20250425:2000;20250426:CLOSED",
              "20250425:0930-20250425:1600;20250426:CLOSED",
              "",
              "",
              "0",
              "1",
              l->symbol,
              "",
              "26",
              "",
              "COMMON",
              "0.0001",
              "0.0001",
              "100"});
      f.push({"52", "1", req});
      return;
    }
    // Other message ids are still recorded by FakeTws but get no answer here.
    default:
      return;
  }
}

}  // namespace kv::fake

#pragma once
// Records of our TWS API client: what it sends (contract, order) and what it hands out from the
// gateway's messages. Member names follow the gateway's own field names.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kv::tws {

// Every failure of the client carries one readable text; the connector maps it to its own errors.
struct TwsError {
  std::string text;
};

template <class T>
using TwsResult = std::expected<T, TwsError>;

// Limits of one client. Tests pass shortened values; production code uses the defaults.
struct TwsSettings {
  // TCP connect, and the whole handshake up to the account list and the first order id.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Reply streams of one-off requests (positions, open orders, summary, symbols, contract data).
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // Reply stream of a cancel request.
  std::chrono::milliseconds cancel_timeout{std::chrono::seconds(10)};
  // Requests a broker operation makes on the caller's thread (the screen's): refresh, search,
  // instrument. Shorter than request_timeout so an unanswered request cannot freeze the screen
  // for long; also bounds a write to a gateway that stopped reading.
  std::chrono::milliseconds call_timeout{std::chrono::seconds(10)};
};

struct Contract {
  int32_t conId = 0;
  std::string symbol;
  std::string secType;
  std::string lastTradeDateOrContractMonth;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primaryExchange;
  std::string currency;
  std::string localSymbol;
  std::string tradingClass;
  std::string description;  // symbol samples only
  std::string issuerId;     // symbol samples only

  // A US stock routed by SMART: the only contract this client places orders for.
  static Contract stock(std::string symbol);
};

// The fields of an order this client sets or reads back; every other field goes out at its default.
struct Order {
  std::string action;  // "BUY" / "SELL" (the gateway also reports "SSHORT", "SLONG")
  double totalQuantity = 0.0;
  std::string orderType;  // "MKT", "LMT", ...
  std::optional<double> lmtPrice;
  std::optional<double> auxPrice;  // read back only
  std::string tif;                 // "DAY", "GTC", "IOC", ...
  std::string account;
  // Read back from the gateway only.
  int32_t clientId = 0;
  int64_t permId = 0;
  int32_t parentId = 0;
  bool outsideRth = false;
};

struct OrderState {
  std::string status;
  std::optional<double> commission;
  std::string commissionCurrency;
  std::string warningText;
};

// OPEN_ORDER: one order as the gateway sees it.
struct OpenOrder {
  int32_t orderId = 0;
  Contract contract;
  Order order;
  OrderState orderState;
};

// ORDER_STATUS.
struct OrderStatus {
  int32_t orderId = 0;
  std::string status;
  double filled = 0.0;
  double remaining = 0.0;
  double avgFillPrice = 0.0;
  int64_t permId = 0;
  int32_t parentId = 0;
  double lastFillPrice = 0.0;
  int32_t clientId = 0;
  std::string whyHeld;
  double mktCapPrice = 0.0;
};

// EXEC_DETAILS.
struct Execution {
  int32_t reqId = -1;
  int32_t orderId = 0;
  Contract contract;
  std::string execId;
  std::string time;
  std::string acctNumber;
  std::string exchange;
  std::string side;  // "BOT" / "SLD"
  double shares = 0.0;
  double price = 0.0;
  int64_t permId = 0;
  int32_t clientId = 0;
  double cumQty = 0.0;
  double avgPrice = 0.0;
  std::string orderRef;
};

// COMMISSION_REPORT.
struct CommissionReport {
  std::string execId;
  std::optional<double> commission;
  std::string currency;
  std::optional<double> realizedPNL;
};

// ERR_MSG: an error, warning or notice from the gateway. id is a request id, an order id or -1.
struct TwsNotice {
  int32_t id = -1;
  int32_t code = 0;
  std::string message;
  std::string advancedOrderRejectJson;

  // Codes 2100-2199 and a few order-message warnings are informational, not failures.
  bool is_warning() const;
};

// POSITION_DATA.
struct PositionRow {
  std::string account;
  Contract contract;
  double position = 0.0;
  double avgCost = 0.0;
};

// ACCOUNT_SUMMARY.
struct AccountSummaryRow {
  int32_t reqId = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};

// PNL. Values the gateway leaves unset are absent (daily P&L then reads 0).
struct PnlUpdate {
  int32_t reqId = 0;
  double dailyPnL = 0.0;
  std::optional<double> unrealizedPnL;
  std::optional<double> realizedPnL;
};

// One entry of SYMBOL_SAMPLES.
struct ContractDescription {
  Contract contract;
  std::vector<std::string> derivativeSecTypes;
};

// CONTRACT_DATA.
struct ContractDetails {
  Contract contract;
  std::string marketName;
  double minTick = 0.0;
  std::string orderTypes;
  std::string validExchanges;
  std::string longName;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string timeZoneId;
  std::vector<std::string> tradingHours;  // the gateway's text split at ';'
  std::vector<std::string> liquidHours;
  std::string stockType;
};

}  // namespace kv::tws

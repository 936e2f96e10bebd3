#pragma once
// Decoding of the gateway's messages at server version 176. Each decoder takes the reader placed
// just after the message id and returns the record, or the reason the message cannot be read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/tws_types.hpp"
#include "ibkr/tws/wire.hpp"

namespace kv::tws::messages {

// Incoming message ids.
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecDetails = 11;
inline constexpr int kManagedAccts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;

struct SymbolSamples {
  int32_t reqId = 0;
  std::vector<ContractDescription> descriptions;
};

struct ContractDataMsg {
  int32_t reqId = 0;
  ContractDetails details;
};

TwsResult<TwsNotice> err_msg(wire::FieldReader& r);
TwsResult<std::vector<std::string>> managed_accounts(wire::FieldReader& r);
TwsResult<int32_t> next_valid_id(wire::FieldReader& r);
TwsResult<OrderStatus> order_status(wire::FieldReader& r);
TwsResult<OpenOrder> open_order(wire::FieldReader& r);
TwsResult<Execution> exec_details(wire::FieldReader& r);
TwsResult<CommissionReport> commission_report(wire::FieldReader& r);
TwsResult<PositionRow> position(wire::FieldReader& r);
TwsResult<AccountSummaryRow> account_summary(wire::FieldReader& r);
TwsResult<int32_t> request_end(wire::FieldReader& r);  // ACCOUNT_SUMMARY_END, CONTRACT_DATA_END
TwsResult<PnlUpdate> pnl(wire::FieldReader& r);
TwsResult<SymbolSamples> symbol_samples(wire::FieldReader& r);
TwsResult<ContractDataMsg> contract_data(wire::FieldReader& r);

// Turns the gateway's \uXXXX escapes (used for non-ASCII text) into UTF-8.
std::string unescape_unicode(std::string_view text);

}  // namespace kv::tws::messages

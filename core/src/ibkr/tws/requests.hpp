/*
 * Builders for each outgoing request, returning a FieldWriter that holds the fields in wire order.
 * Most start with the message id and a version number; PLACE_ORDER, REQ_PNL, CANCEL_PNL and
 * REQ_MATCHING_SYMBOLS write no version field. hello() is separate: it returns raw bytes with the
 * offered version range, 100 to 176, framed by the wire layer. It must be sent before any
 * builder's output. PLACE_ORDER and REQ_CONTRACT_DATA share one contract layout as far as
 * tradingClass.
 */
#pragma once
// The requests this client sends, laid out field by field for server version 176.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/tws_types.hpp"
#include "ibkr/tws/wire.hpp"

namespace kv::tws::requests {

// Outgoing message ids.
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
// START_API is sent at version 2 and carries the client id followed by an empty text field.
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;

// "API\0", then the framed version range this client speaks.
std::string hello();

wire::FieldWriter start_api(int32_t client_id);
wire::FieldWriter req_ids();
wire::FieldWriter req_managed_accounts();
wire::FieldWriter req_account_summary(int32_t req_id, std::string_view group,
                                      const std::vector<std::string>& tags);
wire::FieldWriter cancel_account_summary(int32_t req_id);
wire::FieldWriter req_positions();
wire::FieldWriter cancel_positions();
wire::FieldWriter req_pnl(int32_t req_id, std::string_view account);
wire::FieldWriter cancel_pnl(int32_t req_id);
wire::FieldWriter req_all_open_orders();
// Fills every order field the server expects at version 176. Fields that Order does not hold are
// sent as empty text, zero, false, or the empty marker, so the field count never shifts.
wire::FieldWriter place_order(int32_t order_id, const Contract& contract, const Order& order);
wire::FieldWriter cancel_order(int32_t order_id);
wire::FieldWriter req_matching_symbols(int32_t req_id, std::string_view pattern);
wire::FieldWriter req_contract_data(int32_t req_id, const Contract& contract);

}  // namespace kv::tws::requests

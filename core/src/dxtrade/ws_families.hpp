#pragma once
// Internal to the push decoder: one function per message family, called by decode_ws_message.
// Each takes the envelope's type text and body and returns exactly one WsMessage; a body that does
// not fit becomes WsMessage::Unhandled with both handed on unchanged.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "dxtrade/ws_message.hpp"
#include "model/error.hpp"

namespace kv {

WsMessage decode_quote_message(std::string type, nlohmann::json body);
WsMessage decode_trade_message(std::string type, nlohmann::json body);
WsMessage decode_summary_message(std::string type, nlohmann::json body);
WsMessage decode_default_routes_message(std::string type, nlohmann::json body);

WsMessage decode_short_locate_destinations_message(std::string type, nlohmann::json body);
WsMessage decode_short_locate_order_message(std::string type, nlohmann::json body);
// SHORT_LOCATE_UPDATE, _QUOTE, _STATUS and _REQUEST share one rule.
WsMessage decode_short_locate_update_message(std::string type, nlohmann::json body);

// "[ws] Failed to parse {what} body: {error}" while debugging.
void report_body_failure(std::string_view what, const CoreError& error);

// "missing field `{key}`", the reader's words for a required key that is absent.
CoreError json_missing_field(std::string_view key);

}  // namespace kv

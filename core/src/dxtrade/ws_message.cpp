/*
 * Turns one push-channel envelope into exactly one typed WsMessage by matching its type text
 * against a fixed list of families. Account, metrics, order, position and instrument bodies are
 * read here, through static record schemas or list readers; quote, trade, summary, short-locate
 * and routing bodies are passed to family decoders declared in ws_families.hpp. Each decoder here
 * that cannot read its body logs why when debugging is on and returns Unhandled with the original
 * type and body, so no path in decode_ws_message returns an error. The envelope's accountId is
 * turned to text once and attached to the metrics, orders and positions families.
 */
#include "dxtrade/ws_message.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "dxtrade/ws_families.hpp"
#include "model/debug.hpp"
#include "model/lenient.hpp"
#include "util/diag.hpp"
#include "util/json_writer.hpp"

namespace kv {
namespace {

using nlohmann::json;

// ---- ACCOUNTS records ----

struct AccountWire {
  // Filled field by field by the schema; `has_id` records whether "id" was seen at all, because
  // `id` is a JSON value where null is a legitimate value and so cannot mark absence.
  DxTradeAccount account;
  bool has_id = false;
};

// Element reader for tradeAssetTypes: anything other than a JSON string, null included, yields an
// error instead of being skipped.
Result<std::string> read_text_element(const json& v) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Built once on first use as a function-local static and shared by every later read.
const auto& account_schema() {
  using F = RecordField<AccountWire>;
  static const RecordSchema schema{
      "struct DxTradeAccount",
      std::array{
          F{"id",
            [](const json& v, AccountWire& r) -> Result<void> {
              // Whatever the server sent is stored as is, so the presence flag is the only check
              // made on "id".
              r.account.id = v;  // any JSON value, null included
              r.has_id = true;
              return {};
            }},
          F{"accountCode",
            [](const json& v, AccountWire& r) {
              return read_text_field(v, r.account.accountCode);
            }},
          F{"paperMoney",
            [](const json& v, AccountWire& r) { return read_bool_field(v, r.account.paperMoney); }},
          F{"cashType",
            [](const json& v, AccountWire& r) { return read_text_field(v, r.account.cashType); }},
          F{"tradeAssetTypes",
            [](const json& v, AccountWire& r) {
              // The list is read element by element with read_text_element.
              return read_list_field<std::string>(v, r.account.tradeAssetTypes, read_text_element);
            }},
          F{"currency",
            [](const json& v, AccountWire& r) { return read_text_field(v, r.account.currency); }},
      }};
  return schema;
}

// Reads one account through the schema, then requires that "id" was present: {"accountCode":"X"}
// fails with missing field `id`. Array input that set no id is reported as a zero-length array
// instead.
Result<DxTradeAccount> read_account(const json& v) {
  auto wire = account_schema().read(v);
  if (!wire) return std::unexpected(std::move(wire.error()));
  if (!wire->has_id) {
    if (v.is_array())
      return std::unexpected(json_invalid_length(0, "struct DxTradeAccount with 6 elements"));
    return std::unexpected(json_missing_field("id"));
  }
  return std::move(wire->account);
}

const auto& accounts_body_schema() {
  using F = RecordField<AccountsBody>;
  static const RecordSchema schema{
      "struct AccountsBody", std::array{
                                 F{"currentAccount",
                                   [](const json& v, AccountsBody& r) -> Result<void> {
                                     // A null currentAccount leaves the optional empty; any other
                                     // value must read as a full account with an id, and {} fails
                                     // the whole body.
                                     if (v.is_null()) return {};
                                     auto account = read_account(v);
                                     if (!account)
                                       return std::unexpected(std::move(account.error()));
                                     // Only assigned after a successful read, so a failed account
                                     // leaves nothing half-filled.
                                     r.currentAccount = std::move(*account);
                                     return {};
                                   }},
                                 F{"availableAccounts",
                                   [](const json& v, AccountsBody& r) -> Result<void> {
                                     // Unlike most fields, null is refused here: the list is not
                                     // optional.
                                     auto list = read_record_list<DxTradeAccount>(v, read_account);
                                     // Any failure from the list read, including one bad account,
                                     // is returned as the error of the whole body.
                                     if (!list) return std::unexpected(std::move(list.error()));
                                     r.availableAccounts = std::move(*list);
                                     return {};
                                   }},
                             }};
  return schema;
}

// An empty array is rejected up front with a length error, before the schema sees it.
Result<AccountsBody> read_accounts_body(const json& v) {
  if (v.is_array() && v.empty())
    return std::unexpected(json_invalid_length(0, "struct AccountsBody with 2 elements"));
  return accounts_body_schema().read(v);
}

// ---- ACCOUNT_METRICS record ----

struct MetricsBody {
  // Optional so a body whose read left it unset can be told apart from one with metrics.
  std::optional<::kv::AccountMetrics> allMetrics;
};

const auto& metrics_body_schema() {
  using F = RecordField<MetricsBody>;
  static const RecordSchema schema{"struct AccountMetricsBody",
                                   std::array{
                                       F{"allMetrics",
                                         [](const json& v, MetricsBody& r) -> Result<void> {
                                           // The value goes straight to account_metrics_from_json
                                           // with no null check of its own; its error fails the
                                           // whole body.
                                           auto metrics = account_metrics_from_json(v);
                                           if (!metrics)
                                             return std::unexpected(std::move(metrics.error()));
                                           r.allMetrics = std::move(*metrics);
                                           return {};
                                         }},
                                   }};
  return schema;
}

// ---- families ----

WsMessage unhandled(std::string type, json body) {
  // Keeps the type text and body exactly as received, for the fallback of every family here.
  return WsMessage::Unhandled{std::move(type), std::move(body)};
}

WsMessage decode_accounts(std::string type, json body) {
  auto read = read_accounts_body(body);
  if (!read) {
    report_body_failure("ACCOUNTS", read.error());
    return unhandled(std::move(type), std::move(body));
  }
  return WsMessage::Accounts{std::move(*read)};
}

// Never falls back to Unhandled: a body that is not an object, or whose accountId is missing or
// not a string, gives an empty account id. The envelope's own accountId is not used here.
WsMessage decode_account_switched(const json& body) {
  std::string account_id;
  if (body.is_object()) {
    auto it = body.find("accountId");
    if (it != body.end() && it->is_string()) account_id = it->get<std::string>();
  }
  if (debug_enabled()) diag_line(fmt::format("[ws] ACCOUNT_SWITCHED to {}", account_id));
  return WsMessage::AccountSwitched{std::move(account_id)};
}

WsMessage decode_account_metrics(std::string type, json body, std::string account_id) {
  auto read = metrics_body_schema().read(body);
  if (!read) {
    report_body_failure("ACCOUNT_METRICS", read.error());
    return unhandled(std::move(type), std::move(body));
  }
  // A body without metrics carries nothing; it is reported as unhandled further on.
  if (!read->allMetrics) return unhandled(std::move(type), std::move(body));
  // The account id comes from the envelope, not from the body.
  return WsMessage::AccountMetrics{std::move(*read->allMetrics), std::move(account_id)};
}

// Fills only fields still unset, so values the server sent are never overwritten; the envelope's
// account id is used only when it is non-empty.
void fill_in_order(Order& order, const std::string& account_id) {
  if (!order.account && !account_id.empty()) order.account = account_id;
  // Keys of a parsed object are sorted, so the first key is the smallest.
  if (!order.instrument && order.instruments && order.instruments->is_object() &&
      !order.instruments->empty())
    order.instrument = order.instruments->begin().key();
  // Side is derived from the sign of the quantity: -5 gives "SELL", while 0 and 5 give "BUY".
  if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
  if (!order.tif && order.timeInForce) order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime) order.issueTime = epoch_ms_to_text(*order.createdTime);
  // The last fill time is preferred over the modified time; with neither set, transactionTime
  // stays unset.
  if (!order.transactionTime) {
    if (order.lastFillTime)
      order.transactionTime = epoch_ms_to_text(*order.lastFillTime);
    else if (order.modifiedTime)
      order.transactionTime = epoch_ms_to_text(*order.modifiedTime);
  }
}

WsMessage decode_orders(std::string type, json body, std::string account_id) {
  if (debug_enabled()) diag_line(fmt::format("[ws] ORDERS raw body: {}", json_compact_text(body)));
  auto orders = order_list_from_json(body);
  if (!orders) {
    report_body_failure("ORDERS", orders.error());
    return unhandled(std::move(type), std::move(body));
  }
  // Filled in only after the whole list has been read, so a failed read returns the body
  // untouched.
  for (Order& order : *orders) fill_in_order(order, account_id);
  return WsMessage::Orders{std::move(account_id), std::move(*orders)};
}

WsMessage decode_positions(std::string type, json body, std::string account_id) {
  if (debug_enabled())
    diag_line(fmt::format("[ws] POSITIONS raw body: {}", json_compact_text(body)));
  auto positions = position_list_from_json(body);
  if (!positions) {
    report_body_failure("POSITIONS", positions.error());
    return unhandled(std::move(type), std::move(body));
  }
  return WsMessage::Positions{std::move(account_id), std::move(*positions)};
}

WsMessage decode_instruments(std::string type, json body) {
  auto instruments = instrument_list_from_json(body);
  if (!instruments) {
    report_body_failure("INSTRUMENTS", instruments.error());
    return unhandled(std::move(type), std::move(body));
  }
  return WsMessage::Instruments{std::move(*instruments)};
}

}  // namespace

// Only logs, and only with debugging on; callers still decide the fallback themselves.
void report_body_failure(std::string_view what, const CoreError& error) {
  if (debug_enabled())
    diag_line(fmt::format("[ws] Failed to parse {} body: {}", what, error.message));
}

CoreError json_missing_field(std::string_view key) {
  return CoreError::Json(fmt::format("missing field `{}`", key));
}

// When parse_lenient_id yields nothing, the result is the empty string.
std::string json_value_text(const json& value) {
  return parse_lenient_id(value).value_or(std::string());
}

WsMessage decode_ws_message(WsEnvelope envelope) {
  // Computed before dispatch, even for the families that never use it.
  std::string account_id = json_value_text(envelope.accountId);
  // References into the envelope; exactly one branch runs, so each is moved from at most once.
  std::string& type = envelope.type;
  json& body = envelope.body;
  // Exact comparison: case counts and nothing is trimmed.
  if (type == "ACCOUNTS") return decode_accounts(std::move(type), std::move(body));
  // Takes the body by reference, since this decoder has no Unhandled fallback that would need to
  // own it.
  if (type == "ACCOUNT_SWITCHED") return decode_account_switched(body);
  if (type == "ACCOUNT_METRICS")
    return decode_account_metrics(std::move(type), std::move(body), std::move(account_id));
  if (type == "ORDERS")
    return decode_orders(std::move(type), std::move(body), std::move(account_id));
  if (type == "POSITIONS")
    return decode_positions(std::move(type), std::move(body), std::move(account_id));
  if (type == "QUOTE") return decode_quote_message(std::move(type), std::move(body));
  if (type == "TRADE") return decode_trade_message(std::move(type), std::move(body));
  if (type == "SUMMARY") return decode_summary_message(std::move(type), std::move(body));
  if (type == "SHORT_LOCATE_DESTINATIONS")
    return decode_short_locate_destinations_message(std::move(type), std::move(body));
  if (type == "SHORT_LOCATE_ORDER")
    return decode_short_locate_order_message(std::move(type), std::move(body));
  // These four type texts share one decoder, which receives the type text for its log lines.
  if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
      type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST")
    return decode_short_locate_update_message(std::move(type), std::move(body));
  if (type == "INSTRUMENTS") return decode_instruments(std::move(type), std::move(body));
  if (type == "BRNK_DEFAULT_BROKERAGE_ROUTING")
    return decode_default_routes_message(std::move(type), std::move(body));
  // Any other type text, the empty one included, ends up here.
  return unhandled(std::move(type), std::move(body));
}

}  // namespace kv

// QUOTE, TRADE, SUMMARY and BRNK_DEFAULT_BROKERAGE_ROUTING messages.

#include <fmt/format.h>

#include <array>
#include <utility>

#include "dxtrade/ws_families.hpp"
#include "model/debug.hpp"
#include "model/debug_text.hpp"
#include "model/lenient.hpp"
#include "model/record_field.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

using nlohmann::json;

// One QUOTE record as read; every field is optional, so a record that lacks any of them still
// reads, and only a missing symbol drops it later.
struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> markPrice;
  std::optional<std::int64_t> date;
};

// One TRADE record; volume, quantity and lastDirection are read along with the rest, but only
// symbol, last and time reach the Quote.
struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> lastDirection;
};

// Read only so that a malformed summary is told apart; nothing of it is used.
struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> dayHigh;
  std::optional<double> dayLow;
  std::optional<double> dayOpen;
  std::optional<double> dayClosePrice;
  std::optional<double> prevDayClose;
  std::optional<std::int64_t> openInterest;
  std::optional<std::int64_t> quantity;
};

// Built once on the first call, as a function-local static, and shared by every later read; each
// entry pairs a member with the reader for its JSON type.
const auto& quote_schema() {
  static const RecordSchema schema{"struct QuoteWire",
                                   std::array{
                                       KV_FIELD(QuoteWire, symbol, read_text_field),
                                       KV_FIELD(QuoteWire, bid, read_f64_field),
                                       KV_FIELD(QuoteWire, ask, read_f64_field),
                                       KV_FIELD(QuoteWire, markPrice, read_f64_field),
                                       KV_FIELD(QuoteWire, date, read_i64_field),
                                   }};
  return schema;
}

const auto& trade_schema() {
  static const RecordSchema schema{"struct TradeWire",
                                   std::array{
                                       KV_FIELD(TradeWire, symbol, read_text_field),
                                       KV_FIELD(TradeWire, last, read_f64_field),
                                       KV_FIELD(TradeWire, volume, read_i64_field),
                                       KV_FIELD(TradeWire, quantity, read_i64_field),
                                       KV_FIELD(TradeWire, time, read_i64_field),
                                       KV_FIELD(TradeWire, lastDirection, read_i64_field),
                                   }};
  return schema;
}

// Same pattern as quote_schema; these fields are only checked, never copied out.
const auto& summary_schema() {
  static const RecordSchema schema{"struct SummaryWire",
                                   std::array{
                                       KV_FIELD(SummaryWire, symbol, read_text_field),
                                       KV_FIELD(SummaryWire, dayHigh, read_f64_field),
                                       KV_FIELD(SummaryWire, dayLow, read_f64_field),
                                       KV_FIELD(SummaryWire, dayOpen, read_f64_field),
                                       KV_FIELD(SummaryWire, dayClosePrice, read_f64_field),
                                       KV_FIELD(SummaryWire, prevDayClose, read_f64_field),
                                       KV_FIELD(SummaryWire, openInterest, read_i64_field),
                                       KV_FIELD(SummaryWire, quantity, read_i64_field),
                                   }};
  return schema;
}

// Hands the type and body on unchanged, so the events side can log them as an unhandled message
// while debugging.
WsMessage unhandled(std::string type, json body) {
  return WsMessage::Unhandled{std::move(type), std::move(body)};
}

// ---- default routes ----

// A map of texts that, unlike an optional field, refuses null.
Result<std::unordered_map<std::string, std::string>> read_route_map(const json& v) {
  if (!v.is_object()) return std::unexpected(json_invalid_type(v, "a map"));
  std::optional<TextMap> map;
  auto ok = read_text_map_field(v, map);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return std::move(*map);
}

// Holds a map only once the defaultRoutes member has been read; left empty, it tells
// read_default_routes_body that the member was absent.
struct DefaultRoutesWire {
  std::optional<DefaultRouteMap> defaultRoutes;
};

const auto& default_routes_schema() {
  using F = RecordField<DefaultRoutesWire>;
  static const RecordSchema schema{
      "struct DefaultRoutesBody",
      std::array{
          F{"defaultRoutes",
            [](const json& v, DefaultRoutesWire& r) -> Result<void> {
              // The member must be an object whose values are themselves objects of texts. A
              // single null or non-text inner value fails the whole body, not just its entry.
              if (!v.is_object()) return std::unexpected(json_invalid_type(v, "a map"));
              DefaultRouteMap routes;
              routes.reserve(bounded_reserve<DefaultRouteMap::value_type>(v.size()));
              for (auto it = v.begin(); it != v.end(); ++it) {
                auto inner = read_route_map(it.value());
                if (!inner) return std::unexpected(std::move(inner.error()));
                routes.emplace(it.key(), std::move(*inner));
              }
              r.defaultRoutes = std::move(routes);
              return {};
            }},
      }};
  return schema;
}

Result<DefaultRouteMap> read_default_routes_body(const json& v) {
  auto wire = default_routes_schema().read(v);
  if (!wire) return std::unexpected(std::move(wire.error()));
  // The schema read succeeded without setting the member. An array body is reported as too short,
  // and any other body as a missing field, in the reader's usual words.
  if (!wire->defaultRoutes) {
    if (v.is_array())
      return std::unexpected(json_invalid_length(0, "struct DefaultRoutesBody with 1 element"));
    return std::unexpected(json_missing_field("defaultRoutes"));
  }
  return std::move(*wire->defaultRoutes);
}

}  // namespace

// Each market decoder follows the same pattern. If any record fails, the whole message becomes
// Unhandled after a debug line from report_body_failure; otherwise the readable records are mapped
// to Quote values.
WsMessage decode_quote_message(std::string type, json body) {
  auto wires =
      read_record_list<QuoteWire>(body, [](const json& v) { return quote_schema().read(v); });
  if (!wires) {
    report_body_failure("QUOTE", wires.error());
    return unhandled(std::move(type), std::move(body));
  }
  std::vector<Quote> quotes;
  quotes.reserve(wires->size());
  for (QuoteWire& w : *wires) {
    // Records without a symbol are dropped instead of failing the body, so the result may be
    // shorter than the list, or empty.
    if (!w.symbol) continue;
    Quote q;
    q.bid = w.bid;
    q.ask = w.ask;
    q.last = w.markPrice;  // the quote line shows the mark as the last price
    q.time = w.date;
    q.symbol = std::move(*w.symbol);
    quotes.push_back(std::move(q));
  }
  return WsMessage::Quotes{std::move(quotes)};
}

WsMessage decode_trade_message(std::string type, json body) {
  auto wires =
      read_record_list<TradeWire>(body, [](const json& v) { return trade_schema().read(v); });
  if (!wires) {
    report_body_failure("TRADE", wires.error());
    return unhandled(std::move(type), std::move(body));
  }
  std::vector<Quote> quotes;
  quotes.reserve(wires->size());
  for (TradeWire& w : *wires) {
    if (!w.symbol) continue;
    Quote q;  // bid and ask stay absent, so a merge keeps the stored ones
    q.last = w.last;
    q.time = w.time;
    q.symbol = std::move(*w.symbol);
    quotes.push_back(std::move(q));
  }
  return WsMessage::Trades{std::move(quotes)};
}

// Reads the body only to validate it. On success the message carries no quotes, so it yields no
// price events.
WsMessage decode_summary_message(std::string type, json body) {
  auto wires =
      read_record_list<SummaryWire>(body, [](const json& v) { return summary_schema().read(v); });
  if (!wires) {
    report_body_failure("SUMMARY", wires.error());
    return unhandled(std::move(type), std::move(body));
  }
  return WsMessage::Summaries{};
}

// A failure here prints the reader's message directly, instead of going through
// report_body_failure as the other market families do.
WsMessage decode_default_routes_message(std::string type, json body) {
  auto routes = read_default_routes_body(body);
  if (!routes) {
    if (debug_enabled())
      diag_line(fmt::format("[ws] Failed to parse BRNK_DEFAULT_BROKERAGE_ROUTING: {}",
                            routes.error().message));
    return unhandled(std::move(type), std::move(body));
  }
  // The whole route map is printed while debugging, however large it is.
  if (debug_enabled()) diag_line(fmt::format("[ws] DEFAULT_ROUTES: {}", debug_nested_map(*routes)));
  return WsMessage::DefaultRoutes{std::move(*routes)};
}

}  // namespace kv

// SHORT_LOCATE_* messages into ShortLocateRequest records.

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "dxtrade/ws_families.hpp"
#include "model/debug.hpp"
#include "model/lenient.hpp"
#include "model/record_field.hpp"
#include "util/diag.hpp"
#include "util/json_writer.hpp"

namespace kv {
namespace {

using nlohmann::json;

// Same fallback as in the other family decoders: type and body exactly as received.
WsMessage unhandled(std::string type, json body) {
  return WsMessage::Unhandled{std::move(type), std::move(body)};
}

// Current wall-clock time as milliseconds since the epoch, formatted by epoch_ms_to_text; used as
// the creation time when a message gives none, so such requests carry the moment of decoding.
std::string now_text() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return epoch_ms_to_text(static_cast<std::int64_t>(ms));
}

// ---- strict readers: these records have defaults for missing keys but refuse null ----

Result<void> strict_text(const json& v, std::string& out) {
  // Only a JSON string is accepted; null, numbers and booleans all fail with "a string".
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result<void> strict_i64(const json& v, std::int64_t& out) {
  // Null is refused here before delegating, so it fails instead of leaving the default; on success
  // this relies on read_i64_field having set `read`.
  if (v.is_null()) return std::unexpected(json_invalid_type(v, "i64"));
  std::optional<std::int64_t> read;
  auto ok = read_i64_field(v, read);
  if (!ok) return ok;
  out = *read;
  return {};
}

Result<void> strict_f64(const json& v, double& out) {
  // Same pattern as strict_i64, for doubles: null fails first, then read_f64_field does the
  // reading.
  if (v.is_null()) return std::unexpected(json_invalid_type(v, "f64"));
  std::optional<double> read;
  auto ok = read_f64_field(v, read);
  if (!ok) return ok;
  out = *read;
  return {};
}

// ---- SHORT_LOCATE_DESTINATIONS ----

struct DestinationsWire {
  std::vector<std::string> destinationCodes;
};

const auto& destinations_schema() {
  using F = RecordField<DestinationsWire>;
  static const RecordSchema schema{
      "struct ShortLocateDestinationsBody",
      std::array{
          F{"destinationCodes",
            [](const json& v, DestinationsWire& r) -> Result<void> {
              // Every code must be a JSON string; a non-string element makes the list read fail,
              // and that error is returned for the field.
              auto codes =
                  read_record_list<std::string>(v, [](const json& e) -> Result<std::string> {
                    if (!e.is_string()) return std::unexpected(json_invalid_type(e, "a string"));
                    return e.get<std::string>();
                  });
              if (!codes) return std::unexpected(std::move(codes.error()));
              r.destinationCodes = std::move(*codes);
              return {};
            }},
      }};
  return schema;
}

// ---- SHORT_LOCATE_ORDER ----

struct OrderWire {
  // Records whether orderId was read, since its default of 0 cannot mark absence.
  bool has_order_id = false;
  std::int64_t orderId = 0;
  std::string accountId;
  std::string accountCode;
  std::int64_t createdTime = 0;
  std::string state;
  std::string symbol;
  std::int64_t requestedQuantity = 0;
  std::int64_t offerQuantity = 0;
  std::int64_t filledQuantity = 0;
  double offerPrice = 0.0;
  double fillPrice = 0.0;
  double totalPrice = 0.0;
  std::string provider;
  std::int64_t expiresIn = 0;
  // The one field read with the lenient reader rather than a strict one; request_from_order does
  // not copy it.
  std::optional<std::string> rejectReason;
};

const auto& order_schema() {
  using F = RecordField<OrderWire>;
  static const RecordSchema schema{"struct ShortLocateOrderWire",
                                   std::array{
                                       F{"orderId",
                                         [](const json& v, OrderWire& r) -> Result<void> {
                                           auto ok = strict_i64(v, r.orderId);
                                           // Set only on a successful strict read, so a null or
                                           // unreadable orderId fails instead of counting as
                                           // present.
                                           if (ok) r.has_order_id = true;
                                           return ok;
                                         }},
                                       KV_FIELD(OrderWire, accountId, strict_text),
                                       KV_FIELD(OrderWire, accountCode, strict_text),
                                       KV_FIELD(OrderWire, createdTime, strict_i64),
                                       KV_FIELD(OrderWire, state, strict_text),
                                       KV_FIELD(OrderWire, symbol, strict_text),
                                       KV_FIELD(OrderWire, requestedQuantity, strict_i64),
                                       KV_FIELD(OrderWire, offerQuantity, strict_i64),
                                       KV_FIELD(OrderWire, filledQuantity, strict_i64),
                                       KV_FIELD(OrderWire, offerPrice, strict_f64),
                                       KV_FIELD(OrderWire, fillPrice, strict_f64),
                                       KV_FIELD(OrderWire, totalPrice, strict_f64),
                                       KV_FIELD(OrderWire, provider, strict_text),
                                       KV_FIELD(OrderWire, expiresIn, strict_i64),
                                       KV_FIELD(OrderWire, rejectReason, read_text_field),
                                   }};
  return schema;
}

// Reads one order record, then requires orderId: {"symbol":"X"} fails with missing field
// `orderId`, while array input that set no id is reported as a zero-length array.
Result<OrderWire> read_order_wire(const json& v) {
  auto wire = order_schema().read(v);
  if (!wire) return std::unexpected(std::move(wire.error()));
  if (!wire->has_order_id) {
    if (v.is_array())
      return std::unexpected(
          json_invalid_length(0, "struct ShortLocateOrderWire with 15 elements"));
    return std::unexpected(json_missing_field("orderId"));
  }
  return wire;
}

// Moves the strings out of the wire record, so each wire is converted at most once. The id is the
// decimal text of orderId, so 42 gives "42"; accountId, accountCode, fillPrice and filledQuantity
// are not carried over.
ShortLocateRequest request_from_order(OrderWire& w) {
  ShortLocateRequest r;
  r.id = std::to_string(w.orderId);
  r.symbol = std::move(w.symbol);
  r.destination = std::move(w.provider);
  // Only a positive time counts as set; 0 or a negative value falls back to the time of decoding.
  r.createdTime = w.createdTime > 0 ? epoch_ms_to_text(w.createdTime) : now_text();
  // An offer exists only for a positive offered quantity. With offerQuantity 100, offerPrice 0.05
  // and totalPrice 5.0, the offer reads 100 shares at 0.05 for 5.0 in total.
  if (w.offerQuantity > 0) {
    ShortLocateOffer offer;
    // expiresIn is formatted as an epoch-milliseconds timestamp; 0 or a negative value leaves the
    // expiry text empty.
    offer.expiresAt = w.expiresIn > 0 ? epoch_ms_to_text(w.expiresIn) : std::string();
    offer.availableQuantity = w.offerQuantity;
    offer.ratePerShare = w.offerPrice;
    offer.totalCost = w.totalPrice;
    r.offer = std::move(offer);
  }
  r.requestedQuantity = w.requestedQuantity;
  r.status = short_locate_status_from_order_text(w.state);
  return r;
}

// ---- update-type messages ----

struct UpdateWire {
  // All optional, so a missing key stays distinct from zero or empty; id and requestId are
  // alternatives, chosen by the caller.
  std::optional<std::string> id;
  std::optional<std::string> requestId;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> requestedQuantity;
  std::optional<std::int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<std::int64_t> availableQuantity;
  std::optional<double> rate;
  std::optional<double> ratePerShare;
  std::optional<double> totalCost;
  std::optional<std::string> expiresAt;
  std::optional<std::int64_t> expirationTime;
  std::optional<std::int64_t> createdTime;
  std::optional<std::string> message;
};

const auto& update_schema() {
  // Unlike the order schema, every field here uses the lenient readers.
  static const RecordSchema schema{"struct ShortLocateUpdateBody",
                                   std::array{
                                       KV_FIELD(UpdateWire, id, read_text_field),
                                       KV_FIELD(UpdateWire, requestId, read_text_field),
                                       KV_FIELD(UpdateWire, symbol, read_text_field),
                                       KV_FIELD(UpdateWire, requestedQuantity, read_i64_field),
                                       KV_FIELD(UpdateWire, quantity, read_i64_field),
                                       KV_FIELD(UpdateWire, destination, read_text_field),
                                       KV_FIELD(UpdateWire, status, read_text_field),
                                       KV_FIELD(UpdateWire, availableQuantity, read_i64_field),
                                       KV_FIELD(UpdateWire, rate, read_f64_field),
                                       KV_FIELD(UpdateWire, ratePerShare, read_f64_field),
                                       KV_FIELD(UpdateWire, totalCost, read_f64_field),
                                       KV_FIELD(UpdateWire, expiresAt, read_text_field),
                                       KV_FIELD(UpdateWire, expirationTime, read_i64_field),
                                       KV_FIELD(UpdateWire, createdTime, read_i64_field),
                                       KV_FIELD(UpdateWire, message, read_text_field),
                                   }};
  return schema;
}

// Builds the request from an update, moving expiresAt out of the wire record; the id is chosen by
// the caller.
ShortLocateRequest request_from_update(UpdateWire& w, std::string id) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = w.symbol.value_or(std::string());
  r.destination = w.destination.value_or(std::string());
  // requestedQuantity wins over quantity; with neither present the quantity is 0. A body with only
  // quantity 200 gives 200.
  r.requestedQuantity = w.requestedQuantity.value_or(w.quantity.value_or(0));
  r.status = short_locate_status_from_update_text(w.status);
  // An offer is built only when availableQuantity, rate or ratePerShare is present; totalCost or
  // an expiry alone does not create one.
  if (w.availableQuantity || w.rate || w.ratePerShare) {
    ShortLocateOffer offer;
    // ratePerShare wins over rate, with 0.0 when both are absent.
    offer.ratePerShare = w.ratePerShare.value_or(w.rate.value_or(0.0));
    // When availableQuantity is missing, the requested quantity stands in for it.
    offer.availableQuantity = w.availableQuantity.value_or(r.requestedQuantity);
    // Without a totalCost, quantity times rate is used: 200 shares at 0.03 gives 6.0.
    offer.totalCost =
        w.totalCost.value_or(static_cast<double>(offer.availableQuantity) * offer.ratePerShare);
    // Expiry text is preferred over the numeric expirationTime; with neither present, expiresAt
    // keeps its default.
    if (w.expiresAt)
      offer.expiresAt = std::move(*w.expiresAt);
    else if (w.expirationTime)
      offer.expiresAt = epoch_ms_to_text(*w.expirationTime);
    r.offer = std::move(offer);
  }
  // Unlike the order message, any present time counts here, 0 and negatives included.
  r.createdTime = w.createdTime ? epoch_ms_to_text(*w.createdTime) : now_text();
  return r;
}

}  // namespace

WsMessage decode_short_locate_destinations_message(std::string type, json body) {
  // The body must read as a record with a destinationCodes list; on failure the message falls back
  // to Unhandled.
  auto wire = destinations_schema().read(body);
  if (!wire) {
    report_body_failure("SHORT_LOCATE_DESTINATIONS", wire.error());
    return unhandled(std::move(type), std::move(body));
  }
  return WsMessage::ShortLocateDestinations{std::move(wire->destinationCodes)};
}

WsMessage decode_short_locate_order_message(std::string type, json body) {
  if (debug_enabled())
    diag_line(fmt::format("[ws] SHORT_LOCATE_ORDER raw body: {}", json_compact_text(body)));
  // The body must be a list of order records, each read by read_order_wire; if the list read
  // fails, the whole message falls back to Unhandled.
  auto wires = read_record_list<OrderWire>(body, read_order_wire);
  if (!wires) {
    report_body_failure("SHORT_LOCATE_ORDER", wires.error());
    return unhandled(std::move(type), std::move(body));
  }
  std::vector<ShortLocateRequest> requests;
  // One request per wire record, so the final size is known up front.
  requests.reserve(wires->size());
  for (OrderWire& w : *wires) requests.push_back(request_from_order(w));
  return WsMessage::ShortLocateOrders{std::move(requests)};
}

WsMessage decode_short_locate_update_message(std::string type, json body) {
  if (debug_enabled())
    diag_line(fmt::format("[ws] {} raw body: {}", type, json_compact_text(body)));
  auto wire = update_schema().read(body);
  if (!wire) {
    report_body_failure(type, wire.error());
    return unhandled(std::move(type), std::move(body));
  }
  // id is preferred and requestId is the fallback: a body with only requestId "7" gives a request
  // with id "7".
  std::optional<std::string> id = wire->id ? std::move(wire->id) : std::move(wire->requestId);
  // Without either id the update cannot be matched to a request, so it is logged and returned as
  // Unhandled.
  if (!id) {
    if (debug_enabled())
      diag_line(fmt::format("[ws] Failed to convert {} body to ShortLocateRequest", type));
    return unhandled(std::move(type), std::move(body));
  }
  return WsMessage::ShortLocateUpdate{request_from_update(*wire, std::move(*id))};
}

}  // namespace kv

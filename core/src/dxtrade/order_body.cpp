/*
 * Builds the request ids and JSON bodies for placing an order and closing a position.
 * random_uuid_v4 supplies bytes that uuid_text renders and request_number folds into a four-digit
 * number, and order_request_id joins that number with a caller's suffix. order_body_json assembles
 * an nlohmann object and emits it through json_compact_text, while close_position_body writes its
 * text directly.
 */
#include "dxtrade/order_body.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "util/json_writer.hpp"

namespace kv {

std::array<std::uint8_t, 16> random_uuid_v4() {
  // One generator per thread, seeded once from eight random_device draws, so calls on separate
  // threads share no state.
  thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::array<std::uint8_t, 16> b{};
  // Two 64-bit draws fill bytes 0-7 and 8-15, each low byte first.
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t v = rng();
    for (std::size_t k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 15];
  }
  return out;
}

int request_number(const std::array<std::uint8_t, 16>& uuid) {
  unsigned rem = 0;
  // Reducing at each step keeps rem below 9000, so rem * 256 + byte cannot overflow. Example:
  // bytes 01 02 give 258, so 1258. The result always lies in 1000..9999.
  for (auto byte : uuid) rem = (rem * 256 + byte) % 9000;
  return static_cast<int>(rem) + 1000;
}

std::string order_request_id(std::string_view suffix) {
  return "gwt-uid-" + std::to_string(request_number(random_uuid_v4())) + "-" + std::string(suffix);
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
  // "+-5" is refused: only one sign may come first, and a lone "+" becomes empty and fails below.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::int64_t v = 0;
  // Out-of-range values and any trailing byte make the parse fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

// Whole non-zero quantities go out as integers (saturating), everything else as a float.
nlohmann::json quantity_value(double signed_quantity) {
  // Zero and fractions stay floats, so 2.5 stays 2.5 while 3.0 becomes 3.
  if (signed_quantity != 0 && signed_quantity == std::floor(signed_quantity)) {
    constexpr double kMax = 9223372036854775807.0;  // 2^63
    if (signed_quantity >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (signed_quantity <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(signed_quantity);
  }
  return signed_quantity;
}

}  // namespace

std::string order_body_json(const OrderBodyArgs& a) {
  nlohmann::json leg = nlohmann::json::object();
  leg["positionEffect"] = a.position_effect.value_or("OPENING");
  leg["ratioQuantity"] = 1;
  leg["symbol"] = a.symbol;
  // An id that does not parse is left out without an error.
  if (a.instrument_id)
    if (auto id = parse_instrument_id(*a.instrument_id)) leg["instrumentId"] = *id;

  nlohmann::json body = nlohmann::json::object();
  body["accountId"] = a.account_id;
  body["directExchange"] = false;
  body["legs"] = nlohmann::json::array({std::move(leg)});
  body["orderSide"] = a.side;
  body["orderType"] = a.order_type;
  body["timeInForce"] = a.time_in_force;
  body["requestId"] = a.request_id;
  if (a.route) body["route"] = *a.route;
  double magnitude = std::fabs(a.quantity);
  // The sign comes from the side alone: quantity -2 gives -2 for SELL and 2 for any other side.
  body["quantity"] = quantity_value(a.side == "SELL" ? -magnitude : magnitude);
  // A limit price is dropped for other order types.
  if (a.limit_price && (a.order_type == "LIMIT" || a.order_type == "STOP_LIMIT"))
    body["limitPrice"] = *a.limit_price;
  return json_compact_text(body);
}

std::string close_position_body(const std::optional<std::string>& account_id,
                                std::string_view position_code, std::string_view symbol,
                                std::string_view request_id) {
  // Each value is JSON-escaped, and accountId is omitted when absent.
  std::string out = "{\"positionKey\":{";
  if (account_id) {
    out += "\"accountId\":";
    append_json_escaped(out, *account_id);
    out += ',';
  }
  out += "\"positionCode\":";
  append_json_escaped(out, position_code);
  out += ",\"symbol\":";
  append_json_escaped(out, symbol);
  out += "},\"requestId\":";
  append_json_escaped(out, request_id);
  out += '}';
  return out;
}

}  // namespace kv

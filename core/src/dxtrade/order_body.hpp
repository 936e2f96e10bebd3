#pragma once
// The request bodies of the order operations and their request ids.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// 16 random bytes with the version-4 and variant bits set.
std::array<std::uint8_t, 16> random_uuid_v4();
// Lower-case hyphenated 8-4-4-4-12 text.
std::string uuid_text(const std::array<std::uint8_t, 16>& uuid);
// The 16 bytes as one big-endian number, mod 9000, plus 1000.
int request_number(const std::array<std::uint8_t, 16>& uuid);
// "gwt-uid-{number from a fresh UUID}-{suffix}"
std::string order_request_id(std::string_view suffix);

// An optional "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

struct OrderBodyArgs {
  std::string account_id;
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;
  std::string request_id;
  std::optional<std::string> route;
};

// Compact JSON, keys in byte order at every level. Never fails: invalid UTF-8 becomes U+FFFD.
std::string order_body_json(const OrderBodyArgs& args);

// {"positionKey":{"accountId":..,"positionCode":..,"symbol":..},"requestId":..} in that order;
// accountId left out when no account is current.
std::string close_position_body(const std::optional<std::string>& account_id,
                                std::string_view position_code, std::string_view symbol,
                                std::string_view request_id);

}  // namespace kv

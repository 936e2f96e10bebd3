#pragma once
// Pure text rules of the Interactive Brokers connector: how gateway codes read in our records,
// and how user-given texts are read before they go to the gateway.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Order status of the gateway in the status words of our records.
std::string ibkr_status_text(std::string_view tws_status);

// Order type of the gateway ("LMT", "STP LMT", ...) as our order type word.
std::string ibkr_order_type_text(std::string_view tws_order_type);

// Time in force of the gateway as our time-in-force word; day-like codes all read "DAY".
std::string ibkr_tif_text(std::string_view tws_tif);

// Security type code ("STK", "OPT", ...) as its display name; unknown codes read Other("...").
std::string ibkr_sec_type_text(std::string_view sec_type);

// Decimal 32-bit signed integer with an optional leading sign and nothing else.
std::optional<std::int32_t> parse_ibkr_order_id(std::string_view text);

// Decimal floating-point number as account-summary values carry it: optional sign, digits with an
// optional fraction and exponent, or inf / infinity / nan in any letter case.
std::optional<double> parse_ibkr_float(std::string_view text);

// The hint appended to a failed connect, chosen from the connect error's text; empty for none.
std::string_view ibkr_connect_hint(std::string_view error_text);

}  // namespace kv

/*
 * Turns the gateway's status, order-type, time-in-force and security-type codes into the words our
 * records use, and reads order ids and decimal numbers from text with strict grammars. Each
 * function works alone and keeps no state, apart from the C locale that the float parser caches
 * once. The code maps pass known codes to fixed words and let unknown ones through in a visible
 * form. The two parsers accept only a whole, exact match and return nothing for anything else.
 */
#include "ibkr/text_rules.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <array>
#include <limits>
#include <utility>

#include "model/debug_text.hpp"
#include "util/text_case.hpp"

namespace kv {
namespace {

// Only the letters of a are folded to lower case, so b must already be lower case; every caller
// passes a lower-case literal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

// A status with no mapping goes through utf8_to_upper rather than a fixed word, so an unexpected
// gateway word still appears in the record.
std::string ibkr_status_text(std::string_view s) {
  if (s == "ApiPending" || s == "PendingSubmit" || s == "PreSubmitted") return "PENDING";
  if (s == "Submitted") return "WORKING";
  if (s == "Filled") return "FILLED";
  if (s == "Cancelled" || s == "ApiCancelled") return "CANCELLED";
  if (s == "Inactive") return "REJECTED";
  return utf8_to_upper(s);
}

// An order type with no mapping is kept exactly as the gateway sent it.
std::string ibkr_order_type_text(std::string_view t) {
  if (t == "MKT") return "MARKET";
  if (t == "LMT") return "LIMIT";
  if (t == "STP") return "STOP";
  if (t == "STP LMT") return "STOP_LIMIT";
  return std::string(t);
}

// Any code other than GTC, IOC or GTD reads DAY, and that includes an empty code.
std::string ibkr_tif_text(std::string_view t) {
  if (t == "GTC" || t == "IOC" || t == "GTD") return std::string(t);
  return "DAY";
}

std::string ibkr_sec_type_text(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNames{{
      {"STK", "Stock"},
      {"OPT", "Option"},
      {"FUT", "Future"},
      {"IND", "Index"},
      {"FOP", "FuturesOption"},
      {"CASH", "ForexPair"},
      {"BAG", "Spread"},
      {"WAR", "Warrant"},
      {"BOND", "Bond"},
      {"CMDTY", "Commodity"},
      {"NEWS", "News"},
      {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},
      {"CFD", "CFD"},
  }};
  // Linear search over the fourteen pairs, matched exactly, so letter case matters: "stk" falls
  // through to Other(...).
  for (const auto& [c, name] : kNames) {
    if (c == code) return std::string(name);
  }
  return "Other(" + debug_quoted(code) + ")";
}

std::optional<std::int32_t> parse_ibkr_order_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign or an empty text has no digits and is refused.
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Summing in 64 bits and stopping past 2147483648 keeps the sum from overflowing on long
    // input. The limit is one above INT32_MAX so that "-2147483648" can still reach INT32_MIN.
    if (value > std::int64_t{2147483648}) return std::nullopt;
  }
  if (negative) value = -value;
  // Catches the one positive value the loop lets through: "2147483648" and "+2147483648" are
  // refused here, while "-2147483648" has already been negated and passes.
  if (value > std::int64_t{2147483647}) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_ibkr_float(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // The special words are checked before the digit grammar, which would reject letters. A minus
  // sign gives -inf, while nan ignores the sign.
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (equals_ignoring_case(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Validate the whole grammar first: strtod alone would accept blanks, hex and partial text.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  }
  // The mantissa needs at least one digit on either side of the point: "5." and ".5" pass, but "."
  // and "e5" fail.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exp_digits;
    // An exponent marker needs digits after it, so "1e" and "1e+" fail.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over fails the whole text, e.g. "1.5x" or " 1.5".
  if (i != rest.size()) return std::nullopt;

  // strtod_l in the C locale gives correctly rounded values and saturates to inf / 0 out of
  // range, which is what a decimal number that large or small means.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod needs a NUL-terminated string, and a view gives no such promise.
  std::string copy(rest);
  // If newlocale failed, plain strtod is used, and it reads the decimal point of the process
  // locale.
  double value = c_locale != static_cast<locale_t>(0) ? strtod_l(copy.c_str(), nullptr, c_locale)
                                                      : strtod(copy.c_str(), nullptr);
  // The sign is applied after conversion, so "-0" gives negative zero.
  return negative ? -value : value;
}

// Picks a hint by case-sensitive substring search. The rejection phrases are tested first, so an
// error text that holds both kinds of phrase gets the rejection hint.
std::string_view ibkr_connect_hint(std::string_view e) {
  static constexpr std::string_view kRejected =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled.";
  static constexpr std::string_view kNotRunning =
      " — is TWS/Gateway running and accepting API connections?";
  if (e.find("fill whole buffer") != std::string_view::npos) return kRejected;
  if (e.find("connection reset") != std::string_view::npos) return kRejected;
  if (e.find("Connection refused") != std::string_view::npos) return kNotRunning;
  if (e.find("No connection") != std::string_view::npos) return kNotRunning;
  return {};
}

}  // namespace kv

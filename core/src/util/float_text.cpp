#include "util/float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace kv {
namespace {

// to_chars' shortest scientific form split up: "-1.25e-07" -> {"-1.25", -7}.
struct Scientific {
  std::string mantissa;
  int exponent = 0;
};

Scientific scientific(double value) {
  char buf[64];  // shortest scientific digits of a double need at most 24 characters
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, res.ec == std::errc() ? res.ptr : buf);
  const std::size_t e = text.find('e');
  Scientific out;
  out.mantissa = std::string(text.substr(0, e));
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    const bool negative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
    if (negative) out.exponent = -out.exponent;
  }
  return out;
}

// "0150.200" -> "150.2", "3." -> "3", ".50" -> "0.5", "0.000" -> "0".
std::string normalized_decimal(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out = whole.empty() ? std::string("0") : std::string(whole);
  if (!fraction.empty()) {
    out.push_back('.');
    out += fraction;
  }
  return out;
}

// Adds one unit in the last digit of a plain decimal text, carrying over nines ("-9.99" ->
// "-10.00").
void round_up_last_digit(std::string& text) {
  std::size_t i = text.size();
  while (i > 0) {
    char& c = text[--i];
    if (c == '.') continue;
    if (c == '-') break;
    if (c != '9') {
      ++c;
      return;
    }
    c = '0';
  }
  text.insert(text.begin() + (text.front() == '-' ? 1 : 0), '1');
}

}  // namespace

std::string plain_float_text(double value) {
  // Fixed notation of a double reaches 309 digits (DBL_MAX) and 326 characters (the smallest
  // subnormal).
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, res.ec == std::errc() ? res.ptr : buf);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string exponent_float_text(double value, bool plus_sign) {
  Scientific s = scientific(value);
  std::string out = std::move(s.mantissa);
  out.push_back('e');
  if (s.exponent < 0)
    out.push_back('-');
  else if (plus_sign)
    out.push_back('+');
  out += std::to_string(s.exponent < 0 ? -s.exponent : s.exponent);
  return out;
}

int float_decimal_exponent(double value) { return scientific(value).exponent; }

int float_decimals(double value) {
  if (!std::isfinite(value) || value == 0.0) return 0;
  const Scientific s = scientific(value);
  const std::size_t point = s.mantissa.find('.');
  const int fraction =
      point == std::string::npos ? 0 : static_cast<int>(s.mantissa.size() - point - 1);
  return std::max(0, fraction - s.exponent);
}

double decimal_sum(double a, double b) {
  constexpr int kMaxDecimals = 8;
  const double sum = a + b;
  if (!std::isfinite(sum)) return sum;
  const int decimals = std::min(kMaxDecimals, std::max(float_decimals(a), float_decimals(b)));
  // Rounding through the decimal text: to_chars rounds the exact binary value correctly, and
  // from_chars gives the double nearest to the rounded decimal.
  char buf[400];  // 309 integer digits at most, a point and 8 decimals
  const auto res = std::to_chars(buf, buf + sizeof buf, sum, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return sum;
  double rounded = sum;
  std::from_chars(buf, res.ptr, rounded);
  return rounded;
}

std::string price_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  constexpr std::size_t kMinDecimals = 2;
  constexpr std::size_t kMaxDecimals = 8;
  std::string text = plain_float_text(value);  // always holds a point
  if (text.size() - text.find('.') - 1 > kMaxDecimals) {
    // Half up on the shortest digits: the decimal the trader would round, not the binary value.
    const std::size_t cut = text.find('.') + 1 + kMaxDecimals;
    const bool up = text[cut] >= '5';
    text.resize(cut);
    if (up) round_up_last_digit(text);
    const std::size_t point = text.find('.');
    while (text.size() - point - 1 > kMinDecimals && text.back() == '0') text.pop_back();
  }
  while (text.size() - text.find('.') - 1 < kMinDecimals) text.push_back('0');
  return text;
}

bool names_shortest_decimal(std::string_view text, double value) {
  if (!std::isfinite(value)) return false;
  return normalized_decimal(text) == normalized_decimal(plain_float_text(value));
}

}  // namespace kv

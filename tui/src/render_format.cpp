#include "render_format.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "util/float_text.hpp"

namespace kv {
namespace {

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

MoneyCell format_money_cell(std::optional<double> value) {
  if (!value) return {"--", ui::Color::DarkGray};
  return {fixed(*value, 2), *value >= 0.0 ? ui::Color::Green : ui::Color::Red};
}

std::string format_money_text(std::optional<double> value) {
  return value ? fixed(*value, 2) : std::string("--");
}

std::string format_price_text(std::optional<double> value) {
  return value ? price_text(*value) : std::string("--");
}

std::string format_quantity(std::optional<double> value) {
  const double q = value.value_or(0.0);
  // A fraction finer than a tenth (0.05 lots) shows whole rather than rounded to another number.
  return float_decimals(q) > 1 ? plain_number(q) : fixed(q, 1);
}

std::int64_t whole_number(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string quantity_number(double value) {
  // Beyond 2^53 (or not a number) the settings refuse a quantity; shown, it stays a whole number.
  if (std::isfinite(value) && std::abs(value) < kFirstInexactWhole) return plain_number(value);
  return fmt::format("{}", whole_number(value));
}

std::string plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, then laid out without an exponent.
  std::array<char, 64> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // Digits before the point: exponent + 1 (may be zero or negative).
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string order_time_text(const Order& order) {
  const std::optional<std::string>& time =
      order.transactionTime ? order.transactionTime : order.issueTime;
  if (!time) return "--";
  const std::string& text = *time;
  if (text.size() < 19) return text;
  // The clock time of "%Y-%m-%dT%H:%M:%SZ". A cut inside a multi-byte character would break the
  // text, so such a text is shown whole and the column cuts it.
  auto boundary = [&](std::size_t i) {
    return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  };
  if (!boundary(11) || !boundary(19)) return text;
  return text.substr(11, 8);
}

std::string hotkey_hint(const HotkeyBinding& binding) {
  std::string key = replace_all(binding.key, "Shift+", "S-");
  key = replace_all(std::move(key), "Alt+", "M-");
  key = replace_all(std::move(key), "Ctrl+", "C-");
  std::string label;
  if (binding.action == "limit_buy") {
    label = fmt::format("buy×{}", quantity_number(binding.quantity.value_or(1.0)));
  } else if (binding.action == "limit_sell") {
    label = fmt::format("sell×{}", quantity_number(binding.quantity.value_or(1.0)));
  } else if (binding.action == "close_half") {
    label = "½close";
  } else if (binding.action == "close_position") {
    label = "close";
  } else {
    label = binding.action;
  }
  return fmt::format("{}:{}", key, label);
}

}  // namespace kv

#include "render_format.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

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

// Cut toward zero, held at the ends of the signed 64-bit range; NaN gives 0.
std::int64_t whole_quantity(std::optional<double> quantity) {
  if (!quantity) return 1;
  const double q = *quantity;
  if (std::isnan(q)) return 0;
  if (q >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (q <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

}  // namespace

PriceCell format_price_cell(std::optional<double> value) {
  if (!value) return {"--", ui::Color::DarkGray};
  return {fixed(*value, 2), *value >= 0.0 ? ui::Color::Green : ui::Color::Red};
}

std::string format_price_text(std::optional<double> value) {
  return value ? fixed(*value, 2) : std::string("--");
}

std::string format_quantity(std::optional<double> value) { return fixed(value.value_or(0.0), 1); }

std::string hotkey_hint(const HotkeyBinding& binding) {
  std::string key = replace_all(binding.key, "Shift+", "S-");
  key = replace_all(std::move(key), "Alt+", "M-");
  key = replace_all(std::move(key), "Ctrl+", "C-");
  std::string label;
  if (binding.action == "limit_buy") {
    label = fmt::format("buy×{}", whole_quantity(binding.quantity));
  } else if (binding.action == "limit_sell") {
    label = fmt::format("sell×{}", whole_quantity(binding.quantity));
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

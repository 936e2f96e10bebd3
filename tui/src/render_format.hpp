#pragma once
// Text forms shared by the screens: prices, signed values and hotkey hints.

#include <optional>
#include <string>

#include "config/config.hpp"
#include "toolkit/style.hpp"

namespace kv {

struct PriceCell {
  std::string text;
  ui::Color color;
};

// Two decimals in Green (zero or above) or Red (below zero, not a number); "--" in DarkGray.
PriceCell format_price_cell(std::optional<double> value);

// Two decimals, or "--".
std::string format_price_text(std::optional<double> value);

// A quantity with one decimal; absent counts as 0.
std::string format_quantity(std::optional<double> value);

// "{key}:{label}" as the quote line shows a binding, e.g. "C-S-X:buy×2".
std::string hotkey_hint(const HotkeyBinding& binding);

}  // namespace kv

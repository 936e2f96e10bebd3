#pragma once
// Text forms shared by the screens: prices, money amounts, quantities and hotkey hints.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "model/order.hpp"
#include "toolkit/style.hpp"

namespace kv {

struct MoneyCell {
  std::string text;
  ui::Color color;
};

// A money amount (P&L) with two decimals in Green (zero or above) or Red (below zero, not a
// number); "--" in DarkGray.
MoneyCell format_money_cell(std::optional<double> value);

// A money amount (the metrics, a position's cost, P&L) with two decimals, or "--".
std::string format_money_text(std::optional<double> value);

// A price with its own decimals (price_text: at least two, at most eight), or "--".
std::string format_price_text(std::optional<double> value);

// A quantity with one decimal, or with all of its own when it has more (0.05); absent counts as 0.
std::string format_quantity(std::optional<double> value);

// A quantity as a whole number: cut toward zero, held at the ends of the signed 64-bit range;
// NaN gives 0.
std::int64_t whole_number(double value);

// A quantity as the status texts and hints name it: plain_number below 2^53 (1, 0.05, 1.5), else
// whole_number.
std::string quantity_number(double value);

// Shortest round-trip digits without an exponent: 1 for 1.0, 1.5, 0.0001, 10000000000000000.
std::string plain_number(double value);

// The Time cell: the clock part (bytes 12 to 19) of transactionTime, else issueTime, else "--";
// texts shorter than 19 bytes whole.
std::string order_time_text(const Order& order);

// "{key}:{label}" as the quote line shows a binding, e.g. "C-S-X:buy×2".
std::string hotkey_hint(const HotkeyBinding& binding);

}  // namespace kv

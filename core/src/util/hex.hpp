#pragma once
// Hexadecimal digits, as escapes write them (\u00e9, %C3).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv {

// The value of one hex digit in either letter case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number written by exactly `digits` hex digits at `at`, or none.
constexpr std::optional<std::uint32_t> hex_number_at(std::string_view text, std::size_t at,
                                                     std::size_t digits) {
  if (at > text.size() || digits > text.size() - at) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hex_digit_value(text[at + k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace kv

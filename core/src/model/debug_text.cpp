/*
 * Renders values as escaped, double-quoted debug text: optionals as Some(...) or None, lists in
 * square brackets, and maps in braces with key: value pairs. Numbers switch to exponent form at
 * very large or very small magnitudes. Map output follows unordered_map iteration, so key order is
 * unspecified.
 */
#include "model/debug_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "util/float_text.hpp"

namespace kv {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_opt_quoted(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  // 12.5 stays plain, 0.00005 and 2e16 use exponent form, and zero is exempt so it stays plain.
  if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4))
    return exponent_float_text(value, /*plus_sign=*/false);
  return plain_float_text(value);
}

std::string debug_opt_number(const std::optional<double>& value) {
  return value ? "Some(" + debug_number(*value) + ")" : "None";
}

std::string debug_text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(items[i]);
  }
  out += "]";
  return out;
}

std::string debug_text_map(const std::unordered_map<std::string, std::string>& map) {
  std::string out = "{";
  bool first = true;
  // Pairs appear in the map's iteration order, so two equal maps may print differently.
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(key) + ": " + debug_quoted(value);
  }
  out += "}";
  return out;
}

std::string debug_nested_map(
    const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(key) + ": " + debug_text_map(value);
  }
  out += "}";
  return out;
}

std::string debug_opt_text_map(
    const std::optional<std::unordered_map<std::string, std::string>>& map) {
  return map ? "Some(" + debug_text_map(*map) + ")" : "None";
}

}  // namespace kv

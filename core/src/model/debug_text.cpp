#include "model/debug_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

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
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  const double magnitude = std::fabs(value);
  char buf[400];
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string out(sci.substr(0, e));
    out.push_back('e');
    std::string_view exp = sci.substr(e + 1);
    if (exp.front() == '-') out.push_back('-');
    exp.remove_prefix(1);
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out += exp;
    return out;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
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

/*
 * Writes JSON text by hand so every output form is fixed. Floats choose plain or exponent notation
 * by the exponent of their first digit. Strings are escaped byte by byte, with whole UTF-8
 * sequences copied and bad bytes replaced. Compact writing recurses through arrays and objects and
 * uses both of these.
 */
#include "util/json_writer.hpp"

#include <cmath>
#include <cstdint>

#include "util/float_text.hpp"
#include "util/utf8.hpp"

namespace kv {

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Plain notation for first-digit exponents -5..15 (zero included), exponent form elsewhere.
  const int exponent = value == 0.0 ? 0 : float_decimal_exponent(value);
  out += exponent >= -5 && exponent <= 15 ? plain_float_text(value)
                                          : exponent_float_text(value, /*plus_sign=*/true);
}

std::string json_float_text(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

void append_escaped_char(std::string& out, unsigned char c, bool as_code, const char* hex) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      if (as_code) {
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
      } else {
        out.push_back(static_cast<char>(c));
      }
  }
}

void append_json_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A byte of 0x80 or above begins a multi-byte sequence. When the length comes back 0, only
      // this one byte is replaced, and the scan goes on with the next byte.
      const std::size_t n = utf8_sequence_length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // keep the output valid UTF-8
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    // Only bytes below 0x20 are written as codes. DEL and all other ASCII except the quote and
    // backslash are copied unchanged.
    append_escaped_char(out, c, c < 0x20, "0123456789abcdef");
    ++i;
  }
  out.push_back('"');
}

std::string json_escape_text(std::string_view text) {
  std::string out;
  // The two extra bytes are for the surrounding quotes.
  out.reserve(text.size() + 2);
  append_json_escaped(out, text);
  return out;
}

void append_json_compact(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    // A discarded value, which a quiet parse gives on failure, is written like null so that the
    // output stays valid JSON.
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case T::number_float:
      append_json_float(out, value.get<double>());
      return;
    case T::string:
      append_json_escaped(out, value.get_ref<const std::string&>());
      return;
    case T::binary:
      out += "null";  // never produced by our parser
      return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        // Each nesting level adds one level of recursion. Values that come from parse_json are at
        // most kMaxJsonDepth deep.
        append_json_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      // Keys come out in the object's iteration order. nlohmann::json's default object type is a
      // std::map, so that order is byte order.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_json_escaped(out, it.key());
        out.push_back(':');
        append_json_compact(out, it.value());
      }
      out.push_back('}');
      return;
    }
  }
}

std::string json_compact_text(const nlohmann::json& value) {
  std::string out;
  append_json_compact(out, value);
  return out;
}

}  // namespace kv

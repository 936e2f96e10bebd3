#pragma once
// JSON text output with fixed forms: float text, string escaping, compact writing of values.
// None of these throw.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv {

// Shortest round-trip digits; plain decimal with a fractional part for exponents -5..15
// (1.0, 0.00001, 1000000000000000.0), else d[.ddd]e+X / e-X (1e+16, 1e-6). Non-finite: "null".
std::string json_float_text(double value);
void append_json_float(std::string& out, double value);

// The text between double quotes with JSON escapes (\" \\ \b \t \n \f \r, \u00XX for other
// controls); everything else stays as is. Ill-formed UTF-8 bytes become U+FFFD so the output is
// always valid JSON.
std::string json_escape_text(std::string_view text);

// One ASCII byte as JSON and TOML basic strings write it: \" \\ \b \t \n \f \r; any other byte
// as \u00XX (hex digits from `hex`) when `as_code`, else unchanged.
void append_escaped_char(std::string& out, unsigned char c, bool as_code, const char* hex);
void append_json_escaped(std::string& out, std::string_view text);

// Compact JSON text of a value: no blanks, object keys in byte order, texts escaped as above,
// integers in decimal, floats as json_float_text.
std::string json_compact_text(const nlohmann::json& value);
void append_json_compact(std::string& out, const nlohmann::json& value);

}  // namespace kv

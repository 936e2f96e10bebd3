#include "util/json.hpp"

#include <fmt/format.h>

#include <exception>

namespace kv {
namespace {

struct PreScan {
  bool too_deep = false;
  std::size_t too_deep_at = 0;  // byte offset of the bracket that went one level too deep
  bool negative_zero = false;   // the literal -0 occurs outside strings
};

// One cheap pass over the text: nesting depth outside strings, and whether a -0 literal occurs.
// Malformed text may confuse it, but then the parser fails anyway.
PreScan pre_scan(std::string_view text) {
  PreScan scan;
  int depth = 0;
  bool in_string = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) {
          scan.too_deep = true;
          scan.too_deep_at = i;
          return scan;
        }
        break;
      case ']':
      case '}':
        --depth;
        break;
      case '-':
        if (i + 1 < n && text[i + 1] == '0') {
          const char next = i + 2 < n ? text[i + 2] : ' ';
          if (next != '.' && next != 'e' && next != 'E' && !(next >= '0' && next <= '9'))
            scan.negative_zero = true;
        }
        break;
      default:
        break;
    }
  }
  return scan;
}

// The library's description without the echo of the input it appends ("; last read: ...").
std::string describe_parse_error(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  const auto colon = what.find(": ");
  if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  const auto echo = what.find("; last read");
  if (echo != std::string_view::npos) what = what.substr(0, echo);
  return std::string(what);
}

JsonParseError at(std::string_view text, std::size_t offset, std::string_view what) {
  const TextPosition pos = text_position(text, offset);
  return JsonParseError{fmt::format("{} at line {} column {}", what, pos.line, pos.column)};
}

// Plain 0 parses as unsigned, so a signed integer 0 can only come from the literal -0.
JsonValue::parser_callback_t keep_negative_zero() {
  return [](int, JsonValue::parse_event_t event, JsonValue& value) {
    if (event == JsonValue::parse_event_t::value && value.is_number_integer() &&
        !value.is_number_unsigned() && value.get<std::int64_t>() == 0)
      value = -0.0;
    return true;
  };
}

}  // namespace

TextPosition text_position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  TextPosition pos;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = offset - line_start;
  return pos;
}

std::expected<JsonValue, JsonParseError> parse_json(std::string_view text) {
  const PreScan scan = pre_scan(text);
  if (scan.too_deep)
    return std::unexpected(at(text, scan.too_deep_at + 1, "recursion limit exceeded"));
  try {
    if (!scan.negative_zero) return JsonValue::parse(text.begin(), text.end());
    return JsonValue::parse(text.begin(), text.end(), keep_negative_zero());
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(at(text, e.byte == 0 ? 0 : e.byte, describe_parse_error(e)));
  } catch (const nlohmann::json::out_of_range&) {
    return std::unexpected(JsonParseError{"number out of range"});
  } catch (const std::exception& e) {
    return std::unexpected(JsonParseError{std::string("cannot parse JSON: ") + e.what()});
  } catch (...) {
    return std::unexpected(JsonParseError{"cannot parse JSON"});
  }
}

std::optional<JsonValue> parse_json_quietly(std::string_view text) {
  const PreScan scan = pre_scan(text);
  if (scan.too_deep) return std::nullopt;
  try {
    // Without exceptions the parser reports a failure as a discarded value.
    JsonValue value = scan.negative_zero
                          ? JsonValue::parse(text.begin(), text.end(), keep_negative_zero(), false)
                          : JsonValue::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kv

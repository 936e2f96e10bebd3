#include "dxtrade/ws_envelope.hpp"

#include <set>
#include <utility>

#include "model/lenient.hpp"
#include "util/json.hpp"

namespace kv {
namespace {

using nlohmann::json;

// Members written at the top level of an object text: one ':' each at depth 1 outside strings.
// Only called on text that already parsed as an object, so the structure is sound.
std::size_t top_level_member_count(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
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
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ':':
        if (depth == 1) ++count;
        break;
      default:
        break;
    }
  }
  return count;
}

// The first top-level key that occurs twice; only called once a repeat is known to exist, so the
// slower callback parse stays off the common path.
std::string first_repeated_key(std::string_view text) {
  std::set<std::string> seen;
  std::string repeated;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && repeated.empty() && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second) repeated = key;
    }
    return true;
  };
  try {
    const json scanned = json::parse(text.begin(), text.end(), watch);
    (void)scanned;
  } catch (...) {
  }
  return repeated;
}

std::expected<std::string, std::string> take_type(json& value) {
  if (!value.is_string()) return std::unexpected(json_invalid_type(value, "a string").message);
  return std::move(value.get_ref<std::string&>());
}

}  // namespace

std::expected<WsEnvelope, std::string> read_ws_envelope(std::string_view piece) {
  auto parsed = parse_json(piece);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  json& value = *parsed;
  WsEnvelope envelope;

  if (value.is_object()) {
    if (top_level_member_count(piece) != value.size())
      return std::unexpected(json_duplicate_field(first_repeated_key(piece)).message);
    auto type = value.find("type");
    if (type == value.end()) return std::unexpected(std::string("missing field `type`"));
    auto text = take_type(*type);
    if (!text) return std::unexpected(std::move(text.error()));
    envelope.type = std::move(*text);
    if (auto it = value.find("accountId"); it != value.end()) envelope.accountId = std::move(*it);
    if (auto it = value.find("body"); it != value.end()) envelope.body = std::move(*it);
    return envelope;
  }

  if (value.is_array()) {
    const std::size_t n = value.size();
    if (n == 0)
      return std::unexpected(json_invalid_length(0, "struct WsEnvelope with 3 elements").message);
    if (n > 3) return std::unexpected(json_invalid_length(n, "fewer elements in array").message);
    auto text = take_type(value[0]);
    if (!text) return std::unexpected(std::move(text.error()));
    envelope.type = std::move(*text);
    if (n > 1) envelope.accountId = std::move(value[1]);
    if (n > 2) envelope.body = std::move(value[2]);
    return envelope;
  }

  return std::unexpected(json_invalid_type(value, "struct WsEnvelope").message);
}

}  // namespace kv

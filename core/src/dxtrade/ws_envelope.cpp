#include "dxtrade/ws_envelope.hpp"

#include <optional>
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

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// False when `piece` cannot be read as an envelope, told from its text without the parser (whose
// failure builds an error object each time): after an optional byte order mark and blanks it
// must be an object or an array, so open and close with the matching bracket before its
// trailing blanks; an array must open with a string, and an object must name "type", plainly or
// with an escape in it.
bool may_be_envelope(std::string_view piece) {
  // The parser takes a NUL byte for the end of the input: whatever follows it is never read.
  piece = piece.substr(0, piece.find('\0'));
  if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
  while (!piece.empty() && is_json_blank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && is_json_blank(piece.back())) piece.remove_suffix(1);
  if (piece.size() < 2) return false;
  if (piece.front() == '[') {
    // The type comes first, and it is a string.
    if (piece.back() != ']') return false;
    piece.remove_prefix(1);
    while (!piece.empty() && is_json_blank(piece.front())) piece.remove_prefix(1);
    return piece.front() == '"';
  }
  if (piece.front() != '{' || piece.back() != '}') return false;
  return piece.find("type") != std::string_view::npos || piece.find('\\') != std::string_view::npos;
}

// Where a failure is told: `why` gets the description when one is asked for (it may need a second
// parse of the piece, so it is only built on demand).
struct Failure {
  std::string* why;
  template <class Describe>
  std::nullopt_t operator()(Describe describe) const {
    if (why) *why = describe();
    return std::nullopt;
  }
};

std::optional<WsEnvelope> read_envelope(std::string_view piece, Failure fail) {
  std::optional<json> parsed;
  if (fail.why) {
    auto described = parse_json(piece);
    if (!described) return fail([&] { return std::move(described.error().message); });
    parsed = std::move(*described);
  } else {
    if (!may_be_envelope(piece)) return std::nullopt;
    parsed = parse_json_quietly(piece);
    if (!parsed) return std::nullopt;
  }
  json& value = *parsed;
  WsEnvelope envelope;

  if (value.is_object()) {
    if (top_level_member_count(piece) != value.size())
      return fail([&] { return json_duplicate_field(first_repeated_key(piece)).message; });
    auto type = value.find("type");
    if (type == value.end()) return fail([] { return std::string("missing field `type`"); });
    if (!type->is_string())
      return fail([&] { return json_invalid_type(*type, "a string").message; });
    envelope.type = std::move(type->get_ref<std::string&>());
    if (auto it = value.find("accountId"); it != value.end()) envelope.accountId = std::move(*it);
    if (auto it = value.find("body"); it != value.end()) envelope.body = std::move(*it);
    return envelope;
  }

  if (value.is_array()) {
    const std::size_t n = value.size();
    if (n == 0)
      return fail(
          [] { return json_invalid_length(0, "struct WsEnvelope with 3 elements").message; });
    if (n > 3)
      return fail([&] { return json_invalid_length(n, "fewer elements in array").message; });
    if (!value[0].is_string())
      return fail([&] { return json_invalid_type(value[0], "a string").message; });
    envelope.type = std::move(value[0].get_ref<std::string&>());
    if (n > 1) envelope.accountId = std::move(value[1]);
    if (n > 2) envelope.body = std::move(value[2]);
    return envelope;
  }

  return fail([&] { return json_invalid_type(value, "struct WsEnvelope").message; });
}

}  // namespace

std::expected<WsEnvelope, std::string> read_ws_envelope(std::string_view piece) {
  std::string why;
  auto envelope = read_envelope(piece, Failure{&why});
  if (!envelope) return std::unexpected(std::move(why));
  return std::move(*envelope);
}

std::optional<WsEnvelope> read_ws_envelope_quietly(std::string_view piece) {
  return read_envelope(piece, Failure{nullptr});
}

}  // namespace kv

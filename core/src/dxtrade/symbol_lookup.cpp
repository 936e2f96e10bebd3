/*
 * Turns the text of a symbol-suggestion reply into SymbolMatch values. The text is parsed once,
 * then scanned again as raw characters by repeated_key, because the parsed value silently keeps
 * only the last of two equal keys. Next, each element of "suggests" must be an object: its id may
 * be any JSON value and is turned into text, while name, description and type must each be a
 * string or null. Every failure becomes a CoreError::Io that starts with "Failed to read JSON: ".
 */
#include "dxtrade/symbol_lookup.hpp"

#include <set>

#include "dxtrade/ws_message.hpp"
#include "model/lenient.hpp"
#include "util/json.hpp"

namespace kv {
namespace {

CoreError read_failure(std::string text) { return CoreError::Io("Failed to read JSON: " + text); }

// A text field: string or null, anything else fails the reply.
Result<std::optional<std::string>> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected(read_failure(json_invalid_type(*it, "a string").message));
  return std::optional<std::string>(it->get_ref<const std::string&>());
}

// The parsed value keeps only the last of two equal keys, so a repeated key in the reply object or
// in one suggestion would pass unseen; such a reply is refused instead. `text` is valid JSON here.
std::optional<std::string> repeated_key(std::string_view text) {
  // One open bracket of the raw scan; the stack of these follows nesting so that the scan knows
  // which object a key belongs to.
  struct Level {
    bool object = false;
    bool checked = false;   // the reply object or one element of its "suggests"
    bool suggests = false;  // the "suggests" array of the reply object
    bool want_key = false;
    std::string key;  // the member whose value comes next
    // Keys seen so far at this level, filled only when the level is checked.
    std::set<std::string> keys;
  };
  std::vector<Level> stack;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      Level next;
      next.object = c == '{';
      next.want_key = next.object;
      if (stack.empty()) {
        // Only an outermost object is checked; an outermost array checks nothing below it.
        next.checked = next.object;
      } else {
        const Level& up = stack.back();
        next.checked = next.object && up.suggests;
        // Only an array that is the direct value of "suggests" in the root object marks its
        // objects as checked. For {"suggests":[{"id":1,"id":2}]} the inner object is checked, and
        // the second "id" is returned.
        next.suggests = !next.object && up.object && stack.size() == 1 && up.key == "suggests";
      }
      stack.push_back(std::move(next));
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
    } else if (c == ',') {
      // In an object a comma means a key comes next; in an array the next string is a value and is
      // never taken as a key.
      if (!stack.empty() && stack.back().object) stack.back().want_key = true;
    } else if (c == '"') {
      const std::size_t start = i;
      // A backslash skips the following character, so an escaped quote does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      // Value strings and strings inside arrays are skipped here, so only keys are compared.
      if (stack.empty() || !stack.back().object || !stack.back().want_key) continue;
      Level& level = stack.back();
      level.want_key = false;
      std::string_view literal = text.substr(start, i + 1 - start);
      std::string key(literal.substr(1, literal.size() - 2));
      // Escaped keys are decoded by parsing the literal, so a key spelled with an escape matches
      // its plain spelling.
      if (key.find('\\') != std::string::npos)
        if (auto decoded = parse_json(literal); decoded && decoded->is_string())
          key = decoded->get<std::string>();
      // Unchecked levels still record their current key, because that key is what lets a following
      // '[' be recognized as "suggests".
      if (level.checked && !level.keys.insert(key).second) return key;
      level.key = std::move(key);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<SymbolMatch>> symbol_matches_from_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(read_failure(parsed.error().message));
  // Runs only after a successful parse, because the scan relies on balanced brackets and closed
  // strings.
  if (auto key = repeated_key(text))
    return std::unexpected(read_failure(json_duplicate_field(*key).message));
  const nlohmann::json& root = *parsed;
  if (!root.is_object())
    return std::unexpected(read_failure(json_invalid_type(root, "struct SuggestResponse").message));
  std::vector<SymbolMatch> out;
  auto suggests = root.find("suggests");
  // An absent "suggests" gives an empty list, but a null one is not an array and fails.
  if (suggests == root.end()) return out;
  if (!suggests->is_array())
    return std::unexpected(read_failure(json_invalid_type(*suggests, "a sequence").message));
  for (const auto& item : *suggests) {
    if (!item.is_object())
      return std::unexpected(
          read_failure(json_invalid_type(item, "struct DxTradeSuggest").message));
    SymbolMatch m;
    if (auto id = item.find("id"); id != item.end() && !id->is_null()) m.id = json_value_text(*id);
    auto name = text_member(item, "name");
    auto description = text_member(item, "description");
    auto type = text_member(item, "type");
    // Checked in the order name, description, type, so the first bad field is the one reported.
    for (auto* r : {&name, &description, &type})
      if (!*r) return std::unexpected(r->error());
    // A null or missing name or type becomes an empty text; description stays optional.
    m.symbol = name->value_or("");
    m.description = *description;
    m.type = type->value_or("");
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kv

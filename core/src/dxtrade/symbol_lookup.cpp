#include "dxtrade/symbol_lookup.hpp"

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

}  // namespace

Result<std::vector<SymbolMatch>> symbol_matches_from_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(read_failure(parsed.error().message));
  const nlohmann::json& root = *parsed;
  if (!root.is_object())
    return std::unexpected(read_failure(json_invalid_type(root, "struct SuggestResponse").message));
  std::vector<SymbolMatch> out;
  auto suggests = root.find("suggests");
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
    for (auto* r : {&name, &description, &type})
      if (!*r) return std::unexpected(r->error());
    m.symbol = name->value_or("");
    m.description = *description;
    m.type = type->value_or("");
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kv

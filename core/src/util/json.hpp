#pragma once
// The one way to parse JSON text: never throws, refuses deep nesting, keeps the literal -0 a float.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

using JsonValue = nlohmann::json;

// Containers nested deeper than this are refused: our recursive readers and writers must never
// see unbounded nesting from the network.
inline constexpr int kMaxJsonDepth = 128;

// Why a text is not one JSON document; the model's errors carry it on as CoreError::Json.
struct JsonParseError {
  // "<what> at line L column C", or a description without position; never quotes the input.
  std::string message;

  friend bool operator==(const JsonParseError&, const JsonParseError&) = default;
};

// Parses one JSON document.
std::expected<JsonValue, JsonParseError> parse_json(std::string_view text);

// The same document as parse_json, or nothing where parse_json fails: no description is built
// and no exception thrown on the way, which keeps passing over many small malformed texts cheap.
std::optional<JsonValue> parse_json_quietly(std::string_view text);

// 1-based line and column of byte offset `offset` in `text` (column counts bytes on that line).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition text_position(std::string_view text, std::size_t offset);

}  // namespace kv

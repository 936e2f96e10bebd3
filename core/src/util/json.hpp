#pragma once
// The one way to parse JSON text: never throws, refuses deep nesting, keeps the literal -0 a float.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace kv {

using JsonValue = nlohmann::json;

// Containers nested deeper than this are refused: our recursive readers and writers must never
// see unbounded nesting from the network.
inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON document. Failures are CoreError::Json with a message of the form
// "<what> at line L column C"; the message never quotes the input.
Result<JsonValue> parse_json(std::string_view text);

// 1-based line and column of byte offset `offset` in `text` (column counts bytes on that line).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition text_position(std::string_view text, std::size_t offset);

}  // namespace kv

#pragma once
// The name of the key that a settings-file fault points at, read from the text itself: the TOML
// reader's own messages quote quoted and dotted keys unreliably.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The last part of the key whose value starts at `line`/`column` (1-based, column in characters),
// or of the table header on that line when the column is the header's start. Quoted parts come
// back unquoted ("a"."b c" gives b c). None when the text there is no key.
std::optional<std::string> toml_key_at(std::string_view text, std::uint32_t line,
                                       std::uint32_t column);

}  // namespace kv

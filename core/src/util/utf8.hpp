#pragma once
// UTF-8 helpers: validation, counting and cutting by characters (code points).

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Length of the well-formed sequence that starts at byte `pos`, or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool utf8_valid(std::string_view text);

// Number of characters; each byte of an ill-formed sequence counts as one character.
std::size_t utf8_length(std::string_view text);

// The longest prefix of `text` holding at most `max_chars` characters, never splitting a
// well-formed sequence. Ill-formed bytes count as one character each and are kept as they are.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// `text` with every ill-formed byte replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

}  // namespace kv

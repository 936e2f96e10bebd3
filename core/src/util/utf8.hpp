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

// The code point of the well-formed sequence of `len` bytes at `pos` (as utf8_sequence_length
// reported it).
char32_t utf8_decode_at(std::string_view text, std::size_t pos, std::size_t len);

// Appends the UTF-8 form of code point `c` (at most U+10FFFF).
void utf8_append(std::string& out, char32_t c);

}  // namespace kv

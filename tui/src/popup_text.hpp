#pragma once
// Small text helpers for the popups' editable fields: typed characters arrive as code points and
// fields are edited and padded by characters, not bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Appends `c` as UTF-8. Returns false (and appends nothing) for a code point that cannot be part of
// a typed text: a control character, a surrogate or a value beyond U+10FFFF.
bool append_typed_char(std::string& text, char32_t c);

// Removes the last character (a whole UTF-8 sequence); nothing on an empty text.
void pop_char(std::string& text);

// `text` padded on the right with spaces to `width` characters; a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

// `text` without leading and trailing white space (ASCII and the Unicode space characters).
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// The whole text read as a decimal number ("12", "0.5", ".5", "3."); none for anything else.
std::optional<double> parse_decimal(std::string_view text);

// The whole text read as a signed 32-bit decimal number with an optional leading sign; none for
// anything else, out of range included.
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace kv

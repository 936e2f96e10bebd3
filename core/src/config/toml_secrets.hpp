#pragma once
// Where a settings text holds a password, found by a forgiving scan of the text itself: a refused
// text may not be valid TOML, yet the line it quotes must never show the secret.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

struct ShownLine {
  std::string text;
  bool hides_secret = false;  // some character was hidden
};

// The bytes [line_begin, line_end) of `text` with every character of a password value written as
// one '*'. A password value is the value of any key (bare, quoted or dotted, in a table header,
// a key/value line or an inline table) whose name contains "password" in any letter case, and the
// sixth element of a `broker` array (the array form's password field). On a line of its own the
// rest of the line after the value is hidden too (a trailing comment may repeat it). However
// malformed the line is before it, the value after every "password" word on the quoted line
// (spelled with escapes too) is hidden, and a comment after that value.
ShownLine hide_toml_secrets(std::string_view text, std::size_t line_begin, std::size_t line_end);

// True when `text` names "password" in any letter case or holds a value hide_toml_secrets would
// hide: a text the reader quotes that may have swallowed a password line (an unclosed multi-line
// string) is never shown when this holds.
bool holds_toml_secret(std::string_view text);

// The TOML reader's message with the bits of source text it quotes hidden: the characters it
// "saw", an escape sequence, a value it could not interpret. For a fault on a line that shows a
// password, whose characters such a message would otherwise repeat.
std::string hide_quoted_source(std::string_view message);

}  // namespace kv

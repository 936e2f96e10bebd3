/*
 * toml_key_at finds the line and turns the character column into a byte offset. If the column sits
 * at a table header's opening bracket it takes the header's key. Otherwise it takes the text
 * between the last '{' or ',' outside quotes and the '=' just before the column. key_parts splits
 * that dotted key and unquotes each part; only the last part is returned, and text that fits
 * neither shape gives no key.
 */
#include "config/toml_key.hpp"

#include <vector>

#include "config/toml_frame.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The parts of a dotted key ("a . 'b' . \"c\\u0064\""), unquoted; none when it is not one.
std::optional<std::vector<std::string>> key_parts(std::string_view key) {
  // Each round reads one part (bare, double-quoted with escapes decoded, or single-quoted taken as
  // is) and then needs the key's end or a dot.
  std::vector<std::string> parts;
  std::size_t i = 0;
  for (;;) {
    while (i < key.size() && blank(key[i])) ++i;
    // Reached for an empty key and after a trailing dot.
    if (i == key.size()) return std::nullopt;
    std::string part;
    if (key[i] == '"') {
      for (++i; i < key.size() && key[i] != '"'; ++i) {
        if (key[i] != '\\') {
          part.push_back(key[i]);
          continue;
        }
        if (++i == key.size()) return std::nullopt;
        const char e = key[i];
        const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (digits > 0) {
          if (i + digits >= key.size()) return std::nullopt;
          std::uint32_t cp = 0;
          for (std::size_t k = 1; k <= digits; ++k) {
            const char h = key[i + k];
            const int v = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (v < 0) return std::nullopt;
            cp = cp * 16 + static_cast<std::uint32_t>(v);
          }
          if (cp > 0x10FFFF) return std::nullopt;
          utf8_append(part, cp);
          i += digits;
          continue;
        }
        switch (e) {
          case 'b':
            part.push_back('\b');
            break;
          case 't':
            part.push_back('\t');
            break;
          case 'n':
            part.push_back('\n');
            break;
          case 'f':
            part.push_back('\f');
            break;
          case 'r':
            part.push_back('\r');
            break;
          default:
            part.push_back(e);  // \" and \\ (anything else the reader refused already)
        }
      }
      if (i == key.size()) return std::nullopt;
      ++i;
    } else if (key[i] == '\'') {
      const auto close = key.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      part = std::string(key.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < key.size() && !blank(key[i]) && key[i] != '.') ++i;
      part = std::string(key.substr(start, i - start));
    }
    parts.push_back(std::move(part));
    while (i < key.size() && blank(key[i])) ++i;
    // After a part only the key's end or a dot may follow, so `a b` is refused.
    if (i == key.size()) return parts;
    if (key[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace

std::optional<std::string> toml_key_at(std::string_view text, std::uint32_t line,
                                       std::uint32_t column) {
  const auto span = toml_line_span(text, line);
  const std::string_view row =
      span ? text.substr(span->first, span->second - span->first) : std::string_view{};

  // Byte offset of the 1-based character column.
  std::size_t at = 0;
  // Each round steps over one lead byte and its continuation bytes; in row "é = 1", column 3 lands
  // on byte 3, the '='.
  for (std::uint32_t chars = 1; chars < column && at < row.size(); ++chars) {
    ++at;
    while (at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80) ++at;
  }

  std::string_view key;
  std::size_t first = 0;
  while (first < row.size() && blank(row[first])) ++first;
  // Applies only when the column is at or before the bracket; otherwise the line is read as a
  // key/value pair.
  if (first < row.size() && row[first] == '[' && at <= first) {
    // A table header: [a.b] or [[a.b]].
    std::size_t open = first + 1;
    if (open < row.size() && row[open] == '[') ++open;
    const auto close = row.rfind(']');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    std::size_t end = close;
    // For "[[a.b]]", open is 2, close 6 and end 5, giving "a.b".
    if (end > open && row[end - 1] == ']') --end;
    key = row.substr(open, end - open);
  } else {
    // A key/value pair: the key ends at the '=' before the value and starts after the last
    // '{' or ',' (inline tables) outside quotes, or at the line start.
    std::size_t eq = at;
    while (eq > 0 && blank(row[eq - 1])) --eq;
    // The column must follow '=' with only blanks between; otherwise it is not the start of a
    // value.
    if (eq == 0 || row[eq - 1] != '=') return std::nullopt;
    --eq;
    std::size_t start = 0;
    char quote = 0;
    // Inside quotes, '{' and ',' leave start alone, and in a double-quoted key a backslash skips
    // the next character. For example, `t = { "a,b" = 1, c = 2 }` at the 2 gives " c ".
    for (std::size_t i = 0; i < eq; ++i) {
      const char c = row[i];
      if (quote != 0) {
        if (quote == '"' && c == '\\')
          ++i;
        else if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '{' || c == ',') {
        start = i + 1;
      }
    }
    key = row.substr(start, eq - start);
  }
  auto parts = key_parts(key);
  if (!parts || parts->empty()) return std::nullopt;
  return parts->back();
}

}  // namespace kv

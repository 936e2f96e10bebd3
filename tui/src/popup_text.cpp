#include "popup_text.hpp"

#include <charconv>
#include <limits>

#include "util/utf8.hpp"

namespace kv {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Calls fn(code point, byte offset, byte length) for each well-formed character; an ill-formed
// byte is passed as itself with length 1 and code point U+FFFD.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = utf8_sequence_length(text, pos);
    if (len == 0) {
      fn(char32_t{0xFFFD}, pos, std::size_t{1});
      ++pos;
    } else {
      fn(utf8_decode_at(text, pos, len), pos, len);
      pos += len;
    }
  }
}

}  // namespace

bool append_typed_char(std::string& text, char32_t c) {
  // Control characters could reach the broker or the settings file; they cannot be typed anyway.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  utf8_append(text, c);
  return true;
}

void pop_char(std::string& text) {
  if (text.empty()) return;
  std::size_t start = text.size() - 1;
  // Step back over continuation bytes, but only as far as one sequence can reach.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (utf8_sequence_length(text, start) != text.size() - start) start = text.size() - 1;
  text.erase(start);
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t chars = utf8_length(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string_view trim_end(std::string_view text) {
  std::size_t keep = 0;
  for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t len) {
    if (!is_space(c)) keep = pos + len;
  });
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) {
  std::size_t first = text.size();
  bool found = false;
  for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t) {
    if (!found && !is_space(c)) {
      first = pos;
      found = true;
    }
  });
  return trim_end(text.substr(first));
}

std::optional<double> parse_decimal(std::string_view text) {
  bool digit = false;
  int points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (!digit || points > 1) return std::nullopt;
  // from_chars wants a digit before the point.
  std::string buf(text.starts_with('.') ? 1 : 0, '0');
  buf += text;
  double value = 0;
  auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc{} || end != buf.data() + buf.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kv

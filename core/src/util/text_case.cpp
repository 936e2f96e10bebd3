#include "util/text_case.hpp"

#include <locale.h>
#include <wctype.h>

#include "util/utf8.hpp"

namespace kv {
namespace {

// The case tables of the C.UTF-8 locale cover all of Unicode, whatever locale the process runs
// in; without it only ASCII letters change.
char32_t upper_of(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 != static_cast<locale_t>(0)) {
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  }
  return c >= U'a' && c <= U'z' ? c - 0x20 : c;
}

char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  if (len == 1) return byte(0);
  char32_t c = byte(0) & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string utf8_to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = utf8_sequence_length(text, pos);
    if (len == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    encode(out, upper_of(decode(text, pos, len)));
    pos += len;
  }
  return out;
}

}  // namespace kv

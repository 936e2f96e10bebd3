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
    utf8_append(out, upper_of(utf8_decode_at(text, pos, len)));
    pos += len;
  }
  return out;
}

}  // namespace kv

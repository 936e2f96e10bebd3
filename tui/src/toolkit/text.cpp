#include "toolkit/text.hpp"

#include <locale.h>
#include <wchar.h>

#include <algorithm>

#include "util/utf8.hpp"

namespace kv::ui {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A cell holds its character and at most this many combining marks (ncurses keeps five wide
// characters per cell in all).
constexpr int kMaxMarks = 4;

// Decodes one code point at `pos`; an invalid or truncated sequence yields U+FFFD and consumes
// one byte, so decoding always makes progress.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// Invisible characters that change how a terminal treats the text around them (zero-width
// spaces and joiners, direction marks and overrides, BOM): dropped rather than drawn.
bool is_format_char(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The widths of the C.UTF-8 locale whatever the process locale is, so that rendering into a
// buffer gives the same result in tests (locale "C") and in the program (a UTF-8 locale, whose
// width table glibc shares between all UTF-8 locales).
int locale_wcwidth(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return wcwidth(static_cast<wchar_t>(c));
  const locale_t previous = uselocale(utf8);
  const int w = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return w;
}

// Columns of a code point, or kNotDrawn (controls, format characters) or kUnassigned.
constexpr int kNotDrawn = -1;
constexpr int kUnassigned = -2;
int measure(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return kNotDrawn;
  if (c < 0x7F) return 1;
  if (is_format_char(c)) return kNotDrawn;
  if (c >= 0x2500 && c <= 0x257F) return 1;  // box drawing: every border cell, skip the lookup
  const int w = locale_wcwidth(c);
  return w < 0 ? kUnassigned : std::min(w, 2);
}

}  // namespace

int char_width(char32_t c) {
  const int w = measure(c);
  return w == kUnassigned ? 1 : w;  // shown as the one-column replacement character
}

bool GraphemeReader::next(Grapheme& out) {
  while (pos_ < text_.size()) {
    char32_t c = decode_utf8(text_, pos_);
    int w = measure(c);
    if (w == kUnassigned) {
      // No width of its own: shown as the replacement character.
      c = kReplacement;
      w = 1;
    }
    if (w <= 0) continue;  // controls, and marks with no character to sit on
    out.text.clear();
    utf8_append(out.text, c);
    out.width = static_cast<std::uint8_t>(w);
    // Combining marks that follow belong to this cell.
    int marks = 0;
    while (pos_ < text_.size()) {
      std::size_t peek = pos_;
      const char32_t m = decode_utf8(text_, peek);
      if (m < 0x300) break;  // fast path: nothing below U+0300 combines
      const int mw = measure(m);
      if (mw > 0 || mw == kUnassigned) break;
      pos_ = peek;
      if (mw == 0 && marks < kMaxMarks) {
        utf8_append(out.text, m);
        ++marks;
      }
    }
    return true;
  }
  return false;
}

std::size_t text_width(std::string_view text) {
  std::size_t w = 0;
  // Plain printable ASCII is by far the common case.
  bool ascii = true;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) {
      ascii = false;
      break;
    }
  }
  if (ascii) return text.size();
  GraphemeReader reader(text);
  Grapheme g;
  while (reader.next(g)) w += g.width;
  return w;
}

std::string fit_width(std::string_view text, std::size_t width) {
  if (text_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  // The start is kept as its own bytes; what drawing drops (controls) takes no room here either.
  GraphemeReader reader(text);
  Grapheme g;
  std::size_t used = 0;
  std::size_t end = 0;
  while (reader.next(g) && used + g.width < width) {
    used += g.width;
    end = reader.position();
  }
  std::string out(text.substr(0, end));
  out += kCutMark;
  return out;
}

std::size_t Span::width() const { return text_width(text); }

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

}  // namespace kv::ui

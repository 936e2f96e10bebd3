#pragma once
// Styled text: a Span is one text in one style; a Line is spans drawn left to right, with no
// separators of their own. Texts are UTF-8 and may come from brokers or settings, so they are
// cut into graphemes here: invalid bytes show as U+FFFD, control characters (C0, DEL, C1) and
// invisible format characters are dropped, and combining marks stay with the character before
// them. Nothing a text holds can reach the terminal as a control sequence.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/style.hpp"

namespace kv::ui {

struct Span {
  std::string text;
  Style style;

  Span() = default;
  Span(std::string t, Style s = {})
      : text(std::move(t)), style(s) {}                          // NOLINT: implicit on purpose
  Span(const char* t, Style s = {}) : text(t), style(s) {}       // NOLINT
  Span(std::string_view t, Style s = {}) : text(t), style(s) {}  // NOLINT

  // Columns the text takes on screen.
  std::size_t width() const;
};

struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::vector<Span> s) : spans(std::move(s)) {}  // NOLINT: implicit on purpose
  Line(std::initializer_list<Span> s) : spans(s) {}
  Line(Span s) { spans.push_back(std::move(s)); }                             // NOLINT
  Line(std::string t, Style s = {}) { spans.emplace_back(std::move(t), s); }  // NOLINT
  Line(const char* t, Style s = {}) { spans.emplace_back(t, s); }             // NOLINT

  std::size_t width() const;
};

// One drawable unit: a character plus any combining marks, taking 1 or 2 columns.
struct Grapheme {
  std::string text;
  std::uint8_t width = 1;
};

// Reads graphemes off a UTF-8 text, one at a time.
class GraphemeReader {
 public:
  explicit GraphemeReader(std::string_view text) : text_(text) {}
  // False at the end of the text.
  bool next(Grapheme& out);
  // Bytes of the text read so far (the last grapheme's combining marks included).
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Columns a code point takes: 1 or 2 for a printable one, 0 for a combining mark, -1 for a
// control or invisible format character (never drawn). Independent of the process locale.
int char_width(char32_t c);

// Columns a UTF-8 text takes when drawn.
std::size_t text_width(std::string_view text);

// Ends a text cut short to fit its room. One column wide, and never a digit, a point or a minus:
// a number cut to fit a column must not read as another number.
inline constexpr std::string_view kCutMark = "…";

// `text` whole when it takes at most `width` columns. Otherwise as much of its start as fits in
// `width - 1` columns (a wide character that would reach the last column is left out), followed
// by the cut mark; nothing at all for width 0.
std::string fit_width(std::string_view text, std::size_t width);

}  // namespace kv::ui

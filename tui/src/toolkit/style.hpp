#pragma once
// Colours and text styles. Colours are palette indices of the terminal's 16-colour palette; the
// named ones are those the screens use. Gray (7) is the basic "white", a light grey on most
// terminals, and is kept distinct from White (15), the bright one.
//
// A Style leaves a colour unset to mean "the terminal default". Styles are layered with patch():
// whatever the upper style sets wins, bold accumulates.

#include <cstdint>
#include <optional>

namespace kv::ui {

enum class Color : std::uint8_t {
  Black = 0,
  Red = 1,
  Green = 2,
  Yellow = 3,
  Blue = 4,
  Magenta = 5,
  Cyan = 6,
  Gray = 7,
  DarkGray = 8,
  LightRed = 9,
  LightGreen = 10,
  LightYellow = 11,
  LightBlue = 12,
  LightMagenta = 13,
  LightCyan = 14,
  White = 15,
};

struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  bool bold = false;

  // Builders, so call sites read like
  // "Style{}.with_fg(Color::Black).with_bg(Color::Cyan).with_bold()".
  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  constexpr Style with_bold() const {
    Style s = *this;
    s.bold = true;
    return s;
  }

  // Lays `over` on top of this style, in place: what `over` sets wins, bold accumulates.
  constexpr void patch_in_place(const Style& over) {
    if (over.fg) fg = over.fg;
    if (over.bg) bg = over.bg;
    if (over.bold) bold = true;
  }

  // This style with `over` laid on top of it.
  constexpr Style patch(const Style& over) const {
    Style s = *this;
    s.patch_in_place(over);
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Shorthands for the most common styles.
constexpr Style fg(Color c) { return Style{}.with_fg(c); }
constexpr Style fg_bg(Color f, Color b) { return Style{}.with_fg(f).with_bg(b); }

}  // namespace kv::ui

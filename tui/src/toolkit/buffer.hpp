#pragma once
// The cell buffer every widget draws into. A frame is drawn whole into a Buffer each turn; the
// terminal back end then copies the cells that changed to the screen. Tests read the buffer back
// as text and styles, with no terminal involved.
//
// Coordinates are absolute (the buffer's area usually starts at 0,0). Every write is clipped to the
// buffer. A wide character takes two cells: its grapheme in the first, an empty continuation cell
// after it; writing over either half blanks the other half, and a wide character is never started
// where only one column is left.
//
//   Buffer buf(Rect{0, 0, 80, 24});
//   buf.set_line(0, 0, Line{{"Bid ", fg(Color::DarkGray)}, {"10.00", fg(Color::Green)}}, 80);
//   buf.set_style(Rect{0, 0, 80, 1}, fg_bg(Color::White, Color::Blue));

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/rect.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace kv::ui {

// The text of one cell, stored inline: cells are copied, reset and compared for every frame, and
// a heap string per cell makes that several times slower. A grapheme is at most one character and
// four combining marks, four bytes each.
class Symbol {
 public:
  static constexpr std::size_t kCapacity = 23;

  Symbol() : len_(1) { data_[0] = ' '; }
  Symbol(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose

  void assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(std::min(s.size(), kCapacity));
    std::memcpy(data_.data(), s.data(), len_);
  }
  void clear() { len_ = 0; }
  bool empty() const { return len_ == 0; }
  std::size_t size() const { return len_; }
  std::string_view view() const { return {data_.data(), len_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  const char* begin() const { return data_.data(); }
  const char* end() const { return data_.data() + len_; }

  friend bool operator==(const Symbol& a, const Symbol& b) {
    if (a.len_ != b.len_) return false;
    if (a.len_ == 1) return a.data_[0] == b.data_[0];  // the common case, without a call
    return std::memcmp(a.data_.data(), b.data_.data(), a.len_) == 0;
  }
  friend bool operator==(const Symbol& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Symbol& s);

 private:
  std::array<char, kCapacity> data_{};
  std::uint8_t len_ = 0;
};

struct Cell {
  Symbol symbol;  // " " by default; empty in the second cell of a wide character
  Style style;
  std::uint8_t width = 1;  // 1, 2 for a wide character, 0 for its continuation cell

  bool is_continuation() const { return width == 0; }
  void reset() { *this = Cell{}; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  Rect area() const { return area_; }
  // New area; every cell becomes a blank in the default style.
  void resize(Rect area);
  // Every cell back to a blank in the default style.
  void reset();

  const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Draws `text` from (x, y) over at most `max_width` columns, patching `style` onto each cell's
  // style. Returns the columns used. Text past the limit (or the buffer's edge) is cut.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                           std::uint16_t max_width);
  // The spans of `line`, one after the other; returns the columns used.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::uint16_t max_width);
  // As set_line, but a line that does not fit whole (within `max_width` and the buffer's edge)
  // shows what fits in one column less, then the cut mark in the style of the span it cuts.
  std::uint16_t set_line_marked(std::uint16_t x, std::uint16_t y, const Line& line,
                                std::uint16_t max_width);
  // Writes the first grapheme of `text` at (x, y) with exactly `style`, replacing the cell's style
  // (used for borders). Ignored outside the buffer.
  void set_grapheme(std::uint16_t x, std::uint16_t y, std::string_view text, Style style);
  // Patches `style` onto every cell of `rect` (the text stays).
  void set_style(Rect rect, Style style);
  // Every cell of `rect` becomes a blank in the default style.
  void clear(Rect rect);

  // Reading back, mainly for tests: the text of row y within [x, x + width), continuation cells
  // skipped (so a wide character appears once).
  std::string row_text(std::uint16_t y) const;
  std::string text_at(std::uint16_t x, std::uint16_t y, std::uint16_t width) const;

 private:
  std::size_t index(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
           static_cast<std::uint16_t>(x - area_.x);
  }
  // Writes `g` at (x, y), keeping wide characters whole; `replace` sets the style instead of
  // patching it. The caller has checked that the cells exist.
  void put(std::uint16_t x, std::uint16_t y, const Grapheme& g, Style style, bool replace);
  // Blanks the wide character whose half is at (x, y), if any, other than that half itself.
  void split_wide_at(std::uint16_t x, std::uint16_t y);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace kv::ui

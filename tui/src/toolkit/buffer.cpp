/*
 * Implements the cell grid. Every writer clips to area_ and then calls split_wide_at() before
 * touching a cell, either in put() or in the ASCII fast path, so a wide character is never left
 * with only one half. A wide grapheme is a head cell of width 2 followed by a continuation cell of
 * width 0 with an empty symbol. set_line and set_line_marked build on set_string, which returns
 * the columns it used so the caller can place the next span.
 */
#include "toolkit/buffer.hpp"

#include <algorithm>
#include <ostream>

namespace kv::ui {

std::ostream& operator<<(std::ostream& os, const Symbol& s) { return os << s.view(); }

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
  area_ = area;
  // area.area() cells in row order; index() maps (x, y) relative to area_.x and area_.y.
  cells_.assign(area.area(), Cell{});
}

void Buffer::reset() {
  static const Cell blank{};
  std::fill(cells_.begin(), cells_.end(), blank);
}

// A continuation cell turns its head at x - 1 into a one-column blank, and a wide head turns its
// tail at x + 1 into one; only the symbol and width change, and the neighbour keeps its style. A
// half at the buffer's edge has no partner to blank.
void Buffer::split_wide_at(std::uint16_t x, std::uint16_t y) {
  Cell& c = cells_[index(x, y)];
  if (c.is_continuation()) {
    if (x > area_.x) {
      Cell& head = cells_[index(x - 1, y)];
      head.symbol = Symbol{};
      head.width = 1;
    }
  } else if (c.width == 2) {
    if (x + 1u < area_.right()) {
      Cell& tail = cells_[index(x + 1, y)];
      tail.symbol = Symbol{};
      tail.width = 1;
    }
  }
}

// For a wide grapheme the next cell is split too, since it may be the head of another wide
// character; it then becomes the continuation. The caller must ensure x + 1 exists.
void Buffer::put(std::uint16_t x, std::uint16_t y, const Grapheme& g, Style style, bool replace) {
  split_wide_at(x, y);
  Cell& c = cells_[index(x, y)];
  if (g.width == 2) {
    split_wide_at(x + 1, y);
    Cell& tail = cells_[index(x + 1, y)];
    tail.symbol.clear();
    tail.width = 0;
    tail.style = replace ? style : tail.style.patch(style);
  }
  c.symbol.assign(g.text);
  c.width = g.width;
  c.style = replace ? style : c.style.patch(style);
}

void Buffer::set_grapheme(std::uint16_t x, std::uint16_t y, std::string_view text, Style style) {
  if (!area_.contains(x, y)) return;
  // Only what the reader accepts is stored, and with the width it measured.
  Grapheme g;
  GraphemeReader reader(text);
  // Empty or unreadable text, or a wide grapheme in the last column, is written as one space, so
  // the cell still takes the style.
  if (!reader.next(g) || (g.width == 2 && !area_.contains(x + 1u, y))) g = Grapheme{" ", 1};
  put(x, y, g, style, true);
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 Style style, std::uint16_t max_width) {
  if (!area_.contains(x, y)) return 0;
  // With a buffer at x 0 that is 80 wide, x 78 and max_width 10 give limit 80, so two columns.
  const std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
  std::uint32_t col = x;
  // Most texts are plain printable ASCII: one byte, one cell, no decoding.
  if (std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) {
    // Each byte fills one cell of width 1, with the style patched on rather than replaced, as
    // put() does with replace false.
    for (std::size_t i = 0; i < text.size() && col < limit; ++i, ++col) {
      const auto cx = static_cast<std::uint16_t>(col);
      split_wide_at(cx, y);
      Cell& c = cells_[index(cx, y)];
      c.symbol.assign(text.substr(i, 1));
      c.width = 1;
      c.style = c.style.patch(style);
    }
    return static_cast<std::uint16_t>(col - x);
  }
  GraphemeReader reader(text);
  Grapheme g;
  while (col < limit && reader.next(g)) {
    if (col + g.width > limit) break;  // a wide character never starts in the last column
    put(static_cast<std::uint16_t>(col), y, g, style, false);
    col += g.width;
  }
  return static_cast<std::uint16_t>(col - x);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
  std::uint32_t used = 0;
  for (const auto& span : line.spans) {
    if (used >= max_width) break;
    // room is the smaller of what max_width still allows and the columns left before the right
    // edge; it is 0 when `at` is past the edge, and set_string then draws nothing.
    const std::uint32_t at = x + used;
    const std::uint32_t room =
        std::min<std::uint32_t>(max_width - used, area_.right() > at ? area_.right() - at : 0);
    const std::uint16_t drawn = set_string(static_cast<std::uint16_t>(at), y, span.text, span.style,
                                           static_cast<std::uint16_t>(room));
    used += drawn;
    // A wide character left out one column before the limit (or the edge) ends the line: the
    // next span must not take its place.
    if (drawn + 1u == room && span.width() > drawn) break;
  }
  return static_cast<std::uint16_t>(used);
}

std::uint16_t Buffer::set_line_marked(std::uint16_t x, std::uint16_t y, const Line& line,
                                      std::uint16_t max_width) {
  if (!area_.contains(x, y)) return 0;
  const auto room =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(max_width, area_.right() - x));
  const Span* cut = nullptr;
  std::size_t width = 0;
  // Finds the first span whose end passes room: spans 5 and 4 wide with room 7 reach 5, then 9 >
  // 7, so the second span is the cut one.
  for (const auto& span : line.spans) {
    width += span.width();
    if (width > room) {
      cut = &span;
      break;
    }
  }
  if (cut == nullptr) return set_line(x, y, line, room);
  if (room == 0) return 0;
  // One column is held back for the mark. In the example, room 6 draws the first span and one cell
  // of the second, so used is 6 and the mark goes in column 6 in the second span's style. If a
  // wide character did not fit, used is smaller and the mark follows right after it.
  const std::uint16_t used = set_line(x, y, line, static_cast<std::uint16_t>(room - 1));
  return static_cast<std::uint16_t>(
      used + set_string(static_cast<std::uint16_t>(x + used), y, kCutMark, cut->style, 1));
}

void Buffer::set_style(Rect rect, Style style) {
  if (style == Style{}) return;  // patching nothing changes nothing
  const Rect r = rect.intersect(area_);
  if (r.empty()) return;
  // In place: copying whole optional-laden styles per cell is several times slower, and rows of
  // tables are patched on every frame.
  for (std::uint32_t y = r.y; y < r.bottom(); ++y) {
    // Cells of one row are contiguous, so the inner loop steps a pointer across r.width cells from
    // the row's first cell.
    Cell* cell = &cells_[index(r.x, static_cast<std::uint16_t>(y))];
    for (std::uint32_t n = 0; n < r.width; ++n, ++cell) cell->style.patch_in_place(style);
  }
}

void Buffer::clear(Rect rect) {
  const Rect r = rect.intersect(area_);
  if (r.empty()) return;
  for (std::uint32_t y = r.y; y < r.bottom(); ++y) {
    // Wide characters cut by the rectangle's edges lose their outer half too.
    split_wide_at(r.x, static_cast<std::uint16_t>(y));
    split_wide_at(static_cast<std::uint16_t>(r.right() - 1), static_cast<std::uint16_t>(y));
    for (std::uint32_t x = r.x; x < r.right(); ++x) {
      cells_[index(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y))].reset();
    }
  }
}

std::string Buffer::text_at(std::uint16_t x, std::uint16_t y, std::uint16_t width) const {
  std::string out;
  // A row outside the buffer gives "". Columns are clipped on both sides, and continuation cells
  // add nothing because their symbol is empty.
  if (y < area_.y || y >= area_.bottom()) return out;
  const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{x} + width, area_.right());
  for (std::uint32_t cx = std::max<std::uint32_t>(x, area_.x); cx < end; ++cx) {
    out += cells_[index(static_cast<std::uint16_t>(cx), y)].symbol.view();
  }
  return out;
}

std::string Buffer::row_text(std::uint16_t y) const { return text_at(area_.x, y, area_.width); }

}  // namespace kv::ui

/*
 * Draws a box by writing single box-drawing graphemes through Buffer::set_grapheme, which replaces
 * each cell's style with the border style and is clipped to the buffer, then lays the title over
 * the top border with Buffer::set_line.
 */
#include "toolkit/block.hpp"

namespace kv::ui {

void Block::render(Rect area, Buffer& buf) const {
  const Rect r = area.intersect(buf.area());
  if (r.empty()) return;
  const auto x0 = r.x;
  const auto y0 = r.y;
  // The loop counters below are 32-bit, so `x <= x1` still ends when x1 is 65535.
  const auto x1 = static_cast<std::uint16_t>(r.right() - 1);
  const auto y1 = static_cast<std::uint16_t>(r.bottom() - 1);
  constexpr std::string_view horizontal = "─", vertical = "│";
  for (std::uint32_t x = x0; x <= x1; ++x) {
    buf.set_grapheme(static_cast<std::uint16_t>(x), y0, horizontal, border_style_);
    buf.set_grapheme(static_cast<std::uint16_t>(x), y1, horizontal, border_style_);
  }
  for (std::uint32_t y = y0; y <= y1; ++y) {
    buf.set_grapheme(x0, static_cast<std::uint16_t>(y), vertical, border_style_);
    buf.set_grapheme(x1, static_cast<std::uint16_t>(y), vertical, border_style_);
  }
  // Corners are written last so they cover the ends of the lines; in a one-column or one-row area
  // several corners hit the same cell, and the last one written stays.
  buf.set_grapheme(x0, y0, "┌", border_style_);
  buf.set_grapheme(x1, y0, "┐", border_style_);
  buf.set_grapheme(x0, y1, "└", border_style_);
  buf.set_grapheme(x1, y1, "┘", border_style_);

  // The title sits between the corners and is cut before the right corner.
  if (r.width > 2 && !title_.spans.empty()) {
    Line styled = title_;
    // Each span's style is patched onto the border style, so whatever the span leaves unset comes
    // from the border.
    for (auto& span : styled.spans) span.style = border_style_.patch(span.style);
    buf.set_line(static_cast<std::uint16_t>(x0 + 1), y0, styled,
                 static_cast<std::uint16_t>(r.width - 2));
  }
}

}  // namespace kv::ui

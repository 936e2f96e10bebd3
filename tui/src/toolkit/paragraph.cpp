/*
 * Draws each line on its own row from the top of the area, clipped to the buffer, either at the
 * left edge or shifted right so that it ends at the right edge.
 */
#include "toolkit/paragraph.hpp"

namespace kv::ui {

void Paragraph::render(Rect area, Buffer& buf) const {
  const Rect r = area.intersect(buf.area());
  if (r.empty()) return;
  for (std::size_t i = 0; i < lines_.size() && i < r.height; ++i) {
    const auto y = static_cast<std::uint16_t>(r.y + i);
    std::uint16_t x = r.x;
    if (align_ == Align::Right) {
      const std::size_t w = lines_[i].width();
      if (w < r.width) x = static_cast<std::uint16_t>(r.x + (r.width - w));
    }
    // A right-aligned line at least as wide as the area keeps x at the left edge, so it is cut at
    // the right edge.
    const auto room = static_cast<std::uint16_t>(r.right() - x);
    if (mark_cuts_) {
      buf.set_line_marked(x, y, lines_[i], room);
    } else {
      buf.set_line(x, y, lines_[i], room);
    }
  }
}

}  // namespace kv::ui

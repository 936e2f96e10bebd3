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
    buf.set_line(x, y, lines_[i], static_cast<std::uint16_t>(r.right() - x));
  }
}

}  // namespace kv::ui

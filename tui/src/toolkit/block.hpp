#pragma once
// A box: a border on all four sides in one style, with an optional title on the top border at its
// left end, drawn in the border's style (a title span's own style is laid on top of it). Content
// goes into inner(area), the area less one cell on each side.
//
//   Block block = Block{}.border_style(fg(Color::Cyan)).title(" Orders (3) ");
//   block.render(area, buf);
//   draw_contents(block.inner(area), buf);

#include "toolkit/buffer.hpp"
#include "toolkit/rect.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace kv::ui {

class Block {
 public:
  Block& border_style(Style s) {
    border_style_ = s;
    return *this;
  }
  Block& title(Line t) {
    title_ = std::move(t);
    return *this;
  }

  Rect inner(Rect area) const { return area.inner(1); }
  // Draws the border and title; the inside is left as it is.
  void render(Rect area, Buffer& buf) const;

 private:
  Style border_style_;
  Line title_;
};

}  // namespace kv::ui

#pragma once
// Blanks an area (every cell a space in the default style), so that a popup drawn next hides the
// screen below it.
//
//   Clear{}.render(popup_area, buf);

#include "toolkit/buffer.hpp"
#include "toolkit/rect.hpp"

namespace kv::ui {

struct Clear {
  void render(Rect area, Buffer& buf) const { buf.clear(area); }
};

}  // namespace kv::ui

#pragma once
// Lines of styled spans, one per row from the top of the area, never wrapped. Each line is either
// left aligned or pushed against the right edge; a line wider than the area is cut at the right
// edge either way, and ends with the cut mark when the paragraph marks its cuts. Rows beyond the
// area's height are not drawn.
//
//   Paragraph{Line{{" v1.0 ", fg(Color::DarkGray)}}}.align(Align::Right).render(area, buf);

#include <vector>

#include "toolkit/buffer.hpp"
#include "toolkit/rect.hpp"
#include "toolkit/text.hpp"

namespace kv::ui {

enum class Align : std::uint8_t { Left, Right };

class Paragraph {
 public:
  Paragraph() = default;
  explicit Paragraph(Line line) { lines_.push_back(std::move(line)); }
  explicit Paragraph(std::vector<Line> lines) : lines_(std::move(lines)) {}

  Paragraph& align(Align a) {
    align_ = a;
    return *this;
  }

  // Lines cut at the edge end with the cut mark (for texts the reader must know are not whole).
  Paragraph& mark_cuts(bool on = true) {
    mark_cuts_ = on;
    return *this;
  }

  void render(Rect area, Buffer& buf) const;

 private:
  std::vector<Line> lines_;
  Align align_ = Align::Left;
  bool mark_cuts_ = false;
};

}  // namespace kv::ui

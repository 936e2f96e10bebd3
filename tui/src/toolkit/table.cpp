/*
 * Computes column positions from percentage shares and draws a table row by row into a buffer,
 * scrolling the caller's TableState so the selected row stays visible. render clips the area to
 * the buffer and draws the block, then works in the block's inner area. It computes the column
 * layout once for that width and draws the header on the first row. scrolled_offset then moves the
 * first visible row within the rows left below the header. Each visible row goes through draw_row,
 * and the highlight is laid over the selected row last.
 */
#include "toolkit/table.hpp"

#include <algorithm>

namespace kv::ui {

std::size_t scrolled_offset(std::size_t offset, std::optional<std::size_t> selected,
                            std::size_t count, std::size_t visible) {
  if (visible == 0) return offset;
  // A list that shrank must not leave the view scrolled past its end.
  const std::size_t last_page = count > visible ? count - visible : 0;
  offset = std::min(offset, last_page);
  if (selected && count > 0) {
    // A selection past the end counts as the last row, the same row that render highlights.
    const std::size_t sel = std::min(*selected, count - 1);
    if (sel < offset) offset = sel;
    // With offset 0, 5 visible rows and row 7 selected, the offset becomes 7 + 1 - 5 = 3, so rows
    // 3 to 7 are shown.
    if (sel >= offset + visible) offset = sel + 1 - visible;
  }
  return offset;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> Table::column_layout(
    std::uint16_t width) const {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
  if (widths_.empty()) return out;
  const std::uint32_t gaps = static_cast<std::uint32_t>(widths_.size() - 1);
  std::vector<std::uint32_t> ws;
  ws.reserve(widths_.size());
  std::uint32_t total = 0;
  for (const auto pct : widths_) {
    ws.push_back(std::uint32_t{width} * std::min<std::uint32_t>(pct, 100) / 100);
    total += ws.back();
  }
  // Only shares that do not fit beside their gaps are shrunk, all by the same factor; the columns
  // lost to rounding down go to the largest remainders so that the row is filled.
  const std::uint32_t avail = width > gaps ? width - gaps : 0;
  if (total + gaps > width && total > 0) {
    std::vector<std::pair<std::uint32_t, std::size_t>> rests;  // (remainder, column)
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
      // Both factors are at most 0xFFFF, so the product fits in 32 bits. For width 20 and shares
      // {60, 60}: ws is 12 and 12, total is 24 and avail is 19. Each column gets 228 / 24 = 9 with
      // remainder 12. The one cell left over goes to the first column, since the stable sort keeps
      // ties in column order. The result is 10 and 9.
      const std::uint32_t scaled = ws[i] * avail;
      rests.emplace_back(scaled % total, i);
      ws[i] = scaled / total;
      used += ws[i];
    }
    std::stable_sort(rests.begin(), rests.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; used < avail && k < rests.size(); ++k, ++used) ++ws[rests[k].second];
  }
  std::uint32_t x = 0;
  for (const std::uint32_t w : ws) {
    // x adds one gap after each column, so it can pass the width. The offset is clamped there, and
    // draw_row skips a column at that offset.
    out.emplace_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(x, width)),
                     static_cast<std::uint16_t>(w));
    x += w + 1;
  }
  return out;
}

namespace {

void draw_row(const Row& row, Rect line,
              const std::vector<std::pair<std::uint16_t, std::uint16_t>>& cols, Buffer& buf) {
  // The base style goes over the whole line first, so the gaps and the right end carry it too. The
  // cells' spans are laid over it.
  buf.set_style(line, row.style);
  for (std::size_t i = 0; i < row.cells.size() && i < cols.size(); ++i) {
    const auto [dx, w] = cols[i];
    // The cell's width is cut to the cells left in the line.
    if (w == 0 || dx >= line.width) continue;
    buf.set_line_marked(static_cast<std::uint16_t>(line.x + dx), line.y, row.cells[i],
                        std::min<std::uint16_t>(w, static_cast<std::uint16_t>(line.width - dx)));
  }
}

}  // namespace

void Table::render(Rect area, Buffer& buf, TableState& state) const {
  Rect inner = area.intersect(buf.area());
  if (block_) {
    block_->render(inner, buf);
    inner = block_->inner(inner);
  }
  if (inner.empty()) return;
  const auto cols = column_layout(inner.width);

  std::uint16_t y = inner.y;
  if (header_) {
    draw_row(*header_, inner.row(0), cols, buf);
    ++y;
  }
  // With a header in a one-row area, this is 0, and scrolled_offset leaves the offset unchanged.
  const std::size_t visible = inner.bottom() - y;
  state.offset_ = scrolled_offset(state.offset_, state.selected_, rows_.size(), visible);

  std::optional<std::size_t> highlighted;
  if (state.selected_ && !rows_.empty()) highlighted = std::min(*state.selected_, rows_.size() - 1);
  for (std::size_t i = state.offset_; i < rows_.size() && y < inner.bottom(); ++i, ++y) {
    const Rect line{inner.x, y, inner.width, 1};
    draw_row(rows_[i], line, cols, buf);
    // The highlight is laid after the row is drawn, so it wins over the row's and cells' styles.
    if (highlighted == i) buf.set_style(line, highlight_);
  }
}

}  // namespace kv::ui

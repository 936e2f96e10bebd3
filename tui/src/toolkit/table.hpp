#pragma once
// A table: an optional block around it, an optional header row, then one row per entry, each row
// one line high. Column widths are percentages of the inner width (rounded down), with one-space
// gaps between columns; what the shares and gaps leave stays empty at the right end. Only when the
// widths and gaps together exceed the inner width are the widths scaled down in proportion. A
// cell's text that does not fit its column shows what fits in one column less, then the cut mark
// (kCutMark): a number cut to fit never reads as another number.
//
// Styles are layered per row: the row's base style over the whole row, then each cell's spans,
// then, on the selected row, the highlight style over the whole row (gaps and right end included).
//
// TableState is the part that survives between frames: the selected row and the first visible
// row. Rendering moves the first visible row as little as needed to keep the selected row in view.
//
//   Table table({Row{{"AAPL", Line{"10.0", fg(Color::Green)}}}}, {50, 50});
//   table.header(Row{{"Symbol", "Qty"}, fg(Color::Yellow).with_bold()})
//        .block(Block{}.border_style(fg(Color::Gray)).title(" Positions (1) "))
//        .highlight_style(fg_bg(Color::White, Color::Blue).with_bold());
//   table.render(area, buf, app.positions_view);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/block.hpp"
#include "toolkit/buffer.hpp"
#include "toolkit/rect.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace kv::ui {

struct Row {
  std::vector<Line> cells;
  Style style;

  Row() = default;
  Row(std::vector<Line> c, Style s = {}) : cells(std::move(c)), style(s) {}  // NOLINT
};

class TableState {
 public:
  std::optional<std::size_t> selected() const { return selected_; }
  // First visible row (index into the table's rows).
  std::size_t offset() const { return offset_; }

  // Selects a row; clearing the selection also scrolls back to the top.
  void select(std::optional<std::size_t> index) {
    selected_ = index;
    if (!index) offset_ = 0;
  }

  friend bool operator==(const TableState&, const TableState&) = default;

 private:
  friend class Table;
  std::optional<std::size_t> selected_;
  std::size_t offset_ = 0;
};

class Table {
 public:
  // `widths` are percentages of the inner width, one per column.
  Table(std::vector<Row> rows, std::vector<std::uint16_t> widths)
      : rows_(std::move(rows)), widths_(std::move(widths)) {}

  Table& header(Row h) {
    header_ = std::move(h);
    return *this;
  }
  Table& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  Table& highlight_style(Style s) {
    highlight_ = s;
    return *this;
  }

  // Draws the table and updates the state's first visible row.
  void render(Rect area, Buffer& buf, TableState& state) const;

  // Column positions within an inner width: (offset from the left, width) per column.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> column_layout(std::uint16_t width) const;

 private:
  std::vector<Row> rows_;
  std::vector<std::uint16_t> widths_;
  std::optional<Row> header_;
  std::optional<Block> block_;
  Style highlight_;
};

// The first visible row after the minimal scroll that shows `selected` among `visible` rows of
// `count`: unchanged when the selected row is already shown, never past the last full page.
std::size_t scrolled_offset(std::size_t offset, std::optional<std::size_t> selected,
                            std::size_t count, std::size_t visible);

}  // namespace kv::ui

/*
 * Draws the Positions and Orders tables. Each builds a bordered block titled with its row count,
 * makes one empty row per entry, and formats only the rows `shown_rows` reports as visible. It
 * then renders them through ui::Table with fixed column widths, a header and a highlight style,
 * against the App's own scroll and selection state (positions_view, orders_view). Order rows are
 * read from `sorted_order_rows`, with realized P&L taken from the order table's map.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "realized_pnl.hpp"
#include "render.hpp"
#include "render_format.hpp"
#include "toolkit/table.hpp"

namespace kv {

using ui::Color;
using ui::fg;
using ui::Line;

namespace {

const ui::Style kHeaderStyle = fg(Color::Yellow).with_bold();
const ui::Style kHighlight = ui::fg_bg(Color::White, Color::Blue).with_bold();

// A focused table also shows the Tab hint: "Positions" with 3 rows gives " Positions (3) —
// Tab:switch ", unfocused " Positions (3) ".
std::string table_title(const char* name, std::size_t count, bool focused) {
  return focused ? fmt::format(" {} ({}) — Tab:switch ", name, count)
                 : fmt::format(" {} ({}) ", name, count);
}

// The rows a table with `block` and a header row shows in `area` for `view`: the first as the
// table will scroll to it (scrolled_offset below the border and header), and one past the last.
// Only these rows are formatted; the others are handed to the table empty.
std::pair<std::size_t, std::size_t> shown_rows(const ui::Buffer& buf, ui::Rect area,
                                               const ui::Block& block, const ui::TableState& view,
                                               std::size_t count) {
  // The area is first cut to the buffer, so rows beyond the buffer's edge are not counted; `inner`
  // leaves out the border.
  const ui::Rect inner = block.inner(area.intersect(buf.area()));
  // One inner line is the header row, so a 12-line inner area shows 11 data rows.
  const std::size_t visible = inner.empty() ? 0 : inner.height - 1u;
  const std::size_t first = ui::scrolled_offset(view.offset(), view.selected(), count, visible);
  // The end is capped at the row count: with first 45, visible 10 and 50 rows, the rows shown are
  // 45 to 49.
  return {first, std::min(count, first + visible)};
}

}  // namespace

void render_positions_table(ui::Buffer& buf, ui::Rect area, App& app) {
  const bool focused = app.focus == Focus::Positions;
  const std::vector<Position>& positions = app.state.positions;
  // IBKR closes no position on x: no hint that sends the trader there.
  const bool close_hint = focused && !on_ibkr(app);
  ui::Block block = ui::Block{}
                        .border_style(table_border_style(focused))
                        .title(Line(table_title("Positions", positions.size(), focused)));
  // Sized to every position so row indices match the view's selection; rows outside [first, last)
  // stay default-constructed.
  std::vector<ui::Row> rows(positions.size());
  const auto [first, last] = shown_rows(buf, area, block, app.positions_view, positions.size());
  for (std::size_t i = first; i < last; ++i) {
    const Position& p = positions[i];
    // Symbol, else the position key's code, else "?". This value is also what `active` compares.
    std::string symbol = "?";
    if (p.symbol) {
      symbol = *p.symbol;
    } else if (p.positionKey && p.positionKey->positionCode) {
      symbol = *p.positionKey->positionCode;
    }
    // The row whose symbol equals the app's active symbol is drawn in cyan.
    const bool active = app.active_symbol && symbol == *app.active_symbol;
    // A missing quantity counts as 0: it is colored green and gets no close hint.
    const double qty = p.quantity.value_or(0.0);
    rows[i] = ui::Row(std::vector<Line>{
        Line(std::move(symbol), fg(active ? Color::Cyan : Color::White).with_bold()),
        Line(format_quantity(p.quantity), fg(qty >= 0.0 ? Color::Green : Color::Red).with_bold()),
        Line(format_money_text(p.cost), fg(Color::White)),
        Line(format_price_text(p.costBasis), fg(Color::White)),
        Line(close_hint && qty != 0.0 ? "x:close" : "", fg(Color::Gray)),
    });
  }
  // Five widths for the five cells; the last header title is empty because that column holds only
  // the hint.
  ui::Table(std::move(rows), {28, 15, 20, 22, 15})
      .header(ui::Row({"Symbol", "Qty", "Cost", "Cost Basis", ""}, kHeaderStyle))
      .block(std::move(block))
      .highlight_style(kHighlight)
      .render(area, buf, app.positions_view);
}

namespace {

// One order as a table row; finished orders are Gray throughout but for their P&L.
ui::Row order_row(const Order& order, const std::unordered_map<std::string, double>& pnl,
                  bool focused) {
  // Finished orders give their cells the default style, so the Gray row style passed below shows
  // through.
  const bool terminal = is_terminal_status(order.status);
  // A missing field is shown as "?".
  auto text = [](const std::optional<std::string>& value) { return value.value_or("?"); };
  auto cell = [&](std::string value, ui::Style working) {
    return Line(std::move(value), terminal ? ui::Style{} : working);
  };

  // With no recorded P&L the cell stays empty, Gray for a finished order.
  Line pnl_cell("", terminal ? fg(Color::Gray) : ui::Style{});
  // P&L is keyed by the order chain id when present, else by the order id; with neither, "" is
  // looked up.
  const std::optional<std::string>& key = order.orderChainId ? order.orderChainId : order.orderId;
  if (auto it = pnl.find(key.value_or("")); it != pnl.end()) {
    const double value = it->second;
    const bool gain = value >= 0.0;
    // Zero and gains get an explicit "+" in front of the formatted amount.
    const std::string shown = fmt::format("{}{}", gain ? "+" : "", format_money_text(value));
    // Green or red only on finished orders; a working order's P&L keeps the default style.
    pnl_cell = Line(shown, terminal ? fg(gain ? Color::Green : Color::Red) : ui::Style{});
  }

  const ui::Style white = fg(Color::White);
  // Only the exact side "BUY" is green; any other side, missing included, is red.
  const bool buy = order.side && *order.side == "BUY";
  std::vector<Line> cells{
      cell(text(order.instrument), white),
      cell(text(order.side), fg(buy ? Color::Green : Color::Red).with_bold()),
      cell(text(order.type), white),
      cell(format_quantity(std::abs(order.quantity.value_or(0.0))), white),
      cell(format_price_text(order.limitPrice), white),
      cell(format_price_text(order.averagePrice), white),
      std::move(pnl_cell),
      cell(text(order.status), fg(Color::Cyan)),
      cell(order_time_text(order), white),
      Line(!terminal && focused ? "x:cancel" : "", fg(Color::Gray)),
  };
  return ui::Row(std::move(cells), terminal ? fg(Color::Gray) : ui::Style{});
}

}  // namespace

void render_orders_table(ui::Buffer& buf, ui::Rect area, App& app) {
  const bool focused = app.focus == Focus::Orders;
  // The same sorted rows selection uses, so the highlighted index names the same order here.
  const std::vector<Order>& orders = sorted_order_rows(app.order_table);
  const std::unordered_map<std::string, double>& pnl = app.order_table.realized_pnl();

  ui::Block block = ui::Block{}
                        .border_style(table_border_style(focused))
                        .title(Line(table_title("Orders", orders.size(), focused)));
  std::vector<ui::Row> rows(orders.size());
  const auto [first, last] = shown_rows(buf, area, block, app.orders_view, orders.size());
  // Only visible rows are built; the rest stay empty.
  for (std::size_t i = first; i < last; ++i) rows[i] = order_row(orders[i], pnl, focused);

  // Ten widths matching the ten cells and header titles.
  ui::Table(std::move(rows), {10, 7, 7, 7, 10, 10, 9, 12, 12, 10})
      .header(
          ui::Row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""},
                  kHeaderStyle))
      .block(std::move(block))
      .highlight_style(kHighlight)
      .render(area, buf, app.orders_view);
}

}  // namespace kv

#include <fmt/format.h>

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

std::string table_title(const char* name, std::size_t count, bool focused) {
  return focused ? fmt::format(" {} ({}) — Tab:switch ", name, count)
                 : fmt::format(" {} ({}) ", name, count);
}

}  // namespace

void render_positions_table(ui::Buffer& buf, ui::Rect area, App& app) {
  const bool focused = app.focus == Focus::Positions;
  std::vector<ui::Row> rows;
  rows.reserve(app.state.positions.size());
  for (const Position& p : app.state.positions) {
    std::string symbol = "?";
    if (p.symbol) {
      symbol = *p.symbol;
    } else if (p.positionKey && p.positionKey->positionCode) {
      symbol = *p.positionKey->positionCode;
    }
    const bool active = app.active_symbol && symbol == *app.active_symbol;
    const double qty = p.quantity.value_or(0.0);
    rows.emplace_back(std::vector<Line>{
        Line(std::move(symbol), fg(active ? Color::Cyan : Color::White).with_bold()),
        Line(format_quantity(p.quantity), fg(qty >= 0.0 ? Color::Green : Color::Red).with_bold()),
        Line(format_price_text(p.cost), fg(Color::White)),
        Line(format_price_text(p.costBasis), fg(Color::White)),
        Line(focused && qty != 0.0 ? "x:close" : "", fg(Color::Gray)),
    });
  }
  const ui::Style border = table_border_style(focused);
  ui::Table(std::move(rows), {28, 15, 20, 22, 15})
      .header(ui::Row({"Symbol", "Qty", "Cost", "Cost Basis", ""}, kHeaderStyle))
      .block(ui::Block{}.border_style(border).title(
          Line(table_title("Positions", app.state.positions.size(), focused))))
      .highlight_style(kHighlight)
      .render(area, buf, app.positions_view);
}

// The frame of the orders table; its rows and realized P&L are drawn by the orders-table code
// that builds on this frame.
void render_orders_table(ui::Buffer& buf, ui::Rect area, App& app) {
  const bool focused = app.focus == Focus::Orders;
  const ui::Style border = table_border_style(focused);
  ui::Table({}, {10, 7, 7, 7, 8, 8, 9, 12, 12, 10})
      .header(
          ui::Row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""},
                  kHeaderStyle))
      .block(ui::Block{}.border_style(border).title(
          Line(table_title("Orders", app.order_table.size(), focused))))
      .highlight_style(kHighlight)
      .render(area, buf, app.orders_view);
}

}  // namespace kv

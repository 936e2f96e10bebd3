#include <fmt/format.h>

#include <cmath>
#include <string>
#include <unordered_map>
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

namespace {

// One order as a table row; finished orders are Gray throughout but for their P&L.
ui::Row order_row(const Order& order, const std::unordered_map<std::string, double>& pnl,
                  bool focused) {
  const bool terminal = is_terminal_status(order.status);
  auto text = [](const std::optional<std::string>& value) { return value.value_or("?"); };
  auto cell = [&](std::string value, ui::Style working) {
    return Line(std::move(value), terminal ? ui::Style{} : working);
  };

  Line pnl_cell("", terminal ? fg(Color::Gray) : ui::Style{});
  const std::optional<std::string>& key = order.orderChainId ? order.orderChainId : order.orderId;
  if (auto it = pnl.find(key.value_or("")); it != pnl.end()) {
    const double value = it->second;
    const bool gain = value >= 0.0;
    const std::string shown = gain ? "+" + format_price_text(value) : format_price_text(value);
    pnl_cell = Line(shown, terminal ? fg(gain ? Color::Green : Color::Red) : ui::Style{});
  }

  const ui::Style white = fg(Color::White);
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
  const std::vector<Order> orders = sorted_order_rows(app.order_table);
  const std::unordered_map<std::string, double> pnl = compute_realized_pnl(orders);
  std::vector<ui::Row> rows;
  rows.reserve(orders.size());
  for (const Order& order : orders) rows.push_back(order_row(order, pnl, focused));

  const ui::Style border = table_border_style(focused);
  ui::Table(std::move(rows), {10, 7, 7, 7, 8, 8, 9, 12, 12, 10})
      .header(
          ui::Row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""},
                  kHeaderStyle))
      .block(ui::Block{}.border_style(border).title(
          Line(table_title("Orders", orders.size(), focused))))
      .highlight_style(kHighlight)
      .render(area, buf, app.orders_view);
}

}  // namespace kv

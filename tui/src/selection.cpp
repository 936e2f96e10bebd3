#include "selection.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "order_table.hpp"

namespace kv {
namespace {

void take_order(ChosenRow& chosen, const std::vector<Order>& rows, std::optional<std::size_t> at,
                const std::string& account) {
  chosen = ChosenRow{};
  if (!at || *at >= rows.size()) return;
  chosen.index = at;
  chosen.id = order_key_view(rows[*at]);
  chosen.account = account;
}

void take_position(ChosenRow& chosen, const std::vector<Position>& rows,
                   std::optional<std::size_t> at, const std::string& account) {
  chosen = ChosenRow{};
  if (!at || *at >= rows.size()) return;
  chosen.index = at;
  chosen.id = position_symbol(rows[*at]);
  chosen.code = position_code(rows[*at]);
  chosen.account = account;
}

bool is_order(const ChosenRow& chosen, const Order& order) {
  return order_key_view(order) == chosen.id;
}

bool is_position(const ChosenRow& chosen, const Position& position) {
  return position_symbol(position) == chosen.id && position_code(position) == chosen.code;
}

void clamp(ui::TableState& view, std::size_t rows) {
  const std::optional<std::size_t> selected = view.selected();
  if (!selected || *selected < rows) return;
  view.select(rows == 0 ? std::nullopt : std::optional<std::size_t>(rows - 1));
}

// The chosen row's new index: a row with the same identity. Not another row of its symbol: two
// positions of one symbol are two things to the trader, and x on the one left would close a
// position nobody chose.
std::optional<std::size_t> find_order(const ChosenRow& chosen, const std::vector<Order>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (is_order(chosen, rows[i])) return i;
  return std::nullopt;
}

std::optional<std::size_t> find_position(const ChosenRow& chosen,
                                         const std::vector<Position>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (is_position(chosen, rows[i])) return i;
  return std::nullopt;
}

template <class Rows, class Is, class Find, class Take>
void keep(ui::TableState& view, ChosenRow& chosen, const Rows& rows, const std::string& account,
          Is is, Find find, Take take) {
  const std::optional<std::size_t> selected = view.selected();
  // Rows of another account than the one the trader chose in: the row at the old place is
  // nothing the trader picked, and x or a hotkey must not act on it.
  if (selected && chosen.index == selected && chosen.account != account) view.select(std::nullopt);
  if (!view.selected()) {
    chosen = ChosenRow{};
    return;
  }
  if (chosen.index == selected) {
    if (*selected < rows.size() && is(chosen, rows[*selected])) return;
    const std::optional<std::size_t> now = find(chosen, rows);
    // The chosen row gone (a position closed): the row now at its place was never chosen, and a
    // second x must not act on it. Nothing stays highlighted until the trader picks a row.
    view.select(now);
    take(chosen, rows, now, account);
    return;
  }
  clamp(view, rows.size());
  take(chosen, rows, view.selected(), account);
}

}  // namespace

void choose_row(App& app, Focus table, std::optional<std::size_t> index) {
  const std::string account = app.state.current_account_id().value_or("");
  if (table == Focus::Orders) {
    app.orders_view.select(index);
    take_order(app.chosen_order, sorted_order_rows(app.order_table), index, account);
  } else {
    app.positions_view.select(index);
    take_position(app.chosen_position, app.state.positions, index, account);
  }
}

void keep_chosen_rows(App& app) {
  const std::string account = app.state.current_account_id().value_or("");
  keep(app.positions_view, app.chosen_position, app.state.positions, account, is_position,
       find_position, take_position);
  if (app.orders_view.selected()) {
    keep(app.orders_view, app.chosen_order, sorted_order_rows(app.order_table), account, is_order,
         find_order, take_order);
  } else {
    app.chosen_order = ChosenRow{};
  }
}

const Position* selected_position(const App& app) {
  const std::optional<std::size_t> index = app.positions_view.selected();
  return index && *index < app.state.positions.size() ? &app.state.positions[*index] : nullptr;
}

}  // namespace kv

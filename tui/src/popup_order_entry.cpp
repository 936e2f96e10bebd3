#include "popup_order_entry.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pending_switch.hpp"
#include "popup_text.hpp"
#include "util/float_text.hpp"
#include "util/text_case.hpp"

namespace kv {
namespace {

constexpr std::uint8_t kFieldCount = 6;
constexpr std::uint8_t kPriceField = 2;

// A typed quantity or price: a plain decimal above 0 and below 2^53 whose digits a 64-bit float
// holds. More digits than that (150.2000000000000001) would go out as another number.
std::optional<double> typed_number(std::string_view typed) {
  const std::string_view text = trim(typed);
  const std::optional<double> value = parse_decimal(text);
  if (!value || !(*value > 0) || *value >= kFirstInexactWhole) return std::nullopt;
  if (!names_shortest_decimal(text, *value)) return std::nullopt;
  return value;
}

std::string prefill_symbol(const App& app) {
  std::string symbol;
  if (app.focus == Focus::Orders) {
    if (auto selected = app.orders_view.selected()) {
      const auto& rows = sorted_order_rows(app.order_table);
      if (*selected < rows.size() && rows[*selected].instrument) {
        symbol = *rows[*selected].instrument;
      }
    }
  } else if (auto selected = app.positions_view.selected()) {
    const auto& positions = app.state.positions;
    if (*selected < positions.size() && positions[*selected].symbol) {
      symbol = *positions[*selected].symbol;
    }
  }
  if (symbol.empty()) symbol = app.active_symbol.value_or("");
  return symbol;
}

void subscribe_one(const App& app, const std::string& symbol) {
  if (!app.broker) return;
  (void)app.broker->subscribe_quotes(std::vector<std::string>{symbol});
}

std::string* focused_text(OrderForm& form) {
  switch (form.field) {
    case 0:
      return &form.symbol;
    case 1:
      return &form.quantity;
    case 2:
      return &form.price;
    default:
      return nullptr;
  }
}

void type_char(App& app, char32_t c) {
  OrderForm& form = app.order_form;
  switch (form.field) {
    case 0:
      (void)append_typed_char(form.symbol, c >= U'a' && c <= U'z' ? c - 0x20 : c);
      return;
    case 1:
    case 2:
      if ((c >= U'0' && c <= U'9') || c == U'.') (void)append_typed_char(*focused_text(form), c);
      return;
    default:
      if (c == U' ') toggle_order_field(form);
      return;
  }
}

// What an edit is measured against: the focus and the symbol and price before it.
struct FormBefore {
  explicit FormBefore(const OrderForm& form)
      : on_price(form.field == kPriceField), symbol(form.symbol), price(form.price) {}
  // An edit on the price field never refills it: an emptied price stays empty, and digits typed
  // next make a new price instead of being appended to the quote.
  bool on_price;
  std::string symbol;
  std::string price;
};

void after_edit(App& app, const FormBefore& before) {
  OrderForm& form = app.order_form;
  if (before.on_price && form.price != before.price) form.price_from_quote = false;
  // A quote's price is that symbol's: another symbol gets its own quote's price (as soon as one
  // is stored), never the previous one's. A typed price is the trader's and stays.
  if (form.symbol != before.symbol && form.price_from_quote) {
    form.price.clear();
    form.price_from_quote = false;
  }
  if (!before.on_price) prefill_order_price(app);
}

}  // namespace

void open_order_entry(App& app, OrderSide side) {
  if (!app.connected()) {
    app.status_line = "Not connected — press c to connect";
    return;
  }
  const std::string symbol = prefill_symbol(app);
  app.order_form = OrderForm{};
  app.order_form.side = side;
  if (!symbol.empty()) {
    app.order_form.symbol = symbol;
    app.order_form.field = 1;
    prefill_order_price(app);
    subscribe_one(app, symbol);
  }
  app.mode = Mode::OrderEntry;
}

void prefill_order_price(App& app) {
  OrderForm& form = app.order_form;
  if (!form.price.empty() || form.symbol.empty()) return;
  auto it = app.state.quotes.find(form.symbol);
  if (it == app.state.quotes.end()) return;
  const Quote& quote = it->second;
  std::optional<double> price = form.side == OrderSide::Buy ? quote.ask : quote.bid;
  if (!price) price = quote.last;
  if (!price) return;
  // The quote's own decimals, as the quote line shows them: Enter sends the price on screen.
  form.price = price_text(*price);
  form.price_from_quote = true;
}

void toggle_order_field(OrderForm& form) {
  switch (form.field) {
    case 3:
      form.side = form.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
      break;
    case 4:
      form.order_type = form.order_type == OrderKind::Limit ? OrderKind::Market : OrderKind::Limit;
      break;
    case 5:
      form.tif = form.tif == OrderTif::Day ? OrderTif::Gtc : OrderTif::Day;
      break;
    default:
      break;
  }
}

void handle_order_entry_key(App& app, const ui::KeyEvent& key) {
  OrderForm& form = app.order_form;
  const FormBefore before(form);
  switch (key.code) {
    case ui::KeyCode::Esc:
      app.mode = Mode::Main;
      return;
    case ui::KeyCode::Enter:
      submit_order_form(app);
      return;
    case ui::KeyCode::Tab:
    case ui::KeyCode::BackTab:  // how terminals send Shift+Tab
      // Leaving the symbol field is when the typed symbol is known; ask for its quotes then.
      if (form.field == 0 && !form.symbol.empty()) subscribe_one(app, form.symbol);
      if (key.code == ui::KeyCode::BackTab || ui::has(key.modifiers, ui::Modifiers::Shift)) {
        form.field = form.field == 0 ? kFieldCount - 1 : form.field - 1;
      } else {
        form.field = (form.field + 1) % kFieldCount;
      }
      break;
    case ui::KeyCode::Backspace:
      if (std::string* text = focused_text(form)) pop_char(*text);
      break;
    case ui::KeyCode::Left:
    case ui::KeyCode::Right:
      toggle_order_field(form);
      break;
    case ui::KeyCode::Char:
      type_char(app, key.ch);
      break;
    default:
      break;
  }
  after_edit(app, before);
}

void paste_into_order_entry(App& app, std::u32string_view text) {
  OrderForm& form = app.order_form;
  if (!focused_text(form)) return;  // a pasted space must not flip a toggle
  const FormBefore before(form);
  for (char32_t c : text) type_char(app, c);
  after_edit(app, before);
}

void submit_order_form(App& app) {
  OrderForm& form = app.order_form;
  if (!app.broker) {
    form.message = "Not connected";
    return;
  }
  // The screen still shows the account being left while the broker sends to the new one.
  if (refuse_while_switching(app)) {
    form.message = app.status_line;
    return;
  }
  const std::string symbol = utf8_to_upper(trim(form.symbol));
  if (symbol.empty()) {
    form.message = "Enter symbol";
    return;
  }
  const std::optional<double> quantity = typed_number(form.quantity);
  if (!quantity) {
    form.message = "Enter valid quantity";
    return;
  }
  std::optional<double> limit_price;
  if (form.order_type == OrderKind::Limit) {
    limit_price = typed_number(form.price);
    if (!limit_price) {
      form.message = "Enter valid price";
      return;
    }
  }
  auto reply = app.broker->place_order(
      symbol, form.side == OrderSide::Buy ? "BUY" : "SELL",
      form.order_type == OrderKind::Limit ? "LIMIT" : "MARKET", *quantity, limit_price,
      form.tif == OrderTif::Day ? "DAY" : "GTC", std::nullopt, std::nullopt);
  form.message =
      reply ? fmt::format("Sent: {}", *reply) : fmt::format("Error: {}", reply.error().to_string());
}

}  // namespace kv

#include "hotkeys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "debug_log.hpp"
#include "render_format.hpp"
#include "selection.hpp"
#include "util/float_text.hpp"

namespace kv {

using ui::KeyCode;
using ui::Modifiers;

namespace {

struct NamedKey {
  std::string_view name;
  KeyCode code;
  char32_t ch;
};

constexpr std::array<NamedKey, 9> kNamedKeys{{
    {"Enter", KeyCode::Enter, 0},
    {"Esc", KeyCode::Esc, 0},
    {"Tab", KeyCode::Tab, 0},
    {"Backspace", KeyCode::Backspace, 0},
    {"Up", KeyCode::Up, 0},
    {"Down", KeyCode::Down, 0},
    {"Left", KeyCode::Left, 0},
    {"Right", KeyCode::Right, 0},
    {"Space", KeyCode::Char, U' '},
}};

// The position a close acts on: the highlighted row when it holds the symbol, else the symbol's
// only position. None when the symbol has no position, or has several (a hedging account's) and
// none of them is highlighted: the trader must pick one, never get the first. The status line
// says which.
const Position* position_for(App& app, const std::string& symbol) {
  const Position* highlighted = selected_position(app);
  if (highlighted && highlighted->symbol && *highlighted->symbol == symbol) return highlighted;
  const Position* found = nullptr;
  std::size_t count = 0;
  for (const Position& p : app.state.positions) {
    if (!p.symbol || *p.symbol != symbol) continue;
    if (!found) found = &p;
    ++count;
  }
  if (!found) {
    app.status_line = fmt::format("No open position in {}", symbol);
    return nullptr;
  }
  if (count > 1) {
    // Tab from the orders table lands on the positions table; ↑↓ there picks the row.
    app.status_line =
        app.focus == Focus::Positions
            ? fmt::format("{} positions in {} — select one first (↑↓ or j/k)", count, symbol)
            : fmt::format("{} positions in {} — select one: Tab, then ↑↓ or j/k", count, symbol);
    return nullptr;
  }
  return found;
}

// Half the position, at least 1, never more than the position: 0.05 closes 0.05, 3 closes 1.5.
// Halving a double is exact, so half of a decimal goes out as the decimal half (101: 50.5). A
// quantity that is not a number stays one and is refused with the others.
double half_to_close(double position_quantity) {
  const double size = std::abs(position_quantity);
  return size > 1.0 ? std::max(size * 0.5, 1.0) : size;
}

// The gateway of IBKR sends no quotes on r, so the advice is left out there.
std::string no_quote_text(const App& app, const std::string& symbol) {
  return on_ibkr(app) ? fmt::format("No quote for {}", symbol)
                      : fmt::format("No quote for {} — press r", symbol);
}

// Why an order of `quantity` at `price` must not go out, or nothing when it may. The settings
// refuse such bindings, but a Config built another way skips their checks, and a quote plus a
// negative offset can come out at 0 or below.
std::optional<std::string> refused_numbers(double quantity, double price,
                                           const std::string& symbol) {
  if (!(quantity > 0) || !(quantity < kFirstInexactWhole)) {
    return fmt::format("Invalid quantity {} for {}", plain_number(quantity), symbol);
  }
  if (!(price > 0) || !(price < kFirstInexactWhole)) {
    return fmt::format("Invalid price {} for {}", price_text(price), symbol);
  }
  return std::nullopt;
}

// limit_buy and limit_sell.
void limit_order(App& app, const Broker& broker, const HotkeyBinding& binding,
                 const std::string& symbol, bool buy) {
  const double quantity = binding.quantity.value_or(1.0);
  const std::optional<double> price = hotkey_price(app, symbol, buy, binding.price_offset);
  if (!price) {
    app.status_line = no_quote_text(app, symbol);
    return;
  }
  if (auto refused = refused_numbers(quantity, *price, symbol)) {
    app.status_line = std::move(*refused);
    return;
  }
  debug_log("hotkey {} {} x{} @ {}\n", buy ? "limit_buy" : "limit_sell", symbol,
            plain_number(quantity), format_price_text(price));
  Result<std::string> reply = broker.place_order(symbol, buy ? "BUY" : "SELL", "LIMIT", quantity,
                                                 price, "DAY", std::nullopt, std::nullopt);
  if (reply) {
    app.status_line = fmt::format("{} {} ×{} @ {} → {}", buy ? "Buy" : "Sell", symbol,
                                  quantity_number(quantity), format_price_text(price), *reply);
  } else {
    app.status_line = fmt::format("{} error: {}", buy ? "Buy" : "Sell", reply.error());
  }
}

void close_half(App& app, const Broker& broker, const std::string& symbol) {
  const Position* position = position_for(app, symbol);
  if (!position) return;
  // Nothing to halve: an order here would open a position, not close one.
  if (!position->quantity) {
    app.status_line = fmt::format("Close ½ {} — the position has no quantity", symbol);
    return;
  }
  const double q = *position->quantity;
  if (q == 0.0) {
    app.status_line = fmt::format("Close ½ {} — the position's quantity is 0", symbol);
    return;
  }
  const double quantity = half_to_close(q);
  const bool buy = q < 0.0;
  const std::optional<double> price = hotkey_price(app, symbol, buy, std::nullopt);
  if (!price) {
    app.status_line = no_quote_text(app, symbol);
    return;
  }
  if (auto refused = refused_numbers(quantity, *price, symbol)) {
    app.status_line = std::move(*refused);
    return;
  }
  debug_log("hotkey close_half {} x{} @ {}\n", symbol, quantity_number(quantity),
            format_price_text(price));
  Result<std::string> reply = broker.place_order(symbol, buy ? "BUY" : "SELL", "LIMIT", quantity,
                                                 price, "DAY", std::nullopt, std::nullopt);
  if (reply) {
    app.status_line = fmt::format("Close ½ {} ×{} @ {} → {}", symbol, quantity_number(quantity),
                                  format_price_text(price), *reply);
  } else {
    app.status_line = fmt::format("Close ½ error: {}", reply.error());
  }
}

void close_whole(App& app, const Broker& broker, const std::string& symbol) {
  const Position* position = position_for(app, symbol);
  if (!position) return;
  const std::string code(position_code(*position));
  debug_log("hotkey close_position {}\n", symbol);
  Result<std::string> reply = broker.close_position(code, symbol);
  app.status_line =
      reply ? fmt::format("Closing {}", symbol) : fmt::format("Close error: {}", reply.error());
}

}  // namespace

std::optional<HotkeyChord> parse_hotkey(std::string_view text) {
  HotkeyChord chord;
  std::string_view rest = text;
  for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos;) {
    const std::string_view word = rest.substr(0, plus);
    if (word == "Shift") chord.modifiers = chord.modifiers | Modifiers::Shift;
    if (word == "Alt") chord.modifiers = chord.modifiers | Modifiers::Alt;
    if (word == "Ctrl") chord.modifiers = chord.modifiers | Modifiers::Control;
    rest.remove_prefix(plus + 1);
  }
  if (rest.size() == 1) {
    const auto byte = static_cast<unsigned char>(rest.front());
    // One byte is one character only in ASCII.
    if (byte >= 0x80) return std::nullopt;
    chord.ch = byte;
    return chord;
  }
  for (const NamedKey& named : kNamedKeys) {
    if (rest == named.name) {
      chord.code = named.code;
      chord.ch = named.ch;
      return chord;
    }
  }
  return std::nullopt;
}

const HotkeyBinding* find_hotkey(const std::vector<HotkeyBinding>& bindings,
                                 const ui::KeyEvent& key) {
  for (const HotkeyBinding& binding : bindings) {
    const std::optional<HotkeyChord> chord = parse_hotkey(binding.key);
    if (!chord || chord->code != key.code) continue;
    if (chord->code == KeyCode::Char && chord->ch != key.ch) continue;
    if (chord->modifiers == key.modifiers ||
        chord->modifiers == (key.modifiers | Modifiers::Shift)) {
      return &binding;
    }
  }
  return nullptr;
}

std::optional<double> hotkey_price(const App& app, const std::string& symbol, bool buy,
                                   std::optional<double> offset) {
  const auto it = app.state.quotes.find(symbol);
  if (it == app.state.quotes.end()) return std::nullopt;
  const Quote& quote = it->second;
  std::optional<double> base = buy ? quote.ask : quote.bid;
  if (!base) base = quote.last;
  if (!base) return std::nullopt;
  // Rounded to the decimals of quote and offset: the price goes out as the decimal it stands for.
  return decimal_sum(*base, offset.value_or(0.0));
}

void run_hotkey(App& app, const ui::KeyEvent& key) {
  // A copy of the handle keeps the broker alive for the call, whatever the call does to the App.
  const std::shared_ptr<Broker> broker = app.broker;
  if (!broker) return;
  const HotkeyBinding* found = find_hotkey(app.config.hotkeys, key);
  if (!found) return;
  const HotkeyBinding binding = *found;
  if (!app.active_symbol) {
    app.status_line = "No active symbol — navigate to a position or order first";
    return;
  }
  const std::string symbol = *app.active_symbol;
  if (binding.action == "limit_buy") {
    limit_order(app, *broker, binding, symbol, true);
  } else if (binding.action == "limit_sell") {
    limit_order(app, *broker, binding, symbol, false);
  } else if (binding.action == "close_half") {
    close_half(app, *broker, symbol);
  } else if (binding.action == "close_position") {
    close_whole(app, *broker, symbol);
  } else {
    app.status_line = fmt::format("Unknown hotkey action: {}", binding.action);
  }
}

}  // namespace kv

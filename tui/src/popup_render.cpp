/*
 * Draws the popup selected by App::mode into a ui::Buffer over the main screen. Each popup clears
 * and frames a rectangle centred on the screen, then fills it with lines built from App's forms
 * and state, the focused field inverted and followed by a cursor mark. The Order Entry and
 * Configuration renderers return any message that could not be shown whole on its row, so the
 * caller can write it out elsewhere. A message the PopupText already cut when it was set is not
 * returned. An Order Entry message carrying must-read words may take a second row.
 */
#include "popup_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "must_read.hpp"
#include "popup_text.hpp"
#include "toolkit/block.hpp"
#include "toolkit/clear.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/paragraph.hpp"
#include "util/float_text.hpp"

namespace kv {

using ui::Color;
using ui::fg;
using ui::fg_bg;
using ui::Line;
using ui::Span;
using ui::Style;

namespace {

// Drawn right after the focused field's text to show where typing goes.
constexpr std::string_view kCursor = "▌";
constexpr Style kFocusedValue = fg_bg(Color::Black, Color::White).with_bold();
constexpr Style kValue = fg(Color::White);
constexpr Style kLabel = fg(Color::Gray);

// Clears the popup's rectangle, frames it and returns the inside.
ui::Rect popup_frame(ui::Buffer& buf, ui::Rect rect, const char* title) {
  // Clearing first keeps main-screen cells from showing through cells the popup leaves unwritten.
  ui::Clear{}.render(rect, buf);
  ui::Block block = ui::Block{}.border_style(fg(Color::Cyan)).title(Line(Span(title)));
  block.render(rect, buf);
  // Every popup draws its content into this inner rectangle; the border cells belong to the block.
  return block.inner(rect);
}

std::uint16_t clamp16(std::size_t value) {
  // Saturates instead of wrapping: 70000 accounts plus 4 rows gives 65535, which centered_rect
  // then clamps to the screen height.
  return static_cast<std::uint16_t>(std::min<std::size_t>(value, 0xFFFF));
}

// ---- Order Entry ----

Line order_quote_line(const App& app) {
  const OrderForm& form = app.order_form;
  if (form.symbol.empty()) return Line(Span("  type a symbol, then Tab to Qty", kLabel));
  Line line{{"  "}, {form.symbol, fg(Color::Cyan).with_bold()}};
  auto it = app.state.quotes.find(form.symbol);
  if (it == app.state.quotes.end()) {
    line.spans.emplace_back("  no quote yet", kLabel);
    return line;
  }
  line.spans.emplace_back("  ");
  // A missing bid, ask or last price adds nothing, so a quote with only a last price shows just
  // "Last …".
  auto price = [&](const char* label, std::optional<double> value, Style style) {
    if (!value) return;
    line.spans.emplace_back(label, kLabel);
    line.spans.emplace_back(price_text(*value), style);
    line.spans.emplace_back("  ");
  };
  price("Bid ", it->second.bid, fg(Color::Green).with_bold());
  price("Ask ", it->second.ask, fg(Color::Red).with_bold());
  price("Last ", it->second.last, fg(Color::White));
  return line;
}

Span order_value(const OrderForm& form, std::uint8_t field, std::string_view text,
                 std::size_t width) {
  // The focused value is trimmed and not padded, so the cursor sits right after the last
  // character; unfocused values are padded to `width` so the following labels keep their columns,
  // e.g. "AAPL" padded to 12.
  if (form.field == field) return Span(fmt::format("{}{}", trim_end(text), kCursor), kFocusedValue);
  return Span(pad_right(text, width), kValue);
}

Line order_fields_line(const OrderForm& form) {
  return Line{
      {"  Symbol ", kLabel}, order_value(form, 0, form.symbol, 12),
      {"   Qty ", kLabel},   order_value(form, 1, form.quantity, 8),
      {"   Price ", kLabel}, order_value(form, 2, form.price, 10),
  };
}

// The two options of one toggle: the chosen one in its own colours, the other White while the
// toggle has the focus and Gray otherwise.
void push_order_toggle(Line& line, bool focused, bool first_chosen, const char* first,
                       Style first_style, const char* second, Style second_style) {
  const Style other = fg(focused ? Color::White : Color::Gray);
  line.spans.emplace_back(first, first_chosen ? first_style : other);
  line.spans.emplace_back("|", kLabel);
  line.spans.emplace_back(second, first_chosen ? other : second_style);
}

Line order_toggles_line(const OrderForm& form) {
  // Type and TIF use one colour for both options; only the highlighted side changes.
  const Style yellow = fg_bg(Color::Black, Color::Yellow).with_bold();
  const Style blue = fg_bg(Color::Black, Color::Blue).with_bold();
  Line line{{"  Side ", kLabel}};
  push_order_toggle(line, form.field == 3, form.side == OrderSide::Buy, " BUY ",
                    fg_bg(Color::Black, Color::Green).with_bold(), " SELL ",
                    fg_bg(Color::Black, Color::Red).with_bold());
  line.spans.emplace_back("    Type ", kLabel);
  push_order_toggle(line, form.field == 4, form.order_type == OrderKind::Limit, " LIMIT ", yellow,
                    " MARKET ", yellow);
  line.spans.emplace_back("    TIF ", kLabel);
  push_order_toggle(line, form.field == 5, form.tif == OrderTif::Day, " DAY ", blue, " GTC ", blue);
  line.spans.emplace_back("    ", kLabel);
  // SEND has no field index and is always drawn; Enter sends from any field.
  line.spans.emplace_back(" SEND ", fg_bg(Color::Black, Color::Cyan).with_bold());
  return line;
}

Line message_or_hint(const std::string& message, const char* hint) {
  // A hint is shown as given, while a message gets the two-space indent and bold white.
  if (message.empty()) return Line(Span(hint, kLabel));
  return Line(Span(fmt::format("  {}", message), fg(Color::White).with_bold()));
}

// Draws a form's message, or its hint when there is none, on `row`. A message cut at the edge ends
// with the cut mark and is returned (so it can be written whole elsewhere); otherwise empty.
std::string draw_message_or_hint(ui::Buffer& buf, ui::Rect row, const PopupText& message,
                                 const char* hint) {
  // Only the part of the row that lies on the buffer counts as room.
  const ui::Rect shown = row.intersect(buf.area());
  constexpr std::size_t kIndent = 2;  // the message's "  "
  // Example: on a 40-column row a 45-column message needs 47 columns, so it is fitted to 38
  // columns, drawn and returned as not shown whole.
  if (!message.empty() && !shown.empty() && shown.width > kIndent &&
      message.columns() + kIndent > shown.width) {
    // Shortened as the status line is: an HTTP error's URL gives way to the server's reason.
    ui::Paragraph(Line(Span(fmt::format("  {}", message.fitted(shown.width - kIndent)),
                            fg(Color::White).with_bold())))
        .render(row, buf);
    return message;
  }
  const Line line = message_or_hint(message, hint);
  // Only a message gets cut marks; a hint cut at the edge stays unmarked.
  ui::Paragraph(line).mark_cuts(!message.empty()).render(row, buf);
  // An empty visible area counts as not whole, so a message on a row off the buffer is returned.
  const bool whole = !shown.empty() && line.width() <= shown.width;
  return message.empty() || whole ? std::string{} : message;
}

// Order Entry's message: a message too long for its row whose must-read words (an order that may
// have been placed) would be cut takes the row below as well, the cause on the first and the
// warning on the second, each shortened around what must stay; without the second row, one row
// keeps those words. Returns the message when not shown whole, like draw_message_or_hint.
std::string draw_order_message(ui::Buffer& buf, ui::Rect row, ui::Rect next_row,
                               const PopupText& message, const char* hint) {
  const ui::Rect shown = row.intersect(buf.area());
  const std::optional<MustReadSplit> split = split_must_read(message);
  constexpr std::size_t kIndent = 2;  // the message's "  "
  // Without a must-read split, with less room than the indent, or with a message that fits, the
  // single-row drawing applies.
  if (!split || shown.width < kIndent || message.columns() + kIndent <= shown.width)
    return draw_message_or_hint(buf, row, message, hint);
  // Both rows share this room; fit_must_read shortens around the words that must stay.
  const std::size_t room = shown.width - kIndent;
  const Style style = fg(Color::White).with_bold();
  auto draw = [&](ui::Rect at, std::string_view text) {
    ui::Paragraph(Line(Span(fmt::format("  {}", fit_must_read(text, room)), style)))
        .render(at, buf);
    // True when the text fit without shortening, which decides whether the message is returned.
    return ui::text_width(text) <= room;
  };
  // Without a visible second row the whole message is fitted onto one row and always returned,
  // since it was shortened.
  if (next_row.intersect(buf.area()).empty()) {
    draw(row, message);
    return message;
  }
  const bool cause_whole = draw(row, split->cause);
  const bool warning_whole = draw(next_row, split->warning);
  // Either half shortened makes the whole message count as not shown whole.
  return cause_whole && warning_whole ? std::string{} : message;
}

// A message drawn cut, unless it was cut to its bound when set and so written whole then.
std::string not_yet_logged(const PopupText& message, std::string cut) {
  // A message already cut when set was written whole then, so it is not handed back again.
  return message.cut() ? std::string{} : cut;
}

// ---- Switch Account ----

Line account_line(const App& app, std::size_t index) {
  const Account& account = app.state.accounts[index];
  // Current is matched by id; with no current account, no row gets the dot.
  const bool current = app.state.current_account && app.state.current_account->id == account.id;
  // Example: "● A1 · CODE · PAPER"; a missing accountCode repeats the id, and a missing paperMoney
  // shows LIVE.
  const std::string text = fmt::format("{}{} · {} · {}", current ? "● " : "  ", account.id,
                                       account.accountCode ? *account.accountCode : account.id,
                                       account.paperMoney.value_or(false) ? "PAPER" : "LIVE");
  Style style = fg(Color::White);
  // The selection's highlight takes priority over the current account's bold.
  if (index == app.account_selection) {
    style = fg_bg(Color::Black, Color::Cyan).with_bold();
  } else if (current) {
    style = fg(Color::White).with_bold();
  }
  return Line(Span(text, style));
}

// ---- Configuration ----

void push_config_toggle(Line& line, bool focused, bool first_chosen, const char* first,
                        const char* second) {
  const Style chosen = fg_bg(Color::Black, Color::Cyan).with_bold();
  // Unlike the order toggles, the unchosen option dims to DarkGray here.
  const Style other = fg(focused ? Color::White : Color::DarkGray);
  line.spans.emplace_back(first, first_chosen ? chosen : other);
  line.spans.emplace_back(" | ", fg(Color::DarkGray));
  line.spans.emplace_back(second, first_chosen ? other : chosen);
}

Line config_value_line(const ConfigForm& form, const char* label, std::string_view value,
                       std::uint8_t field) {
  return Line{{label, kLabel}, form_field_text(form.field, kFocusedValue, kValue, value, field)};
}

}  // namespace

ui::Rect centered_rect(std::uint16_t width, std::uint16_t height, ui::Rect area) {
  // Example: a 86×8 popup in a 100×30 screen at 0,0 gives x 7, y 11; a popup larger than the area
  // is cut to the area.
  const std::uint16_t w = std::min(width, area.width);
  const std::uint16_t h = std::min(height, area.height);
  return ui::Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                  static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

Span form_field_text(std::uint8_t focused_field, Style focused, Style normal,
                     std::string_view value, std::uint8_t field) {
  if (focused_field == field) return Span(fmt::format("{}{}", value, kCursor), focused);
  // Unfocused values pad to a fixed 42 columns; the focused value is neither padded nor trimmed,
  // unlike order_value.
  return Span(pad_right(value, 42), normal);
}

std::string render_order_entry_popup(ui::Buffer& buf, ui::Rect screen, const App& app) {
  // Leaves a two-column margin each side, capped at 86; a screen narrower than 4 gives width 0.
  const std::uint16_t width = std::min<std::uint16_t>(screen.width < 4 ? 0 : screen.width - 4, 86);
  const ui::Rect inner = popup_frame(buf, centered_rect(width, 8, screen), " Order Entry ");
  // Six rows: quote, blank, fields, toggles, message and a second message row.
  const auto rows = ui::split_vertical(inner, {ui::length(1), ui::length(1), ui::length(1),
                                               ui::length(1), ui::length(1), ui::length(1)});
  const OrderForm& form = app.order_form;
  // What Enter sends must not show cut into another number.
  ui::Paragraph(order_quote_line(app)).mark_cuts().render(rows[0], buf);
  ui::Paragraph(order_fields_line(form)).mark_cuts().render(rows[2], buf);
  // The toggles get no cut marks, unlike the quote and field lines.
  ui::Paragraph(order_toggles_line(form)).render(rows[3], buf);
  return not_yet_logged(
      form.message,
      draw_order_message(buf, rows[4], rows[5], form.message,
                         "  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back"));
}

void render_switch_account_popup(ui::Buffer& buf, ui::Rect screen, const App& app) {
  const std::size_t count = app.state.accounts.size();
  const std::uint16_t width = std::min<std::uint16_t>(screen.width, 50);
  // Height is the account count plus the two border rows, the hint row and one spare row.
  const ui::Rect inner =
      popup_frame(buf, centered_rect(width, clamp16(count + 4), screen), " Switch Account ");
  // Checked before inner.height - 1 is taken for the list rows.
  if (inner.empty()) return;
  // The hint keeps the last row; the list takes what is above it and does not scroll.
  const std::uint16_t list_rows = inner.height - 1;
  std::vector<Line> lines;
  // Accounts beyond the rows available are not drawn, since the list does not scroll.
  for (std::size_t i = 0; i < count && i < list_rows; ++i) lines.push_back(account_line(app, i));
  ui::Paragraph(std::move(lines)).render(ui::Rect{inner.x, inner.y, inner.width, list_rows}, buf);
  ui::Paragraph(Line(Span(" ↑↓:select  Enter:switch  Esc:cancel", kLabel)))
      .render(ui::Rect{inner.x, static_cast<std::uint16_t>(inner.y + list_rows), inner.width, 1},
              buf);
}

std::string render_config_popup(ui::Buffer& buf, ui::Rect screen, const App& app) {
  const std::uint16_t width = std::min<std::uint16_t>(screen.width, 66);
  const ui::Rect inner = popup_frame(buf, centered_rect(width, 16, screen), " Configuration ");
  const ConfigForm& form = app.config_form;
  const bool dxtrade = form.broker_type == FormBrokerType::DxTrade;

  // One entry per inner row; rows 0, 2, 6 and 10 stay blank as spacers, and row 5 too for IBKR.
  std::vector<Line> lines(11);
  lines[1].spans.emplace_back("  Broker    ", kLabel);
  push_config_toggle(lines[1], form.field == 0, dxtrade, " dxTrade ", " IBKR ");
  lines[1].spans.emplace_back("   ←→/Space:toggle", kLabel);
  if (dxtrade) {
    lines[3] = config_value_line(form, "  URL       ", form.url, 1);
    lines[4] = config_value_line(form, "  Username  ", form.username, 2);
    // One star per byte: the length in characters is not shown either.
    lines[5] = config_value_line(form, "  Password  ", std::string(form.password.size(), '*'), 3);
  } else {
    lines[3] = config_value_line(form, "  Gateway   ", form.gateway, 4);
    lines[4] = config_value_line(form, "  Client ID ", form.client_id, 5);
  }
  lines[7] = config_value_line(form, "  Account   ", form.account, 6);
  lines[7].spans.emplace_back("  optional", fg(Color::DarkGray));
  lines[8].spans.emplace_back("  Allow live", kLabel);
  // "No" is the first option, so it is chosen while allow_live is false.
  push_config_toggle(lines[8], form.field == 7, !form.allow_live, " No  ", " Yes ");
  lines[9] = config_value_line(form, "  Debug log ", form.debug_log, 8);
  lines[9].spans.emplace_back("  empty = off", fg(Color::DarkGray));
  ui::Paragraph(std::move(lines)).render(inner, buf);
  // The message row sits 11 rows into the inside and gets height 0 when the inside has no row
  // there, in which case any message is returned.
  const ui::Rect message_row{inner.x, static_cast<std::uint16_t>(inner.y + 11), inner.width,
                             static_cast<std::uint16_t>(inner.height > 11 ? 1 : 0)};
  return not_yet_logged(form.message,
                        draw_message_or_hint(buf, message_row, form.message,
                                             "  Tab:next field   Enter:save   Esc:cancel"));
}

// Only Order Entry and Configuration can return a message; Main and Switch Account return empty.
std::string render_popup(ui::Buffer& buf, ui::Rect screen, const App& app) {
  switch (app.mode) {
    case Mode::Main:
      return {};
    case Mode::OrderEntry:
      return render_order_entry_popup(buf, screen, app);
    case Mode::SwitchAccount:
      render_switch_account_popup(buf, screen, app);
      return {};
    case Mode::Configuration:
      return render_config_popup(buf, screen, app);
  }
  // Reached only for a mode value outside the listed ones.
  return {};
}

}  // namespace kv

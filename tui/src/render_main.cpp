/*
 * Draws the main screen from top to bottom: the header, the metrics box, the quote line, the
 * positions and orders tables split 40/60, and a bottom line with the status text, key help and
 * version, then any popup over it. render lays out the rows and sets how many columns the status
 * text may take from where the right-aligned version begins. It returns the status text and the
 * popup message when either could not be shown whole. The key help shown depends on whether the
 * App is connected, connecting or idle.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "cli.hpp"
#include "must_read.hpp"
#include "popup_render.hpp"
#include "render.hpp"
#include "render_format.hpp"
#include "toolkit/block.hpp"
#include "toolkit/clear.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/paragraph.hpp"

namespace kv {

using ui::Color;
using ui::fg;
using ui::fg_bg;
using ui::Line;
using ui::Span;

namespace {

// Each help text starts with a blank; bottom_line strips it when a status text comes before the
// help.
constexpr const char* kConnectedHelp =
    " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  "
    "q:quit";
// On IBKR `x` cancels orders only (a position is never closed from the table there).
constexpr const char* kConnectedIbkrHelp =
    " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:cancel  a:accounts  r:refresh  Esc:config  q:quit";
constexpr const char* kConnectingHelp = " connecting…  q:quit";
constexpr const char* kIdleHelp = " c:connect  Esc:config  q:quit";

// When connected but with no current account yet this is empty. Otherwise it shows accountCode,
// falling back to id, then PAPER only when paperMoney is true (an absent flag reads LIVE), and the
// account count only when there are two or more.
std::string account_text(const App& app) {
  const auto& current = app.state.current_account;
  if (!current) return app.connected() ? "" : "  press c to connect";
  const std::string& code = current->accountCode ? *current->accountCode : current->id;
  const bool paper = current->paperMoney.value_or(false);
  std::string count;
  if (app.state.accounts.size() >= 2) {
    count = fmt::format("  ({} accounts — a:switch)", app.state.accounts.size());
  }
  return fmt::format("  {}  {}{}", code, paper ? "PAPER" : "LIVE", count);
}

}  // namespace

Line header_line(const App& app) {
  // Once connected the App's broker_name is shown; before that, the name derived from the
  // settings.
  const std::string name =
      app.connected() ? app.broker_name : std::string(broker_display_name(app.config));
  Line line;
  line.spans.emplace_back(fmt::format(" {} ", name), fg_bg(Color::Black, Color::Cyan).with_bold());
  line.spans.emplace_back(account_text(app), fg(Color::White));
  line.spans.emplace_back("  ");
  if (app.connecting) {
    line.spans.emplace_back(" CONNECTING… ", fg_bg(Color::Black, Color::Yellow).with_bold());
  } else if (app.connected()) {
    line.spans.emplace_back(" CONNECTED ", fg_bg(Color::Black, Color::Green).with_bold());
  } else {
    line.spans.emplace_back(" DISCONNECTED ", fg_bg(Color::White, Color::Red).with_bold());
  }
  return line;
}

void render_metrics(ui::Buffer& buf, ui::Rect area, const App& app) {
  ui::Block block = ui::Block{}.border_style(fg(Color::Gray));
  block.render(area, buf);
  const ui::Rect inner = block.inner(area);
  const auto rows = ui::split_vertical(inner, {ui::length(1), ui::length(1)});

  const std::optional<AccountMetrics>& m = app.state.metrics;
  // Reads one optional field through a member pointer; with no metrics at all every value is none,
  // so each one shows "--".
  auto value = [&](std::optional<double> AccountMetrics::*field) {
    return m ? (*m).*field : std::nullopt;
  };
  const ui::Style label = fg(Color::Gray);
  const ui::Style white = fg(Color::White).with_bold();
  const MoneyCell open_pl = format_money_cell(value(&AccountMetrics::openPl));
  const MoneyCell day_pl = format_money_cell(value(&AccountMetrics::dayClosedPl));

  Line first{
      {"  Equity ", label},
      {format_money_text(value(&AccountMetrics::equity)), white},
      {"     BP ", label},
      {format_money_text(value(&AccountMetrics::stockBuyingPower)), white},
      {"     Open P&L ", label},
      {open_pl.text, fg(open_pl.color).with_bold()},
  };
  Line second{
      {"  Day RPL ", label},
      {day_pl.text, fg(day_pl.color).with_bold()},
      {"     Margin ", label},
      {format_money_text(value(&AccountMetrics::initialMargin)), white},
  };
  // A cut value must not read as another number.
  ui::Paragraph(std::move(first)).mark_cuts().render(rows[0], buf);
  ui::Paragraph(std::move(second)).mark_cuts().render(rows[1], buf);
}

Line quote_line(const App& app) {
  Line line;
  // With no active symbol there are neither prices nor hotkey hints, only this guidance.
  if (!app.active_symbol) {
    line.spans.emplace_back(
        "  navigate to a position or order — that symbol becomes active for hotkeys",
        fg(Color::DarkGray));
    return line;
  }
  const std::string& symbol = *app.active_symbol;
  line.spans.emplace_back("  ");
  line.spans.emplace_back(symbol, fg(Color::White).with_bold());
  line.spans.emplace_back("  ");
  if (auto it = app.state.quotes.find(symbol); it != app.state.quotes.end()) {
    const Quote& q = it->second;
    // An absent bid, ask or last is left out together with its label and its trailing blanks.
    auto price = [&](const char* label, std::optional<double> value, ui::Style style) {
      if (!value) return;
      line.spans.emplace_back(label, fg(Color::DarkGray));
      line.spans.emplace_back(format_price_text(value), style);
      line.spans.emplace_back("  ");
    };
    price("Bid ", q.bid, fg(Color::Green).with_bold());
    price("Ask ", q.ask, fg(Color::Red).with_bold());
    price("Last ", q.last, fg(Color::White));
  } else {
    line.spans.emplace_back("no quote", fg(Color::DarkGray));
    line.spans.emplace_back("  ");
  }
  // The hints follow a bar and are separated by two blanks each, e.g. "│  C-S-X:buy×2  S-Y:close".
  if (!app.config.hotkeys.empty()) {
    line.spans.emplace_back("│  ", fg(Color::DarkGray));
    bool first = true;
    for (const HotkeyBinding& binding : app.config.hotkeys) {
      if (!first) line.spans.emplace_back("  ", fg(Color::DarkGray));
      first = false;
      line.spans.emplace_back(hotkey_hint(binding), fg(Color::Cyan));
    }
  }
  return line;
}

Line bottom_line(const App& app, std::size_t status_room) {
  std::string_view help = app.connected()  ? (on_ibkr(app) ? kConnectedIbkrHelp : kConnectedHelp)
                          : app.connecting ? kConnectingHelp
                                           : kIdleHelp;
  Line line;
  if (app.status_line.empty()) {
    line.spans.emplace_back(help, fg(Color::Gray));
    return line;
  }
  // The status text is fitted to status_room and framed by single blanks on the DarkGray
  // background.
  line.spans.emplace_back(fmt::format(" {} ", app.status_line.fitted(status_room)),
                          fg_bg(Color::White, Color::DarkGray));
  // An all-blank help makes find_first_not_of return npos; the min keeps remove_prefix within the
  // text's size.
  help.remove_prefix(std::min(help.find_first_not_of(' '), help.size()));
  line.spans.emplace_back(fmt::format("  {}", help), fg(Color::Gray));
  return line;
}

ui::Style table_border_style(bool focused) { return fg(focused ? Color::Cyan : Color::Gray); }

CutTexts render(ui::Buffer& buf, ui::Rect area, App& app) {
  const auto areas = ui::split_vertical(
      area, {ui::length(1), ui::length(4), ui::length(1), ui::min(6), ui::length(1)});
  ui::Paragraph(header_line(app)).render(areas[0], buf);
  render_metrics(buf, areas[1], app);
  ui::Paragraph(quote_line(app)).mark_cuts().render(areas[2], buf);  // prices, hint quantities

  const auto tables = ui::split_vertical(areas[3], {ui::percentage(40), ui::percentage(60)});
  render_positions_table(buf, tables[0], app);
  render_orders_table(buf, tables[1], app);

  // Intersected with the buffer, so the version and status widths never reach past the buffer's
  // cells.
  const ui::Rect bottom = areas[4].intersect(buf.area());
  const Line version(Span(fmt::format("v{} ", kVersionText), fg(Color::DarkGray)));
  const auto version_width =
      static_cast<std::uint16_t>(std::min<std::size_t>(version.width(), bottom.width));
  // With bottom.x = 0, width 80 and a version 7 columns wide, version_x is 73 and status_room is
  // 71. That leaves column 0 for the leading blank and column 72 for the blank before the version.
  // On a zero-height row, or when version_x is below x + 2, status_room is 0.
  const auto version_x = static_cast<std::uint16_t>(bottom.right() - version_width);
  // The status text starts after one blank and stops before the blank that precedes the version.
  const std::size_t status_room =
      bottom.height > 0 && version_x >= bottom.x + 2u ? version_x - bottom.x - 2u : 0;
  CutTexts cut;
  // A text cut to its bound when it was set has been written whole then.
  if (!app.status_line.cut() && app.status_line.columns() > status_room)
    cut.status = app.status_line;

  ui::Paragraph(bottom_line(app, status_room)).render(bottom, buf);
  // The version has its own colours even where a long status text runs under it: its cells are
  // blanked first, so no background of the status shows through.
  ui::Clear{}.render(ui::Rect{version_x, bottom.y, version_width, bottom.height}, buf);
  // One blank cell keeps a long key help or status text from running into the version; it keeps
  // the colours of what it blanks.
  if (version_x > bottom.x) {
    buf.set_string(static_cast<std::uint16_t>(version_x - 1), bottom.y, " ", ui::Style{}, 1);
  }
  // The version is drawn after the Clear and the separating blank, so it always sits over anything
  // the status or help wrote there.
  ui::Paragraph(version).align(ui::Align::Right).render(bottom, buf);
  // The popup is drawn last, over the finished main screen, and is centred in the whole area
  // rather than in one of the rows.
  cut.popup_message = render_popup(buf, area, app);
  return cut;
}

}  // namespace kv

// The main screen drawn into a cell buffer, read back as text and styles.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../../core/tests/diag_capture.hpp"
#include "../../core/tests/dx_broker_support.hpp"
#include "app.hpp"
#include "app_fixture_testlib.hpp"
#include "cut_text_log.hpp"
#include "popup_keys_testlib.hpp"
#include "render.hpp"
#include "render_format.hpp"
#include "test_broker_testlib.hpp"
#include "toolkit/buffer.hpp"

namespace kv {
namespace {

using fake::FakeReply;
using test::account;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ui::Color;

App idle_app(BrokerType type = BrokerType::Dxtrade) {
  Config config;
  config.broker.broker_type = type;
  config.broker.base_url = "https://example.invalid";
  return make_app(config, ConfigForm{});
}

struct Screen {
  ui::Buffer buf;
  Screen(App& app, std::uint16_t w, std::uint16_t h) : buf(ui::Rect{0, 0, w, h}) {
    render(buf, buf.area(), app);
  }
  // Row text with trailing blanks removed.
  std::string row(std::uint16_t y) const {
    std::string text = buf.row_text(y);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Column of the first occurrence of `text` in row y (counting columns, not bytes).
  std::uint16_t col(std::uint16_t y, std::string_view text) const {
    for (std::uint16_t x = 0; x < buf.area().width; ++x) {
      if (buf.text_at(x, y, buf.area().width - x).starts_with(text)) return x;
    }
    ADD_FAILURE() << "no '" << text << "' in row " << y << ": " << row(y);
    return 0;
  }
  ui::Style style(std::uint16_t x, std::uint16_t y) const { return buf.at(x, y).style; }
  ui::Style style_of(std::uint16_t y, std::string_view text) const {
    return style(col(y, text), y);
  }
};

Quote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last) {
  Quote q;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.symbol = "AAPL";
  return q;
}

ui::Style st(std::optional<Color> fg, std::optional<Color> bg = std::nullopt, bool bold = false) {
  return ui::Style{fg, bg, bold};
}

TEST(MainScreen, IdleScreenAt120x40) {
  App app = idle_app();
  Screen s(app, 120, 40);

  // Header: name badge, hint, connection badge.
  EXPECT_EQ(s.row(0), " dxTrade   press c to connect   DISCONNECTED");
  // The badge keeps its closing blank in the badge colours.
  EXPECT_EQ(s.style(44, 0), st(Color::White, Color::Red, true));
  EXPECT_EQ(s.style(45, 0), ui::Style{});
  EXPECT_EQ(s.style(0, 0), st(Color::Black, Color::Cyan, true));
  EXPECT_EQ(s.style_of(0, "press c"), st(Color::White));
  EXPECT_EQ(s.style_of(0, "DISCONNECTED"), st(Color::White, Color::Red, true));

  // Metrics box rows 1-4, values "--" everywhere; the signed ones in DarkGray.
  EXPECT_THAT(s.row(1), StartsWith("┌────"));
  EXPECT_EQ(s.style(0, 1), st(Color::Gray));
  EXPECT_THAT(s.row(2), StartsWith("│  Equity --     BP --     Open P&L --"));
  EXPECT_THAT(s.row(3), StartsWith("│  Day RPL --     Margin --"));
  EXPECT_EQ(s.style_of(2, "Equity"), st(Color::Gray));
  EXPECT_EQ(s.style(s.col(2, "Equity") + 7, 2), st(Color::White, std::nullopt, true));
  EXPECT_EQ(s.style(s.col(2, "Open P&L") + 9, 2), st(Color::DarkGray, std::nullopt, true));
  EXPECT_EQ(s.style(s.col(3, "Day RPL") + 8, 3), st(Color::DarkGray, std::nullopt, true));
  EXPECT_EQ(s.style(s.col(3, "Margin") + 7, 3), st(Color::White, std::nullopt, true));

  // Quote line without an active symbol: only the hint, no hotkey hints.
  EXPECT_EQ(s.row(5), "  navigate to a position or order — that symbol becomes active for hotkeys");
  EXPECT_EQ(s.style(2, 5), st(Color::DarkGray));

  // Tables: positions focused (Cyan) above, orders (Gray) below, 40/60 of the 33 rows left.
  EXPECT_THAT(s.row(6), StartsWith("┌ Positions (0) — Tab:switch ─"));
  EXPECT_EQ(s.style(0, 6), st(Color::Cyan));
  EXPECT_EQ(s.style_of(6, "Positions"), st(Color::Cyan));
  EXPECT_THAT(s.row(7), StartsWith("│Symbol"));
  EXPECT_EQ(s.style_of(7, "Symbol"), st(Color::Yellow, std::nullopt, true));
  EXPECT_THAT(s.row(7), HasSubstr("Cost Basis"));
  const std::uint16_t orders_top = 6 + 13;
  EXPECT_THAT(s.row(orders_top), StartsWith("┌ Orders (0) ─"));
  EXPECT_EQ(s.style(0, orders_top), st(Color::Gray));
  EXPECT_THAT(s.row(orders_top + 1), HasSubstr("Status"));
  EXPECT_THAT(s.row(38), StartsWith("└"));

  // Bottom line: key help in Gray, version in DarkGray at the right edge.
  EXPECT_THAT(s.row(39), StartsWith(" c:connect  Esc:config  q:quit"));
  EXPECT_EQ(s.style(1, 39), st(Color::Gray));
  EXPECT_EQ(s.buf.text_at(100, 39, 20), "v0.9.114 (ec5463a5) ");
  EXPECT_EQ(s.style(100, 39), st(Color::DarkGray));
}

TEST(MainScreen, BrokerNameAndHelpFollowTheConnectionMarks) {
  App app = idle_app(BrokerType::Ibkr);
  EXPECT_THAT(Screen(app, 120, 40).row(0), StartsWith(" IBKR   press c to connect "));

  app.connecting = true;
  {
    Screen s(app, 120, 40);
    EXPECT_EQ(s.row(0), " IBKR   press c to connect   CONNECTING…");
    EXPECT_EQ(s.style_of(0, "CONNECTING"), st(Color::Black, Color::Yellow, true));
    EXPECT_THAT(s.row(39), StartsWith(" connecting…  q:quit"));
  }

  app.connecting = false;
  app.broker = std::make_shared<test::RecordingBroker>("ibkr");
  app.broker_name = "ibkr";
  {
    Screen s(app, 120, 40);
    // Connected without a current account: no account text at all.
    EXPECT_EQ(s.row(0), " ibkr    CONNECTED");
    EXPECT_EQ(s.style_of(0, "CONNECTED"), st(Color::Black, Color::Green, true));
    // x never closes a position on IBKR, so the help offers it for cancels only.
    EXPECT_THAT(s.row(39),
                StartsWith(" ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:cancel  a:accounts"));
  }
}

TEST(MainScreen, AccountTextWithBadgeAndCount) {
  App app = idle_app();
  app.broker = std::make_shared<test::RecordingBroker>();
  app.broker_name = "dxtrade";
  Account paper = account("A1", "PAPER-1", true);
  Account live = account("L9", std::nullopt, std::nullopt);
  app.state.accounts = {paper};
  app.state.current_account = paper;
  EXPECT_EQ(Screen(app, 120, 40).row(0), " dxtrade   PAPER-1  PAPER   CONNECTED");

  // Two accounts are already a choice: the count shows.
  app.state.accounts = {paper, live};
  EXPECT_EQ(Screen(app, 120, 40).row(0),
            " dxtrade   PAPER-1  PAPER  (2 accounts — a:switch)   CONNECTED");

  // No account code: the id; no paper flag: LIVE; three accounts: the count.
  app.state.accounts = {paper, live, account("X", std::nullopt, false)};
  app.state.current_account = live;
  EXPECT_EQ(Screen(app, 120, 40).row(0),
            " dxtrade   L9  LIVE  (3 accounts — a:switch)   CONNECTED");
}

TEST(MainScreen, SignedMetricsColours) {
  App app = idle_app();
  app.state.metrics = AccountMetrics{};
  app.state.metrics->openPl = -12.5;
  app.state.metrics->dayClosedPl = 0.0;
  app.state.metrics->equity = 100000.0;
  app.state.metrics->initialMargin = -3.0;  // not signed-coloured: stays White
  Screen s(app, 120, 40);
  EXPECT_THAT(s.row(2), StartsWith("│  Equity 100000.00     BP --     Open P&L -12.50"));
  EXPECT_EQ(s.style_of(2, "-12.50"), st(Color::Red, std::nullopt, true));
  EXPECT_THAT(s.row(3), StartsWith("│  Day RPL 0.00     Margin -3.00"));
  EXPECT_EQ(s.style_of(3, "0.00"), st(Color::Green, std::nullopt, true));
  EXPECT_EQ(s.style_of(3, "-3.00"), st(Color::White, std::nullopt, true));
}

TEST(MainScreen, QuoteLineWithQuoteAndHotkeyHints) {
  App app = idle_app();
  app.config.hotkeys = {{"Ctrl+Shift+X", "limit_buy", 2.7, std::nullopt},
                        {"F2", "close_half", std::nullopt, std::nullopt}};
  app.active_symbol = "AAPL";
  {
    Screen s(app, 120, 40);
    EXPECT_EQ(s.row(5), "  AAPL  no quote  │  C-S-X:buy×2.7  F2:½close");
    EXPECT_EQ(s.style_of(5, "AAPL"), st(Color::White, std::nullopt, true));
    EXPECT_EQ(s.style_of(5, "no quote"), st(Color::DarkGray));
    EXPECT_EQ(s.style_of(5, "│"), st(Color::DarkGray));
    EXPECT_EQ(s.style_of(5, "C-S-X"), st(Color::Cyan));
    EXPECT_EQ(s.style_of(5, "F2"), st(Color::Cyan));
  }

  // Only a bid stored: nothing for ask and last.
  app.state.quotes["AAPL"] = quote(189.5, std::nullopt, std::nullopt);
  app.config.hotkeys.clear();
  {
    Screen s(app, 120, 40);
    EXPECT_EQ(s.row(5), "  AAPL  Bid 189.50");
    EXPECT_EQ(s.style_of(5, "Bid"), st(Color::DarkGray));
    EXPECT_EQ(s.style_of(5, "189.50"), st(Color::Green, std::nullopt, true));
  }

  app.state.quotes["AAPL"] = quote(1, 2, 1.5);
  Screen s(app, 120, 40);
  EXPECT_EQ(s.row(5), "  AAPL  Bid 1.00  Ask 2.00  Last 1.50");
  EXPECT_EQ(s.style_of(5, "2.00"), st(Color::Red, std::nullopt, true));
  EXPECT_EQ(s.style_of(5, "1.50"), st(Color::White));
}

// A currency pair or a sub-dollar stock is quoted to four or five decimals: the quote line shows
// them all, and two decimals where two hold the price.
TEST(MainScreen, QuoteLinePricesKeepTheirOwnDecimals) {
  App app = idle_app();
  app.config.hotkeys.clear();
  app.active_symbol = "EURUSD";
  app.state.quotes["EURUSD"] = quote(1.08453, 1.08467, 1.0846700000000002);
  EXPECT_EQ(Screen(app, 120, 40).row(5), "  EURUSD  Bid 1.08453  Ask 1.08467  Last 1.08467");
  app.state.quotes["EURUSD"] = quote(0.0001, 150.2, 0.00012345);
  Screen s(app, 120, 40);
  EXPECT_EQ(s.row(5), "  EURUSD  Bid 0.0001  Ask 150.20  Last 0.00012345");
  EXPECT_EQ(s.style_of(5, "0.0001 "), st(Color::Green, std::nullopt, true));
  EXPECT_EQ(s.style_of(5, "150.20"), st(Color::Red, std::nullopt, true));
}

// Cost is money (two decimals); the cost basis is a price per unit and keeps its decimals.
TEST(MainScreen, PositionCostHasTwoDecimalsAndCostBasisItsOwn) {
  App app = idle_app();
  Position p;
  p.symbol = "PENNY";
  p.quantity = 1000;
  p.cost = 123.456;
  p.costBasis = 0.123456;
  app.state.positions = {p};
  const std::string row = Screen(app, 120, 40).row(8);
  EXPECT_THAT(row, HasSubstr(" 123.46 "));
  EXPECT_THAT(row, HasSubstr(" 0.123456 "));
}

TEST(MainScreen, PositionRowsAndFocus) {
  App app = idle_app();
  Position short_pos;
  short_pos.symbol = "TSLA";
  short_pos.quantity = -100;
  short_pos.cost = 2500;
  Position flat;
  flat.positionKey = PositionKey{};
  flat.positionKey->positionCode = "PC-7";
  flat.quantity = 0;
  Position anonymous;
  anonymous.quantity = 5;
  app.state.positions = {short_pos, flat, anonymous};
  app.active_symbol = "PC-7";
  app.positions_view.select(0);
  {
    Screen s(app, 120, 40);
    EXPECT_THAT(s.row(6), StartsWith("┌ Positions (3) — Tab:switch "));
    const std::string first = s.row(8);
    EXPECT_THAT(first, StartsWith("│TSLA"));
    EXPECT_THAT(first, HasSubstr("-100.0"));
    EXPECT_THAT(first, HasSubstr("2500.00"));
    EXPECT_THAT(first, HasSubstr("x:close"));
    // The selected row is White on Blue, bold, across the whole row.
    EXPECT_EQ(s.style_of(8, "TSLA"), st(Color::White, Color::Blue, true));
    EXPECT_EQ(s.style_of(8, "x:close"), st(Color::White, Color::Blue, true));
    EXPECT_EQ(s.style(60, 8), st(Color::White, Color::Blue, true));

    const std::string second = s.row(9);
    EXPECT_THAT(second, StartsWith("│PC-7"));
    EXPECT_THAT(second, Not(HasSubstr("x:close")));                         // quantity zero
    EXPECT_EQ(s.style_of(9, "PC-7"), st(Color::Cyan, std::nullopt, true));  // active symbol
    EXPECT_EQ(s.style_of(9, "0.0"), st(Color::Green, std::nullopt, true));
    EXPECT_THAT(s.row(10), StartsWith("│?"));
    EXPECT_EQ(s.style_of(10, "?"), st(Color::White, std::nullopt, true));
  }

  app.focus = Focus::Orders;
  Screen s(app, 120, 40);
  EXPECT_THAT(s.row(6), StartsWith("┌ Positions (3) ─"));
  EXPECT_EQ(s.style(0, 6), st(Color::Gray));
  EXPECT_THAT(s.row(8), Not(HasSubstr("x:close")));
  EXPECT_EQ(s.style_of(8, "TSLA"), st(Color::White, Color::Blue, true));  // highlight stays
  EXPECT_THAT(s.row(19), StartsWith("┌ Orders (0) — Tab:switch ─"));
  EXPECT_EQ(s.style(0, 19), st(Color::Cyan));
}

// "x:close" shows only where x closes a position: not on IBKR, whose connector refuses it. The
// connected broker decides; before a connect, the settings' broker type.
TEST(MainScreen, CloseHintPerBroker) {
  struct Case {
    std::string name;
    BrokerType settings;
    std::optional<std::string> connected;  // the connected broker's name
    bool hint;
  };
  const Case cases[] = {
      {"dxTrade settings", BrokerType::Dxtrade, std::nullopt, true},
      {"IBKR settings", BrokerType::Ibkr, std::nullopt, false},
      {"connected to dxtrade", BrokerType::Dxtrade, "dxtrade", true},
      {"connected to ibkr", BrokerType::Ibkr, "ibkr", false},
      {"settings changed to IBKR while on dxtrade", BrokerType::Ibkr, "dxtrade", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = idle_app(c.settings);
    if (c.connected) {
      app.broker = std::make_shared<test::RecordingBroker>(*c.connected);
      app.broker_name = *c.connected;
    }
    Position msft;
    msft.symbol = "MSFT";
    msft.quantity = -100;
    app.state.positions = {msft};
    app.positions_view.select(0);
    Screen s(app, 120, 40);
    EXPECT_THAT(s.row(8), StartsWith("│MSFT"));
    EXPECT_EQ(s.row(8).find("x:close") != std::string::npos, c.hint) << s.row(8);
  }
}

// Each column of the positions table gets its share of the whole inner width; the shares add up to
// 100 %, so with the gaps they shrink in proportion and fill the row. Texts as wide as their column
// show whole at 80 and at 120 columns.
TEST(MainScreen, PositionCellsGetTheirFullShareAt80And120Columns) {
  App app = idle_app();
  Position wide;
  wide.symbol = "ABCDEFGHIJKLMNOPQRST";
  wide.quantity = -12345678;
  wide.cost = 123456789012.25;
  wide.costBasis = 1234567890123.75;
  app.state.positions = {wide};
  struct Case {
    std::uint16_t width, height;
    std::vector<std::size_t> cols;
  };
  for (const Case& c : {Case{80, 24, {20, 11, 15, 17, 11}}, Case{120, 40, {32, 17, 23, 25, 17}}}) {
    const std::vector<std::string> texts = {"ABCDEFGHIJKLMNOPQRST", "-12345678.0",
                                            "123456789012.25", "1234567890123.75", "x:close"};
    std::string want;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) want += ' ';
      want += texts[i] + std::string(c.cols[i] - texts[i].size(), ' ');
    }
    EXPECT_EQ(Screen(app, c.width, c.height).buf.row_text(8), "│" + want + "│") << c.width;
  }
}

TEST(MainScreen, StatusTextOnTheBottomLine) {
  App app = idle_app();
  app.status_line = "Disconnected";
  Screen s(app, 120, 40);
  EXPECT_THAT(s.row(39), StartsWith(" Disconnected   c:connect  Esc:config  q:quit"));
  EXPECT_EQ(s.style(1, 39), st(Color::White, Color::DarkGray));
  EXPECT_EQ(s.style_of(39, "c:connect"), st(Color::Gray));
}

// A status text long enough to run under the version: the version keeps DarkGray on the default
// background instead of taking the status text's DarkGray background (unreadable).
TEST(MainScreen, VersionKeepsItsOwnStyleOverALongStatusText) {
  App app = idle_app();
  app.status_line = "Connection failed: " + std::string(100, 'x');
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {120, 40}}) {
    Screen s(app, w, h);
    const std::uint16_t bottom = h - 1;
    const std::uint16_t at = w - 20;
    EXPECT_EQ(s.buf.text_at(at, bottom, 20), "v0.9.114 (ec5463a5) ");
    for (std::uint16_t x = at; x < w; ++x) EXPECT_EQ(s.style(x, bottom), st(Color::DarkGray)) << x;
    EXPECT_EQ(s.style(at - 1, bottom), st(Color::White, Color::DarkGray));  // the status goes on
  }
}

// Key help and status text that reach the version stop one blank cell before it.
TEST(MainScreen, OneBlankCellBeforeTheVersion) {
  App app = idle_app();
  app.broker = std::make_shared<test::RecordingBroker>("dxtrade");
  app.broker_name = "dxtrade";
  struct Case {
    std::uint16_t w, h;
    std::string status;
    std::string before_version;
  };
  const Case cases[] = {
      {120, 40, "Connected to dxtrade",
       " Connected to dxtrade   ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  "
       "a:accounts  r:refre "},
      {80, 24, "Connected to dxtrade",
       " Connected to dxtrade   ↑↓/jk:select  Tab:focus  b:buy  s:s "},
      {80, 24, "", " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a: "},
      // Room to spare: the help as it is.
      {120, 40, "",
       " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
       "Esc:config  q:quit  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " columns, status '" << c.status << "'");
    app.status_line = c.status;
    Screen s(app, c.w, c.h);
    const auto bottom = static_cast<std::uint16_t>(c.h - 1);
    const auto at = static_cast<std::uint16_t>(c.w - 20);
    EXPECT_EQ(s.buf.text_at(0, bottom, c.w), c.before_version + "v0.9.114 (ec5463a5) ");
    // The blank keeps the colours of what it covers.
    EXPECT_EQ(s.style(at - 1, bottom), s.style(at - 2, bottom));
  }
}

// A status text longer than the room before the version ends with the cut mark just before the
// blank cell, and the draw hands it back whole; one that fits is shown whole and not handed back.
TEST(MainScreen, ACutStatusEndsWithTheMarkBeforeTheVersion) {
  const std::string refusal =
      "Error: HTTP error: HTTP 400 from http://127.0.0.1:9/api/orders/single: Rejected";
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "中";
  struct Case {
    std::uint16_t w, h;
    std::string status;
    std::string before_version;  // the bottom line up to the version
    bool cut;
  };
  // At 80 columns the version starts at column 60 after one blank: 58 columns for the text.
  const Case cases[] = {
      // The URL gives way to the server's reason: to the last segment of its path here, and the
      // key help shows after it.
      {80, 24, refusal, " Error: HTTP error: HTTP 400 from …/single: Rejected   c:co ", true},
      {80, 24, std::string(58, 'x'), " " + std::string(58, 'x') + " ", false},
      {80, 24, std::string(59, 'x'), " " + std::string(57, 'x') + "… ", true},
      // 中 would straddle the mark's column: left out, and its blank stays.
      {80, 24, wide, " " + wide.substr(0, 28 * 3) + "…  ", true},
      // Whole; the key help after it is covered as ever, without a mark.
      {120, 40, refusal, (" " + refusal + "   c:connect  Esc:config  q:quit").substr(0, 99) + " ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " columns, status '" << c.status << "'");
    App app = idle_app();
    app.status_line = c.status;
    ui::Buffer buf(ui::Rect{0, 0, c.w, c.h});
    const CutTexts cut = render(buf, buf.area(), app);
    const auto bottom = static_cast<std::uint16_t>(c.h - 1);
    EXPECT_EQ(buf.text_at(0, bottom, c.w), c.before_version + "v0.9.114 (ec5463a5) ");
    EXPECT_EQ(cut.status, c.cut ? c.status : "");
    EXPECT_EQ(cut.popup_message, "");
  }
}

// An order answered 503 with a reply of 5 MiB: a frame with that status costs about what one with
// a short reply does (once it was set; its whole text is written then). Timed as the best of a few
// interleaved runs, so that a loaded machine slows both alike; a text measured anew on every
// frame costs hundreds of times more.
TEST(MainScreen, AServersLongReplyCostsAFrameWhatAShortOneDoes) {
  auto status = [](const std::string& reply) {
    return "Buy error: HTTP error: HTTP 503 from http://127.0.0.1:9/api/orders/single: " + reply +
           " — the order may have been placed; check the orders table before sending again";
  };
  App short_reply = idle_app();
  short_reply.status_line = status("Service unavailable");
  App long_reply = idle_app();
  testing::internal::CaptureStderr();  // the whole text's diagnostic line
  long_reply.status_line = status(std::string(5 << 20, 'x'));
  testing::internal::GetCapturedStderr();
  auto best_of_runs = [](App& app) {
    using Clock = std::chrono::steady_clock;
    ui::Buffer buf(ui::Rect{0, 0, 80, 24});
    CutTextLog cut_log;
    Clock::duration best = Clock::duration::max();
    for (int run = 0; run < 5; ++run) {
      const auto start = Clock::now();
      for (int frame = 0; frame < 20; ++frame) {
        buf.reset();
        cut_log.note(render(buf, buf.area(), app));
      }
      best = std::min(best, Clock::now() - start);
    }
    return best;
  };
  auto short_best = best_of_runs(short_reply);
  auto long_best = best_of_runs(long_reply);
  for (int round = 0; round < 2; ++round) {
    short_best = std::min(short_best, best_of_runs(short_reply));
    long_best = std::min(long_best, best_of_runs(long_reply));
  }
  EXPECT_LT(long_best, 3 * short_best)
      << std::chrono::duration_cast<std::chrono::microseconds>(long_best).count() << " µs vs "
      << std::chrono::duration_cast<std::chrono::microseconds>(short_best).count() << " µs";
}

// A hotkey order whose outcome is unknown: at 80 columns the status keeps its label and the words
// that say the order may have been placed and where to look, and the draw hands back the whole
// text for the diagnostic line.
TEST(MainScreen, AnUnknownOutcomeKeepsItsWarningOnTheStatusLine) {
  const std::string status =
      "Buy error: HTTP error: Connection closed without a reply — the order may have been "
      "placed; check the orders table before sending again";
  struct Case {
    std::uint16_t w, h;
    std::string before_version;
  };
  const Case cases[] = {
      {80, 24, " Buy error: … may have been placed; check the orders table… "},
      {120, 40,
       " Buy error: HTTP … the order may have been placed; check the orders table before sending "
       "again   c: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    App app = idle_app();
    app.status_line = status;
    ui::Buffer buf(ui::Rect{0, 0, c.w, c.h});
    const CutTexts cut = render(buf, buf.area(), app);
    const auto bottom = static_cast<std::uint16_t>(c.h - 1);
    EXPECT_EQ(buf.text_at(0, bottom, c.w), c.before_version + "v0.9.114 (ec5463a5) ");
    EXPECT_EQ(buf.at(2, bottom).style, st(Color::White, Color::DarkGray));
    EXPECT_EQ(cut.status, status);
  }
}

// A close or an order whose outcome the DXtrade server left open (a server or gateway error, a
// reply that cannot be read, an accepted reply too big to read) keeps the words that say it may
// have acted, and where to look, whole on the status line at 80x24, whichever key sent it. Only
// the one request goes out.
TEST(MainScreen, AnActionTheServerMayHaveTakenKeepsItsWarningAt80x24) {
  enum class Key { XOnThePosition, CloseHotkey, BuyHotkey };
  FakeReply cut_off{200, {}, R"({"status":"CLOSING"})"};
  cut_off.cut = true;
  const std::string huge(kMaxReplyBodyBytes + 1, 'a');
  const std::string gateway_page =
      "<html>\r\n<head><title>504 Gateway Time-out</title></head>\r\n<body></body></html>";
  struct Case {
    std::string name;
    Key key;
    FakeReply reply;
    std::string label;  // how the status line starts
  };
  // The bottom row before the version: the label as far as it fits, the words that must stay.
  const std::string close_shown = " Close … may have been closed; check the positions table…   ";
  const std::string order_shown = " Buy error: … may have been placed; check the orders table… ";
  const Case cases[] = {
      {"x answered 500", Key::XOnThePosition, FakeReply{500, {}, "Internal Server Error"},
       "Close error: "},
      {"Shift+X answered 503", Key::CloseHotkey, FakeReply{503, {}, "Service Unavailable"},
       "Close error: "},
      {"x answered 504 by a gateway", Key::XOnThePosition, FakeReply{504, {}, gateway_page},
       "Close error: "},
      {"x whose reply is cut off", Key::XOnThePosition, cut_off, "Close error: "},
      {"x whose reply cannot be decoded", Key::XOnThePosition,
       FakeReply{200, {{"Content-Encoding", "gzip"}}, "closing"}, "Close error: "},
      {"Shift+X answered 200 too big", Key::CloseHotkey, FakeReply{200, {}, huge}, "Close error: "},
      {"buy hotkey answered 200 too big", Key::BuyHotkey, FakeReply{200, {}, huge}, "Buy error: "},
      {"buy hotkey answered 503", Key::BuyHotkey, FakeReply{503, {}, "Service Unavailable"},
       "Buy error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool order = c.key == Key::BuyHotkey;
    const std::string path = order ? "/api/orders/single" : "/api/positions/close";
    fake::FakeDxtrade server;
    server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{}"});
    server.route("POST", path, c.reply);
    App app = test::connected_app(std::make_shared<test::RecordingBroker>());
    app.broker = make_test_broker(server, "ACC-PAPER");
    app.state.positions = {test::position("AAPL", 10.0, "p1", "AAPL-1")};
    app.state.quotes["AAPL"] = test::quote("AAPL", 100.0, 101.0, 100.5);
    app.active_symbol = "AAPL";
    app.config.hotkeys = {{"Shift+X", "close_position", std::nullopt, std::nullopt},
                          {"Shift+B", "limit_buy", 1.0, std::nullopt}};
    testing::internal::CaptureStderr();
    switch (c.key) {
      case Key::XOnThePosition:
        app.focus = Focus::Positions;
        test::press(app, ui::KeyCode::Up);
        test::press_char(app, U'x');
        break;
      case Key::CloseHotkey:
        test::press_char(app, U'X', ui::Modifiers::Shift);
        break;
      case Key::BuyHotkey:
        test::press_char(app, U'B', ui::Modifiers::Shift);
        break;
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(server.requests_to(path).size(), 1u) << app.status_line;
    EXPECT_THAT(app.status_line, StartsWith(c.label));
    Screen screen(app, 80, 24);
    const std::string bottom = screen.buf.row_text(23);
    EXPECT_THAT(bottom, StartsWith(order ? order_shown : close_shown));
  }
}

// The quote line and the metrics box are cut at the screen's edge too; a number they cut must
// not read as another one (a hint's buy×1000 as buy×10, a buying power of 40398000.00 as
// 40398000.0), so a cut line ends with the mark.
TEST(MainScreen, CutQuoteAndMetricsLinesEndWithTheMark) {
  App app = idle_app();
  app.active_symbol = "AAPL";
  app.state.quotes["AAPL"] = quote(189.5, 189.55, 189.52);
  app.config.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt},
                        {"Shift+B", "limit_buy", 1000.0, std::nullopt}};
  app.state.metrics = AccountMetrics{};
  app.state.metrics->equity = 10099500.0;
  app.state.metrics->stockBuyingPower = 40398000.0;
  const std::string quote_row = "  AAPL  Bid 189.50  Ask 189.55  Last 189.52  │  S-!:buy×1  ";
  struct Case {
    std::uint16_t w;
    std::uint16_t row;
    std::string want;
  };
  const Case cases[] = {
      {71, 5, quote_row + "S-B:buy×1000"},  // fits
      {69, 5, quote_row + "S-B:buy×1…"},
      {40, 2, "│  Equity 10099500.00     BP 40398000.…│"},
      {22, 2, "│  Equity 10099500.0…│"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " columns");
    Screen s(app, c.w, 24);
    EXPECT_EQ(s.row(c.row), c.want);
  }
}

// A cut status or popup message is written whole as a diagnostic line once, not on every turn
// that draws it cut; cut again after it showed whole (or another text in between), it is written
// again.
TEST(CutTextLog, EachCutTextIsWrittenWholeOnceWhileItStaysCut) {
  App app = idle_app();
  app.status_line =
      "Error: HTTP error: HTTP 400 from http://127.0.0.1:9/api/orders/single: Rejected\r\nby risk";
  CutTextLog log;
  const std::string got = capture_diag_lines([&] {
    for (int turn = 0; turn < 3; ++turn) {
      ui::Buffer buf(ui::Rect{0, 0, 80, 24});
      log.note(render(buf, buf.area(), app));
    }
    log.note({"", "Sent: a long reply"});
    log.note({"", "Sent: a long reply"});
    log.note({});
    log.note({"second", ""});
    log.note({"first", ""});
    log.note({"first", ""});
  });
  EXPECT_EQ(got,
            "[status] Error: HTTP error: HTTP 400 from http://127.0.0.1:9/api/orders/single: "
            "Rejected\\r\\nby risk\n"
            "[popup] Sent: a long reply\n"
            "[status] second\n"
            "[status] first\n");
}

TEST(MainScreen, NarrowScreenVersionCoversTheHelp) {
  App app = idle_app();
  app.broker = std::make_shared<test::RecordingBroker>();
  Screen s(app, 80, 24);
  EXPECT_THAT(s.row(23), StartsWith(" ↑↓/jk:select  Tab:focus"));
  EXPECT_EQ(s.buf.text_at(60, 23, 20), "v0.9.114 (ec5463a5) ");
  EXPECT_THAT(s.row(6), StartsWith("┌ Positions (0) — Tab:switch "));
  // 24 rows: 7 fixed, 17 for the tables.
  EXPECT_THAT(s.row(22), StartsWith("└"));
}

TEST(MainScreen, ScrolledPositionsRowsAreTheSelectedOnes) {
  App app = idle_app();
  for (int i = 0; i < 40; ++i) {
    Position p;
    p.symbol = fmt::format("P{:02}", i);
    p.quantity = 1;
    app.state.positions.push_back(p);
  }
  for (std::size_t select : {30u, 35u, 3u, 0u}) {
    SCOPED_TRACE(select);
    app.positions_view.select(select);
    Screen s(app, 80, 30);
    ASSERT_THAT(s.row(6), StartsWith("┌ Positions (40) — Tab:switch "));
    const std::size_t first = app.positions_view.offset();
    EXPECT_LE(first, select);
    std::uint16_t y = 8;  // below the header row
    for (; !s.row(y).starts_with("└"); ++y) {
      const std::size_t index = first + (y - 8u);
      EXPECT_THAT(s.row(y), StartsWith(fmt::format("│P{:02} ", index)));
      if (index == select) {
        EXPECT_EQ(s.style(1, y), ui::fg_bg(ui::Color::White, ui::Color::Blue).with_bold());
      }
    }
    EXPECT_GT(first + (y - 8u), select);  // the selected row was among them
  }
}

TEST(MainScreen, TinySizesDoNotCrash) {
  App app = idle_app();
  app.status_line = "Connection failed: something long enough to be cut at the edge";
  app.active_symbol = "AAPL";
  app.state.positions.resize(20);
  app.positions_view.select(19);
  for (auto [w, h] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{
           {0, 0}, {1, 1}, {2, 2}, {10, 3}, {3, 13}, {20, 8}, {200, 1}}) {
    ui::Buffer buf(ui::Rect{0, 0, w, h});
    render(buf, buf.area(), app);
  }
  ui::Buffer buf(ui::Rect{0, 0, 10, 3});
  render(buf, buf.area(), app);
  EXPECT_EQ(buf.row_text(0), " dxTrade  ");
}

TEST(MainScreen, ControlCharactersFromOutsideNeverReachTheBuffer) {
  App app = idle_app();
  app.broker = std::make_shared<test::RecordingBroker>();
  app.broker_name = "dxtrade";
  Account acc = account("A\x1b[2J", std::nullopt, true);
  app.state.current_account = acc;
  app.status_line = "Connection failed: bad\r\nreply\x07";
  Screen s(app, 120, 40);
  for (std::uint16_t y = 0; y < 40; ++y) {
    for (char c : s.row(y)) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "row " << y;
    }
  }
}

TEST(HotkeyHint, KeyAndActionTexts) {
  struct Case {
    HotkeyBinding binding;
    const char* hint;
  };
  const std::vector<Case> cases = {
      {{"Ctrl+Shift+X", "limit_buy", 2.7, {}}, "C-S-X:buy×2.7"},
      {{"Alt+b", "limit_buy", std::nullopt, {}}, "M-b:buy×1"},
      {{"F5", "limit_sell", -3.9, {}}, "F5:sell×-3.9"},
      {{"F9", "limit_buy", 0.05, {}}, "F9:buy×0.05"},
      {{"F6", "limit_sell", std::numeric_limits<double>::quiet_NaN(), {}}, "F6:sell×0"},
      {{"F7", "limit_sell", 1e300, {}}, "F7:sell×9223372036854775807"},
      {{"F8", "limit_buy", -1e300, {}}, "F8:buy×-9223372036854775808"},
      {{"Shift+Alt+Ctrl+z", "close_half", 5.0, {}}, "S-M-C-z:½close"},
      {{"x", "close_position", {}, {}}, "x:close"},
      {{"ctrl+y", "dance", {}, {}}, "ctrl+y:dance"},  // case kept: not replaced
  };
  for (const Case& c : cases) EXPECT_EQ(hotkey_hint(c.binding), c.hint) << c.hint;
}

TEST(MoneyFormat, TextsAndColours) {
  EXPECT_EQ(format_money_text(std::nullopt), "--");
  EXPECT_EQ(format_money_text(1.005e3), "1005.00");
  EXPECT_EQ(format_money_text(-0.126), "-0.13");
  EXPECT_EQ(format_money_cell(std::nullopt).color, Color::DarkGray);
  EXPECT_EQ(format_money_cell(0.0).color, Color::Green);
  EXPECT_EQ(format_money_cell(-0.01).text, "-0.01");
  EXPECT_EQ(format_money_cell(-0.01).color, Color::Red);
  EXPECT_EQ(format_money_cell(std::numeric_limits<double>::quiet_NaN()).color, Color::Red);
  EXPECT_EQ(format_quantity(std::nullopt), "0.0");
  EXPECT_EQ(format_quantity(-100), "-100.0");
  // A fraction finer than a tenth shows whole, never rounded to another quantity.
  EXPECT_EQ(format_quantity(0.05), "0.05");
  EXPECT_EQ(format_quantity(1.5), "1.5");
}

}  // namespace
}  // namespace kv

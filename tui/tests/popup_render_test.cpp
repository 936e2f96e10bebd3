// The three popups drawn over the main screen into a cell buffer: place and size, every line's
// text, and the styles that show focus and choice.

#include "popup_render.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/tests/dx_broker_support.hpp"
#include "app.hpp"
#include "app_fixture_testlib.hpp"
#include "popup_keys_testlib.hpp"
#include "render.hpp"
#include "toolkit/buffer.hpp"

namespace kv {
namespace {

using test::account;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ui::Color;
using ui::Rect;

ui::Style st(std::optional<Color> fg, std::optional<Color> bg = std::nullopt, bool bold = false) {
  return ui::Style{fg, bg, bold};
}
const ui::Style kFocused = st(Color::Black, Color::White, true);
const ui::Style kWhite = st(Color::White);
const ui::Style kGray = st(Color::Gray);
const ui::Style kDark = st(Color::DarkGray);

struct Screen {
  ui::Buffer buf;
  CutTexts cut;
  Screen(App& app, std::uint16_t w, std::uint16_t h) : buf(Rect{0, 0, w, h}) {
    cut = render(buf, buf.area(), app);
  }

  std::string text(std::uint16_t x, std::uint16_t y, std::uint16_t w) const {
    return buf.text_at(x, y, w);
  }
  ui::Style style(std::uint16_t x, std::uint16_t y) const { return buf.at(x, y).style; }

  // The frame whose top border starts with "┌" and `title`; empty when there is none.
  Rect frame(std::string_view title) const {
    const Rect a = buf.area();
    for (std::uint16_t y = 0; y < a.height; ++y) {
      for (std::uint16_t x = 0; x < a.width; ++x) {
        if (buf.at(x, y).symbol != "┌" || !text(x + 1, y, a.width).starts_with(title)) continue;
        std::uint16_t right = x + 1;
        while (right < a.width && buf.at(right, y).symbol != "┐") ++right;
        std::uint16_t bottom = y + 1;
        while (bottom < a.height && buf.at(x, bottom).symbol != "└") ++bottom;
        return Rect{x, y, static_cast<std::uint16_t>(right - x + 1),
                    static_cast<std::uint16_t>(bottom - y + 1)};
      }
    }
    return Rect{};
  }
};

// An App with a main screen worth hiding and the three popups' data.
App popup_app() {
  Config config;
  config.broker.base_url = "https://dx.example";
  App app = make_app(config, ConfigForm{});
  app.status_line = "status under the popup";
  app.state.accounts = {account("ACC1", "Main", true), account("ACC2", std::nullopt, false),
                        account("ACC3", "Third", std::nullopt)};
  app.state.current_account = app.state.accounts[0];
  return app;
}

TEST(PopupGeometry, CentredRectangleKeepsInsideTheArea) {
  struct Case {
    std::uint16_t w, h;
    Rect area, expected;
  };
  const Case cases[] = {
      // 31 columns left over: 15 on the left, 16 on the right.
      {50, 10, Rect{0, 0, 81, 30}, Rect{15, 10, 50, 10}},
      {7, 3, Rect{10, 5, 20, 10}, Rect{16, 8, 7, 3}},
      {86, 8, Rect{0, 0, 120, 40}, Rect{17, 16, 86, 8}},
      // Larger than the area: clamped to it.
      {200, 50, Rect{3, 4, 40, 12}, Rect{3, 4, 40, 12}},
      {0, 0, Rect{0, 0, 9, 9}, Rect{4, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    const Rect r = centered_rect(c.w, c.h, c.area);
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height),
              std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
        << c.w << "x" << c.h;
  }
}

TEST(PopupGeometry, EachPopupSitsAtItsPlaceAndShrinksWithTheScreen) {
  struct Case {
    Mode mode;
    const char* title;
    std::uint16_t w, h;
    Rect expected;
  };
  const Case cases[] = {
      {Mode::OrderEntry, " Order Entry ", 120, 40, Rect{17, 16, 86, 8}},
      {Mode::Configuration, " Configuration ", 120, 40, Rect{27, 12, 66, 16}},
      {Mode::SwitchAccount, " Switch Account ", 120, 40, Rect{35, 16, 50, 7}},
      {Mode::OrderEntry, " Order Entry ", 60, 40, Rect{2, 16, 56, 8}},
      {Mode::OrderEntry, " Order Entry ", 40, 10, Rect{2, 1, 36, 8}},
      {Mode::Configuration, " Configuration ", 40, 10, Rect{0, 0, 40, 10}},
      {Mode::SwitchAccount, " Switch Account ", 40, 6, Rect{0, 0, 40, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.title << c.w << "x" << c.h);
    App app = popup_app();
    app.mode = c.mode;
    Screen s(app, c.w, c.h);
    const Rect r = s.frame(c.title);
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height),
              std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height));
    EXPECT_EQ(s.style(r.x, r.y), st(Color::Cyan));
    EXPECT_EQ(s.style(r.x + 2, r.y), st(Color::Cyan));  // the title takes the border's colour
  }
}

TEST(PopupGeometry, TinyScreensDrawWhatFitsWithoutFailing) {
  for (Mode mode : {Mode::OrderEntry, Mode::SwitchAccount, Mode::Configuration}) {
    for (std::uint16_t w : {0, 1, 2, 3, 4, 5, 12}) {
      for (std::uint16_t h : {0, 1, 2, 3}) {
        App app = popup_app();
        app.mode = mode;
        app.order_form.symbol = "AAPL";
        Screen s(app, w, h);
      }
    }
  }
}

TEST(PopupGeometry, MainModeDrawsNoPopupAndAPopupHidesTheScreenBelow) {
  App app = popup_app();
  Screen main_screen(app, 120, 40);
  EXPECT_EQ(main_screen.frame(" Order Entry ").width, 0);
  EXPECT_EQ(main_screen.frame(" Configuration ").width, 0);
  EXPECT_EQ(main_screen.frame(" Switch Account ").width, 0);

  // Rows of the main screen that run under the popup are blanked inside it.
  app.mode = Mode::Configuration;
  Screen s(app, 120, 40);
  for (std::uint16_t y = 13; y < 27; ++y) {
    EXPECT_EQ(s.text(28, y, 64).find("Positions"), std::string::npos) << y;
  }
  EXPECT_EQ(s.text(28, 13, 64), std::string(64, ' '));
  EXPECT_EQ(s.style(28, 13), ui::Style{});
}

class OrderEntryDrawing : public ::testing::Test {
 protected:
  OrderEntryDrawing() { app_.mode = Mode::OrderEntry; }
  // The popup's inner rows at 120x40 (inner area x 18..101, rows 17..22).
  std::string row(const Screen& s, int i) const { return s.text(18, 17 + i, 84); }
  App app_ = popup_app();
};

TEST_F(OrderEntryDrawing, AnEmptyFormShowsTheHintsAndACursorOnTheSymbol) {
  Screen s(app_, 120, 40);
  EXPECT_EQ(row(s, 0), "  type a symbol, then Tab to Qty" + std::string(52, ' '));
  EXPECT_EQ(s.style(20, 17), kGray);
  EXPECT_EQ(row(s, 1), std::string(84, ' '));
  EXPECT_THAT(row(s, 2), StartsWith("  Symbol ▌   Qty            Price            "));
  EXPECT_EQ(s.style(18, 19), kGray);
  EXPECT_EQ(s.style(27, 19), kFocused);  // the cursor mark alone
  EXPECT_EQ(s.style(28, 19), kGray);
  EXPECT_EQ(row(s, 4),
            "  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back" + std::string(26, ' '));
  EXPECT_EQ(s.style(20, 21), kGray);
  EXPECT_EQ(row(s, 5), std::string(84, ' '));
}

TEST_F(OrderEntryDrawing, AFilledFormShowsTheQuoteValuesAndTheFocusedField) {
  app_.order_form.symbol = "AAPL";
  app_.order_form.quantity = "10";
  app_.order_form.price = "189.50";
  app_.order_form.field = 1;
  Quote q;
  q.bid = 189.0;
  q.ask = 189.5;
  q.last = 189.204;
  app_.state.quotes["AAPL"] = q;
  Screen s(app_, 120, 40);

  // Prices keep their own decimals: two where two hold them, three for 189.204.
  EXPECT_THAT(row(s, 0), StartsWith("  AAPL  Bid 189.00  Ask 189.50  Last 189.204    "));
  EXPECT_EQ(s.style(20, 17), st(Color::Cyan, std::nullopt, true));
  EXPECT_EQ(s.style(26, 17), kGray);                                 // "Bid "
  EXPECT_EQ(s.style(30, 17), st(Color::Green, std::nullopt, true));  // bid
  EXPECT_EQ(s.style(42, 17), st(Color::Red, std::nullopt, true));    // ask
  EXPECT_EQ(s.style(55, 17), kWhite);                                // last

  // Unfocused values are padded (12, 8, 10); the focused one ends in the cursor mark.
  EXPECT_THAT(row(s, 2), StartsWith("  Symbol AAPL           Qty 10▌   Price 189.50       "));
  EXPECT_EQ(s.style(27, 19), kWhite);
  EXPECT_EQ(s.style(38, 19), kWhite);  // padding of the symbol
  EXPECT_EQ(s.style(45, 19), kGray);
  EXPECT_EQ(s.style(46, 19), kFocused);
  EXPECT_EQ(s.style(48, 19), kFocused);  // the cursor mark
  EXPECT_EQ(s.style(58, 19), kWhite);

  EXPECT_THAT(
      row(s, 3),
      StartsWith("  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND "));
  EXPECT_EQ(s.style(85, 20), st(Color::Black, Color::Cyan, true));  // SEND, always
  EXPECT_EQ(s.style(25, 20), st(Color::Black, Color::Green, true));
}

TEST_F(OrderEntryDrawing, TogglesShowTheChoiceAndTheFocusedToggle) {
  app_.order_form.side = OrderSide::Sell;
  app_.order_form.order_type = OrderKind::Market;
  app_.order_form.tif = OrderTif::Gtc;
  app_.order_form.field = 4;
  app_.order_form.symbol = "ZZZ";
  Screen s(app_, 120, 40);
  // Row 3 from x 18: "  Side " 7, " BUY " at 25, "|" 30, " SELL " 31, "    Type " 37,
  // " LIMIT " 46, "|" 53, " MARKET " 54, "    TIF " 62, " DAY " 70, "|" 75, " GTC " 76.
  struct Case {
    std::uint16_t x;
    ui::Style style;
  };
  const Case cases[] = {
      {25, kGray},  // BUY: not chosen, side not focused
      {30, kGray},  // separator
      {31, st(Color::Black, Color::Red, true)},
      {46, kWhite},  // LIMIT: not chosen, type focused
      {54, st(Color::Black, Color::Yellow, true)},
      {70, kGray},  // DAY
      {76, st(Color::Black, Color::Blue, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(s.style(c.x, 20), c.style) << c.x;
  EXPECT_EQ(s.text(18, 17, 30), "  ZZZ  no quote yet           ");
  EXPECT_EQ(s.style(25, 17), kGray);
  // No field focused among the texts: all three padded, no cursor.
  EXPECT_THAT(row(s, 2), Not(HasSubstr("▌")));
}

TEST_F(OrderEntryDrawing, TheMessageReplacesTheHint) {
  app_.order_form.message = "Sent: {\"orderId\":\"77\"}";
  Screen s(app_, 120, 40);
  EXPECT_THAT(row(s, 4), StartsWith("  Sent: {\"orderId\":\"77\"}   "));
  EXPECT_EQ(s.style(20, 21), st(Color::White, std::nullopt, true));
}

TEST_F(OrderEntryDrawing, OnANarrowScreenLinesAreCutAtTheBorder) {
  app_.order_form.message = std::string(200, 'm');
  Screen s(app_, 40, 10);
  EXPECT_EQ(s.text(2, 6, 36), "│  " + std::string(31, 'm') + "…│");
  EXPECT_EQ(s.cut.popup_message, std::string(200, 'm'));
}

// On a narrow screen the price the form will send and the quote above it are cut at the border
// with the mark: 12345.67 must not show as 12345.6, nor a last price as a shorter one.
TEST_F(OrderEntryDrawing, NumbersCutAtTheBorderEndWithTheMark) {
  app_.order_form.symbol = "GOOGL";
  app_.order_form.quantity = "2500000";
  app_.order_form.price = "12345.67";
  app_.order_form.field = 3;  // every text field padded, no cursor
  Quote q;
  q.bid = 123456.0;
  q.ask = 123456.5;
  q.last = 123456.25;
  app_.state.quotes["GOOGL"] = q;
  Screen s(app_, 58, 24);  // inner area x 3..54, rows 9..14
  EXPECT_EQ(s.text(3, 9, 52), "  GOOGL  Bid 123456.00  Ask 123456.50  Last 123456.…");
  EXPECT_EQ(s.text(3, 11, 52), "  Symbol GOOGL          Qty 2500000    Price 12345.…");
}

// A form's message that does not fit its row ends with the cut mark and is handed back whole, so
// that the trader can read it elsewhere; a message that fits and a cut hint are not handed back.
TEST(PopupMessage, ACutMessageEndsWithTheMarkAndIsHandedBackWhole) {
  const std::string refusal =
      "Error: HTTP error: HTTP 400 from http://127.0.0.1:9/api/orders/single: Rejected: "
      "insufficient buying power";
  struct Case {
    Mode mode;
    const char* title;
    std::uint16_t row;  // the message's row inside the frame
    std::string message;
    std::uint16_t width;
    std::string shown;  // the message row between the side borders, trailing blanks removed
    bool handed_back;
  };
  const Case cases[] = {
      // Order Entry at 80 columns: 74 inside, the message after two blanks. The URL gives way,
      // the server's reason shows whole.
      {Mode::OrderEntry, "Order Entry", 4, refusal, 80,
       "  Error: HTTP error: HTTP 400 from …: Rejected: insufficient buying power", true},
      {Mode::OrderEntry, "Order Entry", 4, "Sent: {\"orderId\":1}", 80, "  Sent: {\"orderId\":1}",
       false},
      // Exactly as wide as the row: whole, no mark.
      {Mode::OrderEntry, "Order Entry", 4, std::string(72, 'w'), 80, "  " + std::string(72, 'w'),
       false},
      {Mode::OrderEntry, "Order Entry", 4, std::string(73, 'w'), 80,
       "  " + std::string(71, 'w') + "…", true},
      // Configuration: 64 inside; the reason is cut at the end once the URL is gone.
      {Mode::Configuration, "Configuration", 11, refusal, 80,
       "  Error: HTTP error: HTTP 400 from …: Rejected: insufficient bu…", true},
      // No message: the hint is cut at the border like any other line, and nothing is handed back.
      {Mode::Configuration, "Configuration", 11, "", 40, "  Tab:next field   Enter:save   Esc:ca",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.title << " " << c.width << ": " << c.message);
    App app = popup_app();
    app.mode = c.mode;
    app.order_form.message = c.message;
    app.config_form.message = c.message;
    Screen s(app, c.width, 24);
    const Rect f = s.frame(std::string(" ") + c.title);
    ASSERT_FALSE(f.empty());
    std::string shown = s.text(f.x + 1, f.y + 1 + c.row, f.width - 2);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(s.cut.popup_message, c.handed_back ? c.message : "");
  }
}

// A refusal's status and the start of the server's reason show on the status line and in Order
// Entry from 80 columns on: the URL gives way, as far as the room asks.
TEST(PopupMessage, ARefusalsReasonShowsBeforeItsUrl) {
  const std::string url = "http://127.0.0.1:43521/api/orders/single";
  struct Case {
    std::uint16_t width;
    std::string reply;   // the server's reply body
    std::string status;  // the status line's text
    std::string popup;   // Order Entry's message row, trailing blanks removed
  };
  const std::string plain = "Insufficient funds";
  const std::string json = R"({"errorCode":"BAD_REQUEST","description":"order not readable"})";
  const Case cases[] = {
      {80, plain, "Buy error: HTTP error: HTTP 400 from …: Insufficient funds",
       "  Error: HTTP error: HTTP 400 from …/api/orders/single: Insufficient funds"},
      {100, plain, "Buy error: HTTP error: HTTP 400 from …/api/orders/single: Insufficient funds",
       "  Error: HTTP error: HTTP 400 from …/api/orders/single: Insufficient funds"},
      {120, plain, "Buy error: HTTP error: HTTP 400 from " + url + ": Insufficient funds",
       "  Error: HTTP error: HTTP 400 from …/api/orders/single: Insufficient funds"},
      // A JSON error reply that does not fit gives way to its description.
      {80, json, "Buy error: HTTP error: HTTP 400 from …: order not readable",
       "  Error: HTTP error: HTTP 400 from …/api/orders/single: order not readable"},
      {120, json, "Buy error: HTTP error: HTTP 400 from …/api/orders/single: order not readable",
       "  Error: HTTP error: HTTP 400 from …/api/orders/single: order not readable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " columns: " << c.reply);
    const std::string refusal = "HTTP error: HTTP 400 from " + url + ": " + c.reply;
    App app = popup_app();
    app.mode = Mode::OrderEntry;
    app.status_line = "Buy error: " + refusal;
    app.order_form.message = "Error: " + refusal;
    Screen s(app, c.width, 24);
    const std::string bottom = s.text(0, 23, c.width);
    EXPECT_TRUE(bottom.starts_with(" " + c.status + " ")) << bottom;
    const Rect f = s.frame(" Order Entry ");
    ASSERT_FALSE(f.empty());
    std::string shown = s.text(f.x + 1, f.y + 5, f.width - 2);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.popup);
    // The draw hands the whole texts back for the diagnostic line, URL and all.
    EXPECT_EQ(s.cut.popup_message, "Error: " + refusal);
  }
}

// An order whose outcome is unknown: at 80x24 the message takes the row below as well, the cause
// on the first and the warning on the second, so "may have been placed" and "check the orders
// table" both show; the rows above keep their texts. Where both lines fit (120 columns) nothing is
// handed back; one line (a screen too low for the second row) keeps the warning's words.
TEST(PopupMessage, AnUnknownOutcomeTakesTwoRowsAndKeepsItsWarning) {
  const std::string closed =
      "Error: HTTP error: Connection closed without a reply — the order may have been placed; "
      "check the orders table before sending again";
  const std::string no_reply =
      "Error: HTTP error: No reply within 12 s — the order may have been placed; check the "
      "orders table before sending again";
  struct Case {
    std::string message;
    std::uint16_t width, height;
    std::vector<std::string> rows;  // the frame's inside from the message row on, blanks trimmed
    bool handed_back;
  };
  const Case cases[] = {
      {closed,
       80,
       24,
       {"  Error: HTTP error: Connection closed without a reply —",
        "  the order may have been placed; check the orders table before sending…"},
       true},
      {no_reply,
       80,
       24,
       {"  Error: HTTP error: No reply within 12 s —",
        "  the order may have been placed; check the orders table before sending…"},
       true},
      {closed,
       120,
       40,
       {"  Error: HTTP error: Connection closed without a reply —",
        "  the order may have been placed; check the orders table before sending again"},
       false},
      // 7 rows: the popup is cut to 7 rows and the message keeps one.
      {closed,
       80,
       7,
       {"  Error: HTTP … the order may have been placed; check the orders table…"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ": " << c.message);
    App app = popup_app();
    app.mode = Mode::OrderEntry;
    app.order_form.symbol = "AAPL";
    app.order_form.quantity = "5";
    app.order_form.price = "150.20";
    app.order_form.field = 3;
    app.order_form.message = c.message;
    Screen s(app, c.width, c.height);
    const Rect f = s.frame(" Order Entry ");
    ASSERT_FALSE(f.empty());
    auto inside = [&](std::uint16_t row) {
      std::string text = s.text(f.x + 1, f.y + 1 + row, f.width - 2);
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(inside(static_cast<std::uint16_t>(4 + i)), c.rows[i]);
      EXPECT_EQ(s.style(f.x + 3, f.y + 5 + i), st(Color::White, std::nullopt, true));
    }
    EXPECT_THAT(inside(0), StartsWith("  AAPL  no quote yet"));
    EXPECT_THAT(inside(2), StartsWith("  Symbol AAPL           Qty 5          Price 150.20"));
    EXPECT_THAT(inside(3), StartsWith("  Side  BUY | SELL "));
    EXPECT_EQ(s.cut.popup_message, c.handed_back ? c.message : "");
  }
}

// An order sent from Order Entry whose outcome the DXtrade server left open (a server or
// gateway error, an accepted reply too big to read) shows at 80x24 the cause on the message row
// and the warning whole on the row below; the order went out once.
TEST(PopupMessage, AnOrderTheServerMayHavePlacedSaysSoAt80x24) {
  struct Case {
    std::string name;
    fake::FakeReply reply;
    std::string cause;  // the message row as drawn
  };
  const Case cases[] = {
      // The URL gives way first, so the code and the start of the reply stay on the row.
      {"answered 503", fake::FakeReply{503, {}, "Service Unavailable"},
       "  Error: HTTP error: HTTP 503 from …/single: Service Unavailable —"},
      {"answered 504 by a gateway",
       fake::FakeReply{504, {}, "<html><head><title>504 Gateway Time-out</title></head></html>"},
       "  Error: HTTP error: HTTP 504 from …: <html><head><title>504 Gateway Time…"},
      {"answered 200 too big", fake::FakeReply{200, {}, std::string(kMaxReplyBodyBytes + 1, 'a')},
       "  Error: HTTP error: Reply too big (over 10485760 bytes) —"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeDxtrade server;
    server.route("POST", "/api/prospectiveMetrics/orders/single", fake::FakeReply{200, {}, "{}"});
    server.route("POST", "/api/orders/single", c.reply);
    App app = test::connected_app(std::make_shared<test::RecordingBroker>());
    app.broker = make_test_broker(server, "ACC-PAPER");
    app.mode = Mode::OrderEntry;
    app.order_form.symbol = "AAPL";
    app.order_form.quantity = "5";
    app.order_form.price = "150.20";
    testing::internal::CaptureStderr();
    test::press(app, ui::KeyCode::Enter);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);
    Screen s(app, 80, 24);
    const Rect f = s.frame(" Order Entry ");
    ASSERT_FALSE(f.empty()) << app.order_form.message;
    auto inside = [&](std::uint16_t row) {
      std::string text = s.text(f.x + 1, f.y + 1 + row, f.width - 2);
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    EXPECT_EQ(inside(4), c.cause) << app.order_form.message;
    EXPECT_EQ(inside(5),
              "  the order may have been placed; check the orders table before sending…");
  }
}

class SwitchAccountDrawing : public ::testing::Test {
 protected:
  SwitchAccountDrawing() { app_.mode = Mode::SwitchAccount; }
  App app_ = popup_app();
};

TEST_F(SwitchAccountDrawing, OneLinePerAccountWithMarksAndStyles) {
  app_.account_selection = 1;
  Screen s(app_, 120, 40);
  // Inner area: x 36..83, rows 17..21; the hint keeps the last row.
  EXPECT_EQ(s.text(36, 17, 48), "● ACC1 · Main · PAPER" + std::string(27, ' '));
  EXPECT_EQ(s.text(36, 18, 48), "  ACC2 · ACC2 · LIVE" + std::string(28, ' '));
  EXPECT_EQ(s.text(36, 19, 48), "  ACC3 · Third · LIVE" + std::string(27, ' '));
  EXPECT_EQ(s.text(36, 20, 48), std::string(48, ' '));
  EXPECT_EQ(s.text(36, 21, 48), " ↑↓:select  Enter:switch  Esc:cancel" + std::string(12, ' '));
  EXPECT_EQ(s.style(36, 17), st(Color::White, std::nullopt, true));  // current
  EXPECT_EQ(s.style(36, 18), st(Color::Black, Color::Cyan, true));   // selected
  EXPECT_EQ(s.style(55, 18), st(Color::Black, Color::Cyan, true));
  EXPECT_EQ(s.style(56, 18), ui::Style{});  // right of the text: default
  EXPECT_EQ(s.style(36, 19), kWhite);
  EXPECT_EQ(s.style(37, 21), kGray);
}

TEST_F(SwitchAccountDrawing, TheSelectionWinsOverTheCurrentAccountStyle) {
  app_.state.accounts.resize(2);
  app_.account_selection = 0;
  Screen s(app_, 120, 40);
  EXPECT_EQ(s.frame(" Switch Account ").height, 6);
  // Six rows high from row 17: the lines start at row 18.
  EXPECT_THAT(s.text(36, 18, 48), StartsWith("● ACC1"));
  EXPECT_EQ(s.style(36, 18), st(Color::Black, Color::Cyan, true));
  EXPECT_EQ(s.style(36, 19), kWhite);
}

TEST_F(SwitchAccountDrawing, AccountsBeyondTheScreenAreLeftOutAndTheHintStaysLast) {
  for (int i = 4; i <= 8; ++i)
    app_.state.accounts.push_back(account(fmt::format("ACC{}", i), std::nullopt, true));
  Screen s(app_, 60, 7);  // 7 rows: 5 inside, 4 accounts and the hint
  const Rect r = s.frame(" Switch Account ");
  ASSERT_EQ(r.height, 7);
  EXPECT_THAT(s.text(r.x + 1, 4, 48), StartsWith("  ACC4 · ACC4 · PAPER"));
  EXPECT_THAT(s.text(r.x + 1, 5, 48), StartsWith(" ↑↓:select"));
  for (std::uint16_t y = 0; y < 7; ++y) EXPECT_THAT(s.text(0, y, 60), Not(HasSubstr("ACC5")));
}

class ConfigDrawing : public ::testing::Test {
 protected:
  ConfigDrawing() {
    app_.mode = Mode::Configuration;
    ConfigForm& f = app_.config_form;
    f.url = "https://dx.example";
    f.username = "trader";
    f.password = "hunter22";
    f.gateway = "127.0.0.1:4002";
    f.client_id = "-5";
    f.account = "ACC1";
    f.debug_log = "~/kv.log";
  }
  // Line i of the popup at 120x40: inner area x 28..91 (64 columns), rows 13..24.
  std::string line(const Screen& s, int i) const { return s.text(28, 13 + i, 64); }
  App app_ = popup_app();
};

TEST_F(ConfigDrawing, DxTradeLinesWithAMaskedPassword) {
  app_.config_form.field = 2;
  Screen s(app_, 120, 40);
  const std::string pad42 = std::string(42, ' ');
  EXPECT_EQ(line(s, 0), std::string(64, ' '));
  EXPECT_THAT(line(s, 1), StartsWith("  Broker     dxTrade  |  IBKR    ←→/Space:toggle   "));
  EXPECT_EQ(line(s, 3), "  URL       https://dx.example" + std::string(34, ' '));
  EXPECT_EQ(line(s, 4), "  Username  trader▌" + std::string(45, ' '));
  EXPECT_EQ(line(s, 5), "  Password  ********" + std::string(44, ' '));
  EXPECT_EQ(line(s, 7), "  Account   ACC1" + std::string(38, ' ') + "  optional");
  EXPECT_THAT(line(s, 8), StartsWith("  Allow live No   |  Yes     "));
  EXPECT_EQ(line(s, 9), "  Debug log ~/kv.log" + std::string(34, ' ') + "  empty = ");
  EXPECT_EQ(line(s, 11), "  Tab:next field   Enter:save   Esc:cancel" + std::string(22, ' '));

  EXPECT_EQ(s.style(28, 16), kGray);     // label
  EXPECT_EQ(s.style(40, 16), kWhite);    // value
  EXPECT_EQ(s.style(70, 16), kWhite);    // its padding
  EXPECT_EQ(s.style(40, 17), kFocused);  // focused username
  EXPECT_EQ(s.style(46, 17), kFocused);  // cursor mark
  EXPECT_EQ(s.style(47, 17), ui::Style{});
  EXPECT_EQ(s.style(84, 20), kDark);  // "optional"
  EXPECT_EQ(s.style(30, 24), kGray);  // hint

  // Toggles: the choice Black on Cyan; the other DarkGray while its toggle is not focused.
  EXPECT_EQ(s.style(40, 14), st(Color::Black, Color::Cyan, true));  // " dxTrade "
  EXPECT_EQ(s.style(49, 14), kDark);                                // separator
  EXPECT_EQ(s.style(52, 14), kDark);                                // " IBKR "
  EXPECT_EQ(s.style(40, 21), st(Color::Black, Color::Cyan, true));  // " No  "
  EXPECT_EQ(s.style(48, 21), kDark);                                // " Yes "

  for (std::uint16_t y = 0; y < 40; ++y) EXPECT_THAT(s.text(0, y, 120), Not(HasSubstr("hunter")));
}

TEST_F(ConfigDrawing, TheFocusedToggleShowsItsOtherOptionInWhite) {
  app_.config_form.field = 7;
  app_.config_form.allow_live = true;
  Screen s(app_, 120, 40);
  EXPECT_EQ(s.style(40, 21), kWhite);                               // " No  "
  EXPECT_EQ(s.style(48, 21), st(Color::Black, Color::Cyan, true));  // " Yes "
  EXPECT_EQ(s.style(52, 14), kDark);                                // broker toggle not focused
}

TEST_F(ConfigDrawing, IbkrShowsGatewayAndClientIdAndNoPassword) {
  app_.config_form.broker_type = FormBrokerType::Ibkr;
  app_.config_form.field = 0;
  Screen s(app_, 120, 40);
  EXPECT_EQ(line(s, 3), "  Gateway   127.0.0.1:4002" + std::string(38, ' '));
  EXPECT_EQ(line(s, 4), "  Client ID -5" + std::string(50, ' '));
  EXPECT_EQ(line(s, 5), std::string(64, ' '));
  EXPECT_EQ(s.style(40, 14), kWhite);  // " dxTrade ": other option of the focused toggle
  EXPECT_EQ(s.style(52, 14), st(Color::Black, Color::Cyan, true));
}

TEST_F(ConfigDrawing, APasswordShowsOneStarPerByte) {
  app_.config_form.password = "äö€";  // 2 + 2 + 3 bytes
  app_.config_form.field = 3;
  Screen s(app_, 120, 40);
  EXPECT_EQ(line(s, 5), "  Password  *******▌" + std::string(44, ' '));
}

TEST_F(ConfigDrawing, TheMessageReplacesTheHint) {
  app_.config_form.message = "URL is required";
  Screen s(app_, 120, 40);
  EXPECT_EQ(line(s, 11), "  URL is required" + std::string(47, ' '));
  EXPECT_EQ(s.style(30, 24), st(Color::White, std::nullopt, true));
}

TEST(FormFieldText, FocusedValueCarriesTheCursorOtherwiseItIsPadded) {
  const ui::Style focused = kFocused, normal = kWhite;
  const ui::Span on = form_field_text(3, focused, normal, "abc", 3);
  EXPECT_EQ(on.text, "abc▌");
  EXPECT_EQ(on.style, focused);
  const ui::Span off = form_field_text(2, focused, normal, "é", 3);
  EXPECT_EQ(off.text, "é" + std::string(41, ' '));
  EXPECT_EQ(off.style, normal);
  const std::string long_value(50, 'x');
  EXPECT_EQ(form_field_text(0, focused, normal, long_value, 1).text, long_value);
}

}  // namespace
}  // namespace kv

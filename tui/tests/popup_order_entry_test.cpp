// The Order Entry popup's keys against an App with a scripted broker: opening with a prefill,
// editing the fields, and Enter with each check and the broker's answer.

#include "popup_order_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture_testlib.hpp"
#include "dxtrade/broker.hpp"
#include "fake_dxtrade.hpp"
#include "fake_dxtrade_world.hpp"
#include "popup_keys_testlib.hpp"
#include "popup_text.hpp"
#include "run_app.hpp"

namespace kv {
namespace {

using test::PlaceOrderCall;
using test::press;
using test::press_char;
using test::RecordingBroker;
using test::timed_order;
using test::type_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::KeyCode;
using ui::Modifiers;

Quote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last) {
  Quote q;
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.markPrice = 999.0;  // never used for the prefill
  return q;
}

Position position(std::string symbol) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = 10;
  return p;
}

class OrderEntry : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingBroker> broker_ = std::make_shared<RecordingBroker>();
  App app_ = test::connected_app(broker_);

  OrderEntry() { broker_->script->reply = R"({"orderId":"1"})"; }

  // The popup open on an empty form with the focus on `field`.
  void open_at(std::uint8_t field) {
    app_.order_form = OrderForm{};
    app_.order_form.field = field;
    app_.mode = Mode::OrderEntry;
  }
};

TEST_F(OrderEntry, OpenPrefillsFromTheSelectedPositionAndItsQuote) {
  struct Case {
    const char* name;
    OrderSide side;
    Quote quote;
    const char* price;
  };
  const Case cases[] = {
      {"buy takes the ask", OrderSide::Buy, quote(10.0, 10.5, 10.25), "10.50"},
      {"sell takes the bid", OrderSide::Sell, quote(10.0, 10.5, 10.25), "10.00"},
      {"buy without ask takes the last", OrderSide::Buy, quote(10.0, std::nullopt, 10.257),
       "10.257"},
      {"sell without bid takes the last", OrderSide::Sell, quote(std::nullopt, 10.5, 7), "7.00"},
      {"no price at all leaves it empty", OrderSide::Buy,
       quote(std::nullopt, std::nullopt, std::nullopt), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *broker_->calls = {};
    app_.state.positions = {position("AAPL"), position("MSFT")};
    app_.positions_view.select(1);
    app_.state.quotes["MSFT"] = c.quote;
    app_.order_form.message = "left over";
    app_.order_form.quantity = "5";
    app_.order_form.order_type = OrderKind::Market;
    app_.status_line = "kept";

    open_order_entry(app_, c.side);

    EXPECT_EQ(app_.mode, Mode::OrderEntry);
    EXPECT_EQ(app_.order_form.symbol, "MSFT");
    EXPECT_EQ(app_.order_form.price, c.price);
    EXPECT_EQ(app_.order_form.side, c.side);
    EXPECT_EQ(app_.order_form.field, 1);
    EXPECT_EQ(app_.order_form.quantity, "");
    EXPECT_EQ(app_.order_form.message, "");
    EXPECT_EQ(app_.order_form.order_type, OrderKind::Limit);
    EXPECT_EQ(app_.order_form.tif, OrderTif::Day);
    EXPECT_EQ(app_.status_line, "kept");
    EXPECT_THAT(broker_->calls->subscribed, ElementsAre(std::vector<std::string>{"MSFT"}));
  }
}

// A quote of four or five decimals fills the price with all of them, as the quote row shows it,
// and Enter sends that price.
TEST_F(OrderEntry, TheFilledPriceIsTheQuotesOwnAndGoesOutAsShown) {
  struct Case {
    const char* name;
    OrderSide side;
    Quote quote;
    const char* price;
    double sent;
  };
  const Case cases[] = {
      {"five decimals, buy at the ask", OrderSide::Buy, quote(1.08453, 1.08467, std::nullopt),
       "1.08467", 1.08467},
      {"five decimals, sell at the bid", OrderSide::Sell, quote(1.08453, 1.08467, std::nullopt),
       "1.08453", 1.08453},
      {"a sub-dollar stock", OrderSide::Buy, quote(std::nullopt, 0.0001, std::nullopt), "0.0001",
       0.0001},
      {"two decimals stay two", OrderSide::Buy, quote(150.1, 150.2, std::nullopt), "150.20", 150.2},
      {"binary noise is not a decimal", OrderSide::Buy,
       quote(std::nullopt, 1.0846700000000002, std::nullopt), "1.08467", 1.08467},
      {"beyond eight decimals, the eight shown", OrderSide::Buy,
       quote(std::nullopt, 0.123456789, std::nullopt), "0.12345679", 0.12345679},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *broker_->calls = {};
    app_.state.positions = {position("EURUSD")};
    app_.positions_view.select(0);
    app_.state.quotes["EURUSD"] = c.quote;
    open_order_entry(app_, c.side);
    EXPECT_EQ(app_.order_form.price, c.price);
    type_text(app_, U"1000");
    press(app_, KeyCode::Enter);
    ASSERT_EQ(broker_->calls->orders.size(), 1u);
    EXPECT_EQ(broker_->calls->orders[0].limit_price, c.sent);
    EXPECT_EQ(broker_->calls->orders[0].quantity, 1000);
  }
}

TEST_F(OrderEntry, OpenTakesTheSymbolOfTheSelectedOrderRowNewestFirst) {
  merge_orders(app_.order_table, {timed_order("c1", "OLD", "2024-01-01T10:00:00Z"),
                                  timed_order("c2", "NEW", "2024-01-02")});
  app_.focus = Focus::Orders;
  app_.orders_view.select(0);
  app_.active_symbol = "ACTIVE";
  open_order_entry(app_, OrderSide::Buy);
  EXPECT_EQ(app_.order_form.symbol, "NEW");
}

TEST_F(OrderEntry, OpenFallsBackToTheActiveSymbolThenToAnEmptyForm) {
  // A selection beyond the list and a position without symbol both fall back.
  app_.state.positions = {Position{}};
  app_.positions_view.select(0);
  app_.active_symbol = "TSLA";
  open_order_entry(app_, OrderSide::Sell);
  EXPECT_EQ(app_.order_form.symbol, "TSLA");
  EXPECT_EQ(app_.order_form.field, 1);

  *broker_->calls = {};
  app_.active_symbol.reset();
  open_order_entry(app_, OrderSide::Buy);
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.order_form.symbol, "");
  EXPECT_EQ(app_.order_form.field, 0);
  EXPECT_THAT(broker_->calls->subscribed, IsEmpty());
}

TEST_F(OrderEntry, OpenWhileNotConnectedOnlySaysSo) {
  app_.broker.reset();
  app_.order_form.symbol = "KEEP";
  open_order_entry(app_, OrderSide::Buy);
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.status_line, "Not connected — press c to connect");
  EXPECT_EQ(app_.order_form.symbol, "KEEP");
}

TEST_F(OrderEntry, TypingFollowsEachFieldsRules) {
  struct Case {
    std::uint8_t field;
    std::u32string typed;
    std::string symbol, quantity, price;
  };
  const Case cases[] = {
      // Only a to z change case; digits, signs and spaces stay as typed.
      {0, U"brk.b 1-x", "BRK.B 1-X", "", ""},
      {0, U"é", "é", "", ""},
      // Quantity and price take digits and points only; several points are kept while typing.
      {1, U"1a2.5 -+e3..", "", "12.53..", ""},
      {2, U"x9.9,9 ", "", "", "9.99"},
      // A toggle field takes no text.
      {3, U"abc1", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    open_at(c.field);
    type_text(app_, c.typed);
    EXPECT_EQ(app_.order_form.symbol, c.symbol);
    EXPECT_EQ(app_.order_form.quantity, c.quantity);
    EXPECT_EQ(app_.order_form.price, c.price);
    EXPECT_EQ(app_.mode, Mode::OrderEntry);
  }
}

TEST_F(OrderEntry, QAndOtherMainScreenLettersAreOrdinaryCharacters) {
  open_at(0);
  type_text(app_, U"qcd");
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.order_form.symbol, "QCD");
  EXPECT_EQ(broker_->calls->disconnects, 0);
}

TEST_F(OrderEntry, BackspaceRemovesOneCharacterOfTheFocusedTextField) {
  struct Case {
    std::uint8_t field;
    std::string symbol, quantity, price;
  };
  const Case cases[] = {
      {0, "AB", "12", "3.5"},   // symbol loses its "C"
      {1, "ABC", "1", "3.5"},   // quantity loses its "2"
      {2, "ABC", "12", "3."},   // price loses its "5"
      {3, "ABC", "12", "3.5"},  // toggles: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    open_at(c.field);
    app_.order_form.symbol = "ABC";
    app_.order_form.quantity = "12";
    app_.order_form.price = "3.5";
    press(app_, KeyCode::Backspace);
    EXPECT_EQ(app_.order_form.symbol, c.symbol);
    EXPECT_EQ(app_.order_form.quantity, c.quantity);
    EXPECT_EQ(app_.order_form.price, c.price);
  }
  // A character of several bytes goes whole; an empty field stays empty.
  open_at(0);
  app_.order_form.symbol = "AÉ";
  press(app_, KeyCode::Backspace);
  EXPECT_EQ(app_.order_form.symbol, "A");
  press(app_, KeyCode::Backspace);
  press(app_, KeyCode::Backspace);
  EXPECT_EQ(app_.order_form.symbol, "");
}

TEST_F(OrderEntry, TogglesFlipWithArrowsAndSpaceOnlyOnTheirOwnField) {
  open_at(3);
  press(app_, KeyCode::Right);
  EXPECT_EQ(app_.order_form.side, OrderSide::Sell);
  press(app_, KeyCode::Left);
  EXPECT_EQ(app_.order_form.side, OrderSide::Buy);
  press_char(app_, U' ');
  EXPECT_EQ(app_.order_form.side, OrderSide::Sell);

  app_.order_form.field = 4;
  press(app_, KeyCode::Left);
  EXPECT_EQ(app_.order_form.order_type, OrderKind::Market);
  app_.order_form.field = 5;
  press_char(app_, U' ');
  EXPECT_EQ(app_.order_form.tif, OrderTif::Gtc);
  EXPECT_EQ(app_.order_form.side, OrderSide::Sell);
  EXPECT_EQ(app_.order_form.order_type, OrderKind::Market);

  // On a text field the arrows flip nothing and a space is text.
  app_.order_form.field = 0;
  press(app_, KeyCode::Right);
  press_char(app_, U' ');
  EXPECT_EQ(app_.order_form.side, OrderSide::Sell);
  EXPECT_EQ(app_.order_form.order_type, OrderKind::Market);
  EXPECT_EQ(app_.order_form.tif, OrderTif::Gtc);
  EXPECT_EQ(app_.order_form.symbol, " ");
}

TEST_F(OrderEntry, TabCyclesForwardShiftTabBackwardAndOtherKeysMoveNothing) {
  open_at(0);
  std::vector<int> forward;
  for (int i = 0; i < 6; ++i) {
    press(app_, KeyCode::Tab);
    forward.push_back(app_.order_form.field);
  }
  EXPECT_THAT(forward, ElementsAre(1, 2, 3, 4, 5, 0));

  // Shift+Tab as a modifier, and as the back-tab key terminals send for it (decoded with Shift;
  // without it too).
  struct Back {
    KeyCode code;
    Modifiers mods;
  };
  const Back backs[] = {{KeyCode::Tab, Modifiers::Shift},
                        {KeyCode::BackTab, Modifiers::Shift},
                        {KeyCode::BackTab, Modifiers::None}};
  for (const Back& b : backs) {
    SCOPED_TRACE(static_cast<int>(b.code));
    open_at(0);
    std::vector<int> backward;
    for (int i = 0; i < 6; ++i) {
      press(app_, b.code, b.mods);
      backward.push_back(app_.order_form.field);
    }
    EXPECT_THAT(backward, ElementsAre(5, 4, 3, 2, 1, 0));
  }

  const KeyCode inert[] = {KeyCode::Up,     KeyCode::Down,     KeyCode::Home,   KeyCode::End,
                           KeyCode::PageUp, KeyCode::PageDown, KeyCode::Delete, KeyCode::Insert};
  app_.order_form.field = 2;
  app_.order_form.price = "1";
  for (KeyCode code : inert) press(app_, code, Modifiers::Shift);
  (void)dispatch_key(app_, ui::KeyEvent::function_key(5));
  EXPECT_EQ(app_.order_form.field, 2);
  EXPECT_EQ(app_.order_form.price, "1");
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
}

TEST_F(OrderEntry, LeavingTheSymbolFieldWithTabSubscribesToTheTypedSymbol) {
  open_at(0);
  press(app_, KeyCode::Tab);  // empty symbol: nothing to ask for
  EXPECT_THAT(broker_->calls->subscribed, IsEmpty());

  app_.order_form.field = 0;
  type_text(app_, U"nvda ");
  press(app_, KeyCode::Tab, Modifiers::Shift);
  EXPECT_EQ(app_.order_form.field, 5);
  EXPECT_THAT(broker_->calls->subscribed, ElementsAre(std::vector<std::string>{"NVDA "}));

  // Tab from another field asks for nothing; without a broker Tab still moves.
  press(app_, KeyCode::Tab);
  EXPECT_EQ(broker_->calls->subscribed.size(), 1u);

  // The back-tab key leaving the symbol field asks as well.
  app_.order_form.symbol = "AMD";
  press(app_, KeyCode::BackTab, Modifiers::Shift);
  EXPECT_EQ(app_.order_form.field, 5);
  EXPECT_THAT(broker_->calls->subscribed,
              ElementsAre(std::vector<std::string>{"NVDA "}, std::vector<std::string>{"AMD"}));

  app_.broker.reset();
  press(app_, KeyCode::Tab);
  EXPECT_EQ(app_.order_form.field, 0);
  press(app_, KeyCode::Tab);
  EXPECT_EQ(app_.order_form.field, 1);
}

TEST_F(OrderEntry, AnEmptyPriceIsFilledFromTheQuoteByKeysOnTheOtherFields) {
  app_.state.positions = {position("AAPL")};
  app_.positions_view.select(0);
  open_order_entry(app_, OrderSide::Buy);
  EXPECT_EQ(app_.order_form.price, "");  // no quote yet

  // A quote that arrives later fills the price at the next key, not by itself.
  app_.state.quotes["AAPL"] = quote(189.0, 189.5, 189.2);
  EXPECT_EQ(app_.order_form.price, "");
  type_text(app_, U"3");
  EXPECT_EQ(app_.order_form.price, "189.50");

  // Emptied on the price field it stays empty there, whatever key comes next; a key on another
  // field fills it again from the quote.
  app_.order_form.field = 2;
  for (int i = 0; i < 7; ++i) press(app_, KeyCode::Backspace);
  for (KeyCode code : {KeyCode::Left, KeyCode::Right, KeyCode::Up, KeyCode::Delete}) {
    press(app_, code);
  }
  press_char(app_, U'x');
  EXPECT_EQ(app_.order_form.price, "");
  app_.order_form.field = 3;
  press(app_, KeyCode::Right);
  EXPECT_EQ(app_.order_form.side, OrderSide::Sell);
  EXPECT_EQ(app_.order_form.price, "189.00");

  // Flipping the side keeps a filled price.
  press(app_, KeyCode::Left);
  EXPECT_EQ(app_.order_form.side, OrderSide::Buy);
  EXPECT_EQ(app_.order_form.price, "189.00");

  // Esc does not refill.
  app_.order_form.price = "";
  press(app_, KeyCode::Esc);
  EXPECT_EQ(app_.order_form.price, "");
}

// Clearing the prefilled price and typing a new one sends the typed price, not the typed digits
// appended to the quote; a price left empty is refused.
TEST_F(OrderEntry, ATypedPriceReplacesTheQuoteAndAnEmptyOneIsRefused) {
  app_.state.positions = {position("AAPL")};
  app_.positions_view.select(0);
  app_.state.quotes["AAPL"] = quote(410.2, 410.66, 410.5);
  open_order_entry(app_, OrderSide::Buy);
  ASSERT_EQ(app_.order_form.price, "410.66");
  type_text(app_, U"2");
  press(app_, KeyCode::Tab);
  ASSERT_EQ(app_.order_form.field, 2);
  for (int i = 0; i < 6; ++i) press(app_, KeyCode::Backspace);
  EXPECT_EQ(app_.order_form.price, "");

  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.order_form.message, "Enter valid price");
  EXPECT_EQ(app_.order_form.price, "");
  EXPECT_THAT(broker_->calls->orders, IsEmpty());

  type_text(app_, U"150");
  EXPECT_EQ(app_.order_form.price, "150");
  press(app_, KeyCode::Enter);
  EXPECT_THAT(broker_->calls->orders,
              ElementsAre(PlaceOrderCall{"AAPL", "BUY", "LIMIT", 2, 150.0, "DAY", std::nullopt,
                                         std::nullopt}));
}

// A new symbol typed while the price is empty brings its own quote's price.
TEST_F(OrderEntry, AnEmptyPriceIsFilledWhenTheSymbolChanges) {
  app_.state.positions = {position("AAPL")};
  app_.positions_view.select(0);
  app_.state.quotes["MSFT"] = quote(401.0, 402.25, 401.5);
  open_order_entry(app_, OrderSide::Buy);
  ASSERT_EQ(app_.order_form.price, "");  // no quote for AAPL
  press(app_, KeyCode::BackTab, Modifiers::Shift);
  ASSERT_EQ(app_.order_form.field, 0);
  for (int i = 0; i < 4; ++i) press(app_, KeyCode::Backspace);
  type_text(app_, U"msf");
  EXPECT_EQ(app_.order_form.price, "");
  type_text(app_, U"t");
  EXPECT_EQ(app_.order_form.price, "402.25");
}

// A price filled from one symbol's quote never goes out with another symbol: b on MSFT fills its
// ask, the trader types TSLA over it, Tab, a quantity and Enter.
TEST_F(OrderEntry, AFilledPriceGoesWithItsSymbolAndTheNewSymbolGetsItsOwn) {
  struct Case {
    const char* name;
    bool quote_before_typing;  // TSLA's quote is stored before the symbol is typed
    bool quote_after_tab;      // it arrives after Tab subscribed it
    std::optional<double> sent;
  };
  const Case cases[] = {
      {"quote already stored", true, false, 248.1},
      {"quote arrives after Tab", false, true, 248.1},
      {"no quote", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *broker_->calls = {};
    app_.state.quotes.clear();
    app_.state.positions = {position("MSFT")};
    app_.positions_view.select(0);
    app_.state.quotes["MSFT"] = quote(410.4, 410.52, 410.5);
    if (c.quote_before_typing) app_.state.quotes["TSLA"] = quote(248.0, 248.1, 248.05);
    open_order_entry(app_, OrderSide::Buy);
    ASSERT_EQ(app_.order_form.price, "410.52");

    press(app_, KeyCode::BackTab, Modifiers::Shift);
    ASSERT_EQ(app_.order_form.field, 0);
    for (int i = 0; i < 4; ++i) press(app_, KeyCode::Backspace);
    // The symbol being edited has no quote of its own: the MSFT price is gone at once.
    EXPECT_EQ(app_.order_form.price, "");
    type_text(app_, U"tsla");
    press(app_, KeyCode::Tab);
    EXPECT_THAT(broker_->calls->subscribed.back(), ElementsAre("TSLA"));
    if (c.quote_after_tab) app_.state.quotes["TSLA"] = quote(248.0, 248.1, 248.05);
    type_text(app_, U"2");
    press(app_, KeyCode::Enter);

    if (c.sent) {
      EXPECT_EQ(app_.order_form.price, "248.10");
      EXPECT_THAT(broker_->calls->orders,
                  ElementsAre(PlaceOrderCall{"TSLA", "BUY", "LIMIT", 2, c.sent, "DAY", std::nullopt,
                                             std::nullopt}));
    } else {
      EXPECT_EQ(app_.order_form.price, "");
      EXPECT_EQ(app_.order_form.message, "Enter valid price");
      EXPECT_THAT(broker_->calls->orders, IsEmpty());
    }
  }
}

// A price the trader typed, or edited from the quote's, is the trader's and survives a change of
// the symbol.
TEST_F(OrderEntry, ATypedPriceSurvivesASymbolChange) {
  struct Case {
    const char* name;
    std::u32string erase_then_type;  // on the price field: \b is one Backspace
    const char* price;
  };
  const Case cases[] = {
      {"typed anew", U"\b\b\b\b\b\b400", "400"},
      {"the quote's price edited", U"\b", "410.5"},
      {"the quote's price extended", U"1", "410.521"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *broker_->calls = {};
    app_.state.positions = {position("MSFT")};
    app_.positions_view.select(0);
    app_.state.quotes["MSFT"] = quote(410.4, 410.52, 410.5);
    app_.state.quotes["TSLA"] = quote(248.0, 248.1, 248.05);
    open_order_entry(app_, OrderSide::Buy);
    type_text(app_, U"2");
    press(app_, KeyCode::Tab);
    for (char32_t ch : c.erase_then_type) {
      if (ch == U'\b') {
        press(app_, KeyCode::Backspace);
      } else {
        press_char(app_, ch);
      }
    }
    ASSERT_EQ(app_.order_form.price, c.price);
    press(app_, KeyCode::BackTab, Modifiers::Shift);
    press(app_, KeyCode::BackTab, Modifiers::Shift);
    ASSERT_EQ(app_.order_form.field, 0);
    for (int i = 0; i < 4; ++i) press(app_, KeyCode::Backspace);
    type_text(app_, U"tsla");
    press(app_, KeyCode::Tab);
    press(app_, KeyCode::Enter);
    EXPECT_EQ(app_.order_form.price, c.price);
    ASSERT_EQ(broker_->calls->orders.size(), 1u);
    EXPECT_EQ(broker_->calls->orders[0].symbol, "TSLA");
    EXPECT_EQ(broker_->calls->orders[0].limit_price, parse_decimal(c.price));
  }
}

TEST_F(OrderEntry, EscClosesAndKeepsTheForm) {
  open_at(1);
  app_.order_form.symbol = "AAPL";
  app_.order_form.quantity = "7";
  press(app_, KeyCode::Esc);
  EXPECT_EQ(app_.mode, Mode::Main);
  EXPECT_EQ(app_.order_form.symbol, "AAPL");
  EXPECT_EQ(app_.order_form.quantity, "7");
  EXPECT_THAT(broker_->calls->orders, IsEmpty());
}

TEST_F(OrderEntry, EnterRefusesAnIncompleteFormWithoutSending) {
  struct Case {
    const char* symbol;
    const char* quantity;
    const char* price;
    OrderKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"", "1", "1", OrderKind::Limit, "Enter symbol"},
      {" \t ", "1", "1", OrderKind::Limit, "Enter symbol"},
      {"AAPL", "", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", ".", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "0", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "0.000", "1", OrderKind::Market, "Enter valid quantity"},
      {"AAPL", "1..2", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "1", "", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "1", "0", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "1", "1.2.3", OrderKind::Limit, "Enter valid price"},
      // From 2^53 up the number read may not be the one typed (1e20 went out as 2^63 - 1).
      {"AAPL", "99999999999999999999", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "9007199254740993", "1", OrderKind::Market, "Enter valid quantity"},
      {"AAPL", "1", "12345678901234567", OrderKind::Limit, "Enter valid price"},
      // More digits than a 64-bit float holds: the number read is not the one typed.
      {"AAPL", "1", "150.2000000000000001", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "1", "9007199254740991.4", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "1", "0.10000000000000000555", OrderKind::Limit, "Enter valid price"},
      {"AAPL", "9007199254740991.4", "1", OrderKind::Limit, "Enter valid quantity"},
      {"AAPL", "1.00000000000000001", "1", OrderKind::Market, "Enter valid quantity"},
      // The symbol is checked first, then the quantity, then the price.
      {"", "0", "", OrderKind::Limit, "Enter symbol"},
      {"AAPL", "x", "", OrderKind::Limit, "Enter valid quantity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbol << "|" << c.quantity << "|" << c.price);
    open_at(0);
    app_.order_form.symbol = c.symbol;
    app_.order_form.quantity = c.quantity;
    app_.order_form.price = c.price;
    app_.order_form.order_type = c.kind;
    press(app_, KeyCode::Enter);
    EXPECT_EQ(app_.order_form.message, c.message);
    EXPECT_EQ(app_.mode, Mode::OrderEntry);
  }
  EXPECT_THAT(broker_->calls->orders, IsEmpty());

  app_.broker.reset();
  app_.order_form = OrderForm{};
  app_.order_form.symbol = "AAPL";
  press(app_, KeyCode::Enter);
  EXPECT_EQ(app_.order_form.message, "Not connected");
}

TEST_F(OrderEntry, EnterSendsTheOrderAndStaysOpen) {
  struct Case {
    const char* symbol;
    const char* quantity;
    const char* price;
    OrderSide side;
    OrderKind kind;
    OrderTif tif;
    PlaceOrderCall sent;
  };
  const Case cases[] = {
      {"AAPL",
       "10",
       "189.50",
       OrderSide::Buy,
       OrderKind::Limit,
       OrderTif::Day,
       {"AAPL", "BUY", "LIMIT", 10, 189.5, "DAY", std::nullopt, std::nullopt}},
      // Surrounding blanks go, inner ones stay; letters typed otherwise are upper-cased now.
      {"  brk b ",
       " .5",
       "3.",
       OrderSide::Sell,
       OrderKind::Limit,
       OrderTif::Gtc,
       {"BRK B", "SELL", "LIMIT", 0.5, 3.0, "GTC", std::nullopt, std::nullopt}},
      // Upper-casing covers every script, not only ASCII: symbols on some venues are not Latin.
      {"łódź ա",
       "1",
       "2",
       OrderSide::Buy,
       OrderKind::Limit,
       OrderTif::Day,
       {"ŁÓDŹ Ա", "BUY", "LIMIT", 1, 2.0, "DAY", std::nullopt, std::nullopt}},
      // A market order sends no limit price and does not read the price text.
      {"MSFT",
       "2",
       "",
       OrderSide::Buy,
       OrderKind::Market,
       OrderTif::Day,
       {"MSFT", "BUY", "MARKET", 2, std::nullopt, "DAY", std::nullopt, std::nullopt}},
      {"MSFT",
       "2",
       "bad",
       OrderSide::Sell,
       OrderKind::Market,
       OrderTif::Gtc,
       {"MSFT", "SELL", "MARKET", 2, std::nullopt, "GTC", std::nullopt, std::nullopt}},
      // Zeros before the number and after its decimals are no digits of their own.
      {"EURUSD",
       "0100.0",
       "01.084670",
       OrderSide::Buy,
       OrderKind::Limit,
       OrderTif::Day,
       {"EURUSD", "BUY", "LIMIT", 100, 1.08467, "DAY", std::nullopt, std::nullopt}},
      // As many digits as the float holds: 17 significant ones.
      {"MSFT",
       "1",
       "0.30000000000000004",
       OrderSide::Buy,
       OrderKind::Limit,
       OrderTif::Day,
       {"MSFT", "BUY", "LIMIT", 1, 0.1 + 0.2, "DAY", std::nullopt, std::nullopt}},
      // The largest whole numbers a float still holds exactly go out as typed.
      {"MSFT",
       "9007199254740991",
       "9007199254740991",
       OrderSide::Buy,
       OrderKind::Limit,
       OrderTif::Day,
       {"MSFT", "BUY", "LIMIT", 9007199254740991.0, 9007199254740991.0, "DAY", std::nullopt,
        std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    *broker_->calls = {};
    open_at(2);
    app_.order_form.symbol = c.symbol;
    app_.order_form.quantity = c.quantity;
    app_.order_form.price = c.price;
    app_.order_form.side = c.side;
    app_.order_form.order_type = c.kind;
    app_.order_form.tif = c.tif;
    app_.status_line = "untouched";
    press(app_, KeyCode::Enter);
    EXPECT_THAT(broker_->calls->orders, ElementsAre(c.sent));
    EXPECT_EQ(app_.order_form.message, "Sent: {\"orderId\":\"1\"}");
    EXPECT_EQ(app_.mode, Mode::OrderEntry);
    EXPECT_EQ(app_.order_form.symbol, c.symbol);
    EXPECT_EQ(app_.order_form.quantity, c.quantity);
    EXPECT_EQ(app_.status_line, "untouched");
  }
}

// The price the popup filled in from the quote stays in the form when the type flips to MARKET,
// but a market order carries no limit price.
TEST_F(OrderEntry, AMarketOrderSendsNoPriceEvenWithAPrefilledOne) {
  app_.state.positions = {position("MSFT")};
  app_.positions_view.select(0);
  app_.state.quotes["MSFT"] = quote(10.0, 10.5, 10.25);
  open_order_entry(app_, OrderSide::Buy);
  ASSERT_EQ(app_.order_form.price, "10.50");
  type_text(app_, U"3");
  for (int i = 0; i < 3; ++i) press(app_, KeyCode::Tab);  // quantity -> price -> side -> type
  press_char(app_, U' ');
  ASSERT_EQ(app_.order_form.order_type, OrderKind::Market);
  EXPECT_EQ(app_.order_form.price, "10.50");
  press(app_, KeyCode::Enter);
  EXPECT_THAT(broker_->calls->orders,
              ElementsAre(PlaceOrderCall{"MSFT", "BUY", "MARKET", 3, std::nullopt, "DAY",
                                         std::nullopt, std::nullopt}));
}

TEST_F(OrderEntry, EveryEnterSendsAgainAndABrokerErrorIsShownInTheForm) {
  open_at(1);
  app_.order_form.symbol = "AAPL";
  app_.order_form.quantity = "1";
  app_.order_form.price = "100";
  press(app_, KeyCode::Enter);
  press(app_, KeyCode::Enter);
  EXPECT_EQ(broker_->calls->orders.size(), 2u);

  broker_->script->place_error = CoreError::Http("400 Bad Request: rejected");
  press(app_, KeyCode::Enter);
  EXPECT_EQ(broker_->calls->orders.size(), 3u);
  EXPECT_EQ(app_.order_form.message, "Error: HTTP error: 400 Bad Request: rejected");
  EXPECT_EQ(app_.mode, Mode::OrderEntry);
  EXPECT_EQ(app_.status_line, "");
}

// Enter against the DXtrade connector and a loopback platform: only a reply that can be an order's
// reads "Sent"; a redirect or a web page says what came back instead, and an order that got no
// reply may have been placed, which the trader must check before sending it again. Each order
// reaches the platform once.
TEST(OrderEntryOnDxtrade, OnlyAnOrderReplyReadsSent) {
  using fake::FakeReply;
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;  // none: the platform books the order and the reply is lost
    std::string message;
  };
  FakeReply stalled;
  stalled.stall = true;
  const Case cases[] = {
      {"redirect", FakeReply{302, {{"Location", "/"}}, ""},
       "Error: HTTP error: HTTP 302 redirect to / (not followed)"},
      {"login page", FakeReply{200, {{"Content-Type", "text/html"}}, "<!DOCTYPE html>\n<p>Sign in"},
       "Error: HTTP error: Unexpected reply: <!DOCTYPE html> <p>Sign in"},
      {"JSON", FakeReply{200, {{"Content-Type", "application/json"}}, R"({"orderId":5001})"},
       R"(Sent: {"orderId":5001})"},
      {"plain text", FakeReply{200, {}, "accepted"}, "Sent: accepted"},
      {"booked, connection closed without a reply", std::nullopt,
       "Error: HTTP error: Connection closed without a reply — the order may have been placed; "
       "check the orders table before sending again"},
      {"no reply within the limit", stalled,
       "Error: HTTP error: No reply within 1 s — the order may have been placed; check the orders "
       "table before sending again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeDxtrade server;
    fake::WorldSettings platform;
    platform.lose_order_reply = true;
    platform.push_orders_back = false;  // no push session here
    fake::FakeDxtradeWorld world(server, platform);
    server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{}"});
    if (c.reply) server.route("POST", "/api/orders/single", *c.reply);
    server.route("GET", "/", FakeReply{200, {}, "<html>landing</html>"});
    App app = test::connected_app(std::make_shared<RecordingBroker>());
    auto agent = std::make_unique<HttpAgent>();
    HttpAgent& transport = *agent;
    app.broker = std::make_shared<DxTradeBroker>(server.base_url(), std::move(agent), "csrf",
                                                 "0f8fad5b-d9cb-469f-a165-70867728950e",
                                                 CookieJar{}, "ACC-1", std::nullopt);
    transport.set_request_timeout(std::chrono::seconds(1));  // the time-out case ends sooner
    app.order_form = OrderForm{};
    app.order_form.symbol = "AAPL";
    app.order_form.quantity = "1";
    app.order_form.price = "150";
    app.mode = Mode::OrderEntry;
    testing::internal::CaptureStderr();  // the connector's "[order]" lines
    press(app, KeyCode::Enter);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.order_form.message, c.message);
    EXPECT_TRUE(server.requests_to("/").empty()) << "a redirect was followed";
    EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);
    EXPECT_EQ(world.orders_placed(), c.reply ? 0 : 1);
  }
}

// A paste is text for the focused field: a line break in it is no Enter (nothing goes out on a
// form Enter would send as soon as the first pasted character is in), and each character goes in
// under the field's rules. Enter pressed afterwards sends what the field shows.
TEST_F(OrderEntry, APasteFillsTheFocusedFieldAndNeverSends) {
  struct Case {
    const char* name;
    std::uint8_t field;
    std::string OrderForm::*text;
    std::u32string pasted;
    std::string shown;
  };
  const Case cases[] = {
      {"quantity, carriage return", 1, &OrderForm::quantity, U"5\r7", "57"},
      {"quantity, line feed", 1, &OrderForm::quantity, U"5\n7", "57"},
      {"quantity keeps digits and points", 1, &OrderForm::quantity, U"1 a,.5\t\x1b", "1.5"},
      {"symbol, carriage return", 0, &OrderForm::symbol, U"AAPL\r", "AAPL"},
      {"symbol in upper case", 0, &OrderForm::symbol, U"msft\r\n", "MSFT"},
      {"price", 2, &OrderForm::price, U"12.5\r", "12.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *broker_->calls = {};
    open_at(c.field);
    app_.order_form.symbol = "AAPL";
    app_.order_form.quantity = "5";
    app_.order_form.price = "10";
    app_.order_form.*c.text = "";

    dispatch_paste(app_, c.pasted);

    EXPECT_EQ(app_.order_form.*c.text, c.shown);
    EXPECT_THAT(broker_->calls->log, IsEmpty());
    EXPECT_EQ(app_.order_form.message, "");
    EXPECT_EQ(app_.order_form.field, c.field);
    EXPECT_EQ(app_.mode, Mode::OrderEntry);

    press(app_, KeyCode::Enter);
    ASSERT_EQ(broker_->calls->orders.size(), 1u);
    const PlaceOrderCall& sent = broker_->calls->orders[0];
    EXPECT_EQ(sent.symbol, app_.order_form.symbol);
    EXPECT_EQ(sent.quantity, std::stod(app_.order_form.quantity));
    EXPECT_EQ(sent.limit_price, std::stod(app_.order_form.price));
  }
}

// A pasted symbol is a changed symbol as a typed one is: the price is filled from its quote.
// A paste on a toggle flips nothing, not even with a space in it.
TEST_F(OrderEntry, APastedSymbolFillsThePriceAndAPasteOnAToggleDoesNothing) {
  app_.state.quotes["MSFT"] = quote(20.0, 20.25, 20.1);
  open_at(0);
  dispatch_paste(app_, U"msft\r");
  EXPECT_EQ(app_.order_form.symbol, "MSFT");
  EXPECT_EQ(app_.order_form.price, "20.25");

  for (std::uint8_t field : {3, 4, 5}) {
    open_at(field);
    dispatch_paste(app_, U" \r \x1b 5");
    EXPECT_EQ(app_.order_form.side, OrderSide::Buy);
    EXPECT_EQ(app_.order_form.order_type, OrderKind::Limit);
    EXPECT_EQ(app_.order_form.tif, OrderTif::Day);
    EXPECT_EQ(app_.order_form.quantity, "");
    EXPECT_EQ(app_.order_form.message, "");
    EXPECT_EQ(app_.mode, Mode::OrderEntry);
  }
  EXPECT_THAT(broker_->calls->orders, IsEmpty());
}

using KeyKinds = OrderEntry;

// Only presses act: a release or a repeat of a key that would quit, open, close or type changes
// nothing in any mode.
TEST_F(KeyKinds, ReleasesAndRepeatsAreDroppedInEveryMode) {
  struct Case {
    Mode mode;
    ui::KeyEvent key;
  };
  const Case cases[] = {
      {Mode::Main, ui::KeyEvent::character(U'q')},
      {Mode::Main, ui::KeyEvent::character(U'b')},
      {Mode::OrderEntry, ui::KeyEvent::key(KeyCode::Esc)},
      {Mode::OrderEntry, ui::KeyEvent::character(U'7')},
      {Mode::SwitchAccount, ui::KeyEvent::key(KeyCode::Esc)},
      {Mode::Configuration, ui::KeyEvent::key(KeyCode::Esc)},
  };
  for (const Case& c : cases) {
    for (ui::KeyKind kind : {ui::KeyKind::Release, ui::KeyKind::Repeat}) {
      open_at(1);
      app_.mode = c.mode;
      app_.status_line = "kept";
      ui::KeyEvent key = c.key;
      key.kind = kind;
      EXPECT_FALSE(dispatch_key(app_, key));
      EXPECT_EQ(app_.mode, c.mode);
      EXPECT_EQ(app_.order_form.quantity, "");
      EXPECT_EQ(app_.status_line, "kept");
    }
    // The same key pressed does act, so the cases above would show a handled release.
    open_at(1);
    app_.mode = c.mode;
    const bool quit = dispatch_key(app_, c.key);
    EXPECT_TRUE(quit || app_.mode != c.mode || !app_.order_form.quantity.empty());
  }
}

}  // namespace
}  // namespace kv

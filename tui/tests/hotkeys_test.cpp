// Hotkeys: the key-text grammar, matching with the Shift rule, the limit price, and the four
// actions against a RecordingBroker, reached through the main-screen key handler.

#include "hotkeys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "app_fixture_testlib.hpp"
#include "debug_log.hpp"
#include "main_keys.hpp"
#include "process_testlib.hpp"
#include "render_format.hpp"
#include "selection.hpp"

namespace kv {
namespace {

using test::ConnectedApp;
using test::position;
using test::quote;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::KeyCode;
using ui::KeyEvent;
using ui::Modifiers;

constexpr Modifiers kNone = Modifiers::None;
constexpr Modifiers kShift = Modifiers::Shift;
constexpr Modifiers kCtrl = Modifiers::Control;
constexpr Modifiers kAlt = Modifiers::Alt;

// `ch` builds a character key event and `key` builds a named-key event. Both use no modifiers
// unless one is given.
KeyEvent ch(char32_t c, Modifiers m = kNone) { return KeyEvent::character(c, m); }
KeyEvent key(KeyCode k, Modifiers m = kNone) { return KeyEvent::key(k, m); }

TEST(ParseHotkey, Grammar) {
  struct Case {
    std::string text;
    std::optional<HotkeyChord> chord;
  };
  // A character chord carries its code point. A named chord carries 0 as its character, so
  // equality compares the key code and modifiers only.
  auto chr = [](char32_t c, Modifiers m = kNone) { return HotkeyChord{KeyCode::Char, c, m}; };
  auto named = [](KeyCode k, Modifiers m = kNone) { return HotkeyChord{k, 0, m}; };
  // As the cases show, the text splits at every "+". The last piece is the key and the pieces
  // before it are modifier words. Only "Shift", "Ctrl" and "Alt" count, in any order, and any
  // other word such as "Cmd" or "shift" is dropped. An empty key piece gives nullopt. "Space" and
  // " " both mean the space character. Named keys are case-sensitive, and keys outside the listed
  // set, such as "F1", "Home" or "é", give nullopt.
  const Case cases[] = {
      {"C", chr(U'C')},
      {"c", chr(U'c')},
      {"Shift+C", chr(U'C', kShift)},
      {"Ctrl+Alt+Shift+x", chr(U'x', kCtrl | kAlt | kShift)},
      {"Alt+Ctrl+1", chr(U'1', kCtrl | kAlt)},
      {"shift+C", chr(U'C')},  // modifier words are case-sensitive; unknown ones add nothing
      {"Cmd+Shift+C", chr(U'C', kShift)},
      {"+C", chr(U'C')},
      {"Shift++", std::nullopt},  // split at every "+": the key name is empty
      {"+", std::nullopt},
      {"", std::nullopt},
      {"Space", chr(U' ')},
      {" ", chr(U' ')},
      {"Ctrl+Space", chr(U' ', kCtrl)},
      {"Enter", named(KeyCode::Enter)},
      {"Esc", named(KeyCode::Esc)},
      {"Tab", named(KeyCode::Tab)},
      {"Backspace", named(KeyCode::Backspace)},
      {"Alt+Up", named(KeyCode::Up, kAlt)},
      {"Down", named(KeyCode::Down)},
      {"Left", named(KeyCode::Left)},
      {"Shift+Right", named(KeyCode::Right, kShift)},
      {"space", std::nullopt},
      {"enter", std::nullopt},
      {"F1", std::nullopt},
      {"Home", std::nullopt},
      {"é", std::nullopt},
      {"Alt+é", std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the key text, so a failure in the loop says which case broke.
    SCOPED_TRACE("key text '" + c.text + "'");
    EXPECT_EQ(parse_hotkey(c.text), c.chord);
  }
}

TEST(FindHotkey, ShiftRuleAndExactModifiers) {
  struct Case {
    std::string binding;
    KeyEvent event;
    bool matches;
  };
  // A binding with Shift matches its character whether or not the event reports Shift. A binding
  // without Shift does not match an event that reports Shift: "!" fails against Shift+"!". The
  // other modifiers must match exactly, so "Alt+1" fails with Ctrl added. Case is never folded, so
  // "Shift+C" never matches 'c'. "shift+C" parses as a plain C. "Enter" matches the Enter key
  // only, not a '\r' character, and an unparsable binding matches nothing.
  const Case cases[] = {
      {"Shift+C", ch(U'C', kShift), true},
      {"Shift+C", ch(U'C'), true},
      {"Shift+C", ch(U'c'), false},
      {"Shift+C", ch(U'c', kShift), false},
      {"!", ch(U'!'), true},
      {"!", ch(U'!', kShift), false},
      {"Shift+!", ch(U'!', kShift), true},
      {"Shift+!", ch(U'!'), true},
      {"Alt+1", ch(U'1', kAlt), true},
      {"Alt+1", ch(U'1', kAlt | kShift), false},
      {"Alt+1", ch(U'1'), false},
      {"Alt+1", ch(U'1', kCtrl | kAlt), false},
      {"Alt+Shift+1", ch(U'1', kAlt), true},
      {"Ctrl+e", ch(U'e', kCtrl), true},
      {"Ctrl+e", ch(U'e'), false},
      {"shift+C", ch(U'C'), true},
      {"shift+C", ch(U'C', kShift), false},
      {"Space", ch(U' '), true},
      {" ", ch(U' '), true},
      {"space", ch(U' '), false},
      {"Enter", key(KeyCode::Enter), true},
      {"Enter", ch(U'\r'), false},
      {"Left", key(KeyCode::Right), false},
      {"F1", KeyEvent::function_key(1), false},
      {"Home", key(KeyCode::Home), false},
      {"é", ch(U'é'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("binding '" + c.binding + "'");
    // Each case is a one-binding list. The action and numbers play no part in matching, so only
    // whether a pointer comes back is checked.
    const std::vector<HotkeyBinding> bindings{{c.binding, "limit_buy", 1.0, std::nullopt}};
    EXPECT_EQ(find_hotkey(bindings, c.event) != nullptr, c.matches);
  }
}

TEST(FindHotkey, FirstBindingInListOrderWins) {
  // "Bad+" has an empty key piece, so it never parses. The search passes over it rather than
  // stopping there.
  const std::vector<HotkeyBinding> bindings{
      {"Bad+", "close_position", std::nullopt, std::nullopt},
      {"Shift+B", "limit_buy", 1.0, std::nullopt},
      {"Shift+B", "limit_sell", 2.0, std::nullopt},
      {"B", "close_half", std::nullopt, std::nullopt},
  };
  // Two bindings share Shift+B, and the earlier one is returned. The check compares addresses, so
  // the result points into the given list.
  EXPECT_EQ(find_hotkey(bindings, ch(U'B', kShift)), &bindings[1]);
  // A plain 'B' also reaches the Shift+B entry through the Shift rule. That entry comes before the
  // plain "B" binding, so the plain binding is never returned here.
  EXPECT_EQ(find_hotkey(bindings, ch(U'B')), &bindings[1]);
  EXPECT_EQ(find_hotkey(bindings, ch(U'Z')), nullptr);
  EXPECT_EQ(find_hotkey({}, ch(U'B')), nullptr);
}

TEST(HotkeyPrice, AskOrBidElseLastPlusOffset) {
  ConnectedApp t;
  App& app = t.app;
  // The cases show the order bid, ask, last: FULL buys at 21 and sells at 20. A quote with neither
  // bid nor ask falls back to its last price.
  app.state.quotes["FULL"] = quote("FULL", 20.0, 21.0, 20.5);
  app.state.quotes["LAST"] = quote("LAST", std::nullopt, std::nullopt, 10.0);
  app.state.quotes["NONE"] = quote("NONE", std::nullopt, std::nullopt, std::nullopt);
  // A mark price alone gives no price: NONE still yields nullopt.
  app.state.quotes["NONE"].markPrice = 9.0;  // never used
  app.state.quotes["MSFT"] = quote("MSFT", 0.1, 190.43, std::nullopt);
  struct Case {
    std::string symbol;
    bool buy;
    std::optional<double> offset;
    std::optional<double> price;
  };
  // The sums are the decimals they stand for (190.43 + 0.05 is 190.48000000000002 in binary).
  const Case cases[] = {
      {"FULL", true, std::nullopt, 21.0},
      {"FULL", false, std::nullopt, 20.0},
      {"FULL", false, 0.05, 20.05},
      {"FULL", true, -0.5, 20.5},
      {"LAST", true, 0.05, 10.05},
      {"LAST", false, std::nullopt, 10.0},
      {"MSFT", true, 0.05, 190.48},
      {"MSFT", false, 0.2, 0.3},
      {"MSFT", true, -0.05, 190.38},
      {"NONE", true, std::nullopt, std::nullopt},
      {"full", true, std::nullopt, std::nullopt},
      {"MISSING", false, 1.0, std::nullopt},
  };
  // Worked cases: FULL buy with -0.5 gives 21 - 0.5 = 20.5. MSFT sell with 0.2 gives 0.1 + 0.2 =
  // 0.3. Symbols are looked up case-sensitively, so "full" finds no quote. A symbol with no quote
  // gives nullopt whatever the offset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol + (c.buy ? " buy" : " sell"));
    EXPECT_EQ(hotkey_price(app, c.symbol, c.buy, c.offset), c.price);
  }
}

// One hotkey press on a connected App: the broker calls made and the status text shown.
TEST(HotkeyActions, OrdersAndTexts) {
  struct Case {
    std::string name;
    HotkeyBinding binding;
    std::vector<Position> positions;
    std::vector<std::string> calls;
    std::string status;
  };
  // With no quantity a binding sends 1, and with no offset it sends the quote as it is, here the
  // ask 101.25.
  const HotkeyBinding buy{"Shift+B", "limit_buy", std::nullopt, std::nullopt};
  // The quantity 2.7 goes out unchanged. The price is the bid plus the offset: 100 + 0.05 =
  // 100.05.
  const HotkeyBinding sell2{"Shift+B", "limit_sell", 2.7, 0.05};
  const HotkeyBinding half{"Shift+B", "close_half", 99.0, 5.0};  // close actions ignore both
  const HotkeyBinding close{"Shift+B", "close_position", std::nullopt, std::nullopt};
  // As the expected calls show, close_half sells half of a long position at the bid and buys half
  // of a short one at the ask. Half of 1 stays 1. close_position matches the position by symbol
  // even at quantity 0. It passes the position's third argument as the code, or its fourth when
  // the third is absent, and an empty code when neither is set. An action name is compared
  // exactly, so a trailing space makes it unknown.
  const Case cases[] = {
      {"buy at the ask, quantity 1",
       buy,
       {},
       {"place_order(AAPL, BUY, LIMIT, 1, 101.25, DAY, -, -)"},
       "Buy AAPL ×1 @ 101.25 → ok"},
      {"sell at bid plus offset, whole quantity cut",
       sell2,
       {},
       {"place_order(AAPL, SELL, LIMIT, 2.7, 100.05, DAY, -, -)"},
       "Sell AAPL ×2.7 @ 100.05 → ok"},
      {"a fractional quantity passed unchanged",
       {"Shift+B", "limit_buy", 0.5, std::nullopt},
       {},
       {"place_order(AAPL, BUY, LIMIT, 0.5, 101.25, DAY, -, -)"},
       "Buy AAPL ×0.5 @ 101.25 → ok"},
      {"half of a long position",
       half,
       {position("AAPL", 3)},
       {"place_order(AAPL, SELL, LIMIT, 1.5, 100, DAY, -, -)"},
       "Close ½ AAPL ×1.5 @ 100.00 → ok"},
      {"half of a short position buys at the ask",
       half,
       {position("AAPL", -3)},
       {"place_order(AAPL, BUY, LIMIT, 1.5, 101.25, DAY, -, -)"},
       "Close ½ AAPL ×1.5 @ 101.25 → ok"},
      {"half of one is one",
       half,
       {position("AAPL", 1)},
       {"place_order(AAPL, SELL, LIMIT, 1, 100, DAY, -, -)"},
       "Close ½ AAPL ×1 @ 100.00 → ok"},
      {"half of -5",
       half,
       {position("AAPL", -5)},
       {"place_order(AAPL, BUY, LIMIT, 2.5, 101.25, DAY, -, -)"},
       "Close ½ AAPL ×2.5 @ 101.25 → ok"},
      {"the symbol's position, of quantity 0 as well",
       close,
       {position("MSFT", 1, "U0"), position("AAPL", 0, "U1")},
       {"close_position(U1, AAPL)"},
       "Closing AAPL"},
      {"close by the key's code",
       close,
       {position("AAPL", 4, std::nullopt, "PC")},
       {"close_position(PC, AAPL)"},
       "Closing AAPL"},
      {"close with no code",
       close,
       {position("AAPL", 4)},
       {"close_position(, AAPL)"},
       "Closing AAPL"},
      {"no position to halve", half, {position("MSFT", 3)}, {}, "No open position in AAPL"},
      {"no position to close", close, {}, {}, "No open position in AAPL"},
      {"unknown action",
       {"Shift+B", "limit_buy ", 1.0, std::nullopt},
       {},
       {},
       "Unknown hotkey action: limit_buy "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh ConnectedApp, so broker calls and status text from one case cannot
    // carry into the next.
    ConnectedApp t;
    App& app = t.app;
    app.config.hotkeys = {c.binding};
    app.state.positions = c.positions;
    app.state.quotes["AAPL"] = quote("AAPL", 100.0, 101.25, 100.5);
    // The active symbol decides which symbol the hotkey trades and whose position it closes.
    app.active_symbol = "AAPL";
    EXPECT_FALSE(handle_main_key(app, ch(U'B', kShift)));
    EXPECT_EQ(t.calls().log, c.calls);
    EXPECT_EQ(app.status_line, c.status);
  }
}

// Half the position, at least 1, but never more than the position: a lot of 0.05 or a short of
// 0.3 closes whole rather than turning into a position the other way. Nothing to halve sends
// nothing. Sent, logged and shown as the same decimal.
TEST(HotkeyActions, CloseHalfNeverTradesMoreThanThePosition) {
  const std::string dir = test::make_temp_dir();
  // One debug log stays open for every case below. Its whole content is compared once after the
  // loop.
  open_debug_log(dir + "/debug.log");
  struct Case {
    std::optional<double> held;
    std::vector<std::string> calls;
    std::string status;
    std::string logged;
  };
  // Worked cases: 0.05 halves to 0.025. The minimum of 1 would raise that to 1, but the position's
  // 0.05 caps it, so 0.05 goes out. 1.5 halves to 0.75 and is raised to 1. 3 halves to 1.5, and -2
  // buys back 1 at the ask. Zero, minus zero, an absent quantity and NaN send nothing and log
  // nothing.
  const Case cases[] = {
      {0.05,
       {"place_order(EURUSD, SELL, LIMIT, 0.05, 1.08453, DAY, -, -)"},
       "Close ½ EURUSD ×0.05 @ 1.08453 → ok",
       "hotkey close_half EURUSD x0.05 @ 1.08453\n"},
      {0.5,
       {"place_order(EURUSD, SELL, LIMIT, 0.5, 1.08453, DAY, -, -)"},
       "Close ½ EURUSD ×0.5 @ 1.08453 → ok",
       "hotkey close_half EURUSD x0.5 @ 1.08453\n"},
      {-0.3,
       {"place_order(EURUSD, BUY, LIMIT, 0.3, 1.08467, DAY, -, -)"},
       "Close ½ EURUSD ×0.3 @ 1.08467 → ok",
       "hotkey close_half EURUSD x0.3 @ 1.08467\n"},
      {1.0,
       {"place_order(EURUSD, SELL, LIMIT, 1, 1.08453, DAY, -, -)"},
       "Close ½ EURUSD ×1 @ 1.08453 → ok",
       "hotkey close_half EURUSD x1 @ 1.08453\n"},
      {1.5,
       {"place_order(EURUSD, SELL, LIMIT, 1, 1.08453, DAY, -, -)"},
       "Close ½ EURUSD ×1 @ 1.08453 → ok",
       "hotkey close_half EURUSD x1 @ 1.08453\n"},
      {3.0,
       {"place_order(EURUSD, SELL, LIMIT, 1.5, 1.08453, DAY, -, -)"},
       "Close ½ EURUSD ×1.5 @ 1.08453 → ok",
       "hotkey close_half EURUSD x1.5 @ 1.08453\n"},
      {101.0,
       {"place_order(EURUSD, SELL, LIMIT, 50.5, 1.08453, DAY, -, -)"},
       "Close ½ EURUSD ×50.5 @ 1.08453 → ok",
       "hotkey close_half EURUSD x50.5 @ 1.08453\n"},
      {-2.0,
       {"place_order(EURUSD, BUY, LIMIT, 1, 1.08467, DAY, -, -)"},
       "Close ½ EURUSD ×1 @ 1.08467 → ok",
       "hotkey close_half EURUSD x1 @ 1.08467\n"},
      {0.0, {}, "Close ½ EURUSD — the position's quantity is 0", ""},
      {-0.0, {}, "Close ½ EURUSD — the position's quantity is 0", ""},
      {std::nullopt, {}, "Close ½ EURUSD — the position has no quantity", ""},
      // Its size unknown, no order can be kept within it.
      {std::nan(""), {}, "Invalid quantity NaN for EURUSD", ""},
  };
  // Expected log lines are collected case by case. Cases that send nothing add an empty string.
  std::string logged;
  for (const Case& c : cases) {
    // The held amount is formatted as text for the trace. An absent quantity is shown as "absent".
    SCOPED_TRACE(c.held ? plain_number(*c.held) : "absent");
    ConnectedApp t;
    App& app = t.app;
    app.config.hotkeys = {{"Shift+C", "close_half", std::nullopt, std::nullopt}};
    app.state.positions = {position("EURUSD", c.held, "u-e1")};
    app.state.quotes["EURUSD"] = quote("EURUSD", 1.08453, 1.08467, std::nullopt);
    app.active_symbol = "EURUSD";
    handle_main_key(app, ch(U'C', kShift));
    EXPECT_EQ(t.calls().log, c.calls);
    EXPECT_EQ(app.status_line, c.status);
    logged += c.logged;
  }
  // One compare checks that only orders that went out left a line, in press order.
  EXPECT_EQ(test::read_file(dir + "/debug.log"), logged);
}

TEST(HotkeyActions, BrokerFailuresShowTheErrorText) {
  struct Case {
    std::string action;
    std::string status;
  };
  // Whatever the action, the first word of the status names it, followed by " error: " and the
  // broker's error text. close_half reports through "Close ½ error" even though it goes out as an
  // order.
  const Case cases[] = {
      {"limit_buy", "Buy error: HTTP error: 400 Bad Request"},
      {"limit_sell", "Sell error: HTTP error: 400 Bad Request"},
      {"close_half", "Close ½ error: HTTP error: 400 Bad Request"},
      {"close_position", "Close error: HTTP error: 400 Bad Request"},
  };
  for (const Case& c : cases) {
    ConnectedApp t;
    App& app = t.app;
    app.config.hotkeys = {{"Ctrl+e", c.action, std::nullopt, std::nullopt}};
    app.state.positions = {position("AAPL", 2)};
    app.state.quotes["AAPL"] = quote("AAPL", 100.0, 101.0, std::nullopt);
    app.active_symbol = "AAPL";
    // Both errors are set so that whichever call the action makes fails.
    t.script().place_error = CoreError::Http("400 Bad Request");
    t.script().close_error = CoreError::Http("400 Bad Request");
    handle_main_key(app, ch(U'e', kCtrl));
    // Exactly one call is recorded. The failing call is still made once, and nothing is retried.
    EXPECT_EQ(t.calls().log.size(), 1u);
    EXPECT_EQ(app.status_line, c.status);
  }
}

TEST(HotkeyActions, MissingQuoteOrSymbolSendsNothing) {
  struct Case {
    std::string action;
    std::optional<std::string> active;
    std::optional<Quote> quote;
    std::string status;
  };
  // A missing active symbol is reported before the action name is looked at, so even an unknown
  // action gets that text. limit_sell needs the bid and reports no quote when only the ask is
  // known.
  const Case cases[] = {
      {"limit_buy", std::nullopt, std::nullopt,
       "No active symbol — navigate to a position or order first"},
      {"no_such_action", std::nullopt, std::nullopt,
       "No active symbol — navigate to a position or order first"},
      {"limit_buy", "AAPL", std::nullopt, "No quote for AAPL — press r"},
      {"limit_sell", "AAPL", quote("AAPL", std::nullopt, 101.0, std::nullopt),
       "No quote for AAPL — press r"},
      {"close_half", "AAPL", quote("AAPL", 100.0, std::nullopt, std::nullopt),
       "No quote for AAPL — press r"},  // the short position buys back at the ask
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ConnectedApp t;
    App& app = t.app;
    app.config.hotkeys = {{"Ctrl+e", c.action, std::nullopt, std::nullopt}};
    // The position is short, so close_half would buy back at the ask. That is why a quote with
    // only a bid is not enough for it.
    app.state.positions = {position("AAPL", -2)};
    if (c.quote) app.state.quotes["AAPL"] = *c.quote;
    app.active_symbol = c.active;
    handle_main_key(app, ch(U'e', kCtrl));
    EXPECT_THAT(t.calls().log, IsEmpty());
    EXPECT_EQ(app.status_line, c.status);
  }
}

TEST(HotkeyActions, OnlyWhileConnectedAndNeverOnCommandKeys) {
  ConnectedApp t;
  App& app = t.app;
  app.config.hotkeys = {{"Ctrl+x", "limit_buy", 1.0, std::nullopt},
                        {"Ctrl+e", "limit_buy", 1.0, std::nullopt},
                        {"Up", "limit_buy", 1.0, std::nullopt},
                        {"Esc", "limit_buy", 1.0, std::nullopt},
                        {"Left", "limit_sell", 1.0, std::nullopt}};
  app.state.quotes["AAPL"] = quote("AAPL", 100.0, 101.0, std::nullopt);
  app.active_symbol = "AAPL";

  handle_main_key(app, ch(U'x', kCtrl));  // x is a command: close/cancel, not the hotkey
  // Up is navigation on the main screen, so its binding never fires.
  handle_main_key(app, key(KeyCode::Up));
  // The mode is put back to Main so that the next presses are handled as main-screen keys.
  app.mode = Mode::Main;
  EXPECT_THAT(t.calls().orders, IsEmpty());

  // Left and Ctrl+e are not command keys, so both reach their hotkeys. Left sells and Ctrl+e buys
  // at the ask 101.
  handle_main_key(app, key(KeyCode::Left));
  handle_main_key(app, ch(U'e', kCtrl));
  ASSERT_EQ(t.calls().orders.size(), 2u);
  EXPECT_EQ(t.calls().orders[0].side, "SELL");
  EXPECT_EQ(t.calls().orders[1].limit_price, 101.0);

  // Not connected, or only connecting: the key is ignored without a word.
  for (bool connecting : {false, true}) {
    // With the broker reset the app is not connected. With `connecting` set it is only connecting.
    // In both states the status text is left untouched.
    app.broker.reset();
    app.connecting = connecting;
    app.status_line = "unchanged";
    handle_main_key(app, ch(U'e', kCtrl));
    EXPECT_EQ(app.status_line, "unchanged");
  }
  // The count is still the two orders from before, so neither ignored press reached the broker.
  EXPECT_EQ(t.calls().orders.size(), 2u);
}

// The order carries every decimal of quote and offset, and the text shows them all.
TEST(HotkeyActions, OrderFieldsCarryFullPrecision) {
  ConnectedApp t;
  App& app = t.app;
  // With no bid or ask the buy falls back to the last price: 10 + 0.006 = 10.006. The order and
  // the status both keep all three decimals.
  app.config.hotkeys = {{"Ctrl+e", "limit_buy", 1.5, 0.006}};
  app.state.quotes["AAPL"] = quote("AAPL", std::nullopt, std::nullopt, 10.0);
  app.active_symbol = "AAPL";
  handle_main_key(app, ch(U'e', kCtrl));
  ASSERT_EQ(t.calls().orders.size(), 1u);
  const test::PlaceOrderCall& sent = t.calls().orders[0];
  EXPECT_EQ(sent, (test::PlaceOrderCall{"AAPL", "BUY", "LIMIT", 1.5, 10.006, "DAY", std::nullopt,
                                        std::nullopt}));
  EXPECT_EQ(app.status_line, "Buy AAPL ×1.5 @ 10.006 → ok");
}

// A currency pair quoted to five decimals: the order goes out at the quote's price (plus the
// offset) and the status text shows that price, not two decimals of it.
TEST(HotkeyActions, FiveDecimalQuoteGoesOutAndShowsWithItsDecimals) {
  ConnectedApp t;
  App& app = t.app;
  // The sell price is the bid plus the offset: 1.08453 + 0.00001 = 1.08454. close_half of the 3000
  // long sells 1500 at the bid. The buy takes the ask 1.08467.
  app.config.hotkeys = {{"Ctrl+e", "limit_buy", std::nullopt, std::nullopt},
                        {"Ctrl+f", "limit_sell", 1000.0, 0.00001},
                        {"Ctrl+g", "close_half", std::nullopt, std::nullopt}};
  app.state.positions = {position("EURUSD", 3000)};
  app.state.quotes["EURUSD"] = quote("EURUSD", 1.08453, 1.08467, std::nullopt);
  app.active_symbol = "EURUSD";
  handle_main_key(app, ch(U'e', kCtrl));
  EXPECT_EQ(app.status_line, "Buy EURUSD ×1 @ 1.08467 → ok");
  handle_main_key(app, ch(U'f', kCtrl));
  EXPECT_EQ(app.status_line, "Sell EURUSD ×1000 @ 1.08454 → ok");
  handle_main_key(app, ch(U'g', kCtrl));
  EXPECT_EQ(app.status_line, "Close ½ EURUSD ×1500 @ 1.08453 → ok");
  EXPECT_THAT(t.calls().log,
              ElementsAre("place_order(EURUSD, BUY, LIMIT, 1, 1.08467, DAY, -, -)",
                          "place_order(EURUSD, SELL, LIMIT, 1000, 1.08454, DAY, -, -)",
                          "place_order(EURUSD, SELL, LIMIT, 1500, 1.08453, DAY, -, -)"));
}

// A price at 0 or below, or a number that is not one, never goes out: the settings refuse such
// bindings, but a quote minus an offset can still come out at 0 or below, and a Config built in
// code skips the settings' checks.
TEST(HotkeyActions, APriceOrQuantityNoTraderMeansSendsNothing) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    HotkeyBinding binding;
    std::optional<double> position_quantity;
    std::string status;
  };
  // The PENNY quote has a bid of 0.09 and an ask of 0.3. A sell with -0.30 comes to -0.21, and a
  // buy with -0.3 comes to 0, shown as "0.00". NaN and infinite offsets carry into the price.
  // Quantities that are NaN, infinite, 0 or below are refused. So is 9007199254740992 (2 to the
  // 53rd), the case named as one a float cannot count in ones. Prices are shown with two decimals
  // and quantities as plain numbers.
  const Case cases[] = {
      {"sell below zero",
       {"Ctrl+e", "limit_sell", 1.0, -0.30},
       {},
       "Invalid price -0.21 for PENNY"},
      {"buy at zero", {"Ctrl+e", "limit_buy", 1.0, -0.3}, {}, "Invalid price 0.00 for PENNY"},
      {"offset not a number", {"Ctrl+e", "limit_buy", 1.0, nan}, {}, "Invalid price NaN for PENNY"},
      {"offset infinite", {"Ctrl+e", "limit_sell", 1.0, inf}, {}, "Invalid price inf for PENNY"},
      {"offset minus infinite",
       {"Ctrl+e", "limit_buy", 1.0, -inf},
       {},
       "Invalid price -inf for PENNY"},
      {"quantity not a number",
       {"Ctrl+e", "limit_buy", nan, std::nullopt},
       {},
       "Invalid quantity NaN for PENNY"},
      {"quantity infinite",
       {"Ctrl+e", "limit_buy", inf, std::nullopt},
       {},
       "Invalid quantity inf for PENNY"},
      {"quantity zero",
       {"Ctrl+e", "limit_sell", 0.0, std::nullopt},
       {},
       "Invalid quantity 0 for PENNY"},
      {"quantity below zero",
       {"Ctrl+e", "limit_buy", -5.0, std::nullopt},
       {},
       "Invalid quantity -5 for PENNY"},
      {"quantity a float cannot count in ones",
       {"Ctrl+e", "limit_buy", 9007199254740992.0, std::nullopt},
       {},
       "Invalid quantity 9007199254740992 for PENNY"},
      {"half of an infinite position",
       {"Ctrl+e", "close_half", std::nullopt, std::nullopt},
       inf,
       "Invalid quantity inf for PENNY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedApp t;
    App& app = t.app;
    app.config.hotkeys = {c.binding};
    // Only close_half needs a position. The order actions run with none.
    if (c.position_quantity) app.state.positions = {position("PENNY", *c.position_quantity)};
    app.state.quotes["PENNY"] = quote("PENNY", 0.09, 0.3, std::nullopt);
    app.active_symbol = "PENNY";
    handle_main_key(app, ch(U'e', kCtrl));
    EXPECT_THAT(t.calls().log, IsEmpty());
    EXPECT_EQ(app.status_line, c.status);
  }

  // close_half takes the bid of a long position as it is: a bid of 0 sends nothing either.
  ConnectedApp t;
  App& app = t.app;
  app.config.hotkeys = {{"Ctrl+e", "close_half", std::nullopt, std::nullopt}};
  app.state.positions = {position("PENNY", 10)};
  app.state.quotes["PENNY"] = quote("PENNY", 0.0, 0.01, std::nullopt);
  app.active_symbol = "PENNY";
  // The long position of 10 would be halved at the bid of 0, so the price check refuses it before
  // any call is made.
  handle_main_key(app, ch(U'e', kCtrl));
  EXPECT_THAT(t.calls().log, IsEmpty());
  EXPECT_EQ(app.status_line, "Invalid price 0.00 for PENNY");
}

// Sent, logged and shown alike: the price of quote plus offset is its decimal, for the order
// hotkeys and for close_half (whose price is the quote alone).
TEST(HotkeyActions, PriceOfQuotePlusOffsetIsItsDecimal) {
  const std::string dir = test::make_temp_dir();
  open_debug_log(dir + "/debug.log");
  ConnectedApp t;
  App& app = t.app;
  // MSFT has a bid of 0.1 and an ask of 190.43. The buy is 190.43 + 0.05 = 190.48 and the sell is
  // 0.1 + 0.2 = 0.3. close_half of 4 sells 2 at the bid 0.1. The call log writes 0.3 and 0.1 bare,
  // while the status and debug log show "0.30" and "0.10".
  app.config.hotkeys = {{"Ctrl+e", "limit_buy", std::nullopt, 0.05},
                        {"Ctrl+f", "limit_sell", std::nullopt, 0.2},
                        {"Ctrl+g", "close_half", std::nullopt, std::nullopt}};
  app.state.positions = {position("MSFT", 4)};
  app.state.quotes["MSFT"] = quote("MSFT", 0.1, 190.43, std::nullopt);
  app.active_symbol = "MSFT";
  handle_main_key(app, ch(U'e', kCtrl));
  EXPECT_EQ(app.status_line, "Buy MSFT ×1 @ 190.48 → ok");
  handle_main_key(app, ch(U'f', kCtrl));
  EXPECT_EQ(app.status_line, "Sell MSFT ×1 @ 0.30 → ok");
  // The status after this third press is not checked. It is pinned only through the call and log
  // lines below.
  handle_main_key(app, ch(U'g', kCtrl));
  EXPECT_THAT(t.calls().log, ElementsAre("place_order(MSFT, BUY, LIMIT, 1, 190.48, DAY, -, -)",
                                         "place_order(MSFT, SELL, LIMIT, 1, 0.3, DAY, -, -)",
                                         "place_order(MSFT, SELL, LIMIT, 2, 0.1, DAY, -, -)"));
  EXPECT_EQ(test::read_file(dir + "/debug.log"),
            "hotkey limit_buy MSFT x1 @ 190.48\n"
            "hotkey limit_sell MSFT x1 @ 0.30\n"
            "hotkey close_half MSFT x2 @ 0.10\n");
}

// A hedging account holds two positions of one symbol under two codes: the close hotkeys act on
// the highlighted one. With neither highlighted they send nothing and say how to pick one (the
// first of the symbol is a position nobody chose); the only position of a symbol needs no pick.
TEST(HotkeyActions, ClosesActOnThePositionTheTraderCanTell) {
  struct Outcome {
    std::vector<std::string> calls;
    std::string status;
  };
  struct Case {
    std::string name;
    std::vector<Position> positions;
    std::optional<std::size_t> highlighted;
    Focus focus;
    Outcome close;  // Shift+X
    Outcome half;   // Shift+C
  };
  // Two MSFT positions under different codes plus one AAPL position. Row 2 is the other symbol.
  const std::vector<Position> hedged{position("MSFT", 7, "u-msft2"),
                                     position("MSFT", -100, "u-msft"),
                                     position("AAPL", 3, "u-aapl")};
  // The advice depends on the focus. With the positions table focused it points at the arrows.
  // Otherwise it first asks for Tab.
  const Outcome pick_here{{}, "2 positions in MSFT — select one first (↑↓ or j/k)"};
  const Outcome pick_after_tab{{}, "2 positions in MSFT — select one: Tab, then ↑↓ or j/k"};
  const Outcome closes_second{{"close_position(u-msft, MSFT)"}, "Closing MSFT"};
  // Halving the -100 position buys 50 at the ask 410.6. Halving the first one, 7, sells 3.5 at the
  // bid 410.5.
  const Outcome halves_second{{"place_order(MSFT, BUY, LIMIT, 50, 410.6, DAY, -, -)"},
                              "Close ½ MSFT ×50 @ 410.60 → ok"};
  const Outcome closes_first{{"close_position(u-msft2, MSFT)"}, "Closing MSFT"};
  const Outcome halves_first{{"place_order(MSFT, SELL, LIMIT, 3.5, 410.5, DAY, -, -)"},
                             "Close ½ MSFT ×3.5 @ 410.50 → ok"};
  const Case cases[] = {
      {"second of two highlighted", hedged, 1, Focus::Positions, closes_second, halves_second},
      {"first of two highlighted", hedged, 0, Focus::Positions, closes_first, halves_first},
      {"highlight kept while the orders table has the focus", hedged, 1, Focus::Orders,
       closes_second, halves_second},
      {"nothing highlighted", hedged, std::nullopt, Focus::Positions, pick_here, pick_here},
      {"nothing highlighted, orders focused", hedged, std::nullopt, Focus::Orders, pick_after_tab,
       pick_after_tab},
      // Another symbol's row tells nothing about which of the two is meant.
      {"another symbol highlighted", hedged, 2, Focus::Orders, pick_after_tab, pick_after_tab},
      {"one position, another symbol highlighted",
       {position("AAPL", 3, "u-aapl"), position("MSFT", -100, "u-msft")},
       0,
       Focus::Orders,
       closes_second,
       halves_second},
      {"one position, nothing highlighted",
       {position("AAPL", 3, "u-aapl"), position("MSFT", -100, "u-msft")},
       std::nullopt,
       Focus::Positions,
       closes_second,
       halves_second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is pressed twice, as Shift+X and Shift+C, on a fresh app each time, so the first
    // press cannot change what the second sees.
    for (const auto& [key, expected] : {std::pair{U'X', c.close}, std::pair{U'C', c.half}}) {
      ConnectedApp t;
      App& app = t.app;
      app.config.hotkeys = {{"Shift+X", "close_position", std::nullopt, std::nullopt},
                            {"Shift+C", "close_half", std::nullopt, std::nullopt}};
      app.state.positions = c.positions;
      app.state.quotes["MSFT"] = quote("MSFT", 410.5, 410.6, std::nullopt);
      // choose_row highlights the given row in the positions view. nullopt leaves no row
      // highlighted.
      choose_row(app, Focus::Positions, c.highlighted);
      app.focus = c.focus;
      app.active_symbol = "MSFT";  // as the orders table's selection can make it
      app.status_line = "before";
      handle_main_key(app, ch(key, kShift));
      EXPECT_EQ(t.calls().log, expected.calls) << "Shift+" << static_cast<char>(key);
      EXPECT_EQ(app.status_line, expected.status) << "Shift+" << static_cast<char>(key);
    }
  }
}

// The highlighted one of two positions closed and gone from the table: nothing is highlighted
// (the row at its place was never chosen), so a second press while two remain names them
// instead of closing the first.
TEST(HotkeyActions, SecondCloseAfterTheHighlightedPositionLeftAsksForAPick) {
  ConnectedApp t;
  App& app = t.app;
  app.config.hotkeys = {{"Shift+X", "close_position", std::nullopt, std::nullopt}};
  app.state.positions = {position("AAPL", 100, "u-a1"), position("AAPL", 7, "u-a2"),
                         position("AAPL", 20, "u-a3")};
  // Row 1 is the position coded u-a2.
  choose_row(app, Focus::Positions, 1);
  app.active_symbol = "AAPL";
  handle_main_key(app, ch(U'X', kShift));
  EXPECT_EQ(app.status_line, "Closing AAPL");
  // The table is refreshed as if u-a2 had closed. keep_chosen_rows drops the highlight because the
  // chosen row is gone, rather than moving it to u-a3.
  app.state.positions = {position("AAPL", 100, "u-a1"), position("AAPL", 20, "u-a3")};
  keep_chosen_rows(app);
  ASSERT_EQ(app.positions_view.selected(), std::nullopt);
  handle_main_key(app, ch(U'X', kShift));
  // Only the first press reached the broker. The second sent nothing and asked for a pick.
  EXPECT_THAT(t.calls().log, ElementsAre("close_position(u-a2, AAPL)"));
  EXPECT_EQ(app.status_line, "2 positions in AAPL — select one first (↑↓ or j/k)");
}

// r brings quotes from DXtrade only: on IBKR the text gives no advice to press it.
TEST(HotkeyActions, NoQuoteTextPerBroker) {
  struct Case {
    std::string broker;
    std::string action;
    std::string status;
  };
  const Case cases[] = {
      {"dxtrade", "limit_buy", "No quote for AAPL — press r"},
      {"dxtrade", "close_half", "No quote for AAPL — press r"},
      {"ibkr", "limit_sell", "No quote for AAPL"},
      {"ibkr", "close_half", "No quote for AAPL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broker + " " + c.action);
    ConnectedApp t;
    App& app = t.app;
    // The broker name is given both to the recording broker and to the app. No quote is ever set
    // for AAPL, so every case ends in the no-quote text.
    t.broker = std::make_shared<test::RecordingBroker>(c.broker);
    app.broker = t.broker;
    app.broker_name = c.broker;
    app.config.hotkeys = {{"Ctrl+e", c.action, std::nullopt, std::nullopt}};
    app.state.positions = {position("AAPL", 2)};
    app.active_symbol = "AAPL";
    handle_main_key(app, ch(U'e', kCtrl));
    EXPECT_THAT(t.calls().log, IsEmpty());
    EXPECT_EQ(app.status_line, c.status);
  }
}

TEST(HotkeyActions, DebugLogLinesBeforeEachOrder) {
  const std::string dir = test::make_temp_dir();
  open_debug_log(dir + "/debug.log");
  ConnectedApp t;
  App& app = t.app;
  // The buy takes the ask 101.255 and is logged with all three decimals. The sell of 1.5 at the
  // bid 100 is logged as "100.00". close_half of 5 logs 2.5. close_position logs the symbol only.
  // The 1e16 quantity is refused and leaves no line.
  app.config.hotkeys = {{"Ctrl+e", "limit_buy", std::nullopt, std::nullopt},
                        {"Ctrl+f", "limit_sell", 1.5, std::nullopt},
                        {"Ctrl+g", "close_half", std::nullopt, std::nullopt},
                        {"Ctrl+h", "close_position", std::nullopt, std::nullopt},
                        {"Ctrl+i", "limit_buy", 1e16, std::nullopt}};
  app.state.positions = {position("AAPL", 5)};
  app.state.quotes["AAPL"] = quote("AAPL", 100.0, 101.255, std::nullopt);
  app.active_symbol = "AAPL";
  t.script().place_error = CoreError::Http("refused");  // logged before the call all the same
  // The five keys are pressed in order. Only the last press's status is left to check below.
  for (char32_t c : {U'e', U'f', U'g', U'h', U'i'}) handle_main_key(app, ch(c, kCtrl));
  EXPECT_EQ(test::read_file(dir + "/debug.log"),
            "hotkey limit_buy AAPL x1 @ 101.255\n"
            "hotkey limit_sell AAPL x1.5 @ 100.00\n"
            "hotkey close_half AAPL x2.5 @ 100.00\n"
            "hotkey close_position AAPL\n");
  // A quantity that is refused is not logged as an order either.
  EXPECT_EQ(app.status_line, "Invalid quantity 10000000000000000 for AAPL");
}

}  // namespace
}  // namespace kv

// Shortening a message around the words the trader must read: an order that may have been placed
// and must be checked before sending again, or how to leave an unconfirmed account switch.

#include "must_read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "toolkit/text.hpp"

namespace kv {
namespace {

using ::testing::HasSubstr;

const std::string kClosed =
    "HTTP error: Connection closed without a reply — the order may have been placed; check the "
    "orders table before sending again";
const std::string kNoReply =
    "HTTP error: No reply within 5 s — the order may have been placed; check the orders table "
    "before sending again";
const std::string kWarning =
    "the order may have been placed; check the orders table before sending again";

TEST(MustRead, KeepsTheWarningWholeAndShortensTheCause) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    std::string shown;
  };
  const Case cases[] = {
      // The status line's room at 80 columns: the label stays, the cause and the end go.
      {"hotkey at 80 columns", "Buy error: " + kClosed, 58,
       "Buy error: … may have been placed; check the orders table…"},
      {"no reply at 80 columns", "Sell error: " + kNoReply, 58,
       "Sell error: …may have been placed; check the orders table…"},
      // At 120 columns the whole warning fits after the start of the cause.
      {"hotkey at 120 columns", "Buy error: " + kClosed, 98,
       "Buy error: HTTP … the order may have been placed; check the orders table before sending "
       "again"},
      // A label too long to keep beside the words that must stay is shortened too.
      {"long label", "Close ½ error: " + kClosed, 58,
       "Close ½ … may have been placed; check the orders table…"},
      // Order Entry's second line: the sentence alone, cut at a word after the must-read words.
      {"warning line of Order Entry", kWarning, 72,
       "the order may have been placed; check the orders table before sending…"},
      {"fits", "Buy error: " + kClosed, 200, "Buy error: " + kClosed},
      // Too narrow for the words themselves: cut at the end as any text.
      {"too narrow", "Buy error: " + kClosed, 30, "Buy error: HTTP error: Connec…"},
      // Every other text is cut at the end as before.
      {"a close whose reply never came",
       "Close error: HTTP error: Connection closed without a reply — the position may have been "
       "closed; check the positions table before closing again",
       58, "Close … may have been closed; check the positions table…"},
      {"other text", "Buy error: HTTP error: 400 Bad Request from the server", 30,
       "Buy error: HTTP error: 400 Ba…"},
      // The switch advice: that the switch is not confirmed and how to leave it stay, whatever
      // the account's length.
      {"the switch advice stays", "Switch to PAPER-2 not confirmed in 10 s — reconnect: d, then c",
       58, "Switch to … not confirmed in 10 s — reconnect: d, then c"},
      {"the switch advice stays with a long account",
       "Switch to PAPER-ACCOUNT-0123456789-LONG not confirmed in 10 s — reconnect: d, then c", 58,
       "Switch to … not confirmed in 10 s — reconnect: d, then c"},
      {"the switch advice at 120 columns",
       "Switch to PAPER-ACCOUNT-0123456789-LONG not confirmed in 10 s — reconnect: d, then c", 98,
       "Switch to PAPER-ACCOUNT-0123456789-LONG not confirmed in 10 s — reconnect: d, then c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = fit_must_read(c.text, c.width);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(ui::text_width(shown), c.width);
  }
}

// Over every width from the narrowest that can hold them, both phrases show and the text never
// takes more than its room.
TEST(MustRead, BothPhrasesShowAtEveryWidthThatHoldsThem) {
  for (const std::string& text :
       {"Buy error: " + kClosed, "Error: " + kNoReply, "Close ½ error: " + kNoReply, kWarning}) {
    for (std::size_t width = 53; width < 160; ++width) {
      SCOPED_TRACE(testing::Message() << width << ": " << text);
      const std::string shown = fit_must_read(text, width);
      EXPECT_LE(ui::text_width(shown), width);
      EXPECT_THAT(shown, HasSubstr("may have been placed"));
      EXPECT_THAT(shown, HasSubstr("check the orders table"));
    }
  }
}

TEST(MustRead, SplitsBeforeTheWarningsSentence) {
  const std::string message = "Error: " + kClosed;
  const std::optional<MustReadSplit> split = split_must_read(message);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->cause, "Error: HTTP error: Connection closed without a reply —");
  EXPECT_EQ(split->warning, kWarning);
  // Nothing to split: no warning, or nothing before it.
  EXPECT_FALSE(split_must_read("Error: HTTP error: 400 Bad Request"));
  EXPECT_FALSE(split_must_read(kWarning));
}

// A server's text before the warning can be long: one pass over it.
TEST(MustRead, ALongCauseIsShortenedInOnePass) {
  const std::string text = "Buy error: " + std::string(1'000'000, 'x') + " — " + kWarning;
  const std::string shown = fit_must_read(text, 58);
  EXPECT_EQ(shown, "Buy error: … may have been placed; check the orders table…");
}

// An HTTP error that does not fit gives up its URL first, no more of it than needed: its path,
// then the path's last segment, then all of it but the cut mark; the status and the server's
// reason stay, and must-read words keep their place.
TEST(MustRead, AnHttpErrorsUrlGivesWayToTheReason) {
  const std::string refusal =
      "Buy error: HTTP error: HTTP 400 from http://127.0.0.1:43521/api/orders/single: Insufficient "
      "funds";
  const std::string unknown =
      "Buy error: HTTP error: HTTP 503 from http://127.0.0.1:43521/api/orders/single: Service "
      "unavailable — " +
      kWarning;
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    std::string shown;
  };
  const Case cases[] = {
      {"fits", refusal, 200, refusal},
      {"the path", refusal, 80,
       "Buy error: HTTP error: HTTP 400 from …/api/orders/single: Insufficient funds"},
      {"the last segment", refusal, 70,
       "Buy error: HTTP error: HTTP 400 from …/single: Insufficient funds"},
      // The status line's room at 80 columns: exactly the text without its URL.
      {"the mark alone", refusal, 58, "Buy error: HTTP error: HTTP 400 from …: Insufficient funds"},
      {"then the reason is cut", refusal, 50, "Buy error: HTTP error: HTTP 400 from …: Insuffici…"},
      {"a query goes with the origin",
       "Error: HTTP error: HTTP 404 from https://dx.example/api/accounts/ACC1/orders?from=1&to=2: "
       "Not found",
       70, "Error: HTTP error: HTTP 404 from …/api/accounts/ACC1/orders: Not found"},
      // The must-read sentence comes first; the status shows where there is room for both.
      {"the must-read words stay at 120 columns", unknown, 98,
       "Buy error: HTTP … the order may have been placed; check the orders table before sending "
       "again"},
      {"the must-read words and the status", unknown, 112,
       "Buy error: HTTP error: HTTP 503 … the order may have been placed; check the orders table "
       "before sending again"},
      {"the must-read words stay at 80 columns", unknown, 58,
       "Buy error: … may have been placed; check the orders table…"},
      // A JSON error reply that does not fit even without the URL gives way to its words:
      // "description", else "message", else "errorCode"; one with none of them is cut as it is.
      {"a JSON reply that fits stays",
       "Error: HTTP 400 from http://h/x: {\"errorCode\":\"NO_FUNDS\"}", 60,
       "Error: HTTP 400 from http://h/x: {\"errorCode\":\"NO_FUNDS\"}"},
      {"a JSON reply's description",
       "Buy error: HTTP error: HTTP 400 from http://127.0.0.1:43521/api/orders/single: "
       "{\"errorCode\":\"INSUFFICIENT_FUNDS\",\"description\":\"Insufficient funds\"}",
       58, "Buy error: HTTP error: HTTP 400 from …: Insufficient funds"},
      {"a JSON reply's description with the path",
       "Buy error: HTTP error: HTTP 400 from http://127.0.0.1:43521/api/orders/single: "
       "{\"errorCode\":\"INSUFFICIENT_FUNDS\",\"description\":\"Insufficient funds\"}",
       80, "Buy error: HTTP error: HTTP 400 from …/api/orders/single: Insufficient funds"},
      {"a JSON reply's message",
       "Error: HTTP 409 from http://h/api/positions/close: {\"message\":\"Position is locked\","
       "\"code\":17}",
       40, "Error: HTTP 409 from …: Position is loc…"},
      {"a JSON reply's error code",
       "Error: HTTP 404 from http://h/api/orders/cancel: {\"errorCode\":\"NOT_FOUND\",\"n\":1}", 40,
       "Error: HTTP 404 from …/cancel: NOT_FOUND"},
      {"a JSON reply without words",
       "Error: HTTP 400 from http://h/api/orders: {\"code\":17,\"detail\":\"bad\"}", 40,
       "Error: HTTP 400 from …: {\"code\":17,\"det…"},
      {"a reply that only looks like JSON",
       "Error: HTTP 400 from http://h/api/orders: {\"description\":\"cut", 40,
       "Error: HTTP 400 from …: {\"description\":…"},
      // Not an HTTP status error with a URL: cut at the end as before.
      {"no status", "Buy error: HTTP error: HTTP request from the agent failed: timed out", 40,
       "Buy error: HTTP error: HTTP request fro…"},
      {"no URL", "Buy error: HTTP error: HTTP 400 from gateway: Insufficient funds", 40,
       "Buy error: HTTP error: HTTP 400 from ga…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = fit_must_read(c.text, c.width);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(ui::text_width(shown), c.width);
  }
}

// A text kept to be shown is bounded in bytes: a long cause is cut and marked, and the must-read
// words stay whole at the end, so the bounded text is drawn as the whole one would be.
TEST(MustRead, ALongTextIsBoundedWithItsWarningWholeAtTheEnd) {
  const std::string big(100'000, 'x');
  const std::string cause = "Buy error: HTTP error: HTTP 503 from http://127.0.0.1:9/api/orders: ";
  struct Case {
    const char* name;
    std::string text;
    std::string start;  // what the bounded text starts with
    std::string end;    // and ends with
  };
  const Case cases[] = {
      {"the warning after a long cause", cause + big + " — " + kWarning, cause + "xxx",
       "x… " + kWarning},
      {"the words that must stay, when their sentence runs on",
       "Buy error: " + kWarning + ": " + big, "Buy error: " + kWarning.substr(0, 54),
       "check the orders table…"},
      {"no warning", cause + big, cause + "xxx", "xxx…"},
      {"the warning alone", kWarning + " " + big, kWarning.substr(0, 54),
       "check the orders table…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bounded = bound_must_read(c.text, 4096);
    EXPECT_LE(bounded.size(), 4096u);
    EXPECT_TRUE(bounded.starts_with(c.start)) << bounded.substr(0, 120);
    EXPECT_TRUE(bounded.ends_with(c.end)) << bounded.substr(bounded.size() - 120);
    EXPECT_EQ(fit_must_read(bounded, 58), fit_must_read(c.text, 58));
  }
  const std::string bounded = bound_must_read(cause + big + " — " + kWarning, 4096);
  const std::optional<MustReadSplit> split = split_must_read(bounded);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->warning, kWarning);
  EXPECT_TRUE(split->cause.ends_with("x…"));

  // Within the bound: unchanged.
  EXPECT_EQ(bound_must_read("Buy error: " + kClosed, 4096), "Buy error: " + kClosed);
  // Never cut inside a character: 61 bytes before the mark would end inside the 31st é.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "é";
  EXPECT_EQ(bound_must_read(accents, 64), accents.substr(0, 60) + "…");
  EXPECT_EQ(bound_must_read("a" + accents, 64), "a" + accents.substr(0, 60) + "…");
}

}  // namespace
}  // namespace kv

// Scrubbing a server's reply costs a few passes over it and a small multiple of its size in
// memory, whatever it holds: texts made only of escape starts, where every byte could begin a
// form of the password, and an HTML page full of references and escapes. The bounds leave room
// for a slow, loaded machine running under the sanitizers; a scrubber that keeps what it learns
// about every position (kilobytes a byte, seconds a megabyte) fails them by far.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "scrub_cost.hpp"
#include "util/secret_scrub.hpp"

namespace kv {
namespace {

using namespace scrub_cost;

// An ordinary page as a server renders it: text, references by name and number, a link with a
// percent-encoded query, a script holding a JSON escape.
std::string html_page(std::size_t size) {
  return repeated(
      "<div class=\"row\"><h2>Apple Inc. &mdash; quote</h2>\n<p>Last trade 189.51, bid 189.50, "
      "ask 189.53; volume 52,104,300. Prices are delayed &amp; shown for information only.</p>\n"
      "<p>Next earnings call: 1 February, 5:00 pm ET. Dividend yield 0.51&#37;.</p>\n"
      "<a href=\"/quote?symbol=AAPL&amp;range=1d%2C5d\">Chart</a>\n"
      "<script>window.cfg = {\"title\": \"Apple\\u0027s quote\"};</script></div>\n",
      size);
}

TEST(SecretScrubBound, TextsOfAnyContentCostAFewPassesAndLittleMemory) {
  constexpr std::string_view kPassword = "Tr@d3r&Co\"!24";
  // Where a password begins with a long run of one character, a text of that character alone
  // makes every start read up to the whole password: one pass per character of it.
  const std::string repetitive = std::string(63, 'a') + "b";
  struct Case {
    const char* name;
    std::string (*make)(std::size_t);
    bool holds_password;  // the password HTML-escaped inside JSON (or as it is), in the middle
    std::string_view password = kPassword;
    // Texts built to be slow cost what the scrubber's work budget allows at any size, which is
    // seconds under the sanitizers: measured at the size that matters.
    bool large_only = false;
  };
  const Case cases[] = {
      {"backslashes", [](std::size_t n) { return std::string(n, '\\'); }, false},
      {"backslashes around the password", [](std::size_t n) { return std::string(n, '\\'); }, true},
      {"&amp; repeated", [](std::size_t n) { return repeated("&amp;", n); }, false},
      // A line that holds every character any form needs: near it, every form can be written.
      {"&amp; around a line of text and the password",
       [](std::size_t n) {
         std::string text = repeated("&amp;", n);
         text.insert(n / 2 + 1,
                     " Error #4053 at 2026-12-13T15:02:11Z (100% of 789 retries): user trader1 "
                     "not found; see https://h/x?q=a+b&r=%2F\\u0041 ");
         return text;
       },
       true},
      {"an HTML page", html_page, true},
      {"random escape starts, digits and hex letters around the password", escape_soup, true,
       kPassword, true},
      // Texts built to be slow need not keep their text: they must end in time, hiding the
      // password.
      {"'a' repeated, the password 63 'a's and a 'b'",
       [](std::size_t n) { return std::string(n, 'a'); }, true, repetitive, true},
  };
  for (const std::size_t size : {1 * kMiB, 10 * kMiB}) {
    for (const Case& c : cases) {
      if (c.large_only && size < 10 * kMiB) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size / kMiB) + " MiB");
      std::string text = c.make(size);
      if (c.holds_password)
        text.insert(size / 2, c.password == kPassword ? "Tr@d3r&amp;Co\\&quot;!24" : c.password);
      // A few passes take well under a second in an optimised build; unoptimised under the
      // sanitizers, some seconds. The old reading took 6.5 s optimised for 1 MiB of backslashes.
      const unsigned seconds = 12 * static_cast<unsigned>(size / kMiB) + 16;
      const std::string_view shown = c.password == kPassword ? "Tr@d3r" : c.password;
      const Cost cost = scrub_in_child(text, c.password, shown, 2 * seconds);
      EXPECT_TRUE(cost.finished) << "died, or took over " << 2 * seconds << " s";
      if (!cost.finished) continue;
      std::printf("%s, %zu MiB: %.2f s, peak grew %zu MiB\n", c.name, size / kMiB, cost.seconds,
                  cost.grew / kMiB);
      if (c.holds_password) {
        EXPECT_FALSE(cost.password_left);
        EXPECT_TRUE(cost.masked);
      } else {
        EXPECT_TRUE(cost.unchanged);
      }
      EXPECT_LT(cost.seconds, seconds);
      // The copy the scrubbed text is built in, and little more; the old reading kept 3 GB for
      // 1 MiB of backslashes, 100 MB for 1 MiB of &amp; and 9 MB for 1 MiB of the page.
      EXPECT_LT(cost.grew, 3 * size + 4 * kMiB) << cost.grew / kMiB << " MiB";
    }
  }
}

// A text that would cost more than a few passes is read in full up to where the work runs out;
// from there on it is hidden whole: a password after the costly part cannot survive, and the text
// before keeps its exact output, a password in it hidden as always.
TEST(SecretScrubBound, WhereTheWorkRunsOutTheRestIsHidden) {
  const std::string password = std::string(63, 'a') + "b";
  const std::string before =
      "HTTP 401 {\"password\":\"" + std::string(62, 'a') + "\\u0061&#x62;\"} for trader1; ";
  const std::string costly(std::size_t{1} << 20, 'a');
  const std::string text = before + costly + password + " and more";
  const std::string out = scrub_secret(text, password);
  const std::string before_out = "HTTP 401 {\"password\":\"****\"} for trader1; ";
  ASSERT_EQ(out.substr(0, before_out.size()), before_out);
  // Searched in full up to some start in the run, hidden from there: some 'a's, then the mask.
  const std::string rest = out.substr(before_out.size());
  ASSERT_GE(rest.size(), 4u);
  EXPECT_EQ(rest.substr(rest.size() - 4), "****");
  EXPECT_EQ(rest.find_first_not_of('a'), rest.size() - 4);
  EXPECT_LT(rest.size(), costly.size() / 2) << "the budget should run out early in the run";
  EXPECT_EQ(out.find(password), std::string::npos);
  EXPECT_EQ(out.find("more"), std::string::npos);
}

}  // namespace
}  // namespace kv

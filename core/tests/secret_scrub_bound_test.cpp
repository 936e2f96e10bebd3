// Scrubbing a server's reply costs a few passes over it and a small multiple of its size in
// memory, whatever it holds: texts made only of escape starts, where every byte could begin a
// form of the password, and an HTML page full of references and escapes. The bounds leave room
// for a slow, loaded machine running under the sanitizers; a scrubber that keeps what it learns
// about every position (kilobytes a byte, seconds a megabyte) fails them by far.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

#include "util/secret_scrub.hpp"

namespace kv {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The peak resident size of this process so far, in bytes.
std::size_t peak_resident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

std::string repeated(std::string_view piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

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

// Random bytes of the characters the encodings are made of: nearly every byte starts or goes on
// with some form, in every layer.
std::string escape_soup(std::size_t size) {
  constexpr std::string_view kAlphabet = "\\&%+#;xu0123456789abcdefABCDEF";
  std::mt19937 random(1);
  std::string text(size, ' ');
  for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
  return text;
}

// What one scrub cost, measured in a child process of its own so that one case's peak does not
// hide the next one's (the peak resident size only grows).
struct Cost {
  bool finished = false;  // false: the child died (out of memory) or ran out of time
  double seconds = 0;
  std::size_t grew = 0;
  bool password_left = false;
  bool masked = false;
  bool unchanged = false;
};

// `shown`: a piece of the password that must not be left.
Cost scrub_in_child(const std::string& text, std::string_view password, std::string_view shown,
                    unsigned time_limit) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(time_limit);  // a scrub far over its bound is not waited for
    // Nothing may leave the child but its report: not even an exception back into the test.
    try {
      Cost cost;
      const std::size_t peak_before = peak_resident();
      const auto start = std::chrono::steady_clock::now();
      const std::string out = scrub_secret(text, password);
      const auto took = std::chrono::steady_clock::now() - start;
      cost.seconds = std::chrono::duration<double>(took).count();
      cost.grew = peak_resident() - peak_before;
      cost.finished = true;
      cost.password_left = out.find(shown) != std::string::npos;
      cost.masked = out.find("****") != std::string::npos;
      cost.unchanged = out == text;
      const ssize_t written = write(fds[1], &cost, sizeof cost);
      _exit(written == static_cast<ssize_t>(sizeof cost) ? 0 : 1);
    } catch (...) {
      _exit(1);
    }
  }
  close(fds[1]);
  Cost cost;
  if (pid < 0 || read(fds[0], &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) cost = {};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return cost;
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

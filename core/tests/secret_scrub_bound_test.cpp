// Scrubbing a server's reply costs a few passes over it and a small multiple of its size in
// memory, whatever it holds: texts made only of escape starts, where every byte could begin a
// form of the password, and an HTML page full of references and escapes. The bounds leave room
// for a slow, loaded machine running under the sanitizers; a scrubber that keeps what it learns
// about every position (kilobytes a byte, seconds a megabyte) fails them by far. Its own process,
// so the peak resident size it reads is its own.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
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

TEST(SecretScrubBound, TextsOfAnyContentCostAFewPassesAndLittleMemory) {
  constexpr std::string_view kPassword = "Tr@d3r&Co\"!24";
  struct Case {
    const char* name;
    std::string (*make)(std::size_t);
    bool holds_password;  // the password HTML-escaped inside JSON, in the middle
  };
  const Case cases[] = {
      {"backslashes", [](std::size_t n) { return std::string(n, '\\'); }, false},
      {"backslashes around the password", [](std::size_t n) { return std::string(n, '\\'); }, true},
      {"&amp; repeated", [](std::size_t n) { return repeated("&amp;", n); }, false},
      {"an HTML page", html_page, true},
  };
  for (const std::size_t size : {1 * kMiB, 10 * kMiB}) {
    for (const Case& c : cases) {
      std::string text = c.make(size);
      if (c.holds_password) text.insert(size / 2, "Tr@d3r&amp;Co\\&quot;!24");
      const std::size_t peak_before = peak_resident();
      const auto start = std::chrono::steady_clock::now();
      const std::string out = scrub_secret(text, kPassword);
      const auto took = std::chrono::steady_clock::now() - start;
      const std::size_t grew = peak_resident() - peak_before;
      std::printf("%s, %zu MiB: %.2f s, peak grew %zu MiB\n", c.name, size / kMiB,
                  std::chrono::duration<double>(took).count(), grew / kMiB);
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size / kMiB) + " MiB");
      if (c.holds_password) {
        EXPECT_EQ(out.find("Tr@d3r"), std::string::npos);
        EXPECT_NE(out.find("****"), std::string::npos);
      } else {
        EXPECT_TRUE(out == text);
      }
      // A few passes take well under a second in an optimised build; unoptimised under the
      // sanitizers, some seconds. The old reading took 6.5 s optimised for 1 MiB of backslashes.
      EXPECT_LT(took, std::chrono::seconds(4 * (size / kMiB) + 4));
      // The copy the scrubbed text is built in, and little more; the old reading kept 3 GB for
      // 1 MiB of backslashes and 100 MB for 1 MiB of &amp;.
      EXPECT_LT(grew, 4 * size + 16 * kMiB) << grew / kMiB << " MiB";
    }
  }
}

}  // namespace
}  // namespace kv

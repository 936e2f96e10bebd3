// Hiding the password in texts built from replies that echo the request: every form a server can
// send it back in, and nothing else.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "config/secret_scrubber.hpp"
#include "diag_capture.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

// Quote, backslash, slash, a two-byte character and '&': its JSON and URL forms all differ.
constexpr std::string_view kPassword = "p\"a\\ss/w\u00f6rd&x";

TEST(SecretScrubber, EveryFormOfThePasswordIsHidden) {
  const SecretScrubber scrubber(kPassword);
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"as sent", std::string("pw ") + std::string(kPassword) + " end", "pw **** end"},
      {"JSON as this program writes it",
       "HTTP 401 from https://h/api/auth/login: {\"password\":\"p\\\"a\\\\ss/w\u00f6rd&x\","
       "\"username\":\"u\"}",
       "HTTP 401 from https://h/api/auth/login: {\"password\":\"****\",\"username\":\"u\"}"},
      {"JSON with \\/ and \\u escapes (lower-case hex)",
       "{\"password\":\"p\\\"a\\\\ss\\/w\\u00f6rd\\u0026x\"}", "{\"password\":\"****\"}"},
      {"JSON with \\u escapes (upper-case hex), every character",
       "\\u0070\\u0022\\u0061\\u005C\\u0073\\u0073\\u002F\\u0077\\u00F6\\u0072\\u0064\\u0026"
       "\\u0078",
       "****"},
      {"URL-encoded", "Location: /x?password=p%22a%5Css%2Fw%C3%B6rd%26x&u=1",
       "Location: /x?password=****&u=1"},
      {"URL-encoded, lower-case hex, some characters left as they are",
       "password=p%22a%5css/w%c3%b6rd%26x", "password=****"},
      {"twice, and next to other text", std::string(kPassword) + std::string(kPassword) + "!",
       "********!"},
      {"a part of it is not the password", "p\"a\\ss/w\u00f6rd&", "p\"a\\ss/w\u00f6rd&"},
      {"nothing to hide", "HTTP 500 from https://h/: oops", "HTTP 500 from https://h/: oops"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubber.scrub(c.in), c.out) << c.name;
}

TEST(SecretScrubber, SpacesSurrogatePairsAndAnEmptySecret) {
  EXPECT_EQ(SecretScrubber("my pass").scrub("a=my+pass&b=my%20pass&c=my pass"),
            "a=****&b=****&c=****");
  EXPECT_EQ(SecretScrubber("key\U0001F511!").scrub("\"key\\ud83d\\udd11!\" key\U0001F511!"),
            "\"****\" ****");
  // A '%' of the password, URL-encoded, begins with a '%' too.
  EXPECT_EQ(SecretScrubber("50%off").scrub("a=50%25off&b=50%off"), "a=****&b=****");
  EXPECT_EQ(SecretScrubber("").scrub("nothing \"\" changes"), "nothing \"\" changes");
  // JSON writes NUL as \u0000; an HTML reference to U+0000 stands for U+FFFD.
  EXPECT_EQ(SecretScrubber(std::string("a\0b", 3)).scrub("\"a\\u0000b\" a&#0;b"),
            "\"****\" a&#0;b");
  const CoreError e = SecretScrubber("hunter2").scrub(CoreError::Login("Login failed: hunter2"));
  EXPECT_EQ(e, CoreError::Login("Login failed: ****"));
}

// An HTML error page echoing the request, and a JSON body quoted inside JSON: the password holds
// every character an HTML escaper changes, escaped all, some or none of them, by name or number,
// on top of JSON escapes or under them.
TEST(SecretScrubber, HtmlReferencesAndEscapesStackedOnOneAnother) {
  struct Case {
    const char* name;
    std::string_view password;
    std::string in;
    std::string out;
  };
  constexpr std::string_view kTrader = "Tr@d3r&Co\"!24";
  constexpr std::string_view kAll = "<a'b>&\"c\\";
  std::string every_char_decimal;
  std::string every_char_hex;
  for (const char c : kTrader) {
    every_char_decimal += "&#" + std::to_string(static_cast<int>(c)) + ";";
    char hex[16];
    std::snprintf(hex, sizeof hex, "&#x%04X;", static_cast<unsigned>(c));
    every_char_hex += hex;
  }
  const Case cases[] = {
      {"named references in a page", kTrader, "<p>Tr@d3r&amp;Co&quot;!24 refused</p>",
       "<p>**** refused</p>"},
      {"decimal references", kTrader, "Tr@d3r&#38;Co&#34;!24", "****"},
      {"hex references, x in either case", kTrader, "Tr@d3r&#x26;Co&#X22;!24", "****"},
      {"leading zeros", kTrader, "Tr@d3r&#0038;Co&#x0022;!24", "****"},
      {"only some characters escaped", kTrader, "Tr@d3r&amp;Co\"!24", "****"},
      {"every character as a decimal reference", kTrader, every_char_decimal, "****"},
      {"every character as a hex reference", kTrader, every_char_hex, "****"},
      {"JSON-escaped, then HTML-escaped", kTrader, "\"Tr@d3r&amp;Co\\&quot;!24\"", "\"****\""},
      {"JSON-escaped twice", kTrader, R"("{\"password\":\"Tr@d3r&Co\\\"!24\"}")",
       R"("{\"password\":\"****\"}")"},
      {"JSON-escaped twice with \\u escapes", kTrader, R"(Tr@d3r\\u0026Co\\u0022!24)", "****"},
      {"JSON-escaped twice, then HTML-escaped", kTrader, "Tr@d3r&amp;Co\\\\\\&quot;!24", "****"},
      {"an HTML page quoted in JSON with & as \\u0026", kTrader,
       R"("Tr@d3r\u0026amp;Co\u0026quot;!24")", "\"****\""},
      {"URL-encoded, its % HTML-escaped", kTrader, "Tr%40d3r&#37;26Co%22!24", "****"},
      {"every escaped character, by name", kAll, "&lt;a&apos;b&gt;&amp;&quot;c\\", "****"},
      {"upper-case names", kAll, "&LT;a'b&GT;&AMP;&QUOT;c\\", "****"},
      {"apostrophe by number, hex digits in either case", kAll,
       "&#x3c;a&#39;b&#x3E;&#x26;&#x22;c\\", "****"},
      {"apostrophe as &#x27;, backslash JSON-escaped", kAll, "&lt;a&#x27;b&gt;&amp;&quot;c\\\\",
       "****"},
      // Escapers of Latin-1 and symbols (Java's, PHP's) write a non-ASCII character by its HTML 4
      // name, and some write ASCII punctuation by HTML's.
      {"non-ASCII characters by name", "caf\u00e9\u00a0\u00a3\u20ac\u00df",
       "<p>caf&eacute;&nbsp;&pound;&euro;&szlig;</p>", "<p>****</p>"},
      {"names holding digits", "\u00bd\u00b2", "x=&frac12;&sup2;", "x=****"},
      {"ASCII punctuation by name", kTrader, "Tr&commat;d3r&amp;Co&quot;&excl;24", "****"},
      {"a name for another character", kTrader, "Tr@d3r&eacute;Co\"!24", "Tr@d3r&eacute;Co\"!24"},
      {"a reference without its ';' is not decoded", kTrader, "Tr@d3r&ampCo\"!24",
       "Tr@d3r&ampCo\"!24"},
      {"an unknown name", kTrader, "Tr@d3r&amq;Co\"!24", "Tr@d3r&amq;Co\"!24"},
      {"a reference to another character", kTrader, "Tr@d3r&#39;Co\"!24", "Tr@d3r&#39;Co\"!24"},
      {"the password cut short", kTrader, "Tr@d3r&amp;Co&quot;!2", "Tr@d3r&amp;Co&quot;!2"},
  };
  for (const Case& c : cases) EXPECT_EQ(SecretScrubber(c.password).scrub(c.in), c.out) << c.name;
}

// Long texts full of escape starts, and a password made of them, are read in a bounded time.
TEST(SecretScrubber, TextsOfEscapesStayFast) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\\\\&#0038;%25+&amp;";
  const auto start = std::chrono::steady_clock::now();
  const SecretScrubber scrubber("x&%\\");
  EXPECT_EQ(scrubber.scrub(text), text);
  EXPECT_EQ(scrubber.scrub(text + "x&amp;%25\\\\"), text + "****");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Lines written by the thread that holds the password are scrubbed while its scope lasts; other
// threads and later lines are written as they are.
TEST(DiagScrubScope, ScrubsTheLinesOfItsOwnThreadWhileItLasts) {
  const std::string got = capture_diag_lines([] {
    const SecretScrubber scrubber("hunter2");
    {
      const DiagScrubScope scope(scrubber);
      diag_line("[auth] switch_account got 500 for account A: {\"password\":\"hunter2\"}");
      std::thread([] { diag_line("[other] hunter2"); }).join();
    }
    diag_line("[after] hunter2");
  });
  EXPECT_EQ(got,
            "[auth] switch_account got 500 for account A: {\"password\":\"****\"}\n"
            "[other] hunter2\n"
            "[after] hunter2\n");
}

}  // namespace
}  // namespace kv

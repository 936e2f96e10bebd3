// Hiding the password in texts built from replies that echo the request: every form a server can
// send it back in, and nothing else.

#include "config/secret_scrubber.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
  const CoreError e = SecretScrubber("hunter2").scrub(CoreError::Login("Login failed: hunter2"));
  EXPECT_EQ(e, CoreError::Login("Login failed: ****"));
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

// Diagnostic lines: control characters from outside text are written escaped, one line per call,
// to wherever standard error points at that moment.

#include "util/diag.hpp"

#include <gtest/gtest.h>

#include <string>

#include "diag_capture.hpp"

namespace kv {
namespace {

TEST(DiagEscaped, ControlCharactersAreEscapedTheRestIsKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"[order] POST http://127.0.0.1:1/api (order)",
       "[order] POST http://127.0.0.1:1/api (order)"},
      {"quote \"a\\b\" → é ½", "quote \"a\\b\" → é ½"},
      {"body \x1b[2J\x1b]0;title\x07 end", "body \\u{1b}[2J\\u{1b}]0;title\\u{7} end"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0here", 8), "nul\\0here"},
      {"del\x7f", "del\\u{7f}"},
      // C1 controls in UTF-8 (CSI here) are controls too; other two-byte characters are not.
      {"csi\xc2\x9b"
       "2J nbsp\xc2\xa0",
       "csi\\u{9b}2J nbsp\xc2\xa0"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(diag_escaped(c.in), c.out) << c.out;
}

TEST(DiagLine, WritesOneEscapedLineToTheCurrentStandardError) {
  const std::string got = capture_diag_lines([] {
    diag_line("[order] pre-check response: {\"m\":\"\x1b[31mred\r\nline\"}\n");
    diag_line("[auth] no newline");
  });
  EXPECT_EQ(got,
            "[order] pre-check response: {\"m\":\"\\u{1b}[31mred\\r\\nline\"}\n"
            "[auth] no newline\n");
}

}  // namespace
}  // namespace kv

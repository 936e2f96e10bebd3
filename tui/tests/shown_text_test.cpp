// The status line and the popups' messages keep a server's long reply to a bound when it is set,
// and write it whole to the diagnostic line once.

#include "shown_text.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace kv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kWarning =
    "the order may have been placed; check the orders table before sending again";

// What `write` writes to standard error: a file takes it (a long line would fill a pipe).
std::string capture_diag_lines(const std::function<void()>& write) {
  testing::internal::CaptureStderr();
  write();
  return testing::internal::GetCapturedStderr();
}

// A 503 whose reply is `bytes` long, as the status line gets it.
std::string server_error(std::size_t bytes) {
  return "Buy error: HTTP error: HTTP 503 from http://127.0.0.1:9/api/orders/single: " +
         std::string(bytes, 'r') + " — " + kWarning;
}

TEST(ShownText, ALongTextIsBoundedAndWrittenWholeOnce) {
  const std::string whole = server_error(5 << 20);
  StatusText status;
  const std::string first = capture_diag_lines([&] { status = whole; });
  EXPECT_EQ(first, "[status] " + whole + "\n");
  EXPECT_TRUE(status.cut());
  EXPECT_LE(status.size(), kShownTextBound);
  EXPECT_THAT(status.str(), StartsWith("Buy error: HTTP error: HTTP 503 from "));
  EXPECT_TRUE(status.ends_with("r… " + kWarning));
  EXPECT_EQ(status.fitted(58), "Buy error: … may have been placed; check the orders table…");

  // Set again in a row (a notice repeated): not written again. After a short text it is.
  EXPECT_EQ(capture_diag_lines([&] { status = std::string(whole); }), "");
  EXPECT_EQ(capture_diag_lines([&] { status = "Connected"; }), "");
  EXPECT_FALSE(status.cut());
  EXPECT_EQ(status, "Connected");
  EXPECT_EQ(capture_diag_lines([&] { status = std::string_view(whole); }), first);

  // Shown in a popup too: already bounded and written.
  PopupText message;
  EXPECT_EQ(capture_diag_lines([&] { message = status; }), "");
  EXPECT_TRUE(message.cut());
  EXPECT_EQ(message.str(), status.str());

  // A popup's own long text is written under its own name; growing past the bound counts too.
  EXPECT_EQ(capture_diag_lines([&] { message = whole.c_str(); }), "[popup] " + whole + "\n");
  StatusText grown;
  grown = "Connected to dxTrade";
  const std::string more(kShownTextBound, 'w');
  EXPECT_EQ(capture_diag_lines([&] { grown += " — " + more; }),
            "[status] Connected to dxTrade — " + more + "\n");
  EXPECT_TRUE(grown.cut());
  EXPECT_LE(grown.size(), kShownTextBound);
}

// Up to the bound a text is kept as it is, whatever way it is set, and reads like a string.
TEST(ShownText, ATextWithinTheBoundIsKeptAsItIs) {
  const std::string at_bound = server_error(kShownTextBound - server_error(0).size());
  ASSERT_EQ(at_bound.size(), kShownTextBound);
  StatusText status;
  EXPECT_EQ(capture_diag_lines([&] { status = at_bound; }), "");
  EXPECT_EQ(status, at_bound);
  EXPECT_FALSE(status.cut());
  EXPECT_EQ(capture_diag_lines([&] { status = at_bound + "!"; }).size(),
            std::string("[status] \n").size() + at_bound.size() + 1);
  EXPECT_TRUE(status.cut());

  status = fmt::format("Switching to {}", "ACC2");
  EXPECT_EQ(status, "Switching to ACC2");
  EXPECT_EQ(fmt::format("[{}]", status), "[Switching to ACC2]");
  std::ostringstream printed;
  printed << status;
  EXPECT_EQ(printed.str(), "Switching to ACC2");
  EXPECT_THAT(status, HasSubstr("to ACC"));
  status += " — wait";
  EXPECT_EQ(status, "Switching to ACC2 — wait");
  EXPECT_EQ(status.columns(), 24u);
  EXPECT_EQ(status.fitted(12), "Switching t…");
  status.clear();
  EXPECT_TRUE(status.empty());
  EXPECT_EQ(status.columns(), 0u);
}

}  // namespace
}  // namespace kv

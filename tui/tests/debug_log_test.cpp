// The debug-log sink: "~/" expansion, folder creation, appending, and keeping the old file when a
// new one cannot be opened.

#include "debug_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "process_testlib.hpp"

namespace kv {
namespace {

TEST(DebugLog, TildeExpandsToHomeOrTheCurrentFolder) {
  setenv("HOME", "/home/trader", 1);
  EXPECT_EQ(expand_debug_log_path("~/logs/kv.log"), "/home/trader/logs/kv.log");
  // Only "~/" is expanded.
  EXPECT_EQ(expand_debug_log_path("~"), "~");
  EXPECT_EQ(expand_debug_log_path("~\\kv.log"), "~\\kv.log");
  EXPECT_EQ(expand_debug_log_path("/tmp/~/kv.log"), "/tmp/~/kv.log");
  unsetenv("HOME");
  EXPECT_EQ(expand_debug_log_path("~/kv.log"), "./kv.log");
  setenv("HOME", "/home/caf\xe9", 1);  // not UTF-8
  EXPECT_EQ(expand_debug_log_path("~/kv.log"), "./kv.log");
}

TEST(DebugLog, OpensAppendsAndKeepsTheOldFileOnFailure) {
  const std::string dir = test::make_temp_dir();
  setenv("HOME", dir.c_str(), 1);
  const std::string first = dir + "/deep/er/first.log";
  test::write_file(dir + "/existing.log", "earlier run\n");

  open_debug_log("~/deep/er/first.log");  // missing folders are created
  ASSERT_TRUE(debug_log_is_open());
  debug_log("connected to {}\n", "dxtrade");

  // A folder cannot be opened as a file; an empty path opens nothing: the first file stays.
  open_debug_log(dir);
  open_debug_log("");
  debug_log("disconnecting\n");
  EXPECT_EQ(test::read_file(first), "connected to dxtrade\ndisconnecting\n");

  // A successful open replaces the file and appends to what it held.
  open_debug_log(dir + "/existing.log");
  debug_log("active symbol → {}\n", "AAPL");
  EXPECT_EQ(test::read_file(dir + "/existing.log"), "earlier run\nactive symbol → AAPL\n");
  EXPECT_EQ(test::read_file(first), "connected to dxtrade\ndisconnecting\n");
}

// A server's text may carry terminal controls (a retitle, a screen clear, a CSI in its C1 form):
// `cat debug.log` must show them, not obey them. Each write stays one line.
TEST(DebugLog, ControlCharactersOfAServerTextAreWrittenEscaped) {
  const std::string dir = test::make_temp_dir();
  open_debug_log(dir + "/debug.log");
  using namespace std::string_literals;
  const std::string body =
      "denied\x1b]0;owned\a\x1b[2J\r\nnext\x7f\xc2\x9b"
      "31m\t\0end"s;
  debug_log("connection failed: HTTP 401 from https://h/api/auth/login: {}\n", body);
  debug_log("active symbol → {}\n", "\x1b[31mAAPL\xc2\x85\xc3\xa9");
  debug_log("disconnecting");
  const std::string got = test::read_file(dir + "/debug.log");
  EXPECT_EQ(got,
            "connection failed: HTTP 401 from https://h/api/auth/login: "
            "denied\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\r\\nnext\\u{7f}\\u{9b}31m\\t\\0end\n"
            "active symbol → \\u{1b}[31mAAPL\\u{85}\xc3\xa9\n"
            "disconnecting\n");
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto c = static_cast<unsigned char>(got[i]);
    const bool c1 =
        c == 0xC2 && i + 1 < got.size() && (static_cast<unsigned char>(got[i + 1]) & 0xE0) == 0x80;
    EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F || c1) << "raw control at byte " << i;
  }
}

TEST(DebugLog, HomeUnsetCreatesBelowTheCurrentFolder) {
  const std::string dir = test::make_temp_dir();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  unsetenv("HOME");
  open_debug_log("~/sub/kv.log");
  debug_log("disconnecting\n");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(test::read_file(dir + "/sub/kv.log"), "disconnecting\n");
}

TEST(DebugLog, FifoWithoutReaderNeitherStallsNorReplacesTheFile) {
  const std::string dir = test::make_temp_dir();
  open_debug_log(dir + "/kept.log");
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  auto opening = std::async(std::launch::async, [&] { open_debug_log(fifo); });
  if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Give the stuck open its reader so the test can end.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    opening.wait();
    ::close(reader);
    FAIL() << "opening a FIFO without a reader blocked";
  }
  debug_log("disconnecting\n");
  EXPECT_EQ(test::read_file(dir + "/kept.log"), "disconnecting\n");
}

}  // namespace
}  // namespace kv

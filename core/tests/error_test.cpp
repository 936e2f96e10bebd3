// CoreError texts, the HTTP failure conversion and the debug switch.
#include "model/error.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "model/debug.hpp"

namespace kv {
namespace {

// Each text is a fixed prefix, a colon and the message exactly as given; braces and quotes in the
// message pass through literally, so the message is never read as a format string.
TEST(CoreErrorText, EveryVariant) {
  struct Case {
    CoreError error;
    const char* text;
  };
  // The guard's optional flag prints as None, Some(false) or Some(true), and an empty account id
  // leaves two spaces side by side in the text.
  const Case cases[] = {
      {CoreError::Config("missing key"), "config error: missing key"},
      {CoreError::Login("Login failed: {\"x\":1}"), "login failed: Login failed: {\"x\":1}"},
      {CoreError::Http("timeout"), "HTTP error: timeout"},
      {CoreError::WebSocket("closed"), "WebSocket error: closed"},
      {CoreError::Json("invalid type: null, expected struct Order"),
       "JSON error: invalid type: null, expected struct Order"},
      {CoreError::Io("Failed to read JSON: eof"), "IO error: Failed to read JSON: eof"},
      {CoreError::LiveAccountGuard("ACC {1}", std::nullopt),
       "live account guard: account ACC {1} is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
      {CoreError::LiveAccountGuard("L1", false),
       "live account guard: account L1 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {CoreError::LiveAccountGuard("", true),
       "live account guard: account  is not a paper account (paperMoney=Some(true)). Set "
       "allow_live = true to trade on live accounts."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // Formatting through fmt must yield the same text as to_string, so an error can be embedded in
    // larger messages unchanged.
    EXPECT_EQ(fmt::format("Error: {}", c.error), std::string("Error: ") + c.text);
  }
}

// A status failure reads HTTP, the code, from, the URL, a colon and the body, and with no body the
// text ends in the colon and a space; a transport failure keeps its message alone. Both convert to
// the Http kind.
TEST(CoreErrorFromHttp, StatusAndTransportFailures) {
  struct Case {
    HttpFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {HttpFailure::from_status(404, "https://h/api/x", std::string("no such thing")),
       "HTTP error: HTTP 404 from https://h/api/x: no such thing"},
      {HttpFailure::from_status(500, "https://h/api/y", std::nullopt),
       "HTTP error: HTTP 500 from https://h/api/y: "},
      {HttpFailure::from_transport("Could not resolve host: h"),
       "HTTP error: Could not resolve host: h"},
  };
  for (const auto& c : cases) {
    const CoreError e = core_error_from_http(c.failure);
    EXPECT_EQ(e.kind, CoreError::Kind::Http);
    EXPECT_EQ(e.to_string(), c.text);
  }
}

// Runs debug_enabled() in a fresh child with the given environment value (nullptr: unset).
bool debug_enabled_in_child(const char* value) {
  // Each check forks, so the child reads the variable fresh, with no answer already fixed by an
  // earlier call in this process.
  const pid_t pid = fork();
  if (pid == 0) {
    if (value)
      setenv("KVTRADER_DEBUG", value, 1);
    else
      unsetenv("KVTRADER_DEBUG");
    // _exit ends the child without running exit handlers; status 0 reports the switch on.
    _exit(debug_enabled() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally counts as off.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DebugSwitch, SetToAnyValidTextTurnsItOnOnceForTheProcess) {
  // Presence alone turns the switch on: an empty value and "0" both count.
  EXPECT_TRUE(debug_enabled_in_child(""));
  EXPECT_TRUE(debug_enabled_in_child("0"));
  EXPECT_FALSE(debug_enabled_in_child(nullptr));
  // These bytes leave it off, just as an absent variable does.
  EXPECT_FALSE(debug_enabled_in_child("\xff\xfe"));

  // This test runs without the variable; setting it later changes nothing.
  ASSERT_EQ(std::getenv("KVTRADER_DEBUG"), nullptr);
  // This first call in the parent fixes the answer for the rest of the process.
  EXPECT_FALSE(debug_enabled());
  setenv("KVTRADER_DEBUG", "1", 1);
  EXPECT_FALSE(debug_enabled());
  // Removed again so later tests in this process see the environment they started with.
  unsetenv("KVTRADER_DEBUG");
}

}  // namespace
}  // namespace kv

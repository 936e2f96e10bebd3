// The credential store when no session bus can be reached: clear errors, never a hang or crash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/credentials.hpp"

namespace kv {
namespace {

class NoBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any bus use in this process: an address that cannot exist, and no X display from
    // which GLib could autolaunch a bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kv-no-bus", 1);
    ::unsetenv("DISPLAY");
  }
};

TEST_F(NoBus, LoadAndSaveReportTheUnreachableStore) {
  const std::string detail =
      "Couldn't access platform secure storage: Could not connect: No such file or directory";
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(),
            "config error: Failed to load username from keyring: " + detail);

  auto saved = save_credentials("user", "pass");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(),
            "config error: Failed to save username to keyring: " + detail);
}

TEST_F(NoBus, OverlongSecretIsRefusedWithoutAskingTheStore) {
  auto saved = save_credentials(std::string(1281, 'x'), "pass");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(),
            "config error: Failed to save username to keyring: Attribute 'password encoded as "
            "UTF-16' is longer than platform limit of 2560 chars");
}

}  // namespace
}  // namespace kv

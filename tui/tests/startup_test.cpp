// Start-up steps in process: a refusing credential store, and failures escaping the main loop.

#include "startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "config/credentials.hpp"
#include "process_testlib.hpp"

namespace kv {
namespace {

TEST(MigrateCredentials, RefusedStoreLeavesTheFileButNotTheMemory) {
  // No Secret Service can be reached at this address (a short one: a socket's path may hold 107
  // bytes, which one below a deep TMPDIR would pass), so storing the login fails.
  const std::string dir = test::make_temp_dir();
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kv-no-bus", 1);
  ASSERT_FALSE(save_credentials("probe", "probe"));
  const std::string path = dir + "/config.toml";
  const std::string text =
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"s3cret\"\n";
  test::write_file(path, text);
  Cli cli;
  cli.config = path;
  Result<LoadedConfig> loaded = load_startup_config(cli);
  ASSERT_TRUE(loaded) << loaded.error().to_string();

  migrate_credentials(loaded->config, loaded->path);

  EXPECT_EQ(loaded->config.broker.username, std::nullopt);
  EXPECT_EQ(loaded->config.broker.password, std::nullopt);
  // Untouched, so the next start tries again.
  EXPECT_EQ(test::read_file(path), text);
}

TEST(CatchUiFailure, ExceptionsBecomeErrorTextsAfterUnwinding) {
  struct Guard {
    bool* released;
    ~Guard() { *released = true; }
  };
  bool released = false;
  TuiResult r = catch_ui_failure([&]() -> TuiResult {
    Guard terminal{&released};
    throw std::runtime_error("vector too long");
  });
  EXPECT_TRUE(released);  // what the loop owned, the terminal above all, was released
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vector too long");

  r = catch_ui_failure([]() -> TuiResult { throw 7; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unexpected failure");

  // Ordinary results pass through unchanged.
  r = catch_ui_failure([]() -> TuiResult { return std::unexpected(std::string("hang-up")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hang-up");
  EXPECT_TRUE(catch_ui_failure([]() -> TuiResult { return {}; }));
}

}  // namespace
}  // namespace kv

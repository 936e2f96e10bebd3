// Moving the DXtrade login out of the settings file into the real keyring at start.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "private_keyring_gtest.hpp"
#include "process_testlib.hpp"
#include "startup.hpp"

namespace kv {
namespace {

// The [tui] table after the login must come through the rewrite, as the refresh_ms check below
// shows.
constexpr const char* kSettings =
    "[broker]\n"
    "base_url = \"https://dx.example\"\n"
    "username = \"trader\"\n"
    "password = \"s3cret\"\n"
    "\n"
    "# a comment the rewrite drops\n"
    "[tui]\n"
    "refresh_ms = 250\n";

TEST(MigrateCredentials, MovesBothIntoTheKeyringAndRewritesTheFile) {
  const std::string path = test::make_temp_dir() + "/config.toml";
  test::write_file(path, kSettings);
  Cli cli;
  cli.config = path;
  Result<LoadedConfig> loaded = load_startup_config(cli);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // Migration gets the path the settings were loaded from, since it rewrites that file as well as
  // clearing the login in memory.
  migrate_credentials(loaded->config, loaded->path);

  EXPECT_EQ(loaded->config.broker.username, std::nullopt);
  EXPECT_EQ(loaded->config.broker.password, std::nullopt);
  Result<Credentials> stored = load_credentials();
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->username.str(), "trader");
  EXPECT_EQ(stored->password.str(), "s3cret");

  // Neither the username key nor the password may remain in the file, but the other table must.
  const std::string rewritten = test::read_file(path);
  EXPECT_EQ(rewritten.find("username"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("s3cret"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("refresh_ms = 250"), std::string::npos) << rewritten;
  // Loading the rewritten file again must give exactly the migrated config, so memory and file
  // agree.
  Result<LoadedConfig> again = load_startup_config(cli);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->config, loaded->config);
}

TEST(MigrateCredentials, IncompleteLoginIsDroppedButNothingIsStoredOrWritten) {
  // A login stored beforehand shows whether migration saved anything: it must still be there at
  // the end.
  ASSERT_TRUE(save_credentials("earlier", "kept"));
  const std::string path = test::make_temp_dir() + "/config.toml";
  // The empty password makes this login incomplete.
  const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"someone\"\npassword = \"\"\n";
  test::write_file(path, text);
  Cli cli;
  cli.config = path;
  Result<LoadedConfig> loaded = load_startup_config(cli);
  ASSERT_TRUE(loaded);
  migrate_credentials(loaded->config, loaded->path);

  EXPECT_EQ(loaded->config.broker.username, std::nullopt);
  EXPECT_EQ(loaded->config.broker.password, std::nullopt);
  // The file is left byte for byte as written, though both fields were dropped in memory.
  EXPECT_EQ(test::read_file(path), text);
  Result<Credentials> stored = load_credentials();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username.str(), "earlier");
}

}  // namespace
}  // namespace kv

// The credential store against a real gnome-keyring in a private D-Bus session (this test runs
// through tests/tools/with-keyring).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/credentials.hpp"
#include "private_keyring_gtest.hpp"

namespace kv {
namespace {

// Runs a shell command and returns everything it prints on standard output, read 256 bytes at a
// time. If popen fails the result is empty; the exit status is ignored.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class Keyring : public ::testing::Test {
 protected:
  // Deletes both entries before every test, so no test sees what an earlier one saved. The result
  // of std::system is ignored, so clearing an absent entry is harmless.
  void SetUp() override {
    for (const char* user : {"username", "password"}) {
      std::system((std::string("secret-tool clear service kvtrader user ") + user).c_str());
    }
  }

  // What another program finds under the entry (secret-tool prints it without a newline).
  static std::string lookup(const char* user) {
    return run(std::string("secret-tool lookup service kvtrader user ") + user);
  }

  // Expects loading to fail and returns its error text. If the load succeeded, that failure is
  // already recorded and the empty result makes the caller's comparison fail too.
  static std::string load_error() {
    auto loaded = load_credentials();
    EXPECT_FALSE(loaded.has_value());
    return loaded ? std::string() : loaded.error().to_string();
  }
};

TEST_F(Keyring, SaveThenLoadRoundTrips) {
  // Each save overwrites the pair before it, so only the last pair is left for the checks after
  // the loop.
  const std::pair<std::string, std::string> logins[] = {
      {"trader@example.com", "s3cr\u00e9t \U0001F511"},
      {"", ""},  // empty texts are stored as they are
      {"second", "replaced"},
  };
  for (const auto& [user, pass] : logins) {
    ASSERT_TRUE(save_credentials(user, pass).has_value()) << user;
    auto loaded = load_credentials();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_EQ(loaded->username.str(), user);
    EXPECT_EQ(loaded->password.str(), pass);
  }
  // Other tools see the same entries, as UTF-8 bytes.
  EXPECT_EQ(lookup("username"), "second");
  EXPECT_EQ(lookup("password"), "replaced");
  // Standard error is merged into the captured text, so the label line is found on either stream.
  std::string listing = run("secret-tool search service kvtrader user password 2>&1");
  EXPECT_NE(listing.find("label = password.kvtrader"), std::string::npos) << listing;
}

TEST_F(Keyring, EntriesWrittenByAnotherProgramAreRead) {
  // The entries carry labels of their own choosing, and they are still found, so loading matches
  // on the service and user attributes, not the label. printf %s stores the text with no trailing
  // newline.
  std::system("printf %s 'alice' | secret-tool store --label=x service kvtrader user username");
  std::system("printf %s 'pa ss' | secret-tool store --label=y service kvtrader user password");
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->username.str(), "alice");
  EXPECT_EQ(loaded->password.str(), "pa ss");
}

TEST_F(Keyring, MissingEntries) {
  // The login name is read first, so it is the one reported while it is missing, whatever the
  // password state.
  EXPECT_EQ(load_error(),
            "config error: Failed to load username from keyring: No matching entry found in secure "
            "storage");

  // Only the password: the login name is reported missing.
  std::system("printf %s 'pw' | secret-tool store --label=p service kvtrader user password");
  EXPECT_EQ(load_error(),
            "config error: Failed to load username from keyring: No matching entry found in secure "
            "storage");

  // Only the login name: the password is reported missing and no pair is returned.
  std::system("secret-tool clear service kvtrader user password");
  std::system("printf %s 'bob' | secret-tool store --label=u service kvtrader user username");
  EXPECT_EQ(load_error(),
            "config error: Failed to load password from keyring: No matching entry found in secure "
            "storage");
}

TEST_F(Keyring, BytesThatAreNotUtf8AreRefused) {
  // Writing through the backend stores raw bytes without save_credentials, so it can place text
  // that is not UTF-8.
  SecretBackend& backend = platform_secret_backend();
  ASSERT_TRUE(backend.write("kvtrader", "username", "fine").has_value());
  // The explicit length 4 keeps the embedded NUL byte; a plain C string would stop before it.
  ASSERT_TRUE(
      backend.write("kvtrader", "password", std::string_view("\xff\xfe\x00z", 4)).has_value());
  EXPECT_EQ(load_error(),
            "config error: Failed to load password from keyring: Data is not UTF-8 encoded");

  // With both entries bad, the error names the username, since it is read first.
  ASSERT_TRUE(backend.write("kvtrader", "username", "\xc3(").has_value());
  EXPECT_EQ(load_error(),
            "config error: Failed to load username from keyring: Data is not UTF-8 encoded");
}

TEST_F(Keyring, LengthLimitIsCheckedBeforeTheStoreIsTouched) {
  ASSERT_TRUE(save_credentials("old-user", "old-pass").has_value());
  const std::string limit_text =
      "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

  // 1280 UTF-16 units fit; a character beyond the BMP counts twice.
  const std::string key = "\U0001F511";
  std::string at_limit;
  for (int i = 0; i < 640; ++i) at_limit += key;
  ASSERT_TRUE(save_credentials("u", at_limit).has_value());
  EXPECT_EQ(lookup("password"), at_limit);
  ASSERT_TRUE(save_credentials("u", std::string(1280, 'a')).has_value());

  // 1281 units, one over. The username is saved before the password is refused, as the lookups
  // below show.
  auto too_long = save_credentials("new-user", at_limit + "a");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(),
            "config error: Failed to save password to keyring: " + limit_text);
  // The login name written first stays; the password is unchanged.
  EXPECT_EQ(lookup("username"), "new-user");
  EXPECT_EQ(lookup("password"), std::string(1280, 'a'));

  // A login name over the limit is refused before anything is written, so both stored entries keep
  // their previous values.
  auto long_user = save_credentials(std::string(1281, 'u'), "never-written");
  ASSERT_FALSE(long_user.has_value());
  EXPECT_EQ(long_user.error().to_string(),
            "config error: Failed to save username to keyring: " + limit_text);
  EXPECT_EQ(lookup("username"), "new-user");
  EXPECT_EQ(lookup("password"), std::string(1280, 'a'));
}

}  // namespace
}  // namespace kv

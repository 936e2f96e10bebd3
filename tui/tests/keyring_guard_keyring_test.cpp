// The guard of the programs that write to the secret store: outside the private keyring session
// of tests/tools/with-keyring they refuse to run and write nothing. The refusals are provoked
// inside that private session, with its marks taken away, so a guard that failed here could only
// ever write to the throw-away keyring, whose contents the test then checks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/credentials.hpp"
#include "private_keyring_gtest.hpp"
#include "process_testlib.hpp"

namespace kv {
namespace {

const std::string kRefusal =
    "refusing to write to the secret store outside the private keyring session: run this "
    "through tests/tools/with-keyring";

std::string binary(const std::string& name) { return std::string(KV_BINARY_DIR) + "/" + name; }

// Environments that look like a desktop session, each missing or faking a mark of the private one.
struct Outside {
  std::string name;
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
};

std::vector<Outside> outside_cases() {
  const std::string work = std::getenv("KV_PRIVATE_KEYRING");
  return {
      {"no marker", {}, {"KV_PRIVATE_KEYRING"}},
      {"a marker left in the shell", {{"KV_PRIVATE_KEYRING", "1"}}, {}},
      {"the desktop's runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}},
      {"a runtime folder of ours but not the session's",
       {{"XDG_RUNTIME_DIR", test::make_temp_dir()}},
       {}},
      {"a marker naming another folder", {{"KV_PRIVATE_KEYRING", work + "/elsewhere"}}, {}},
      {"no session bus", {}, {"DBUS_SESSION_BUS_ADDRESS"}},
  };
}

class KeyringGuard : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(save_credentials("sentinel-user", "sentinel-pass")); }
  static void expect_sentinel_kept() {
    auto stored = load_credentials();
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(stored->username.str(), "sentinel-user");
    EXPECT_EQ(stored->password.str(), "sentinel-pass");
  }
};

TEST_F(KeyringGuard, StoreDemoLoginRefusesOutsideThePrivateSession) {
  for (const auto& c : outside_cases()) {
    SCOPED_TRACE(c.name);
    auto run = test::run_process(binary("fake_dxtrade"), {"--store-demo-login"}, c.set, c.unset);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fake_dxtrade: " + kRefusal + "\n");
    expect_sentinel_kept();
  }
  // Inside the session it stores the demo login.
  auto run = test::run_process(binary("fake_dxtrade"), {"--store-demo-login"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto stored = load_credentials();
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->username.str(), "demo");
  EXPECT_EQ(stored->password.str(), "demo-password");
}

TEST_F(KeyringGuard, KeyringTestProgramsRunNoTestOutsideThePrivateSession) {
  // This program clears the store before each of its tests: the sentinel shows none ran.
  for (const auto& c : outside_cases()) {
    SCOPED_TRACE(c.name);
    auto run =
        test::run_process(binary("credentials_keyring_test"), {"--gtest_brief=1"}, c.set, c.unset);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find(kRefusal), std::string::npos) << run.out;
    expect_sentinel_kept();
  }
}

}  // namespace
}  // namespace kv

// A secret store that is running but locked: saving reports that the store cannot be accessed
// (runs through tests/tools/with-keyring, in its own keyring since locking cannot be undone here).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/credentials.hpp"
#include "private_keyring_gtest.hpp"

namespace kv {
namespace {

TEST(LockedKeyring, SaveReportsTheInaccessibleStore) {
  ASSERT_TRUE(save_credentials("before", "lock").has_value());
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);

  auto saved = save_credentials("after", "lock");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(),
            "config error: Failed to save username to keyring: Couldn't access platform secure "
            "storage: Cannot create an item in a locked collection");

  // Locked items cannot be read either: the load fails, and says the store is locked rather than
  // that no login was ever saved.
  auto loaded = load_credentials();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(),
            "config error: Failed to load username from keyring: Couldn't access platform secure "
            "storage: the entry is in a locked collection");
}

}  // namespace
}  // namespace kv

#pragma once
// The guard of everything in the tests and fakes that writes to the secret store: it runs only
// inside the private keyring session of tests/tools/with-keyring, never against the Secret
// Service of a real desktop session, where it would overwrite the trader's stored login.

#include <optional>
#include <string>

namespace kv::fake {

// Why writing to the secret store is refused here, or none inside the private session.
std::optional<std::string> private_keyring_refusal();

}  // namespace kv::fake

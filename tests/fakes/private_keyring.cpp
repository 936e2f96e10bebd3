#include "private_keyring.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kv::fake {

std::optional<std::string> private_keyring_refusal() {
  const std::string refusal =
      "refusing to write to the secret store outside the private keyring session: run this "
      "through tests/tools/with-keyring";
  // with-keyring names its throw-away folder here and points the session at a runtime folder
  // inside it; a marker left over in a desktop shell does not pass for the private session.
  const char* work = std::getenv("KV_PRIVATE_KEYRING");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!work || !runtime || work[0] != '/') return refusal;
  if (std::string_view(runtime) != std::string(work) + "/runtime") return refusal;
  struct stat st {};
  if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return refusal;
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return refusal;
  return std::nullopt;
}

}  // namespace kv::fake

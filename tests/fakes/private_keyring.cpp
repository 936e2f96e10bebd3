#include "private_keyring.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kv::fake {

std::optional<std::string> private_keyring_refusal() {
  const std::string refusal =
      "refusing to write to the secret store outside the private keyring session: run this "
      "through tests/tools/with-keyring";
  // with-keyring names its throw-away folder here and points the session at the runtime folder
  // that folder's "runtime" leads to (a short folder of its own, for the sockets' sake); a marker
  // left over in a desktop shell does not pass for the private session.
  const char* work = std::getenv("KV_PRIVATE_KEYRING");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!work || !runtime || work[0] != '/') return refusal;
  struct stat st {};
  if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return refusal;
  struct stat named {};
  const std::string runtime_link = std::string(work) + "/runtime";
  if (::stat(runtime_link.c_str(), &named) != 0) return refusal;
  if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) return refusal;
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return refusal;
  return std::nullopt;
}

}  // namespace kv::fake

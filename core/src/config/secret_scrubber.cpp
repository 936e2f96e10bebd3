/*
 * Both overloads replace the held secret through scrub_secret; the CoreError overload rewrites
 * only the message.
 */
#include "config/secret_scrubber.hpp"

#include "util/secret_scrub.hpp"

namespace kv {

std::string SecretScrubber::scrub(std::string_view text) const {
  return scrub_secret(text, secret_.str());
}

CoreError SecretScrubber::scrub(CoreError error) const {
  error.message = scrub(error.message);
  return error;
}

}  // namespace kv

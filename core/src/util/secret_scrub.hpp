#pragma once
// Hiding a secret inside texts built from what a server sent back: a reply that echoes the
// request can carry the password as it was sent, JSON-escaped or URL-encoded.

#include <string>
#include <string_view>

#include "config/secret_wipe.hpp"
#include "model/error.hpp"

namespace kv {

class SecretScrubber {
 public:
  SecretScrubber() = default;
  explicit SecretScrubber(std::string_view secret) : secret_(std::string(secret)) {}

  // `text` with every occurrence of the secret replaced by "****". A character of the secret
  // matches itself, its JSON escape (short form, \u with hex digits in either case, a surrogate
  // pair, \/) or its bytes percent-encoded (either case; '+' for a space), in any mix.
  std::string scrub(std::string_view text) const;
  CoreError scrub(CoreError error) const;

 private:
  SecretString secret_;
};

// While one of these lives, every diagnostic line written from this thread is scrubbed of the
// secret (the lines a connect writes from the replies it gets).
class DiagScrubScope {
 public:
  explicit DiagScrubScope(const SecretScrubber& scrubber);
  ~DiagScrubScope();
  DiagScrubScope(const DiagScrubScope&) = delete;
  DiagScrubScope& operator=(const DiagScrubScope&) = delete;

 private:
  const SecretScrubber* previous_;
};

// The scrubber of the innermost scope on this thread, or none.
const SecretScrubber* diag_thread_scrubber();

}  // namespace kv

#pragma once
// Hiding a secret inside texts built from what a server sent back: a reply that echoes the
// request can carry the password as it was sent, JSON-escaped or URL-encoded.

#include <string>
#include <string_view>

namespace kv {

// `text` with every occurrence of `secret` replaced by "****" (`text` itself when the secret is
// empty). A character of the secret matches itself, its JSON escape (short form, \u with hex
// digits in either case, a surrogate pair, \/) or its bytes percent-encoded (either case; '+' for
// a space), in any mix.
std::string scrub_secret(std::string_view text, std::string_view secret);

}  // namespace kv

#pragma once
// Hiding a secret inside texts built from what a server sent back: a reply that echoes the
// request can carry the password as it was sent or encoded, once or more, in any mix.

#include <string>
#include <string_view>

namespace kv {

// `text` with every occurrence of `secret` replaced by "****" (`text` itself when the secret is
// empty). A character of the secret matches itself or any of its encodings: a JSON escape (short
// form, \u with hex digits in either case, a surrogate pair, \/), an HTML character reference
// (by name, util/html_names.hpp; decimal or hex, leading zeros allowed) or its bytes
// percent-encoded ('+' for a space); encodings may stand on one another (a JSON body escaped
// again, or HTML-escaped) and every character may be written its own way. The work is bounded by
// a few steps a byte of `text`: a text that would cost more (one built to make the search slow)
// is searched in full up to where the work ran out and hidden from there on as one "****".
std::string scrub_secret(std::string_view text, std::string_view secret);

}  // namespace kv

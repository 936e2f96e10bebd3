#pragma once
// The connector's own cookie jar: name -> value, filled from Set-Cookie lines of the landing page,
// the login and the account switch, and sent whole as one Cookie header.

#include <string>
#include <unordered_map>

#include "dxtrade/http_agent.hpp"

namespace kv {

// Names compare exactly; attributes are not kept; entries are only added or replaced.
using CookieJar = std::unordered_map<std::string, std::string>;

// Stores the cookies of every "set-cookie" header (any case) of one reply, in order.
void capture_set_cookies(CookieJar& jar, const HeaderPairs& reply_headers);

// "name=value" pairs joined with "; "; empty for an empty jar.
std::string cookie_header_value(const CookieJar& jar);

}  // namespace kv

/*
 * Keeps cookies as a plain name-to-value map: capture_set_cookies reads each Set-Cookie reply line
 * into the jar, and cookie_header_value writes the whole jar out as one Cookie header value.
 */
#include "dxtrade/cookie_jar.hpp"

#include <strings.h>

namespace kv {
namespace {

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void capture_set_cookies(CookieJar& jar, const HeaderPairs& reply_headers) {
  for (const auto& [name, value] : reply_headers) {
    // The length check comes first, so strncasecmp compares the whole name: "Set-Cookie2" is
    // skipped and "SET-COOKIE" is kept.
    if (name.size() != 10 || strncasecmp(name.c_str(), "set-cookie", 10) != 0) continue;
    std::string_view pair(value);
    // Example: "SID=abc; Path=/; HttpOnly" keeps "SID=abc", giving SID -> abc. The split is at the
    // first '=', so "t=a=b" stores a=b; a line without '=' is skipped, and a later line for the
    // same name replaces the earlier one.
    pair = pair.substr(0, pair.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    jar[std::string(trim_blanks(pair.substr(0, eq)))] =
        std::string(trim_blanks(pair.substr(eq + 1)));
  }
}

std::string cookie_header_value(const CookieJar& jar) {
  std::string out;
  // The pairs follow the unordered_map's iteration order, not the order in which they arrived.
  for (const auto& [name, value] : jar) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

}  // namespace kv

/*
 * Builds the browser-like header lists the connector sends, each a vector whose order is the order
 * on the wire. browser_request_headers adds its optional CSRF and tracking rows after the five
 * fixed rows.
 */
#include "dxtrade/headers.hpp"

namespace kv {

HeaderPairs landing_page_headers() {
  return {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
       "*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", std::string(kSecChUa)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

HeaderPairs browser_request_headers(const RequestHeaderValues& v) {
  HeaderPairs h = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  // The five fixed rows, these two optional ones and the nine below make sixteen; the login, with
  // neither optional row, sends fourteen, and the account switch sends fifteen.
  if (v.csrf_token) h.emplace_back("X-CSRF-Token", *v.csrf_token);
  if (v.tracking_id) h.emplace_back("X-Atmosphere-tracking-id", *v.tracking_id);
  h.emplace_back("Sec-CH-UA", std::string(kSecChUa));
  h.emplace_back("Sec-CH-UA-Mobile", "?0");
  h.emplace_back("Sec-CH-UA-Platform", std::string(kSecChUaPlatform));
  h.emplace_back("Sec-Fetch-Dest", "empty");
  h.emplace_back("Sec-Fetch-Mode", "cors");
  h.emplace_back("Sec-Fetch-Site", "same-origin");
  h.emplace_back("Origin", std::string(v.base_url));
  h.emplace_back("Referer", std::string(v.base_url) + "/");
  // The Cookie row is always last and is present even when the jar is empty.
  h.emplace_back("Cookie", v.cookie);
  return h;
}

// Only these three rows; the user-settings PUT and its POST retry both use them.
HeaderPairs user_settings_headers(const std::string& csrf_token, std::string cookie) {
  return {{"Content-Type", "application/json; charset=UTF-8"},
          {"X-CSRF-Token", csrf_token},
          {"Cookie", std::move(cookie)}};
}

}  // namespace kv

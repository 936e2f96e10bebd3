#pragma once
// The browser-like header sets of the DXtrade web application, in their fixed order.

#include <string>
#include <string_view>

#include "dxtrade/http_agent.hpp"

namespace kv {

inline constexpr std::string_view kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";

// Eleven navigation headers of the landing-page GET; no Cookie.
HeaderPairs landing_page_headers();

// The sixteen headers of every REST operation. Optional rows (CSRF token, tracking id) are left
// out for the login (neither) and the account switch (no tracking id).
struct RequestHeaderValues {
  std::string_view base_url;
  const std::string* csrf_token = nullptr;   // null: row left out
  const std::string* tracking_id = nullptr;  // null: row left out
  std::string cookie;
};
HeaderPairs browser_request_headers(const RequestHeaderValues& values);

// Content-Type, X-CSRF-Token and Cookie only: the user-settings requests of the connect.
HeaderPairs user_settings_headers(const std::string& csrf_token, std::string cookie);

}  // namespace kv

/*
 * Login and account-switch helpers: a plain text search for the CSRF token, the conversion of HTTP
 * failures into CoreError, and the switch request, which captures cookies from whatever reply it
 * gets.
 */
#include "dxtrade/auth.hpp"

#include <fmt/format.h>

#include "dxtrade/headers.hpp"
#include "util/diag.hpp"

namespace kv {

std::string extract_csrf_token(std::string_view page) {
  constexpr std::string_view kCsrfMarker = "name=\"csrf\"";
  constexpr std::string_view kContentMarker = "content=\"";
  auto csrf = page.find(kCsrfMarker);
  if (csrf == std::string_view::npos) return {};
  // The search starts at the csrf marker, so a content=" that appears earlier in the page is never
  // taken.
  auto content = page.find(kContentMarker, csrf);
  if (content == std::string_view::npos) return {};
  auto start = content + kContentMarker.size();
  auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

std::string reply_text_or_empty(const HttpReply& reply) { return reply.text().value_or(""); }

CoreError http_core_error(const HttpError& error) {
  // A failure with a reply becomes a status failure carrying its URL and body, with the body
  // absent when it cannot be read as text; without a reply, the transport error is used.
  if (error.reply) {
    auto body = error.reply->text();
    return core_error_from_http(HttpFailure::from_status(
        error.reply->status, error.reply->url,
        body ? std::optional<std::string>(std::move(*body)) : std::nullopt));
  }
  return core_error_from_http(HttpFailure::from_transport(error.transport));
}

Result<void> switch_account_request(HttpAgent& agent, std::string_view base_url,
                                    const std::string& csrf_token, const std::string& account_id,
                                    CookieJar& jar) {
  HttpRequest req;
  req.method = "POST";
  // The account id is percent-encoded; base_url is inserted exactly as given.
  req.url =
      fmt::format("{}/api/accounts/switch?accountId={}", base_url, percent_encode(account_id));
  req.headers = browser_request_headers(
      {.base_url = base_url, .csrf_token = &csrf_token, .cookie = cookie_header_value(jar)});
  auto reply = agent.send(req);
  if (reply) {
    capture_set_cookies(jar, reply->headers);
    return {};
  }
  // A refused status still feeds its cookies into the jar and is only logged, so the caller sees
  // success.
  if (!reply.error().reply) return std::unexpected(http_core_error(reply.error()));
  const HttpReply& refused = *reply.error().reply;
  capture_set_cookies(jar, refused.headers);
  diag_line(fmt::format("[auth] switch_account got {} for account {}: {}", refused.status,
                        account_id, reply_text_or_empty(refused)));
  return {};
}

}  // namespace kv

#pragma once
// Login helpers and the account-switch request shared by the connect and switch_account.

#include <string>
#include <string_view>

#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_agent.hpp"
#include "model/error.hpp"

namespace kv {

// The CSRF token of the landing page: the content="..." text after the first name="csrf"; empty
// when either marker or the closing quote is missing. Plain text search, no HTML parsing.
std::string extract_csrf_token(std::string_view page);

// CoreError::Http for a failed request: "HTTP {} from {}: {}" or the client's own text.
CoreError http_core_error(const HttpError& error);

// The reply body as text, or the empty text when it cannot be read.
std::string reply_text_or_empty(const HttpReply& reply);

// POST "{base}/api/accounts/switch?accountId={id}" with the account-switch headers. Cookies of
// every reply are captured; an error status is reported by an "[auth]" line and is not a failure.
// Only a request without reply fails (CoreError::Http).
Result<void> switch_account_request(HttpAgent& agent, std::string_view base_url,
                                    const std::string& csrf_token, const std::string& account_id,
                                    CookieJar& jar);

}  // namespace kv

#pragma once
// Replies of a server that echoes what it was sent, in the forms such servers use: an HTML error
// page with the request HTML-escaped, and a JSON reply with the request quoted as a JSON string.

#include <string>
#include <string_view>
#include <vector>

namespace kv::fake {

// & < > " ' as an HTML escaper writes them (&amp; &lt; &gt; &quot; &#39;); the rest unchanged.
std::string html_escaped(std::string_view text);

// A one-line HTML error page quoting `request`. It ends in a comment holding terminal controls
// (a window title, a screen clear, a C1 CSI), as a hostile or broken server may send.
std::string html_error_page(int status, std::string_view request);

// {"error":"Bad Request","request":"<request as a JSON string>"}
std::string json_quoted_request(std::string_view request);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), as a form encoder writes it.
std::string percent_encoded(std::string_view text);

// `text` in one of the forms a reply can echo it in.
struct EchoForm {
  const char* name;
  std::string text;
};

// `text` as sent, JSON-escaped (inside a JSON string, without the quotes), HTML-escaped and
// percent-encoded.
std::vector<EchoForm> echo_forms(std::string_view text);

// "Rejected; session of {user} / {password} expired": a refusal naming the session's login.
std::string session_refusal(std::string_view user, std::string_view password);

// The password the echo tests log in with: '"', '<', '&' and a two-byte character, so every one
// of echo_forms reads differently.
inline const std::string kEchoedPassword = "Tr@d3r\"Pw9!<&\u00e9";

// What `text` shows of kEchoedPassword: the name of a form it holds whole, "a part" for what is
// left of one cut short (every form starts "Tr@d3" or "Tr%40d3"), or nothing.
std::string leaked_echoed_password(std::string_view text);

}  // namespace kv::fake

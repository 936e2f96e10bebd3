/*
 * Builds the forms in which a fake server's replies echo a request or password, and checks a text
 * for the test password in any of them. echo_forms runs one text through the JSON, HTML and
 * percent escapers. leaked_echoed_password compares each form of kEchoedPassword with the text,
 * then falls back to fixed prefixes that catch a form cut short.
 */
#include "echo_replies.hpp"

#include <fmt/format.h>

#include "util/json_writer.hpp"

namespace kv::fake {

std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        // The apostrophe gets a numeric reference, so "&#39;" and not "&apos;" is the form to look
        // for.
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string html_error_page(int status, std::string_view request) {
  return fmt::format(
      "<html><title>{0}</title><p>Could not log in: {1}</p>"
      "<!-- \x1b]0;owned\x07\x1b[2J\xc2\x9b"
      "31m --></html>",
      status, html_escaped(request));
}

std::string json_quoted_request(std::string_view request) {
  // No quotes are added around the request, because json_escape_text's result serves as the whole
  // JSON value. echo_forms strips that result's first and last character for the same reason.
  return R"({"error":"Bad Request","request":)" + json_escape_text(request) + "}";
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The unreserved set passes through unchanged. '@' becomes "%40", and the two bytes of "é"
    // become "%C3%A9".
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~')
      out.push_back(c);
    else
      out += fmt::format("%{:02X}", b);
  }
  return out;
}

std::vector<EchoForm> echo_forms(std::string_view text) {
  const std::string quoted = json_escape_text(text);
  return {{"as sent", std::string(text)},
          {"JSON-escaped", quoted.substr(1, quoted.size() - 2)},
          {"HTML-escaped", html_escaped(text)},
          {"percent-encoded", percent_encoded(text)}};
}

std::string session_refusal(std::string_view user, std::string_view password) {
  return fmt::format("Rejected; session of {} / {} expired", user, password);
}

std::string leaked_echoed_password(std::string_view text) {
  // Forms are tried in the order echo_forms lists them, and the first one found is the name
  // returned.
  for (const EchoForm& form : echo_forms(kEchoedPassword))
    if (text.find(form.text) != std::string_view::npos) return form.name;
  // "Tr@d3" opens the raw, JSON and HTML forms alike, since neither escaper touches these
  // characters. The percent form turns '@' into "%40", which gives "Tr%40d3".
  if (text.find("Tr@d3") != std::string_view::npos ||
      text.find("Tr%40d3") != std::string_view::npos)
    return "a part";
  return {};
}

}  // namespace kv::fake

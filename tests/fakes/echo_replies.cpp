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
  return R"({"error":"Bad Request","request":)" + json_escape_text(request) + "}";
}

}  // namespace kv::fake

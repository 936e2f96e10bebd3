#pragma once
// The blocking HTTP/1.1 client of the DXtrade connector: one agent per connect, shared by every
// request of that connection. Built on libcurl; no curl type leaks out of this header.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/agent_cookies.hpp"

namespace kv {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Reply bodies beyond this many bytes are refused.
inline constexpr std::size_t kMaxReplyBodyBytes = 10'485'760;

inline constexpr std::string_view kDxUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

struct HttpReply {
  long status = 0;
  std::string url;      // URL of the final reply (after redirects)
  HeaderPairs headers;  // header lines of the final reply, in order
  std::string body;     // raw bytes, never more than kMaxReplyBodyBytes
  bool body_too_big = false;

  // Every value of the headers called `name` (compared without regard to case), in order.
  std::vector<std::string> header_values(std::string_view name) const;
  // The body read whole as UTF-8 text (invalid sequences become U+FFFD); fails with
  // "response too big for into_string" when the body went past the cap.
  std::expected<std::string, std::string> text() const;
};

// A failed request: a reply with status 400 or above (`reply` set), or no reply at all.
struct HttpError {
  std::optional<HttpReply> reply;
  std::string transport;  // the client's own text when there was no reply
  // The request went out and no readable reply came, because the time limit ran out or
  // (`closed`) the connection ended first or its reply could not be read: the server may have
  // acted on it.
  bool unanswered = false;
  bool closed = false;
  bool cut = false;  // closed after part of the reply came

  // The client's own description: "{url}: status code {n}" for a status failure.
  std::string text() const;
};

using HttpResult = std::expected<HttpReply, HttpError>;

enum class BodyKind { None, Text, Json };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderPairs headers;  // sent in this order; a "Cookie" entry is merged with the agent's store
  BodyKind body_kind = BodyKind::None;
  std::string body;
  // When the operation this request belongs to must be over: it bounds the send as well when it
  // comes before the agent's own limit runs out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // False: a redirect reply is an error ("HTTP 302 redirect to / (not followed)"), for requests
  // whose repetition elsewhere would not do what was asked (placing, cancelling, closing). Such a
  // request is also never sent twice: when the connection it went out on ends without a reply, it
  // fails as `closed` instead of going out again on another.
  bool follow_redirects = true;
};

struct HttpAgentOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // The whole of one send(), connection and redirects included; zero means no limit.
  std::chrono::milliseconds request_timeout{0};
  int max_redirects = 5;
  std::string extra_ca_pem{};  // an additional trusted root (tests); verification is always on
};

class HttpAgent {
 public:
  explicit HttpAgent(HttpAgentOptions options = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends the request, following redirects unless it says otherwise, and returns the final
  // reply. Status 400 or above is an error that carries the reply. A redirect that would carry the
  // request body to another origin, or that leads from https to http, is refused.
  HttpResult send(const HttpRequest& request);

  // Bounds every later send() as a whole (see HttpAgentOptions::request_timeout).
  void set_request_timeout(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::mutex mutex_;  // one transfer at a time on the shared handle
  std::unique_ptr<Impl> impl_;
};

// RFC 3986 percent-encoding: unreserved characters stay, every other byte becomes %XX.
std::string percent_encode(std::string_view value);

// Why the agent does not follow a redirect (status `status`) from the URL `from` to the URL `to`
// in a request first sent to `first`, or none when it may. `carries_body`: the next hop would
// send the request body again (307, 308, or 301/302 of a method other than POST).
std::optional<std::string> redirect_refusal(long status, std::string_view from, std::string_view to,
                                            std::string_view first, bool carries_body);

// Refuses header values that could break the request (CR, LF, NUL and other control bytes
// except HTAB). The error names the header, never its value.
std::optional<std::string> check_header_value(std::string_view name, std::string_view value);

}  // namespace kv

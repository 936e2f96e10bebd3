#pragma once
// The HTTP agent's own cookie store, following the usual browser rules (domain, path, secure,
// expiry). The connector keeps a simpler jar of its own; the agent merges both into one line.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, no brackets
  int port = 0;
  std::string path;  // "/" when empty; no query
};

// Splits an absolute http(s) URL; none when it cannot be read.
std::optional<UrlParts> split_url(std::string_view url);

class AgentCookieStore {
 public:
  using Clock = std::chrono::system_clock;

  // Stores one Set-Cookie header value received from `from`.
  void store(const UrlParts& from, std::string_view set_cookie,
             Clock::time_point now = Clock::now());
  // The cookies a request to `to` carries, as (name, value) pairs, longest path first.
  std::vector<std::pair<std::string, std::string>> matching(
      const UrlParts& to, Clock::time_point now = Clock::now()) const;

 private:
  struct Entry {
    std::string name, value, domain, path;
    bool host_only = true;
    bool secure = false;
    std::optional<Clock::time_point> expires;
  };
  std::vector<Entry> entries_;
};

}  // namespace kv

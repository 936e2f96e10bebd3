/*
 * Parses Set-Cookie header values into entries keyed by name, domain and path, and picks the
 * entries a later request should carry. split_url reduces a URL to the lower-cased scheme, host,
 * port and path that both store and matching compare against. store reads the name=value pair and
 * the Domain, Path, Secure, Max-Age and Expires attributes, drops any entry with the same name,
 * domain and path, and keeps the new one only while it is unexpired. matching filters the entries
 * by expiry, scheme, domain and path, then orders the hits by path length.
 */
#include "dxtrade/agent_cookies.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace kv {
namespace {

// Goes through unsigned char because std::tolower on a negative char value is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs are trimmed; other whitespace stays part of the text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part out and frees curl's buffer; any curl error, including a part the URL does not
// have, gives none.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// True for the domain itself or a subdomain joined by a dot: host "a.example.com" matches
// "example.com", while "badexample.com" does not, because the character before the suffix is 'b',
// not '.'.
bool domain_matches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Cookie path "/api" matches "/api" and "/api/x" but not "/apix"; a cookie path ending in '/'
// matches everything under it. The index cookie_path.size() is in range, since the request path
// starts with the cookie path and differs from it, so it is longer.
bool path_matches(const std::string& request_path, const std::string& cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The directory of the request path: "/a/b/c" gives "/a/b", while "/a", "" or a path without a
// leading '/' gives "/".
std::string default_path(const std::string& path) {
  auto slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  parts.scheme = lower(*scheme);
  parts.host = lower(*host);
  // An IPv6 host comes back bracketed, as in "[::1]"; the brackets are removed so it compares
  // equal to the bare form.
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  char* port = nullptr;
  // CURLU_DEFAULT_PORT fills in the scheme's default port (such as 443 for https) when the URL
  // names none; if from_chars cannot read the port, it stays 0.
  if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    std::string_view p(port);
    std::from_chars(p.data(), p.data() + p.size(), parts.port);
    curl_free(port);
  }
  parts.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  if (parts.path.empty()) parts.path.push_back('/');
  return parts;
}

void AgentCookieStore::store(const UrlParts& from, std::string_view set_cookie,
                             Clock::time_point now) {
  std::string_view rest = set_cookie;
  auto semi = rest.find(';');
  std::string_view pair = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  auto eq = pair.find('=');
  // A first segment without '=', or with an empty name after trimming, is dropped and nothing is
  // stored.
  if (eq == std::string_view::npos) return;
  Entry e;
  e.name = std::string(trim(pair.substr(0, eq)));
  e.value = std::string(trim(pair.substr(eq + 1)));
  if (e.name.empty()) return;
  e.domain = from.host;
  // Until a Domain attribute says otherwise, the cookie is host-only for the sending host.
  e.path = default_path(from.path);
  std::optional<Clock::time_point> max_age_expiry, expires_expiry;

  while (!rest.empty()) {
    semi = rest.find(';');
    std::string_view attr = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    auto aeq = attr.find('=');
    std::string key = lower(trim(attr.substr(0, aeq)));
    std::string_view val = aeq == std::string_view::npos ? "" : trim(attr.substr(aeq + 1));
    if (key == "domain" && !val.empty()) {
      std::string d = lower(val);
      if (d.front() == '.') d.erase(0, 1);
      // A server may only set cookies for its own domain or a parent of it.
      if (!domain_matches(from.host, d)) return;
      e.domain = d;
      e.host_only = false;
    } else if (key == "path" && !val.empty() && val.front() == '/') {
      e.path = std::string(val);
    } else if (key == "secure") {
      e.secure = true;
    } else if (key == "max-age") {
      long long secs = 0;
      auto [p, ec] = std::from_chars(val.data(), val.data() + val.size(), secs);
      // Max-Age must parse to its last character, so "10s" is ignored; zero or a negative value
      // sets the earliest time point, which expires the cookie at once.
      if (ec == std::errc() && p == val.data() + val.size())
        max_age_expiry = secs <= 0 ? Clock::time_point::min() : now + std::chrono::seconds(secs);
    } else if (key == "expires") {
      std::string v(val);
      time_t t = curl_getdate(v.c_str(), nullptr);
      // curl_getdate gives -1 for an unreadable date; the Expires attribute is then ignored.
      if (t != -1) expires_expiry = Clock::from_time_t(t);
    }
  }
  // Max-Age overrides Expires wherever the two appear in the header; with neither, the entry has
  // no expiry and lives as long as the store.
  e.expires = max_age_expiry ? max_age_expiry : expires_expiry;

  // Erasing comes before the expiry check, so a cookie that is already expired still deletes a
  // stored one with the same name, domain and path.
  std::erase_if(entries_, [&](const Entry& old) {
    return old.name == e.name && old.domain == e.domain && old.path == e.path;
  });
  if (e.expires && *e.expires <= now) return;  // a deleting cookie only removes
  entries_.push_back(std::move(e));
}

std::vector<std::pair<std::string, std::string>> AgentCookieStore::matching(
    const UrlParts& to, Clock::time_point now) const {
  std::vector<const Entry*> hits;
  for (const auto& e : entries_) {
    // Expired entries are skipped here but stay in entries_; only a later store with the same key
    // removes them.
    if (e.expires && *e.expires <= now) continue;
    if (e.secure && to.scheme != "https") continue;
    if (e.host_only ? to.host != e.domain : !domain_matches(to.host, e.domain)) continue;
    if (!path_matches(to.path, e.path)) continue;
    hits.push_back(&e);
  }
  // stable_sort keeps storage order among paths of equal length, and a replaced cookie has moved
  // to the end of that order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Entry* a, const Entry* b) { return a->path.size() > b->path.size(); });
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry* e : hits) out.emplace_back(e->name, e->value);
  return out;
}

}  // namespace kv

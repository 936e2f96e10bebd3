// The HTTP agent's own cookie store: which stored cookies a request carries.

#include <gtest/gtest.h>

#include "dxtrade/agent_cookies.hpp"

namespace kv {
namespace {

// value() throws if the text does not split, which fails the calling test.
UrlParts url(const std::string& text) { return split_url(text).value(); }

TEST(AgentCookies, SplitsUrls) {
  // The scheme and host come back lower-cased, the port is taken from the text, and the query is
  // not part of the path.
  auto u = url("HTTPS://Example.COM:8443/a/b?q=1");
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "example.com");
  EXPECT_EQ(u.port, 8443);
  EXPECT_EQ(u.path, "/a/b");
  // Without a port, http gets 80, and an empty path becomes "/".
  EXPECT_EQ(url("http://h").port, 80);
  EXPECT_EQ(url("http://h").path, "/");
  EXPECT_FALSE(split_url("not a url"));
}

TEST(AgentCookies, BrowserRules) {
  struct Case {
    const char* set_from;
    const char* set_cookie;
    const char* request;
    bool sent;
  };
  // These cases show the rules. A Domain attribute lets subdomains match, a leading dot is
  // ignored, and a foreign domain stores nothing. Without Path, a cookie set from /dir/page uses
  // /dir. A path matches only at a "/" boundary, so /apix fails. Secure needs https, Max-Age=0 or
  // a past Expires stores nothing, and a cookie with no "=" is dropped.
  const Case cases[] = {
      {"http://a.example/", "k=v", "http://a.example/x", true},
      {"http://a.example/", "k=v", "http://b.a.example/", false},  // host-only
      {"http://a.example/", "k=v; Domain=a.example", "http://b.a.example/", true},
      {"http://a.example/", "k=v; Domain=.a.example", "http://b.a.example/", true},
      {"http://a.example/", "k=v; Domain=other.example", "http://other.example/", false},
      {"http://a.example/", "k=v; Path=/api", "http://a.example/api/x", true},
      {"http://a.example/", "k=v; Path=/api", "http://a.example/apix", false},
      {"http://a.example/", "k=v; Path=/api", "http://a.example/", false},
      {"http://a.example/dir/page", "k=v", "http://a.example/dir/other", true},
      {"http://a.example/dir/page", "k=v", "http://a.example/", false},  // default path
      {"https://a.example/", "k=v; Secure", "http://a.example/", false},
      {"https://a.example/", "k=v; Secure", "https://a.example/", true},
      {"http://a.example/", "k=v; Max-Age=0", "http://a.example/", false},
      {"http://a.example/", "k=v; Max-Age=3600", "http://a.example/", true},
      {"http://a.example/", "k=v; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://a.example/",
       false},
      {"http://a.example/", "k=v; Expires=Wed, 21 Oct 2099 07:28:00 GMT", "http://a.example/",
       true},
      {"http://a.example/", "flag; Path=/", "http://a.example/", false},  // no pair at all
  };
  for (const auto& c : cases) {
    // A fresh store per case, and only whether any cookie matched is checked.
    AgentCookieStore store;
    store.store(url(c.set_from), c.set_cookie);
    auto got = store.matching(url(c.request));
    EXPECT_EQ(!got.empty(), c.sent) << c.set_cookie << " -> " << c.request;
  }
}

TEST(AgentCookies, ReplacesAndDeletesByNameDomainAndPath) {
  AgentCookieStore store;
  auto from = url("http://a.example/");
  // The same name, domain and path replace the earlier cookie, so sid=1 is gone after sid=2. A
  // different path makes a second cookie with the same name.
  store.store(from, "sid=1; Path=/");
  store.store(from, "sid=2; Path=/");
  store.store(from, "sid=deep; Path=/api");
  using V = std::vector<std::pair<std::string, std::string>>;
  // The longer path comes first in the result.
  EXPECT_EQ(store.matching(url("http://a.example/api")), (V{{"sid", "deep"}, {"sid", "2"}}));
  // Max-Age=0 deletes only the cookie with this name, domain and path; the /api one stays.
  store.store(from, "sid=; Path=/; Max-Age=0");
  EXPECT_EQ(store.matching(url("http://a.example/api")), (V{{"sid", "deep"}}));
}

}  // namespace
}  // namespace kv

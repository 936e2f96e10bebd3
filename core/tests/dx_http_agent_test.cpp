// The DXtrade HTTP agent against the loopback fake: what goes on the wire, how replies and
// failures come back.

#include <gtest/gtest.h>

#include <cstdlib>

#include "dxtrade/http_agent.hpp"
#include "fake_dxtrade.hpp"

namespace kv {
namespace {

using fake::FakeDxtrade;
using fake::FakeReply;
using fake::RecordedRequest;
using namespace std::chrono_literals;

// Leaves method and body at HttpRequest's defaults; every route this helper reaches is registered
// for GET and expected to succeed, so those defaults must be a GET with no body.
HttpRequest get(std::string url, HeaderPairs headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

// Checks the wire form of one request: the target with its query, the agent's fixed User-Agent, a
// header with an empty value kept as present and empty, the caller's header order, and no Expect
// header.
TEST(HttpAgent, SendsHeadersInOrderWithUserAgentAndEmptyValues) {
  FakeDxtrade server;
  server.route("GET", "/x", FakeReply{200, {}, "ok"});
  HttpAgent agent;
  auto reply =
      agent.send(get(server.base_url() + "/x?a=1",
                     {{"Accept", "*/*"}, {"X-CSRF-Token", ""}, {"Sec-Fetch-Dest", "empty"}}));
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->text().value(), "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/x?a=1");
  EXPECT_EQ(reqs[0].header("User-Agent"), std::string(kDxUserAgent));
  // The length is pinned at 101 bytes, so any change to the User-Agent string fails here.
  EXPECT_EQ(std::string(kDxUserAgent).size(), 101u);
  EXPECT_EQ(reqs[0].header("X-CSRF-Token"), "");
  // Our own list keeps its order on the wire.
  auto names = reqs[0].header_names();
  // Index of a header name in the recorded order; a missing name yields names.size(), which would
  // place it after every header that is present.
  auto pos = [&](std::string_view n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(pos("Accept"), pos("X-CSRF-Token"));
  EXPECT_LT(pos("X-CSRF-Token"), pos("Sec-Fetch-Dest"));
  // No 'Expect' header is added on top of the caller's list.
  EXPECT_EQ(reqs[0].count("Expect"), 0u);
}

// The agent keeps the cookies from Set-Cookie replies and merges them with the caller's Cookie
// header into a single header.
TEST(HttpAgent, MergesItsCookieStoreAndTheJarIntoOneLineJarWinning) {
  FakeDxtrade server;
  server.route(
      "GET", "/set",
      FakeReply{
          200, {{"Set-Cookie", "sid=agent; Path=/"}, {"Set-Cookie", "only=agent; Path=/"}}, ""});
  server.route("GET", "/use", FakeReply{200, {}, ""});
  HttpAgent agent;
  ASSERT_TRUE(agent.send(get(server.base_url() + "/set")));
  ASSERT_TRUE(agent.send(get(server.base_url() + "/use", {{"Cookie", "sid=jar; extra=1"}})));
  auto use = server.requests_to("/use");
  ASSERT_EQ(use.size(), 1u);
  EXPECT_EQ(use[0].count("Cookie"), 1u);
  // The merged order is the agent's cookies in their order, with the caller's value winning for a
  // shared name (sid=jar), then the names only the caller has (extra=1).
  EXPECT_EQ(use[0].header("Cookie"), "sid=jar; only=agent; extra=1");

  // An empty jar value still sends the header; the agent's cookies fill it.
  ASSERT_TRUE(agent.send(get(server.base_url() + "/use", {{"Cookie", ""}})));
  // With an empty caller value the header is filled from the agent's cookies alone.
  EXPECT_EQ(server.requests_to("/use").back().header("Cookie"), "sid=agent; only=agent");
}

// A fresh agent has no cookies, so the empty Cookie header the caller gave goes out as exactly one
// empty header rather than being dropped.
TEST(HttpAgent, EmptyJarWithoutAgentCookiesSendsAnEmptyCookieHeader) {
  FakeDxtrade server;
  server.route("GET", "/use", FakeReply{200, {}, ""});
  HttpAgent agent;
  ASSERT_TRUE(agent.send(get(server.base_url() + "/use", {{"Cookie", ""}})));
  auto r = server.requests_to("/use").at(0);
  EXPECT_EQ(r.count("Cookie"), 1u);
  EXPECT_EQ(r.header("Cookie"), "");
}

// A non-2xx status comes back as an error that still carries status, body and headers; the
// lower-case 'set-cookie' look-up finds the 'Set-Cookie' header.
TEST(HttpAgent, ErrorStatusCarriesTheReply) {
  FakeDxtrade server;
  server.route("GET", "/missing", FakeReply{404, {{"Set-Cookie", "a=1"}}, "no such thing"});
  HttpAgent agent;
  auto reply = agent.send(get(server.base_url() + "/missing"));
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().reply);
  EXPECT_EQ(reply.error().reply->status, 404);
  EXPECT_EQ(reply.error().reply->body, "no such thing");
  EXPECT_EQ(reply.error().reply->header_values("set-cookie"), std::vector<std::string>{"a=1"});
  // The error text is the URL followed by ': status code' and the status.
  EXPECT_EQ(reply.error().text(), server.base_url() + "/missing: status code 404");
}

TEST(HttpAgent, TransportFailureHasTextAndNoReply) {
  std::string url;
  {
    // The server is destroyed at the end of this block, so its port no longer answers when the
    // request is sent.
    FakeDxtrade gone;
    url = gone.base_url() + "/x";
  }
  HttpAgent agent;
  auto reply = agent.send(get(url));
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().reply);
  // A transport failure has no reply to carry, only a non-empty text.
  EXPECT_FALSE(reply.error().text().empty());
}

TEST(HttpAgent, BodyCapAndLossyText) {
  FakeDxtrade server;
  // A body of exactly kMaxReplyBodyBytes reads in full; one byte more still yields a reply with
  // its status, but text() fails.
  server.route("GET", "/exact", FakeReply{200, {}, std::string(kMaxReplyBodyBytes, 'a')});
  server.route("GET", "/over", FakeReply{200, {}, std::string(kMaxReplyBodyBytes + 1, 'a')});
  // An invalid byte and a truncated three-byte sequence each become one U+FFFD (EF BF BD) in
  // text(), so the body reads as a, U+FFFD, b, U+FFFD.
  server.route("GET", "/bad",
               FakeReply{200,
                         {},
                         "a\xff"
                         "b\xe2\x82"});
  // The fourth FakeReply field is set here, and text() still returns the plain JSON.
  server.route("GET", "/zip", FakeReply{200, {}, "{\"packed\":true}", true});
  HttpAgent agent;

  auto exact = agent.send(get(server.base_url() + "/exact"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->text().value().size(), kMaxReplyBodyBytes);

  auto over = agent.send(get(server.base_url() + "/over"));
  ASSERT_TRUE(over) << "a too-big body is still a reply";
  EXPECT_EQ(over->status, 200);
  EXPECT_EQ(over->text().error(), "response too big for into_string");

  auto bad = agent.send(get(server.base_url() + "/bad"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->text().value(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");

  auto zip = agent.send(get(server.base_url() + "/zip"));
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->text().value(), "{\"packed\":true}");
}

// Per the table, a Json body gets 'application/json' added and a Text body gets no Content-Type
// unless the caller gave one. A body-less POST sends Content-Length 0 and a body-less DELETE sends
// none. A caller's Content-Type is passed through as given.
TEST(HttpAgent, BodiesAndMethods) {
  FakeDxtrade server;
  for (auto m : {"POST", "PUT", "DELETE"}) server.route(m, "/b", FakeReply{200, {}, ""});
  HttpAgent agent;
  struct Case {
    std::string method;
    BodyKind kind;
    std::string body;
    HeaderPairs headers;
    std::optional<std::string> content_type;
    std::string content_length;
  };
  std::vector<Case> cases = {
      {"POST",
       BodyKind::Text,
       "{\"a\":1}",
       {{"Content-Type", "application/json; charset=UTF-8"}},
       "application/json; charset=UTF-8",
       "7"},
      {"POST", BodyKind::None, "", {}, std::nullopt, "0"},
      {"PUT", BodyKind::Text, "x", {}, std::nullopt, "1"},
      {"POST", BodyKind::Json, "{}", {}, "application/json", "2"},
      {"DELETE",
       BodyKind::None,
       "",
       {{"Content-Type", "application/json; charset=UTF-8"}},
       "application/json; charset=UTF-8",
       ""},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.url = server.base_url() + "/b";
    r.headers = c.headers;
    r.body_kind = c.kind;
    r.body = c.body;
    ASSERT_TRUE(agent.send(r)) << c.method;
    auto rec = server.requests().back();
    SCOPED_TRACE(c.method + " " + c.body);
    EXPECT_EQ(rec.method, c.method);
    EXPECT_EQ(rec.body, c.body);
    EXPECT_EQ(rec.header("Content-Type"), c.content_type);
    // value_or turns an absent header into "", which is how the DELETE case expects no
    // Content-Length at all.
    EXPECT_EQ(rec.header("Content-Length").value_or(""), c.content_length);
    EXPECT_EQ(rec.count("Expect"), 0u);
  }
}

// CR LF, NUL, LF and DEL in a header value make send fail. The error names the header but never
// contains the value, so the value is not repeated in the error text.
TEST(HttpAgent, RefusesControlCharactersInHeaderValuesBeforeSending) {
  FakeDxtrade server;
  server.route("GET", "/x", FakeReply{200, {}, ""});
  HttpAgent agent;
  for (const std::string& bad :
       std::vector<std::string>{"tok\r\nInjected: yes", std::string("a\0b", 3), "x\ny", "\x7f"}) {
    auto reply = agent.send(get(server.base_url() + "/x", {{"X-CSRF-Token", bad}}));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().text().find("X-CSRF-Token"), std::string::npos);
    EXPECT_EQ(reply.error().text().find(bad), std::string::npos);
  }
  // The server recorded nothing, so every refusal happened before a request was sent.
  EXPECT_TRUE(server.requests().empty());
  // A tab is allowed in a header value, unlike the characters above.
  EXPECT_TRUE(agent.send(get(server.base_url() + "/x", {{"X-Tab", "a\tb"}})));
}

// Every proxy variable points at a second server; the reply must come from the real server, and
// the proxy must record nothing.
TEST(HttpAgent, ProxyVariablesAreIgnored) {
  FakeDxtrade proxy;
  proxy.route("GET", "/x", FakeReply{200, {}, "from proxy"});
  FakeDxtrade server;
  server.route("GET", "/x", FakeReply{200, {}, "direct"});
  for (auto var :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(var, proxy.base_url().c_str(), 1);
  // The no_proxy variables are removed as well, so a loopback exemption listed in them cannot be
  // what keeps the request direct.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  HttpAgent agent;
  auto reply = agent.send(get(server.base_url() + "/x"));
  // The variables are unset before the assertions, so a failing ASSERT cannot leave them set for
  // later tests.
  for (auto var :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(var);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text().value(), "direct");
  EXPECT_TRUE(proxy.requests().empty());
}

// /five0 reaches /five5 in exactly five redirects and succeeds. /r0 needs a sixth redirect (r5 to
// r6), which the agent refuses with the fixed 'Maximum (5) redirects followed' text.
TEST(HttpAgent, FollowsAtMostFiveRedirects) {
  FakeDxtrade server;
  for (int i = 0; i < 7; ++i)
    server.route("GET", "/r" + std::to_string(i),
                 FakeReply{302, {{"Location", "/r" + std::to_string(i + 1)}}, ""});
  server.route("GET", "/end", FakeReply{200, {}, "end"});
  server.route("GET", "/five0", FakeReply{302, {{"Location", "/five1"}}, ""});
  for (int i = 1; i < 5; ++i)
    server.route("GET", "/five" + std::to_string(i),
                 FakeReply{302, {{"Location", "/five" + std::to_string(i + 1)}}, ""});
  server.route("GET", "/five5", FakeReply{200, {}, "made it"});
  HttpAgent agent;
  auto five = agent.send(get(server.base_url() + "/five0"));
  ASSERT_TRUE(five) << five.error().text();
  EXPECT_EQ(five->text().value(), "made it");
  // reply->url is the final URL after the redirects, not the one sent.
  EXPECT_EQ(five->url, server.base_url() + "/five5");

  auto many = agent.send(get(server.base_url() + "/r0"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "Maximum (5) redirects followed");
}

// A 302 answering a POST is followed as a GET without the body. Within the origin the CSRF and
// Cookie headers go along; across origins they are dropped while Accept is kept.
TEST(HttpAgent, RedirectedPostBecomesGetAndSecretsStayWithTheirOrigin) {
  FakeDxtrade first;
  FakeDxtrade other;
  other.route("GET", "/landed", FakeReply{200, {}, "elsewhere"});
  first.route("POST", "/go", FakeReply{302, {{"Location", other.base_url() + "/landed"}}, ""});
  first.route("POST", "/same", FakeReply{302, {{"Location", "/here"}}, ""});
  first.route("GET", "/here", FakeReply{200, {}, "here"});
  HttpAgent agent;
  HttpRequest r;
  r.method = "POST";
  r.body_kind = BodyKind::Text;
  r.body = "{}";
  r.headers = {{"X-CSRF-Token", "secret-token"}, {"Cookie", "sid=secret"}, {"Accept", "*/*"}};

  r.url = first.base_url() + "/same";
  ASSERT_TRUE(agent.send(r));
  auto here = first.requests_to("/here").at(0);
  EXPECT_EQ(here.method, "GET");
  EXPECT_EQ(here.body, "");
  EXPECT_EQ(here.header("X-CSRF-Token"), "secret-token");
  EXPECT_EQ(here.header("Cookie"), "sid=secret");

  r.url = first.base_url() + "/go";
  ASSERT_TRUE(agent.send(r));
  auto landed = other.requests_to("/landed").at(0);
  EXPECT_FALSE(landed.header("X-CSRF-Token"));
  EXPECT_FALSE(landed.header("Cookie"));
  EXPECT_EQ(landed.header("Accept"), "*/*");
}

// Refused are the hops that would re-send a body to another origin: 307 and 308 keep method and
// body, and a PUT is refused on 301 and 302 too. POST on 302 and PUT on 303 turn into body-less
// GETs and pass, as do DELETE and GET, which carry no body here.
TEST(HttpAgent, RedirectsThatWouldCarryTheBodyToAnotherOriginAreRefused) {
  FakeDxtrade first;
  FakeDxtrade other;  // a second origin: same host, another port
  for (auto m : {"GET", "POST", "PUT", "DELETE"})
    other.route(m, "/landed", FakeReply{200, {}, "elsewhere"});
  struct Case {
    std::string method;
    int status;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"POST", 307, true}, {"POST", 308, true},    {"PUT", 307, true},
      {"PUT", 301, true},  {"PUT", 302, true},     {"POST", 302, false},
      {"PUT", 303, false}, {"DELETE", 307, false}, {"GET", 308, false},
  };
  HttpAgent agent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    // Each case gets a distinct path, such as /POST307, so the cases do not overwrite each other's
    // routes.
    const std::string path = "/" + c.method + std::to_string(c.status);
    first.route(c.method, path,
                FakeReply{c.status, {{"Location", other.base_url() + "/landed"}}, ""});
    HttpRequest r;
    r.method = c.method;
    r.url = first.base_url() + path;
    if (c.method == "POST" || c.method == "PUT") {
      r.body_kind = BodyKind::Text;
      r.body = R"({"password":"s3cret","username":"demo"})";
    }
    // Counting before the send lets each case check only its own request at the other origin.
    const auto before = other.requests().size();
    auto reply = agent.send(r);
    if (!c.refused) {
      ASSERT_TRUE(reply) << reply.error().text();
      EXPECT_EQ(other.requests().size(), before + 1);
      // A followed hop arrives without the body.
      EXPECT_EQ(other.requests().back().body, "");
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().reply);
    EXPECT_EQ(reply.error().text(), "Redirect refused: " + std::to_string(c.status) + " from " +
                                        r.url + " to another origin (" + other.base_url() +
                                        "/landed) would re-send the request body");
    EXPECT_EQ(other.requests().size(), before) << "nothing reaches the other origin";
  }

  // Within the origin a 307 keeps its method and body.
  first.route("POST", "/moved", FakeReply{307, {{"Location", "/login"}}, ""});
  first.route("POST", "/login", FakeReply{200, {}, "in"});
  HttpRequest login;
  login.method = "POST";
  login.url = first.base_url() + "/moved";
  login.body_kind = BodyKind::Text;
  login.body = "secret-body";
  auto same = agent.send(login);
  ASSERT_TRUE(same) << same.error().text();
  // Within the origin the 307 re-sends the body unchanged.
  EXPECT_EQ(first.requests_to("/login").at(0).body, "secret-body");
}

// redirect_refusal takes the status, from, to, the request's first URL and whether a body would be
// carried, and returns the reason when it refuses. A step from https to http is refused with or
// without a body, with the scheme compared case-insensitively. A different port counts as another
// origin. Another host is allowed without a body, and http to https is allowed.
TEST(HttpAgent, RedirectRules) {
  // https replies cannot be served by a trusted loopback server here, so the rule that keeps a
  // redirect from leaving TLS is checked on the decision itself.
  struct Case {
    std::string from, to;
    bool carries_body;
    bool refused;
  };
  const std::string first = "https://dx.example/api/auth/login";
  const std::vector<Case> cases = {
      {first, "http://dx.example/api/auth/login", false, true},
      {first, "http://dx.example/api/auth/login", true, true},
      {first, "HTTP://dx.example/x", false, true},
      {first, "https://dx.example/next", true, false},
      {first, "https://dx.example:8443/next", true, true},
      {first, "https://other.example/next", true, true},
      {first, "https://other.example/next", false, false},
      {"http://127.0.0.1:1/a", "https://127.0.0.1:1/b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto why = redirect_refusal(307, c.from, c.to, first, c.carries_body);
    EXPECT_EQ(why.has_value(), c.refused) << why.value_or("");
  }
  EXPECT_EQ(redirect_refusal(302, first, "http://dx.example/", first, false),
            "Redirect refused: 302 from " + first +
                " leads from https to plain http (http://dx.example/)");
}

// Each hop takes 250 ms, under the 600 ms limit, but the three-hop chain takes 750 ms, so only a
// limit over the whole request catches it; the stalled route never answers at all.
TEST(HttpAgent, RequestTimeOutBoundsTheWholeRequest) {
  FakeDxtrade server;
  FakeReply stalled;
  stalled.stall = true;
  server.route("GET", "/stalled", stalled);
  // Each hop is quicker than the limit; the chain is not.
  auto slow = [](int status, std::string location, std::string body) {
    FakeReply r{status, {}, std::move(body)};
    if (!location.empty()) r.headers = {{"Location", std::move(location)}};
    r.delay = 250ms;
    return r;
  };
  server.route("GET", "/hop1", slow(302, "/hop2", ""));
  server.route("GET", "/hop2", slow(302, "/hop3", ""));
  server.route("GET", "/hop3", slow(200, "", "late"));
  server.route("GET", "/quick", FakeReply{200, {}, "quick"});

  HttpAgent agent(HttpAgentOptions{.request_timeout = 600ms});
  for (std::string path : {"/stalled", "/hop1"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    auto reply = agent.send(get(server.base_url() + path));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().reply);
    EXPECT_NE(reply.error().text().find("timed out"), std::string::npos) << reply.error().text();
    // The lower bound of 550 ms allows 50 ms of slack below the limit; the upper bound of 2 s
    // shows the request was cut off rather than waited out.
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 2s);
  }
  // The agent goes on working after a timed-out request.
  auto quick = agent.send(get(server.base_url() + "/quick"));
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_EQ(quick->body, "quick");

  // Without a limit (the connect's agent) a slow chain is waited for.
  HttpAgent patient;
  // A default-constructed agent has no request limit, so the same 750 ms chain completes.
  auto late = patient.send(get(server.base_url() + "/hop1"));
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_EQ(late->body, "late");
}

// Letters, digits and '-', '.', '_', '~' stay as they are. Every other byte becomes %XX with
// upper-case hex, each byte of a UTF-8 character separately (é is %C3%A9), '+' and '%' included.
// An empty string stays empty.
TEST(HttpAgent, PercentEncoding) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"AAPL", "AAPL"},
                                         {"a-b.c_d~e", "a-b.c_d~e"},
                                         {"a b&c=d", "a%20b%26c%3Dd"},
                                         {"x/y?z#", "x%2Fy%3Fz%23"},
                                         {"\xc3\xa9", "%C3%A9"},
                                         {"+%", "%2B%25"},
                                         {"", ""}})
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kv

// The whole DXtrade connect against the fake platform, with the login in a real (private)
// Secret Service keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/credentials.hpp"
#include "dx_broker_support.hpp"
#include "dx_connect_support.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/headers.hpp"
#include "dxtrade/push_connect.hpp"
#include "fake_dxtrade_world.hpp"
#include "private_keyring_gtest.hpp"

namespace kv {
namespace {

using fake::ClientFrame;
using fake::FakeDxtrade;
using fake::FakeDxtradeWorld;
using fake::FakeReply;
using fake::WorldSettings;
using fake::WsPush;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace std::chrono_literals;

// With no account given, the connect keeps whatever account the platform reports as current.
// allow_live defaults to false, so a live account is refused unless a case asks for it.
Config config_for(const FakeDxtrade& server, std::optional<std::string> account = std::nullopt,
                  bool allow_live = false) {
  Config c;
  c.broker.base_url = server.base_url() + "//";  // trailing slashes are dropped
  c.account.id = std::move(account);
  c.account.allow_live = allow_live;
  return c;
}

class DxConnect : public testing::Test {
 protected:
  // Every test starts with the demo login stored. Tests that overwrite or clear it rely on this to
  // restore it before the next test runs.
  void SetUp() override {
    auto saved = save_credentials("demo", "demo-password");
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
};

// Returns the Connected alternative, or null. A Failed result also records a test failure showing
// the error text, so the reason is printed next to the caller's pointer assertion.
ConnectResult::Connected* connected(ConnectResult& r) {
  if (auto* f = r.get_if<ConnectResult::Failed>()) ADD_FAILURE() << f->error.to_string();
  return r.get_if<ConnectResult::Connected>();
}

// Returns the error of a Failed result. If the connect succeeded instead, it records a failure and
// returns an empty Config error so that the caller's comparison still runs.
CoreError failure(ConnectResult& r) {
  auto* f = r.get_if<ConnectResult::Failed>();
  if (!f) {
    ADD_FAILURE() << "connect succeeded";
    return CoreError::Config("");
  }
  return f->error;
}

// The configured account is empty here, so the connect keeps ACC-PAPER, the account the default
// world reports, and needs no second push session.
TEST_F(DxConnect, WholeConnectInOrder) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  const std::string base = server.base_url();
  // Only the connect's own output is captured, so the last check sees exactly what the connect
  // printed.
  CaptureStderr();
  auto result = dxtrade_connect(config_for(server), quick_connect_options());
  std::string err = GetCapturedStderr();
  auto* ok = connected(result);
  ASSERT_TRUE(ok);

  auto reqs = server.requests();
  std::vector<std::string> order;
  // Only method and path are compared in this list; query strings are checked per request below,
  // as with the switch's accountId.
  for (const auto& r : reqs) order.push_back(r.method + " " + r.path());
  EXPECT_EQ(order,
            (std::vector<std::string>{"GET /", "POST /api/auth/login", "GET /client/connector",
                                      "POST /api/accounts/switch", "PUT /api/userSettings"}));

  expect_wire_headers(reqs[0], landing_page_headers());
  EXPECT_EQ(reqs[0].target, "/");

  // The body is compared byte for byte, so key order (password before username) is part of the
  // check.
  EXPECT_EQ(reqs[1].body, R"({"password":"demo-password","username":"demo"})");
  // The login carries only the cookie the landing page set; no CSRF token or tracking id has been
  // read yet at this point.
  expect_wire_headers(
      reqs[1], browser_request_headers({.base_url = base, .cookie = "JSESSIONID=landing-1"}));

  const auto& up = reqs[2];
  EXPECT_EQ(up.target, push_url(base).substr(base.size() - 2));  // "ws" is two shorter than "http"
  // Names are compared as an ordered list, so any extra or reordered header on the upgrade fails.
  EXPECT_EQ(up.header_names(),
            (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                      "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(up.header("Host"), base.substr(7));
  EXPECT_EQ(up.header("Origin"), base);
  auto cookie = up.header("Cookie").value();
  // Both login cookies go on the upgrade. Their order in the jar is not fixed, so either order
  // passes.
  EXPECT_TRUE(cookie == "JSESSIONID=session-2; DXT_AUTH=auth-3" ||
              cookie == "DXT_AUTH=auth-3; JSESSIONID=session-2")
      << cookie;

  // The switch names the current account and sends the CSRF token the world served. It sends the
  // base URL with a slash as Referer, and no tracking id header.
  EXPECT_EQ(reqs[3].target, "/api/accounts/switch?accountId=ACC-PAPER");
  EXPECT_EQ(reqs[3].header("X-CSRF-Token"), "csrf-7f3a");
  EXPECT_EQ(reqs[3].header("Referer"), base + "/");
  EXPECT_FALSE(reqs[3].header("X-Atmosphere-tracking-id"));

  // The setting key is DEFAULT_ORDER_ROUTE_ followed by the account id and " STOCK", with SMART as
  // the value.
  EXPECT_EQ(reqs[4].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_ACC-PAPER STOCK":"SMART"}})");
  auto settings_cookie = reqs[4].header("Cookie").value();
  // Accept and Accept-Encoding are the HTTP client's own, as on every request without them.
  HeaderPairs want_settings = {{"Accept", "*/*"}, {"Accept-Encoding", "gzip"}};
  // The expected list is the client's two own headers followed by user_settings_headers built with
  // the cookie actually sent. This way header order is checked, while the cookie's contents are
  // checked on the next lines.
  for (auto& h : user_settings_headers("csrf-7f3a", settings_cookie)) want_settings.push_back(h);
  expect_wire_headers(reqs[4], want_settings);
  // The cookie must merge the ACCOUNT value set by the switch with the login's DXT_AUTH, so every
  // earlier step's cookies stay in the jar.
  EXPECT_NE(settings_cookie.find("ACCOUNT=ACC-PAPER"), std::string::npos) << "the switch's cookie";
  EXPECT_NE(settings_cookie.find("DXT_AUTH=auth-3"), std::string::npos);

  EXPECT_EQ(server.ws_sessions(), 1) << "target already current: no reconnect";
  EXPECT_EQ(ok->state.status, "Connected");
  ASSERT_TRUE(ok->state.current_account);
  EXPECT_EQ(ok->state.current_account->id, "ACC-PAPER");
  EXPECT_TRUE(ok->state.metrics);
  // The result holds the broker through its base interface; the cast reaches the session fields
  // the connect stored in it.
  auto* broker = dynamic_cast<DxTradeBroker*>(ok->broker.get());
  ASSERT_TRUE(broker);
  EXPECT_EQ(broker->base_url(), base);
  EXPECT_EQ(broker->csrf_token(), "csrf-7f3a");
  // This differs from kTestTracking: it is the id the fake world serves, so the connect must have
  // read it from the platform.
  EXPECT_EQ(broker->tracking_id(), "8f14e45f-ceea-467f-a9f5-6a2c1b0b2e11");
  EXPECT_EQ(broker->current_account_id(), "ACC-PAPER");
  EXPECT_EQ(broker->default_stock_route(), "SMART");
  EXPECT_EQ(err, "") << "nothing is printed without the debug switch";
}

TEST_F(DxConnect, SwitchToAnotherAccountReconnectsWithANewKeyAndTheNewCookie) {
  FakeDxtrade server;
  WorldSettings s;
  // ACC-A is current on the platform but ACC-B is configured, so the connect has to switch and
  // open a second push session.
  s.accounts = {{"ACC-A", true}, {"ACC-B", true}};
  s.current = "ACC-A";
  // Only ACC-B has a stock route in its snapshot, so no user-settings request should follow the
  // reconnect.
  s.stock_routes = {{"ACC-B", "ARCA"}};
  FakeDxtradeWorld world(server, s);
  // PUT is refused so that a wrong attempt to set the route cannot quietly succeed; the emptiness
  // check at the end catches any attempt.
  server.route("PUT", "/api/userSettings", FakeReply{405, {}, "use POST"});
  auto result = dxtrade_connect(config_for(server, "ACC-B"), quick_connect_options());
  auto* ok = connected(result);
  ASSERT_TRUE(ok);

  // Session 0 serves the platform's current account; session 1 is opened after the switch to
  // ACC-B.
  ASSERT_EQ(server.ws_sessions(), 2);
  auto ups = server.requests_to("/client/connector");
  ASSERT_EQ(ups.size(), 2u);
  // Each upgrade needs a fresh key, and only the second carries the ACCOUNT cookie the switch set.
  EXPECT_NE(ups[0].header("Sec-WebSocket-Key"), ups[1].header("Sec-WebSocket-Key"));
  EXPECT_EQ(ups[0].header("Cookie")->find("ACCOUNT="), std::string::npos);
  EXPECT_NE(ups[1].header("Cookie")->find("ACCOUNT=ACC-B"), std::string::npos);
  // The old session's close frame may reach the server after the connect returns, so the test
  // waits up to two seconds for it.
  ASSERT_TRUE(server.wait_until(
      [&] {
        for (const auto& f : server.client_frames())
          if (f.session == 0 && f.kind == ClientFrame::Kind::Close) return true;
        return false;
      },
      2s));
  for (const auto& f : server.client_frames()) {
    if (f.session == 0 && f.kind == ClientFrame::Kind::Close) {
      // The client closes session 0 without a status code.
      EXPECT_FALSE(f.close_code);
    }
  }

  EXPECT_EQ(ok->state.current_account->id, "ACC-B");
  auto* broker = dynamic_cast<DxTradeBroker*>(ok->broker.get());
  EXPECT_EQ(broker->current_account_id(), "ACC-B");
  // The second snapshot carries ACC-B's stock route: no user-settings request.
  EXPECT_EQ(broker->default_stock_route(), "ARCA");
  EXPECT_TRUE(server.requests_to("/api/userSettings").empty());
}

// Orders of the login's other accounts in the snapshot are kept beside the state for the log,
// never in it; across the reconnect to the configured account, what only the first snapshot
// reported is kept too.
TEST_F(DxConnect, OtherAccountsOrdersOfTheSnapshotAreKeptAside) {
  // An order without an id shows as "?", so it still lines up in the comparison.
  auto ids = [](const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const Order& o : orders) out.push_back(o.orderId.value_or("?"));
    return out;
  };
  using Lists = std::map<std::string, std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<fake::WorldAccount> accounts;
    std::string current;
    std::optional<std::string> configured;
    std::vector<std::string> shown;
    Lists aside;
  };
  // 7 names ACC-C; 8 names no account, so it is the current account's in each snapshot.
  const std::string orders =
      R"([{"account":"ACC-C","orderId":7,"instrument":"AAPL","status":"FILLED"},)"
      R"({"orderId":8,"instrument":"MSFT","status":"WORKING"}])";
  // Case one: ACC-A stays current, so 8 is shown and ACC-C's 7 is set aside. Case two: the first
  // snapshot is ACC-A's and the reconnected one is ACC-B's, so 8 is shown again as ACC-B's order,
  // while ACC-A's 8 and ACC-C's 7 from the first snapshot stay aside.
  const Case cases[] = {
      {"one snapshot",
       {{"ACC-A", true}, {"ACC-C", true}},
       "ACC-A",
       std::nullopt,
       {"8"},
       {{"ACC-C", {"7"}}}},
      {"reconnect to the configured account",
       {{"ACC-A", true}, {"ACC-B", true}, {"ACC-C", true}},
       "ACC-A",
       "ACC-B",
       {"8"},
       {{"ACC-A", {"8"}}, {"ACC-C", {"7"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade server;
    WorldSettings s;
    s.accounts = c.accounts;
    s.current = c.current;
    s.orders = orders;
    FakeDxtradeWorld world(server, s);
    auto result = dxtrade_connect(config_for(server, c.configured), quick_connect_options());
    auto* ok = connected(result);
    ASSERT_TRUE(ok);
    // The state's account is the configured one when given, else the one the platform reported.
    EXPECT_EQ(ok->state.current_account_id(), c.configured.value_or(c.current));
    EXPECT_EQ(ids(ok->state.orders), c.shown);
    Lists aside;
    for (const auto& [account, list] : ok->other_account_orders) aside[account] = ids(list);
    EXPECT_EQ(aside, c.aside);
  }
}

TEST_F(DxConnect, UserSettingsPutThenPostThenWarnings) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  // With PUT failing, the connect must retry with POST and the same body, and still record SMART
  // as the route.
  server.route("PUT", "/api/userSettings", FakeReply{500, {}, "put broken"});
  {
    auto result = dxtrade_connect(config_for(server), quick_connect_options());
    auto* ok = connected(result);
    ASSERT_TRUE(ok);
    auto settings = server.requests_to("/api/userSettings");
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].method, "PUT");
    EXPECT_EQ(settings[1].method, "POST");
    EXPECT_EQ(settings[0].body, settings[1].body);
    EXPECT_EQ(dynamic_cast<DxTradeBroker*>(ok->broker.get())->default_stock_route(), "SMART");
  }
  // Now both methods fail. The connect still succeeds, the broker holds no route, and two warning
  // lines are printed.
  server.route("POST", "/api/userSettings", FakeReply{500, {}, "post broken"});
  CaptureStderr();
  auto result = dxtrade_connect(config_for(server), quick_connect_options());
  std::string err = GetCapturedStderr();
  auto* ok = connected(result);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(dynamic_cast<DxTradeBroker*>(ok->broker.get())->default_stock_route());
  // The warning shows the full URL and the status, but not the reply body.
  EXPECT_EQ(err, "[connect] WARNING: Could not set default stock route: " + server.base_url() +
                     "/api/userSettings: status code 500. Orders may be rejected.\n"
                     "[connect] Set the default STOCK route to SMART in the Brannock web UI to fix "
                     "this.\n");
}

TEST_F(DxConnect, LoginRefused) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  {
    // A wrong password gets a BAD_CREDENTIALS reply. The error quotes that reply pretty-printed,
    // and no push session is opened.
    auto saved = save_credentials("demo", "wrong");
    ASSERT_TRUE(saved);
    auto result = dxtrade_connect(config_for(server), quick_connect_options());
    EXPECT_EQ(failure(result),
              CoreError::Login("Login failed: {\n  \"loginInfoTO\": {\n    \"reason\": "
                               "\"BAD_CREDENTIALS\",\n    \"successful\": false\n  }\n}"));
    EXPECT_EQ(server.ws_sessions(), 0);
  }
  // The working login is restored so that only the scripted login replies differ below.
  ASSERT_TRUE(save_credentials("demo", "demo-password"));
  struct Case {
    FakeReply reply;
    CoreError want;
  };
  // A successful flag given as the string "true", or one outside loginInfoTO, still counts as a
  // failed login. A non-200 status becomes an Http error that carries the body.
  const std::vector<Case> cases = {
      {FakeReply{200, {}, R"({"loginInfoTO":{"successful":"true"}})"},
       CoreError::Login(
           "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}")},
      {FakeReply{200, {}, R"({"successful":true})"},
       CoreError::Login("Login failed: {\n  \"successful\": true\n}")},
      {FakeReply{401, {}, "unauthorised"},
       CoreError::Http("HTTP 401 from " + server.base_url() + "/api/auth/login: unauthorised")},
  };
  for (const auto& c : cases) {
    server.route("POST", "/api/auth/login", c.reply);
    auto result = dxtrade_connect(config_for(server), quick_connect_options());
    EXPECT_EQ(failure(result), c.want);
  }
  // A 200 reply that is not JSON gives an Io read error, again before any push session.
  server.route("POST", "/api/auth/login", FakeReply{200, {}, "<html>error page</html>"});
  auto result = dxtrade_connect(config_for(server), quick_connect_options());
  auto e = failure(result);
  EXPECT_EQ(e.kind, CoreError::Kind::Io);
  EXPECT_TRUE(e.message.starts_with("Failed to read JSON: ")) << e.message;
  EXPECT_EQ(server.ws_sessions(), 0);
}

TEST_F(DxConnect, LandingPageFailures) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  // The landing page fails first: one request is recorded, and the error names the base URL with
  // no path.
  server.route("GET", "/", FakeReply{503, {}, "maintenance"});
  auto result = dxtrade_connect(config_for(server), quick_connect_options());
  EXPECT_EQ(failure(result),
            CoreError::Http("HTTP 503 from " + server.base_url() + ": maintenance"));
  EXPECT_EQ(server.requests().size(), 1u);

  // A page that cannot be read whole fails before the login.
  server.route("GET", "/", FakeReply{200, {}, std::string(kMaxReplyBodyBytes + 1, 'x')});
  auto too_big = dxtrade_connect(config_for(server), quick_connect_options());
  EXPECT_EQ(failure(too_big), CoreError::Io("response too big for into_string"));
  EXPECT_TRUE(server.requests_to("/api/auth/login").empty());

  // No token on the page: the login still goes out, and the switch carries an empty token.
  server.route("GET", "/", FakeReply{200, {}, "<html>no token</html>"});
  auto second = dxtrade_connect(config_for(server), quick_connect_options());
  ASSERT_TRUE(connected(second));
  // A missing token is sent as an empty X-CSRF-Token header rather than being left out.
  EXPECT_EQ(server.requests_to("/api/accounts/switch").back().header("X-CSRF-Token"), "");
}

TEST_F(DxConnect, UpgradeRefusedOrRedirected) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  // A refused upgrade fails the connect with the WebSocket client's status text, and no account
  // switch follows.
  server.route("GET", "/client/connector", FakeReply{403, {}, "no"});
  auto refused = dxtrade_connect(config_for(server), quick_connect_options());
  EXPECT_EQ(failure(refused), CoreError::WebSocket("HTTP error: 403 Forbidden"));
  EXPECT_TRUE(server.requests_to("/api/accounts/switch").empty());

  // A redirect of the upgrade within the same server is followed, and the connect completes on the
  // new path.
  server.route("GET", "/client/connector", FakeReply{302, {{"Location", "/client/elsewhere"}}, ""});
  server.route("GET", "/client/elsewhere", FakeReply{101, {}, ""});
  auto moved = dxtrade_connect(config_for(server), quick_connect_options());
  auto* ok = connected(moved);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->state.current_account->id, "ACC-PAPER");
}

TEST_F(DxConnect, LoginRedirectedToAnotherOriginIsRefusedAndNothingReachesIt) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  FakeDxtrade other;  // same host, another port: another origin
  // The other origin answers logins, so a re-sent password would be recorded there.
  other.route("POST", "/api/auth/login", FakeReply{200, {}, R"({"loginInfoTO":{}})"});
  // 307 and 308 both keep the method and body, so following either would send the login body to
  // the other origin.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    server.route("POST", "/api/auth/login",
                 FakeReply{status, {{"Location", other.base_url() + "/api/auth/login"}}, ""});
    auto result = dxtrade_connect(config_for(server), quick_connect_options());
    EXPECT_EQ(
        failure(result),
        CoreError::Http("Redirect refused: " + std::to_string(status) + " from " +
                        server.base_url() + "/api/auth/login to another origin (" +
                        other.base_url() + "/api/auth/login) would re-send the request body"));
    EXPECT_TRUE(other.requests().empty()) << "the password went to " << other.base_url();
  }
}

TEST_F(DxConnect, PlainHttpOnlyForThisMachine) {
  // Without a stored login a connect that got past the scheme check stops at the credential
  // store, before any request, so no case here can reach the network.
  for (const char* user : {"username", "password"})
    std::system((std::string("secret-tool clear service kvtrader user ") + user).c_str());
  // Each URL gets a fresh Config with only the base URL set, and the error text is returned so
  // that refusals and the store error compare as strings.
  auto outcome = [](const std::string& base_url) {
    Config c;
    c.broker.base_url = base_url;
    auto result = dxtrade_connect(c, quick_connect_options());
    return failure(result).to_string();
  };
  auto refusal = [](const std::string& host) {
    return CoreError::Config("https is required for " + host +
                             ": plain http is accepted only for a loopback host (127.0.0.1, ::1, "
                             "localhost)")
        .to_string();
  };
  struct Refused {
    std::string url, host;
  };
  for (const auto& c : std::vector<Refused>{
           {"http://example.invalid", "example.invalid"},
           {"HTTP://Example.Invalid:8080/", "example.invalid"},
           {"http://user@example.invalid/", "example.invalid"},
           {"http://10.255.255.1", "10.255.255.1"},
           {"http://128.0.0.1", "128.0.0.1"},
           {"http://127.0.0.1.example.invalid", "127.0.0.1.example.invalid"},
           {"http://localhost.example.invalid", "localhost.example.invalid"},
           {"http://[::2]:8080", "::2"},
       })
    EXPECT_EQ(outcome(c.url), refusal(c.host)) << c.url;

  // With both entries cleared, loading credentials fails with a Config error. Its text is what
  // every accepted URL must produce.
  const CoreError no_login_error = load_credentials().error();
  ASSERT_EQ(no_login_error.kind, CoreError::Kind::Config);
  const std::string no_login = no_login_error.to_string();
  // Accepted: 127.x.y.z addresses, localhost in any case, and ::1, with or without a port, plus
  // https for any host.
  for (std::string url : {"http://127.0.0.1:1", "http://127.200.3.4", "http://localhost:1/",
                          "http://LOCALHOST", "http://[::1]:1", "https://example.invalid"})
    EXPECT_EQ(outcome(url), no_login) << url;
}

TEST_F(DxConnect, LiveAccountGuard) {
  struct Case {
    std::vector<fake::WorldAccount> accounts;
    std::string current;
    std::optional<std::string> configured;
    bool allow_live;
    std::optional<CoreError> want;  // none: connected
    std::size_t switches;
  };
  // A current account flagged live, or one with no flag, is refused after one switch. An empty
  // current account is reported as "unknown" and refused with no switch. A configured live account
  // is refused. allow_live lets the live account and the empty case connect.
  const std::vector<Case> cases = {
      {{{"LIVE-1", false}}, "LIVE-1", {}, false, CoreError::LiveAccountGuard("LIVE-1", false), 1},
      {{{"NOFLAG", {}}},
       "NOFLAG",
       {},
       false,
       CoreError::LiveAccountGuard("NOFLAG", std::nullopt),
       1},
      {{{"P", true}}, "", {}, false, CoreError::LiveAccountGuard("unknown", std::nullopt), 0},
      {{{"P", true}, {"LIVE-2", false}},
       "P",
       "LIVE-2",
       false,
       CoreError::LiveAccountGuard("LIVE-2", false),
       1},
      {{{"LIVE-1", false}}, "LIVE-1", {}, true, std::nullopt, 1},
      {{{"P", true}}, "", {}, true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    FakeDxtrade server;
    WorldSettings s;
    s.accounts = c.accounts;
    s.current = c.current;
    FakeDxtradeWorld world(server, s);
    auto result =
        dxtrade_connect(config_for(server, c.configured, c.allow_live), quick_connect_options());
    SCOPED_TRACE(c.current + " allow_live=" + std::to_string(c.allow_live));
    // The switch count is checked for every case, so a refused connect still shows how far it got.
    EXPECT_EQ(server.requests_to("/api/accounts/switch").size(), c.switches);
    if (c.want) {
      EXPECT_EQ(failure(result), *c.want);
    } else {
      auto* ok = connected(result);
      ASSERT_TRUE(ok);
      // With no current account, the broker holds no account id and no stock route is set.
      if (c.current.empty()) {
        EXPECT_FALSE(dynamic_cast<DxTradeBroker*>(ok->broker.get())->current_account_id());
        EXPECT_TRUE(server.requests_to("/api/userSettings").empty());
      }
    }
  }
}

TEST_F(DxConnect, ControlCharactersInTheCsrfTokenAreRefusedBeforeSending) {
  FakeDxtrade server;
  WorldSettings s;
  // The served token holds CR LF and a header line, which would split the request if sent as is.
  s.csrf = "tok\r\nX-Injected: yes";
  FakeDxtradeWorld world(server, s);
  auto result = dxtrade_connect(config_for(server), quick_connect_options());
  auto e = failure(result);
  EXPECT_EQ(e.kind, CoreError::Kind::Http);
  EXPECT_NE(e.message.find("X-CSRF-Token"), std::string::npos) << e.message;
  // The error must name the header but must not quote the token's text.
  EXPECT_EQ(e.message.find("tok"), std::string::npos) << e.message;
  EXPECT_TRUE(server.requests_to("/api/accounts/switch").empty());
  for (const auto& r : server.requests()) EXPECT_FALSE(r.header("X-Injected"));
}

// Counts a directory's entries. For /proc/self/fd and /proc/self/task on Linux, this gives the
// process's open descriptors and threads.
std::size_t entries_in(const char* dir) {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir);
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

struct Usage {
  std::size_t fds = 0;
  std::size_t threads = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

Usage usage() { return {entries_in("/proc/self/fd"), entries_in("/proc/self/task")}; }

// Connect and `d`, again and again, against a server that keeps every push connection busy with
// keep-alives (which make no event): each disconnect ends its push session on the server, and
// neither descriptors nor threads pile up in the program.
TEST_F(DxConnect, DisconnectEndsThePushConnectionEveryTime) {
  using namespace std::chrono_literals;
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  // Each push session gets the snapshot, then 600 frames 100 ms apart (pings alternating with "0|"
  // text), about a minute in all, so the session is still busy when the disconnect comes.
  server.ws_script([&world](int) {
    std::vector<WsPush> frames = world.snapshot_frames();
    for (int i = 0; i < 600; ++i)
      frames.push_back(i % 2 ? WsPush{WsPush::Kind::Ping, "k", 100ms} : fake::ws_text("0|", 100ms));
    return frames;
  });
  auto cycle = [&](int session) {
    auto result = dxtrade_connect(config_for(server), quick_connect_options());
    auto* ok = connected(result);
    ASSERT_TRUE(ok);
    auto started = ok->stream->start();
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(300ms);  // keep-alives reach the reader
    // As the terminal application does on `d`: disconnect, then let go of everything.
    ok->broker->disconnect();
    // Overwriting both results releases the stream, broker and event channel they held.
    started = std::unexpected(CoreError::Io("released"));
    result = ConnectResult{ConnectResult::Failed{CoreError::Io("released")}};
    // The server must see this numbered session end within five seconds of the disconnect.
    EXPECT_TRUE(server.wait_until([&] { return !server.ws_session_open(session); }, 5s))
        << "push session " << session << " still open";
  };
  cycle(0);  // the first connect starts what lives for the whole program (the keyring's bus)
  // The count to come back to, once what ended before has gone: the same for a whole second.
  Usage before = usage();
  // A change between samples resets the run and becomes the new baseline. After 15 seconds the
  // latest sample is used as it stands.
  const auto settle_by = std::chrono::steady_clock::now() + 15s;
  for (int same = 0; same < 10 && std::chrono::steady_clock::now() < settle_by;) {
    std::this_thread::sleep_for(100ms);
    const Usage now = usage();
    same = now == before ? same + 1 : 0;
    before = now;
  }
  constexpr int kCycles = 6;
  for (int i = 1; i <= kCycles; ++i) {
    SCOPED_TRACE(i);
    cycle(i);
  }
  // Sessions are numbered from 0, so the warm-up connect plus six cycles make seven.
  EXPECT_EQ(server.ws_sessions(), kCycles + 1);
  int closed = 0;
  for (const auto& f : server.client_frames()) closed += f.kind == ClientFrame::Kind::Close;
  EXPECT_EQ(closed, kCycles + 1) << "each session ended with the client's close frame";
  // Threads end and sockets close a moment after the session ends. A helper thread of a library
  // may have been alive when the baseline was taken and gone since: fewer is fine, more is a leak
  // (six cycles leave six readers and sockets behind when a disconnect fails to end them).
  auto settled = [&](const Usage& u) { return u.fds <= before.fds && u.threads <= before.threads; };
  Usage after = usage();
  // Polls for up to ten seconds until both counts fall to the baseline or below, then checks them.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !settled(after) && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms))
    after = usage();
  EXPECT_LE(after.fds, before.fds);
  EXPECT_LE(after.threads, before.threads);
}

TEST_F(DxConnect, StreamDeliversPushedOrdersAfterTheConnect) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  auto result = dxtrade_connect(config_for(server), quick_connect_options());
  auto* ok = connected(result);
  ASSERT_TRUE(ok);
  // The look-ups work over the connected broker too.
  EXPECT_EQ(ok->broker->search_symbols("MS").value(),
            (std::vector<SymbolMatch>{{"1002", "MSFT", "Microsoft Corp", "STOCK"}}));
  EXPECT_EQ(ok->broker->fetch_instrument("TSLA").value().symbol, "TSLA");
  auto started = ok->stream->start();
  ASSERT_TRUE(started);
  // A 10-share DAY limit buy at 101.5. The body must carry the SMART route set at connect and a
  // string value ending in a dash, the tracking id and a closing quote.
  auto placed = ok->broker->place_order("MSFT", "BUY", "LIMIT", 10, 101.5, "DAY", {}, {});
  ASSERT_TRUE(placed) << placed.error().to_string();
  auto body = server.requests_to("/api/orders/single").at(0).body;
  EXPECT_NE(body.find(R"("route":"SMART")"), std::string::npos);
  EXPECT_NE(body.find("-8f14e45f-ceea-467f-a9f5-6a2c1b0b2e11\""), std::string::npos);
  // Up to 50 waits of 200 ms each (about ten seconds), skipping timeouts and other events, until
  // an Orders event arrives; it must hold just the placed order.
  for (int i = 0; i < 50; ++i) {
    auto got = started->events.recv_for(200ms);
    if (got.status != RecvStatus::Item) continue;
    if (auto* orders = std::get_if<BrokerEvent::Orders>(&got.item->payload)) {
      ASSERT_EQ(orders->orders.size(), 1u);
      EXPECT_EQ(orders->orders[0].instrument, "MSFT");
      EXPECT_EQ(orders->orders[0].limitPrice, 101.5);
      return;
    }
  }
  ADD_FAILURE() << "no ORDERS event arrived";
}

}  // namespace
}  // namespace kv

// A DXtrade server that echoes the login request back: the connect's errors and the lines it
// writes on standard error show the password as "****", in whatever form the reply carries it
// (as sent, URL-encoded, JSON-escaped once or twice, HTML-escaped in an error page).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/credentials.hpp"
#include "dx_connect_support.hpp"
#include "dxtrade/connect.hpp"
#include "echo_replies.hpp"
#include "fake_dxtrade_world.hpp"
#include "private_keyring_gtest.hpp"

namespace kv {
namespace {

using fake::FakeDxtrade;
using fake::FakeDxtradeWorld;
using fake::FakeReply;
using fake::RecordedRequest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Quote, backslash, slash, a two-byte character and '&': as sent, JSON-escaped and URL-encoded
// it reads differently each time.
const std::string kPassword = "p\"a\\ss/w\u00f6rd&x";
// The forms are the password as sent, JSON-escaped once, and URL-encoded. Two more cover the tail
// after the slash, raw and URL-encoded, which stays intact in encodings that change only the
// quote, backslash or '&', such as the HTML-escaped page.
const std::vector<std::string> kForms = {kPassword, "p\\\"a\\\\ss/w\u00f6rd&x",
                                         "p%22a%5Css%2Fw%C3%B6rd%26x", "w\u00f6rd", "w%C3%B6rd"};

void expect_no_password(const std::string& text) {
  for (const std::string& form : kForms)
    EXPECT_EQ(text.find(form), std::string::npos) << "holds " << form << ": " << text;
}

// Yields the body of the most recent login request, or an empty string when no login has been
// recorded yet.
std::string last_login_body(const FakeDxtrade& server) {
  const auto logins = server.requests_to("/api/auth/login");
  return logins.empty() ? std::string() : logins.back().body;
}

class DxEchoedLogin : public testing::Test {
 protected:
  void SetUp() override {
    // Stores the password before each test, so the connect has kPassword to send; a failed save
    // stops the test with its error text.
    auto saved = save_credentials("demo", kPassword);
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
};

// Each case replaces the login route, connects, and expects a Failed result whose error equals the
// scrubbed text exactly. Neither the error text nor standard error may hold any form of the
// password.
TEST_F(DxEchoedLogin, FailedLoginErrorsHideThePassword) {
  FakeDxtrade server;
  FakeDxtradeWorld world(server);
  Config config;
  config.broker.base_url = server.base_url();
  const std::string login_url = server.base_url() + "/api/auth/login";
  struct Case {
    const char* name;
    FakeDxtrade::Handler login;
    CoreError want;
  };
  const std::vector<Case> cases = {
      {"401 with the body as sent",
       [](const RecordedRequest& r) {
         // Echoes the login body as sent; the expected error shows its keys as password then
         // username, with the value replaced by ****.
         return FakeReply{401, {}, r.body};
       },
       CoreError::Http("HTTP 401 from " + login_url +
                       ": {\"password\":\"****\",\"username\":\"demo\"}")},
      {"500 with the password URL-encoded",
       [](const RecordedRequest&) {
         return FakeReply{500, {}, "bad form: username=demo&password=p%22a%5Css%2Fw%C3%B6rd%26x"};
       },
       CoreError::Http("HTTP 500 from " + login_url + ": bad form: username=demo&password=****")},
      {"a JSON refusal holding the request, with \\u and \\/ escapes",
       [](const RecordedRequest&) {
         return FakeReply{200,
                          {},
                          R"({"loginInfoTO":{"successful":false},)"
                          R"("request":{"password":"p\"a\\ss\/w\u00F6rd&x"}})"};
       },
       CoreError::Login("Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false\n  },"
                        "\n  \"request\": {\n    \"password\": \"****\"\n  }\n}")},
      {"401 with an HTML error page, the JSON body HTML-escaped",
       [](const RecordedRequest& r) {
         return FakeReply{401, {{"Content-Type", "text/html"}}, fake::html_error_page(401, r.body)};
       },
       CoreError::Http("HTTP 401 from " + login_url + ": " +
                       fake::html_error_page(401, R"({"password":"****","username":"demo"})"))},
      {"400 with the JSON body quoted inside JSON",
       [](const RecordedRequest& r) {
         // The request body is quoted as a JSON string, so the password's quote and backslash are
         // escaped a second time; the expected text keeps that outer quoting around ****.
         return FakeReply{400, {}, fake::json_quoted_request(r.body)};
       },
       CoreError::Http("HTTP 400 from " + login_url +
                       R"(: {"error":"Bad Request","request":"{\"password\":\"****\",)"
                       R"(\"username\":\"demo\"}"})")},
      {"a same-origin redirect, then a 500 with the password as it stands",
       [](const RecordedRequest&) {
         // A same-origin 307 carries the POST on to /api/auth/retry, which is routed once below
         // the table; the error then names that URL, not the login URL.
         return FakeReply{307, {{"Location", "/api/auth/retry"}}, ""};
       },
       CoreError::Http("HTTP 500 from " + server.base_url() +
                       "/api/auth/retry: could not log in with ****")},
  };
  server.route("POST", "/api/auth/retry", [](const RecordedRequest&) {
    return FakeReply{500, {}, "could not log in with " + kPassword};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("POST", "/api/auth/login", c.login);
    CaptureStderr();
    ConnectResult result = dxtrade_connect(config, quick_connect_options());
    const std::string err = GetCapturedStderr();
    auto* failed = result.get_if<ConnectResult::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, c.want) << failed->error.to_string();
    expect_no_password(failed->error.to_string());
    expect_no_password(err);
  }
}

// The login succeeds; the account switch of the connect gets the login body echoed in a 500,
// which its "[auth]" line on standard error shows.
TEST_F(DxEchoedLogin, TheAuthLineOfAFailedSwitchHidesThePassword) {
  FakeDxtrade server;
  fake::WorldSettings settings;
  settings.password = kPassword;
  FakeDxtradeWorld world(server, settings);
  // Every switch is answered with a 500 whose body is the last login body, so the switch's failure
  // line holds the credentials as sent. The lambda keeps a reference to server, which outlives the
  // connect.
  server.route("POST", "/api/accounts/switch", [&server](const RecordedRequest&) {
    return FakeReply{500, {}, last_login_body(server)};
  });
  Config config;
  config.broker.base_url = server.base_url();
  CaptureStderr();
  ConnectResult result = dxtrade_connect(config, quick_connect_options());
  const std::string err = GetCapturedStderr();
  // The connect still ends Connected although the switch failed; err is printed if it does not.
  ASSERT_NE(result.get_if<ConnectResult::Connected>(), nullptr) << err;
  EXPECT_NE(err.find("[auth] switch_account got 500 for account "), std::string::npos) << err;
  // The echoed body must appear with the password replaced and a newline right after it, so it
  // closes the '[auth]' line.
  EXPECT_NE(err.find(": {\"password\":\"****\",\"username\":\"demo\"}\n"), std::string::npos)
      << err;
  expect_no_password(err);
}

}  // namespace
}  // namespace kv

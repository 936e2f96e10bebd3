/*
 * Builds DxTradeBroker objects loaded with fixed test secrets, and checks recorded requests
 * against the header lists that the connector's own builders produce. make_test_broker passes the
 * fake's base URL on to make_test_broker_at. expect_standard_headers builds its expected list with
 * browser_request_headers from the same secrets and cookie that the broker holds, then hands it to
 * expect_wire_headers. expect_wire_headers drops the lines the HTTP client adds itself before
 * comparing. expect_no_secrets searches text for each fixed secret and for the password and cookie
 * values that the connect tests use.
 */
#pragma once
// Shared helpers of the DXtrade connector tests (header only: included by those tests alone): a
// broker aimed at a fake, header checks, secret checks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dxtrade/broker.hpp"
#include "dxtrade/headers.hpp"
#include "fake_dxtrade.hpp"

namespace kv {

inline const std::string kTestCsrf = "csrf-secret-4d2";
inline const std::string kTestTracking = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kTestSessionCookie = "cookie-secret-91";

// A broker as a connect would build it, with the jar {"sid": kTestSessionCookie}.
inline std::shared_ptr<DxTradeBroker> make_test_broker_at(
    const std::string& base_url, std::optional<std::string> account = "ACC1",
    std::optional<std::string> route = std::nullopt) {
  return std::make_shared<DxTradeBroker>(base_url, std::make_unique<HttpAgent>(), kTestCsrf,
                                         kTestTracking, CookieJar{{"sid", kTestSessionCookie}},
                                         std::move(account), std::move(route));
}

inline std::shared_ptr<DxTradeBroker> make_test_broker(
    const fake::FakeDxtrade& server, std::optional<std::string> account = "ACC1",
    std::optional<std::string> route = std::nullopt) {
  return make_test_broker_at(server.base_url(), std::move(account), std::move(route));
}

// Host and Content-Length are left out of the comparison. User-Agent must be exactly kDxUserAgent
// and is then left out too, so `want` holds only the headers the broker chooses. The final count
// makes a repeated User-Agent line fail even when each copy matches.
inline void expect_wire_headers(const fake::RecordedRequest& req, const HeaderPairs& want) {
  HeaderPairs got;
  for (const auto& h : req.headers) {
    if (h.first == "Host" || h.first == "Content-Length") continue;
    if (h.first == "User-Agent") {
      EXPECT_EQ(h.second, std::string(kDxUserAgent));
      continue;
    }
    got.push_back(h);
  }
  EXPECT_EQ(got, want) << req.method << " " << req.target;
  EXPECT_EQ(req.count("User-Agent"), 1u);
}

inline void expect_standard_headers(const fake::RecordedRequest& req,
                                    const fake::FakeDxtrade& server) {
  // The secrets are the ones make_test_broker_at puts in the broker, and the cookie matches its
  // one-entry jar, so a broker from make_test_broker must send exactly this list.
  expect_wire_headers(req, browser_request_headers({.base_url = server.base_url(),
                                                    .csrf_token = &kTestCsrf,
                                                    .tracking_id = &kTestTracking,
                                                    .cookie = "sid=" + kTestSessionCookie}));
}

inline HeaderPairs switch_headers(const std::string& base_url, const std::string& cookie,
                                  const std::string& csrf = kTestCsrf) {
  // No tracking id is passed, unlike expect_standard_headers; this matches the account switch,
  // which the connect test shows going out without X-Atmosphere-tracking-id.
  return browser_request_headers({.base_url = base_url, .csrf_token = &csrf, .cookie = cookie});
}

// Each secret is searched as a plain substring, so text that embeds one anywhere, such as a header
// dump or an error message, fails the check and prints the whole text.
inline void expect_no_secrets(const std::string& text) {
  for (const std::string& secret :
       {kTestCsrf, kTestSessionCookie, std::string("demo-password"), std::string("session-2"),
        std::string("auth-3"), std::string("landing-1")})
    EXPECT_EQ(text.find(secret), std::string::npos) << "secret " << secret << " leaked:\n" << text;
}

}  // namespace kv

#pragma once
// Shared helpers of the DXtrade connector tests: a broker aimed at a fake, header checks, secret
// checks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dxtrade/broker.hpp"
#include "fake_dxtrade.hpp"

namespace kv {

inline const std::string kTestCsrf = "csrf-secret-4d2";
inline const std::string kTestTracking = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kTestSessionCookie = "cookie-secret-91";

// A broker as a connect would build it, with the jar {"sid": kTestSessionCookie}.
std::shared_ptr<DxTradeBroker> make_test_broker_at(const std::string& base_url,
                                                   std::optional<std::string> account = "ACC1",
                                                   std::optional<std::string> route = std::nullopt);
std::shared_ptr<DxTradeBroker> make_test_broker(const fake::FakeDxtrade& server,
                                                std::optional<std::string> account = "ACC1",
                                                std::optional<std::string> route = std::nullopt);

// The request's header lines without those the HTTP client adds itself (Host, User-Agent,
// Content-Length) equal `want`, in order; User-Agent is the browser text.
void expect_wire_headers(const fake::RecordedRequest& req, const HeaderPairs& want);
// The sixteen headers of a REST operation of a broker from make_test_broker.
void expect_standard_headers(const fake::RecordedRequest& req, const fake::FakeDxtrade& server);
HeaderPairs switch_headers(const std::string& base_url, const std::string& cookie,
                           const std::string& csrf = kTestCsrf);

// None of the test secrets (CSRF token, cookie values, the test password) appear in `text`.
void expect_no_secrets(const std::string& text);

}  // namespace kv

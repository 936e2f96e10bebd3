/*
 * Gives the TWS client tests a client connected to a fake gateway with short time limits, plus
 * helpers that join and split bar-separated field lists. The tests base their timing bounds on
 * these limits.
 */
#pragma once
// Shared helpers of the TWS client tests: a client connected to a fake gateway with short limits.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ibkr/tws/tws_client.hpp"
#include "tws/fake_tws.hpp"

namespace kv::tws::testing {

// A 400 ms request limit and a 300 ms cancel limit keep timed-out requests short. The timing tests
// expect values such as 3 × 390 ms and 290 ms because of these limits.
inline TwsSettings short_limits() {
  TwsSettings s;
  s.connect_timeout = std::chrono::seconds(3);
  s.request_timeout = std::chrono::milliseconds(400);
  s.cancel_timeout = std::chrono::milliseconds(300);
  return s;
}

// Returns nullptr after recording a non-fatal failure when the connection fails, so each caller
// must ASSERT_TRUE on the result before using it.
inline std::shared_ptr<TwsClient> connect_to(fake::FakeTws& fake, int32_t client_id = 7,
                                             TwsSettings settings = short_limits()) {
  auto client = TwsClient::connect(fake.address(), client_id, settings);
  if (!client) ADD_FAILURE() << "connect failed: " << client.error().text;
  return client ? *client : nullptr;
}

// Fact-sheet style: fields joined by '|'.
inline std::string joined(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '|';
    out += fields[i];
  }
  return out;
}

// Keeps empty fields. "a||b" gives {"a", "", "b"}, a trailing bar gives a trailing empty field,
// and "" gives one empty field, so joined(split_bar(t)) == t.
inline std::vector<std::string> split_bar(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    auto bar = text.find('|', pos);
    out.push_back(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

}  // namespace kv::tws::testing

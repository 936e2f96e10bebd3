// ACCOUNTS, ACCOUNT_SWITCHED and ACCOUNT_METRICS messages, the dispatch, and json_value_text.

#include <gtest/gtest.h>

#include "ws_test_support.hpp"

namespace kv {
namespace {

using test::as;
using test::decode_envelope;
using test::is_unhandled;
using test::json_of;

// The type must match exactly, including case and surrounding spaces. Anything else is Unhandled,
// keeping the type text and the parsed body.
TEST(WsDispatch, TypeTextMustMatchExactly) {
  for (const char* type : {"accounts", "ACCOUNTS ", " ACCOUNTS", "Quote", "UNKNOWN", ""}) {
    SCOPED_TRACE(type);
    const std::string text =
        std::string(R"({"type":")") + type + R"(","body":{"availableAccounts":[]}})";
    WsMessage m = decode_envelope(text);
    auto* u = as<WsMessage::Unhandled>(m);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, type);
    EXPECT_EQ(u->body, json_of(R"({"availableAccounts":[]})"));
  }
}

// Null gives "", and strings lose their quotes and escapes. Integers stay as written, floats keep
// ".0" or use an exponent, -0 becomes "-0.0", and containers become compact JSON with object keys
// sorted.
TEST(WsValueText, FollowsTheJsonWriter) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},
      {R"("abc")", "abc"},
      {R"("")", ""},
      {R"("a\"b")", "a\"b"},
      {"12345", "12345"},
      {"-7", "-7"},
      {"12345.0", "12345.0"},
      {"1e16", "1e+16"},
      {"-0", "-0.0"},
      {"true", "true"},
      {R"([1,"x",null])", R"([1,"x",null])"},
      {R"({"b":1,"a":[2]})", R"({"a":[2],"b":1})"},
  };
  for (const auto& [json, text] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(json_value_text(json_of(json)), text);
  }
}

TEST(WsAccounts, ReadsAccountsBody) {
  // The envelope's accountId is ignored for ACCOUNTS, and unknown keys such as extra are skipped.
  // An account may be an object or an [id, accountCode] array.
  WsMessage m = decode_envelope(R"({"type":"ACCOUNTS","accountId":"ignored","body":{
      "currentAccount":{"id":12345,"accountCode":"P1","paperMoney":true,"cashType":"MARGIN",
                        "tradeAssetTypes":["STOCK","OPTION"],"currency":"USD","extra":{"x":1}},
      "availableAccounts":[{"id":"A-1","paperMoney":false},{"id":null},["A-3","C3"]]}})");
  auto* accounts = as<WsMessage::Accounts>(m);
  ASSERT_NE(accounts, nullptr);
  const AccountsBody& body = accounts->body;
  ASSERT_TRUE(body.currentAccount.has_value());
  // The id is kept as raw JSON, number or string, and is not converted to text.
  EXPECT_EQ(body.currentAccount->id, json_of("12345"));  // still the number here
  EXPECT_EQ(body.currentAccount->accountCode, "P1");
  EXPECT_EQ(body.currentAccount->paperMoney, true);
  EXPECT_EQ(body.currentAccount->cashType, "MARGIN");
  EXPECT_EQ(body.currentAccount->tradeAssetTypes, (std::vector<std::string>{"STOCK", "OPTION"}));
  EXPECT_EQ(body.currentAccount->currency, "USD");
  ASSERT_EQ(body.availableAccounts.size(), 3u);
  EXPECT_EQ(body.availableAccounts[0].id, json_of(R"("A-1")"));
  EXPECT_EQ(body.availableAccounts[0].paperMoney, false);
  EXPECT_TRUE(body.availableAccounts[1].id.is_null());
  // A null id is accepted, and a missing paperMoney stays unset.
  EXPECT_FALSE(body.availableAccounts[1].paperMoney.has_value());
  EXPECT_EQ(body.availableAccounts[2].id, json_of(R"("A-3")"));
  EXPECT_EQ(body.availableAccounts[2].accountCode, "C3");
}

TEST(WsAccounts, EmptyAndPositionalBodies) {
  struct Case {
    const char* body;
    bool current;
    std::size_t available;
  };
  // The body may be an object or a positional [current, available] array. A null or missing
  // current account gives none, and a one-element array gives only the current account.
  const Case cases[] = {
      {"{}", false, 0},
      {R"({"currentAccount":null})", false, 0},
      {R"([{"id":"C"}])", true, 0},
      {R"([null,[{"id":"A"},{"id":"B"}]])", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    WsMessage m = decode_envelope(std::string(R"({"type":"ACCOUNTS","body":)") + c.body + "}");
    auto* accounts = as<WsMessage::Accounts>(m);
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(accounts->body.currentAccount.has_value(), c.current);
    EXPECT_EQ(accounts->body.availableAccounts.size(), c.available);
  }
}

// Any malformed part makes the whole message Unhandled with the original body. No partly decoded
// accounts are returned.
TEST(WsAccounts, MalformedBodiesAreUnhandledAndKeepTheBody) {
  const char* bodies[] = {
      "null",                                                           // no body at all
      R"({"availableAccounts":null})",                                  // the list is not optional
      R"({"availableAccounts":{}})",                                    // not a list
      R"({"availableAccounts":[{"id":"A"},{"accountCode":"no id"}]})",  // one account lacks id
      R"({"availableAccounts":[{"id":"A","paperMoney":"true"}]})",      // flag as a string
      R"({"currentAccount":{"id":"A","currency":5}})",
      R"({"currentAccount":{"id":"A","tradeAssetTypes":["STOCK",1]}})",
      R"({"currentAccount":"A"})",
      R"({"currentAccount":[]})",  // positional account without its id
      "[]",
      "[null,[],3]",
      "7",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    WsMessage m = decode_envelope(std::string(R"({"type":"ACCOUNTS","body":)") + body + "}");
    auto* u = as<WsMessage::Unhandled>(m);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, "ACCOUNTS");
    EXPECT_EQ(u->body, json_of(body));
  }
}

// The message always decodes as AccountSwitched. The id comes only from a string body.accountId,
// and every other shape gives "".
TEST(WsAccountSwitched, TakesOnlyAStringAccountIdFromTheBody) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A-2"}})", "A-2"},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":12345}})", ""},
      {R"({"type":"ACCOUNT_SWITCHED","accountId":"A-9"})", ""},
      {R"({"type":"ACCOUNT_SWITCHED","body":["A-2"]})", ""},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"other":"A-2"}})", ""},
  };
  for (const auto& [text, id] : cases) {
    SCOPED_TRACE(text);
    WsMessage m = decode_envelope(text);
    auto* switched = as<WsMessage::AccountSwitched>(m);
    ASSERT_NE(switched, nullptr);
    EXPECT_EQ(switched->account_id, id);
  }
}

TEST(WsAccountMetrics, CarriesMetricsWithTheEnvelopeAccount) {
  struct Case {
    const char* text;
    const char* account_id;
    std::optional<double> equity;
    std::optional<double> open_pl;
  };
  // The envelope accountId becomes text, so 12345 gives "12345". Positional metrics [1,2,3] give
  // equity 3 and openPl 2. A body array's first element holds the metrics, and a missing accountId
  // gives "".
  const Case cases[] = {
      {R"({"type":"ACCOUNT_METRICS","accountId":12345,"body":{"allMetrics":{"equity":1000.5}}})",
       "12345", 1000.5, std::nullopt},
      {R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":[1,2,3]}})", "A", 3.0,
       2.0},
      {R"({"type":"ACCOUNT_METRICS","body":[{"openPl":-4}]})", "", std::nullopt, -4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WsMessage m = decode_envelope(c.text);
    auto* metrics = as<WsMessage::AccountMetrics>(m);
    ASSERT_NE(metrics, nullptr);
    EXPECT_EQ(metrics->account_id, c.account_id);
    EXPECT_EQ(metrics->metrics.equity, c.equity);
    EXPECT_EQ(metrics->metrics.openPl, c.open_pl);
  }
}

TEST(WsAccountMetrics, NoMetricsOrBadMetricsAreUnhandled) {
  // Absent, null or wrongly typed metrics, a number sent as a string, or a positional body with
  // two elements all make the message Unhandled with its body kept.
  const char* bodies[] = {
      "{}",                                     // no metrics to carry
      R"({"allMetrics":null})",                 //
      "[]",                                     //
      "null",                                   // no body
      R"({"allMetrics":{"equity":"1000.5"}})",  // strict float
      R"({"allMetrics":"x"})",                  //
      "[{},1]",                                 // too many elements
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    WsMessage m = decode_envelope(
        std::string(R"({"type":"ACCOUNT_METRICS","accountId":"A","body":)") + body + "}");
    auto* u = as<WsMessage::Unhandled>(m);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, "ACCOUNT_METRICS");
    EXPECT_EQ(u->body, json_of(body));
  }
}

}  // namespace
}  // namespace kv

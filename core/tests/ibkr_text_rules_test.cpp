/*
 * Table-driven checks of how the connector turns gateway codes into display text: status, order
 * type, time in force and security type, plus parsing of order ids and floats and the hint added
 * to a connect error. Each test walks an array of input and expected pairs through one function
 * and tags a failure with its input, so the failing row shows. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ibkr/text_rules.hpp"

namespace kv {
namespace {

// Known gateway spellings map to a shared state word only on an exact, case-sensitive match;
// anything else is upper-cased letter by letter, so "PendingCancel" gives "PENDINGCANCEL", not a
// mapped state. Letters of any script are upper-cased, while non-letters and bytes that do not
// form a whole character are kept as they are.
TEST(IbkrStatusText, MapsGatewayStatusesAndUpperCasesTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"filled", "FILLED"},
      {"PendingCancel", "PENDINGCANCEL"},
      {"submitted", "SUBMITTED"},
      {"", ""},
      {"a-b_1 c", "A-B_1 C"},
      {"größe", "GRÖßE"},
      {"\xff\x01x", "\xff\x01X"},
      // Letters of any script, not only Latin-1, Greek and Cyrillic.
      {"łódź", "ŁÓDŹ"},
      {"ｐｅｎｄｉｎｇ", "ＰＥＮＤＩＮＧ"},
      {"հայ", "ՀԱՅ"},
      {"\U00010428", "\U00010400"},
      {"ǆ", "Ǆ"},
      {"x\xe2\x82", "X\xe2\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(ibkr_status_text(c.in), c.out) << c.in;
}

// Order types match exactly, case included: only the four known codes get long names, and "lmt" or
// "TRAIL" come back unchanged. Time in force keeps only GTC, IOC and GTD; every other value, empty
// and lower-case "gtc" included, falls back to DAY.
TEST(IbkrOrderTypeAndTif, Tables) {
  EXPECT_EQ(ibkr_order_type_text("MKT"), "MARKET");
  EXPECT_EQ(ibkr_order_type_text("LMT"), "LIMIT");
  EXPECT_EQ(ibkr_order_type_text("STP"), "STOP");
  EXPECT_EQ(ibkr_order_type_text("STP LMT"), "STOP_LIMIT");
  EXPECT_EQ(ibkr_order_type_text("lmt"), "lmt");
  EXPECT_EQ(ibkr_order_type_text("TRAIL"), "TRAIL");
  EXPECT_EQ(ibkr_order_type_text(""), "");

  for (const char* tif : {"GTC", "IOC", "GTD"}) EXPECT_EQ(ibkr_tif_text(tif), tif);
  for (const char* tif : {"DAY", "OPG", "FOK", "DTC", "AUC", "", "gtc"}) {
    EXPECT_EQ(ibkr_tif_text(tif), "DAY") << tif;
  }
}

TEST(IbkrSecTypeText, KnownCodesAndOtherForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"STK", "Stock"},
      {"OPT", "Option"},
      {"FUT", "Future"},
      {"IND", "Index"},
      {"FOP", "FuturesOption"},
      {"CASH", "ForexPair"},
      {"BAG", "Spread"},
      {"WAR", "Warrant"},
      {"BOND", "Bond"},
      {"CMDTY", "Commodity"},
      {"NEWS", "News"},
      {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},
      {"CFD", "CFD"},
      {"stk", "Other(\"stk\")"},
      {"", "Other(\"\")"},
      {"A\"B\\C", "Other(\"A\\\"B\\\\C\")"},
      {"X\nY\x01", "Other(\"X\\nY\\u{1}\")"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ibkr_sec_type_text(code), text) << code;
}

// An order id is an optional sign then decimal digits, leading zeros allowed, and must fit a
// signed 32-bit int: 2147483647 and -2147483648 pass, while one past either end gives no value. A
// space, letter, dot, lone sign or doubled sign rejects the whole text.
TEST(IbkrOrderIdParse, AcceptsSignedDecimalOnly) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"17", 17},
      {"+7", 7},
      {"-5", -5},
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 17", std::nullopt},
      {"17 ", std::nullopt},
      {"17a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_ibkr_order_id(text), want) << text;
}

// Out-of-range input does not fail: 1e400 becomes infinity and 1e-400 becomes 0. The words inf,
// Infinity and NaN are taken, but a partial word like "infin", hex, commas, spaces, a bare dot or
// a lone e give no value.
TEST(IbkrFloatParse, DecimalGrammar) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"100", 100.0},
      {"-1234.5", -1234.5},
      {"+2.5", 2.5},
      {"1.5e3", 1500.0},
      {"-1.25E-2", -0.0125},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"inf", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000", std::nullopt},
      {"INDIVIDUAL", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5x", std::nullopt},
      {"infin", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_ibkr_float(text), want) << text;
  // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ would fail
  // even on a correct parse.
  auto nan = parse_ibkr_float("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Matching is case-sensitive, so "connection refused" and "Connection Reset" get no hint. A text
// holding both a reset and a refused fragment gets the rejection hint, so those fragments are
// tried first.
TEST(IbkrConnectHint, FirstMatchingFragmentWins) {
  const std::string rejected =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled.";
  const std::string not_running = " — is TWS/Gateway running and accepting API connections?";
  const std::pair<std::string, std::string> cases[] = {
      {"failed to fill whole buffer", rejected},
      {"connection reset by peer", rejected},
      {"connection reset; Connection refused", rejected},
      {"Connection refused (os error 111)", not_running},
      {"No connection could be made", not_running},
      {"connection refused", ""},
      {"Connection Reset", ""},
      {"timed out", ""},
  };
  for (const auto& [err, hint] : cases) EXPECT_EQ(ibkr_connect_hint(err), hint) << err;
}

}  // namespace
}  // namespace kv

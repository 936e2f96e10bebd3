// The pieces the DXtrade requests are built from: cookies, header sets, the CSRF token, the push
// address, request ids and the order bodies.

#include <gtest/gtest.h>

#include <set>

#include "dxtrade/auth.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/headers.hpp"
#include "dxtrade/order_body.hpp"
#include "dxtrade/push_connect.hpp"
#include "util/json.hpp"

namespace kv {
namespace {

TEST(CookieJar, CapturesSetCookieLines) {
  struct Case {
    HeaderPairs headers;
    CookieJar want;
  };
  // The cases pin the parse: the header name matches in any letter case, and the value splits at
  // the first '='. Spaces around name and value are trimmed, and everything after ';' is dropped.
  // A line with no '=' is ignored, and an empty name is kept. A later line for the same name wins,
  // an empty value is stored even with Max-Age=0, and any other header name is ignored.
  const std::vector<Case> cases = {
      {{{"Set-Cookie", "a=b=c; Path=/"}}, {{"a", "b=c"}}},
      {{{"set-cookie", "  name  =  value  ; HttpOnly"}}, {{"name", "value"}}},
      {{{"SET-COOKIE", "flag; Path=/"}}, {}},
      {{{"Set-Cookie", "=x"}}, {{"", "x"}}},
      {{{"Set-Cookie", "s=1"}, {"Set-Cookie", "s=2"}}, {{"s", "2"}}},
      {{{"Set-Cookie", "sid=; Max-Age=0"}}, {{"sid", ""}}},
      {{{"Set-Cookie-2", "x=1"}, {"Cookie", "y=2"}}, {}},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    capture_set_cookies(jar, c.headers);
    // Every case has at least one header, so at(0) is safe; it shows the first value when a case
    // fails.
    EXPECT_EQ(jar, c.want) << c.headers.at(0).second;
  }
  // Capturing into a jar that already holds entries adds to it: the existing cookie stays next to
  // the new one.
  CookieJar jar{{"keep", "1"}};
  capture_set_cookies(jar, {{"Set-Cookie", "other=2"}});
  EXPECT_EQ(jar.size(), 2u) << "entries are never lost";
}

TEST(CookieJar, HeaderValue) {
  EXPECT_EQ(cookie_header_value({}), "");
  EXPECT_EQ(cookie_header_value({{"sid", ""}}), "sid=");
  EXPECT_EQ(cookie_header_value({{"", "x"}}), "=x");
  auto two = cookie_header_value({{"a", "1"}, {"b", "2"}});
  // Pairs are joined as name=value with "; " between them. The jar's iteration order is not
  // pinned, so either order passes.
  EXPECT_TRUE(two == "a=1; b=2" || two == "b=2; a=1") << two;
}

std::vector<std::string> names(const HeaderPairs& h) {
  std::vector<std::string> out;
  for (const auto& p : h) out.push_back(p.first);
  return out;
}

TEST(HeaderSets, NamesValuesAndOrder) {
  const std::string csrf = "tok", tracking = "trk";
  auto full = browser_request_headers({.base_url = "https://h.example",
                                       .csrf_token = &csrf,
                                       .tracking_id = &tracking,
                                       .cookie = "a=1"});
  // The full set has sixteen headers, with the CSRF and tracking headers after X-Requested-With
  // and the Cookie header last.
  EXPECT_EQ(names(full),
            (std::vector<std::string>{"Content-Type", "Accept", "Accept-Language",
                                      "Accept-Encoding", "X-Requested-With", "X-CSRF-Token",
                                      "X-Atmosphere-tracking-id", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                                      "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                                      "Sec-Fetch-Site", "Origin", "Referer", "Cookie"}));
  HeaderPairs want_values = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", "tok"},
      {"X-Atmosphere-tracking-id", "trk"},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", "https://h.example"},
      {"Referer", "https://h.example/"},
      {"Cookie", "a=1"}};
  EXPECT_EQ(full, want_values);
  // 65 is the length of the Sec-CH-UA value expected in the list above.
  EXPECT_EQ(kSecChUa.size(), 65u);

  // Without a token or tracking id, exactly those two headers go, leaving 14. The Cookie header
  // stays even though its value is empty.
  auto login = browser_request_headers({.base_url = "https://h.example", .cookie = ""});
  EXPECT_EQ(login.size(), 14u);
  for (const auto& n : names(login)) {
    EXPECT_NE(n, "X-CSRF-Token");
    EXPECT_NE(n, "X-Atmosphere-tracking-id");
  }
  auto sw =
      browser_request_headers({.base_url = "https://h.example", .csrf_token = &csrf, .cookie = ""});
  EXPECT_EQ(sw.size(), 15u);
  // With only the token given, X-CSRF-Token keeps position 5, the same slot it has in the full
  // set.
  EXPECT_EQ(sw[5], (std::pair<std::string, std::string>{"X-CSRF-Token", "tok"}));

  auto landing = landing_page_headers();
  EXPECT_EQ(names(landing),
            (std::vector<std::string>{"Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA",
                                      "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                                      "Sec-Fetch-Mode", "Sec-Fetch-Site", "Sec-Fetch-User",
                                      "Upgrade-Insecure-Requests"}));
  EXPECT_EQ(names(user_settings_headers("t", "c")),
            (std::vector<std::string>{"Content-Type", "X-CSRF-Token", "Cookie"}));
}

TEST(CsrfToken, PlainTextSearch) {
  struct Case {
    std::string page, token;
  };
  // The search finds name="csrf" and then takes the next content="..." after it, even if that is
  // in a later tag. It matches case-sensitively and returns an empty string when the name, the
  // attribute or the closing quote is missing.
  const std::vector<Case> cases = {
      {R"(<meta name="csrf" content="abc123">)", "abc123"},
      {R"(<meta content="early" name="csrf"><meta name="x" content="later">)", "later"},
      {R"(<meta name="other" content="x">)", ""},
      {R"(<meta name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {R"(<meta NAME="CSRF" content="x">)", ""},
      {R"(<meta name="csrf" content="">)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_csrf_token(c.page), c.token) << c.page;
}

TEST(PushAddress, UrlHostAndHeaders) {
  const std::string query =
      "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
      "&sessionState=dx-new&guest-mode=false";
  struct Case {
    std::string base, url, host;
  };
  // The query is appended after any path in the base address. The host keeps its port but drops
  // the path. The ftp and scheme-less bases keep their form.
  const std::vector<Case> cases = {
      {"https://trade.example", "wss://trade.example" + query, "trade.example"},
      {"http://trade.example", "ws://trade.example" + query, "trade.example"},
      {"https://trade.example:8443/dx", "wss://trade.example:8443/dx" + query,
       "trade.example:8443"},
      {"https://h.example/p/http://x", "wss://h.example/p/ws://x" + query, "h.example"},
      {"ftp://h.example", "ftp://h.example" + query, "h.example"},
      {"h.example/path", "h.example/path" + query, "h.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push_url(c.base), c.url);
    EXPECT_EQ(push_host(c.base), c.host);
  }
  auto h = push_upgrade_headers("https://trade.example:8443", "");
  EXPECT_EQ(names(h), (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                                "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  // The Origin header, third in the list, is the base address as given, port included.
  EXPECT_EQ(h[2].second, "https://trade.example:8443");
}

TEST(RequestIds, NumberRangeAndUuidForm) {
  std::array<std::uint8_t, 16> zero{};
  // An all-zero value maps to 1000, the bottom of the range.
  EXPECT_EQ(request_number(zero), 1000);
  std::array<std::uint8_t, 16> small{};
  small[15] = 0x23;
  // The bytes read big-endian, with byte 15 as the least significant. The value is reduced mod
  // 9000 and then 1000 is added, which keeps every number in 1000..9999.
  small[14] = 0x28;  // 0x2823 = 10275 -> 10275 % 9000 = 1275
  EXPECT_EQ(request_number(small), 2275);
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);  // 2^128 - 1 = 211106232532992 * 9000 + 8455... checked below by long division
  unsigned rem = 0;
  // Horner's rule gives the remainder of a 16-byte all-0xFF value mod 9000 without 128-bit
  // arithmetic; rem*256+255 stays far below the unsigned limit.
  for (int i = 0; i < 16; ++i) rem = (rem * 256 + 255) % 9000;
  EXPECT_EQ(request_number(ones), static_cast<int>(rem) + 1000);

  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = random_uuid_v4();
    auto text = uuid_text(u);
    ASSERT_EQ(text.size(), 36u);
    // Position 14 holds the version digit 4, and position 19 holds the variant digit, which must
    // be one of 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    seen.insert(text);
    auto id = order_request_id("suffix");
    ASSERT_TRUE(id.starts_with("gwt-uid-") && id.ends_with("-suffix"));
    // The id has the form gwt-uid-NNNN-suffix, so the four characters after the 8-character prefix
    // are the request number.
    int n = std::stoi(id.substr(8, 4));
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
  }
  // 200 distinct texts out of 200 draws show the generator does not repeat within this run.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(OrderBody, InstrumentIds) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
  };
  // One leading sign is allowed, then digits only: no spaces, decimal points, double signs or bare
  // sign. Values outside the 64-bit range give nothing, while both exact limits parse.
  const std::vector<Case> cases = {
      {"123", 123},
      {"+7", 7},
      {"-3", -3},
      {"12a", {}},
      {"+", {}},
      {"-", {}},
      {"", {}},
      {" 1", {}},
      {"1.0", {}},
      {"+-1", {}},
      {"--1", {}},
      {"99999999999999999999", {}},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_instrument_id(c.text), c.id) << c.text;
}

// A plain limit buy with every required field set; each test changes only the fields it checks.
OrderBodyArgs buy_limit() {
  OrderBodyArgs a;
  a.account_id = "ACC1";
  a.symbol = "AAPL";
  a.side = "BUY";
  a.order_type = "LIMIT";
  a.quantity = 100;
  a.limit_price = 150.25;
  a.time_in_force = "DAY";
  a.request_id = "gwt-uid-1234-trk";
  return a;
}

TEST(OrderBody, KeysInByteOrderAndTheFullForm) {
  auto a = buy_limit();
  // Keys come out in byte order, in the legs object too. An unset position effect becomes OPENING,
  // and directExchange and ratioQuantity are fixed. route and instrumentId are absent while unset.
  EXPECT_EQ(
      order_body_json(a),
      R"({"accountId":"ACC1","directExchange":false,"legs":[{"positionEffect":"OPENING",)"
      R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":150.25,"orderSide":"BUY",)"
      R"("orderType":"LIMIT","quantity":100,"requestId":"gwt-uid-1234-trk","timeInForce":"DAY"})");
  a.route = "SMART";
  // The instrument id text is parsed, so "+42" is written as the number 42. An explicitly empty
  // position effect is written as is, not replaced.
  a.instrument_id = "+42";
  a.position_effect = "";
  EXPECT_EQ(
      order_body_json(a),
      R"({"accountId":"ACC1","directExchange":false,"legs":[{"instrumentId":42,)"
      R"("positionEffect":"","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":150.25,)"
      R"("orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"gwt-uid-1234-trk",)"
      R"("route":"SMART","timeInForce":"DAY"})");
}

TEST(OrderBody, QuantityAndPriceForms) {
  struct Case {
    std::string side, type;
    double quantity;
    std::optional<double> price;
    std::string quantity_text;
    std::string price_text;  // empty: no limitPrice key
  };
  const double inf = std::numeric_limits<double>::infinity();
  // SELL in upper case writes the quantity negated, while a negative BUY quantity is written
  // positive, and lower-case "sell" is not negated. NaN is written as null, and infinity saturates
  // to the 64-bit limits. limitPrice appears only for LIMIT and STOP_LIMIT with a price set; a
  // MARKET order drops a given price.
  const std::vector<Case> cases = {
      {"BUY", "LIMIT", 100, 150.25, "100", "150.25"},
      {"SELL", "LIMIT", 100, 150, "-100", "150.0"},
      {"SELL", "MARKET", 2.5, 99, "-2.5", ""},
      {"BUY", "MARKET", -5, {}, "5", ""},
      {"sell", "MARKET", 7, {}, "7", ""},
      {"BUY", "STOP_LIMIT", 1, 99, "1", "99.0"},
      {"BUY", "LIMIT", 0, {}, "0.0", ""},
      {"SELL", "LIMIT", 0, {}, "-0.0", ""},
      {"BUY", "MARKET", std::nan(""), {}, "null", ""},
      {"BUY", "MARKET", inf, {}, "9223372036854775807", ""},
      {"SELL", "MARKET", inf, {}, "-9223372036854775808", ""},
      {"BUY", "LIMIT", 0.5, 0.5, "0.5", "0.5"},
  };
  for (const auto& c : cases) {
    auto a = buy_limit();
    a.side = c.side;
    a.order_type = c.type;
    a.quantity = c.quantity;
    a.limit_price = c.price;
    auto body = order_body_json(a);
    SCOPED_TRACE(body);
    // The trailing comma makes the match cover the whole number, since another key always follows
    // quantity and limitPrice in byte order.
    EXPECT_NE(body.find("\"quantity\":" + c.quantity_text + ","), std::string::npos);
    if (c.price_text.empty())
      EXPECT_EQ(body.find("limitPrice"), std::string::npos);
    else
      EXPECT_NE(body.find("\"limitPrice\":" + c.price_text + ","), std::string::npos);
  }
}

TEST(OrderBody, InvalidUtf8NeverBreaksTheBody) {
  auto a = buy_limit();
  a.symbol = "AB\xff";
  auto body = order_body_json(a);
  // The stray byte is written as U+FFFD, encoded as the three bytes EF BF BD, so the body stays
  // valid JSON rather than failing to serialize.
  EXPECT_NE(body.find("\"symbol\":\"AB\xEF\xBF\xBD\""), std::string::npos) << body;
  EXPECT_EQ(body.find("serialize error"), std::string::npos);
  EXPECT_TRUE(parse_json(body));
}

TEST(CloseBody, DeclaredOrderAndOptionalAccount) {
  // positionKey keeps the order accountId, positionCode, symbol. With no account the accountId key
  // is dropped, while empty strings are still written.
  EXPECT_EQ(close_position_body("ACC1", "P-1", "MSFT", "gwt-uid-1000-x"),
            R"({"positionKey":{"accountId":"ACC1","positionCode":"P-1","symbol":"MSFT"},)"
            R"("requestId":"gwt-uid-1000-x"})");
  EXPECT_EQ(close_position_body(std::nullopt, "", "", "r"),
            R"({"positionKey":{"positionCode":"","symbol":""},"requestId":"r"})");
}

TEST(LoginBody, PasswordFirstAndEscaped) {
  // The password comes first, matching byte order, and the quote and backslash are escaped.
  EXPECT_EQ(login_body("u\"ser", "p\\w"), R"({"password":"p\\w","username":"u\"ser"})");
}

TEST(PrettyJson, TwoSpacesSortedKeys) {
  auto v = parse_json(R"({"loginInfoTO":{"successful":"true","b":[1,2],"e":{}},"a":[]})").value();
  // Pretty output indents by two spaces per level and sorts keys. Empty arrays and objects stay on
  // one line, and each array element gets its own line.
  EXPECT_EQ(pretty_json(v),
            "{\n  \"a\": [],\n  \"loginInfoTO\": {\n    \"b\": [\n      1,\n      2\n    ],\n"
            "    \"e\": {},\n    \"successful\": \"true\"\n  }\n}");
}

}  // namespace
}  // namespace kv

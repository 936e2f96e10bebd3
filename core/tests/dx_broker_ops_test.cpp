// Every DxTradeBroker operation against the loopback fake: URL, headers, body, result and the
// error texts, plus what reaches standard error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "dx_broker_support.hpp"
#include "fake_dxtrade_world.hpp"

namespace kv {
namespace {

using fake::FakeDxtrade;
using fake::FakeReply;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(DxBrokerOps, PlaceOrderPostsPreCheckThenOrderWithTheSameBodyAndHeaders) {
  FakeDxtrade server;
  server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{\"m\":1}"});
  server.route("POST", "/api/orders/single", FakeReply{200, {}, "{\"orderId\":77}"});
  auto broker = make_test_broker(server, "ACC1", "SMART");
  // Standard error is captured from here to the next line, so the log checks below see only what
  // place_order wrote.
  CaptureStderr();
  auto result =
      broker->place_order("AAPL", "BUY", "LIMIT", 100, 150.25, "DAY", std::nullopt, std::nullopt);
  std::string err = GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, "{\"orderId\":77}");

  auto reqs = server.requests();
  // Exactly two requests: the pre-check to prospectiveMetrics and then the order itself, in that
  // order, with nothing sent before, between or after them.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(reqs[1].target, "/api/orders/single");
  // The pre-check and the order carry byte-identical bodies, including the generated requestId, so
  // the body is built once and sent twice.
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  const std::string& body = reqs[1].body;
  // Keys come out in alphabetical order, and the body is checked as a prefix and a suffix because
  // the middle of requestId is generated fresh on each call. The suffix pins requestId's tail to
  // the tracking id and shows route and timeInForce close the object.
  EXPECT_TRUE(body.starts_with(
      R"({"accountId":"ACC1","directExchange":false,"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":150.25,"orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"gwt-uid-)"))
      << body;
  EXPECT_TRUE(body.ends_with("-" + kTestTracking + R"(","route":"SMART","timeInForce":"DAY"})"))
      << body;
  // Both the pre-check and the order must carry the same standard header set that the helper
  // checks.
  for (const auto& r : reqs) expect_standard_headers(r, server);

  // The log must show the full payload, both URLs tagged "(pre-check)" and "(order)", and the
  // pre-check's reply, yet no secret from the session may appear in it.
  EXPECT_NE(err.find("[order] payload: " + body + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[order] POST " + server.base_url() +
                     "/api/prospectiveMetrics/orders/single (pre-check)\n"),
            std::string::npos);
  EXPECT_NE(err.find("[order] pre-check response: {\"m\":1}\n"), std::string::npos);
  EXPECT_NE(err.find("[order] POST " + server.base_url() + "/api/orders/single (order)\n"),
            std::string::npos);
  expect_no_secrets(err);
}

// A 500 on the pre-check is only logged as "continuing", and the order is still sent and its reply
// returned.
TEST(DxBrokerOps, PreCheckNeverDecidesAndLongRepliesAreCut) {
  FakeDxtrade server;
  server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{500, {}, "boom"});
  server.route("POST", "/api/orders/single", FakeReply{200, {}, "accepted"});
  // With no current account (nullopt) and no route given, the order body still has an accountId
  // key, set to the empty string, but no route key at all.
  auto broker = make_test_broker(server, std::nullopt);
  CaptureStderr();
  auto ok = broker->place_order("X", "SELL", "MARKET", 3, 1.0, "GTC", std::nullopt, std::nullopt);
  std::string err = GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "accepted");
  EXPECT_NE(err.find("[order] pre-check failed (continuing): " + server.base_url() +
                     "/api/prospectiveMetrics/orders/single: status code 500\n"),
            std::string::npos)
      << err;
  auto body = server.requests_to("/api/orders/single").at(0).body;
  EXPECT_NE(body.find(R"("accountId":"")"), std::string::npos) << "no current account";
  // A SELL of 3 goes out as quantity -3: the side is kept in orderSide and also in the sign of
  // quantity.
  EXPECT_NE(body.find(R"("quantity":-3,)"), std::string::npos);
  // A MARKET order with a price argument of 1.0 still sends no limitPrice.
  EXPECT_EQ(body.find("limitPrice"), std::string::npos);
  EXPECT_EQ(body.find("route"), std::string::npos);

  // The routes are replaced on the same server, and the same broker is reused for the second half
  // of the test.
  server.route("POST", "/api/prospectiveMetrics/orders/single",
               FakeReply{200, {}, std::string(2000, 'x')});
  server.route("POST", "/api/orders/single", FakeReply{404, {}, "no such route"});
  CaptureStderr();
  auto refused = broker->place_order("X", "BUY", "MARKET", 1, {}, "DAY", {}, {});
  err = GetCapturedStderr();
  // A 2000-character pre-check reply is logged cut to its first 500 characters and then a newline.
  EXPECT_NE(err.find("[order] pre-check response: " + std::string(500, 'x') + "\n"),
            std::string::npos);
  ASSERT_FALSE(refused);
  // A 4xx on the order is a plain HTTP error that names the status, the full URL and the reply
  // body, with no "may have been placed" warning.
  EXPECT_EQ(refused.error(), CoreError::Http("HTTP 404 from " + server.base_url() +
                                             "/api/orders/single: no such route"));
}

TEST(DxBrokerOps, OrderReplyBodyFailures) {
  FakeDxtrade server;
  server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, ""});
  // The order's reply is 10 bytes longer than kMaxReplyBodyBytes, which exceeds the limit even
  // though the status is 200.
  server.route("POST", "/api/orders/single",
               FakeReply{200, {}, std::string(kMaxReplyBodyBytes + 10, 'a')});
  auto broker = make_test_broker(server);
  CaptureStderr();
  auto big = broker->place_order("X", "BUY", "MARKET", 1, {}, "DAY", {}, {});
  GetCapturedStderr();
  ASSERT_FALSE(big);
  // An oversized success still reads as an outcome left open: the order went out, so the text
  // warns that it may have been placed.
  EXPECT_EQ(big.error(), CoreError::Http("Reply too big (over 10485760 bytes) — the order may have "
                                         "been placed; check the orders table before sending "
                                         "again"));

  // The fake is destroyed at the end of the inner block, so gone_url points at an address where
  // nothing listens any more, and connecting to it fails.
  std::string gone_url;
  {
    FakeDxtrade gone;
    gone_url = gone.base_url();
  }
  auto down = make_test_broker_at(gone_url);
  // A cancel that cannot connect reports an Http-kind error with a message that is not empty.
  auto r = down->cancel_order("A", "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreError::Kind::Http);
  EXPECT_FALSE(r.error().message.empty());
  // An order that never reached the server was not placed, and the text does not say it may be.
  CaptureStderr();
  auto unsent = down->place_order("X", "BUY", "MARKET", 1, {}, "DAY", {}, {});
  GetCapturedStderr();
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().kind, CoreError::Kind::Http);
  // The connect failure has no "may have been placed" text, unlike the failures that happen after
  // the request went out.
  EXPECT_THAT(unsent.error().message, testing::Not(testing::HasSubstr("may have been placed")));
  EXPECT_FALSE(unsent.error().message.empty());
}

// A server error, or a gateway's (502, 504) whose server never answered it, may come after the
// order was booked: the text says it may have been placed. A 4xx is the server's refusal.
TEST(DxBrokerOps, PlaceOrderServerErrorsMayHaveBeenPlaced) {
  const std::string warning =
      " — the order may have been placed; check the orders table before sending again";
  // Each status gets its own fresh server and broker; SCOPED_TRACE tags any failure with the
  // status that caused it.
  for (const int status : {500, 502, 503, 504, 400, 409}) {
    SCOPED_TRACE(status);
    FakeDxtrade server;
    server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{}"});
    server.route("POST", "/api/orders/single", FakeReply{status, {}, "upstream"});
    auto broker = make_test_broker(server, "ACC-PAPER");
    CaptureStderr();
    auto r = broker->place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {});
    GetCapturedStderr();
    ASSERT_FALSE(r);
    const std::string plain = "HTTP " + std::to_string(status) + " from " + server.base_url() +
                              "/api/orders/single: upstream";
    // Worked example: for 503 the text is "HTTP 503 from <url>: upstream" plus the warning, while
    // 400 and 409 stop after "upstream".
    EXPECT_EQ(r.error(), CoreError::Http(status >= 500 ? plain + warning : plain));
    // Even a 5xx is never retried: the order path is hit exactly once.
    EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);
  }
}

// A reply cut off after its head came is no refusal: the server had the whole order and may
// have placed it (a 200 says it did), so the trader is told to look before sending it again.
TEST(DxBrokerOps, PlaceOrderReplyCutOffMayHaveBeenPlaced) {
  for (const int status : {200, 400}) {
    SCOPED_TRACE(status);
    FakeDxtrade server;
    server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{}"});
    FakeReply cut{status, {}, R"({"orderId":5001,"status":"PLACED"})"};
    // With cut set, the fake sends the head with the status but closes before the whole body, so
    // 200 and 400 alike must end up as the same "may have been placed" error.
    cut.cut = true;
    server.route("POST", "/api/orders/single", cut);
    auto broker = make_test_broker(server, "ACC-PAPER");
    CaptureStderr();
    auto r = broker->place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {});
    GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreError::Kind::Http);
    EXPECT_EQ(r.error().message,
              "Connection closed before the whole reply — the order may have been placed; check "
              "the orders table before sending again");
    // A truncated reply is not a reason to send again either: one request to the order path.
    EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);
  }
}

// A close, like an order, that the server may have acted on says so whatever left its outcome
// open: a server or gateway error, a reply that cannot be read once the request went out, or a
// success too big to read. The cause before the warning stays short. A refusal and a readable
// success read as they are. Each request goes out once.
TEST(DxBrokerOps, OrderAndCloseWhoseOutcomeIsUnknownSayTheyMayHaveActed) {
  const std::string placed =
      " — the order may have been placed; check the orders table before sending again";
  const std::string closed =
      " — the position may have been closed; check the positions table before closing again";
  // The gateway page uses CR LF line ends, and it checks how the cause is shortened: line breaks
  // become single spaces and the text is cut at 60 characters with "…".
  const std::string gateway_page =
      "<html>\r\n<head><title>504 Gateway Time-out</title></head>\r\n<body>\r\n<center><h1>504 "
      "Gateway Time-out</h1></center>\r\n</body>\r\n</html>\r\n";
  const std::string huge(kMaxReplyBodyBytes + 10, 'a');
  // The 200 status with a cut body stands for a close that the server may have carried out.
  FakeReply cut_off{200, {}, R"({"status":"CLOSING"})"};
  cut_off.cut = true;
  enum class Op { Order, Close, Cancel };
  struct Case {
    std::string name;
    Op op;
    FakeReply reply;
    // Each case expects either a success body or an error; a URL placeholder in the error text is
    // swapped for the real URL before comparing.
    Result<std::string> want;  // "URL" stands for the request's URL
  };
  // Wraps a text as an expected Http-kind error, to keep the table short.
  auto http = [](std::string text) -> Result<std::string> {
    return std::unexpected(CoreError::Http(std::move(text)));
  };
  const std::vector<Case> cases = {
      {"close answered 500", Op::Close, FakeReply{500, {}, "boom"},
       http("HTTP 500 from URL: boom" + closed)},
      {"close answered 503 without a body", Op::Close, FakeReply{503, {}, ""},
       http("HTTP 503 from URL" + closed)},
      {"close answered 504 by a gateway's page", Op::Close, FakeReply{504, {}, gateway_page},
       http("HTTP 504 from URL: <html> <head><title>504 Gateway Time-out</title></head> <bod…" +
            closed)},
      {"close whose reply is cut off", Op::Close, cut_off,
       http("Connection closed before the whole reply" + closed)},
      {"close whose body is not the encoding its head names", Op::Close,
       FakeReply{200, {{"Content-Encoding", "gzip"}}, "closing"},
       http("Connection closed before the whole reply" + closed)},
      {"close whose head is too long to read", Op::Close,
       FakeReply{200, {{"X-Long", std::string(200'000, 'h')}}, "closing"},
       http("Connection closed without a reply" + closed)},
      {"close answered 200 with a body over the limit", Op::Close, FakeReply{200, {}, huge},
       http("Reply too big (over 10485760 bytes)" + closed)},
      {"order answered 200 with a body over the limit", Op::Order, FakeReply{200, {}, huge},
       http("Reply too big (over 10485760 bytes)" + placed)},
      {"order answered 502 with a long body", Op::Order, FakeReply{502, {}, std::string(100, 'u')},
       http("HTTP 502 from URL: " + std::string(60, 'u') + "…" + placed)},
      // Answers that say what happened read as they are.
      {"close refused", Op::Close, FakeReply{409, {}, "already flat"},
       http("HTTP 409 from URL: already flat")},
      {"close accepted", Op::Close, FakeReply{200, {}, "closing"}, "closing"},
      {"order accepted", Op::Order, FakeReply{200, {}, std::string(1000, 'k')},
       std::string(1000, 'k')},
      // A cancel that did not happen leaves the order to cancel again: its texts stay plain.
      {"cancel answered 503", Op::Cancel, FakeReply{503, {}, "boom"},
       http("HTTP 503 from URL: boom")},
      {"cancel answered 200 with a body over the limit", Op::Cancel, FakeReply{200, {}, huge},
       std::unexpected(CoreError::Io("response too big for into_string"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade server;
    // Each operation has its own path; only the cancel is a DELETE, so the method for the route is
    // chosen the same way.
    const std::string path = c.op == Op::Order   ? "/api/orders/single"
                             : c.op == Op::Close ? "/api/positions/close"
                                                 : "/api/orders/cancel";
    // Every case also routes the pre-check with a 200, so the order cases always reach the order
    // path.
    server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{}"});
    server.route(c.op == Op::Cancel ? "DELETE" : "POST", path, c.reply);
    auto broker = make_test_broker(server, "ACC-PAPER");
    CaptureStderr();
    const Result<std::string> got =
        c.op == Op::Order   ? broker->place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {})
        : c.op == Op::Close ? broker->close_position("P-1", "AAPL")
                            : broker->cancel_order("ACC-PAPER", "5001");
    GetCapturedStderr();
    Result<std::string> want = c.want;
    // The expected URL includes any query string, so it is taken from the request the fake
    // recorded: base URL plus recorded target replace the first "URL".
    if (!want) {
      std::string& text = want.error().message;
      if (const auto at = text.find("URL"); at != std::string::npos)
        text.replace(at, 3, server.base_url() + server.requests_to(path).at(0).target);
    }
    // Prints either the value or the error text, so a mismatch in the failure message is readable.
    auto shown = [](const Result<std::string>& r) { return r ? *r : r.error().to_string(); };
    EXPECT_EQ(got, want) << shown(got) << "\n" << shown(want);
    // Whatever the outcome, the operation's path was hit exactly once, so no case re-sends.
    EXPECT_EQ(server.requests_to(path).size(), 1u) << "sent again";
  }
}

// A reply that is no order must never read as one: a redirect is not followed (its target may
// answer anything with 200), and a web page in place of the order's reply is an error. Replies
// that are not pages are handed on as they are.
TEST(DxBrokerOps, PlaceOrderRepliesThatAreNoOrder) {
  // A sign-in page with a form; it is also what GET / returns, so a followed redirect to "/" would
  // produce a 200 page.
  const std::string page =
      "<!DOCTYPE html>\n<html>\n  <head><title>Sign in</title></head>\n  <body><form "
      "action=\"/api/auth/login\">…</form></body></html>";
  struct Case {
    std::string name;
    FakeReply reply;
    Result<std::string> want;
  };
  const std::vector<Case> cases = {
      {"302 to the landing page", FakeReply{302, {{"Location", "/"}}, ""},
       std::unexpected(CoreError::Http("HTTP 302 redirect to / (not followed)"))},
      {"303 to another address",
       FakeReply{303, {{"Location", "http://127.0.0.1:1/login?next=%2F"}}, "moved"},
       std::unexpected(
           CoreError::Http("HTTP 303 redirect to http://127.0.0.1:1/login?next=%2F (not "
                           "followed)"))},
      {"307 keeping the method", FakeReply{307, {{"Location", "/api/orders/single2"}}, ""},
       std::unexpected(CoreError::Http("HTTP 307 redirect to /api/orders/single2 (not followed)"))},
      {"3xx without a target", FakeReply{300, {}, ""},
       std::unexpected(CoreError::Http("HTTP 300 redirect to nowhere (not followed)"))},
      {"200 login page, no content type", FakeReply{200, {}, page},
       std::unexpected(CoreError::Http(
           "Unexpected reply: <!DOCTYPE html> <html> <head><title>Sign in</title></head> <…"))},
      {"200 page after blanks, JSON content type",
       FakeReply{200, {{"Content-Type", "application/json"}}, " \r\n<html></html>\n"},
       std::unexpected(CoreError::Http("Unexpected reply: <html></html>"))},
      {"200 declared as HTML", FakeReply{200, {{"Content-Type", "Text/HTML; charset=UTF-8"}}, "ok"},
       std::unexpected(CoreError::Http("Unexpected reply: ok"))},
      {"200 JSON", FakeReply{200, {{"Content-Type", "application/json"}}, R"({"orderId":77})"},
       R"({"orderId":77})"},
      {"200 plain text", FakeReply{200, {{"Content-Type", "text/plain"}}, "accepted <1>"},
       "accepted <1>"},
      {"200 empty", FakeReply{200, {}, ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxtrade server;
    // The pre-check gets the same reply as the order, so the redirect cases also check that the
    // pre-check does not follow one.
    server.route("POST", "/api/prospectiveMetrics/orders/single", c.reply);
    server.route("POST", "/api/orders/single", c.reply);
    // The two redirect targets on this server are routed, so a request that followed a redirect
    // would be recorded and fail the path check below.
    server.route("GET", "/", FakeReply{200, {}, page});
    server.route("POST", "/api/orders/single2", FakeReply{200, {}, "{}"});
    auto broker = make_test_broker(server);
    CaptureStderr();
    auto result = broker->place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {});
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(result, c.want);
    // Only the pre-check and the order itself: nothing went after a redirect's target.
    std::vector<std::string> paths;
    // method and path() are recorded per request; path() drops any query string.
    for (const auto& r : server.requests()) paths.push_back(r.method + " " + r.path());
    EXPECT_THAT(paths, testing::ElementsAre("POST /api/prospectiveMetrics/orders/single",
                                            "POST /api/orders/single"));
    // For 3xx replies the pre-check's redirect is logged and passed over, and the order is still
    // sent.
    if (c.reply.status >= 300 && c.reply.status < 400) {
      EXPECT_THAT(err, testing::HasSubstr("[order] pre-check failed (continuing): HTTP " +
                                          std::to_string(c.reply.status) + " redirect to "));
    }
  }
}

// Cancelling and closing do not follow a redirect either: repeated elsewhere, or turned into a
// GET, the request would not do what was asked. The error names the status and the target.
TEST(DxBrokerOps, CancelAndCloseDoNotFollowRedirects) {
  FakeDxtrade server;
  // A second server is the 307's target, so a cancel that followed the redirect would show up in
  // its record.
  FakeDxtrade other;
  other.route("DELETE", "/api/orders/cancel", FakeReply{200, {}, "cancelled elsewhere"});
  server.route("DELETE", "/api/orders/cancel",
               FakeReply{307, {{"Location", other.base_url() + "/api/orders/cancel"}}, ""});
  server.route("POST", "/api/positions/close", FakeReply{302, {{"Location", "/"}}, ""});
  server.route("GET", "/", FakeReply{200, {}, "<html>landing</html>"});
  auto broker = make_test_broker(server);
  EXPECT_EQ(
      broker->cancel_order("ACC1", "9"),
      Result<std::string>(std::unexpected(CoreError::Http(
          "HTTP 307 redirect to " + other.base_url() + "/api/orders/cancel (not followed)"))));
  EXPECT_EQ(broker->close_position("P-1", "MSFT"),
            Result<std::string>(
                std::unexpected(CoreError::Http("HTTP 302 redirect to / (not followed)"))));
  // Neither the other server nor the "/" landing route received anything.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(server.requests_to("/").empty());
}

TEST(DxBrokerOps, CancelAndCloseRequests) {
  FakeDxtrade server;
  server.route("DELETE", "/api/orders/cancel", FakeReply{200, {}, "cancelled"});
  server.route("POST", "/api/positions/close", FakeReply{200, {}, "closing"});
  // The account id contains a space, to exercise query encoding for the cancel and the close body,
  // where no encoding applies.
  auto broker = make_test_broker(server, "ACC 1");
  CaptureStderr();
  EXPECT_EQ(broker->cancel_order("ACC 1", "chain&7=x").value(), "cancelled");
  // An empty account id is sent as is, as an empty query value.
  EXPECT_EQ(broker->cancel_order("", "9").value(), "cancelled");
  EXPECT_EQ(broker->close_position("P-1", "MSFT").value(), "closing");
  // Successful cancels and closes write nothing to standard error.
  EXPECT_EQ(GetCapturedStderr(), "");

  auto cancels = server.requests_to("/api/orders/cancel");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].method, "DELETE");
  // Worked example: the space becomes %20, "&" becomes %26 and "=" becomes %3D, so the order chain
  // id cannot split the query.
  EXPECT_EQ(cancels[0].target, "/api/orders/cancel?accountId=ACC%201&orderChainId=chain%267%3Dx");
  EXPECT_EQ(cancels[1].target, "/api/orders/cancel?accountId=&orderChainId=9");
  EXPECT_EQ(cancels[0].body, "");
  expect_standard_headers(cancels[0], server);

  auto close = server.requests_to("/api/positions/close").at(0);
  expect_standard_headers(close, server);
  // The close body holds a positionKey with accountId, positionCode and symbol in alphabetical
  // order, then a requestId that starts with "gwt-uid-".
  EXPECT_TRUE(close.body.starts_with(
      R"({"positionKey":{"accountId":"ACC 1","positionCode":"P-1","symbol":"MSFT"},"requestId":"gwt-uid-)"))
      << close.body;
  // The suffix is a fresh lower-case UUID.
  auto rid = close.body.substr(close.body.find("gwt-uid-") + 13);
  rid = rid.substr(0, rid.find('"'));
  EXPECT_EQ(rid.size(), 36u) << rid;
  // In the 8-4-4-4-12 layout, index 14 is the version digit, which is 4 for a random UUID.
  EXPECT_EQ(rid[14], '4');

  // A broker with no current account leaves accountId out of positionKey entirely, even though the
  // cancel query keeps an empty accountId.
  auto none = make_test_broker(server, std::nullopt);
  ASSERT_TRUE(none->close_position("", ""));
  EXPECT_TRUE(
      server.requests_to("/api/positions/close")
          .back()
          .body.starts_with(R"({"positionKey":{"positionCode":"","symbol":""},"requestId":)"));

  server.route("DELETE", "/api/orders/cancel", FakeReply{409, {}, "already done"});
  auto refused = broker->cancel_order("A", "1");
  ASSERT_FALSE(refused);
  // Refusal texts show the whole target, including the query string.
  EXPECT_EQ(refused.error().message,
            "HTTP 409 from " + server.base_url() +
                "/api/orders/cancel?accountId=A&orderChainId=1: already done");
}

// Placing, cancelling and closing go out once, also when the connection ends before any reply:
// sent again on another connection the request could act twice. They ride the connection an
// earlier request left open, the case in which a transport re-sends on its own, and the
// connection stays in use for the requests after them.
TEST(DxBrokerOps, OrderCancelAndCloseGoOutOnceWhenTheConnectionEndsUnanswered) {
  FakeDxtrade server;
  // The fake world books the order and then drops the connection before replying; cancel and close
  // are routed to a reply marked drop, which also closes without answering.
  fake::WorldSettings settings;
  settings.lose_order_reply = true;   // the order is booked, then the connection closes
  settings.push_orders_back = false;  // no push session here
  fake::FakeDxtradeWorld world(server, settings);
  FakeReply lost;
  lost.drop = true;
  server.route("DELETE", "/api/orders/cancel", lost);
  server.route("POST", "/api/positions/close", lost);
  auto broker = make_test_broker(server, "ACC-PAPER");
  struct Case {
    std::string name;
    std::string path;
    // Each case takes a const broker, so all three run on the same broker and its connection state
    // carries across the loop.
    std::function<Result<std::string>(const DxTradeBroker&)> call;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The order may have been placed: the trader must look before sending it again.
      {"place", "/api/orders/single",
       [](const DxTradeBroker& b) {
         return b.place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", {}, {});
       },
       "Connection closed without a reply — the order may have been placed; check the orders "
       "table before sending again"},
      {"cancel", "/api/orders/cancel",
       [](const DxTradeBroker& b) { return b.cancel_order("ACC-PAPER", "5001"); },
       "Empty reply from server"},
      {"close", "/api/positions/close",
       [](const DxTradeBroker& b) { return b.close_position("P-1", "MSFT"); },
       "Connection closed without a reply — the position may have been closed; check the "
       "positions table before closing again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A search first leaves a kept-alive connection, so the operation under test rides a reused
    // connection, where a transport could otherwise re-send quietly.
    ASSERT_TRUE(broker->search_symbols("AA"));  // leaves its connection open
    // The connection number of that search is what the operation must reuse.
    const int open = server.requests().back().connection;
    CaptureStderr();
    EXPECT_EQ(c.call(*broker), Result<std::string>(std::unexpected(CoreError::Http(c.error))));
    GetCapturedStderr();
    const auto sent = server.requests_to(c.path);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.size(), 1u) << "sent again after the connection closed";
    // The operation is also checked to have opened no new connection of its own.
    EXPECT_EQ(sent[0].connection, open) << "no handshake of its own";
    // After the dropped reply the broker still works, and its next search succeeds.
    ASSERT_TRUE(broker->search_symbols("AA"));
  }
  // Across the whole loop the world booked exactly one order, so the lost reply did not lead to a
  // second placement.
  EXPECT_EQ(world.orders_placed(), 1);
}

TEST(DxBrokerOps, SwitchAccount) {
  FakeDxtrade server;
  // The switch is refused with 404 and also sets a cookie, to show that cookies from a refused
  // reply are still taken in.
  server.route("POST", "/api/accounts/switch",
               FakeReply{404, {{"Set-Cookie", "after=refusal"}}, "no such account"});
  auto broker = make_test_broker(server, "OLD");
  CaptureStderr();
  // A 404 on the switch is not a failure: it is only logged, and the broker's current account
  // changes anyway.
  ASSERT_TRUE(broker->switch_account("NEW 1"));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err, "[auth] switch_account got 404 for account NEW 1: no such account\n");
  EXPECT_EQ(broker->current_account_id(), "NEW 1");
  EXPECT_EQ(broker->cookies().at("after"), "refusal");
  auto req = server.requests_to("/api/accounts/switch").at(0);
  EXPECT_EQ(req.target, "/api/accounts/switch?accountId=NEW%201");
  // The switch sends the CSRF token but no tracking-id header, so its header set differs from the
  // standard one and is checked as a whole against switch_headers.
  EXPECT_EQ(req.header("X-CSRF-Token"), kTestCsrf);
  EXPECT_FALSE(req.header("X-Atmosphere-tracking-id"));
  expect_wire_headers(req, switch_headers(server.base_url(), "sid=" + kTestSessionCookie));
  EXPECT_EQ(req.body, "");

  // The same account again: sent anyway.
  server.route("POST", "/api/accounts/switch", FakeReply{200, {{"Set-Cookie", "s=2"}}, ""});
  ASSERT_TRUE(broker->switch_account("NEW 1"));
  EXPECT_EQ(server.requests_to("/api/accounts/switch").size(), 2u);
  EXPECT_EQ(broker->cookies().at("s"), "2");

  std::string gone_url;
  {
    FakeDxtrade gone;
    gone_url = gone.base_url();
  }
  auto down = make_test_broker_at(gone_url, "KEEP");
  // Only a failed transport makes switch_account fail, and then the current account stays
  // unchanged.
  auto failed = down->switch_account("OTHER");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CoreError::Kind::Http);
  EXPECT_EQ(down->current_account_id(), "KEEP");
}

TEST(DxBrokerOps, SubscriptionsAndHistoryNeverFailAndStayQuiet) {
  FakeDxtrade server;
  server.route("PUT", "/api/instruments/subscribeInstrumentSymbols", FakeReply{200, {}, "{}"});
  server.route("PUT", "/api/marketdata", FakeReply{200, {}, "{}"});
  // History gets a 500 here, and the call must still succeed and write nothing.
  server.route("POST", "/api/orders/historyToOrders", FakeReply{500, {}, "nope"});
  auto broker = make_test_broker(server);
  CaptureStderr();
  ASSERT_TRUE(broker->subscribe_quotes({"AAPL", "BRK B"}));
  // An empty list still sends both requests, with empty arrays.
  ASSERT_TRUE(broker->subscribe_quotes({}));
  ASSERT_TRUE(broker->request_order_history(-5, 1765500000000));
  EXPECT_EQ(GetCapturedStderr(), "");

  // Each subscribe_quotes sends two PUTs: one to subscribeInstrumentSymbols and then one to
  // marketdata; the two calls above give two of each.
  auto first = server.requests_to("/api/instruments/subscribeInstrumentSymbols");
  auto second = server.requests_to("/api/marketdata");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0].method, "PUT");
  EXPECT_EQ(first[0].body, R"({"instruments":["AAPL","BRK B"]})");
  EXPECT_EQ(second[0].body, R"({"symbolsToAdd":["AAPL","BRK B"],"symbolsToRemove":[]})");
  EXPECT_EQ(first[1].body, R"({"instruments":[]})");
  EXPECT_EQ(second[1].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
  expect_standard_headers(first[0], server);
  auto history = server.requests_to("/api/orders/historyToOrders").at(0);
  // The from and to values go into the query as given, a negative from included; nothing is sent
  // in the body.
  EXPECT_EQ(history.target, "/api/orders/historyToOrders?from=-5&to=1765500000000");
  EXPECT_EQ(history.method, "POST");
  // The body-less POST still states Content-Length 0.
  EXPECT_EQ(history.header("Content-Length"), "0");

  std::string gone_url;
  {
    FakeDxtrade gone;
    gone_url = gone.base_url();
  }
  auto down = make_test_broker_at(gone_url);
  CaptureStderr();
  // Against an address where nothing listens, subscriptions and history still report success and
  // stay silent.
  EXPECT_TRUE(down->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(down->request_order_history(0, 1));
  EXPECT_EQ(GetCapturedStderr(), "");

  // Nothing is asked of the server for these.
  EXPECT_TRUE(down->fetch_positions(std::chrono::steady_clock::now()).value().empty());
  EXPECT_TRUE(down->fetch_open_orders(std::chrono::steady_clock::now()).value().empty());
  EXPECT_EQ(down->name(), "dxtrade");
  down->disconnect();
}

TEST(DxBrokerOps, EveryOperationEndsWithinTheTimeOutOnASilentServer) {
  // A server that takes each request and never answers: no operation may keep the (UI) thread
  // waiting for longer than the bound, also when both of its two requests go unanswered. The
  // operations run side by side, each with its own broker.
  FakeDxtrade server;
  FakeDxtrade silent;  // every path stalls, the pre-check and the instrument subscription too
  // A stall reply takes the request and never answers it.
  FakeReply stalled;
  stalled.stall = true;
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/orders/single"},
           {"DELETE", "/api/orders/cancel"},
           {"POST", "/api/positions/close"},
           {"GET", "/api/suggest"},
           {"GET", "/api/instruments/info"},
           {"POST", "/api/accounts/switch"},
           {"PUT", "/api/marketdata"},
           {"POST", "/api/orders/historyToOrders"},
           {"POST", "/api/shortlocate/accept"},
       })
    server.route(method, path, stalled);
  // On the main server the pre-check and the instrument subscription answer at once, so only the
  // second request of place and subscribe stalls there.
  server.route("POST", "/api/prospectiveMetrics/orders/single", FakeReply{200, {}, "{}"});
  server.route("PUT", "/api/instruments/subscribeInstrumentSymbols", FakeReply{200, {}, "{}"});
  // On the silent server both requests of place and subscribe stall, to show the bound also holds
  // when the first one uses up time.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/prospectiveMetrics/orders/single"},
           {"POST", "/api/orders/single"},
           {"PUT", "/api/instruments/subscribeInstrumentSymbols"},
           {"PUT", "/api/marketdata"},
       })
    silent.route(method, path, stalled);

  struct Case {
    std::string name;
    // Every operation is reduced to Result<void> so the table can hold calls with different value
    // types.
    std::function<Result<void>(const DxTradeBroker&)> call;
    bool fails;  // subscriptions and history report nothing
    bool on_silent = false;
    // The failure text; empty: one that says it timed out. An order that went out unanswered
    // may have been placed, and the text must say so rather than invite sending it again.
    std::string text = {};
  };
  const std::string placed_maybe =
      " s — the order may have been placed; check the orders table before sending again";
  // Keeps only success or the error, dropping the value.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"place",
       [&](const DxTradeBroker& b) {
         return drop(b.place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY", std::nullopt,
                                   std::nullopt));
       },
       true, false, "No reply within 10" + placed_maybe},
      {"cancel", [&](const DxTradeBroker& b) { return drop(b.cancel_order("ACC1", "9")); }, true},
      {"close", [&](const DxTradeBroker& b) { return drop(b.close_position("P", "AAPL")); }, true,
       false,
       "No reply within 10 s — the position may have been closed; check the positions table "
       "before closing again"},
      {"search", [&](const DxTradeBroker& b) { return drop(b.search_symbols("AA")); }, true},
      {"instrument", [&](const DxTradeBroker& b) { return drop(b.fetch_instrument("AAPL")); },
       true},
      {"switch", [&](const DxTradeBroker& b) { return b.switch_account("ACC2"); }, true},
      {"accept locate", [&](const DxTradeBroker& b) { return b.accept_short_locate("L1"); }, true},
      {"subscribe", [&](const DxTradeBroker& b) { return b.subscribe_quotes({"AAPL"}); }, false},
      {"history", [&](const DxTradeBroker& b) { return b.request_order_history(0, 1); }, false},
      {"place, pre-check unanswered too",
       [&](const DxTradeBroker& b) {
         return drop(
             b.place_order("AAPL", "BUY", "LIMIT", 1, 150.0, "DAY", std::nullopt, std::nullopt));
       },
       true, true, "No reply within 5" + placed_maybe},
      {"subscribe, both unanswered",
       [&](const DxTradeBroker& b) { return b.subscribe_quotes({"MSFT"}); }, false, true},
  };
  struct Outcome {
    Result<void> result;
    std::chrono::steady_clock::duration took{};
  };
  std::vector<Outcome> outcomes(cases.size());
  {
    // All cases run at once, each on its own thread with its own broker, so the whole test waits
    // about one time-out rather than the sum of them; the jthreads join as the block closes.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i)
      threads.emplace_back([&, i] {
        auto broker = make_test_broker(cases[i].on_silent ? silent : server);
        auto start = std::chrono::steady_clock::now();
        outcomes[i].result = cases[i].call(*broker);
        outcomes[i].took = std::chrono::steady_clock::now() - start;
      });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Every call must end no sooner than half a second before kDxOperationTimeout and less than
    // three seconds after it.
    EXPECT_GE(outcomes[i].took, kDxOperationTimeout - std::chrono::milliseconds(500));
    EXPECT_LT(outcomes[i].took, kDxOperationTimeout + std::chrono::seconds(3));
    const auto& r = outcomes[i].result;
    // Subscriptions and history succeed even when they time out; every other case must fail.
    ASSERT_EQ(r.has_value(), !cases[i].fails);
    if (r) continue;
    EXPECT_EQ(r.error().kind, CoreError::Kind::Http);
    if (!cases[i].text.empty()) {
      EXPECT_EQ(r.error().message, cases[i].text);
    } else {
      // A case with no set text must still say that it timed out.
      EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    }
  }
  // An unanswered pre-check leaves the order its share of the time: the order is still sent.
  std::vector<std::string> silent_paths;
  // path() drops the query, so the silent server's record can be compared with plain paths.
  for (const auto& req : silent.requests()) silent_paths.push_back(req.path());
  EXPECT_THAT(
      silent_paths,
      ::testing::IsSupersetOf({"/api/prospectiveMetrics/orders/single", "/api/orders/single",
                               "/api/instruments/subscribeInstrumentSymbols", "/api/marketdata"}));
}

TEST(DxBrokerOps, ShortLocates) {
  FakeDxtrade server;
  for (auto p : {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"})
    server.route("POST", p, FakeReply{200, {}, "{}"});
  auto broker = make_test_broker(server, "ACC1");
  // Symbol, id and quantity all go in the query, each encoded, under accountId from the broker's
  // current account.
  ASSERT_TRUE(broker->issue_short_locate("BRK B", 300));
  ASSERT_TRUE(broker->accept_short_locate("SL/1"));
  ASSERT_TRUE(broker->decline_short_locate("L&2"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/shortlocate/issue?accountId=ACC1&symbol=BRK%20B&quantity=300");
  // Accept names its id shortLocateOrderId and decline names it locateId; "/" is encoded as %2F
  // and "&" as %26.
  EXPECT_EQ(reqs[1].target, "/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=SL%2F1");
  EXPECT_EQ(reqs[2].target, "/api/shortlocate/decline?accountId=ACC1&locateId=L%262");
  for (const auto& r : reqs) expect_standard_headers(r, server);

  auto none = make_test_broker(server, std::nullopt);
  // With no current account, accountId is sent empty.
  ASSERT_TRUE(none->issue_short_locate("X", 1));
  EXPECT_EQ(server.requests().back().target,
            "/api/shortlocate/issue?accountId=&symbol=X&quantity=1");

  for (auto p : {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"})
    server.route("POST", p, FakeReply{403, {}, "denied"});
  // Builds the full URL that the failure texts quote.
  auto at = [&](const char* path) { return server.base_url() + path; };
  // Short locate failures use their own prefix and "status code 403", with no reply body, unlike
  // the "HTTP 404 from" form of other calls.
  EXPECT_EQ(broker->issue_short_locate("X", 1).error(),
            CoreError::Http("Short locate issue failed: " +
                            at("/api/shortlocate/issue?accountId=ACC1&symbol=X&quantity=1") +
                            ": status code 403"));
  EXPECT_EQ(broker->accept_short_locate("9").error(),
            CoreError::Http("Short locate accept failed: " +
                            at("/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=9") +
                            ": status code 403"));
  EXPECT_EQ(broker->decline_short_locate("9").error(),
            CoreError::Http("Short locate decline failed: " +
                            at("/api/shortlocate/decline?accountId=ACC1&locateId=9") +
                            ": status code 403"));
}

TEST(DxBrokerOps, SymbolSearch) {
  FakeDxtrade server;
  std::string reply;
  int status = 200;
  // The handler reads reply and status by reference at each request, so changing them between
  // calls changes what the server answers.
  server.route("GET", "/api/suggest", [&](const fake::RecordedRequest&) {
    return FakeReply{status, {}, reply};
  });
  auto broker = make_test_broker(server);
  struct Case {
    std::string reply;
    std::optional<std::vector<SymbolMatch>> want;  // none: CoreError::Io
  };
  const std::vector<Case> cases = {
      {R"({"suggests":[{"id":42,"name":"AAPL","description":"Apple Inc","type":"STOCK"}]})",
       std::vector<SymbolMatch>{{"42", "AAPL", "Apple Inc", "STOCK"}}},
      {R"({"suggests":[{"id":"x1","name":"A"},{"id":true},{"id":null,"name":"B","other":1}]})",
       std::vector<SymbolMatch>{{"x1", "A", {}, ""}, {"true", "", {}, ""}, {{}, "B", {}, ""}}},
      {"{}", std::vector<SymbolMatch>{}},
      {R"({"other":1})", std::vector<SymbolMatch>{}},
      {R"({"suggests":null})", std::nullopt},
      {R"({"suggests":[{"name":"OK"},{"name":5}]})", std::nullopt},
      {"<html>", std::nullopt},
      {R"({"suggests":[]} trailing)", std::nullopt},
      // A repeated key in the reply or in one suggestion refuses the reply (the parsed value
      // alone would keep the last); keys are compared after unescaping.
      {R"({"suggests":[{"name":"A","name":"B"}]})", std::nullopt},
      {R"({"suggests":[{"name":"A","n\u0061me":"B"}]})", std::nullopt},
      {R"({"suggests":[],"suggests":[{"name":"A"}]})", std::nullopt},
      // Equal keys in different objects, or inside a member that is not read, are fine.
      {R"({"suggests":[{"name":"A"},{"name":"B","x":{"k":1,"k":2}}],"o":{"k":1,"k":2}})",
       std::vector<SymbolMatch>{{{}, "A", {}, ""}, {{}, "B", {}, ""}}},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    // The query text "a b&c" has a space and an ampersand, both encoded in the target checked
    // after the loop.
    auto got = broker->search_symbols("a b&c");
    if (c.want) {
      ASSERT_TRUE(got) << c.reply << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.want) << c.reply;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error().kind, CoreError::Kind::Io);
      // Every parse failure is an Io error whose message starts with "Failed to read JSON: ".
      EXPECT_TRUE(got.error().message.starts_with("Failed to read JSON: ")) << got.error().message;
    }
  }
  EXPECT_EQ(server.requests().back().target, "/api/suggest?text=a%20b%26c");
  expect_standard_headers(server.requests().back(), server);
  // A non-2xx reply is an Http error, not an Io one, and quotes the URL and the body.
  status = 404;
  reply = "missing";
  EXPECT_EQ(broker->search_symbols("q").error(),
            CoreError::Http("HTTP 404 from " + server.base_url() + "/api/suggest?text=q: missing"));
}

TEST(DxBrokerOps, InstrumentInfo) {
  FakeDxtrade server;
  std::string reply;
  server.route("GET", "/api/instruments/info", [&](const fake::RecordedRequest&) {
    return FakeReply{200, {}, reply};
  });
  auto broker = make_test_broker(server);
  reply = R"({"id":1001,"symbol":"AAPL","precision":2,"additionalFields":{"k":"v"}})";
  auto got = broker->fetch_instrument("BRK.B");
  ASSERT_TRUE(got) << got.error().to_string();
  // The numeric id comes back as text and precision as an integer; the unknown additionalFields
  // member is ignored.
  EXPECT_EQ(got->id, "1001");
  EXPECT_EQ(got->symbol, "AAPL");
  EXPECT_EQ(got->precision, 2);
  EXPECT_EQ(server.requests().back().target,
            "/api/instruments/info?symbol=BRK.B&timezoneOffset=-300&withExDividends=true");
  reply = "{}";
  // An empty object gives a default-built Instrument.
  EXPECT_EQ(broker->fetch_instrument("X").value(), Instrument{});
  for (std::string bad :
       {R"({"precision":2.5})", "null", "\"x\"", R"({"symbol":"A","symbol":"B"})"}) {
    reply = bad;
    auto r = broker->fetch_instrument("X");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, CoreError::Kind::Io) << bad;
    EXPECT_TRUE(r.error().message.starts_with("Failed to read JSON: ")) << r.error().message;
  }
  reply = "null";
  // For a null reply the message names the struct it failed to read into.
  EXPECT_NE(broker->fetch_instrument("X").error().message.find("struct Instrument"),
            std::string::npos);
}

}  // namespace
}  // namespace kv

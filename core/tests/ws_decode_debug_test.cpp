// The "[ws]" diagnostic lines of the push decoder; this executable runs with KVTRADER_DEBUG set.

#include <gtest/gtest.h>

#include <sstream>

#include "model/debug.hpp"
#include "ws_test_support.hpp"

namespace kv {
namespace {

// Splits captured text at each newline with getline, so a trailing newline adds no empty last
// element and empty text gives an empty vector, which is what a case expecting no lines compares
// against.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything decoding one frame to events writes on standard error.
std::vector<std::string> lines_for(const std::string& frame) {
  // Capture has to start before decoding so every line the decoder writes is collected;
  // GetCapturedStderr ends the capture and returns the text, so calls cannot be nested.
  testing::internal::CaptureStderr();
  (void)test::frame_events(frame);
  return lines_of(testing::internal::GetCapturedStderr());
}

// Concatenates n copies of s; n of zero gives an empty string. Each "é" is two bytes in UTF-8, so
// repeat("é", 999) is 1998 bytes but 999 characters, which the cut tests below rely on.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Reads the piece alone and expects it to fail; returning the reader's own error text lets the
// expected line be built without spelling the message out. If the read unexpectedly succeeds, the
// EXPECT fails and an empty string comes back.
std::string envelope_error(std::string_view piece) {
  auto envelope = read_ws_envelope(piece);
  EXPECT_FALSE(envelope.has_value());
  return envelope ? std::string() : envelope.error();
}

// Every other test here assumes debug output is on; this makes a missing switch show up as one
// plain failure instead of many mismatched line lists.
TEST(WsDebugLines, DebugSwitchIsOn) { ASSERT_TRUE(debug_enabled()); }

// One table row: what labels the failure, frame is the raw input, and lines is the exact stderr
// output expected, in order.
struct LinesCase {
  const char* what;
  std::string frame;
  std::vector<std::string> lines;
};

// Compares the whole line list per case, so an extra, missing or reordered line fails;
// SCOPED_TRACE adds the case label to any failure raised in that iteration.
void check(const std::vector<LinesCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_for(c.frame), c.lines);
  }
}

TEST(WsDebugLines, Framing) {
  // The repeated key x is what makes this envelope unreadable, giving the duplicate-field message.
  const std::string bad_object = R"({"type":"A","x":1,"x":2})";
  // The expected raw text keeps "{" plus 299 "é", that is 300 characters and 599 bytes, so the cut
  // counts characters and never splits a two-byte "é".
  const std::string long_object = "{" + repeat("é", 999);  // 1000 characters, 1999 bytes
  // The expected line reports 2000, the byte length, though the label says chars, while the text
  // shown is 200 characters (400 bytes).
  const std::string long_text = repeat("é", 1000);         // 2000 bytes
  // The first case has a quoted string id printed with its quotes, a number printed bare, and an
  // array piece whose first element is printed as its type with a null account. The "5|" and "36|"
  // pieces and the 36-character id print nothing. A 36-character piece of letters is reported as
  // non-JSON. A leading blank makes " {"type"" count as non-JSON (8 bytes) rather than as a broken
  // envelope.
  check({
      {"account id as compact JSON",
       R"(5|{"type":"FOO","accountId":"A-1"}|{"type":"BAR","accountId":12345}|["BAZ"])",
       // The whole frame is decoded before its messages become events.
       {"[ws] Got message type=FOO accountId=\"A-1\"", "[ws] Got message type=BAR accountId=12345",
        "[ws] Got message type=BAZ accountId=null", "[ws] Unhandled message type=FOO body=null",
        "[ws] Unhandled message type=BAR body=null", "[ws] Unhandled message type=BAZ body=null"}},
      {"prefixes and the tracking id print nothing",
       "36|0123abcd-4567-89ef-ABCD-0123456789ab|5|",
       {}},
      {"unreadable object",
       bad_object,
       {"[ws] Failed to parse envelope: duplicate field `x` | raw: " + bad_object}},
      {"object cut to 300 characters",
       long_object,
       {"[ws] Failed to parse envelope: " + envelope_error(long_object) + " | raw: " + "{" +
        repeat("é", 299)}},
      {"non-JSON part counts bytes and is cut to 200 characters",
       long_text,
       {"[ws] Non-JSON frame part (2000 chars): " + repeat("é", 200)}},
      {"a second id-like piece",
       "0123abcd-4567-89ef-ABCD-0123456789ab|" + std::string(36, 'a'),
       {"[ws] Non-JSON frame part (36 chars): " + std::string(36, 'a')}},
      {"blank before a broken object is a non-JSON part",
       R"( {"type")",
       {R"([ws] Non-JSON frame part (8 chars):  {"type")"}},
  });
}

// A frame of many unreadable pieces must not write a line for each: the first three are told as
// usual, the rest only counted in one line once the frame is read.
TEST(WsDebugLines, UnreadablePiecesPastTheThirdAreOnlyCounted) {
  // Expected line for a one-byte piece that is not JSON.
  const std::string told = "[ws] Non-JSON frame part (1 chars): x";
  // {} is JSON but lacks type, so it fails as an envelope and its raw text is shown.
  const std::string object = "[ws] Failed to parse envelope: missing field `type` | raw: {}";
  // A JSON array with no elements is reported as non-JSON, not as an envelope failure.
  const std::string array = "[ws] Non-JSON frame part (2 chars): []";
  // The summary number counts every unreadable piece, the three shown included: x, {}, [] and y
  // give 4. In the large case the "1" pieces print nothing, while {}, [], the blank, {x} and {}7
  // are each unreadable, so 1 + 5 × 20000 = 100001. The summary comes after all Got lines and
  // before any Unhandled line.
  check({
      {"three are only told", "x|{}|[]", {told, object, array}},
      {"the fourth is counted, the readable pieces around still read",
       R"({"type":"A"}|x|{}|[]|y|{"type":"B"})",
       {"[ws] Got message type=A accountId=null", told, object, array,
        "[ws] Got message type=B accountId=null",
        "[ws] Unreadable frame parts: 4 dropped, only the first 3 shown",
        "[ws] Unhandled message type=A body=null", "[ws] Unhandled message type=B body=null"}},
      {"twenty thousand of every shape",
       "x|" + repeat("1|{}|[]| |{x}|{}7|", 20'000) + R"(1|{"type":"A"})",
       {told, object, array, "[ws] Got message type=A accountId=null",
        "[ws] Unreadable frame parts: 100001 dropped, only the first 3 shown",
        "[ws] Unhandled message type=A body=null"}},
  });
  // Each frame counts its own: after those, two pieces are both told again.
  EXPECT_EQ(lines_for("x|y"),
            (std::vector<std::string>{told, "[ws] Non-JSON frame part (1 chars): y"}));
}

// Each message family that fails to read its body prints its failure between the Got line and the
// Unhandled line; a body it cannot read is then reported as unhandled.
TEST(WsDebugLines, FamilyFailuresComeBetweenGotAndUnhandled) {
  // Builds a case for one type and body: a Got line with null account, the failure line if any,
  // then the Unhandled line showing the body as sent.
  auto family = [](const char* type, const char* body, std::string failure) {
    std::vector<std::string> lines = {std::string("[ws] Got message type=") + type +
                                      " accountId=null"};
    // An empty failure means no failure line is expected, only Got and Unhandled.
    if (!failure.empty()) lines.push_back(std::move(failure));
    lines.push_back(std::string("[ws] Unhandled message type=") + type + " body=" + body);
    // The frame wraps the body in an envelope with no accountId, which is why every Got line shows
    // accountId=null.
    return LinesCase{type, std::string(R"({"type":")") + type + R"(","body":)" + body + "}",
                     std::move(lines)};
  };
  // ACCOUNT_METRICS with no allMetrics and the unknown NO_SUCH_TYPE print no failure, only
  // Unhandled. The routing failure omits the word "body". 3000000000 is above the i32 maximum of
  // 2147483647, hence that INSTRUMENTS failure.
  check({
      family("ACCOUNTS", R"({"availableAccounts":null})",
             "[ws] Failed to parse ACCOUNTS body: invalid type: null, expected a sequence"),
      family("ACCOUNTS", R"({"availableAccounts":[{"currency":"USD"}]})",
             "[ws] Failed to parse ACCOUNTS body: missing field `id`"),
      family("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})",
             "[ws] Failed to parse ACCOUNT_METRICS body: invalid type: string \"1\", expected f64"),
      family("ACCOUNT_METRICS", "{}", ""),  // no metrics: only the unhandled line
      family("INSTRUMENTS", R"([{"precision":3000000000}])",
             "[ws] Failed to parse INSTRUMENTS body: invalid value: integer `3000000000`, "
             "expected i32"),
      family("QUOTE", R"({"symbol":"A"})",
             "[ws] Failed to parse QUOTE body: invalid type: map, expected a sequence"),
      family(
          "QUOTE", R"([{"date":1000.0}])",
          "[ws] Failed to parse QUOTE body: invalid type: floating point `1000.0`, expected i64"),
      family("TRADE", R"([null])",
             "[ws] Failed to parse TRADE body: invalid type: null, expected struct TradeWire"),
      family("SUMMARY", R"([["A",1,2,3,4,5,6,7,8]])",
             "[ws] Failed to parse SUMMARY body: invalid length 9, expected fewer elements in "
             "array"),
      family("BRNK_DEFAULT_BROKERAGE_ROUTING", "{}",
             "[ws] Failed to parse BRNK_DEFAULT_BROKERAGE_ROUTING: missing field `defaultRoutes`"),
      family("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})",
             "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: invalid type: null, expected a "
             "sequence"),
      family("NO_SUCH_TYPE", R"({"a":1,"b":[2.5,-0.0]})", ""),
  });
}

TEST(WsDebugLines, RawBodiesArePrintedWholeBeforeReading) {
  // Forty entries of 16 characters each put this body far past the 200-character cut applied to
  // Unhandled bodies; the expected line still holds it whole.
  const std::string orders = "[" + repeat(R"({"orderId":"é"},)", 40) + R"({"orderId":1}])";
  // The second order's side is a number where a string is expected, so reading fails after the raw
  // line.
  const std::string bad_orders = R"([{"orderId":1},{"side":5}])";
  // A readable ORDERS or POSITIONS body prints Got and the raw body, with no Unhandled line. The
  // positions raw body comes out compact with keys in sorted order, so it is re-serialized JSON,
  // not the input text. A SHORT_LOCATE_REQUEST body that reads but has no id fails at conversion,
  // with its own message.
  check({
      {"orders",
       R"({"type":"ORDERS","accountId":"A","body":)" + orders + "}",
       {"[ws] Got message type=ORDERS accountId=\"A\"", "[ws] ORDERS raw body: " + orders}},
      {"bad orders",
       R"({"type":"ORDERS","body":)" + bad_orders + "}",
       {"[ws] Got message type=ORDERS accountId=null", "[ws] ORDERS raw body: " + bad_orders,
        "[ws] Failed to parse ORDERS body: invalid type: integer `5`, expected a string",
        "[ws] Unhandled message type=ORDERS body=" + bad_orders}},
      {"positions",
       R"({"type":"POSITIONS","body":[{"uid":"u", "quantity" : 1}]})",
       {"[ws] Got message type=POSITIONS accountId=null",
        R"([ws] POSITIONS raw body: [{"quantity":1,"uid":"u"}])"}},
      {"bad positions",
       R"({"type":"POSITIONS","body":{}})",
       {"[ws] Got message type=POSITIONS accountId=null", "[ws] POSITIONS raw body: {}",
        "[ws] Failed to parse POSITIONS body: invalid type: map, expected a sequence",
        "[ws] Unhandled message type=POSITIONS body={}"}},
      {"short-locate orders",
       R"({"type":"SHORT_LOCATE_ORDER","body":[{"symbol":"A"}]})",
       {"[ws] Got message type=SHORT_LOCATE_ORDER accountId=null",
        R"([ws] SHORT_LOCATE_ORDER raw body: [{"symbol":"A"}])",
        "[ws] Failed to parse SHORT_LOCATE_ORDER body: missing field `orderId`",
        R"([ws] Unhandled message type=SHORT_LOCATE_ORDER body=[{"symbol":"A"}])"}},
      {"short-locate order positional",
       R"({"type":"SHORT_LOCATE_ORDER","body":[[]]})",
       {"[ws] Got message type=SHORT_LOCATE_ORDER accountId=null",
        "[ws] SHORT_LOCATE_ORDER raw body: [[]]",
        "[ws] Failed to parse SHORT_LOCATE_ORDER body: invalid length 0, expected struct "
        "ShortLocateOrderWire with 15 elements",
        "[ws] Unhandled message type=SHORT_LOCATE_ORDER body=[[]]"}},
      {"short-locate update",
       R"({"type":"SHORT_LOCATE_QUOTE","body":{"id":"R"}})",
       {"[ws] Got message type=SHORT_LOCATE_QUOTE accountId=null",
        R"([ws] SHORT_LOCATE_QUOTE raw body: {"id":"R"})"}},
      {"short-locate update with a bad id",
       R"({"type":"SHORT_LOCATE_STATUS","body":{"id":5}})",
       {"[ws] Got message type=SHORT_LOCATE_STATUS accountId=null",
        R"([ws] SHORT_LOCATE_STATUS raw body: {"id":5})",
        "[ws] Failed to parse SHORT_LOCATE_STATUS body: invalid type: integer `5`, expected a "
        "string",
        R"([ws] Unhandled message type=SHORT_LOCATE_STATUS body={"id":5})"}},
      {"short-locate update without id",
       R"({"type":"SHORT_LOCATE_REQUEST","body":{}})",
       {"[ws] Got message type=SHORT_LOCATE_REQUEST accountId=null",
        "[ws] SHORT_LOCATE_REQUEST raw body: {}",
        "[ws] Failed to convert SHORT_LOCATE_REQUEST body to ShortLocateRequest",
        "[ws] Unhandled message type=SHORT_LOCATE_REQUEST body={}"}},
  });
}

// Successful messages that print a line of their own, and QUOTE, which prints only its Got line.
TEST(WsDebugLines, SuccessLines) {
  // The switch line takes the account from the body, while the envelope's accountId stays null.
  // Routes print with ": " separators and keep their JSON escapes.
  check({
      {"account switch",
       R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A-2"}})",
       {"[ws] Got message type=ACCOUNT_SWITCHED accountId=null", "[ws] ACCOUNT_SWITCHED to A-2"}},
      {"default routes with escapes",
       R"({"type":"BRNK_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A\"1":{"STOCK":"S\\R"}}}})",
       {"[ws] Got message type=BRNK_DEFAULT_BROKERAGE_ROUTING accountId=null",
        R"([ws] DEFAULT_ROUTES: {"A\"1": {"STOCK": "S\\R"}})"}},
      {"quotes print nothing of their own",
       R"({"type":"QUOTE","body":[{"symbol":"A"}]})",
       {"[ws] Got message type=QUOTE accountId=null"}},
  });
}

TEST(WsDebugLines, UnhandledBodyIsCutTo200Characters) {
  // A JSON string of 300 "é" plus two quotes, 302 characters; the cut keeps the opening quote and
  // 199 "é", 200 characters.
  const std::string body = "\"" + repeat("é", 300) + "\"";
  // The short body is printed re-serialized, so 2.50 shows as 2.5.
  check({
      {"multi-byte body",
       R"({"type":"X","body":)" + body + "}",
       {"[ws] Got message type=X accountId=null",
        "[ws] Unhandled message type=X body=\"" + repeat("é", 199)}},
      {"short body whole",
       R"({"type":"X","body":[1,2.50,"a"]})",
       {"[ws] Got message type=X accountId=null",
        R"([ws] Unhandled message type=X body=[1,2.5,"a"])"}},
  });
}

}  // namespace
}  // namespace kv

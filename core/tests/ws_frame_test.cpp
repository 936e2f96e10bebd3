// Splitting push frames into pieces and reading envelopes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ws_test_support.hpp"

namespace kv {
namespace {

using test::json_of;

// Labels a message by the index of its active alternative, looked up in the names table, so the
// table has to list labels in the same order as the alternatives of WsMessage::value. For
// Unhandled the wire type is appended, giving for example Unhandled:FOO, so cases can tell unknown
// types apart.
std::string kind(const WsMessage& m) {
  static const char* names[] = {"Accounts",  "AccountSwitched", "AccountMetrics", "Orders",
                                "Positions", "Instruments",     "Quotes",         "Trades",
                                "Summaries", "SLDest",          "SLUpdate",       "SLOrders",
                                "Routes",    "Unhandled"};
  std::string name = names[m.value.index()];
  if (const auto* u = std::get_if<WsMessage::Unhandled>(&m.value)) name += ":" + u->type;
  return name;
}

// Hex digits in both letter cases plus four hyphens. The frame cases vary the length, one letter
// and the hyphen placement around this shape to show which pieces count as a tracking id.
const std::string kId = "0123abcd-4567-89ef-ABCD-0123456789ab";  // 36 characters

// One frame case: a label for the failure trace, the raw frame text, the tracking id the decoder
// should report (none if absent), and the expected message labels in order.
struct FrameCase {
  const char* what;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> kinds;
};

TEST(WsFrame, SplitsPiecesAndKeepsOnlyReadableEnvelopes) {
  const std::string quote = R"({"type":"QUOTE","body":[]})";
  // Frames split at every bar, and each piece is judged on its own. The first piece shaped like
  // kId becomes the tracking id, while 36 digits count as a length prefix instead. Any other piece
  // must parse as one whole envelope or it is dropped. For example, 26|quote gives one Quotes,
  // since quote is exactly 26 characters and the prefix is no envelope. 26|quote26|quote still
  // gives only one, because its middle piece (quote followed by 26) has text after the object.
  const std::vector<FrameCase> cases = {
      {"empty text", "", std::nullopt, {}},
      {"prefix and one envelope", "26|" + quote, std::nullopt, {"Quotes"}},
      {"prefix, tracking id, prefix, trailing bar", "36|" + kId + "|5|", kId, {}},
      {"36 digits are a length prefix", "|" + std::string(36, '7') + "|", std::nullopt, {}},
      {"35 hex characters are no tracking id",
       std::string(35, 'a') + "|" + quote,
       std::nullopt,
       {"Quotes"}},
      {"37 hex characters are no tracking id",
       std::string(37, 'a') + "|" + quote,
       std::nullopt,
       {"Quotes"}},
      {"only the first id-like piece is the id; the second is no JSON", kId + "|" + kId, kId, {}},
      {"id-like piece with a non-hex letter is read as an envelope",
       "0123abcd-4567-89ef-ABCD-0123456789ag|" + quote,
       std::nullopt,
       {"Quotes"}},
      {"hyphen positions do not matter",
       std::string(36, '-') + "|" + quote,
       std::string(36, '-'),
       {"Quotes"}},
      {"two messages back to back: the middle piece has text after its object",
       "26|" + quote + "26|" + quote,
       std::nullopt,
       {"Quotes"}},
      {"a bar inside a string cuts the envelope in two",
       R"({"type":"X|Y","body":1})",
       std::nullopt,
       {}},
      {"missing accountId and body read as null",
       R"(|{"type":"FOO"}|)",
       std::nullopt,
       {"Unhandled:FOO"}},
      {"extra keys are skipped",
       R"({"x":[1,{"y":2}],"type":"QUOTE","body":[],"z":null})",
       std::nullopt,
       {"Quotes"}},
      {"a repeated top-level key is refused",
       R"({"type":"QUOTE","body":[],"body":[]})",
       std::nullopt,
       {}},
      {"a repeated key inside the body counts once",
       R"({"type":"QUOTE","body":[{"symbol":"A","symbol":"B"}]})",
       std::nullopt,
       {"Quotes"}},
      {"blank before a valid object", " " + quote + " ", std::nullopt, {"Quotes"}},
      {"blank before an invalid object", R"( {"type":)", std::nullopt, {}},
      {"blanks only", "   ", std::nullopt, {}},
      {"missing type", R"({"body":[]})", std::nullopt, {}},
      {"non-string type", R"({"type":5,"body":[]})", std::nullopt, {}},
      {"array form", R"(["QUOTE",null,[]])", std::nullopt, {"Quotes"}},
      {"array form with type only", R"(["FOO"])", std::nullopt, {"Unhandled:FOO"}},
      {"empty array form", "[]", std::nullopt, {}},
      {"array form with four elements", R"(["QUOTE",null,[],1])", std::nullopt, {}},
      {"array form with non-string type", R"([1,null,[]])", std::nullopt, {}},
      {"a scalar is no envelope", R"("QUOTE")", std::nullopt, {}},
      {"nesting deeper than the reader allows",
       R"({"type":"FOO","body":)" + std::string(200, '[') + std::string(200, ']') + "}",
       std::nullopt,
       {}},
      {"pieces keep their order, unreadable ones in between are dropped",
       R"({"type":"A"}|garbage|{"type":"B"}|{"type":"C")",
       std::nullopt,
       {"Unhandled:A", "Unhandled:B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedFrame frame = decode_ws_frame(c.frame);
    EXPECT_EQ(frame.tracking_id, c.tracking_id);
    std::vector<std::string> kinds;
    // Only labels are compared, so each case checks which pieces survive and in what order, not
    // what they contain.
    for (const auto& m : frame.messages) kinds.push_back(kind(m));
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(WsEnvelope, KeepsAccountIdAndBodyUnchanged) {
  struct Case {
    const char* text;
    std::string type;
    const char* account_id;
    const char* body;
  };
  // Fields may come in any order, and accountId and body keep whatever JSON they hold: string,
  // number, array or object. A missing body reads as null. In the array form the positions stand
  // for type, accountId and body, so ["T",1.5] puts 1.5 into accountId. The -0 in the first body
  // is compared with -0.0, which json equality lets match.
  const Case cases[] = {
      {R"({"type":"T","accountId":"acc-1","body":{"b":[1,2.5,-0]}})", "T", R"("acc-1")",
       R"({"b":[1,2.5,-0.0]})"},
      {R"({"body":null,"accountId":12345,"type":"T"})", "T", "12345", "null"},
      {R"({"type":"","accountId":[true,{"a":null}]})", "", R"([true,{"a":null}])", "null"},
      {R"(["T",1.5])", "T", "1.5", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto envelope = read_ws_envelope(c.text);
    // ASSERT ends the whole test on the first unreadable case, and the streamed error shows the
    // reader's reason.
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    EXPECT_EQ(envelope->type, c.type);
    EXPECT_EQ(envelope->accountId, json_of(c.account_id));
    EXPECT_EQ(envelope->body, json_of(c.body));
  }
  // The literal -0 survives as a float, so its sign is not lost on the way to the decoder.
  auto envelope = read_ws_envelope(R"({"type":"T","body":-0})");
  ASSERT_TRUE(envelope.has_value());
  EXPECT_TRUE(envelope->body.is_number_float());
  // EXPECT_EQ cannot tell -0.0 from 0.0 because they compare equal, so the sign bit is read
  // directly.
  EXPECT_TRUE(std::signbit(envelope->body.get<double>()));
}

TEST(WsEnvelope, ErrorsDescribeTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Error texts are matched word for word, so rewording the reader's messages breaks this table.
  // The two array cases show that the array form needs at least one element and takes at most
  // three.
  const Case cases[] = {
      {R"({"type":"A","x":1,"x":2})", "duplicate field `x`"},
      {R"({"body":1})", "missing field `type`"},
      {R"({"type":null})", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct WsEnvelope with 3 elements"},
      {R"(["a",1,2,3])", "invalid length 4, expected fewer elements in array"},
      {"42", "invalid type: integer `42`, expected struct WsEnvelope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto envelope = read_ws_envelope(c.text);
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error(), c.error);
  }
  // Syntax errors come from the parser; the wording is its own, but never empty.
  auto bad = read_ws_envelope(R"({"type":"A"} 7)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
}

// Past the first few unreadable pieces of a frame the decoder reads quietly, skipping pieces by
// their ends before parsing: both roads must take the same pieces, and read them the same way.
TEST(WsEnvelope, QuietReadAgreesWithTheDescribedOne) {
  // Each text sits where finding a piece's ends without parsing could differ from the parser:
  // bytes before or after the object, NUL bytes, an escaped key, mismatched brackets, array forms
  // of several lengths, and nesting 129 deep. The two NUL cases pass an explicit length because
  // the const char* constructor of std::string stops at the first NUL.
  const std::string cases[] = {
      R"({"type":"A","accountId":"x","body":[1,-0]})",
      "\xEF\xBB\xBF {\"type\":\"A\"}\t\r\n",  // byte order mark and blanks around
      R"( ["A",null,{"b":2}] )",
      "\xEF\xBB{\"type\":\"A\"}",  // a broken byte order mark
      R"({"type":"A"}7)",
      std::string("{\"type\":\"A\"}\0x", 14),  // the parser stops at a NUL byte
      std::string("\0{\"type\":\"A\"}", 13),
      R"(7{"type":"A"})",
      R"({"type":"A"} x)",
      R"({"type":"A","type":"B"})",
      R"({"type":1})",
      R"({"typ\u0065":"A"})",  // the key named through an escape
      R"({"a":"type"})",
      R"({"a":1})",
      R"(["A"})",
      R"({"type":"A"])",
      R"(["A",1,2,3])",
      R"([1])",
      R"([ "A"])",
      R"([ ])",
      "[\n\"A\",1]",
      "[]",
      "{}",
      "{x}",
      "[}",
      "{",
      "}",
      R"("{}")",
      "42",
      " ",
      "",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto described = read_ws_envelope(text);
    auto quiet = read_ws_envelope_quietly(text);
    // Both readers must accept or refuse the same texts; only when both accept are the fields
    // compared.
    ASSERT_EQ(quiet.has_value(), described.has_value());
    if (quiet) {
      EXPECT_EQ(quiet->type, described->type);
      // Serialized text is compared instead of json values. A change of number kind or of a zero's
      // sign, which numeric equality can let pass, therefore still fails.
      EXPECT_EQ(quiet->accountId.dump(), described->accountId.dump());
      EXPECT_EQ(quiet->body.dump(), described->body.dump());
    }
  }
}

}  // namespace
}  // namespace kv

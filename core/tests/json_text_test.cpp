// The JSON parse wrapper, the JSON text writer and the UTF-8 helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model/error.hpp"
#include "util/json.hpp"
#include "util/json_writer.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

// Opening brackets then as many closing ones, so nested_arrays(2) is "[[]]", a valid array nested
// depth levels deep.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// 128 levels parse and 129 fail, with the error pointing at column 129, where the bracket that
// crosses the limit sits.
TEST(ParseJson, NestingLimitIs128Levels) {
  EXPECT_TRUE(parse_json(nested_arrays(128)).has_value());
  auto deep = parse_json(nested_arrays(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");
  // The model's errors carry the text on unchanged.
  EXPECT_EQ(core_error_from_json(deep.error()),
            CoreError::Json("recursion limit exceeded at line 1 column 129"));
  // Far too deep input is refused without exhausting the stack.
  EXPECT_FALSE(parse_json(nested_arrays(1'000'000)).has_value());
  // Brackets inside texts do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(500, '[') + "\"]").has_value());
  // Objects count toward the same depth as arrays: 129 nested {"a": wrappers around 1, closed by
  // 129 braces, are refused.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(parse_json(objects).has_value());
}

// A literal -0, alone or in an array, parses as a float so its sign survives, while 0 stays an
// unsigned integer, a quoted "-0" stays text and -10 is an ordinary signed integer.
TEST(ParseJson, NegativeZeroLiteralIsAFloat) {
  auto ok = parse_json(R"({"a":-0,"b":0,"c":-0.0,"e":[-0],"f":"-0","g":-10})");
  ASSERT_TRUE(ok.has_value());
  const auto& j = *ok;
  EXPECT_TRUE(j["a"].is_number_float());
  // signbit is checked rather than equality because -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(j["a"].get<double>()));
  EXPECT_TRUE(j["b"].is_number_unsigned());
  EXPECT_TRUE(j["c"].is_number_float());
  EXPECT_TRUE(j["e"][0].is_number_float());
  EXPECT_TRUE(j["f"].is_string());
  EXPECT_EQ(j["g"].get<std::int64_t>(), -10);
  EXPECT_TRUE(parse_json("-0")->is_number_float());
}

TEST(ParseJson, MalformedInputGivesPositionedErrorWithoutEchoingIt) {
  struct Case {
    std::string text;
    std::string where;
  };
  const Case cases[] = {
      {"", "line 1 column"},           {"{\"secret-token\":tru}", "line 1 column"},
      {"[1,\n2,\n]", "line 3 column"}, {"{\"a\":1} x", "line 1 column"},
      {"\"\xff\"", "line 1 column"},   {"[\"secret-token\"", "line 1 column"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.where), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("secret-token"), std::string::npos) << r.error().message;
  }
  // A number beyond double range is refused with its own message rather than turned into infinity.
  auto big = parse_json("1e400");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "number out of range");
}

// A repeated key keeps its later value, so "b" ends as 3, and the compact text lists keys in byte
// order, "a" before "b", whatever the input order.
TEST(ParseJson, ObjectsKeepLastDuplicateAndByteOrder) {
  auto v = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_compact_text(*v), R"({"a":2,"b":3})");
}

// The quiet parse must take and refuse exactly what parse_json does, the same document when read.
TEST(ParseJson, QuietParseAgreesWithTheDescribedOne) {
  // The rows cover leading marker bytes whole and cut short, trailing text, bad UTF-8, a lone
  // surrogate escape, 2^64, a duplicate key and both sides of the depth limit. The four-byte row
  // is built with an explicit length so its zero byte and the x after it stay in the text.
  const std::string cases[] = {
      "",
      "{}",
      " [1, \"a\"]\r\n",
      "\xEF\xBB\xBF{\"a\":1}",
      "\xEF\xBB{}",
      "{x}",
      "[1,]",
      "{\"a\":1} x",
      "\"\xff\"",
      "-0",
      "[-0, 0]",
      "1e400",
      "[1e400]",
      "18446744073709551616",
      "\"\\ud800\"",
      "tru",
      std::string("{}\0x", 4),
      "{\"a\":1,\"a\":2}",
      nested_arrays(128),
      nested_arrays(129),
      "[\"[[[\"]",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto described = parse_json(text);
    auto quiet = parse_json_quietly(text);
    // Only agreement is required: both accept or both refuse, and on acceptance the dump and the
    // value type must match.
    ASSERT_EQ(quiet.has_value(), described.has_value());
    if (quiet) {
      // The compact text tells a float -0 from an integer 0, which == would not.
      EXPECT_EQ(quiet->dump(), described->dump());
      EXPECT_EQ(quiet->type(), described->type());
    }
  }
}

// Floats use the shortest digits that read back to the same double. Magnitudes from 1e-5 up to
// below 1e16 print in plain decimal with at least one digit after the point, others in exponent
// form with a sign on positive exponents, and NaN or infinity become null, which JSON can spell.
TEST(JsonFloatText, ShortestDigitsInFixedForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {12345678901234567890123.0, "1.2345678901234568e+22"},
      {123.456, "123.456"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_float_text(c.value), c.text) << c.text;
}

TEST(JsonEscapeText, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / slash", R"("plain / slash")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"café €", "\"café €\""},
      {"emoji 😀", "\"emoji 😀\""},
      // Ill-formed UTF-8 is replaced, never passed through or thrown on.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape_text(c.in), c.out) << c.in;
}

// The value is built in code to hit every JSON kind at once: keys come out in byte order, 1e16
// follows the float rule, the largest unsigned 64-bit value prints in full, and null, true and
// false appear as words.
TEST(JsonCompactText, WritesEveryKindCompactly) {
  nlohmann::json v = nlohmann::json::object();
  v["z"] = nlohmann::json::array({1, -2, 2.5, 1e16, nullptr, true, false});
  v["a"] = "x\"y";
  v["m"] = nlohmann::json::object({{"k", 18446744073709551615ull}});
  v["bad"] = std::string("\xc3");  // built in code, not parsed: must not throw
  EXPECT_EQ(json_compact_text(v),
            "{\"a\":\"x\\\"y\",\"bad\":\"\xEF\xBF\xBD\",\"m\":{\"k\":18446744073709551615},"
            "\"z\":[1,-2,2.5,1e+16,null,true,false]}");
}

// Counting never fails: each byte of an invalid sequence counts as one character, so "a" plus a
// cut-off two-byte start counts 3, while validation rejects all the listed forms.
TEST(Utf8, ValidationCountingAndCutting) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t length;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"é€😀", true, 3},
      {"\xc0\xaf", false, 2},          // overlong
      {"\xed\xa0\x80", false, 3},      // surrogate
      {"\xf4\x90\x80\x80", false, 4},  // above U+10FFFF
      {"a\xe2\x82", false, 3},         // cut short
      {"\x80", false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_length(c.text), c.length) << c.text;
  }
  // The prefix keeps whole characters, so 2 of "héllo" is three bytes; a count past the end
  // returns everything and 0 returns empty.
  EXPECT_EQ(utf8_prefix("héllo", 2), "hé");
  EXPECT_EQ(utf8_prefix("😀😀😀", 2), "😀😀");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
  // Invalid bytes count as one character each here too, so a prefix of 2 keeps just the two bad
  // bytes.
  EXPECT_EQ(utf8_prefix("\xff\xff"
                        "a",
                        2),
            "\xff\xff");
  // Only the bad byte is replaced; the valid euro sign after it is kept.
  EXPECT_EQ(utf8_sanitize("a\xff€"), "a\xEF\xBF\xBD€");
}

// Decoding and encoding meet at every sequence length, including the ends of each length's range.
TEST(Utf8, DecodeAndAppendRoundTripAtEveryLength) {
  // Each row pairs a code point with its encoded length, taking the first and last values of the
  // one-, two-, three- and four-byte ranges.
  const struct {
    char32_t code;
    std::size_t len;
  } cases[] = {{U'\0', 1}, {U'A', 1}, {0x7F, 1},   {0x80, 2},    {0x7FF, 2},
               {0x800, 3}, {U'€', 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
  // Each code is appended to an empty string, then the length read at offset 0 and the value
  // decoded with it must give the row back; a zero code point must still yield one byte.
  for (const auto& c : cases) {
    std::string text;
    utf8_append(text, c.code);
    ASSERT_EQ(text.size(), c.len) << static_cast<unsigned>(c.code);
    EXPECT_EQ(utf8_sequence_length(text, 0), c.len);
    EXPECT_EQ(utf8_decode_at(text, 0, c.len), c.code);
  }
}

}  // namespace
}  // namespace kv

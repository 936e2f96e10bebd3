// Lenient readers, the error texts of record reading, and epoch_ms_to_text.
#include "model/lenient.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/json.hpp"

namespace kv {
namespace {

// Parses the case text; a parse failure is recorded without stopping the test, and the case then
// runs against a null value.
nlohmann::json j(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

// Only JSON null gives no id. Every other value gives its text: strings lose their quotes but keep
// their content, numbers are rewritten as the test table shows ("12.50" becomes "12.5", "-0"
// becomes "-0.0"), and objects come out compact with their keys sorted.
TEST(LenientId, EveryJsonTypeGivesItsText) {
  struct Case {
    const char* json;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"null", std::nullopt},
      {"42", "42"},
      {"42.0", "42.0"},
      {"12.50", "12.5"},
      {"-7", "-7"},
      {"-0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"12345678901234567890123", "1.2345678901234568e+22"},
      {"\"42\"", "42"},
      {"\"\"", ""},
      {"\" padded \"", " padded "},
      {"true", "true"},
      {"false", "false"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"([1, "x\n", null, {"k": [true]}, 1e16])", R"([1,"x\n",null,{"k":[true]},1e+16])"},
  };
  // Each case goes through both entry points, parsed value and raw text. The outer optional of the
  // text form means the text parsed; the inner one is the id.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_lenient_id(j(c.json)), c.id) << c.json;
    auto from_text = parse_lenient_id_text(c.json);
    ASSERT_TRUE(from_text.has_value()) << c.json;
    EXPECT_EQ(*from_text, c.id) << c.json;
  }
  // A missing value gives no id, while text that is not JSON gives no result at all, which is
  // different from a null id.
  EXPECT_EQ(parse_lenient_id(static_cast<const nlohmann::json*>(nullptr)), std::nullopt);
  EXPECT_FALSE(parse_lenient_id_text("{\"a\":").has_value());
}

// Only JSON numbers give a value. A numeric string such as "12.5" gives nothing, and 2^64-1 comes
// back as its nearest double, 1.8446744073709552e19.
TEST(LenientNumber, OnlyNumbersCount) {
  struct Case {
    const char* json;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"12", 12.0},
      {"12.5", 12.5},
      {"-3", -3.0},
      {"18446744073709551615", 1.8446744073709552e19},
      {"\"12.5\"", std::nullopt},
      {"\"NaN\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lenient_number(j(c.json)), c.number) << c.json;
  EXPECT_EQ(parse_lenient_number(static_cast<const nlohmann::json*>(nullptr)), std::nullopt);
}

TEST(FieldReaders, WrongTypesGiveTheReaderErrorTexts) {
  struct Case {
    const char* json;
    // The reader lambdas below capture nothing, so they convert to this plain function pointer.
    Result<void> (*read)(const nlohmann::json&);
    const char* error;  // nullptr: reads fine
  };
  auto text = [](const nlohmann::json& v) {
    std::optional<std::string> out;
    return read_text_field(v, out);
  };
  auto i64 = [](const nlohmann::json& v) {
    std::optional<std::int64_t> out;
    return read_i64_field(v, out);
  };
  auto i32 = [](const nlohmann::json& v) {
    std::optional<std::int32_t> out;
    return read_i32_field(v, out);
  };
  auto f64 = [](const nlohmann::json& v) {
    std::optional<double> out;
    return read_f64_field(v, out);
  };
  auto boolean = [](const nlohmann::json& v) {
    std::optional<bool> out;
    return read_bool_field(v, out);
  };
  auto map = [](const nlohmann::json& v) {
    std::optional<TextMap> out;
    return read_text_map_field(v, out);
  };
  // The integer readers accept exactly their type's range. One past it, such as 2^63 for i64, is
  // an "invalid value" error. Any float is an "invalid type" error even when it is whole, and it
  // is shown with a ".0" (1.7e12 is shown as 1700000000000.0). Strings are quoted with their
  // escapes kept.
  const Case cases[] = {
      {"null", text, nullptr},
      {"5", text, "invalid type: integer `5`, expected a string"},
      {"[]", text, "invalid type: sequence, expected a string"},
      {"{}", text, "invalid type: map, expected a string"},
      {"9223372036854775807", i64, nullptr},
      {"-9223372036854775808", i64, nullptr},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.0", i64, "invalid type: floating point `1.0`, expected i64"},
      {"1.7e12", i64, "invalid type: floating point `1700000000000.0`, expected i64"},
      {"\"1\"", i64, "invalid type: string \"1\", expected i64"},
      {"2147483647", i32, nullptr},
      {"-2147483648", i32, nullptr},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
      {"2.0", i32, "invalid type: floating point `2.0`, expected i32"},
      {"10", f64, nullptr},
      {"true", f64, "invalid type: boolean `true`, expected f64"},
      {"\"12.5\"", f64, "invalid type: string \"12.5\", expected f64"},
      {R"("a\"b\\c\n")", f64, R"(invalid type: string "a\"b\\c\n", expected f64)"},
      {"\"true\"", boolean, "invalid type: string \"true\", expected a boolean"},
      {"false", boolean, nullptr},
      {R"({"a":"x","b":"y"})", map, nullptr},
      {R"({"a":"x","b":1})", map, "invalid type: integer `1`, expected a string"},
      {"[]", map, "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto r = c.read(j(c.json));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.json;
    } else {
      // ASSERT stops the case here, so error() is never read from a result that holds a value.
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().kind, CoreError::Kind::Json);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// A stored value keeps its full width, so the int64 minimum survives exactly. A later null read
// empties the optional and does not leave the earlier 10.0 or object in place.
TEST(FieldReaders, StoredValuesKeepTheirWidth) {
  std::optional<double> f;
  ASSERT_TRUE(read_f64_field(j("10"), f).has_value());
  EXPECT_EQ(f, 10.0);
  ASSERT_TRUE(read_f64_field(j("null"), f).has_value());
  EXPECT_EQ(f, std::nullopt);
  std::optional<std::int64_t> i;
  ASSERT_TRUE(read_i64_field(j("-9223372036854775808"), i).has_value());
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
  std::optional<nlohmann::json> raw;
  ASSERT_TRUE(read_raw_field(j(R"({"x":[1]})"), raw).has_value());
  EXPECT_EQ(json_compact_text(*raw), R"({"x":[1]})");
  ASSERT_TRUE(read_raw_field(j("null"), raw).has_value());
  EXPECT_EQ(raw, std::nullopt);
}

// The text is at whole-second precision. A positive remainder is dropped, so 1999 ms gives
// 00:00:01. A negative time that is not a whole second gives empty text, so -1000 works but -999
// and -1001 do not. Years past 9999 take a "+" and years before 0 take a "-". Outside years
// -262143 to +262142 the result is empty, and both int64 ends are outside.
TEST(EpochMsToText, RangeEndsAndAroundZero) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {1999, "1970-01-01T00:00:01Z"},
      {-1, ""},
      {-999, ""},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, ""},
      {-86400000, "1969-12-31T00:00:00Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {1700000000123, "2023-11-14T22:13:20Z"},
      {253402300799000, "9999-12-31T23:59:59Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219201000, "-0001-12-31T23:59:59Z"},
      {8210266876799999, "+262142-12-31T23:59:59Z"},
      {8210266876800000, ""},
      {-8334601228800000, "-262143-01-01T00:00:00Z"},
      {-8334601228801000, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
      {-9223372036854775000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_ms_to_text(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace kv

// Field coding and framing: numbers as the gateway writes and reads them, unset spellings,
// frames split or joined across reads, and the length cap.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "ibkr/tws/wire.hpp"

namespace kv::tws::wire {
namespace {

// Output is the shortest decimal that reads back to the same double, with no exponent. 1e7 gives
// "10000000", -0.0 gives "0", and 0.1 + 0.2 keeps 17 digits because no shorter text reads back to
// it.
TEST(TwsWire, NumbersAreWrittenAsPlainShortestDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{150.25, "150.25"}, Case{100, "100"}, Case{0.5, "0.5"},
                        Case{0.0001, "0.0001"}, Case{-0.0, "0"}, Case{1e7, "10000000"},
                        Case{-3.5, "-3.5"}, Case{0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(format_number(c.value), c.text) << c.value;
  }
  // NaN and infinity have no text form, so formatting them fails.
  EXPECT_FALSE(format_number(std::nan("")));
  EXPECT_FALSE(format_number(std::numeric_limits<double>::infinity()));
}

// A leading '+', exponents and Infinity are accepted. Out-of-range values saturate to DBL_MAX or
// 0. Empty input, trailing text, a leading space or a doubled sign gives no value.
TEST(TwsWire, DoublesAreReadInEveryFormTheGatewayUses) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c :
       {Case{"1.0E-4", 1e-4}, Case{"1.2345678E7", 1.2345678e7}, Case{"-2.5", -2.5}, Case{"+1", 1.0},
        Case{"0", 0.0}, Case{"1.7976931348623157E308", DBL_MAX},
        Case{"1.797693135e+308", DBL_MAX},  // beyond the range: saturates
        Case{"1e-400", 0.0}, Case{"Infinity", inf}, Case{"-Infinity", -inf}, Case{"", std::nullopt},
        Case{"1.5x", std::nullopt}, Case{"abc", std::nullopt}, Case{"--1", std::nullopt},
        Case{" 1", std::nullopt}}) {
    EXPECT_EQ(parse_double(c.text), c.value) << c.text;
  }
}

// Each read consumes one field in order. The groups line up with the read calls below.
TEST(TwsWire, ReaderTellsUnsetSpellingsFromValues) {
  std::vector<std::string_view> fields{// max_number
                                       "", "1.7976931348623157E308", "1.7976931348623157e+308",
                                       "1.797693135e+308", "NaN", "Infinity", "3.5",
                                       // max_int
                                       "", "2147483647", "5",
                                       // decimal
                                       "", "2147483647", "9223372036854775807",
                                       "1.7976931348623157E308", "0.5",
                                       // plain ints, bools and doubles: empty reads 0
                                       "", "-7", "", "0", "2", "", "1.0E2", "NaN"};
  FieldReader r(fields);
  // For max_number, empty, either spelling of DBL_MAX, a value that saturates to it, and NaN all
  // read as unset. Infinity stays a value.
  EXPECT_FALSE(r.max_number());
  EXPECT_FALSE(r.max_number());
  EXPECT_FALSE(r.max_number());
  EXPECT_FALSE(r.max_number());
  EXPECT_FALSE(r.max_number());  // NaN
  EXPECT_EQ(r.max_number(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(r.max_number(), 3.5);
  // For max_int, empty and 2147483647, the 32-bit maximum, read as unset.
  EXPECT_FALSE(r.max_int());
  EXPECT_FALSE(r.max_int());
  EXPECT_EQ(r.max_int(), 5);
  // For decimal, empty, the 32-bit and 64-bit integer maxima, and DBL_MAX read as unset.
  EXPECT_FALSE(r.decimal());
  EXPECT_FALSE(r.decimal());
  EXPECT_FALSE(r.decimal());
  EXPECT_FALSE(r.decimal());
  EXPECT_EQ(r.decimal(), 0.5);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), -7);
  // For boolean, empty and "0" read as false, and any other integer, here 2, reads as true.
  EXPECT_FALSE(r.boolean());
  EXPECT_FALSE(r.boolean());
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(r.number(), 0.0);
  EXPECT_EQ(r.number(), 100.0);
  EXPECT_EQ(r.number(), 0.0);  // NaN
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

// The first bad field sets the error and returns 0. From then on every read gives its default,
// even though "after" is still there.
TEST(TwsWire, ReaderFailsOnceAndStays) {
  struct Case {
    const char* field;
    const char* why;
  };
  for (const Case& c :
       {Case{"2147483648", "out of the 32-bit range"}, Case{"1.5", "not an integer"},
        Case{"99999999999999999999", "not an integer"}, Case{"x", "not an integer"},
        Case{"+-5", "not an integer"}, Case{"+", "not an integer"}}) {
    FieldReader r({c.field, "after"});
    EXPECT_EQ(r.i32(), 0) << c.field;
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error()->find(c.why), std::string::npos) << c.field << ": " << *r.error();
    EXPECT_EQ(r.text(), "");  // later reads give defaults
  }
  // skip(2) past a one-field message fails and names the missing field.
  FieldReader short_message({"only"});
  short_message.skip(2);
  EXPECT_FALSE(short_message.ok());
  EXPECT_NE(short_message.error()->find("ends before field 2"), std::string::npos);
}

TEST(TwsWire, WriterFramesFieldsAndRefusesNul) {
  FieldWriter ids;
  // The frame is a 4-byte length then each field followed by NUL. Three 2-byte fields give prefix
  // 6 and 10 bytes in all.
  ids.integer(8).integer(1).integer(1);
  EXPECT_EQ(ids.frame().value(), std::string("\0\0\0\x06"
                                             "8\0"
                                             "1\0"
                                             "1\0",
                                             10));

  FieldWriter text;
  text.integer(81).integer(11).text(std::string("AA\0P", 4));
  // Bad text is reported when frame() is called, so the chained calls still run.
  ASSERT_FALSE(text.frame());
  EXPECT_NE(text.frame().error().text.find("NUL"), std::string::npos);

  // The gateway takes printable ASCII plus TAB, LF and CR; anything else is refused here.
  for (std::string ok : {std::string(" ~"), std::string("a\tb\nc\rd"), std::string()}) {
    FieldWriter w;
    w.text(ok);
    EXPECT_TRUE(w.frame()) << ok;
  }
  // Non-ASCII bytes, an escape character, DEL and a control byte must all be refused.
  for (std::string bad : {std::string("caf\xC3\xA9"), std::string("\x1B[2J"), std::string("a\x7F"),
                          std::string("\x01")}) {
    FieldWriter w;
    w.integer(81).integer(11).text(bad);
    ASSERT_FALSE(w.frame()) << bad;
    EXPECT_NE(w.frame().error().text.find("does not accept"), std::string::npos);
  }

  // An infinite value cannot be written, while nullopt writes an empty field.
  FieldWriter number;
  number.max_number(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(number.frame());
  FieldWriter unset;
  unset.max_number(std::nullopt).number(2.5);
  EXPECT_EQ(unset.fields(), (std::vector<std::string>{"", "2.5"}));
}

TEST(TwsWire, FramesSurviveAnySplitAndJoin) {
  std::string a(
      "\0\0\0\x04"
      "1\0"
      "2\0",
      8);
  std::string empty("\0\0\0\0", 4);
  std::string b(
      "\0\0\0\x02"
      "x\0",
      6);
  // all is 8 + 4 + 6 = 18 bytes. Every cut from 0 to 18 must give the same three payloads, the
  // zero-length frame as an empty string, and leave nothing buffered.
  std::string all = a + empty + b;
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    FrameBuffer buffer;
    std::vector<std::string> got;
    std::string payload;
    buffer.append(all.data(), cut);
    while (buffer.next(payload) == FrameBuffer::Next::Frame) got.push_back(payload);
    buffer.append(all.data() + cut, all.size() - cut);
    while (buffer.next(payload) == FrameBuffer::Next::Frame) got.push_back(payload);
    ASSERT_EQ(got, (std::vector<std::string>{std::string("1\0"
                                                         "2\0",
                                                         4),
                                             "", std::string("x\0", 2)}))
        << "cut at " << cut;
    EXPECT_EQ(buffer.buffered(), 0u);
  }
}

TEST(TwsWire, LengthPrefixIsCappedBeforeAnythingIsAllocated) {
  // The prefix is read most significant byte first. 0x00FFFFFF = 16,777,215 is within the cap, so
  // the buffer waits for payload.
  FrameBuffer at_cap;
  at_cap.append("\x00\xff\xff\xff", 4);
  std::string payload;
  EXPECT_EQ(at_cap.next(payload), FrameBuffer::Next::NeedMore);
  // 0x01000000 = 16,777,216 and 0xFFFFFFFF are refused from the four header bytes alone, before
  // any payload arrives.
  FrameBuffer over;
  over.append("\x01\x00\x00\x00", 4);
  EXPECT_EQ(over.next(payload), FrameBuffer::Next::Oversized);
  FrameBuffer huge;
  huge.append("\xff\xff\xff\xff", 4);
  EXPECT_EQ(huge.next(payload), FrameBuffer::Next::Oversized);
}

TEST(TwsWire, FieldsSplitAtEveryNul) {
  // Consecutive NULs give an empty field, a trailing NUL adds no field, text without NUL is one
  // field, and empty input is none.
  EXPECT_EQ(split_fields(std::string("a\0\0b\0", 5)),
            (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split_fields("a"), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(split_fields("").empty());
}

}  // namespace
}  // namespace kv::tws::wire

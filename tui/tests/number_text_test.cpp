// Whole-number and shortest decimal forms of quantities in status texts and debug-log lines, and
// the text of a price with its own decimals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render_format.hpp"
#include "util/float_text.hpp"

namespace kv {
namespace {

TEST(WholeNumber, TruncatesTowardZeroAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::int64_t whole;
  } cases[] = {
      {2.7, 2},
      {-2.7, -2},
      {1.5, 1},
      {0.99, 0},
      {-0.0, 0},
      {1e18, 1000000000000000000},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {9223372036854775808.0, kMax},                 // 2^63
      {1e19, kMax},
      {inf, kMax},
      {-9223372036854775808.0, kMin},
      {-1e19, kMin},
      {-inf, kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number(c.value), c.whole) << c.value;
}

TEST(PlainNumber, ShortestDigitsWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {1.5, "1.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {10.0 + 0.05, "10.05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "10000000000000000"},
      {1.5e-7, "0.00000015"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_number(c.value), c.text) << c.text;
  EXPECT_EQ(plain_number(1e300).size(), 301u);
  EXPECT_EQ(plain_number(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(PriceText, TwoDecimalsWhenTheyHoldThePriceElseItsOwnUpToEight) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {150.2, "150.20"},
      {150.25, "150.25"},
      {150.0, "150.00"},
      {0.0, "0.00"},
      {1.08467, "1.08467"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {12345.678, "12345.678"},
      {-0.21, "-0.21"},
      {-1.5, "-1.50"},
      // Binary noise: the shortest digits have 16 or 17 decimals, the price has 5 or 1.
      {1.0846700000000002, "1.08467"},
      {0.1 + 0.2, "0.30"},
      // More than 8 decimals: rounded half up on the shortest digits, zeros dropped down to two.
      {0.123456784, "0.12345678"},
      {0.123456785, "0.12345679"},
      {1.000000004, "1.00"},
      {1.230000004, "1.23"},
      {1.234000005, "1.23400001"},
      {9.999999995, "10.00"},
      {-9.999999995, "-10.00"},
      {0.000000001, "0.00"},
      {1e16, "10000000000000000.00"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(price_text(c.value), c.text) << c.text;
    EXPECT_EQ(format_price_text(c.value), c.text) << c.text;
  }
  EXPECT_EQ(format_price_text(std::nullopt), "--");
}

// Money keeps two decimals whatever the amount's own digits.
TEST(MoneyText, TwoDecimalsAlways) {
  EXPECT_EQ(format_money_text(1.08467), "1.08");
  EXPECT_EQ(format_money_text(0.0001), "0.00");
  EXPECT_EQ(format_money_text(150.2), "150.20");
  EXPECT_EQ(format_money_text(std::nullopt), "--");
  EXPECT_EQ(format_money_cell(-12.345).text, "-12.35");
}

// A typed decimal is the number it reads as only when the float's shortest digits are its own.
TEST(NamesShortestDecimal, ZerosAsideTheTypedDigitsAreTheFloats) {
  const struct {
    const char* text;
    double value;
    bool same;
  } cases[] = {
      {"150.2", 150.2, true},
      {"150.20", 150.2, true},
      {"0150.200", 150.2, true},
      {".5", 0.5, true},
      {"3.", 3.0, true},
      {"0.000", 0.0, true},
      {"1.08467", 1.08467, true},
      {"9007199254740991", 9007199254740991.0, true},
      {"0.30000000000000004", 0.1 + 0.2, true},
      {"150.2000000000000001", 150.2, false},
      {"9007199254740991.4", 9007199254740991.0, false},
      {"9007199254740993", 9007199254740992.0, false},
      {"0.1000000000000000055511151231257827", 0.1, false},  // the float's exact binary value
      {"1.5", 2.5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_shortest_decimal(c.text, c.value), c.same) << c.text;
  EXPECT_FALSE(names_shortest_decimal("0", std::nan("")));
}

}  // namespace
}  // namespace kv

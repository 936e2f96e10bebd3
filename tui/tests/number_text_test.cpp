// Whole-number and shortest decimal forms of quantities in status texts and debug-log lines.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render_format.hpp"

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

}  // namespace
}  // namespace kv

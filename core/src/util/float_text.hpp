#pragma once
// Text forms of a double built from its shortest round-trip digits. The JSON writer, the settings
// file and the diagnostic lines each pick between the plain and the exponent form by their own
// rule; the digits themselves are found in one place.

#include <string>
#include <string_view>

namespace kv {

// 2^53: from here up a 64-bit float no longer holds every whole number, so a quantity or price
// at or past it could go out as another number. Settings, hotkeys and Order Entry stop below it.
inline constexpr double kFirstInexactWhole = 9007199254740992.0;

// Plain decimal notation that always has a fractional part: 1.0, 0.05, -0.0, 1e16 as
// 10000000000000000.0, 1e-7 as 0.0000001. For finite values only.
std::string plain_float_text(double value);

// The first digit, a point and the other digits when there are more, "e", the exponent's sign
// ("-" always, "+" only with `plus_sign`) and the exponent without leading zeros: 1e+16 / 1e16,
// 1.5e-7. For finite, non-zero values only.
std::string exponent_float_text(double value, bool plus_sign);

// The decimal exponent of the first significant digit of the shortest digits (1.5 -> 0,
// 0.00001 -> -5, 1e16 -> 16). For finite, non-zero values only.
int float_decimal_exponent(double value);

// The digits after the point in the shortest round-trip text: 190.43 -> 2, 150 -> 0, 1.5e-7 -> 8.
// 0 for values that are not finite.
int float_decimals(double value);

// a + b as the decimal it stands for: the binary sum rounded to the decimals of the longer of
// the two parts, at most 8 (190.43 + 0.05 gives 190.48, not 190.48000000000002). A sum that is
// not finite is returned as it is.
double decimal_sum(double a, double b);

// A price as the trader sees it, takes it into Order Entry and sends it: the shortest round-trip
// digits with at least two decimals (150.2 -> "150.20", 1.08467 -> "1.08467", 0.0001 ->
// "0.0001"). Digits beyond the eighth decimal are rounded half up on the shortest text, trailing
// zeros then dropped down to two (1.0846700000000002 -> "1.08467"). "NaN", "inf" or "-inf" for
// values that are not finite.
std::string price_text(double value);

// Whether the unsigned plain decimal `text` (digits with at most one point, e.g. "0150.20", ".5",
// "3.") names exactly the shortest round-trip digits of `value`: leading zeros of the whole part
// and trailing zeros of the fraction aside. A text with more digits than a 64-bit float holds
// (150.2000000000000001, 9007199254740991.4) names another number than the one it reads as.
bool names_shortest_decimal(std::string_view text, double value);

}  // namespace kv

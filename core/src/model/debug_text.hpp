#pragma once
// Debug forms of values in diagnostic lines: quoted texts, optional numbers, maps, lists.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv {

// "text" with backslash escapes for the double quote, the backslash and control characters.
std::string debug_quoted(std::string_view text);
// None, or Some("text").
std::string debug_opt_quoted(const std::optional<std::string>& text);
// Shortest round-trip digits; whole numbers end in ".0"; exponent form (1e16, 1.5e-5) at or above
// 1e16 and below 1e-4 (zero excepted). NaN and infinities as NaN, inf, -inf.
std::string debug_number(double value);
// None, or Some(1.5).
std::string debug_opt_number(const std::optional<double>& value);
// ["a", "b"]
std::string debug_text_list(const std::vector<std::string>& items);
// {"k": "v", ...} in the map's iteration order.
std::string debug_text_map(const std::unordered_map<std::string, std::string>& map);
// {"k": {"a": "b"}, ...}
std::string debug_nested_map(
    const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& map);
// None, or Some({...}).
std::string debug_opt_text_map(
    const std::optional<std::unordered_map<std::string, std::string>>& map);

}  // namespace kv

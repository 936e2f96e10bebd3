#pragma once
// The named character references of HTML that a server's escaper may write: the whole HTML 4
// set (what escapers of Latin-1 and symbol characters use) and HTML's names for the printable
// ASCII characters.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv {

// The longest name known, in bytes.
inline constexpr std::size_t kHtmlNameMaxLength = 16;

// The code point that `&name;` stands for (names are case-sensitive), or 0 for none.
std::uint32_t html_named_character(std::string_view name);
// Every name that stands for `code_point`.
std::vector<std::string_view> html_names_of(std::uint32_t code_point);

}  // namespace kv

#pragma once
// Fuzz inputs made of several texts: the bytes are cut at the first three NUL bytes.

#include <string_view>
#include <vector>

inline std::vector<std::string_view> split_at_nuls(std::string_view data) {
  std::vector<std::string_view> parts;
  for (int i = 0; i < 3; ++i) {
    const auto nul = data.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(data.substr(0, nul));
    data.remove_prefix(nul + 1);
  }
  parts.push_back(data);
  return parts;
}

#pragma once
// Texts that make the password scrubber work hard, shared by its bound tests and its bench.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kv::scrub_texts {

// `piece` repeated up to exactly `size` bytes.
inline std::string repeated(std::string_view piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

// A password of `chars` random printable ASCII characters, or of CJK ideographs (three bytes
// each, one UTF-16 unit: as many as the settings take). The same first character at any length.
inline std::string random_password(std::size_t chars, bool cjk) {
  std::mt19937 random(7);
  std::string password;
  for (std::size_t i = 0; i < chars; ++i) {
    if (!cjk) {
      password.push_back(static_cast<char>('!' + random() % 94));
      continue;
    }
    const std::uint32_t cp = 0x4E00 + random() % 0x5200;
    password.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    password.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    password.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return password;
}

}  // namespace kv::scrub_texts

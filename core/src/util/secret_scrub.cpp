#include "util/secret_scrub.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

constexpr std::string_view kMask = "****";

char short_escape(std::uint32_t cp) {
  switch (cp) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// Where one character of the secret (code point `cp`, bytes `bytes`) may end when it starts at
// `at` in `text`, in every form it can take; appended to `ends`.
void char_ends(std::string_view text, std::size_t at, std::uint32_t cp, std::string_view bytes,
               std::vector<std::size_t>& ends) {
  // As it stands, or byte by byte percent-encoded (each byte either way).
  std::size_t i = at;
  bool ok = true;
  for (const char b : bytes) {
    if (i < text.size() && text[i] == b) {
      ++i;
    } else if (i < text.size() && text[i] == '%' &&
               hex_number_at(text, i + 1, 2) == static_cast<unsigned char>(b)) {
      i += 3;
    } else if (b == ' ' && i < text.size() && text[i] == '+') {
      ++i;
    } else {
      ok = false;
      break;
    }
  }
  if (ok) ends.push_back(i);
  // A '%' percent-encoded: "%25" begins with the '%' the loop above took as it stands.
  if (bytes == "%" && at < text.size() && text[at] == '%' &&
      hex_number_at(text, at + 1, 2) == 0x25u)
    ends.push_back(at + 3);
  if (at >= text.size() || text[at] != '\\' || at + 1 >= text.size()) return;
  // JSON escapes.
  if (const char e = short_escape(cp); e != 0 && text[at + 1] == e) ends.push_back(at + 2);
  if (text[at + 1] != 'u') return;
  const auto unit = hex_number_at(text, at + 2, 4);
  if (!unit) return;
  if (cp < 0x10000) {
    if (*unit == cp) ends.push_back(at + 6);
    return;
  }
  const std::uint32_t v = cp - 0x10000;
  if (*unit == 0xD800 + (v >> 10) && at + 7 < text.size() && text[at + 6] == '\\' &&
      text[at + 7] == 'u' && hex_number_at(text, at + 8, 4) == 0xDC00 + (v & 0x3FF))
    ends.push_back(at + 12);
}

struct SecretChar {
  std::uint32_t cp;
  std::string_view bytes;
};

std::vector<SecretChar> secret_chars(std::string_view secret) {
  std::vector<SecretChar> out;
  for (std::size_t i = 0; i < secret.size();) {
    const std::size_t n = utf8_sequence_length(secret, i);
    if (n == 0) {
      // A stray byte stands for itself.
      out.push_back({static_cast<unsigned char>(secret[i]), secret.substr(i, 1)});
      ++i;
      continue;
    }
    out.push_back({utf8_decode_at(secret, i, n), secret.substr(i, n)});
    i += n;
  }
  return out;
}

// The end of the longest match of the whole secret starting at `at`, or none.
std::optional<std::size_t> match_at(std::string_view text, std::size_t at,
                                    const std::vector<SecretChar>& chars) {
  std::vector<std::size_t> here{at};
  std::vector<std::size_t> next;
  for (const SecretChar& c : chars) {
    next.clear();
    for (const std::size_t pos : here) char_ends(text, pos, c.cp, c.bytes, next);
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    if (next.empty()) return std::nullopt;
    std::swap(here, next);
  }
  return here.back();
}

}  // namespace

std::string scrub_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  const std::vector<SecretChar> chars = secret_chars(secret);
  const char first = secret.front();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Every form of the secret begins with its first byte, '%', '\' or '+'.
    if (c == first || c == '%' || c == '\\' || c == '+') {
      if (const auto end = match_at(text, i, chars)) {
        out += kMask;
        i = *end;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace kv

/*
 * Classifies the bytes of a string view as well-formed UTF-8 sequences, and builds validation,
 * counting, cutting, sanitizing, decoding and encoding on that one classifier. sequence_length
 * holds every well-formedness rule. Each scanner walks forward by the length it returns, and the
 * scanners differ only in what they do with a 0: utf8_valid stops with false, utf8_length and
 * utf8_prefix step one byte and count it as a character, and utf8_sanitize writes U+FFFD for that
 * byte. utf8_decode_at trusts a length from utf8_sequence_length and checks nothing itself, while
 * utf8_append goes the other way for code points up to U+10FFFF.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace kv {
namespace {

// Length of the well-formed sequence starting at text[i], or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  // Bytes are read as unsigned so that comparisons against 0x80 and above work whether or not char
  // is signed.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  // The caller must ensure i < text.size(). Each branch below compares `left` with its sequence
  // length before it reads continuation bytes, so cont never reads past the end of the text.
  const std::size_t left = text.size() - i;
  auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80 (overlong).
  // For example, C3 A9 gives 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    const std::uint8_t b1 = byte(i + 1);
    // With lead E0, a second byte below A0 would encode a value below U+0800. With lead ED, a
    // second byte above 9F would land in U+D800 to U+DFFF.
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    const std::uint8_t b1 = byte(i + 1);
    // With lead F0, a second byte below 90 would encode a value below U+10000. Leads F5 to FF fall
    // through to the final return 0.
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  // Reached for a lone continuation byte (80 to BF) used as a lead, and for C0, C1 and F5 to FF.
  return 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  // sequence_length does not check the position itself, so a pos at or past the end is answered
  // here with 0.
  return pos < text.size() ? sequence_length(text, pos) : 0;
}

bool utf8_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(text, i);
    // Fails at the first ill-formed byte. An empty text is valid.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t n = sequence_length(text, i);
    // An ill-formed byte advances by one and still counts. For example, a three-byte lead E2
    // followed only by 82 at the end counts as 2 characters.
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  // The loop stops once count reaches max_chars, so max_chars 0 gives an empty view. For example,
  // "aé" with max 1 stops at i = 1 and returns "a".
  for (std::size_t count = 0; i < text.size() && count < max_chars; ++count) {
    const std::size_t n = sequence_length(text, i);
    i += n == 0 ? 1 : n;
  }
  return text.substr(0, i);
}

std::string utf8_sanitize(std::string_view text) {
  std::string out;
  // reserve is only a hint. Each bad byte grows into three bytes, so a wholly ill-formed input
  // comes out three times as long.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(text, i);
    // Replacing a single byte and moving on keeps any well-formed sequence that follows. For
    // example, E2 82 becomes two U+FFFD, six bytes in all.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

char32_t utf8_decode_at(std::string_view text, std::size_t pos, std::size_t len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  // Lengths 0 and 1 return the byte at pos unchanged, so pos must still be inside the text.
  if (len <= 1) return byte(0);
  // The mask keeps the payload bits of the lead byte: 0xFF >> 3 = 0x1F for 2 bytes, 0x0F for 3 and
  // 0x07 for 4. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = byte(0) & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

void utf8_append(std::string& out, char32_t c) {
  // The thresholds pick the shortest form. For example, 0xE9 is at least 0x80 and below 0x800, so
  // it becomes C3 A9, the inverse of utf8_decode_at.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Under the header's bound of U+10FFFF, c >> 18 is at most 4, so the lead byte stays between
    // F0 and F4.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace kv

// A password encoded the ways a server echoes it (raw, JSON escapes, HTML character references,
// percent-encoding; up to four encodings on one another, each character its own way), set between
// any two texts: the scrubbed text holds neither the encoded password nor the password itself,
// and scrubbing ends in good time whatever the text.
//
// The input is four parts split at NUL bytes: the password (1..32 bytes, no '*': the mask's own
// character could rebuild it next to a mask), the text before it, the text after it, and the
// choices of the encoder (the first: how many encodings; then one byte per choice).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/secret_scrub.hpp"
#include "util/utf8.hpp"
#include "nul_parts.hpp"

namespace {

class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}
  unsigned next(unsigned n) {
    if (at_ >= bytes_.size()) return 0;
    return static_cast<unsigned char>(bytes_[at_++]) % n;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void append_hex(std::string& out, std::uint32_t v, int digits, bool upper) {
  char buf[16];
  std::snprintf(buf, sizeof buf, upper ? "%0*X" : "%0*x", digits, v);
  out += buf;
}

char json_short(std::uint32_t cp) {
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

const char* html_name(std::uint32_t cp, bool upper) {
  switch (cp) {
    case '&':
      return upper ? "AMP" : "amp";
    case '<':
      return upper ? "LT" : "lt";
    case '>':
      return upper ? "GT" : "gt";
    case '"':
      return upper ? "QUOT" : "quot";
    case '\'':
      return "apos";
    default:
      return nullptr;
  }
}

// One character (code point `cp` written as `bytes`; `cp` < 0 for a stray byte) in one encoding
// picked by `choices`.
void encode_char(std::string& out, long cp, std::string_view bytes, Choices& choices) {
  switch (choices.next(4)) {
    case 1:  // JSON
      if (cp < 0) break;
      if (const char e = json_short(static_cast<std::uint32_t>(cp)); e != 0 && choices.next(2)) {
        out += '\\';
        out += e;
        return;
      }
      if (cp < 0x10000) {
        out += "\\u";
        append_hex(out, static_cast<std::uint32_t>(cp), 4, choices.next(2));
      } else {
        const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
        out += "\\u";
        append_hex(out, 0xD800 + (v >> 10), 4, choices.next(2));
        out += "\\u";
        append_hex(out, 0xDC00 + (v & 0x3FF), 4, choices.next(2));
      }
      return;
    case 2:  // HTML
      if (cp <= 0) break;
      if (const char* name = html_name(static_cast<std::uint32_t>(cp), choices.next(2));
          name != nullptr && choices.next(2)) {
        out += '&';
        out += name;
        out += ';';
        return;
      }
      out += "&#";
      if (choices.next(2)) {
        out += choices.next(2) ? 'x' : 'X';
        append_hex(out, static_cast<std::uint32_t>(cp), static_cast<int>(choices.next(4)),
                   choices.next(2));
      } else {
        out += std::string(choices.next(4), '0') + std::to_string(cp);
      }
      out += ';';
      return;
    case 3:  // percent-encoded bytes
      if (bytes == " " && choices.next(2)) {
        out += '+';
        return;
      }
      for (const char b : bytes) {
        out += '%';
        append_hex(out, static_cast<unsigned char>(b), 2, choices.next(2));
      }
      return;
    default:
      break;
  }
  out += bytes;
}

std::string encode(std::string_view text, Choices& choices) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = kv::utf8_sequence_length(text, i);
    if (n == 0) {
      encode_char(out, -1, text.substr(i, 1), choices);
      ++i;
    } else {
      encode_char(out, static_cast<long>(kv::utf8_decode_at(text, i, n)), text.substr(i, n),
                  choices);
      i += n;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = split_at_nuls(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parts.size() < 4) return 0;
  const std::string_view password = parts[0];
  if (password.empty() || password.size() > 32 || password.find('*') != std::string_view::npos)
    return 0;
  Choices choices(parts[3]);
  std::string encoded(password);
  for (unsigned layers = choices.next(5); layers > 0; --layers) encoded = encode(encoded, choices);

  const std::string text = std::string(parts[1]) + encoded + std::string(parts[2]);
  const std::string out = kv::scrub_secret(text, password);
  if (out.find(encoded) != std::string::npos || out.find(password) != std::string::npos) {
    // Run on one input to see the case.
    std::fprintf(stderr, "password: %.*s\n--- text ---\n%s\n--- scrubbed ---\n%s\n",
                 static_cast<int>(password.size()), password.data(), text.c_str(), out.c_str());
    __builtin_trap();
  }
  return 0;
}

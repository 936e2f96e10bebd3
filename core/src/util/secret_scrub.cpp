#include "util/secret_scrub.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "util/hex.hpp"
#include "util/html_names.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

constexpr std::string_view kMask = "****";

// How many encodings may stand on one another: an HTML page echoing a JSON body quoted inside
// JSON is three; one more for a body that was URL-encoded first.
constexpr int kLayers = 4;

// Digits of a numeric character reference, leading zeros included.
constexpr int kMaxEntityDigits = 16;

// One character as one layer of decoding reads it: the bytes it stands for (a code point's UTF-8
// or, percent-encoded, one byte) and the end of its text.
struct Unit {
  std::size_t end = 0;
  std::uint8_t len = 0;
  char bytes[4] = {};

  std::string_view view() const { return {bytes, len}; }
  bool ascii(char c) const { return len == 1 && bytes[0] == c; }
  friend bool operator==(const Unit& a, const Unit& b) {
    return a.end == b.end && a.view() == b.view();
  }
};

Unit byte_unit(std::size_t end, char b) {
  Unit u;
  u.end = end;
  u.len = 1;
  u.bytes[0] = b;
  return u;
}

std::optional<Unit> code_point_unit(std::size_t end, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  std::string s;
  utf8_append(s, static_cast<char32_t>(cp));
  Unit u;
  u.end = end;
  u.len = static_cast<std::uint8_t>(s.size());
  std::memcpy(u.bytes, s.data(), s.size());
  return u;
}

char json_short_escape(char e) {
  switch (e) {
    case '"':
    case '\\':
    case '/':
      return e;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

bool starts_encoding(char c) { return c == '\\' || c == '&' || c == '%' || c == '+'; }

// Reads `text` through layers of decoding: layer 0 is its bytes; each layer above reads the
// units of the one below either as they stand or decoded as a JSON escape, an HTML character
// reference or a percent-encoded byte. Every way of reading is kept, so any mix of encodings,
// escaped or not character by character, is found; the units of each layer and position are
// worked out once.
class LayeredText {
 public:
  explicit LayeredText(std::string_view text) : text_(text) {}

  // The units of one layer at one position: a byte that starts no encoding is read as itself in
  // every layer, which spares the lookup for most of a text.
  class Units {
   public:
    explicit Units(const std::vector<Unit>* many) : many_(many) {}
    explicit Units(Unit one) : one_(one) {}
    const Unit* begin() const { return many_ ? many_->data() : &one_; }
    const Unit* end() const {
      return many_ ? many_->data() + many_->size() : &one_ + (one_.len == 0 ? 0 : 1);
    }

   private:
    const std::vector<Unit>* many_ = nullptr;
    Unit one_;
  };

  // Every unit of `layer` that starts at `at`.
  Units units(int layer, std::size_t at) {
    if (at >= text_.size()) return Units(Unit{});
    const char c = text_[at];
    if (layer == 0 || !starts_encoding(c)) return Units(byte_unit(at + 1, c));
    const std::uint64_t key =
        static_cast<std::uint64_t>(at) * (kLayers + 1) + static_cast<std::uint64_t>(layer);
    if (const auto it = memo_.find(key); it != memo_.end()) return Units(&it->second);
    std::vector<Unit> out = decoded(layer, at);
    return Units(&memo_.emplace(key, std::move(out)).first->second);
  }

 private:
  std::vector<Unit> decoded(int layer, std::size_t at) {
    const Units lower = units(layer - 1, at);
    const std::vector<Unit> below(lower.begin(), lower.end());
    std::vector<Unit> out = below;
    for (const Unit& u : below) {
      if (u.ascii('\\')) json_escape(layer - 1, u.end, out);
      if (u.ascii('&')) html_reference(layer - 1, u.end, out);
      if (u.ascii('%')) percent_byte(layer - 1, u.end, out);
      if (u.ascii('+')) out.push_back(byte_unit(u.end, ' '));
    }
    std::sort(out.begin(), out.end(), [](const Unit& a, const Unit& b) {
      return a.end != b.end ? a.end < b.end : a.view() < b.view();
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // The single ASCII characters `c` of `layer` at `at`, as the ends after them.
  std::vector<std::size_t> ends_of(int layer, std::size_t at, char c) {
    std::vector<std::size_t> ends;
    for (const Unit& u : units(layer, at))
      if (u.ascii(c)) ends.push_back(u.end);
    return ends;
  }

  struct Number {
    std::uint32_t value;
    std::size_t end;
  };

  // Numbers written with 1..max_digits digits of `base` at `at` in `layer`, each followed by
  // `terminator` when there is one (its end is then the number's end).
  std::vector<Number> numbers(int layer, std::size_t at, int base, int min_digits, int max_digits,
                              char terminator) {
    std::vector<Number> frontier{{0, at}};
    std::vector<Number> out;
    for (int count = 0; count <= max_digits && !frontier.empty(); ++count) {
      std::vector<Number> next;
      for (const Number& n : frontier) {
        if (count >= min_digits) {
          if (terminator == 0) {
            out.push_back(n);
          } else {
            for (const std::size_t end : ends_of(layer, n.end, terminator))
              out.push_back({n.value, end});
          }
        }
        if (count == max_digits) continue;
        for (const Unit& u : units(layer, n.end)) {
          if (u.len != 1) continue;
          const int digit = hex_digit_value(u.bytes[0]);
          if (digit < 0 || digit >= base) continue;
          // Past U+10FFFF nothing is a character: keep the value from overflowing.
          const std::uint32_t value = std::min<std::uint32_t>(
              n.value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit),
              0x110000);
          next.push_back({value, u.end});
        }
      }
      frontier = std::move(next);
    }
    return out;
  }

  // After a '\': a short escape or \uXXXX (a surrogate pair as two).
  void json_escape(int layer, std::size_t at, std::vector<Unit>& out) {
    for (const Unit& e : units(layer, at)) {
      if (e.len != 1) continue;
      if (const char c = json_short_escape(e.bytes[0]); c != 0) out.push_back(byte_unit(e.end, c));
      if (!e.ascii('u')) continue;
      for (const Number& high : numbers(layer, e.end, 16, 4, 4, 0)) {
        if (high.value < 0xD800 || high.value > 0xDBFF) {
          if (auto u = code_point_unit(high.end, high.value)) out.push_back(*u);
          continue;
        }
        for (const std::size_t slash : ends_of(layer, high.end, '\\'))
          for (const std::size_t u_end : ends_of(layer, slash, 'u'))
            for (const Number& low : numbers(layer, u_end, 16, 4, 4, 0)) {
              if (low.value < 0xDC00 || low.value > 0xDFFF) continue;
              const std::uint32_t cp =
                  0x10000 + ((high.value - 0xD800) << 10) + (low.value - 0xDC00);
              if (auto u = code_point_unit(low.end, cp)) out.push_back(*u);
            }
      }
    }
  }

  // After a '&': &name; &#digits; &#xhex; (x in either case, leading zeros allowed). A reference
  // to U+0000 stands for U+FFFD, never for NUL.
  void html_reference(int layer, std::size_t at, std::vector<Unit>& out) {
    const auto add = [&out](const Number& n) {
      if (n.value == 0) return;
      if (auto u = code_point_unit(n.end, n.value)) out.push_back(*u);
    };
    for (const std::size_t hash : ends_of(layer, at, '#')) {
      for (const Number& n : numbers(layer, hash, 10, 1, kMaxEntityDigits, ';')) add(n);
      for (const char x : {'x', 'X'})
        for (const std::size_t x_end : ends_of(layer, hash, x))
          for (const Number& n : numbers(layer, x_end, 16, 1, kMaxEntityDigits, ';')) add(n);
    }
    named_reference(layer, at, std::string(), out);
  }

  // Escapers name more than the five characters they must escape: Latin-1 letters and symbols
  // by their HTML 4 names (&eacute; &pound; &euro;), some ASCII by HTML's (&excl; &commat;).
  void named_reference(int layer, std::size_t at, const std::string& name, std::vector<Unit>& out) {
    if (!name.empty())
      if (const std::uint32_t cp = html_named_character(name); cp != 0)
        for (const std::size_t end : ends_of(layer, at, ';'))
          if (auto u = code_point_unit(end, cp)) out.push_back(*u);
    if (name.size() == kHtmlNameMaxLength) return;
    for (const Unit& u : units(layer, at)) {
      if (u.len != 1) continue;
      const char c = u.bytes[0];
      if ((c < 'a' || c > 'z') && (c < 'A' || c > 'Z') && (c < '0' || c > '9')) continue;
      std::string longer = name + c;
      if (html_name_has_prefix(longer)) named_reference(layer, u.end, longer, out);
    }
  }

  // After a '%': two hex digits, one byte.
  void percent_byte(int layer, std::size_t at, std::vector<Unit>& out) {
    for (const Number& n : numbers(layer, at, 16, 2, 2, 0))
      out.push_back(byte_unit(n.end, static_cast<char>(n.value)));
  }

  std::string_view text_;
  std::unordered_map<std::uint64_t, std::vector<Unit>> memo_;
};

// The end of the longest reading of the whole secret that starts at `at`, or none. `reach[k]`
// holds where the text stands once the first k bytes of the secret are read (kept between calls
// to spare the allocations).
std::optional<std::size_t> match_at(LayeredText& text, std::size_t at, std::string_view secret,
                                    std::vector<std::vector<std::size_t>>& reach) {
  reach.resize(secret.size() + 1);
  for (auto& r : reach) r.clear();
  reach[0].push_back(at);
  std::size_t furthest = 0;  // the last k with a place to stand
  for (std::size_t k = 0; k < secret.size() && k <= furthest; ++k) {
    std::vector<std::size_t>& here = reach[k];
    std::sort(here.begin(), here.end());
    here.erase(std::unique(here.begin(), here.end()), here.end());
    for (const std::size_t pos : here)
      for (const Unit& u : text.units(kLayers, pos))
        if (secret.substr(k).starts_with(u.view())) {
          reach[k + u.len].push_back(u.end);
          furthest = std::max(furthest, k + u.len);
        }
  }
  if (reach.back().empty()) return std::nullopt;
  return *std::max_element(reach.back().begin(), reach.back().end());
}

}  // namespace

std::string scrub_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  LayeredText layered(text);
  std::vector<std::vector<std::size_t>> reach;
  const char first = secret.front();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Every form of the secret begins with its first byte or the start of an encoding.
    if (c == first || starts_encoding(c)) {
      if (const auto end = match_at(layered, i, secret, reach)) {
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

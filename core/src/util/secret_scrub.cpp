#include "util/secret_scrub.hpp"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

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

// The most characters a form holds: '&', '#', 'x', sixteen digits, ';'.
constexpr std::size_t kLongestForm = 3 + static_cast<std::size_t>(kMaxEntityDigits) + 1;
static_assert(kHtmlNameMaxLength + 2 <= kLongestForm);

bool starts_encoding(char c) { return c == '\\' || c == '&' || c == '%' || c == '+'; }

// The characters that start an encoding, in the order of start_index().
constexpr std::array<char, 4> kStarts = {'\\', '&', '%', '+'};
int start_index(char c) { return c == '\\' ? 0 : c == '&' ? 1 : c == '%' ? 2 : c == '+' ? 3 : -1; }

// The matcher looks for characters one at a time, from the secret down to the characters of the
// encodings that write them. A target below 256 is one byte; above, one of the secret's
// characters of several bytes.
using Target = std::uint32_t;
constexpr Target kFirstWideTarget = 256;

// One step of an encoding's text, read in the layer below: one character (or either of two: a
// hex digit in either case, 'x' or 'X'), or a run of up to `zeros` '0's.
struct Step {
  char a = 0;
  char b = 0;
  std::uint8_t zeros = 0;
};
// Every form begins with the character that starts its encoding: '\\', '&', '%' or '+'.
using Form = std::vector<Step>;

Step one(char c) { return {c, c, 0}; }

Step hex_step(unsigned digit) {
  if (digit < 10) return one(static_cast<char>('0' + digit));
  return {static_cast<char>('a' + digit - 10), static_cast<char>('A' + digit - 10), 0};
}

void append_hex(Form& form, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    form.push_back(hex_step((value >> shift) & 15));
}

int hex_digit_count(std::uint32_t value) {
  int n = 1;
  while (value >>= 4) ++n;
  return n;
}

char json_short_letter(unsigned char byte) {
  switch (byte) {
    case '"':
    case '\\':
    case '/':
      return static_cast<char>(byte);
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

// The encoded forms of one character (escape digits in either case count as one form): `byte`
// for a one-byte unit (or -1), `cp` for a code point (or -1). A percent-encoded byte and '+' read
// as one byte; JSON escapes and HTML references as a code point.
std::vector<Form> forms_of(int byte, long cp) {
  std::vector<Form> forms;
  if (byte >= 0) {
    const auto b = static_cast<unsigned char>(byte);
    Form percent{one('%')};
    append_hex(percent, b, 2);
    forms.push_back(std::move(percent));
    if (b == ' ') forms.push_back({one('+')});
    if (const char e = json_short_letter(b); e != 0) forms.push_back({one('\\'), one(e)});
  }
  if (cp < 0) return forms;
  const auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x10000) {
    Form json{one('\\'), one('u')};
    append_hex(json, c, 4);
    forms.push_back(std::move(json));
  } else {
    const std::uint32_t v = c - 0x10000;
    Form json{one('\\'), one('u')};
    append_hex(json, 0xD800 + (v >> 10), 4);
    json.push_back(one('\\'));
    json.push_back(one('u'));
    append_hex(json, 0xDC00 + (v & 0x3FF), 4);
    forms.push_back(std::move(json));
  }
  if (c == 0) return forms;  // &#0; stands for U+FFFD
  const std::string decimal = std::to_string(c);
  Form dec{
      one('&'), one('#'), {'0', '0', static_cast<std::uint8_t>(kMaxEntityDigits - decimal.size())}};
  for (const char d : decimal) dec.push_back(one(d));
  dec.push_back(one(';'));
  forms.push_back(std::move(dec));
  const int hex_digits = hex_digit_count(c);
  Form hex{one('&'),
           one('#'),
           {'x', 'X', 0},
           {'0', '0', static_cast<std::uint8_t>(kMaxEntityDigits - hex_digits)}};
  append_hex(hex, c, hex_digits);
  hex.push_back(one(';'));
  forms.push_back(std::move(hex));
  for (const std::string_view name : html_names_of(c)) {
    Form named{one('&')};
    for (const char n : name) named.push_back(one(n));
    named.push_back(one(';'));
    forms.push_back(std::move(named));
  }
  return forms;
}

const std::array<std::vector<Form>, 256>& byte_forms() {
  static const std::array<std::vector<Form>, 256> forms = [] {
    std::array<std::vector<Form>, 256> out;
    for (int b = 0; b < 256; ++b) out[b] = forms_of(b, b < 0x80 ? b : -1);
    return out;
  }();
  return forms;
}

using ByteSet = std::bitset<256>;

bool readable(const Step& s, const ByteSet& set) {
  return s.zeros != 0 || set[static_cast<unsigned char>(s.a)] ||
         set[static_cast<unsigned char>(s.b)];
}

// Which of `forms` could be read from characters in `set`, as a mask.
std::uint32_t readable_forms(const std::vector<Form>& forms, const ByteSet& set) {
  std::uint32_t mask = 0;
  for (std::size_t f = 0; f < forms.size() && f < 32; ++f)
    if (std::all_of(forms[f].begin(), forms[f].end(),
                    [&set](const Step& s) { return readable(s, set); }))
      mask |= 1u << f;
  return mask;
}

// Finds the secret at a position of a text read through layers of decoding: layer 0 is the
// text's bytes; each layer above reads the characters of the one below as they stand or decoded
// as a JSON escape, an HTML character reference or a percent-encoded byte, every way at once.
//
// It works from the secret down: to find a character in a layer it reads, in the layer below,
// only the forms that write that character. What the bytes near a position can write bounds
// this: a character none of whose forms can be written with what the layer below can hold there
// is never looked for (backslashes hold nothing but backslashes, in any layer), and far from a
// letter or digit only punctuation can be decoded. Answers are kept while the scan stays near
// them and dropped when they grow many, so memory stays small and the work at each position is
// bounded by the secret's length, not the text's.
class Matcher {
 public:
  Matcher(std::string_view text, std::string_view secret)
      : text_(text), secret_(secret), budget_(kWorkPerByte * text.size() + kWorkAtLeast) {
    steps_.resize(secret.size());
    // The secret's characters of several bytes, each distinct one a target of its own: found by
    // a search in their sorted list, so a long secret of many distinct characters costs its
    // length (times a logarithm) to set up, not its length squared.
    std::vector<std::uint32_t> code_points;
    for (std::size_t k = 0; k < secret.size(); ++k) {
      steps_[k].byte = static_cast<unsigned char>(secret[k]);
      const std::size_t len = utf8_sequence_length(secret, k);
      if (len < 2) continue;
      steps_[k].wide_len = static_cast<std::uint8_t>(len);
      code_points.push_back(static_cast<std::uint32_t>(utf8_decode_at(secret, k, len)));
    }
    std::vector<std::uint32_t> distinct = code_points;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    wide_.reserve(distinct.size());
    for (const std::uint32_t cp : distinct) wide_.push_back({cp, forms_of(-1, cp)});
    for (std::size_t k = 0, next = 0; k < secret.size(); ++k) {
      if (steps_[k].wide_len == 0) continue;
      const auto found = std::lower_bound(distinct.begin(), distinct.end(), code_points[next++]);
      steps_[k].wide = kFirstWideTarget + static_cast<Target>(found - distinct.begin());
    }
    for (std::vector<std::uint32_t>* list : {&code_points, &distinct})
      if (!list->empty()) explicit_bzero(list->data(), list->size() * sizeof(std::uint32_t));
    // Which forms of each target begin with each start, as masks: the forms are read by their
    // start, and most starts begin few of them.
    forms_by_start_.resize(kFirstWideTarget + wide_.size());
    std::size_t forms_seen = 0;
    for (std::size_t t = 0; t < forms_by_start_.size(); ++t) {
      const std::vector<Form>& fs = forms(static_cast<Target>(t));
      for (std::size_t f = 0; f < fs.size() && f < 32; ++f) {
        forms_by_start_[t][static_cast<std::size_t>(start_index(fs[f].front().a))] |= 1u << f;
        if (t >= kFirstWideTarget) wide_form_steps_ += fs[f].size();
      }
      forms_seen += fs.size();
    }
    // Setting up is work too: a long secret of many distinct characters costs as much as a
    // sizeable text.
    spend(secret.size() * (std::bit_width(distinct.size()) + 1) + forms_seen + wide_form_steps_);
  }
  // What the matcher knows of the secret (its characters and their written forms) is wiped when
  // it goes, like the secret's own storage: a freed heap block is no place for a password.
  ~Matcher() {
    explicit_bzero(steps_.data(), steps_.size() * sizeof(SecretStep));
    for (WideTarget& w : wide_) {
      explicit_bzero(&w.code_point, sizeof w.code_point);
      for (Form& f : w.forms) explicit_bzero(f.data(), f.size() * sizeof(Step));
    }
  }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The end of the longest reading of the whole secret that starts at `at`, or none; none too
  // once the work is spent (see exhausted()).
  std::optional<std::size_t> match_at(std::size_t at) {
    trim_memo();
    std::vector<std::size_t>& first = scratch_acquire();
    read_secret_char(0, at, first);
    const bool any = !first.empty();
    scratch_release();
    if (!any) return std::nullopt;

    // Where the readings of the secret's first k bytes end, for the k being read and the few
    // after it that a character of several bytes reaches: a small ring, whatever the secret's
    // length, so a start costs only the work it does.
    for (auto& r : reach_) r.clear();
    reach_[0].push_back(at);
    const std::size_t size = secret_.size();
    std::size_t furthest = 0;  // the last k with a place to stand
    for (std::size_t k = 0; k < size && k <= furthest; ++k) {
      std::vector<std::size_t>& here = reach_[k % kReach];
      // A k with no place to stand (inside a character of several bytes) is a step too.
      if (!spend(std::max<std::size_t>(here.size(), 1))) return std::nullopt;
      if (here.size() > 1) {
        std::sort(here.begin(), here.end());
        here.erase(std::unique(here.begin(), here.end()), here.end());
      }
      for (const std::size_t pos : here) {
        for (int wide = 0; wide < 2; ++wide) {
          const std::size_t len = wide ? steps_[k].wide_len : 1;
          if (len == 0) continue;
          found_.clear();
          ends(kLayers, pos, wide ? steps_[k].wide : steps_[k].byte, found_);
          if (found_.empty()) continue;
          std::vector<std::size_t>& next = reach_[(k + len) % kReach];
          next.insert(next.end(), found_.begin(), found_.end());
          furthest = std::max(furthest, k + len);
        }
      }
      here.clear();
    }
    if (exhausted_ || furthest < size) return std::nullopt;
    const std::vector<std::size_t>& whole = reach_[size % kReach];
    return *std::max_element(whole.begin(), whole.end());
  }

  // Whether the work for the whole text is spent: the answer of the start that ran out, and of
  // every later one, is not known.
  bool exhausted() const { return exhausted_; }

 private:
  // The work the search may do, in elementary steps (a unit looked for, a form tried on the
  // bytes, an end found or copied, a byte scanned, the bounds of a set of bytes worked out): so
  // many a byte of text, and some for a short text. The reading is not linear in general: a text
  // built to be slow takes up to the secret's length in steps a byte ('a' over and over under a
  // secret of many 'a's and a 'b'), or ten and more (a soup of escape starts and hex digits).
  // Ordinary texts take a page about 1.3 a byte, a JSON reply 2.7, an error quoting a JSON body
  // 3.7, a page with a reference every 12 bytes about 4: with two a byte and the 4 M for any text,
  // a reply of a megabyte or two is read in full whatever it holds, and a larger one of those
  // kinds at least halfway (a JSON body quoted in JSON that escapes most of its characters,
  // about 11 a byte, some 500 KB). A step takes 7 to 20 ns optimised: the worst 10 MB texts
  // found cost about 0.5 s, where they cost up to the secret's length times more.
  static constexpr std::size_t kWorkPerByte = 2;
  static constexpr std::size_t kWorkAtLeast = std::size_t{1} << 22;
  // Working out the bounds of one set of bytes, in steps.
  static constexpr std::size_t kBoundsWork = 4096;

  // Counts `n` steps; false once the budget is spent.
  bool spend(std::size_t n) {
    work_ += n;
    if (work_ > budget_) exhausted_ = true;
    return !exhausted_;
  }

  struct SecretStep {
    Target byte = 0;
    Target wide = 0;
    std::uint8_t wide_len = 0;  // 0: no character of several bytes starts here
  };

  struct WideTarget {
    std::uint32_t code_point;
    std::vector<Form> forms;
  };

  struct Slot {
    std::uint64_t at = 0;
    std::uint32_t what = 0;  // layer and target; 0: empty
    std::uint32_t count = 0;
    std::size_t offset = 0;
  };

  void read_secret_char(std::size_t k, std::size_t at, std::vector<std::size_t>& out) {
    ends(kLayers, at, steps_[k].byte, out);
    if (steps_[k].wide_len != 0) ends(kLayers, at, steps_[k].wide, out);
  }

  const std::vector<Form>& forms(Target t) const {
    return t < kFirstWideTarget ? (*byte_forms_)[t] : wide_[t - kFirstWideTarget].forms;
  }

  // Which forms of `t` can be read in `layer - 1` at `at` (as a mask), judged by the bytes near
  // `at`: a form is at most 20 characters of the layer below, so a unit of `layer` spans at most
  // 20^layer bytes and decodes to nothing those bytes cannot write. Far from any letter, digit or
  // '#', most characters can be written nowhere.
  std::uint32_t readable_at(Target t, int layer, std::size_t at) {
    const std::size_t block = at >> kBlockBits;
    Near& near = near_[layer];
    if (near.bounds == nullptr || near.block != block) {
      near.block = block;
      near.bounds = &bounds_for(layer, block);
    }
    return t < kFirstWideTarget ? near.bounds->bytes[t][layer]
                                : near.bounds->wide[t - kFirstWideTarget][layer];
  }

  static constexpr int kBlockBits = 14;
  static constexpr std::array<std::size_t, kLayers + 1> kUnitReach = {
      1, kLongestForm, kLongestForm* kLongestForm, kLongestForm* kLongestForm* kLongestForm,
      kLongestForm* kLongestForm* kLongestForm* kLongestForm};

  // What each layer can hold where the bytes of `holds` are all there is.
  struct Bounds {
    ByteSet holds;
    std::array<std::array<std::uint32_t, kLayers + 1>, 256> bytes{};
    std::vector<std::array<std::uint32_t, kLayers + 1>> wide;
  };

  struct Near {
    std::size_t block = 0;
    const Bounds* bounds = nullptr;
  };

  // The bounds for units of `layer` that start in `block`: from the bytes between the block's
  // start and a unit's reach past its end. Texts hold few distinct sets of bytes at that scale:
  // each set's bounds are worked out once.
  const Bounds& bounds_for(int layer, std::size_t block) {
    const std::size_t begin = block << kBlockBits;
    const std::size_t end =
        std::min(text_.size(), begin + (std::size_t{1} << kBlockBits) + kUnitReach[layer]);
    ByteSet holds;
    for (std::size_t k = block; (k << kBlockBits) < end; ++k) holds |= block_holds(k);
    for (const auto& b : bounds_)
      if (b->holds == holds) return *b;
    if (bounds_.size() == kBoundsKept) {
      bounds_.clear();
      for (Near& n : near_) n.bounds = nullptr;
    }
    // The secret's own characters are judged too: a long secret of many makes this dear.
    spend(kBoundsWork + kLayers * wide_form_steps_);
    auto b = std::make_unique<Bounds>();
    b->holds = holds;
    b->wide.assign(wide_.size(), {});
    for (int l = 1; l <= kLayers; ++l) {
      ByteSet next = holds;
      for (int c = 0; c < 256; ++c) {
        b->bytes[c][l] = readable_forms((*byte_forms_)[c], holds);
        if (b->bytes[c][l] != 0) next.set(c);
      }
      for (std::size_t w = 0; w < wide_.size(); ++w)
        b->wide[w][l] = readable_forms(wide_[w].forms, holds);
      holds = next;
    }
    bounds_.push_back(std::move(b));
    return *bounds_.back();
  }

  static constexpr std::size_t kBoundsKept = 32;

  // The bytes block `k` holds, read once.
  const ByteSet& block_holds(std::size_t k) {
    if (block_holds_.empty()) {
      const std::size_t blocks = (text_.size() >> kBlockBits) + 1;
      block_holds_.resize(blocks);
      block_read_.assign(blocks, false);
    }
    if (!block_read_[k]) {
      block_read_[k] = true;
      const std::size_t begin = k << kBlockBits;
      const std::size_t end = std::min(text_.size(), begin + (std::size_t{1} << kBlockBits));
      for (std::size_t i = begin; i < end; ++i)
        block_holds_[k].set(static_cast<unsigned char>(text_[i]));
    }
    return block_holds_[k];
  }

  // The characters some form writes with no letter or digit: \\ \" \/ and '+'. Every other
  // form holds a letter or a digit among its first three characters, so (by induction on the
  // layers, the characters before it being at most two of these, each at most 2^(layer-1) bytes
  // long) a unit of `layer` that decodes to anything else has a letter or digit among its first
  // 2^(layer+1) - 1 bytes. A run of punctuation is thereby read at once.
  static bool punctuation_escape(Target t) { return t == '\\' || t == '"' || t == '/' || t == ' '; }

  bool alnum_within(std::size_t at, int layer) {
    const std::size_t reach = (std::size_t{2} << layer) - 2;
    // The first letter or digit at or after `alnum_from_` is at `alnum_at_` (the text's end for
    // none): the queries move forward, so one scan serves many.
    if (at > alnum_at_ || alnum_from_ > alnum_at_) {
      alnum_from_ = alnum_at_ = at;
      while (alnum_at_ < text_.size() && !is_alnum(text_[alnum_at_])) ++alnum_at_;
      spend(alnum_at_ - at);
    } else if (at < alnum_from_) {
      std::size_t i = at;
      while (i < alnum_from_ && !is_alnum(text_[i])) ++i;
      spend(i - at);
      if (i < alnum_from_) alnum_at_ = i;
      alnum_from_ = at;
    }
    return alnum_at_ < text_.size() && alnum_at_ - at <= reach;
  }

  static bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }

  // Appends the ends of every unit of `layer` at `at` that reads as `t`.
  void ends(int layer, std::size_t at, Target t, std::vector<std::size_t>& out) {
    // Once the work is spent, every answer is empty: the callers unwind at once.
    if (!spend(1) || at >= text_.size()) return;
    const char c = text_[at];
    // A byte that starts no encoding is read as itself in every layer.
    if (layer == 0 || !starts_encoding(c) || readable_at(t, layer, at) == 0 ||
        (!punctuation_escape(t) && !alnum_within(at, layer))) {
      if (t == static_cast<unsigned char>(c)) out.push_back(at + 1);
      return;
    }
    if (layer == 1 || reads_as_bytes(at)) {
      read_forms_in_bytes(at, t, out);
      return;
    }
    const std::uint32_t what = static_cast<std::uint32_t>(layer) << 24 | (t + 1);
    if (const Slot* s = find(at, what)) {
      const std::size_t offset = s->offset;
      const std::size_t count = s->count;
      spend(count);
      out.insert(out.end(), arena_.begin() + static_cast<std::ptrdiff_t>(offset),
                 arena_.begin() + static_cast<std::ptrdiff_t>(offset + count));
      return;
    }
    std::vector<std::size_t>& found = scratch_acquire();
    ends(layer - 1, at, t, found);
    const std::uint32_t mask = readable_at(t, layer, at);
    const std::vector<Form>& fs = forms(t);
    // The forms share four starting characters: each is read once.
    for (std::size_t slot = 0; slot < kStarts.size(); ++slot) {
      std::uint32_t with_start = mask & forms_by_start_[t][slot];
      if (with_start == 0) continue;
      std::vector<std::size_t>& after_start = scratch_acquire();
      ends(layer - 1, at, static_cast<unsigned char>(kStarts[slot]), after_start);
      for (; with_start != 0 && !after_start.empty(); with_start &= with_start - 1)
        read_form(layer - 1, after_start,
                  fs[static_cast<std::size_t>(std::countr_zero(with_start))], found);
      scratch_release();
    }
    if (found.size() > 1) {
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    }
    remember(at, what, found);
    out.insert(out.end(), found.begin(), found.end());
    scratch_release();
  }

  // Whether every layer at `at` reads as the first: when no byte a form's length on starts an
  // encoding and the first layer decodes nothing at `at` that starts one, each layer's form
  // begins with the byte at `at` and goes on over bytes that read as themselves in every layer.
  // Most escapes in a page (&nbsp;, %20, \u00e9) are such.
  bool reads_as_bytes(std::size_t at) {
    AsBytes& cached = as_bytes_[at % as_bytes_.size()];
    if (cached.at == at + 1) return cached.yes;
    cached.at = at + 1;
    cached.yes = false;
    const std::size_t end = std::min(text_.size(), at + kLongestForm);
    for (std::size_t i = at + 1; i < end; ++i)
      if (starts_encoding(text_[i])) return false;
    for (const char start : {'\\', '&', '%', '+'}) {
      found_starts_.clear();
      read_forms_in_bytes(at, static_cast<unsigned char>(start), found_starts_);
      for (const std::size_t e : found_starts_)
        if (e != at + 1 || start != text_[at]) return false;
    }
    cached.yes = true;
    return true;
  }

  struct AsBytes {
    std::size_t at = 0;  // the position plus one; 0: none
    bool yes = false;
  };

  // The first layer reads the text's bytes, one way each: no answers to keep.
  void read_forms_in_bytes(std::size_t at, Target t, std::vector<std::size_t>& out) {
    if (t == static_cast<unsigned char>(text_[at])) out.push_back(at + 1);
    const int slot = start_index(text_[at]);
    if (slot < 0) return;
    const std::vector<Form>& fs = forms(t);
    for (std::uint32_t mask =
             readable_at(t, 1, at) & forms_by_start_[t][static_cast<std::size_t>(slot)];
         mask != 0; mask &= mask - 1) {
      const std::size_t f = static_cast<std::size_t>(std::countr_zero(mask));
      spend(1);
      std::size_t pos = at + 1;
      bool read = true;
      for (std::size_t k = 1; k < fs[f].size(); ++k) {
        const Step& step = fs[f][k];
        if (step.zeros != 0) {
          // The digit after the zeros is never '0': take them all.
          for (int z = 0; z < step.zeros && pos < text_.size() && text_[pos] == '0'; ++z) ++pos;
        } else if (pos < text_.size() && (text_[pos] == step.a || text_[pos] == step.b)) {
          ++pos;
        } else {
          read = false;
          break;
        }
      }
      if (read) out.push_back(pos);
    }
  }

  // Appends the ends of `form` read in `layer`, its first character read already (ending at
  // `after_start`).
  void read_form(int layer, const std::vector<std::size_t>& after_start, const Form& form,
                 std::vector<std::size_t>& out) {
    std::vector<std::size_t>& cur = scratch_acquire();
    std::vector<std::size_t>& next = scratch_acquire();
    cur = after_start;
    for (std::size_t k = 1; k < form.size(); ++k) {
      const Step& step = form[k];
      next.clear();
      if (step.zeros != 0) {
        next = cur;
        std::size_t from = 0;
        for (int z = 0; z < step.zeros && from < next.size(); ++z) {
          const std::size_t to = next.size();
          for (std::size_t i = from; i < to; ++i) ends(layer, next[i], '0', next);
          from = to;
        }
      } else {
        for (const std::size_t pos : cur) {
          ends(layer, pos, static_cast<unsigned char>(step.a), next);
          if (step.b != step.a) ends(layer, pos, static_cast<unsigned char>(step.b), next);
        }
      }
      if (next.size() > 1) {
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
      }
      cur.swap(next);
      if (cur.empty()) break;
    }
    out.insert(out.end(), cur.begin(), cur.end());
    scratch_release();
    scratch_release();
  }

  std::vector<std::size_t>& scratch_acquire() {
    if (scratch_top_ == scratch_.size()) scratch_.emplace_back();
    std::vector<std::size_t>& v = scratch_[scratch_top_++];
    v.clear();
    return v;
  }
  void scratch_release() { --scratch_top_; }

  static std::size_t hash(std::uint64_t at, std::uint32_t what) {
    std::uint64_t h = (at * 0x9E3779B97F4A7C15ull) ^ (what * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  const Slot* find(std::uint64_t at, std::uint32_t what) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(at, what) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.what == 0) return nullptr;
      if (s.at == at && s.what == what) return &s;
    }
  }

  void remember(std::uint64_t at, std::uint32_t what, const std::vector<std::size_t>& found) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot slot{at, what, static_cast<std::uint32_t>(found.size()), arena_.size()};
    arena_.insert(arena_.end(), found.begin(), found.end());
    insert(slot);
    ++used_;
  }

  void insert(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(slot.at, slot.what) & mask;
    while (slots_[i].what != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    spend((slots_.size() + old.size()) / kSlotsPerStep);
    for (const Slot& s : old)
      if (s.what != 0) insert(s);
  }

  // Between two starts: the answers kept are only a help, so once they grow many they go (the
  // scan has moved past most of them) and are worked out again where needed.
  void trim_memo() {
    if (used_ < kMemoEntries && arena_.size() < kMemoEnds) return;
    used_ = 0;
    arena_.clear();
    // One start that needed many answers leaves no large table to clear at every later trim.
    if (slots_.size() > 4 * kMemoEntries) {
      slots_ = {};
      arena_.shrink_to_fit();
      return;
    }
    std::fill(slots_.begin(), slots_.end(), Slot{});
    spend(slots_.size() / kSlotsPerStep);
  }

  // Clearing or moving a slot is a small part of a step.
  static constexpr std::size_t kSlotsPerStep = 8;
  static constexpr std::size_t kMemoEntries = 1 << 12;
  static constexpr std::size_t kMemoEnds = 1 << 14;

  const std::array<std::vector<Form>, 256>* byte_forms_ = &byte_forms();
  std::string_view text_;
  std::string_view secret_;
  std::size_t budget_;
  std::size_t work_ = 0;
  bool exhausted_ = false;
  std::vector<SecretStep> steps_;
  std::vector<WideTarget> wide_;
  std::size_t wide_form_steps_ = 0;  // the steps of every form of every wide target
  std::vector<std::array<std::uint32_t, kStarts.size()>> forms_by_start_;
  std::array<AsBytes, 64> as_bytes_{};
  std::vector<std::size_t> found_starts_;
  std::vector<std::unique_ptr<Bounds>> bounds_;
  std::array<Near, kLayers + 1> near_{};
  std::vector<ByteSet> block_holds_;
  std::vector<bool> block_read_;
  std::size_t alnum_from_ = 1;
  std::size_t alnum_at_ = 0;

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::size_t> arena_;

  std::deque<std::vector<std::size_t>> scratch_;
  std::size_t scratch_top_ = 0;
  // A character is at most four bytes: a reading at k reaches k + 4 at most.
  static constexpr std::size_t kReach = 5;
  std::array<std::vector<std::size_t>, kReach> reach_;
  std::vector<std::size_t> found_;
};

}  // namespace

// A text that would take more than the matcher's work budget (a few passes over it) to read in
// full keeps its exact output up to where the budget ran out and is hidden from there on.
std::string scrub_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  Matcher matcher(text, secret);
  const char first = secret.front();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Every form of the secret begins with its first byte or the start of an encoding.
    if (c == first || starts_encoding(c)) {
      const auto end = matcher.match_at(i);
      if (matcher.exhausted()) {
        // A text made to be slow. Everything before `i` was searched in full and keeps its
        // exact output; a match there ended at `i` at the latest (the scan resumes at a match's
        // end). From `i` on nothing is known, so all of it goes: the secret cannot survive.
        out += kMask;
        return out;
      }
      if (end) {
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

#include "config/toml_secrets.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "util/hex.hpp"

namespace kv {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Generous on purpose: whatever is not TOML punctuation may be part of a key.
bool bare_key_char(char c) {
  return std::string_view(" \t\r\n=.#[]{},\"'").find(c) == std::string_view::npos;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) stands at `at` of `text` in any letter case.
bool lower_matches_at(std::string_view text, std::size_t at, std::string_view word) {
  return std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char w, char c) { return w == ascii_lower(c); });
}

bool lower_contains(std::string_view part, std::string_view word) {
  if (part.size() < word.size()) return false;
  for (std::size_t at = 0; at + word.size() <= part.size(); ++at)
    if (lower_matches_at(part, at, word)) return true;
  return false;
}

bool names_password(const std::vector<std::string>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [](const std::string& p) { return lower_contains(p, "password"); });
}

bool names_broker(const std::vector<std::string>& parts) {
  return !parts.empty() && parts.back().size() == 6 && lower_contains(parts.back(), "broker");
}

// One escape of a quoted key, `at` on the letter after the backslash, decoded as far as ASCII
// goes: the character ('\x01' for anything else) and where the escape ends (at most `end`).
std::pair<char, std::size_t> ascii_escape(std::string_view text, std::size_t at, std::size_t end) {
  const char e = text[at];
  std::size_t next = at + 1;
  const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
  if (digits == 0) return {e == '"' || e == '\\' ? e : '\x01', next};
  std::uint32_t cp = 0;
  std::size_t k = 0;
  for (; k < digits && next < end && hex_digit_value(text[next]) >= 0; ++k, ++next)
    cp = cp * 16 + static_cast<std::uint32_t>(hex_digit_value(text[next]));
  return {k == digits && cp < 0x80 ? static_cast<char>(cp) : '\x01', next};
}

// One pass over the text with an explicit stack (no recursion: a refused text may nest without
// limit). It never fails: text that is not TOML is stepped over as well as it can be.
class SecretScanner {
 public:
  SecretScanner(std::string_view text, std::size_t stop)
      : text_(text), stop_(std::min(stop, text.size())), hidden_(stop_, false) {}

  std::vector<bool> run() {
    while (pos_ < stop_) step();
    // A secret container still open here runs on past the end of the wanted bytes (the
    // outermost one covers those inside it).
    for (const Frame& f : stack_) {
      if (f.secret) {
        hide(f.start, stop_);
        break;
      }
    }
    return std::move(hidden_);
  }

 private:
  enum class Expect { Key, Value, AfterValue };

  struct Frame {
    char kind;  // '[' array, '{' inline table
    bool secret;
    bool broker;  // a `broker` array: its sixth element is the password
    std::size_t index = 0;
    std::size_t start = 0;
    bool last_secret = false;
  };

  struct Pending {
    bool secret = false;
    bool broker = false;
  };

  void step() {
    const char c = text_[pos_];
    if (blank(c)) {
      ++pos_;
    } else if (c == '#') {
      skip_to_eol();
    } else if (c == '\n') {
      newline();
    } else if (expect_ == Expect::Key) {
      key_step(c);
    } else if (expect_ == Expect::Value) {
      value_step(c);
    } else {
      after_value_step(c);
    }
  }

  void newline() {
    ++pos_;
    // TOML allows no line break inside an inline table: the line ends it.
    bool secret = false;
    while (!stack_.empty() && stack_.back().kind == '{') {
      secret = stack_.back().secret;
      if (outermost_secret()) hide(stack_.back().start, pos_ - 1);
      stack_.pop_back();
      if (!stack_.empty()) {
        stack_.back().last_secret = secret;
        expect_ = Expect::AfterValue;
      }
    }
    if (stack_.empty()) expect_ = Expect::Key;
  }

  void key_step(char c) {
    if (stack_.empty() && c == '[') {
      header();
      return;
    }
    if (!stack_.empty() && c == '}') {
      ++pos_;
      close_frame();
      return;
    }
    if (!stack_.empty() && c == ',') {
      ++pos_;
      return;
    }
    const std::vector<std::string> parts = key_parts();
    const bool secret =
        header_secret_ || names_password(parts) || (!stack_.empty() && stack_.back().secret);
    if (pos_ < text_.size() && text_[pos_] == '=') {
      ++pos_;
      pending_ = {secret, names_broker(parts)};
      expect_ = Expect::Value;
      return;
    }
    // Not a key/value pair: what follows a password key may still be its value.
    if (secret) hide(pos_, eol());
    skip_to_eol();
  }

  void value_step(char c) {
    if (!stack_.empty() && stack_.back().kind == '[' && c == ']') {
      ++pos_;
      close_frame();
      return;
    }
    if (c == ',' || c == ']' || c == '}') {
      value_done(pending_.secret);  // a missing value; the punctuation is looked at next
      return;
    }
    const std::size_t start = pos_;
    if (c == '[' || c == '{') {
      stack_.push_back(Frame{c, pending_.secret, c == '[' && pending_.broker, 0, start});
      ++pos_;
      if (c == '[') {
        pending_ = element_pending();
        expect_ = Expect::Value;
      } else {
        expect_ = Expect::Key;
      }
      return;
    }
    const std::size_t end = c == '"' || c == '\'' ? string_end(pos_) : scalar_end(pos_);
    if (pending_.secret) hide(start, end);
    pos_ = end;
    value_done(pending_.secret);
  }

  void after_value_step(char c) {
    Frame& f = stack_.back();
    if (c == ',') {
      ++pos_;
      if (f.kind == '[') {
        ++f.index;
        pending_ = element_pending();
        expect_ = Expect::Value;
      } else {
        expect_ = Expect::Key;
      }
      return;
    }
    if ((c == ']' && f.kind == '[') || (c == '}' && f.kind == '{')) {
      ++pos_;
      close_frame();
      return;
    }
    // Not TOML: it belongs to the value before it.
    if (f.secret || f.last_secret) hide(pos_, pos_ + 1);
    ++pos_;
  }

  void header() {
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '[') ++pos_;
    header_secret_ = names_password(key_parts());
    skip_to_eol();
  }

  // The container whose closing bracket was just passed.
  void close_frame() {
    const bool outermost = outermost_secret();
    const Frame f = stack_.back();
    stack_.pop_back();
    if (outermost) hide(f.start, pos_);
    value_done(f.secret);
  }

  // Only the outermost secret container hides its whole span, so deep nesting stays linear.
  bool outermost_secret() const {
    return stack_.back().secret && (stack_.size() == 1 || !stack_[stack_.size() - 2].secret);
  }

  void value_done(bool secret) {
    if (stack_.empty()) {
      // A key/value line: only a comment may follow, and it may repeat the secret.
      if (secret) hide(pos_, eol());
      skip_to_eol();
      expect_ = Expect::Key;
      return;
    }
    stack_.back().last_secret = secret;
    expect_ = Expect::AfterValue;
  }

  Pending element_pending() const {
    const Frame& f = stack_.back();
    return {f.secret || (f.broker && f.index == 5), false};
  }

  // The parts of a dotted key, unquoted, leaving pos_ after the key and its trailing blanks.
  std::vector<std::string> key_parts() {
    std::vector<std::string> parts;
    for (;;) {
      skip_blanks();
      if (pos_ >= text_.size()) break;
      const char c = text_[pos_];
      std::string part;
      if (c == '"') {
        part = basic_key();
      } else if (c == '\'') {
        const std::size_t end = string_end(pos_);
        part = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end;
      } else if (bare_key_char(c)) {
        while (pos_ < text_.size() && bare_key_char(text_[pos_])) part.push_back(text_[pos_++]);
      } else {
        break;
      }
      parts.push_back(std::move(part));
      skip_blanks();
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      break;
    }
    return parts;
  }

  // A quoted key with its escapes decoded as far as matching names needs: ASCII characters.
  std::string basic_key() {
    std::string part;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\n') {
      const char c = text_[pos_++];
      if (c != '\\') {
        part.push_back(c);
        continue;
      }
      if (pos_ >= text_.size() || text_[pos_] == '\n') break;
      const auto [decoded, next] = ascii_escape(text_, pos_, text_.size());
      part.push_back(decoded);
      pos_ = next;
    }
    if (pos_ < text_.size() && text_[pos_] == '"') ++pos_;
    return part;
  }

  // End of the string starting at `at`: past its closing quote, else at the line's (or, for a
  // multi-line string, the text's) end.
  std::size_t string_end(std::size_t at) const {
    const char q = text_[at];
    const std::size_t n = text_.size();
    auto three_quotes = [&](std::size_t i) {
      return i + 2 < n && text_[i] == q && text_[i + 1] == q && text_[i + 2] == q;
    };
    if (three_quotes(at)) {
      std::size_t i = at + 3;
      while (i < n) {
        if (q == '"' && text_[i] == '\\') {
          i += 2;
        } else if (three_quotes(i)) {
          i += 3;
          // Up to two more quotes belong to the content.
          for (int extra = 0; extra < 2 && i < n && text_[i] == q; ++extra) ++i;
          return i;
        } else {
          ++i;
        }
      }
      return n;
    }
    std::size_t i = at + 1;
    while (i < n && text_[i] != '\n') {
      if (q == '"' && text_[i] == '\\' && i + 1 < n && text_[i + 1] != '\n') {
        i += 2;
      } else if (text_[i] == q) {
        return i + 1;
      } else {
        ++i;
      }
    }
    return std::min(i, n);
  }

  std::size_t scalar_end(std::size_t at) const {
    while (at < text_.size() &&
           std::string_view(",]}#\n \t\r").find(text_[at]) == std::string_view::npos)
      ++at;
    return at;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  std::size_t eol() const {
    const std::size_t nl = text_.find('\n', pos_);
    return nl == std::string_view::npos ? text_.size() : nl;
  }

  void skip_to_eol() { pos_ = eol(); }

  void hide(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < std::min(end, stop_); ++i) hidden_[i] = true;
  }

  std::string_view text_;
  std::size_t stop_;
  std::vector<bool> hidden_;
  std::size_t pos_ = 0;
  Expect expect_ = Expect::Key;
  Pending pending_;
  bool header_secret_ = false;
  std::vector<Frame> stack_;
};

// A second look at the quoted line alone, which nothing else on it can derail: after every
// "password" (in any letter case, also spelled with escapes as in a quoted key) the value that
// follows is hidden, whatever came before it on the line, and so is a comment after that value.
// The structural scan above gives the exact spans on well-formed lines; this one only adds.
class LineSecretScanner {
 public:
  LineSecretScanner(std::string_view text, std::size_t begin, std::size_t end,
                    std::vector<bool>& hidden)
      : text_(text), begin_(begin), end_(end), hidden_(hidden), plain_(end - begin, false) {}

  void run() {
    std::vector<std::size_t> key_ends = password_word_ends();
    std::sort(key_ends.begin(), key_ends.end());
    key_ends.erase(std::unique(key_ends.begin(), key_ends.end()), key_ends.end());
    std::size_t covered_until = begin_;
    std::size_t first_value_end = end_;
    std::size_t nested = 0;
    for (const std::size_t key_end : key_ends) {
      bool regular = true;
      const std::size_t start = value_start(key_end, regular);
      if (key_end < covered_until) {
        // Inside a value already hidden: where that scan was at top level outside a string,
        // this one would run on exactly as it did.
        if (regular && plain_[key_end - begin_]) continue;
        // Bounded work on a line made of nothing but such words: hide all that is left.
        if (++nested > kMaxNestedScans) {
          hide(key_end, end_);
          return;
        }
      }
      const std::size_t value_end = hide_value(start);
      first_value_end = std::min(first_value_end, value_end);
      covered_until = std::max(covered_until, value_end);
    }
    if (first_value_end < end_) hide_comment_after(first_value_end);
  }

 private:
  static constexpr std::size_t kMaxNestedScans = 64;
  static constexpr std::string_view kWord = "password";

  static bool key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }

  // Ends of the word as written, and of the word spelled with escapes (`pass\u0077ord`).
  std::vector<std::size_t> password_word_ends() const {
    std::vector<std::size_t> ends;
    auto matches_at = [](std::string_view s, std::size_t at) {
      return lower_matches_at(s, at, kWord);
    };
    for (std::size_t i = begin_; i + kWord.size() <= end_; ++i)
      if (matches_at(text_, i)) ends.push_back(i + kWord.size());
    // The line with its escapes decoded as far as ASCII goes; each decoded character remembers
    // where its source ends.
    std::string decoded;
    std::vector<std::size_t> source_end;
    bool escaped = false;
    for (std::size_t i = begin_; i < end_;) {
      char c = text_[i];
      std::size_t next = i + 1;
      if (c == '\\' && next < end_) {
        std::tie(c, next) = ascii_escape(text_, next, end_);
        escaped = true;
      }
      decoded.push_back(c);
      source_end.push_back(next);
      i = next;
    }
    if (escaped) {
      for (std::size_t i = 0; i + kWord.size() <= decoded.size(); ++i)
        if (matches_at(decoded, i)) ends.push_back(source_end[i + kWord.size() - 1]);
    }
    return ends;
  }

  // Past the rest of the key (`password_old`, `pass\u0077ord`, the quote closing a quoted key)
  // and the separators between a key and its value (`=`, `.`, a header's `]`, blanks).
  // `regular` tells that only what a value scan also steps over was skipped.
  std::size_t value_start(std::size_t key_end, bool& regular) const {
    regular = true;
    std::size_t i = key_end;
    while (i < end_) {
      if (key_char(text_[i])) {
        ++i;
      } else if (text_[i] == '\\' && i + 1 < end_ && (text_[i + 1] == 'u' || text_[i + 1] == 'U')) {
        i += 2;
      } else {
        break;
      }
    }
    if (i < end_ && (text_[i] == '"' || text_[i] == '\'')) {
      // A closing quote only when the key opened with the same quote.
      std::size_t k = key_end - std::min(key_end - begin_, kWord.size());
      while (k > begin_ && (key_char(text_[k - 1]) || text_[k - 1] == '\\')) --k;
      if (k > begin_ && text_[k - 1] == text_[i]) {
        ++i;
        regular = false;
      }
    }
    while (i < end_ && std::string_view(" \t=.]").find(text_[i]) != std::string_view::npos) {
      if (text_[i] == ']') regular = false;
      ++i;
    }
    return i;
  }

  // Hides one value from `at`: a string, a bracketed group or anything else, up to a `,`, `]` or
  // `}` outside them or the line's end, and a comment after it. Returns where it ended.
  std::size_t hide_value(std::size_t at) {
    std::size_t depth = 0;
    std::size_t i = at;
    std::size_t shown_from = at;  // blanks from here on are hidden only when more value follows
    while (i < end_) {
      plain_[i - begin_] = depth == 0;
      const char c = text_[i];
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      if (depth == 0 && (c == ',' || c == ']' || c == '}')) break;
      if (c == '#') {
        hide(i, end_);
        return end_;
      }
      hide(shown_from, i);
      if (c == '"' || c == '\'') {
        i = string_close(i);
      } else {
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && depth > 0) --depth;
        ++i;
      }
      hide(shown_from, i);
      shown_from = i;
    }
    return i;
  }

  // Past the closing quote of the string opening at `at` (triple quotes included), or the end.
  std::size_t string_close(std::size_t at) const {
    const char q = text_[at];
    std::size_t width = 1;
    if (at + 2 < end_ && text_[at + 1] == q && text_[at + 2] == q) width = 3;
    for (std::size_t i = at + width; i < end_; ++i) {
      if (q == '"' && text_[i] == '\\') {
        ++i;
      } else if (text_[i] == q &&
                 (width == 1 || (i + 2 < end_ && text_[i + 1] == q && text_[i + 2] == q))) {
        return std::min(i + width, end_);
      }
    }
    return end_;
  }

  void hide_comment_after(std::size_t from) {
    for (std::size_t i = from; i < end_;) {
      const char c = text_[i];
      if (c == '#') {
        hide(i, end_);
        return;
      }
      i = c == '"' || c == '\'' ? string_close(i) : i + 1;
    }
  }

  void hide(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < std::min(to, end_); ++i) hidden_[i] = true;
  }

  std::string_view text_;
  std::size_t begin_;
  std::size_t end_;
  std::vector<bool>& hidden_;
  std::vector<bool> plain_;  // per byte of the line: seen by a value scan at top level
};

}  // namespace

bool holds_toml_secret(std::string_view text) {
  return lower_contains(text, "password") || hide_toml_secrets(text, 0, text.size()).hides_secret;
}

ShownLine hide_toml_secrets(std::string_view text, std::size_t line_begin, std::size_t line_end) {
  line_end = std::min(line_end, text.size());
  line_begin = std::min(line_begin, line_end);
  std::vector<bool> hidden = SecretScanner(text, line_end).run();
  LineSecretScanner(text, line_begin, line_end, hidden).run();
  ShownLine out;
  out.text.reserve(line_end - line_begin);
  bool in_hidden = false;
  for (std::size_t i = line_begin; i < line_end; ++i) {
    const char c = text[i];
    // One star per character, not per byte, so the carets below still line up.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      in_hidden = hidden[i];
      out.text.push_back(in_hidden ? '*' : c);
      out.hides_secret = out.hides_secret || in_hidden;
    } else if (!in_hidden) {
      out.text.push_back(c);
    }
  }
  return out;
}

std::string hide_quoted_source(std::string_view message) {
  auto after = [&](std::size_t i, std::string_view word) {
    return i >= word.size() && message.substr(i - word.size(), word.size()) == word;
  };
  auto is_lead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  std::string out;
  out.reserve(message.size());
  std::size_t i = 0;
  while (i < message.size()) {
    const char c = message[i];
    const bool quotes_source = c == '\'' && (i == 0 || after(i, ": ") || after(i, "saw ") ||
                                             after(i, "sequence ") || after(i, "interpret "));
    if (quotes_source) {
      // The quoted text holds at least one character, which may itself be a quote.
      std::size_t close = message.find('\'', std::min(i + 2, message.size()));
      if (close == std::string_view::npos) close = message.size();
      out.push_back('\'');
      for (std::size_t k = i + 1; k < close; ++k) {
        if (is_lead(message[k])) out.push_back('*');
      }
      if (close < message.size()) out.push_back('\'');
      i = close + 1;
    } else if (after(i, "saw ") && c >= '0' && c <= '9') {
      while (i < message.size() && message[i] >= '0' && message[i] <= '9') {
        out.push_back('*');
        ++i;
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace kv

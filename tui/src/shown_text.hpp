#pragma once
// A text kept to be drawn on every frame (the status line, a popup's message) may carry a
// server's reply, and a reply can be megabytes. Such a text is kept to a bound no screen can show
// past, once, where it is set: the frames that draw it then cost what a short text costs. A
// longer text keeps its start and, whole at its end, the words the trader must read
// (must_read.hpp), the cut marked; the whole text goes to the diagnostic line then, once.
//
//   app.status_line = fmt::format("Buy error: {}", reply.error());  // bounded here
//   fit_must_read(app.status_line, room);                            // reads like a string

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kv {

// Bytes a shown text keeps: wider than any screen, even in characters of three bytes.
inline constexpr std::size_t kShownTextBound = 4096;

// Where a text is shown, which names it on the diagnostic line ("[status] ", "[popup] ").
enum class ShownAt : std::uint8_t { Status, Popup };

namespace detail {
// `text` bounded for showing; a text that was cut is written whole as "[status] {text}" or
// "[popup] {text}", unless it is the one last written for `at` (`last_hash`).
std::string bounded_shown_text(std::string_view text, ShownAt at, std::size_t& last_hash,
                               bool& cut);
}  // namespace detail

template <ShownAt At>
class ShownText {
 public:
  ShownText() = default;

  ShownText& operator=(std::string_view text) {
    text_ = detail::bounded_shown_text(text, At, logged_hash_, cut_);
    return *this;
  }
  ShownText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ShownText& operator=(const char* text) { return *this = std::string_view(text); }
  ShownText& operator=(std::string&& text) {
    if (text.size() > kShownTextBound) return *this = std::string_view(text);
    text_ = std::move(text);
    cut_ = false;
    return *this;
  }
  // A text shown elsewhere is already bounded, and was written whole when it was cut.
  template <ShownAt Other>
  ShownText& operator=(const ShownText<Other>& other) {
    text_ = other.str();
    cut_ = other.cut();
    return *this;
  }
  ShownText& operator+=(std::string_view more) { return *this = text_ + std::string(more); }

  void clear() {
    text_.clear();
    cut_ = false;
  }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT: reads as the text it holds
  operator std::string_view() const { return text_; }     // NOLINT
  // Whether the text set was longer than the bound: what is held is its shortened form, and the
  // whole one was written to the diagnostic line.
  bool cut() const { return cut_; }

  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  std::size_t find(std::string_view part, std::size_t from = 0) const {
    return text_.find(part, from);
  }
  bool starts_with(std::string_view part) const { return text_.starts_with(part); }
  bool ends_with(std::string_view part) const { return text_.ends_with(part); }

  friend bool operator==(const ShownText& a, const ShownText& b) { return a.text_ == b.text_; }
  friend bool operator==(const ShownText& a, std::string_view b) { return a.text_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const ShownText& t) { return out << t.text_; }
  friend std::string_view format_as(const ShownText& t) { return t.text_; }

 private:
  std::string text_;
  std::size_t logged_hash_ = 0;
  bool cut_ = false;
};

using StatusText = ShownText<ShownAt::Status>;
using PopupText = ShownText<ShownAt::Popup>;

}  // namespace kv

#pragma once
// A text kept to be drawn on every frame (the status line, a popup's message) may carry a
// server's reply, and a reply can be megabytes. Such a text is kept to a bound no screen can show
// past, once, where it is set: the frames that draw it then cost what a short text costs. A
// longer text keeps its start and, whole at its end, the words the trader must read
// (must_read.hpp), the cut marked; the whole text goes to the diagnostic line then, once. Its
// width and its form fitted to a room are kept until it changes, so a frame that draws it again
// does not measure it again.
//
//   app.status_line = fmt::format("Buy error: {}", reply.error());  // bounded here
//   app.status_line.fitted(room);                                    // fit_must_read, kept

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "must_read.hpp"
#include "toolkit/text.hpp"

namespace kv {

// Bytes a shown text keeps: wider than any screen, even in characters of three bytes.
inline constexpr std::size_t kShownTextBound = 4096;

// Where a text is shown, which names it on the diagnostic line ("[status] ", "[popup] ").
enum class ShownAt : std::uint8_t { Status, Popup };

namespace detail {
// `text` bounded for showing (`cut` when it was longer); a text that was cut is written whole as
// "[status] {text}" or "[popup] {text}", unless it is the one set last (`last_hash`, zero after a
// text that was not cut).
std::string bounded_shown_text(std::string_view text, ShownAt at, std::size_t& last_hash,
                               bool& cut);
}  // namespace detail

template <ShownAt At>
class ShownText {
 public:
  ShownText() = default;

  ShownText& operator=(std::string_view text) {
    text_ = detail::bounded_shown_text(text, At, logged_hash_, cut_);
    forget_measures();
    return *this;
  }
  ShownText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ShownText& operator=(const char* text) { return *this = std::string_view(text); }
  ShownText& operator=(std::string&& text) {
    if (text.size() > kShownTextBound) return *this = std::string_view(text);
    text_ = std::move(text);
    cut_ = false;
    logged_hash_ = 0;
    forget_measures();
    return *this;
  }
  // A text shown elsewhere is already bounded, and was written whole when it was cut.
  template <ShownAt Other>
  ShownText& operator=(const ShownText<Other>& other) {
    text_ = other.str();
    cut_ = other.cut();
    forget_measures();
    return *this;
  }
  ShownText& operator+=(std::string_view more) { return *this = text_ + std::string(more); }

  void clear() {
    text_.clear();
    cut_ = false;
    logged_hash_ = 0;
    forget_measures();
  }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT: reads as the text it holds
  operator std::string_view() const { return text_; }    // NOLINT
  // Whether the text set was longer than the bound: what is held is its shortened form, and the
  // whole one was written to the diagnostic line.
  bool cut() const { return cut_; }

  // Columns the text takes (ui::text_width).
  std::size_t columns() const {
    if (!columns_) columns_ = ui::text_width(text_);
    return *columns_;
  }
  // The text in at most `width` columns, as fit_must_read shortens it.
  const std::string& fitted(std::size_t width) const {
    if (!fitted_ || fitted_->first != width) fitted_.emplace(width, fit_must_read(text_, width));
    return fitted_->second;
  }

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
  void forget_measures() {
    columns_.reset();
    fitted_.reset();
  }

  std::string text_;
  std::size_t logged_hash_ = 0;
  bool cut_ = false;
  mutable std::optional<std::size_t> columns_;
  mutable std::optional<std::pair<std::size_t, std::string>> fitted_;
};

using StatusText = ShownText<ShownAt::Status>;
using PopupText = ShownText<ShownAt::Popup>;

}  // namespace kv

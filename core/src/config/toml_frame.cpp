#include "config/toml_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "config/toml_secrets.hpp"

namespace kv {
namespace {

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> toml_line_span(std::string_view text,
                                                                  std::uint32_t line) {
  std::size_t begin = 0;
  for (std::uint32_t n = 1; n < line; ++n) {
    auto nl = text.find('\n', begin);
    if (nl == std::string_view::npos) return std::nullopt;
    begin = nl + 1;
  }
  std::size_t end = std::min(text.find('\n', begin), text.size());
  if (end > begin && text[end - 1] == '\r') --end;
  return std::pair{begin, end};
}

std::string frame_toml_error(std::string_view text, std::string_view message, std::uint32_t line,
                             std::uint32_t column, std::uint32_t end_line, std::uint32_t end_column,
                             bool from_reader) {
  if (line == 0) line = 1;
  if (column == 0) column = 1;
  // The shown line must never carry the trader's password (the settings file may still hold it
  // until start-up moves it into the credential store), nor may the message quote a piece of it.
  const auto span = toml_line_span(text, line);
  ShownLine shown = span ? hide_toml_secrets(text, span->first, span->second) : ShownLine{};
  std::string_view source_line = span ? text.substr(span->first, span->second - span->first) : "";
  std::size_t line_chars = char_count(source_line);

  std::size_t carets = 1;
  if (end_line == line && end_column > column) {
    carets = end_column - column;
  } else if (end_line > line && line_chars + 1 > column) {
    carets = line_chars + 1 - column;
  }
  // Never underline past the end of the line (but always at least one caret).
  if (column <= line_chars) carets = std::min<std::size_t>(carets, line_chars + 1 - column);
  carets = std::max<std::size_t>(carets, 1);

  std::string number = std::to_string(line);
  std::string gutter(number.size() + 1, ' ');
  return fmt::format(
      "TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", line, column, gutter,
      number, shown.text, gutter, std::string(column, ' '), std::string(carets, '^'),
      from_reader && shown.hides_secret ? hide_quoted_source(message) : std::string(message));
}

}  // namespace kv

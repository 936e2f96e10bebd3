#include "config/toml_frame.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kv {
namespace {

std::string_view nth_line(std::string_view text, std::uint32_t line) {
  for (std::uint32_t n = 1; n < line; ++n) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The shown line must never carry the trader's password (the settings file may still hold it
// until start-up moves it into the credential store): on a line whose key names a password,
// every character of the value becomes '*', one for one, so the carets still line up.
std::string shown_line(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || line.substr(0, eq).find("password") == std::string_view::npos)
    return std::string(line);
  std::size_t value = eq + 1;
  while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
  std::string out(line.substr(0, value));
  for (std::size_t i = value; i < line.size(); ++i) {
    // One star per character, not per byte.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) out.push_back('*');
  }
  return out;
}

}  // namespace

std::string frame_toml_error(std::string_view text, std::string_view message, std::uint32_t line,
                             std::uint32_t column, std::uint32_t end_line,
                             std::uint32_t end_column) {
  if (line == 0) line = 1;
  if (column == 0) column = 1;
  std::string_view source_line = nth_line(text, line);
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
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", line,
                     column, gutter, number, shown_line(source_line), gutter,
                     std::string(column, ' '), std::string(carets, '^'), message);
}

}  // namespace kv

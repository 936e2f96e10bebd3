#pragma once
// The framed message of a refused settings text: the place in the file, the offending line with
// carets under the fault, then the message. Every line ends with a line break.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

// Byte offsets [begin, end) of the 1-based line `line` of `text`, without its line break (and a
// CR before it); none past the text's end.
std::optional<std::pair<std::size_t, std::size_t>> toml_line_span(std::string_view text,
                                                                  std::uint32_t line);

// Lines and columns are counted from 1, columns in characters; the end is exclusive. A fault that
// runs past its first line is underlined to the end of that line.
// `from_reader` marks a message of the TOML reader itself, which may quote bits of the text: on
// a line that shows a password those are hidden too.
std::string frame_toml_error(std::string_view text, std::string_view message, std::uint32_t line,
                             std::uint32_t column, std::uint32_t end_line, std::uint32_t end_column,
                             bool from_reader = false);

}  // namespace kv

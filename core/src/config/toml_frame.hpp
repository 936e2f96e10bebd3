#pragma once
// The framed message of a refused settings text: the place in the file, the offending line with
// carets under the fault, then the message. Every line ends with a line break.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Lines and columns are counted from 1, columns in characters; the end is exclusive. A fault that
// runs past its first line is underlined to the end of that line.
// `from_reader` marks a message of the TOML reader itself, which may quote bits of the text: on
// a line that shows a password those are hidden too.
std::string frame_toml_error(std::string_view text, std::string_view message, std::uint32_t line,
                             std::uint32_t column, std::uint32_t end_line, std::uint32_t end_column,
                             bool from_reader = false);

}  // namespace kv

#pragma once
// Diagnostic lines on standard error: each line is written whole, under one process-wide lock, so
// lines from different threads never interleave.

#include <string_view>

namespace kv {

// Writes `line` followed by a newline (unless it already ends with one).
void diag_line(std::string_view line);

}  // namespace kv

#pragma once
// The optional debug-log file: a process-wide sink of whole lines, written only while a file is
// open, whatever KVTRADER_DEBUG says. The terminal application opens it; any thread may write.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace kv {

// Makes `fd` (an open descriptor for appending, or -1 for none) the sink, closing the one before.
void debug_log_replace(int fd);

bool debug_log_is_open();

// Appends `line` as one line, as standard error gets it (util/diag.hpp: diag_line_text): control
// characters inside it escaped, its own newline at the end (callers end it with "\n"; one is
// added when missing). A failed write is ignored.
void debug_log_write(std::string_view line);

template <class... Args>
void debug_log(fmt::format_string<Args...> fmt, Args&&... args) {
  if (!debug_log_is_open()) return;
  debug_log_write(fmt::format(fmt, std::forward<Args>(args)...));
}

}  // namespace kv

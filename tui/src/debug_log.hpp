#pragma once
// The optional debug-log file: a process-wide sink that the UI thread appends whole lines to.
// Lines are written only while a file is open, whatever KVTRADER_DEBUG says.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kv {

// "~/" at the start is replaced by $HOME (or "."). Missing parent folders are created. When the
// file cannot be opened, the previously opened file (if any) stays in use.
void open_debug_log(const std::string& path);

bool debug_log_is_open();

// Appends `line` as given (callers end it with "\n"); a failed write is ignored.
void debug_log_write(std::string_view line);

template <class... Args>
void debug_log(fmt::format_string<Args...> fmt, Args&&... args) {
  if (!debug_log_is_open()) return;
  debug_log_write(fmt::format(fmt, std::forward<Args>(args)...));
}

// The path `open_debug_log` would open, after "~/" expansion (exposed for tests).
std::string expand_debug_log_path(const std::string& path);

}  // namespace kv

#pragma once
// Opening the debug-log file named by the command line or the settings; the sink itself and
// debug_log() are in util/debug_log.hpp.

#include <string>

#include "util/debug_log.hpp"

namespace kv {

// "~/" at the start is replaced by $HOME (or "."). Missing parent folders are created. When the
// file cannot be opened, the previously opened file (if any) stays in use.
void open_debug_log(const std::string& path);

// The path `open_debug_log` would open, after "~/" expansion (exposed for tests).
std::string expand_debug_log_path(const std::string& path);

}  // namespace kv

#pragma once
// The command line of kvtrader-tui: two optional text options and the standard help/version flags.

#include <optional>
#include <string>
#include <variant>

namespace kv {

inline constexpr const char* kAppName = "kvtrader-tui";
inline constexpr const char* kAppAbout = "Kelvara Trader TUI";
inline constexpr const char* kVersionText = KV_VERSION_TEXT;

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> debug_log;
};

// Parsing either yields the options or the exit status the process must end with (help and
// version print to stdout and give 0; usage errors print to stderr and give 2).
struct CliExit {
  int status = 0;
};

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv);

}  // namespace kv

#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <string_view>
#include <vector>

namespace kv {
namespace {

// The parser refuses "--opt=" as a missing value, yet an explicitly empty value is meaningful
// (an empty --debug-log opens no file), so such an element becomes "--opt" followed by "".
std::vector<std::string> split_empty_assignments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      for (; i < argc; ++i) out.emplace_back(argv[i]);
      break;
    }
    if (arg == "--config=" || arg == "--debug-log=") {
      out.emplace_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.emplace_back(arg);
    }
  }
  return out;
}

}  // namespace

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
  CLI::App app{kAppAbout, kAppName};
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", std::string(kAppName) + " " + kVersionText, "Print version");

  std::string config;
  std::string debug_log;
  CLI::Option* config_opt =
      app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
  CLI::Option* debug_opt =
      app.add_option("--debug-log", debug_log,
                     "Write debug logs to this file (overrides config tui.debug_log)")
          ->type_name("DEBUG_LOG");

  std::vector<std::string> args = split_empty_assignments(argc, argv);
  // CLI11 consumes a vector from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return CliExit{rc == 0 ? 0 : 2};
  }

  Cli cli;
  if (config_opt->count() > 0) cli.config = config;
  if (debug_opt->count() > 0) cli.debug_log = debug_log;
  return cli;
}

}  // namespace kv

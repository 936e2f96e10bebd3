#pragma once
// Start-up steps between the command line and the main loop.

#include <functional>
#include <string>

#include "cli.hpp"
#include "config/config.hpp"
#include "model/error.hpp"
#include "run_app.hpp"

namespace kv {

struct LoadedConfig {
  Config config;
  std::string path;  // the file it was read from
};

// The --config path, else the default settings path; then reads and parses the file. Every
// failure is a CoreError::Config with the text start-up prints.
Result<LoadedConfig> load_startup_config(const Cli& cli);

// Takes username and password out of `config`; when both were set and non-empty they go to the
// credential store and, only if that worked, the settings file at `path` is rewritten without
// them. Both outcomes are ignored.
void migrate_credentials(Config& config, const std::string& path);

// Runs `body`; an exception escaping it becomes the error text. Unwinding releases the terminal, so
// a fault on the UI thread ends as a "TUI error" line instead of an abort in raw mode.
TuiResult catch_ui_failure(const std::function<TuiResult()>& body);

// The whole program after the process set-up: returns the exit status.
int app_main(int argc, const char* const* argv);

}  // namespace kv

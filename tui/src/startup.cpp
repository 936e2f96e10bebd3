/*
 * Loads the settings file, moves a login stored in it to the credentials store, opens an optional
 * debug log, runs the full-screen app and turns the outcome into an exit status. `app_main` keeps
 * this order: parse the command line, load the config (printing the error and returning 1 on
 * failure), migrate credentials, open the debug log, build the App, run it under
 * `catch_ui_failure`, then flush the order logs after the terminal is restored. Config text and
 * credentials are wiped once they are no longer needed.
 */
#include "startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "app.hpp"
#include "config/config.hpp"
#include "config/credentials.hpp"
#include "config/secret_wipe.hpp"
#include "config_form.hpp"
#include "debug_log.hpp"
#include "order_log_exit.hpp"
#include "run_app.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

// Reads the whole file in 64 KiB chunks and rejects text that is not valid UTF-8.
Result<std::string> read_settings_text(const std::string& path) {
  struct stat st {};
  // Any stat failure, a permission error included, is reported as "not found" with the copy hint.
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(CoreError::Config(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", path, path)));
  }
  auto read_failure = [&](int err) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to read {}: {}", path, std::strerror(err))));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failure(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return read_failure(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The file may still hold the login until it is migrated: leave no copy on the stack.
  explicit_bzero(buf, sizeof buf);
  if (!utf8_valid(text)) {
    return std::unexpected(CoreError::Config(
        fmt::format("Failed to read {}: stream did not contain valid UTF-8", path)));
  }
  return text;
}

}  // namespace

Result<LoadedConfig> load_startup_config(const Cli& cli) {
  // An explicit --config path wins; otherwise the default path is used, and its failure is
  // returned as is.
  std::string path;
  if (cli.config) {
    path = *cli.config;
  } else {
    Result<std::string> def = config_path();
    if (!def) return std::unexpected(def.error());
    path = *def;
  }
  Result<std::string> text = read_settings_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = config_from_toml_text(*text);
  // The text is wiped before the parse result is checked, so both the success and failure paths
  // clear it.
  wipe_secret(*text);  // may hold the password until migration moves it to the keyring
  if (!parsed) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to parse {}: {}", path, parsed.error())));
  }
  return LoadedConfig{std::move(*parsed), std::move(path)};
}

void migrate_credentials(Config& config, const std::string& path) {
  // Both fields are taken out of the config, so a later save_config writes the file without them.
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  // Only a complete, non-empty pair is moved, and the config is rewritten only after the
  // credentials are stored; otherwise the file is left as it was.
  if (username && password && !username->empty() && !password->empty()) {
    if (save_credentials(*username, *password)) (void)save_config(config, path);
  }
  if (username) wipe_secret(*username);
  if (password) wipe_secret(*password);
}

// Turns any exception from the UI into an error result, so app_main can still print it and flush
// the order logs.
TuiResult catch_ui_failure(const std::function<TuiResult()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unexpected failure"));
  }
}

int app_main(int argc, const char* const* argv) {
  auto parsed = parse_cli(argc, argv);
  // A CliExit result ends the program with its status before any config is read.
  if (const auto* exit = std::get_if<CliExit>(&parsed)) return exit->status;
  const Cli& cli = std::get<Cli>(parsed);

  Result<LoadedConfig> loaded = load_startup_config(cli);
  if (!loaded) {
    std::fputs(fmt::format("Config error: {}\n", loaded.error().to_string()).c_str(), stderr);
    return 1;
  }
  migrate_credentials(loaded->config, loaded->path);

  // A debug log named on the command line takes precedence over the one in the config.
  if (cli.debug_log) {
    open_debug_log(*cli.debug_log);
  } else if (loaded->config.tui.debug_log) {
    open_debug_log(*loaded->config.tui.debug_log);
  }

  ConfigForm form = config_form_from_config(loaded->config);
  App app = make_app(std::move(loaded->config), std::move(form), std::move(loaded->path));
  TuiResult ran = catch_ui_failure([&] { return run_app(app); });
  if (!ran) std::fputs(fmt::format("TUI error: {}\n", ran.error()).c_str(), stderr);
  // The terminal is back: what the trader saw and is still queued for the log gets written.
  (void)finish_order_logs(order_log_exit_bound());
  // Exit status 1 for a UI failure, 0 otherwise.
  return ran ? 0 : 1;
}

}  // namespace kv

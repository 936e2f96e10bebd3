#pragma once
// The settings record: everything the trader configures in config.toml. A plain value; every owner
// (the application, each connect attempt) keeps its own copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"

namespace kv {

enum class BrokerType { Dxtrade, Ibkr };

// "dxtrade" or "ibkr", as written in the settings file.
const char* broker_type_text(BrokerType type);

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Only read so that start-up can move them into the credential store; never written back.
  std::optional<std::string> username;
  std::optional<std::string> password;

  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;

  bool operator==(const HotkeyBinding&) const = default;
};

// The six bindings used when the settings file has no `hotkeys` key at all.
std::vector<HotkeyBinding> default_hotkeys();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;

  bool operator==(const Config&) const = default;
};

// Reads the text of a settings file. The error is the complete refusal text (framed with the
// place in the file where one is known), every line ending in a line break.
std::expected<Config, std::string> config_from_toml_text(std::string_view text);

// The settings file's text in its fixed layout (never with username or password). Fails only for
// a refresh_ms beyond the largest TOML integer.
std::expected<std::string, std::string> config_to_toml(const Config& config);

// The default settings file, "kvtrader/config.toml" under the settings folder: $APPDATA when
// set, else $XDG_CONFIG_HOME, else $HOME/.config. Reads the environment at every call.
Result<std::string> config_path();

// Writes the whole Config to `path` (empty: the default path), replacing the file atomically so a
// failure never leaves it truncated.
Result<void> save_config(const Config& config, std::string_view path = {});

}  // namespace kv

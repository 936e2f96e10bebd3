#pragma once
// The settings record: everything the trader configures in config.toml. A plain value; every owner
// (the application, each connect attempt) keeps its own copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace kv

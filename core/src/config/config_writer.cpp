// Our own TOML emitter for the settings file: fixed key order and layout, so a saved file always
// looks the same and reads back to the same Config.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "util/float_text.hpp"
#include "util/json_writer.hpp"

namespace kv {
namespace {

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

std::string toml_string(std::string_view text) {
  bool basic_ok = true;
  bool literal_ok = true;
  for (unsigned char c : text) {
    if (is_control(c)) basic_ok = literal_ok = false;
    if (c == '"' || c == '\\') basic_ok = false;
    if (c == '\'') literal_ok = false;
  }
  if (basic_ok || literal_ok) {
    const char quote = basic_ok ? '"' : '\'';
    std::string out(1, quote);
    out += text;
    out += quote;
    return out;
  }

  std::string out = "\"";
  for (unsigned char c : text) append_escaped_char(out, c, is_control(c), "0123456789ABCDEF");
  out += '"';
  return out;
}

// Shortest round-trip digits in plain notation; a whole number keeps a ".0" so it reads back as
// a float. The TOML reader refuses numbers of more than about 120 characters, so values that
// would run that long (1e300, 1e-300) take the exponent form, still with a fraction.
std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  constexpr std::size_t kLongestPlain = 64;
  std::string plain = plain_float_text(value);
  if (plain.size() <= kLongestPlain) return plain;
  std::string text = exponent_float_text(value, /*plus_sign=*/true);
  if (text.find('.') == std::string::npos) text.insert(text.find('e'), ".0");
  return text;
}

class Emitter {
 public:
  void entry(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += " = ";
    out_ += value;
    out_ += '\n';
  }
  void header(std::string_view name) {
    if (!out_.empty()) out_ += '\n';
    out_ += name;
    out_ += '\n';
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::expected<std::string, std::string> config_to_toml(const Config& config) {
  if (config.tui.refresh_ms >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected("refresh_ms " + std::to_string(config.tui.refresh_ms) +
                           " is larger than the largest TOML integer");
  }
  Emitter e;
  if (config.hotkeys.empty()) e.entry("hotkeys", "[]");
  if (config.theme) e.entry("theme", toml_string(*config.theme));

  const BrokerConfig& b = config.broker;
  e.header("[broker]");
  e.entry("broker_type", toml_string(broker_type_text(b.broker_type)));
  e.entry("base_url", toml_string(b.base_url));
  if (b.gateway_address) e.entry("gateway_address", toml_string(*b.gateway_address));
  if (b.client_id) e.entry("client_id", std::to_string(*b.client_id));
  // username and password are never written: the login lives in the credential store.

  e.header("[account]");
  if (config.account.id) e.entry("id", toml_string(*config.account.id));
  e.entry("allow_live", config.account.allow_live ? "true" : "false");

  e.header("[tui]");
  e.entry("refresh_ms", std::to_string(config.tui.refresh_ms));
  if (config.tui.debug_log) e.entry("debug_log", toml_string(*config.tui.debug_log));

  for (const HotkeyBinding& h : config.hotkeys) {
    e.header("[[hotkeys]]");
    e.entry("key", toml_string(h.key));
    e.entry("action", toml_string(h.action));
    if (h.quantity) e.entry("quantity", toml_float(*h.quantity));
    if (h.price_offset) e.entry("price_offset", toml_float(*h.price_offset));
  }
  return e.take();
}

}  // namespace kv

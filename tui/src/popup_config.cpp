#include "popup_config.hpp"

#include <fmt/format.h>

#include <string>

#include "config/credentials.hpp"
#include "config/secret_wipe.hpp"
#include "debug_log.hpp"
#include "popup_text.hpp"

namespace kv {
namespace {

// The text field behind a form index; none for the toggles (0 and 7).
std::string* text_field(ConfigForm& form) {
  switch (form.field) {
    case 1:
      return &form.url;
    case 2:
      return &form.username;
    case 3:
      return &form.password;
    case 4:
      return &form.gateway;
    case 5:
      return &form.client_id;
    case 6:
      return &form.account;
    case 8:
      return &form.debug_log;
    default:
      return nullptr;
  }
}

void type_char(ConfigForm& form, char32_t c) {
  std::string* text = text_field(form);
  if (!text) {
    if (c == U' ') toggle_config_field(form);
    return;
  }
  if (form.field == 5 && !(c >= U'0' && c <= U'9')) return;
  (void)append_typed_char(*text, c);
}

}  // namespace

void toggle_config_field(ConfigForm& form) {
  if (form.field == 0) {
    form.broker_type = form.broker_type == FormBrokerType::DxTrade ? FormBrokerType::Ibkr
                                                                   : FormBrokerType::DxTrade;
  } else if (form.field == 7) {
    form.allow_live = !form.allow_live;
  }
}

std::uint8_t next_config_field(std::uint8_t field, FormBrokerType type, bool backward) {
  const bool ibkr = type == FormBrokerType::Ibkr;
  if (backward) {
    switch (field) {
      case 0:
        return 8;
      case 4:
        return 0;
      case 6:
        return ibkr ? 5 : 3;
      default:
        return static_cast<std::uint8_t>(field - 1);
    }
  }
  switch (field) {
    case 0:
      return ibkr ? 4 : 1;
    case 3:
      return 6;
    case 8:
      return 0;
    default:
      return static_cast<std::uint8_t>(field + 1);
  }
}

void handle_configuration_key(App& app, const ui::KeyEvent& key) {
  ConfigForm& form = app.config_form;
  switch (key.code) {
    case ui::KeyCode::Esc:
      // The next opening rebuilds the form from the store, so the typed password need not linger.
      wipe_secret(form.password);
      app.mode = Mode::Main;
      return;
    case ui::KeyCode::Enter:
      save_config_form(app);
      return;
    case ui::KeyCode::Tab:
    case ui::KeyCode::BackTab:  // how terminals send Shift+Tab
      form.field = next_config_field(
          form.field, form.broker_type,
          key.code == ui::KeyCode::BackTab || ui::has(key.modifiers, ui::Modifiers::Shift));
      form.message.clear();
      return;
    case ui::KeyCode::Backspace:
      if (std::string* text = text_field(form)) pop_char(*text);
      return;
    case ui::KeyCode::Left:
    case ui::KeyCode::Right:
      toggle_config_field(form);
      return;
    case ui::KeyCode::Char:
      type_char(form, key.ch);
      return;
    default:
      return;
  }
}

void paste_into_configuration(ConfigForm& form, std::u32string_view text) {
  if (!text_field(form)) return;  // a pasted space must not flip a toggle
  for (char32_t c : text) type_char(form, c);
}

void save_config_form(App& app) {
  ConfigForm& form = app.config_form;
  const std::string url(trim(form.url));
  const std::string gateway(trim(form.gateway));
  const std::string client_id(trim(form.client_id));
  const std::string account(trim(form.account));

  Config& config = app.config;
  if (form.broker_type == FormBrokerType::Ibkr) {
    if (gateway.empty()) {
      form.message = "Gateway address is required";
      return;
    }
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = gateway;
    config.broker.client_id = parse_i32(client_id);
    config.broker.base_url.clear();
  } else {
    if (url.empty()) {
      form.message = "URL is required";
      return;
    }
    // The login goes first: a store that refuses it leaves the settings untouched.
    if (auto saved = save_credentials(form.username, form.password); !saved) {
      form.message = fmt::format("Keyring error: {}", saved.error().to_string());
      return;
    }
    config.broker.broker_type = BrokerType::Dxtrade;
    config.broker.base_url = url;
    config.broker.gateway_address.reset();
    config.broker.client_id.reset();
  }
  config.account.id = account.empty() ? std::nullopt : std::optional<std::string>(account);
  config.account.allow_live = form.allow_live;

  const std::string debug_log(trim(form.debug_log));
  if (debug_log.empty()) {
    // An open debug-log file stays open until the program ends.
    config.tui.debug_log.reset();
  } else {
    config.tui.debug_log = debug_log;
    open_debug_log(debug_log);
  }

  // Back into the file the settings came from: a --config file is never traded for the default.
  if (auto written = save_config(config, app.settings_path); !written) {
    form.message = fmt::format("Save error: {}", written.error().to_string());
    return;
  }
  wipe_secret(form.password);  // stored now; the next opening reads it back from the store
  app.mode = Mode::Main;
  app.status_line = app.connected() ? "Config saved — reconnect to apply" : "Config saved";
}

}  // namespace kv

#pragma once
// The Configuration popup: broker choice and connection settings, the account settings and the
// debug-log path. Enter stores the DXtrade login in the credential store and the rest in the
// settings and the settings file they were read from; the password never enters the settings.

#include <string_view>

#include "app.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// One key press while the popup is open.
void handle_configuration_key(App& app, const ui::KeyEvent& key);

// Pasted text into the focused text field, each character as if typed there (the client id keeps
// digits only); on a toggle, nothing. Never saves.
void paste_into_configuration(ConfigForm& form, std::u32string_view text);

// Flips the broker type (field 0) or allow_live (field 7); nothing elsewhere.
void toggle_config_field(ConfigForm& form);

// The field Tab (or Tab with Shift, `backward`) moves to from `field`: DXtrade skips the gateway
// fields, IBKR the login fields.
std::uint8_t next_config_field(std::uint8_t field, FormBrokerType type, bool backward);

// Enter: checks the form, saves the login (DXtrade), updates the settings, opens a new debug-log
// path at once and writes the settings file (App::settings_path); failures go to the form's
// message line.
void save_config_form(App& app);

}  // namespace kv

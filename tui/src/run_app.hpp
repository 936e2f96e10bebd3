#pragma once
// The full-screen main loop.

#include <expected>
#include <string>
#include <string_view>

#include "app.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// The text of the terminal failure that ended the loop.
using TuiResult = std::expected<void, std::string>;

// Sets up the terminal, runs turns until the user quits, and restores the terminal. A terminal
// failure restores the terminal as far as it can and is returned.
TuiResult run_app(App& app);

// Hands one key press to the handler of the current screen; true means quit.
bool dispatch_key(App& app, const ui::KeyEvent& key);

// Hands pasted text to the focused text field of the open popup, as typed characters under that
// field's rules; its control characters (line breaks, Tab, Esc) are dropped, never keys. A paste
// runs no command: on the main screen, in the account list and on a toggle it does nothing.
void dispatch_paste(App& app, std::u32string_view text);

}  // namespace kv

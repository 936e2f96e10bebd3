#pragma once
// The full-screen main loop.

#include <expected>
#include <string>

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

}  // namespace kv

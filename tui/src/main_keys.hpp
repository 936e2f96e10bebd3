#pragma once
// Keys of the main screen.

#include "app.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// Handles one key press on the main screen; true means quit.
bool handle_main_key(App& app, const ui::KeyEvent& key);

}  // namespace kv

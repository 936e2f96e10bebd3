#pragma once
// Keys of the main screen.

#include <cstddef>
#include <optional>

#include "app.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// Handles one key press on the main screen; true means quit. Up, Down, Tab, Esc and the letters
// a b c d j k q r s x are commands whatever the modifiers; every other key goes to the hotkeys.
bool handle_main_key(App& app, const ui::KeyEvent& key);

// The row Up / Down select among `rows` rows, wrapping at both ends; nothing selected counts as
// row 0. None for an empty table.
std::optional<std::size_t> row_above(std::optional<std::size_t> selected, std::size_t rows);
std::optional<std::size_t> row_below(std::optional<std::size_t> selected, std::size_t rows);

}  // namespace kv

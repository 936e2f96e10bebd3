#pragma once
// The selection of each table stays on the row the trader chose: on its order (by order key) or
// its position (by symbol and position code), whichever row number that has become after rows
// were added or removed above it. When the chosen row has left the table, or was chosen while
// another account was shown, nothing is selected: the row now at its place was never the
// trader's choice. A selection set without choosing keeps its row number, pulled back inside a
// shortened list (or cleared with an emptied one).

#include <cstddef>
#include <optional>

#include "app.hpp"

namespace kv {

// Selects `index` in the table `table` (none: nothing) and takes the row there as the chosen one.
// Key handlers select through this, against the rows the trader saw.
void choose_row(App& app, Focus table, std::optional<std::size_t> index);

// Once per turn, after the lists changed: each selection moves to its chosen row's new place; a
// chosen row no longer listed, or one chosen while another account was shown, leaves nothing
// selected; a selection set without choose_row keeps its index, pulled back inside the list, and
// the row there becomes the chosen one.
void keep_chosen_rows(App& app);

// The highlighted position row only: none when nothing is highlighted or the row is not listed.
const Position* selected_position(const App& app);

}  // namespace kv

#pragma once
// Keys of the main screen.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// DXtrade has no positions or open-orders request (its fetches answer empty lists): its lists come
// only from the push channel.
bool lists_come_by_push(const Broker& broker);

// `account`'s positions and open orders, fetched under one time limit (a slow positions reply
// leaves the open orders the rest), as events into `out`. The orders reply may hold every account
// of the login: each order is logged under its own account, and only `account`'s (an order naming
// none counts as its) go into the event. The first failed fetch ends it with its error, what came
// before it already in `out`.
Result<void> fetch_account_lists(const App& app, const Broker& broker, const std::string& account,
                                 std::vector<BrokerEvent>& out);

}  // namespace kv

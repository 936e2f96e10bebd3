#pragma once
// The Switch Account popup: the connection's accounts, one of which Enter makes current. A live
// account can be chosen only when the settings allow live trading.

#include "app.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// One key press while the popup is open (modifiers are not looked at).
void handle_switch_account_key(App& app, const ui::KeyEvent& key);

// Enter: switches to the highlighted account, empties the order table and asks for today's order
// history (IBKR, which keeps none: fetches the account's positions and open orders, shown once
// the switch is confirmed); a live account without allow_live is refused with the popup left
// open.
void switch_selected_account(App& app);

}  // namespace kv

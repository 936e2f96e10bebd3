#pragma once
// The Order Entry popup: one order typed into a form and sent with Enter. The popup stays open
// after a send so several orders can go in a row.

#include <string_view>

#include "app.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// Keys b and s: opens the popup on a fresh form for `side`, prefilled with the symbol of the
// focused table's selected row (else the active symbol) and that symbol's quote price. Refused
// while not connected.
void open_order_entry(App& app, OrderSide side);

// Fills an empty price from the stored quote of the form's symbol: the ask for a buy, the bid for
// a sell, else the last price, and marks it as filled. Runs at opening and after each key but
// Esc, Enter and the keys pressed on the price field, so a quote that came meanwhile fills an
// empty price then.
void prefill_order_price(App& app);

// Flips the toggle under the focus (side, order type or time in force).
void toggle_order_field(OrderForm& form);

// One key press while the popup is open. A change of the symbol drops a price filled from the
// previous symbol's quote (to be filled again from the new one's); a typed price stays.
void handle_order_entry_key(App& app, const ui::KeyEvent& key);

// Pasted text into the focused text field, each character as if typed there (the quantity and
// the price keep digits and points only); on a toggle, nothing. Never sends.
void paste_into_order_entry(App& app, std::u32string_view text);

// Enter: checks the form and sends the order; the outcome goes to the form's message line. Nothing
// is sent while not connected or while an account switch awaits its confirmation.
void submit_order_form(App& app);

}  // namespace kv

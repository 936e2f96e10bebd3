# A hotkey places a limit order for the active symbol at the quote: "!" (the default Shift+!
# binding, limit_buy ×1) buys at the ask, Alt+1 (limit_sell ×1, offset 0.05) sells at the bid
# plus 0.05; the orders come back from the platform into the orders table.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init hotkey

start_fake_dxtrade
start_connected_tui

# Without an active symbol a hotkey only says so.
keys '!'
wait_for_text "No active symbol — navigate to a position or order first"

select_msft_row

# The quotes move about once a second, so the price is checked against the quote shown just
# before the key and the one shown with the result: the key used one of them.
quote_of() { screen_row 5 | sed -nE "s/.* $1 ([0-9]+\.[0-9]{2}) .*/\1/p"; }
status_price() { screen_row 39 | sed -nE "s/.* $1 MSFT ×1 @ ([0-9]+\.[0-9]{2}) → .*/\1/p"; }

ask_before="$(quote_of Ask)"
[ -n "$ask_before" ] || fail "no ask on: $(screen_row 5)"
keys '!'
wait_for_text " Buy MSFT ×1 @ "
ask_after="$(quote_of Ask)"
price="$(status_price Buy)"
[ -n "$price" ] || fail "status: $(screen_row 39)"
[ "$price" = "$ask_before" ] || [ "$price" = "$ask_after" ] ||
  fail "bought at $price, ask was $ask_before / $ask_after"
grep -qxF "hotkey limit_buy MSFT x1 @ $price" "$E2E_DIR/debug.log" || fail "no hotkey line"
# The platform pushes the order back; it shows as a working BUY with that limit.
wait_for_text "Orders (1)"
e2e_screen | grep -qE "^│MSFT +BUY +LIMIT +1\.0 +$price " || fail "no order row for the buy"

bid_before="$(quote_of Bid)"
# tmux sends M-1 as ESC and 1 at once, which reads as Alt+1.
keys M-1
wait_for_text " Sell MSFT ×1 @ "
bid_after="$(quote_of Bid)"
price="$(status_price Sell)"
plus() { awk -v p="$1" 'BEGIN { printf "%.2f", p + 0.05 }'; }
[ "$price" = "$(plus "$bid_before")" ] || [ "$price" = "$(plus "$bid_after")" ] ||
  fail "sold at $price, bid was $bid_before / $bid_after"
wait_for_text "Orders (2)"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

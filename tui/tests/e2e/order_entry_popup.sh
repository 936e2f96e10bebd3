# Order Entry against the fake DXtrade platform: b opens the popup, a typed symbol gets its quote,
# the price fills from the ask; the price cleared stays empty and Enter refuses it; a price typed
# instead is the one sent; Shift+Tab (back-tab) moves back; Enter sends a limit buy and the popup
# shows the reply and stays open; the order then comes back into the orders table. A price filled
# from MSFT's quote is dropped when the symbol becomes TSLA, which gets its own quote's price; a
# symbol without quotes gets none, and Enter sends nothing.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init order_entry
start_popup_session "--request-log $E2E_DIR/requests.txt"

keys c
wait_for_text "Connected to dxtrade" 30

keys b
wait_for_text "┌ Order Entry "
wait_for_text "type a symbol, then Tab to Qty"
keys a a p l
wait_for_text "Symbol AAPL▌"
keys Tab
wait_for_text "Ask 190."
keys 5
# The key press after the quote arrived filled the price with the ask.
wait_for_text "Qty 5▌"
e2e_screen | grep -qE 'Price 190\.[0-9]{2} ' || fail "price not filled from the ask"

# Cleared on its field, the price stays empty (quotes keep coming) and Enter refuses it.
keys Tab
wait_for_text "Price 190."
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace
wait_for_text "Price ▌"
keys Enter
wait_for_text "Enter valid price"
e2e_screen | grep -qF "Price ▌" || fail "price refilled after Enter"
# Typed anew it is the typed price, not digits after the quote.
keys 1 5 0
wait_for_text "Price 150▌"
# The terminal sends Shift+Tab as back-tab.
keys BTab
wait_for_text "Qty 5▌"
e2e_screen | grep -qF "Price 150 " || fail "price changed on leaving it"

keys Enter
wait_for_text "Sent: "
# Still open, form kept.
e2e_screen | grep -qF "Symbol AAPL " || fail "form cleared after sending"

keys Escape
sleep 0.3
wait_for_text "Orders (1)"
# Only the typed price went out.
e2e_screen | grep -qE 'AAPL +BUY +LIMIT +5\.0 +150\.00 ' || fail "order not sent at 150"
e2e_screen | grep -qF "┌ Order Entry " && fail "popup still shown after Esc"

# b on MSFT fills its ask (about 411); the symbol typed over it gets TSLA's (about 248).
sent_orders() { grep -c "^POST /api/orders/single" "$E2E_DIR/requests.txt"; }
select_msft_row
keys b
wait_for_text "Symbol MSFT "
wait_for_text "Price 41"
keys BTab
wait_for_text "Symbol MSFT▌"
keys BSpace BSpace BSpace BSpace
wait_for_text "Symbol ▌"
e2e_screen | grep -qF "Price 41" && fail "MSFT's price kept for another symbol"
keys t s l a Tab
wait_for_text "Qty ▌"
keys 2
wait_for_text "Qty 2▌"
e2e_screen | grep -qE 'Price 24[0-9]\.[0-9]{2} ' || fail "TSLA's price not from its own quote"
keys Enter
wait_for_text "Sent: "
keys Escape
sleep 0.3
wait_for_text "Orders (2)"
e2e_screen | grep -qE 'TSLA +BUY +LIMIT +2\.0 +24[0-9]\.[0-9]{2} ' || fail "TSLA order not at its own price"
[ "$(sent_orders)" = 2 ] || fail "orders sent: $(sent_orders)"

# A symbol the platform has no quote for: no price, and Enter sends nothing.
keys b
wait_for_text "Price 41"
keys BTab BSpace BSpace BSpace BSpace n v d a Tab 3
wait_for_text "Qty 3▌"
keys Enter
wait_for_text "Enter valid price"
e2e_screen | grep -qF "Symbol NVDA " || fail "symbol not kept: $(e2e_screen)"
sleep 0.5
[ "$(sent_orders)" = 2 ] || fail "an order went out without a price: $(sent_orders)"
keys Escape
sleep 0.3
quit_cleanly
echo PASS

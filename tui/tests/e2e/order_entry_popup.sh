# Order Entry against the fake DXtrade platform: b opens the popup, a typed symbol gets its quote,
# the price fills from the ask; the price cleared stays empty and Enter refuses it; a price typed
# instead is the one sent; Shift+Tab (back-tab) moves back; Enter sends a limit buy and the popup
# shows the reply and stays open; the order then comes back into the orders table.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init order_entry
start_popup_session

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
quit_cleanly
echo PASS

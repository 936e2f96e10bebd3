# Interactive Brokers orders that change after the screen first showed them: an order that was
# open at connect and is then cancelled from the orders table shows CANCELLED, and an order the
# gateway refuses (the demo gateway takes at most 10000 shares) shows REJECTED, and the status line
# gives the gateway's reason.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/ibkr.bash"
e2e_init ibkr-orders

start_fake_tws --account DU7654321
write_ibkr_config "$ADDRESS"
start_tui_without_keyring

place_buy() {  # what the screen says at last, quantity keys..., then the limit price 150.5
  local says="$1"
  shift
  keys b
  wait_for_text "Order Entry"
  keys "$@" Tab 1 5 0 . 5 Enter
  wait_for_text "$says"
}

# A working order, left open at the gateway across a reconnect.
keys c
wait_for_text "Connected to ibkr" 30
# The selected position makes AAPL the active symbol, which the Order Entry popup starts with.
keys j
wait_for_text "  AAPL  "
place_buy "Sent: Order " 5
keys Escape
wait_for_row "^│AAPL +BUY +LIMIT +5\.0 +150\.50 +-- +WORKING " "working order row"
keys d
wait_for_text " Disconnected"

# Now it comes in the connect's open-orders reply; its cancel is confirmed by a status message.
keys c
wait_for_text "Connected to ibkr" 30
wait_for_text "Orders (1)"
wait_for_row "^│AAPL +BUY +LIMIT +5\.0 +150\.50 +-- +WORKING " "snapshot order row"
keys Tab x
wait_for_text "Cancelling "
wait_for_row "^│AAPL +BUY +LIMIT +5\.0 +150\.50 +.* CANCELLED " "cancelled order row"

# Refused by the gateway after the screen said it was submitted: Order Entry says so too.
place_buy "rejected: Order rejected - reason:" 2 0 0 0 0
# Order Entry and the status line both, never "Sent" in the popup.
[ "$(e2e_screen | grep -c "rejected: Order rejected - reason:")" -ge 2 ] ||
  fail "the refusal is not in Order Entry: $(e2e_screen)"
keys Escape
wait_for_text "Orders (2)"
wait_for_row "^│AAPL +BUY +LIMIT +20000\.0 +150\.50 +.* REJECTED " "rejected order row"
# The status line says why, in the gateway's words.
wait_for_row " Order [0-9]+ rejected: Order rejected - reason:The demo account takes at most " \
  "rejection on the status line"
grep -qE "^\[ibkr\] order [0-9]+ rejected: TWS error 201: Order rejected - reason:" \
  "$E2E_DIR/stderr.txt" || fail "no rejection line on stderr"
grep -qE "^order [0-9]+ rejected: TWS error 201: Order rejected - reason:" "$E2E_DIR/debug.log" ||
  fail "no rejection line in the debug log: $(cat "$E2E_DIR/debug.log")"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

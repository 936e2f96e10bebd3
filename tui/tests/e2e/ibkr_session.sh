# Interactive Brokers end to end against the fake gateway program: c connects, the header shows the
# paper account, the positions table its position, the metrics come from the summary and the P&L
# stream; an order placed from the screen comes back into the orders table; d disconnects and
# every IBKR thread ends; a second c presents the next client id.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/ibkr.bash"
e2e_init ibkr

start_fake_tws --account DU7654321
write_ibkr_config "$ADDRESS" 31
start_tui_without_keyring

keys c
wait_for_text "Connected to ibkr" 30
header="$(screen_row 0)"
for part in ibkr DU7654321 PAPER CONNECTED; do
  case "$header" in *"$part"*) ;; *) fail "header without $part: $header" ;; esac
done
wait_for_text "Equity 100000.00"
wait_for_text "Margin 3756.25"
# Open P&L comes from the P&L stream's first update, not from the connect's snapshot.
wait_for_text "Open P&L 250.75"
e2e_screen | grep -E '^│AAPL +100\.0 +15025\.00 +150\.25 ' > /dev/null || fail "no AAPL position row"

grep -qxF "[ibkr] connecting to $ADDRESS with client_id=31" "$E2E_DIR/stderr.txt" ||
  fail "no connecting line"
grep -qxF "[ibkr] connected successfully (server_version=176)" "$E2E_DIR/stderr.txt" ||
  fail "no connected line"

# The gateway pushes no quotes, so a hotkey has no price for the active symbol (and r would not
# bring one: no advice to press it); an order goes in through the Order Entry popup, and the
# gateway's reply on the order stream fills the table.
keys j
wait_for_text "  AAPL  "
keys '!'
wait_for_text "No quote for AAPL"
status="$(screen_row 39)"
[[ "$status" != *"press r"* ]] || fail "advice to press r: $status"
# x closes no IBKR position: the position row offers no "x:close".
aapl_row="$(e2e_screen | grep -E '^│AAPL ')"
[ -n "$aapl_row" ] || fail "no AAPL position row"
[[ "$aapl_row" != *"x:close"* ]] || fail "x:close on an IBKR position: $aapl_row"
keys b
wait_for_text "Order Entry"
keys 5 Tab 1 5 0 . 5 Enter
wait_for_text "Sent: Order "
order_id="$(e2e_screen | sed -nE 's/.*Sent: Order ([0-9]+) submitted.*/\1/p' | head -1)"
[ -n "$order_id" ] || fail "no order id on screen"
keys Escape
wait_for_text "Orders (1)"
# The title can show while the closing popup still covers the row.
deadline=$((SECONDS + 5))
until e2e_screen | grep -qE "^│AAPL +BUY +LIMIT +5\.0 +150\.50 +-- +WORKING "; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no order row for the buy: $(e2e_screen)"
  sleep 0.1
done

keys d
wait_for_text " Disconnected"
deadline=$((SECONDS + 5))
for line in "[ibkr] disconnect: setting shutdown flag" \
  "[ibkr] disconnect: client dropped, subscriptions will unblock" \
  "[ibkr] position polling thread exited" "[ibkr] order stream thread exited" \
  "[ibkr] P&L stream thread exited"; do
  until grep -qxF "$line" "$E2E_DIR/stderr.txt"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "missing on stderr: $line"
    sleep 0.1
  done
done

# The second attempt of the process presents the next client id.
keys c
wait_for_text "Connected to ibkr" 30
grep -qxF "[ibkr] connecting to $ADDRESS with client_id=32" "$E2E_DIR/stderr.txt" ||
  fail "second attempt did not use client_id=32"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

# x cannot be taken back, so it acts only on a row the trader highlighted: right after the connect
# no row is, and x sends nothing and says how to choose one; after j (the second row, MSFT) x
# closes that position.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init select_before_x
start_popup_session "--request-log $E2E_DIR/requests.txt"
sent() { grep -cE "^(POST /api/orders/single|POST /api/positions/close|DELETE /api/orders/cancel)" \
  "$E2E_DIR/requests.txt"; }

connect_to_fake_platform
wait_for_text "navigate to a position or order"
keys x
wait_for_text "Select a row first (↑↓ or j/k)"
sleep 0.5
[ "$(sent)" = 0 ] || fail "sent without a highlighted row: $(cat "$E2E_DIR/requests.txt")"

select_msft_row
keys x
wait_for_text "Closing MSFT"
[ "$(sent)" = 1 ] || fail "requests: $(cat "$E2E_DIR/requests.txt")"
grep -qE "^POST /api/positions/close" "$E2E_DIR/requests.txt" ||
  fail "no close: $(cat "$E2E_DIR/requests.txt")"
quit_cleanly
echo PASS

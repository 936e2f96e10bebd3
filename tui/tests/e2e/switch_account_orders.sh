# The orders table follows the account it shows, against the fake DXtrade platform with two paper
# accounts whose switch is confirmed late, each account's orders pushed ahead of the confirmation:
# between a switch and its confirmation (the header still names the first account) the table stays
# empty, and a hotkey, x on a position and Enter in Order Entry send nothing and say to wait; after
# the header names the new account its table stays empty over many turns; switching back shows
# that account's order, pushed before the confirmation, once the confirmation comes.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init switch_orders
# The confirmation comes late, so the turns before it can be looked at.
start_popup_session "--paper-account PAPER-2 --switch-confirm-delay-ms 8000 --switch-orders-early \
  --request-log $E2E_DIR/requests.txt"
sent() { grep -cE "^(POST /api/orders/single|POST /api/positions/close|DELETE /api/orders/cancel)" \
  "$E2E_DIR/requests.txt"; }

connect_to_fake_platform
keys j
keys '!'
wait_for_text "Orders (1)"
[ "$(sent)" = 1 ] || fail "requests: $(cat "$E2E_DIR/requests.txt")"

# The popup opens on the current account's row: DEMO-PAPER-1 is the first, PAPER-2 the second.
keys a
wait_for_text "● DEMO-PAPER-1 · "
keys j
keys Enter
wait_for_text "Switching to PAPER-2"

# Until the confirmation every key that would send says to wait: x on the MSFT position, the
# hotkey, and Enter in Order Entry with a complete form.
WAIT="Switching to PAPER-2 — wait"
keys x
wait_for_text "$WAIT"
keys '!'
keys b
wait_for_text "┌ Order Entry "
wait_for_text "Price 41"
keys 1 Enter
wait_for_text "  $WAIT"
keys Escape
sleep 0.3
grep -qF "dxtrade   DEMO-PAPER-1  PAPER " <<<"$(screen_row 0)" ||
  fail "the switch was confirmed before the keys were tried: $(screen_row 0)"
[ "$(sent)" = 1 ] || fail "sent during the switch: $(cat "$E2E_DIR/requests.txt")"

before=0
deadline=$((SECONDS + 30))
while screen="$(e2e_screen)" && grep -qF "dxtrade   DEMO-PAPER-1  PAPER " <<<"$screen"; do
  grep -qF "Orders (0)" <<<"$screen" || fail "the first account's orders before the confirmation: $screen"
  before=$((before + 1))
  [ "$SECONDS" -lt "$deadline" ] || fail "the switch was never confirmed"
  sleep 0.1
done
[ "$before" -gt 0 ] || fail "no screen between the switch and its confirmation"
wait_for_text "dxtrade   PAPER-2  PAPER "
for _ in 1 2 3 4 5 6 7 8 9 10; do
  e2e_screen | grep -qF "Orders (0)" || fail "another account's orders shown: $(e2e_screen)"
  sleep 0.1
done

# Back to the first account: its order comes before the confirmation and shows after it.
keys a
wait_for_text "● PAPER-2 · "
keys k
keys Enter
wait_for_text "Switching to DEMO-PAPER-1"
sleep 1
e2e_screen | grep -qF "dxtrade   PAPER-2  PAPER " || fail "confirmed too early: $(screen_row 0)"
e2e_screen | grep -qF "Orders (0)" || fail "an order shown under the wrong account: $(e2e_screen)"
wait_for_text "dxtrade   DEMO-PAPER-1  PAPER " 30
wait_for_text "Orders (1)"
[ "$(sent)" = 1 ] || fail "requests: $(cat "$E2E_DIR/requests.txt")"
quit_cleanly
echo PASS

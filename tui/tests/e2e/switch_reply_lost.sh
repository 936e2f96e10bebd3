# A switch whose reply is lost but which took effect on the server: the switch call fails, the
# server's confirmation comes later and the screen shows the new account; from then on a hotkey
# order and x on that order go with the new account, so the order shows under it and its cancel
# names it.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init switch_lost
start_popup_session "--paper-account PAPER-2 --switch-confirm-delay-ms 1500 --lose-switch-reply \
  --request-log $E2E_DIR/requests.txt"

connect_to_fake_platform
select_msft_row

keys a
wait_for_text "● DEMO-PAPER-1 · "
keys j
keys Enter
wait_for_text "Switch error: "
grep -qF "dxtrade   DEMO-PAPER-1  PAPER " <<<"$(screen_row 0)" ||
  fail "confirmed before the failure showed: $(screen_row 0)"
wait_for_text "dxtrade   PAPER-2  PAPER " 30

# The order goes to PAPER-2: the fake books it there and pushes it under that account.
keys '!'
wait_for_text "Orders (1)"
keys Tab
wait_for_text "Orders (1) — Tab:switch"
keys x
wait_for_text "CANCELED"
grep -qE "^DELETE /api/orders/cancel\?accountId=PAPER-2&" "$E2E_DIR/requests.txt" ||
  fail "cancel not for PAPER-2: $(cat "$E2E_DIR/requests.txt")"
quit_cleanly
echo PASS

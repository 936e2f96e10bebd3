# A switch the broker confirms late, against the fake DXtrade platform: until 10 s after Enter the
# status line says to wait; then it says the switch is not confirmed and how to leave it (d, then
# c), and a hotkey still sends nothing; when the confirmation finally comes the status line says
# "Switched to PAPER-2" and the hotkey sends again.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init switch_unconfirmed
start_popup_session "--paper-account PAPER-2 --switch-confirm-delay-ms 14000 \
  --request-log $E2E_DIR/requests.txt"
sent() { grep -cE "^POST /api/orders/single" "$E2E_DIR/requests.txt"; }
OVERDUE="Switch to PAPER-2 not confirmed in 10 s — reconnect: d, then c"

connect_to_fake_platform
select_msft_row
keys a
wait_for_text "● DEMO-PAPER-1 · "
keys j
keys Enter
started=$SECONDS
wait_for_text "Switching to PAPER-2"

# The overdue text comes by itself, with no key pressed, about 10 s after Enter.
wait_for_text "$OVERDUE" 20
[ $((SECONDS - started)) -ge 9 ] || fail "overdue after $((SECONDS - started)) s"
grep -qF "dxtrade   DEMO-PAPER-1  PAPER " <<<"$(screen_row 0)" ||
  fail "confirmed before the overdue text: $(screen_row 0)"
keys '!'
sleep 0.5
wait_for_text "$OVERDUE"
[ "$(sent)" = 0 ] || fail "sent while the switch was unconfirmed: $(cat "$E2E_DIR/requests.txt")"

wait_for_text "dxtrade   PAPER-2  PAPER " 30
wait_for_text "Switched to PAPER-2"
keys '!'
wait_for_text "Orders (1)"
[ "$(sent)" = 1 ] || fail "requests: $(cat "$E2E_DIR/requests.txt")"
quit_cleanly
echo PASS

# The orders table follows the account it shows, against the fake DXtrade platform with two paper
# accounts: after a switch it stays empty over many turns, both while the platform has not yet
# confirmed the switch (the state still holds the first account and its order) and after the
# header names the new account; switching back brings that account's order again.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init switch_orders
# The confirmation comes late, so the turns before it can be looked at.
start_popup_session "--paper-account PAPER-2 --switch-confirm-delay-ms 4000"

connect_to_fake_platform
keys j
keys '!'
wait_for_text "Orders (1)"

# The popup opens on the current account's row: DEMO-PAPER-1 is the first, PAPER-2 the second.
keys a
wait_for_text "● DEMO-PAPER-1 · "
keys j
keys Enter
wait_for_text "Switching to PAPER-2"
before=0
deadline=$((SECONDS + 20))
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

keys a
wait_for_text "● PAPER-2 · "
keys k
keys Enter
wait_for_text "Switching to DEMO-PAPER-1"
wait_for_text "dxtrade   DEMO-PAPER-1  PAPER "
wait_for_text "Orders (1)"
quit_cleanly
echo PASS

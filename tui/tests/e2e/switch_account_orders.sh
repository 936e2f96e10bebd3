# The orders table follows the account it shows, against the fake DXtrade platform with two paper
# accounts: after a switch it stays empty over many turns (the first account's order never comes
# back from the state) and the header names the new account once the platform confirms the
# switch; switching back brings that account's order again.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init switch_orders
start_popup_session "--paper-account PAPER-2"

keys c
wait_for_text "Connected to dxtrade" 30
wait_for_text "Positions (2)"
keys j
keys '!'
wait_for_text "Orders (1)"

# The popup opens on the current account's row: DEMO-PAPER-1 is the first, PAPER-2 the second.
keys a
wait_for_text "● DEMO-PAPER-1 · "
keys j
keys Enter
wait_for_text "Switching to PAPER-2"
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

# Switch Account against the fake DXtrade platform with a paper and a live account: a lists both,
# Enter on the live one is blocked while allow_live is off and the popup stays open; Esc closes.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init switch_account
start_popup_session "--live-account LIVE-77"

keys c
wait_for_text "Connected to dxtrade" 30

keys a
wait_for_text "┌ Switch Account "
wait_for_text "● DEMO-PAPER-1 · "
wait_for_text "  LIVE-77 · LIVE-77 · LIVE"
keys j
keys Enter
wait_for_text "Blocked: LIVE-77 is a live account (enable allow_live to trade live)"
e2e_screen | grep -qF "┌ Switch Account " || fail "popup closed after a blocked switch"

keys Escape
sleep 0.3
wait_for_text "DEMO-PAPER-1  PAPER"
e2e_screen | grep -qF "┌ Switch Account " && fail "popup still shown after Esc"
quit_cleanly
echo PASS

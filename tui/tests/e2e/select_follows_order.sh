# The highlight stays on the order the trader chose: with the first order highlighted, a newer
# order placed by a hotkey comes in above it, and x cancels the highlighted order, not the new one.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init follow

start_fake_dxtrade
start_connected_tui

select_msft_row
keys '!'
wait_for_text "Orders (1)"

# The orders table's only row (5001) gets the highlight; a second buy (5002) sorts above it.
keys Tab
wait_for_text "Orders (1) — Tab:switch"
keys '!'
wait_for_text "Orders (2) — Tab:switch"

keys x
wait_for_text "Cancelling 5001"
# The platform pushes the cancel back: 5001's row turns CANCELED, 5002 is still working.
wait_for_text "CANCELED"
e2e_screen | grep -qE "^│MSFT +BUY +LIMIT +1\.0 .* WORKING " || fail "the newer order was touched"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

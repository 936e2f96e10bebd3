# Selecting a row makes its symbol the active one: the quote line follows the selection of the
# focused table, and the hotkey hints stand beside the quote.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init select

start_fake_dxtrade
start_connected_tui
wait_for_text "navigate to a position or order — that symbol becomes active for hotkeys"

quote_row() { screen_row 5; }

# The first Down lands on the second row (MSFT).
keys j
wait_for_text "  MSFT  Bid "
quote_row | grep -qE '^  MSFT  Bid [0-9]+\.[0-9]{2}  Ask [0-9]+\.[0-9]{2}  .*│  S-!:buy×1' ||
  fail "quote line: $(quote_row)"

keys Up
wait_for_text "  AAPL  Bid "
quote_row | grep -qE '^  AAPL  Bid ' || fail "quote line: $(quote_row)"
grep -qxF "active symbol → AAPL" "$E2E_DIR/debug.log" || fail "no active-symbol line for AAPL"

# Up wraps from the first row to the last.
keys k
wait_for_text "  MSFT  Bid "

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

# An order the platform takes but whose connection closes without a reply may have been placed:
# on an 80x24 screen the status line after a hotkey and Order Entry after Enter both keep the words
# that say so and where to look ("may have been placed", "check the orders table"); the whole text
# goes to the diagnostic file.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init unanswered_80x24
start_popup_session "--lose-order-reply --request-log $E2E_DIR/requests.txt"
t resize-window -t app -x 80 -y 24
[ "$(e2e_screen | wc -l)" = 24 ] || fail "not 24 rows: $(e2e_screen | wc -l)"

connect_to_fake_platform
select_msft_row
both_phrases() {
  local text="$1"
  grep -qF "may have been placed" <<<"$text" && grep -qF "check the orders table" <<<"$text"
}

# The hotkey: its status line is the last row.
keys '!'
deadline=$((SECONDS + 15))
until both_phrases "$(screen_row 23)"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "status line without the warning: $(screen_row 23)"
  sleep 0.1
done
grep -qF "Buy error: " <<<"$(screen_row 23)" || fail "status line: $(screen_row 23)"

# Order Entry: the message takes two rows, the warning on the second.
keys b
wait_for_text "┌ Order Entry "
wait_for_text "Price 41"
keys 1 Enter
wait_for_text "Error: HTTP error: Connection closed"
screen="$(e2e_screen)"
both_phrases "$screen" || fail "Order Entry without the warning: $screen"
grep -qF "the order may have been placed; check the orders table" <<<"$screen" ||
  fail "the warning is not on one row: $screen"
grep -qF "Symbol MSFT" <<<"$screen" || fail "the fields row is gone: $screen"
keys Escape
sleep 0.3

# Both orders went out once each; the whole texts are in the diagnostic file.
[ "$(grep -c "^POST /api/orders/single" "$E2E_DIR/requests.txt")" = 2 ] ||
  fail "requests: $(cat "$E2E_DIR/requests.txt")"
grep -qF "[status] Buy error: HTTP error: Connection closed without a reply — the order may have been placed; check the orders table before sending again" \
  "$E2E_DIR/stderr.txt" || fail "no whole status text: $(cat "$E2E_DIR/stderr.txt")"
quit_cleanly
echo PASS

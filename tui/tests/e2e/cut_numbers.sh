# At 80x24 the orders table's number columns are 5 to 7 cells: a limit of 12345.67 and a quantity
# of 2,500,000 typed into Order Entry show with the cut mark, never as a shorter number. A hotkey
# status too long for the bottom line ends with the mark before the version, and its whole text
# is written once to standard error as a "[status]" line.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init cut_numbers

start_fake_dxtrade
write_config "$E2E_DIR/config.toml" "$FAKE_URL" \
  'username = "demo"
password = "demo-password"'
cat >> "$E2E_DIR/config.toml" <<'TOML'

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 2500000.0
TOML
e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR' LANG=C.UTF-8 \
  '$TUI' --config '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'" 80 24
wait_for_text "press c to connect"
connect_to_fake_platform
select_msft_row

# Order Entry on MSFT opens on the quantity; the price is typed over the one filled in.
keys b
wait_for_text "┌ Order Entry "
keys 2 5 0 0 0 0 0
wait_for_text "Qty 2500000▌"
keys Tab
wait_for_text "▌"
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
wait_for_text "Price ▌"
keys 1 2 3 4 5 . 6 7
wait_for_text "Price 12345.67▌"
keys Enter
wait_for_text "Sent: "
keys Escape
sleep 0.3
wait_for_text "Orders (1)"

row="$(e2e_screen | grep -E '^│MSFT +BUY ')" || fail "no order row"
echo "$row" | grep -qE '^│MSFT +BUY +LIMIT +2500… +12345\.… ' || fail "order row: $row"
# No shorter number in place of the limit or the quantity.
if echo "$row" | grep -qE '(^|[^0-9])(12345\.?6?|2500000?\.?0?|25000)( |│|$)'; then
  fail "a cut number shows without its mark: $row"
fi

# The hotkey's status is longer than the 58 columns before the version.
keys '!'
wait_for_text " Buy MSFT ×2500000 @ "
bottom="$(screen_row 23)"
echo "$bottom" | grep -qE '^ Buy MSFT ×2500000 @ [0-9]+\.[0-9]{2} → .*… v0\.9\.114 ' ||
  fail "bottom line: $bottom"
wait_for_text "Orders (2)"
shown="$(echo "$bottom" | sed -nE 's/^ (Buy MSFT ×2500000 @ [0-9]+\.[0-9]{2}) → .*/\1/p')"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
# Written whole, once, although every turn drew it cut.
lines="$(grep -c "^\[status\] $shown → {\"orderId\":[0-9]*,\"status\":\"ACCEPTED\"}\$" \
  "$E2E_DIR/stderr.txt")"
[ "$lines" = 1 ] || fail "$lines whole [status] lines in: $(cat "$E2E_DIR/stderr.txt")"
echo PASS

# A platform that refuses every order, cancel and close with a text naming the login, the password
# in it as sent, JSON-escaped, HTML-escaped and percent-encoded: Order Entry, the status line, the
# whole status and popup texts on standard error, the connector's lines there and the debug log
# all show "****", never any form of the password.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init echoed_order_refusal

# '"', '<', '&' and a two-byte character: each form reads differently.
PASSWORD='Tr@d3r"Pw9!<&é'
TOML_PASSWORD='Tr@d3r\"Pw9!<&é'
HIDDEN='Rejected; session of demo / **** **** **** **** expired'

# Every form starts so; what a cut would leave of one, too.
no_password_in() {
  local file="$1" form
  for form in 'Tr@d3' 'Tr%40d3'; do
    if grep -qF -- "$form" "$file"; then fail "$file holds the password ($form): $(cat "$file")"; fi
  done
}

# --orders 4: the newest of them, on the orders table's first row, is still working.
start_fake_dxtrade --password "$PASSWORD" --refuse-orders --orders 4
write_config "$E2E_DIR/config.toml" "$FAKE_URL" \
  "username = \"demo\"
password = \"$TOML_PASSWORD\""
e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR/home' \
  XDG_STATE_HOME='$E2E_DIR/state' LANG=C.UTF-8 '$TUI' --config '$E2E_DIR/config.toml' \
  2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"
connect_to_fake_platform

keys b
wait_for_text "┌ Order Entry "
keys a a p l Tab
wait_for_text "Ask 190."
keys 1
wait_for_text "Qty 1▌"
keys Tab
wait_for_text "Price 190."
keys Enter
wait_for_text "Error: HTTP error: HTTP 400 from "
e2e_screen > "$E2E_DIR/screen-order.txt"
no_password_in "$E2E_DIR/screen-order.txt"
keys Escape
sleep 0.3

keys Tab
wait_for_text "Orders (4)"
keys x
wait_for_text " Cancel error: HTTP error: HTTP 400 from "
e2e_screen > "$E2E_DIR/screen-cancel.txt"
no_password_in "$E2E_DIR/screen-cancel.txt"

keys Tab x
wait_for_text " Close error: HTTP error: HTTP 400 from "
e2e_screen > "$E2E_DIR/screen-close.txt"
no_password_in "$E2E_DIR/screen-close.txt"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"

# The texts cut on screen went whole to standard error, the password hidden in each form.
err="$E2E_DIR/stderr.txt"
grep -qF "[popup] Error: HTTP error: HTTP 400 from $FAKE_URL/api/orders/single: $HIDDEN" "$err" ||
  fail "no whole hidden Order Entry message"
grep -qF "[order] pre-check response: " "$err" || fail "no pre-check line"
grep -F "[status] Cancel error: HTTP error: HTTP 400 from $FAKE_URL/api/orders/cancel?" "$err" |
  grep -qF ": $HIDDEN" || fail "no whole hidden cancel status"
grep -qF "[status] Close error: HTTP error: HTTP 400 from $FAKE_URL/api/positions/close: $HIDDEN" \
  "$err" || fail "no whole hidden close status"
no_password_in "$err"
no_password_in "$E2E_DIR/debug.log"
echo PASS

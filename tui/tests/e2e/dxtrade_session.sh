# DXtrade end to end against the fake platform program: c logs in through a private keyring, the
# header shows the paper account, the metrics and the positions come from the push snapshot, and
# the connect sent its requests in order. A limit-buy hotkey on the selected position posts the
# pre-check and the order; the platform's ORDERS push shows in the orders table and lands in
# orders.db. The snapshot's order of the login's other account is never shown, yet lands in
# orders.db under that account. q quits cleanly.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init dxtrade

"$KV_BINARY_DIR/fake_dxtrade" --port-file "$E2E_DIR/port" --request-log "$E2E_DIR/requests.txt" \
  --paper-account DEMO-PAPER-2 --other-account-order DEMO-PAPER-2 > "$E2E_DIR/platform.txt" 2>&1 &
E2E_PIDS+=($!)
wait_for_file "$E2E_DIR/port"
PORT="$(cat "$E2E_DIR/port")"

write_config "$E2E_DIR/config.toml" "http://127.0.0.1:$PORT"
# The demo login goes into the keyring session the program then runs in.
e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR' LANG=C.UTF-8 \
  bash -c '\"\$1\" --store-demo-login && exec \"\$2\" -c \"\$3\"' _ \
  '$KV_BINARY_DIR/fake_dxtrade' '$TUI' '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"

keys c
wait_for_text "Connected to dxtrade" 40
header="$(screen_row 0)"
for part in dxtrade DEMO-PAPER-1 PAPER CONNECTED; do
  case "$header" in *"$part"*) ;; *) fail "header without $part: $header" ;; esac
done
wait_for_text "Equity 101250.75"
wait_for_text "Open P&L 412.50"
e2e_screen | grep -E '^│AAPL +100\.0 ' > /dev/null || fail "no AAPL position row"
e2e_screen | grep -E '^│MSFT +-50\.0 ' > /dev/null || fail "no MSFT position row"
wait_for_text "Orders (0)"

# The connect's requests, in order (the account already had its stock route).
expected="GET /
POST /api/auth/login
GET /client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false
POST /api/accounts/switch?accountId=DEMO-PAPER-1"
[ "$(head -4 "$E2E_DIR/requests.txt")" = "$expected" ] ||
  fail "connect requests: $(cat "$E2E_DIR/requests.txt")"

# Select MSFT (second position row) and buy one at the ask with the default Shift+! binding.
keys j
wait_for_text "  MSFT  Bid "
keys '!'
wait_for_text " Buy MSFT ×1 @ "
wait_for_text "Orders (1)" 20
e2e_screen | grep -qE "^│NVDA " && fail "the other account's order shown: $(e2e_screen)"
e2e_screen | grep -qE "^│MSFT +BUY +LIMIT +1\.0 +[0-9]+\.[0-9]{2} .*WORKING" ||
  fail "no working MSFT order row"
grep -A1 -xF "POST /api/prospectiveMetrics/orders/single" "$E2E_DIR/requests.txt" |
  grep -qxF "POST /api/orders/single" || fail "order requests: $(cat "$E2E_DIR/requests.txt")"
grep -qF "[order] POST http://127.0.0.1:$PORT/api/orders/single (order)" "$E2E_DIR/stderr.txt" ||
  fail "no [order] line on stderr"

# The order logger wrote the snapshot's order of the other account, then the pushed order.
db="$E2E_DIR/.local/share/kvtrader/orders.db"
want="DEMO-PAPER-2|900|NVDA|BUY|LIMIT|FILLED|4.0
DEMO-PAPER-1|5001|MSFT|BUY|LIMIT|WORKING|1.0"
deadline=$((SECONDS + 10))
rows=""
while [ "$SECONDS" -lt "$deadline" ]; do
  rows="$(sqlite3 "$db" "SELECT account_id, order_id, instrument, side, order_type, status, quantity
    FROM orders ORDER BY id" 2>/dev/null || true)"
  [ "$rows" = "$want" ] && break
  sleep 0.2
done
[ "$rows" = "$want" ] || fail "orders.db rows: '$rows'"

# Nothing secret went to standard error.
for secret in demo-password session-2 auth-3 landing-1 csrf-7f3a; do
  ! grep -q "$secret" "$E2E_DIR/stderr.txt" || fail "secret on stderr: $secret"
done

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

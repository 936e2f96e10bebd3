# d while a connect hangs (a gateway that accepts and never answers): "Disconnected" at once, and
# the abandoned worker's late failure never reaches the screen or the debug log, even while a
# second connect is pending; only the second attempt's own failure is shown.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init abandoned

exec 3< <("$KV_BINARY_DIR/silent_listener" 120)
read -r -t 10 port <&3 || fail "silent listener did not start"
E2E_PIDS+=("$!")

cat > "$E2E_DIR/config.toml" <<TOML
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "127.0.0.1:$port"

[tui]
refresh_ms = 50
debug_log = "$E2E_DIR/debug.log"
TOML

e2e_start "env HOME='$E2E_DIR' LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_SOCKETS/no-bus \
  '$TUI' -c '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"

keys c
first=$SECONDS
wait_for_text " Connecting to IBKR… "
wait_for_text " CONNECTING…"
keys d
wait_for_text " Disconnected "
[ "$(screen_row 0)" = " IBKR   press c to connect   DISCONNECTED" ] || fail "header: $(screen_row 0)"

# The gateway's handshake limit ends the first worker about 10 s after its start; the second
# connect starts 5 s later, so it is still pending when the first result is thrown away.
sleep 5
keys c
wait_for_text " Connecting to IBKR… "
until [ $((SECONDS - first)) -ge 12 ]; do sleep 0.2; done
row="$(screen_row 39)"
case "$row" in " Connecting to IBKR… "*) ;; *) fail "status after the first worker ended: $row" ;; esac
e2e_screen | grep -qF " CONNECTING…" || fail "the second connect is no longer pending"

wait_for_text " Connection failed: " 20
grep -c '^connection failed: ' "$E2E_DIR/debug.log" | grep -qx 1 ||
  fail "expected one failure line: $(cat "$E2E_DIR/debug.log")"
grep -qF "(client_id=2002)" "$E2E_DIR/debug.log" || fail "the failure is not the second attempt's"
[ "$(sed -n 1p "$E2E_DIR/debug.log")" = "disconnecting" ] || fail "debug log: $(cat "$E2E_DIR/debug.log")"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

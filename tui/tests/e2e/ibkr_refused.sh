# c against a gateway address where nothing listens: the connector's refusal, with its hint, is
# the status text and the debug-log line, the badge goes back to DISCONNECTED and q still exits 0.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init ibkr_refused

cat > "$E2E_DIR/config.toml" <<TOML
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "127.0.0.1:1"

[tui]
refresh_ms = 50
debug_log = "$E2E_DIR/debug.log"
TOML

e2e_start "env HOME='$E2E_DIR' LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_SOCKETS/no-bus \
  '$TUI' -c '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'" 240 40
wait_for_text " IBKR   press c to connect   DISCONNECTED"

keys c
wait_for_text " Connection failed: config error: Failed to connect to TWS/Gateway at 127.0.0.1:1 (client_id=2001): " 30
wait_for_text "— is TWS/Gateway running and accepting API connections?"
[ "$(screen_row 0)" = " IBKR   press c to connect   DISCONNECTED" ] || fail "header: $(screen_row 0)"
line="$(cat "$E2E_DIR/debug.log")"
case "$line" in "connection failed: config error: Failed to connect to TWS/Gateway at 127.0.0.1:1 (client_id=2001): "*"— is TWS/Gateway running and accepting API connections?") ;;
  *) fail "debug log: $line" ;;
esac

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

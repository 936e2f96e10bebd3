# c against a DXtrade address that refuses connections: the failure reaches the status line, the
# badge returns to DISCONNECTED, and d then has nothing to end.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init refused

write_config "$E2E_DIR/config.toml" "http://127.0.0.1:1"
e2e_start "env HOME='$E2E_DIR' LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_SOCKETS/no-bus \
  '$TUI' -c '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"

keys c
wait_for_text " Connection failed: " 60
case "$(screen_row 39)" in " Connection failed: "*) ;; *) fail "status: $(screen_row 39)" ;; esac
[ "$(screen_row 0)" = " dxTrade   press c to connect   DISCONNECTED" ] || fail "header: $(screen_row 0)"
grep -q '^connection failed: ' "$E2E_DIR/debug.log" || fail "no failure line in the debug log"

keys d
wait_for_text " Not connected "

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

# The shipped config.example.toml is a valid settings file: the program starts on it.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init example

e2e_start "env HOME='$E2E_DIR' LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_DIR/no-bus \
  '$TUI' --config '$KV_SOURCE_DIR/config.example.toml' 2> '$E2E_DIR/stderr.txt'" 80 24
wait_for_text " dxTrade   press c to connect   DISCONNECTED"
# The default hotkeys are in effect, but hints appear only with an active symbol.
[ "$(screen_row 5)" = "  navigate to a position or order — that symbol becomes active for hotkeys" ] ||
  fail "quote line: $(screen_row 5)"
keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

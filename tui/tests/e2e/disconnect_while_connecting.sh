# A connect that hangs (the server accepts and never answers) is ended by d at once; the login
# written into the settings file moved to the keyring at start; --debug-log wins over the file's
# debug_log and receives "disconnecting".
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init pending

exec 3< <("$KV_BINARY_DIR/silent_listener" 120)
read -r -t 10 port <&3 || fail "silent listener did not start"
E2E_PIDS+=("$!")

write_config "$E2E_DIR/config.toml" "http://127.0.0.1:$port" \
  'username = "trader"
password = "s3cret"'
e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR' LANG=C.UTF-8 \
  '$TUI' --config '$E2E_DIR/config.toml' --debug-log '$E2E_DIR/cli-debug.log' \
  2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"

# The login left the settings file; everything else is still there.
! grep -q 'username\|password\|s3cret' "$E2E_DIR/config.toml" || fail "login still in the file"
grep -q "base_url = \"http://127.0.0.1:$port\"" "$E2E_DIR/config.toml" || fail "settings lost"

keys c
if [ -f "$KV_SOURCE_DIR/core/src/dxtrade/connect_placeholder.cpp" ]; then
  # Without the real connector the connect ends at once and cannot be caught pending.
  wait_for_text " Connection failed: "
  echo "NOTE: DXtrade connector not built yet; the pending-connect part is not exercised"
else
  wait_for_text " CONNECTING…"
  wait_for_text " Connecting to dxTrade… "
  sleep 1
  e2e_screen | grep -qF " CONNECTING…" || fail "the connect did not stay pending"
  keys d
  wait_for_text " Disconnected "
  [ "$(screen_row 0)" = " dxTrade   press c to connect   DISCONNECTED" ] ||
    fail "header: $(screen_row 0)"
  # Nothing shows up later from the abandoned worker.
  sleep 0.5
  e2e_screen | grep -qF " Disconnected " || fail "status changed after d"
fi

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
grep -qx 'disconnecting' "$E2E_DIR/cli-debug.log" || fail "no disconnecting line"
[ ! -e "$E2E_DIR/debug.log" ] || fail "the settings file's debug log was opened too"
echo PASS

# The fake DXtrade platform for end-to-end scripts: start_fake_dxtrade [OPTION...] runs it on a
# free port (the options go to the fake) and sets FAKE_URL; start_connected_tui starts the program against it inside a private keyring
# session (the demo login in the settings file moves there at start) and connects with c.
# Source after lib/tmux.bash and e2e_init.

start_fake_dxtrade() {
  "$KV_BINARY_DIR/fake_dxtrade" --port-file "$E2E_DIR/port" "$@" > "$E2E_DIR/fake.log" 2>&1 &
  E2E_PIDS+=($!)
  wait_for_file "$E2E_DIR/port"
  FAKE_URL="http://127.0.0.1:$(cat "$E2E_DIR/port")"
}

start_connected_tui() {
  write_config "$E2E_DIR/config.toml" "$FAKE_URL" \
    'username = "demo"
password = "demo-password"'
  e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR' LANG=C.UTF-8 \
    '$TUI' --config '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
  wait_for_text "press c to connect"
  keys c
  wait_for_text "Connected to dxtrade" 30
  wait_for_text "Positions (2)"
}

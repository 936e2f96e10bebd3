# The fake DXtrade platform for end-to-end scripts. Source after lib/tmux.bash (sourcing only
# defines functions; call them after e2e_init).
#   start_fake_dxtrade [OPTION...]  runs it on a free port (the options go to the fake); sets
#                                   FAKE_URL
#   start_connected_tui             the program against it inside a private keyring session (the
#                                   demo login in the settings file moves there at start),
#                                   connected with c
#   connect_to_fake_platform        c on the start screen; waits for the connect and the fake's
#                                   two positions
#   select_msft_row                 j from the first position row: MSFT, the second, becomes the
#                                   active symbol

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
  connect_to_fake_platform
}

connect_to_fake_platform() {
  keys c
  wait_for_text "Connected to dxtrade" 30
  wait_for_text "Positions (2)"
}

select_msft_row() {
  keys j
  wait_for_text "  MSFT  Bid "
}

# The fake DXtrade program (with extra options) and the client pointed at it, not yet connected,
# inside a private keyring that already holds the fake's login, so the settings file is never
# rewritten at start. Source after tmux.bash and call e2e_init first.

# Starts the fake (FAKE_ARGS: extra options) and the client in the tmux pane; the client's
# settings are $E2E_DIR/config.toml, its APPDATA $E2E_DIR/appdata. Sets DX_URL.
start_popup_session() {
  local fake_args="${1:-}"
  # shellcheck disable=SC2086 # the extra options are words on purpose
  "$KV_BINARY_DIR/fake_dxtrade" --port-file "$E2E_DIR/port" $fake_args \
    > "$E2E_DIR/fake.log" 2>&1 &
  E2E_PIDS+=($!)
  wait_for_file "$E2E_DIR/port"
  DX_URL="http://127.0.0.1:$(cat "$E2E_DIR/port")"
  write_config "$E2E_DIR/config.toml" "$DX_URL"
  mkdir -p "$E2E_DIR/appdata"
  cat > "$E2E_DIR/run.sh" <<SH
"$KV_BINARY_DIR/fake_dxtrade" --store-demo-login || exit 97
exec env HOME='$E2E_DIR' APPDATA='$E2E_DIR/appdata' LANG=C.UTF-8 \\
  '$TUI' -c '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'
SH
  e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' bash '$E2E_DIR/run.sh'"
  wait_for_text "press c to connect" 30
}

# Ends the client with q from the main screen and checks its exit status.
quit_cleanly() {
  keys q
  wait_for_file "$E2E_DIR/exit.txt"
  [ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
}

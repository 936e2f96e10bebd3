# The fake TWS gateway for end-to-end scripts. Source after lib/tmux.bash and e2e_init.
#   start_fake_tws [OPTION...]       runs it on a free port (the options go to the fake); sets
#                                    ADDRESS and GATEWAY_PID
#   write_ibkr_config ADDRESS [ID]   settings for it in $E2E_DIR/config.toml (client id ID when given)
#   start_tui_without_keyring        the program on those settings, no session bus at all (IBKR
#                                    needs no secret store); waits for the start screen

start_fake_tws() {
  "$KV_BINARY_DIR/fake_tws" --port 0 "$@" > "$E2E_DIR/gateway.out" 2> "$E2E_DIR/gateway.err" &
  GATEWAY_PID=$!
  E2E_PIDS+=("$GATEWAY_PID")
  wait_for_file "$E2E_DIR/gateway.out"
  ADDRESS="$(sed -n 's/^fake_tws ready on //p' "$E2E_DIR/gateway.out")"
  [ -n "$ADDRESS" ] || fail "no gateway address in: $(cat "$E2E_DIR/gateway.out")"
}

write_ibkr_config() {
  local address="$1" client_id="${2:-}"
  {
    printf '[broker]\nbroker_type = "ibkr"\nbase_url = ""\ngateway_address = "%s"\n' "$address"
    if [ -n "$client_id" ]; then printf 'client_id = %s\n' "$client_id"; fi
    printf '\n[tui]\nrefresh_ms = 50\ndebug_log = "%s"\n' "$E2E_DIR/debug.log"
  } > "$E2E_DIR/config.toml"
}

start_tui_without_keyring() {
  e2e_start "env HOME='$E2E_DIR' LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_SOCKETS/no-bus \
  '$TUI' -c '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
  wait_for_text "press c to connect"
}

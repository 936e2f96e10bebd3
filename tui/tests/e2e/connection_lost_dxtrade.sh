# DXtrade connection loss end to end: the fake platform ends the push channel (a close frame, then
# a dropped connection) and within 3 s the program shows "Connection lost — press c to reconnect",
# the header reads DISCONNECTED, an open Order Entry or Configuration popup stays with what was
# typed (the keys typed next still land there; Enter in Order Entry sends nothing), the reader and
# order-logger threads have ended and a hotkey places nothing. c connects again. d and q end a
# connection without that text.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/process.bash"
e2e_init lost-dxtrade

LOST="Connection lost — press c to reconnect"
now_ms() { date +%s%3N; }

"$KV_BINARY_DIR/fake_dxtrade" --port-file "$E2E_DIR/port" --request-log "$E2E_DIR/requests.txt" \
  > "$E2E_DIR/platform.txt" 2>&1 &
FAKE_PID=$!
E2E_PIDS+=("$FAKE_PID")
wait_for_file "$E2E_DIR/port"

write_config "$E2E_DIR/config.toml" "http://127.0.0.1:$(cat "$E2E_DIR/port")" \
  'username = "demo"
password = "demo-password"'
e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR' LANG=C.UTF-8 \
  '$TUI' --config '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"
PID="$(tui_pid)" || fail "no kvtrader-tui below the pane"

connect() {
  connect_to_fake_platform
  # The push reader and the order logger run.
  [ "$(own_threads "$PID")" -ge $((IDLE_THREADS + 2)) ] || fail "threads: $(own_threads "$PID")"
}

# SIGNAL makes the fake end the newest push session; the loss must show within 3 s.
lose_connection() {
  local start elapsed
  start="$(now_ms)"
  kill -"$1" "$FAKE_PID"
  wait_for_text "$LOST" 5
  elapsed=$(($(now_ms) - start))
  [ "$elapsed" -lt 3000 ] || fail "the loss showed after $elapsed ms"
  case "$(screen_row 0)" in *DISCONNECTED*) ;; *) fail "header: $(screen_row 0)" ;; esac
  wait_for_text "Positions (0)"
  wait_for_own_threads "$PID" "$IDLE_THREADS"
}

IDLE_THREADS="$(own_threads "$PID")"
connect

# A close frame while a symbol is being typed into Order Entry: the popup stays and the q typed
# next goes into the symbol, not to the main screen (where it would quit).
select_msft_row
keys b
wait_for_text "Order Entry"
keys BTab
wait_for_text "Symbol MSFT▌"
lose_connection USR1
e2e_screen | grep -qF "┌ Order Entry " || fail "the popup closed"
keys q q q
wait_for_text "Symbol MSFTQQQ▌"
[ ! -s "$E2E_DIR/exit.txt" ] || fail "the program ended"
keys Enter
wait_for_text "  Not connected"
keys Escape
sleep 0.3
! e2e_screen | grep -qF "┌ Order Entry " || fail "Esc left the popup open"
# No hotkey can place an order at the last quote.
keys '!'
sleep 0.5
e2e_screen | grep -qF "$LOST" || fail "the hotkey did something: $(e2e_screen)"
! grep -qF "/api/orders/single" "$E2E_DIR/requests.txt" || fail "an order went out"

# c connects again; a dropped push connection is a loss too.
connect
lose_connection USR2

# A loss while the Configuration popup is open leaves it open with what was typed, and the keys
# that follow still go into it: a q there quits nothing.
connect
keys Escape
sleep 0.3
wait_for_text "┌ Configuration "
# dxTrade order: Broker, URL, Username, Password, Account.
keys Tab Tab Tab Tab A C
wait_for_text "Account   AC▌"
lose_connection USR1
keys q x
wait_for_text "Account   ACqx▌"
e2e_screen | grep -qF "$LOST" || fail "the status line lost its text: $(e2e_screen)"
[ ! -s "$E2E_DIR/exit.txt" ] || fail "the program ended"
keys Escape
sleep 0.3
! e2e_screen | grep -qF "┌ Configuration " || fail "Esc left the popup open"

# d and q end a connection the user's way: "Disconnected", no loss later.
user_ends_show_no_loss 3
echo PASS

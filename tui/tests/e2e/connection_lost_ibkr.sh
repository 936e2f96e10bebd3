# Interactive Brokers connection loss end to end: the fake gateway closes the TWS socket and within
# 3 s the program shows "Connection lost — press c to reconnect", the header reads DISCONNECTED,
# the open Order Entry popup stays (Enter there sends nothing) and every IBKR thread has ended. c connects again. d and q end a
# connection without that text.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/ibkr.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/process.bash"
e2e_init lost-ibkr

LOST="Connection lost — press c to reconnect"
now_ms() { date +%s%3N; }

start_fake_tws --account DU7654321
write_ibkr_config "$ADDRESS" 31
start_tui_without_keyring
PID="$(tui_pid)" || fail "no kvtrader-tui below the pane"
IDLE_THREADS="$(own_threads "$PID")"

connect() {
  keys c
  wait_for_text "Connected to ibkr" 30
  wait_for_text "Open P&L 250.75"
  # The order stream, position polling and P&L threads and the order logger run.
  [ "$(own_threads "$PID")" -ge $((IDLE_THREADS + 4)) ] || fail "threads: $(own_threads "$PID")"
}

# Waits until standard error holds LINE as often as COUNT, at most 3 s.
wait_for_stderr_lines() {
  local line="$1" count="$2"
  local deadline=$((SECONDS + 3))
  until [ "$(grep -cxF "$line" "$E2E_DIR/stderr.txt")" -ge "$count" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "missing on stderr: $line"
    sleep 0.1
  done
}

connect
keys j
wait_for_text "  AAPL  "
keys b
wait_for_text "Order Entry"

start="$(now_ms)"
kill -USR1 "$GATEWAY_PID"
wait_for_text "$LOST" 5
elapsed=$(($(now_ms) - start))
[ "$elapsed" -lt 3000 ] || fail "the loss showed after $elapsed ms"
case "$(screen_row 0)" in *DISCONNECTED*) ;; *) fail "header: $(screen_row 0)" ;; esac
e2e_screen | grep -qF "┌ Order Entry " || fail "the popup closed"
wait_for_text "Positions (0)"
for line in "[ibkr] position polling thread exited" "[ibkr] order stream thread exited" \
  "[ibkr] P&L stream thread exited"; do
  wait_for_stderr_lines "$line" 1
done
wait_for_own_threads "$PID" "$IDLE_THREADS"
keys 1 Enter
wait_for_text "  Not connected"
keys Escape
sleep 0.3
! e2e_screen | grep -qF "┌ Order Entry " || fail "Esc left the popup open"

# d and q end a connection the user's way: "Disconnected", no loss later.
user_ends_show_no_loss 1
echo PASS

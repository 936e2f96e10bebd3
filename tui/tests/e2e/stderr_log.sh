# Diagnostic lines while the screen is up: with standard error on the program's own terminal, an
# order's "[order]" lines go to stderr.log in the state folder (created 0600) and never show on
# the screen, also when standard error was opened as /dev/tty; with standard error sent to a file
# by the caller, they stay in that file and no stderr.log is made.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init stderr_log

start_fake_dxtrade

# Starts the program against the fake platform (REDIRECT: empty, or a shell redirection of its
# standard error), connects, buys one MSFT with the "!" hotkey, waits for the platform's ORDERS
# (COUNT orders by then: the platform keeps them between sessions) and quits.
run_order_session() {
  local redirect="$1" count="$2"
  # Each keyring session starts empty: the login in the settings moves there at every start.
  write_config "$E2E_DIR/config.toml" "$FAKE_URL" \
    'username = "demo"
password = "demo-password"'
  e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR/home' \
    XDG_STATE_HOME='$E2E_DIR/state' LANG=C.UTF-8 '$TUI' --config '$E2E_DIR/config.toml' $redirect"
  wait_for_text "press c to connect"
  connect_to_fake_platform
  select_msft_row
  keys '!'
  wait_for_text " Buy MSFT ×1 @ "
  wait_for_text "Orders ($count)"
  # The order's lines are written before the status shows; give a stray write time to land.
  sleep 0.5
  if e2e_screen | grep -qF "[order]"; then fail "a diagnostic line drew over the screen"; fi
  keys q
  wait_for_file "$E2E_DIR/exit.txt"
  [ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
  t kill-server 2>/dev/null
  rm -f "$E2E_DIR/exit.txt"
}

log="$E2E_DIR/state/kvtrader/stderr.log"

# 1. Standard error is the pane's terminal: the lines go to the state file.
run_order_session "" 1
[ -f "$log" ] || fail "no $log"
grep -q '^\[order\] payload: ' "$log" || fail "no [order] line in $log"
grep -q '^\[order\] POST .*/api/orders/single (order)$' "$log" || fail "no order POST line in $log"
[ "$(stat -c %a "$log")" = 600 ] || fail "mode $(stat -c %a "$log") of $log"
# The terminal the program leaves behind never saw a diagnostic line.
if e2e_screen | grep -qF "[order]"; then fail "an [order] line reached the terminal"; fi

# 2. Standard error opened as /dev/tty, the controlling terminal: the same terminal as the
# screen's, so its lines go to the state file too.
rm -rf "$E2E_DIR/state"
run_order_session "2>/dev/tty" 2
grep -q '^\[order\] payload: ' "$log" || fail "no [order] line in $log with 2>/dev/tty"
if e2e_screen | grep -qF "[order]"; then fail "an [order] line reached /dev/tty"; fi

# 3. Standard error sent to a file: the program leaves it there.
rm -rf "$E2E_DIR/state"
run_order_session "2> '$E2E_DIR/stderr.txt'" 3
grep -q '^\[order\] payload: ' "$E2E_DIR/stderr.txt" || fail "no [order] line in stderr.txt"
[ ! -e "$log" ] || fail "$log made although standard error was a file"
echo PASS

# The order log keeps what the trader saw across a quit. The platform's book holds 20,000 orders
# of earlier days that the log has never seen; c shows them, q right after:
#   1. every one of them is in orders.db once the process has ended, under its account;
#   2. with the database held by another program for a while, q waits, says "Writing 20000 order
#      updates…" on standard error, and everything is written once the lock goes;
#   3. with the database held for longer than the exit's bound, the exit ends at the bound and
#      names the updates it could not write.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init order_log_exit

ORDERS=20000
start_fake_dxtrade --orders "$ORDERS"

db_of() { echo "$E2E_DIR/$1/.local/share/kvtrader/orders.db"; }

# Starts the program with HOME=$E2E_DIR/HOME_NAME (EXTRA_ENV: more NAME=VALUE words for env),
# connects, waits until the orders table shows the whole book and quits with q. Sets QUIT_SECONDS
# to the time from q to the program's end.
run_and_quit() {
  local home="$E2E_DIR/$1" extra_env="${2:-}"
  mkdir -p "$home"
  rm -f "$E2E_DIR/exit.txt" "$E2E_DIR/stderr.txt"
  write_config "$E2E_DIR/config.toml" "$FAKE_URL" \
    'username = "demo"
password = "demo-password"'
  e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$home' LANG=C.UTF-8 $extra_env \
    '$TUI' --config '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
  wait_for_text "press c to connect"
  keys c
  wait_for_text "Connected to dxtrade" 60
  wait_for_text "Orders ($ORDERS)" 60
  local start
  start="$(date +%s.%N)"
  keys q
  wait_for_file "$E2E_DIR/exit.txt" 60
  QUIT_SECONDS="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')"
  [ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
  t kill-server 2>/dev/null
}

# Readers wait out a lock for a while: a closing connection takes one for its checkpoint.
sql() { sqlite3 -cmd ".timeout 5000" "$@"; }
rows_of() { sql "$1" "SELECT count(*) || '|' || count(DISTINCT order_id) FROM orders"; }

# Another program's write transaction on DB, begun now; release_lock ends it.
hold_lock() {
  local db="$1"
  mkdir -p "$(dirname "$db")"
  # The table as the program makes it, so its own start needs no lock.
  sql "$(db_of h1)" ".schema orders" | sql "$db"
  rm -f "$E2E_DIR/lock.fifo"
  mkfifo "$E2E_DIR/lock.fifo"
  sqlite3 "$db" < "$E2E_DIR/lock.fifo" > "$E2E_DIR/lock.txt" 2>&1 &
  E2E_PIDS+=($!)
  exec 7> "$E2E_DIR/lock.fifo"
  # It waits for the probes below rather than failing on them.
  printf '.timeout 10000\nPRAGMA journal_mode=WAL;\nBEGIN EXCLUSIVE;\n' >&7
  # Taken once another writer is refused.
  local deadline=$((SECONDS + 10))
  while sqlite3 "$db" "BEGIN IMMEDIATE; ROLLBACK;" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the lock was never taken"
    sleep 0.1
  done
}
release_lock() {
  echo "COMMIT;" >&7
  exec 7>&-
}

# 1. The whole book is written, under the paper account, before the process ends.
run_and_quit h1
[ "$(rows_of "$(db_of h1)")" = "$ORDERS|$ORDERS" ] || fail "run 1 rows: $(rows_of "$(db_of h1)")"
accounts="$(sql "$(db_of h1)" "SELECT DISTINCT account_id FROM orders")"
[ "$accounts" = DEMO-PAPER-1 ] || fail "accounts in orders.db: $accounts"
filled="$(sql "$(db_of h1)" "SELECT count(*) FROM orders WHERE status = 'FILLED'")"
[ "$filled" = $((ORDERS * 3 / 4)) ] || fail "filled rows: $filled"
# Quiet, or only saying that it is writing (a loaded machine may take more than a moment).
case "$(cat "$E2E_DIR/stderr.txt")" in
  "" | "Writing $ORDERS order updates…") ;;
  *) fail "run 1 said: $(cat "$E2E_DIR/stderr.txt")" ;;
esac

# 2. Held across the quit, then released: the exit waits and everything is written. SQLite gives
# up on a lock after 5 s, so it is released soon after q.
hold_lock "$(db_of h2)"
rm -f "$E2E_DIR/stderr.txt"  # the releaser looks for the new run's first line
(
  # Released from the background while the exit is waiting.
  deadline=$((SECONDS + 120))
  until [ -s "$E2E_DIR/stderr.txt" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.05; done
  sleep 0.5
  release_lock
) &
releaser=$!
E2E_PIDS+=("$releaser")
run_and_quit h2
wait "$releaser"
[ "$(cat "$E2E_DIR/stderr.txt")" = "Writing $ORDERS order updates…" ] ||
  fail "run 2 said: $(cat "$E2E_DIR/stderr.txt")"
[ "$(rows_of "$(db_of h2)")" = "$ORDERS|$ORDERS" ] || fail "run 2 rows: $(rows_of "$(db_of h2)")"

# 3. Held beyond the exit's bound: the exit ends at the bound and names what is not written.
hold_lock "$(db_of h3)"
run_and_quit h3 KVTRADER_ORDER_LOG_WAIT_MS=1500
release_lock
expected="Writing $ORDERS order updates…
Order log: $ORDERS order updates not written"
[ "$(cat "$E2E_DIR/stderr.txt")" = "$expected" ] || fail "run 3 said: $(cat "$E2E_DIR/stderr.txt")"
# The bound, plus the keyring session's own end; far from the 10 s of a default bound.
awk -v s="$QUIT_SECONDS" 'BEGIN { exit !(s < 5) }' || fail "run 3 took ${QUIT_SECONDS}s to end"
[ "$(rows_of "$(db_of h3)")" = "0|0" ] || fail "run 3 rows: $(rows_of "$(db_of h3)")"
echo PASS

# A platform that takes a request and never answers cannot freeze the program for good: selecting
# a row subscribes its quotes, the marketdata request hangs, and the q typed meanwhile quits the
# program once that request has run into its time-out.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init stalled

start_fake_dxtrade --stall /api/marketdata --request-log "$E2E_DIR/requests.log"
start_connected_tui

marketdata_requests() { grep -c '^PUT /api/marketdata' "$E2E_DIR/requests.log"; }
before="$(marketdata_requests)"
keys j
deadline=$((SECONDS + 15))
while [ "$(marketdata_requests)" -le "$before" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "selecting a row sent no marketdata request"
  sleep 0.1
done

started=$SECONDS
keys q
# The request gives up after 10 s; the program then reads the q.
wait_for_file "$E2E_DIR/exit.txt" 25
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
[ $((SECONDS - started)) -le 15 ] || fail "quitting took $((SECONDS - started)) s"
echo PASS

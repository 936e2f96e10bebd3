# Interactive Brokers with two managed accounts: each account's orders table holds only its own
# orders. DU111 has a working MSFT order and places an AAPL one; DU222 has a working IBM order,
# shown as soon as the switch is.
# After the switch to DU222, status updates of DU111's orders, a refresh (whose reply holds every
# account's open orders) and x never bring a DU111 order into DU222's table or cancel one, and the
# order log stores every row under the order's own account.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/ibkr.bash"
e2e_init ibkr-two-accounts

start_fake_tws --account DU111 --account DU222 \
  --open-order DU111,MSFT,SELL,3,300.5 --open-order DU222,IBM,BUY,4,120.25
write_ibkr_config "$ADDRESS"
start_tui_without_keyring

# DU222's table over many turns: its IBM order only, never a DU111 order.
only_du222_orders() {  # what
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    local screen
    screen="$(e2e_screen)"
    if grep -qE "^│(MSFT|AAPL) " <<< "$screen" || ! grep -qF "Orders (1)" <<< "$screen"; then
      fail "DU111 order in DU222's table $1: $screen"
    fi
    sleep 0.1
  done
}

db="$E2E_DIR/.local/share/kvtrader/orders.db"
query() { sqlite3 "$db" "$1" || fail "sqlite3 failed on: $1"; }

# Every working order fills one more share; waits until the screen has taken the updates of all
# three orders (each reaches the order log as the screen takes it).
fills=0
status_updates() {
  fills=$((fills + 1))
  kill -USR2 "$GATEWAY_PID"
  local deadline=$((SECONDS + 10))
  until [ "$(query "SELECT COUNT(DISTINCT instrument) FROM orders
      WHERE instrument IN ('MSFT', 'AAPL', 'IBM') AND filled_quantity >= $fills;")" = 3 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "fill $fills not logged: $(query 'SELECT * FROM orders;')"
    sleep 0.1
  done
  wait_for_row "^│IBM +BUY +LIMIT +4\.0 +120\.25 +120\.25 .* WORKING " "IBM fill"
}

keys c
wait_for_text "Connected to ibkr" 30
case "$(screen_row 0)" in *DU111*) ;; *) fail "header without DU111: $(screen_row 0)" ;; esac
wait_for_text "Orders (1)"
wait_for_row "^│MSFT +SELL +LIMIT +3\.0 +300\.50 " "DU111's working order"
e2e_screen | grep -qE "^│IBM " && fail "DU222's order shown for DU111: $(e2e_screen)"

# An order placed for DU111 from the screen.
keys j
wait_for_text "  AAPL  "
keys b
wait_for_text "Order Entry"
keys 5 Tab 1 5 0 . 5 Enter
wait_for_text "Sent: Order "
keys Escape
wait_for_text "Orders (2)"
wait_for_row "^│AAPL +BUY +LIMIT +5\.0 +150\.50 +-- .* WORKING " "placed order row"

# Switch to DU222 (the second row of the popup).
keys a
wait_for_text "● DU111"
keys j Enter
wait_for_text "Switched to DU222"
deadline=$((SECONDS + 10))
until screen_row 0 | grep -qF DU222; do
  [ "$SECONDS" -lt "$deadline" ] || fail "header without DU222: $(screen_row 0)"
  sleep 0.1
done
# DU222's working order shows with the switch, not only once it changes at the gateway.
wait_for_row "^│IBM +BUY +LIMIT +4\.0 +120\.25 +-- .* WORKING " "DU222's working order after the switch"
only_du222_orders "right after the switch"

# Status updates of every order, DU111's included.
status_updates
only_du222_orders "after status updates"

# A refresh: the gateway's reply lists DU111's open orders too.
keys r
wait_for_text "Refreshed"
only_du222_orders "after r"
status_updates
only_du222_orders "after more status updates"

# x on every row of the table: the only cancel the gateway hears is for DU222's order.
keys Tab x
wait_for_text "Cancelling 9002"
wait_for_row "^│IBM +BUY +LIMIT .* CANCELLED " "cancelled IBM row"
keys j x
wait_for_text "Order already CANCELLED"
deadline=$((SECONDS + 5))
until grep -q "^cancel " "$E2E_DIR/gateway.out"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no cancel reached the gateway"
  sleep 0.1
done
cancels="$(grep "^cancel " "$E2E_DIR/gateway.out")"
[ "$cancels" = "cancel 9002 DU222" ] || fail "cancels other than DU222's order: $cancels"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"

# Every logged row carries the order's own account; DU111's orders were logged after the switch
# too (their fills came then), under DU111.
wrong="$(query "SELECT order_id, account_id FROM orders
  WHERE account_id IS NOT json_extract(raw_json, '\$.account');")"
[ -z "$wrong" ] || fail "rows under another account than the order's: $wrong"
for want in "MSFT|DU111" "AAPL|DU111" "IBM|DU222"; do
  got="$(query "SELECT instrument || '|' || account_id FROM orders
    WHERE instrument || '|' || account_id = '$want' AND filled_quantity >= 2 LIMIT 1;")"
  [ "$got" = "$want" ] || fail "no row of $want after the switch: $(query 'SELECT * FROM orders;')"
done
echo PASS

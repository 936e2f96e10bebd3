# A terminal paste against the fake DXtrade platform. tmux wraps a paste in the bracketed-paste
# markers only while the program has that mode on, so these pastes also show it is on. Pasted
# into Order Entry's Qty, "5⏎7" (as a carriage return, then as a line feed) fills the field with
# its digits and sends nothing; pasted on the main screen, "xq⏎" runs no command and does not
# quit. After q the terminal has left bracketed paste: a paste into the shell behind comes without
# the markers.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init order_entry_paste
start_popup_session "--request-log $E2E_DIR/requests.txt"

# TEXT as one bracketed paste (when the program asked for it); tmux turns line feeds into carriage
# returns unless FLAGS holds -r.
paste_text() {
  t set-buffer -b kv-paste -- "$1" || fail "set-buffer"
  # shellcheck disable=SC2086 # the flags are words on purpose
  t paste-buffer -p -d -b kv-paste -t app ${2:-}
}
sent_orders() { grep -c "^POST /api/orders/single" "$E2E_DIR/requests.txt"; }

keys c
wait_for_text "Connected to dxtrade" 30

keys b
wait_for_text "┌ Order Entry "
keys a a p l Tab
wait_for_text "Ask 190."
wait_for_text "Qty ▌"

paste_text $'5\n7'
wait_for_text "Qty 57▌"
paste_text $'\n8\n' -r
wait_for_text "Qty 578▌"
# An Enter leaking from a paste would have sent at once; give a send time to show anyway.
sleep 1
e2e_screen | grep -qF "Sent: " && fail "a pasted line break sent the order"
[ "$(sent_orders)" = 0 ] || fail "orders sent by a paste: $(sent_orders)"
e2e_screen | grep -qF "┌ Order Entry " || fail "the popup closed"

keys Escape
sleep 0.3
wait_for_text "Connected to dxtrade"
paste_text $'xq\r'
sleep 1
[ -e "$E2E_DIR/exit.txt" ] && fail "a paste quit the program"
e2e_screen | grep -qF "Connected to dxtrade" || fail "a paste on the main screen acted"
[ "$(sent_orders)" = 0 ] || fail "orders sent by a paste: $(sent_orders)"

quit_cleanly
paste_text "pasted-after-quit"
wait_for_text "pasted-after-quit"
e2e_screen | grep -qF "[200~" && fail "bracketed paste still on after quit: $(e2e_screen)"
echo PASS

# Start-up into the full screen and quitting with q: first screen rows, exit status 0, and the
# terminal handed back in cooked mode on the main screen with the cursor shown.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init startup

write_config "$E2E_DIR/config.toml" "http://127.0.0.1:1"
# --config makes the default settings folder irrelevant, so its variables may be missing.
e2e_start "env -u APPDATA -u XDG_CONFIG_HOME HOME='$E2E_DIR' LANG=C.UTF-8 \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_SOCKETS/no-bus '$TUI' --config '$E2E_DIR/config.toml' \
  2> '$E2E_DIR/stderr.txt'"

wait_for_text "press c to connect"
[ "$(t display -p -t app '#{alternate_on}')" = 1 ] || fail "not on the alternate screen"

[ "$(screen_row 0)" = " dxTrade   press c to connect   DISCONNECTED" ] || fail "header: $(screen_row 0)"
case "$(screen_row 2)" in "│  Equity --     BP --     Open P&L --"*) ;; *) fail "metrics: $(screen_row 2)" ;; esac
[ "$(screen_row 5)" = "  navigate to a position or order — that symbol becomes active for hotkeys" ] ||
  fail "quote line: $(screen_row 5)"
case "$(screen_row 6)" in "┌ Positions (0) — Tab:switch ─"*) ;; *) fail "positions: $(screen_row 6)" ;; esac
case "$(screen_row 19)" in "┌ Orders (0) ─"*) ;; *) fail "orders: $(screen_row 19)" ;; esac
bottom="$(screen_row 39)"
case "$bottom" in " c:connect  Esc:config  q:quit"*"v0.9.114 (ec5463a5)") ;; *) fail "bottom: $bottom" ;; esac

# Colours as the terminal got them: name badge Black on Cyan, DISCONNECTED bright White on Red,
# the version DarkGray.
header="$(t capture-pane -p -e -t app | sed -n 1p)"
case "$header" in *30*46m' dxTrade '*) ;; *) fail "name badge colour: $(printf %q "$header")" ;; esac
case "$header" in *97*41m' DISCONNECTED'*) ;; *) fail "badge colour: $(printf %q "$header")" ;; esac
bottom="$(t capture-pane -p -e -t app | sed -n 40p)"
case "$bottom" in *$'\e[90mv0.9.114'*) ;; *) fail "version colour: $(printf %q "$bottom")" ;; esac

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
wait_for_file "$E2E_DIR/stty.txt"
grep -qE '(^| )icanon( |$)' "$E2E_DIR/stty.txt" || fail "terminal left without line input"
grep -qE '(^| )echo( |$)' "$E2E_DIR/stty.txt" || fail "terminal left without echo"
[ "$(t display -p -t app '#{alternate_on} #{cursor_flag}')" = "0 1" ] ||
  fail "alternate screen / cursor: $(t display -p -t app '#{alternate_on} #{cursor_flag}')"
[ ! -s "$E2E_DIR/stderr.txt" ] || fail "unexpected stderr"
# Quitting runs the disconnect, which the debug log records.
[ "$(cat "$E2E_DIR/debug.log")" = "disconnecting" ] || fail "debug log"
echo PASS

# The shipped config.example.toml is a valid settings file: the program starts on it. Its sample
# [[hotkeys]] table, uncommented, binds a key that reaches the hotkeys: pressed on a connected
# screen it places the sample's order.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init example

e2e_start "env HOME='$E2E_DIR' LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_SOCKETS/no-bus \
  '$TUI' --config '$KV_SOURCE_DIR/config.example.toml' 2> '$E2E_DIR/stderr.txt'" 80 24
wait_for_text " dxTrade   press c to connect   DISCONNECTED"
# The default hotkeys are in effect, but hints appear only with an active symbol.
[ "$(screen_row 5)" = "  navigate to a position or order — that symbol becomes active for hotkeys" ] ||
  fail "quote line: $(screen_row 5)"
keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
t kill-server
rm -f "$E2E_DIR/exit.txt"

# The sample hotkey: the commented lines after "# [[hotkeys]]" taken in, the broker pointed at the
# fake platform with the demo login (it moves into the private keyring at start).
start_fake_dxtrade
sample="$(sed -n '/^# \[\[hotkeys\]\]$/,/^$/p' "$KV_SOURCE_DIR/config.example.toml" | sed 's/^# //')"
key="$(sed -nE 's/^key = "(.*)"$/\1/p' <<<"$sample")"
quantity="$(sed -nE 's/^quantity = ([0-9]+)(\.0)?$/\1/p' <<<"$sample")"
[ -n "$key" ] && [ -n "$quantity" ] && grep -qx 'action = "limit_buy"' <<<"$sample" ||
  fail "sample hotkey: $sample"
sed -e "s|^base_url = .*|base_url = \"$FAKE_URL\"\nusername = \"demo\"\npassword = \"demo-password\"|" \
  -e "s|^# debug_log = .*|debug_log = \"$E2E_DIR/debug.log\"|" \
  -e '/^# \[\[hotkeys\]\]$/,$d' "$KV_SOURCE_DIR/config.example.toml" > "$E2E_DIR/config.toml"
printf '%s\n' "$sample" >> "$E2E_DIR/config.toml"
# The key as tmux sends it from a terminal.
case "$key" in
  Ctrl+?) tmux_key="C-${key#Ctrl+}" ;;
  Alt+?) tmux_key="M-${key#Alt+}" ;;
  Shift+?) tmux_key="${key#Shift+}" ;;
  ?) tmux_key="$key" ;;
  *) fail "no tmux name for the sample key $key" ;;
esac

e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR' LANG=C.UTF-8 \
  '$TUI' --config '$E2E_DIR/config.toml' 2> '$E2E_DIR/stderr.txt'"
wait_for_text "press c to connect"
connect_to_fake_platform
select_msft_row
keys "$tmux_key"
wait_for_text " Buy MSFT ×$quantity @ "
grep -qE "^hotkey limit_buy MSFT x$quantity @ " "$E2E_DIR/debug.log" || fail "no hotkey line"
keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
echo PASS

# scripts/demo keeps the program's diagnostic lines in a fresh file only the trader can read, names
# it when it starts and when it ends, and leaves nothing else behind: its settings folder, fake
# platform and keyring session go with it.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init demo

tmp="$E2E_DIR/tmp"
mkdir -p "$tmp" "$E2E_DIR/home"
e2e_start "env TMPDIR='$tmp' HOME='$E2E_DIR/home' XDG_STATE_HOME='$E2E_DIR/home/state' \
  XDG_DATA_HOME='$E2E_DIR/home/data' LANG=C.UTF-8 '$KV_SOURCE_DIR/scripts/demo' '$KV_BINARY_DIR'"
wait_for_text "press c to connect" 30
connect_to_fake_platform

# An order, whose payload goes to the diagnostics: "!" buys 1 of the highlighted symbol.
select_msft_row
keys '!'
wait_for_text " Buy MSFT ×1 @ "

logs=("$tmp"/kv-demo-stderr.*)
[ "${#logs[@]}" = 1 ] && [ -f "${logs[0]}" ] || fail "diagnostics files: ${logs[*]}"
log="${logs[0]}"
[ "$(stat -c %a "$log")" = 600 ] || fail "$log has mode $(stat -c %a "$log")"
grep -q '^\[order\] payload: ' "$log" || fail "no diagnostic lines in $log: $(cat "$log")"

keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
# Back on the terminal's own screen (long lines joined): the banner and the last line name the
# same file.
joined="$(t capture-pane -p -J -t app)"
grep -qxF "demo: diagnostics are in $log" <<<"$joined" || fail "last line: $joined"
grep -qF "diagnostics go to $log" <<<"$joined" || fail "banner: $joined"
left="$(cd "$tmp" && ls -A)"
[ "$left" = "$(basename "$log")" ] || fail "left in TMPDIR: $left"
echo PASS

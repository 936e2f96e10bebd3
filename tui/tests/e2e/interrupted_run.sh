# An end-to-end script interrupted while the reader of its output has gone (ctest ended by Ctrl-C,
# or killed) leaves nothing behind: it stops the program, its keyring session, the fake platform
# and the tmux server before it tries to report, removes its folders, and ends with status 130.
# The script interrupted is a small one on the shared helpers, stopped while the connected program
# runs; its output goes to a pipe nobody reads any more.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init interrupted

cat > "$E2E_DIR/target.sh" <<'SH'
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init target
start_fake_dxtrade
start_connected_tui
echo connected > "$READY"
# Short steps, as the scripts' waits take them.
while :; do sleep 0.1; done
SH

# Every process the target starts carries MARK in its environment, also those that leave its
# process tree (the tmux server, and what runs in its panes).
marked() { grep -lzx "KV_INTERRUPT_MARK=$MARK" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }

# What a failing run found left, so it still ends and removes it.
LEFT_FOLDERS=()
end_left() {
  local pid folder
  for pid in $(marked); do kill -s KILL "$pid" 2>/dev/null; done
  for folder in "${LEFT_FOLDERS[@]}"; do rm -rf "$folder"; done
}
MARK=""
trap 'status=$?; [ -n "$MARK" ] && end_left; (exit "$status"); e2e_cleanup' EXIT

# The folders in /tmp that the marked processes name: the tmux server's socket (-S PATH on its
# command line) and the keyring session's runtime folder (XDG_RUNTIME_DIR).
short_folders() {
  local pid
  for pid in $(marked); do
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n '/^-S$/{n;s|/[^/]*$||p}'
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's|^XDG_RUNTIME_DIR=\(/tmp/.*\)|\1|p'
  done | sort -u
}

# SIGNAL to the target's process group (as Ctrl-C reaches ctest's) or to the script alone.
for how in "INT group" "TERM script"; do
  read -r signal target <<<"$how"
  MARK="$signal-$$-$RANDOM"
  tmp="$E2E_DIR/tmp-$signal"
  ready="$E2E_DIR/ready-$signal"
  fifo="$E2E_DIR/out-$signal"
  mkdir "$tmp"
  mkfifo "$fifo"
  # A pipe whose only reader closes before the target writes anything.
  exec {reader}<>"$fifo" {out}>"$fifo"
  exec {reader}<&-
  # In a process group of its own (setsid does not fork here), with SIGINT as a foreground
  # command has it.
  (
    trap - INT
    exec setsid env TMPDIR="$tmp" READY="$ready" KV_INTERRUPT_MARK="$MARK" \
      bash "$E2E_DIR/target.sh" >&"$out" 2>&"$out" {out}>&-
  ) &
  script=$!
  exec {out}>&-
  rm "$fifo"
  wait_for_file "$ready" 60

  procs=()
  for pid in "$script" $(proc_descendants "$script") $(marked); do
    entry="$(e2e_process "$pid")" && procs+=("$entry")
  done
  mapfile -t folders < <(short_folders)
  LEFT_FOLDERS+=("${folders[@]}")
  [ "${#procs[@]}" -gt 1 ] || fail "$signal: nothing seen running"
  [ "${#folders[@]}" = 2 ] || fail "$signal: folders in /tmp seen: ${folders[*]}"
  [ -n "$(marked | while read -r p; do grep -x kvtrader-tui "/proc/$p/comm"; done)" ] ||
    fail "$signal: no program running"

  if [ "$target" = group ]; then kill -s "$signal" -- "-$script"; else kill -s "$signal" "$script"; fi
  deadline=$((SECONDS + 60))
  while e2e_running "${procs[0]}" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  e2e_running "${procs[0]}" && fail "$signal: the script still runs after 60 s"
  wait "$script"
  status=$?
  [ "$status" = 130 ] || fail "SIG$signal: exit status $status"

  still=""
  for entry in "${procs[@]}"; do
    e2e_running "$entry" && still+=" $entry:$(cat "/proc/${entry%%:*}/comm" 2>/dev/null)"
  done
  for pid in $(marked); do still+=" $pid:$(cat "/proc/$pid/comm" 2>/dev/null)"; done
  [ -z "$still" ] || fail "SIG$signal: still running:$still"
  [ -z "$(ls -A "$tmp")" ] || fail "SIG$signal: left in TMPDIR: $(ls -A "$tmp")"
  for folder in "${folders[@]}"; do
    [ ! -e "$folder" ] || fail "SIG$signal: left: $folder"
  done
done
echo PASS

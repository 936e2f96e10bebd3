# The private keyring session of tests/tools/with-keyring ends with it on every way out: its
# dbus-daemon and gnome-keyring-daemon, the command, its throw-away folder and its sockets' folder
# are gone soon after the wrapper is sent SIGTERM or SIGHUP, after the whole process group is hung
# up, after the tmux server around it is killed, after the process that started it is killed
# outright, and after the command ends by itself (also when SIGPIPE ends it, its output's reader
# gone).
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/process.bash"
e2e_init keyring_ends

WITH_KEYRING="$KV_SOURCE_DIR/tests/tools/with-keyring"
# The wrapper's folder goes under ours, so what it leaves behind is easy to see; nothing here
# reaches the user's home.
export TMPDIR="$E2E_DIR" HOME="$E2E_DIR/home"
mkdir -p "$HOME"

# Processes seen under a wrapper ("PID:COMM" each) and the sockets' folders seen, so a failing
# run still ends and removes them.
SEEN=()
SEEN_SOCKETS=()
end_seen() {
  local entry
  for entry in "${SEEN[@]}"; do
    is_running "${entry%%:*}" "${entry#*:}" && kill -s KILL "${entry%%:*}" 2>/dev/null
  done
  for entry in "${SEEN_SOCKETS[@]}"; do rm -rf "$entry"; done
}
trap 'status=$?; end_seen; (exit "$status"); e2e_cleanup' EXIT

# True while PID runs as COMM (a zombie has ended; a reused pid is someone else's).
is_running() {
  local state
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] || return 1
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)"
  [ -n "$state" ] && [ "$state" != Z ]
}

# Every process below PID, as "PID:COMM" lines.
descendants() {
  local queue=("$1") pid child
  while [ "${#queue[@]}" -gt 0 ]; do
    pid="${queue[0]}"
    queue=("${queue[@]:1}")
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      echo "$child:$(cat "/proc/$child/comm" 2>/dev/null)"
      queue+=("$child")
    done
  done
}

# The pid of the "sleep 60" among the "PID:COMM" lines on stdin (the wrappers' own short sleeps
# do not count).
command_in() {
  local entry
  while IFS= read -r entry; do
    [ "${entry#*:}" = sleep ] || continue
    [ "$(tr '\0' ' ' 2>/dev/null <"/proc/${entry%%:*}/cmdline")" = "sleep 60 " ] &&
      echo "${entry%%:*}" && return 0
  done
  return 1
}

# Waits until the wrapper PID runs its command (the session is up), then records the wrapper, its
# daemons and the command in SEEN and in SESSION.
record_session() {
  local wrapper="$1" deadline=$((SECONDS + 30)) tree command=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    tree="$(descendants "$wrapper")"
    command="$(command_in <<<"$tree")" && break
    sleep 0.1
  done
  [ -n "$command" ] || fail "the command never started under with-keyring: $tree"
  grep -q ':dbus-daemon$' <<<"$tree" || fail "no dbus-daemon under with-keyring: $tree"
  grep -q ':gnome-keyring-d$' <<<"$tree" || fail "no gnome-keyring-daemon under with-keyring: $tree"
  SESSION=("$wrapper:$(cat "/proc/$wrapper/comm")" "$command:sleep")
  mapfile -t -O 2 SESSION < <(grep -E ':(dbus-daemon|gnome-keyring-d)$' <<<"$tree")
  SEEN+=("${SESSION[@]}")
  [ -n "$(ls -d "$TMPDIR"/kv-keyring.* 2>/dev/null)" ] || fail "no keyring folder in $TMPDIR"
  # The sockets' folder, which the session's folder names as its runtime folder.
  SOCKETS="$(readlink "$TMPDIR"/kv-keyring.*/runtime)"
  [ -d "$SOCKETS" ] || fail "no sockets' folder: '$SOCKETS'"
  SEEN_SOCKETS+=("$SOCKETS")
}

# Fails unless every process of SESSION and the keyring folder are gone within 20 s (the wrapper
# waits up to 5 s for each of its three parts that does not end at once; a loaded machine is slow).
expect_all_gone() {
  local what="$1" deadline=$((SECONDS + 20)) left entry
  while :; do
    left=""
    for entry in "${SESSION[@]}"; do
      is_running "${entry%%:*}" "${entry#*:}" && left+=" $entry"
    done
    [ -z "$left" ] && [ -z "$(ls -d "$TMPDIR"/kv-keyring.* 2>/dev/null)" ] && [ ! -e "$SOCKETS" ] &&
      return 0
    [ "$SECONDS" -ge "$deadline" ] && break
    sleep 0.1
  done
  fail "$what: still running:${left:- none}; folders: $(ls -d "$TMPDIR"/kv-keyring.* "$SOCKETS" 2>/dev/null)"
}

# A wrapper in a process group of its own, so a signal to the group reaches only it and what it
# started. (setsid does not fork here: a background command is never a group leader.) SIGINT is
# given back its default first, which background commands of a script lose.
for how in "TERM wrapper" "HUP wrapper" "INT wrapper" "HUP group"; do
  read -r signal target <<<"$how"
  (
    trap - INT
    exec setsid "$WITH_KEYRING" sleep 60 </dev/null >"$E2E_DIR/wrapper.txt" 2>&1
  ) &
  wrapper=$!
  record_session "$wrapper"
  if [ "$target" = group ]; then kill -s "$signal" -- "-$wrapper"; else kill -s "$signal" "$wrapper"; fi
  expect_all_gone "SIG$signal to the $target"
  wait "$wrapper"
  status=$?
  [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: exit status $status"
done

# The tmux server around it killed: the pane's terminal hangs up.
e2e_start "'$WITH_KEYRING' sleep 60"
pane="$(t display -p -t app '#{pane_pid}')"
deadline=$((SECONDS + 15))
wrapper=""
while [ -z "$wrapper" ] && [ "$SECONDS" -lt "$deadline" ]; do
  # The script runs as its interpreter: known by its command line, not its name.
  for entry in $(descendants "$pane"); do
    tr '\0' ' ' 2>/dev/null <"/proc/${entry%%:*}/cmdline" | grep -q "$WITH_KEYRING sleep 60" &&
      wrapper="${entry%%:*}" && break
  done
  [ -n "$wrapper" ] || sleep 0.1
done
[ -n "$wrapper" ] || fail "no with-keyring under the pane: $(descendants "$pane")"
record_session "$wrapper"
t kill-server
expect_all_gone "tmux server killed"

# The process that started the wrapper killed outright, with no word to the wrapper: the session
# ends as on a hangup.
bash -c '"$1" sleep 60 </dev/null >"$2" 2>&1 & wait' _ "$WITH_KEYRING" "$E2E_DIR/wrapper.txt" &
starter=$!
deadline=$((SECONDS + 15))
wrapper=""
while [ -z "$wrapper" ] && [ "$SECONDS" -lt "$deadline" ]; do
  wrapper="$(cat /proc/"$starter"/task/*/children 2>/dev/null)"
  wrapper="${wrapper%% *}"
  [ -n "$wrapper" ] || sleep 0.1
done
[ -n "$wrapper" ] || fail "no with-keyring under its starter"
record_session "$wrapper"
kill -s KILL "$starter"
wait "$starter" 2>/dev/null
expect_all_gone "its starter killed"

# The command ended by SIGPIPE as it writes to the wrapper's output, whose reader has gone: the
# status comes back and the session goes with it. (Were SIGPIPE ignored for the command, it would
# write on and on, and the run would time out.)
"$WITH_KEYRING" bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1"; while :; do echo line; done' _ \
  "$E2E_DIR/address.txt" </dev/null 2>"$E2E_DIR/wrapper.txt" | head -n 1 >/dev/null
status="${PIPESTATUS[0]}"
[ "$status" = 141 ] || fail "exit status $status: $(cat "$E2E_DIR/wrapper.txt")"
bus_socket="$(sed -nE 's/^unix:path=([^,]+).*/\1/p' "$E2E_DIR/address.txt")"
[ -n "$bus_socket" ] || fail "the command had no session bus: $(cat "$E2E_DIR/address.txt")"
[ ! -e "$(dirname "$bus_socket")" ] && ! grep -qF " $bus_socket" /proc/net/unix ||
  fail "the bus still listens, or its folder is left"
[ -z "$(ls -d "$TMPDIR"/kv-keyring.* 2>/dev/null)" ] || fail "keyring folder left behind"

# The command ending by itself: its status comes back and the session goes with it.
"$WITH_KEYRING" bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exit 7' _ "$E2E_DIR/address.txt" \
  </dev/null >"$E2E_DIR/wrapper.txt" 2>&1
status=$?
[ "$status" = 7 ] || fail "exit status $status: $(cat "$E2E_DIR/wrapper.txt")"
bus_socket="$(sed -nE 's/^unix:path=([^,]+).*/\1/p' "$E2E_DIR/address.txt")"
[ -n "$bus_socket" ] || fail "the command had no session bus: $(cat "$E2E_DIR/address.txt")"
# A bus daemon still running would still be listening on its socket.
[ ! -e "$(dirname "$bus_socket")" ] && ! grep -qF " $bus_socket" /proc/net/unix ||
  fail "the bus still listens, or its folder is left"
[ -z "$(ls -d "$TMPDIR"/kv-keyring.* 2>/dev/null)" ] || fail "keyring folder left behind"
echo PASS

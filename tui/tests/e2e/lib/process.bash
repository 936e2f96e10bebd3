# The program's own process and threads, for scripts that check what a connection left running.
# Source after lib/tmux.bash and e2e_start.

# Parent pid of PID (the field after the command name in /proc/PID/stat).
parent_pid() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2; }

# Pid of the kvtrader-tui running below this script's tmux pane.
tui_pid() {
  local pane pid p
  pane="$(t display -p -t app '#{pane_pid}')"
  for pid in $(grep -lx kvtrader-tui /proc/[0-9]*/comm 2>/dev/null | cut -d/ -f3); do
    p="$pid"
    while [ -n "$p" ] && [ "$p" -gt 1 ]; do
      [ "$p" = "$pane" ] && { echo "$pid"; return 0; }
      p="$(parent_pid "$p")"
    done
  done
  return 1
}

# The program's own threads: every thread of PID but those GLib starts for the keyring's D-Bus
# (gmain, gdbus, pool*), which come and go on GLib's own schedule.
own_threads() {
  local comm n=0
  for comm in /proc/"$1"/task/*/comm; do
    case "$(cat "$comm" 2>/dev/null)" in gmain | gdbus | pool*) ;; *) n=$((n + 1)) ;; esac
  done
  echo "$n"
}

# Waits until process PID runs COUNT threads of its own, at most SECONDS (default 10: a thread
# that ends after its last write to the order log may wait on a busy disk).
wait_for_own_threads() {
  local pid="$1" count="$2" seconds="${3:-10}"
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(own_threads "$pid")" = "$count" ] && return 0
    sleep 0.1
  done
  fail "$(own_threads "$pid") threads instead of $count: $(cat /proc/"$pid"/task/*/comm | tr '\n' ' ')"
}

# d and q end a connection the user's way: d shows "Disconnected" for good and leaves only the
# idle threads; q then quits with status 0. LOSSES: how many "connection lost" lines the debug log
# must hold by then. Uses the script's own connect function and its PID and IDLE_THREADS.
user_ends_show_no_loss() {
  local losses="$1"
  connect
  keys d
  wait_for_text " Disconnected "
  wait_for_own_threads "$PID" "$IDLE_THREADS"
  sleep 1
  e2e_screen | grep -qF " Disconnected " || fail "status changed after d: $(e2e_screen)"
  connect
  keys q
  wait_for_file "$E2E_DIR/exit.txt"
  [ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
  [ "$(grep -cx "connection lost" "$E2E_DIR/debug.log")" = "$losses" ] ||
    fail "debug log: $(cat "$E2E_DIR/debug.log")"
}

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

# Waits until process PID runs COUNT threads of its own, at most SECONDS (default 3).
wait_for_own_threads() {
  local pid="$1" count="$2" seconds="${3:-3}"
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(own_threads "$pid")" = "$count" ] && return 0
    sleep 0.1
  done
  fail "$(own_threads "$pid") threads instead of $count: $(cat /proc/"$pid"/task/*/comm | tr '\n' ' ')"
}

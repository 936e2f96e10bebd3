# Helpers for the end-to-end scripts: a private tmux server per script, the program in one pane,
# deadline-based waits for screen text. Source it, then call e2e_init NAME.

set -uo pipefail

: "${KV_SOURCE_DIR:?}" "${KV_BINARY_DIR:?}"
TUI="$KV_BINARY_DIR/kvtrader-tui"
source "$KV_SOURCE_DIR/tests/tools/proc_tree.bash"

e2e_init() {
  E2E_NAME="$1"
  E2E_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kv-e2e-$E2E_NAME.XXXXXX")"
  # tmux keeps its socket, which it never removes, under $TMUX_TMPDIR/tmux-UID: here that is the
  # test folder, unless the path would pass the 107 bytes a socket's name may hold (then the
  # socket, named for the script, goes in the usual place and is removed at the end).
  E2E_SOCKET="kv-e2e-$E2E_NAME-$$"
  if [ $((${#E2E_DIR} + 24)) -le 107 ]; then
    export TMUX_TMPDIR="$E2E_DIR"
    E2E_SOCKET="kv-e2e"
  fi
  E2E_PIDS=()
  trap e2e_cleanup EXIT
  trap 'exit 130' INT TERM HUP
}

e2e_cleanup() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "${E2E_DIR:-}" ]; then
    echo "--- last screen:"
    e2e_screen 2>/dev/null
    for f in "$E2E_DIR"/*.txt "$E2E_DIR"/*.log; do
      [ -f "$f" ] && { echo "--- $f:"; cat "$f"; }
    done
  fi
  e2e_stop_everything
  rm -rf "$E2E_DIR"
  exit "$status"
}

# "PID:START" of a running process PID (START: its start time, so a reused pid is told apart).
e2e_process() {
  local start
  start="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20)"
  [ -n "$start" ] && echo "$1:$start"
}

# True while the process named by "PID:START" runs (a zombie has ended).
e2e_running() {
  local pid="${1%%:*}" fields
  fields="$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1,20)"
  [ -n "$fields" ] && [ "${fields%% *}" != Z ] && [ "${fields#* }" = "${1#*:}" ]
}


# Ends the tmux server, what runs in its panes and the script's own helpers (E2E_PIDS), and waits
# until all of them have gone: a keyring wrapper removes its folder as it ends, and nothing may
# still write into the test folder once it is removed. What has not ended after 20 s is killed.
e2e_stop_everything() {
  local panes=() children=() helpers=() procs=() pid entry socket left deadline
  mapfile -t panes < <(t display -p '#{pid}' 2>/dev/null; t list-panes -a -F '#{pane_pid}' 2>/dev/null)
  for pid in "${panes[@]}" $(proc_descendants "${panes[@]}"); do
    entry="$(e2e_process "$pid")" && procs+=("$entry")
  done
  # The helpers and what they started get SIGTERM; the panes get the hangup of their terminal. A
  # helper counts while it is still this script's child (an ended one's pid may be someone else's).
  for pid in "${E2E_PIDS[@]}"; do
    [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f2)" = "$$" ] && children+=("$pid")
  done
  for pid in "${children[@]}" $(proc_descendants "${children[@]}"); do
    entry="$(e2e_process "$pid")" && helpers+=("$entry")
  done
  procs+=("${helpers[@]}")
  socket="$(t display -p '#{socket_path}' 2>/dev/null)"
  t kill-server 2>/dev/null
  for entry in "${helpers[@]}"; do e2e_running "$entry" && kill "${entry%%:*}" 2>/dev/null; done
  deadline=$((SECONDS + 20))
  while :; do
    left=()
    for entry in "${procs[@]}"; do e2e_running "$entry" && left+=("$entry"); done
    [ "${#left[@]}" -eq 0 ] && break
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "--- still running after 20 s, killed: ${left[*]}" >&2
      for entry in "${left[@]}"; do kill -s KILL "${entry%%:*}" 2>/dev/null; done
      break
    fi
    sleep 0.05
  done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$socket" ] && rm -f "$socket"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

t() { tmux -L "$E2E_SOCKET" -f /dev/null "$@"; }

# Starts COMMAND (a shell command line) in a 120x40 pane. After the program ends, the pane keeps
# running a shell long enough to look at the terminal state it left behind.
e2e_start() {
  local cmd="$1" width="${2:-120}" height="${3:-40}"
  t new-session -d -s app -x "$width" -y "$height" || fail "tmux did not start"
  t set -g remain-on-exit on
  t respawn-pane -k -t app "$cmd; echo \$? > '$E2E_DIR/exit.txt'; stty -a > '$E2E_DIR/stty.txt'; sleep 60"
}

e2e_screen() { t capture-pane -p -t app; }

# Waits until the screen holds TEXT (a fixed string), at most SECONDS (default 15).
wait_for_text() {
  local text="$1" seconds="${2:-15}"
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if e2e_screen | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  fail "screen never showed: $text"
}

# Waits until a screen line matches PATTERN (an extended regular expression), at most 10 s;
# WHAT names the line in the failure.
wait_for_row() {
  local pattern="$1" what="$2"
  local deadline=$((SECONDS + 10))
  until e2e_screen | grep -qE -- "$pattern"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what: $(e2e_screen)"
    sleep 0.1
  done
}

# Waits until FILE exists and is not empty.
wait_for_file() {
  local file="$1" seconds="${2:-15}"
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ -s "$file" ] && return 0
    sleep 0.1
  done
  fail "never written: $file"
}

# Row N (0-based) of the screen.
screen_row() { e2e_screen | sed -n "$(($1 + 1))p"; }

keys() { t send-keys -t app "$@"; }

# A settings file for the DXtrade broker at URL (EXTRA lines go into [broker]), with the debug
# log in the test folder.
write_config() {
  local path="$1" url="$2" extra="${3:-}"
  cat > "$path" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "$url"
$extra

[tui]
refresh_ms = 50
debug_log = "$E2E_DIR/debug.log"
TOML
}

# Helpers for the end-to-end scripts: a private tmux server per script, the program in one pane,
# deadline-based waits for screen text. Source it, then call e2e_init NAME.

set -uo pipefail

: "${KV_SOURCE_DIR:?}" "${KV_BINARY_DIR:?}"
TUI="$KV_BINARY_DIR/kvtrader-tui"
source "$KV_SOURCE_DIR/tests/tools/proc_tree.bash"

e2e_init() {
  E2E_NAME="$1"
  E2E_DIR=""
  E2E_SOCKETS=""
  E2E_PIDS=()
  # Every way out goes through e2e_cleanup. A write to a pipe whose reader has gone (ctest ended)
  # is one of them: without the trap SIGPIPE would end the script before its cleanup.
  trap e2e_cleanup EXIT
  trap 'exit 130' INT TERM HUP
  trap 'exit 141' PIPE
  E2E_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kv-e2e-$E2E_NAME.XXXXXX")" || exit 1
  # Sockets (tmux's, which it never removes, and the address of a bus that is not there) go in a
  # short folder of their own in /tmp: a socket's path may hold 107 bytes, which a deep TMPDIR
  # would pass.
  E2E_SOCKETS="$(mktemp -d /tmp/kv-e2e.XXXXXX)" || exit 1
}

# Stops everything the script started, removes its folders and only then reports what the screen
# and the files showed (when the script failed or was interrupted): a report that cannot be
# written, its reader gone, keeps nothing running. A second signal does not cut this short.
e2e_cleanup() {
  local status=$? report="" f
  trap '' INT TERM HUP PIPE
  if [ "$status" -ne 0 ] && [ -n "${E2E_DIR:-}" ]; then
    report="--- last screen:"$'\n'"$(e2e_screen 2>/dev/null)"
    for f in "$E2E_DIR"/*.txt "$E2E_DIR"/*.log; do
      [ -f "$f" ] && report+=$'\n'"--- $f:"$'\n'"$(cat "$f" 2>/dev/null)"
    done
  fi
  e2e_stop_everything
  [ -n "${E2E_DIR:-}" ] && rm -rf "$E2E_DIR"
  [ -n "${E2E_SOCKETS:-}" ] && rm -rf "$E2E_SOCKETS"
  [ -n "$report" ] && printf '%s\n' "$report" 2>/dev/null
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
  local panes=() children=() helpers=() procs=() pid entry left deadline
  [ -n "${E2E_SOCKETS:-}" ] &&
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
  [ -n "${E2E_SOCKETS:-}" ] && t kill-server 2>/dev/null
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
  # No `wait` for the helpers: after a signal that ended some of them, bash may have reaped one
  # without noting it, and a `wait` for it would block. Those that have ended unreaped go with
  # the script.
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

t() { tmux -S "$E2E_SOCKETS/tmux" -f /dev/null "$@"; }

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

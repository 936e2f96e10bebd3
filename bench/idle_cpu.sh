#!/usr/bin/env bash
# CPU share of a connected program nobody touches, with few and with many orders: two release
# programs side by side in a private tmux server, each against its own fake DXtrade platform
# seeded with SMALL and LARGE orders, each in its own throw-away folders and private keyring
# session. After both show their orders, both are left alone for SECONDS; the script prints each
# process's CPU share over that same window (from /proc/PID/stat) and their ratio.
#
#   bench/idle_cpu.sh [BUILD_DIR] [SMALL] [LARGE] [SECONDS]   (default build/release 8 500 20)
#
# With --long-status first, both programs have SMALL orders and their platforms answer an order
# with 503: one with a short reason, the other with one of LARGE bytes (default 5 MiB). A limit
# buy is sent from both (the first position, then Shift+!), and the idle CPU is measured while
# the status line shows that error.
#
#   bench/idle_cpu.sh --long-status [BUILD_DIR] [SMALL] [BYTES] [SECONDS]
set -euo pipefail

long_status=false
if [ "${1:-}" = --long-status ]; then
  long_status=true
  shift
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tests/tools/proc_tree.bash"
bin="${1:-$root/build/release}"
small="${2:-8}"
large="${3:-500}"
if $long_status; then large="${3:-5242880}"; fi
seconds="${4:-20}"
for exe in fake_dxtrade kvtrader-tui; do
  if [ ! -x "$bin/$exe" ]; then
    echo "idle_cpu: $bin/$exe not found; build the release preset first" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kv-idle-cpu.XXXXXX")"
# tmux never removes its socket: it goes in a short folder of its own in /tmp, as a socket's path
# may hold 107 bytes, which one below a deep TMPDIR would pass.
sockets="$(mktemp -d /tmp/kv-idle-cpu.XXXXXX)"
fake_pids=()
# True while PID runs (a zombie has ended).
running() {
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)"
  [ -n "$state" ] && [ "$state" != Z ]
}
# The tmux server ends the programs' keyring wrappers, which remove their own folders as they
# end: wait for every process that ran in a pane (at most 20 s) before the folder goes.
cleanup() {
  local pid panes deadline
  panes="$(t list-panes -a -F '#{pane_pid}' 2>/dev/null)" || true
  # shellcheck disable=SC2086  # one pid a word
  panes="$(proc_descendants $panes) $panes"
  t kill-server 2>/dev/null || true
  for pid in "${fake_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  deadline=$((SECONDS + 20))
  for pid in $panes; do
    while running "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  done
  for pid in "${fake_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "$sockets"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

t() { tmux -S "$sockets/tmux" -f /dev/null "$@"; }

# Waits until FILE is not empty, at most 10 s.
wait_file() {
  for _ in $(seq 1 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "idle_cpu: never written: $1" >&2
  exit 1
}

# Waits until pane NAME shows TEXT, at most 40 s.
wait_text() {
  for _ in $(seq 1 400); do
    t capture-pane -p -t "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  echo "idle_cpu: pane $1 never showed: $2" >&2
  t capture-pane -p -t "$1" >&2
  exit 1
}

# The process id of the program under the pane's keyring wrapper.
program_pid() {
  local queue=("$(t display -p -t "$1" '#{pane_pid}')") pid child
  while [ "${#queue[@]}" -gt 0 ]; do
    pid="${queue[0]}"
    queue=("${queue[@]:1}")
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "kvtrader-tui" ]; then
      echo "$pid"
      return 0
    fi
    for child in $(ps -o pid= --ppid "$pid"); do queue+=("$child"); done
  done
  echo "idle_cpu: no program process under pane $1" >&2
  exit 1
}

# User plus system clock ticks of PID so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One program and its own platform: folders, settings and a pane named NAME; further arguments
# go to the platform.
start_one() {
  local name="$1" orders="$2" dir="$work/$1"
  shift 2
  mkdir -p "$dir/home" "$dir/config"
  "$bin/fake_dxtrade" --port-file "$dir/port" --orders "$orders" "$@" >"$dir/platform.log" 2>&1 &
  fake_pids+=($!)
  wait_file "$dir/port"
  cat >"$dir/config.toml" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "http://127.0.0.1:$(cat "$dir/port")"

[account]
allow_live = false

[tui]
refresh_ms = 100
TOML
  t new-window -d -n "$name" -t idle: \
    "'$root/tests/tools/with-keyring' env HOME='$dir/home' XDG_CONFIG_HOME='$dir/config' \
     LANG=C.UTF-8 bash -c '\"\$1\" --store-demo-login && exec \"\$2\" -c \"\$3\"' _ \
     '$bin/fake_dxtrade' '$bin/kvtrader-tui' '$dir/config.toml' 2>'$dir/stderr.log'"
}

t new-session -d -s idle -x 240 -y 70 -n shell
if $long_status; then
  start_one few "$small" --fail-orders 503 40
  start_one many "$small" --fail-orders 503 "$large"
else
  start_one few "$small"
  start_one many "$large"
fi
for name in few many; do
  t resize-window -t "idle:$name" -x 240 -y 70 2>/dev/null || true
  wait_text "idle:$name" "press c to connect"
  t send-keys -t "idle:$name" c
done
wait_text idle:few "Orders ($small)"
if $long_status; then
  wait_text idle:many "Orders ($small)"
  for name in few many; do
    t send-keys -t "idle:$name" Down
    wait_text "idle:$name" "Bid "
    t send-keys -t "idle:$name" '!'
    wait_text "idle:$name" "Buy error: HTTP error: HTTP 503"
  done
else
  wait_text idle:many "Orders ($large)"
fi
few_pid="$(program_pid idle:few)"
many_pid="$(program_pid idle:many)"

hz="$(getconf CLK_TCK)"
few_start="$(cpu_ticks "$few_pid")"
many_start="$(cpu_ticks "$many_pid")"
wall_start="$(date +%s.%N)"
sleep "$seconds"
few_end="$(cpu_ticks "$few_pid")"
many_end="$(cpu_ticks "$many_pid")"
wall_end="$(date +%s.%N)"

awk -v hz="$hz" -v wall="$(echo "$wall_end - $wall_start" | bc -l)" \
  -v fs="$few_start" -v fe="$few_end" -v ms="$many_start" -v me="$many_end" \
  -v small="$small" -v large="$large" -v long="$($long_status && echo 1 || echo 0)" 'BEGIN {
    few = (fe - fs) / hz / wall * 100
    many = (me - ms) / hz / wall * 100
    printf "connected idle for %.1f s at refresh_ms 100\n", wall
    if (long) {
      printf "503 with a short reason: %.2f%% of a core\n", few
      printf "503 with %d bytes: %.2f%% of a core\n", large, many
    } else {
      printf "%6d orders: %.2f%% of a core\n", small, few
      printf "%6d orders: %.2f%% of a core\n", large, many
    }
    if (few > 0) printf "ratio: %.2fx\n", many / few
    else print "ratio: n/a (no CPU time measured with few orders)"
  }'

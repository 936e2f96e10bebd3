# Process-tree helpers shared by the end-to-end scripts and the benches that start programs.

# Every process below the PIDs given, one pid a line, nearest first.
proc_descendants() {
  local queue=("$@") pid child
  while [ "${#queue[@]}" -gt 0 ]; do
    pid="${queue[0]}"
    queue=("${queue[@]:1}")
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      echo "$child"
      queue+=("$child")
    done
  done
}

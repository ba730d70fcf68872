# Sourced by the scripts that start sessions of processes: ending them, and all they started.

# Every process below the given ones, and those, a level a line.
with_descendants() {  # pids...
  local level=("$@")
  while [ ${#level[@]} -gt 0 ]; do
    echo "${level[@]}"
    mapfile -t level < <(pgrep -P "$(IFS=,; echo "${level[*]}")")
  done
}

ended() {  # pid; a zombie has ended too
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# Asks each process to end, waits up to 5 s for them and what they started (a browser's helpers
# write to the session's home until they go), and kills what is left.
stop_processes() {  # pids...
  local pid left family=()
  [ $# -gt 0 ] || return 0
  # shellcheck disable=SC2207
  family=($(with_descendants "$@"))
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 250); do
    left=0
    for pid in "${family[@]}"; do ended "$pid" || { left=1; break; }; done
    [ "$left" = 0 ] && break
    sleep 0.02
  done
  for pid in "${family[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

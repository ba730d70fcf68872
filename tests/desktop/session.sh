#!/usr/bin/env bash
# Runs one command in a private desktop: Xvfb (a free display it picks itself), a private D-Bus
# session bus, openbox, xcompmgr (real transparency), the AT-SPI bus with accessibility on, and a
# private XDG_RUNTIME_DIR and HOME. Everything started here is a direct child and is stopped
# afterwards; the exit status is the command's.
# Usage: tests/desktop/session.sh CMD [ARGS...]
#   PENVASTO_SESSION_SCREEN=WxHxD   screen of the virtual display (default 1280x800x24)
#   PENVASTO_SESSION_KEEP_HOME=1    keep the private HOME (its path is printed) for a look afterwards
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }

work=$(mktemp -d /tmp/penvasto-session.XXXXXX)
chmod 700 "$work"
pids=()

stop_all() {
  local i pid
  # last started first; the bus goes before the runtime folder (portals mount below it)
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      # a zombie still answers kill -0; its state in /proc tells
      [ -r "/proc/$pid/stat" ] || break
      [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
      sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fusermount -u "$work/runtime/doc" 2>/dev/null || true
  if [ "${PENVASTO_SESSION_KEEP_HOME:-}" = 1 ]; then
    echo "session home kept: $work/home" >&2
  else
    rm -rf "$work" 2>/dev/null || true
  fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

wait_for() {  # what, tries, command...
  local what=$1 tries=$2; shift 2
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  echo "session: $what did not come up" >&2
  return 1
}

mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME SESSION_MANAGER

# Xvfb writes the display number it chose to fd 3 once it accepts clients.
mkfifo "$work/displayfd"
Xvfb -screen 0 "${PENVASTO_SESSION_SCREEN:-1280x800x24}" -nolisten tcp -noreset -displayfd 3 \
  3>"$work/displayfd" 2>"$work/xvfb.log" &
pids+=($!)
if ! read -r -t 15 number <"$work/displayfd"; then
  echo "session: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1
fi
export DISPLAY=:$number

mkfifo "$work/busaddr"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/busaddr" 2>/dev/null &
pids+=($!)
read -r -t 15 DBUS_SESSION_BUS_ADDRESS <"$work/busaddr" || { echo "session: no D-Bus session" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
xcompmgr >/dev/null 2>&1 &
pids+=($!)
/usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 >/dev/null 2>&1 &
pids+=($!)
wait_for "the window manager" 500 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || exit 1
wait_for "the accessibility bus" 500 sh -c 'xprop -root AT_SPI_BUS | grep -q unix' || exit 1
unset NO_AT_BRIDGE  # any value keeps GTK off the accessibility bus

"$@"
status=$?
exit $status

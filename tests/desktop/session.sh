#!/usr/bin/env bash
# Runs one command in a private desktop: Xvfb (a free display it picks itself), a private D-Bus
# session bus, openbox, xcompmgr (real transparency), the AT-SPI bus with accessibility on, and a
# private XDG_RUNTIME_DIR and HOME. The exit status is the command's. Nothing started in the
# session outlives it, however it ends (the command's end, Ctrl+C, SIGTERM, SIGKILL):
#   - when it ends, it stops the command, then every process whose environment names this session
#     (PENVASTO_SESSIONS) and those below them, however far from here they were started (a service
#     the bus activated, a process whose parent is gone), then its own servers;
#   - killed outright it can stop nothing, so its children get its death as SIGTERM (setpriv
#     --pdeathsig): the command's own clean-up runs, and the X server's and the buses' end close
#     every client.
# Usage: tests/desktop/session.sh CMD [ARGS...]
#   PENVASTO_SESSION_SCREEN=WxHxD   screen of the virtual display (default 1280x800x24)
#   PENVASTO_SESSION_KEEP_HOME=1    keep the private HOME (its path is printed) for a look afterwards
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }

# shellcheck source=../../scripts/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/processes.sh"
work=$(mktemp -d /tmp/penvasto-session.XXXXXX)
chmod 700 "$work"
# a session started inside another is named in the other's too, so that the outer one's end
# also stops what the inner one left
export PENVASTO_SESSIONS=${PENVASTO_SESSIONS:+$PENVASTO_SESSIONS:}$work
pids=()
command_pid=""

# The processes of this session: those whose environment names it or whose command line names its
# folder (a browser writes its process titles over its environment, and its helpers outlive it
# for a moment), and every process below them. grep runs without the name, and neither this
# shell nor its subshells show it: /proc/PID/environ is what a process was started with; and the
# folder's dots are escaped in grep's own command line, which so does not name it.
session_processes() {
  local file marked=() folder=${work//./\\.}
  for file in $(env -u PENVASTO_SESSIONS grep -lzE "^PENVASTO_SESSIONS=(.*:)?$folder(:|\$)" \
                  /proc/[0-9]*/environ 2>/dev/null) \
              $(grep -lzE "$folder/" /proc/[0-9]*/cmdline 2>/dev/null); do
    file=${file#/proc/}
    marked+=("${file%/*}")
  done
  with_descendants "${marked[@]}"
}

stop_all() {
  local i pid others=() servers=()
  # the command first, which may stop what it started in its own way, then whatever else of the
  # session is left, while the X server and the buses still serve them
  # shellcheck disable=SC2086
  stop_processes $command_pid
  for pid in $(session_processes); do
    [[ " ${pids[*]} " == *" $pid "* ]] || others+=("$pid")
  done
  stop_processes "${others[@]}"
  # then the servers, last started first; the bus goes before the runtime folder (portals mount below it)
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do servers+=("${pids[i]}"); done
  stop_processes "${servers[@]}"
  # shellcheck disable=SC2046
  stop_processes $(session_processes)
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
orphan_ends=(setpriv --pdeathsig TERM)

# Xvfb writes the display number it chose to fd 3 once it accepts clients.
mkfifo "$work/displayfd"
"${orphan_ends[@]}" Xvfb -screen 0 "${PENVASTO_SESSION_SCREEN:-1280x800x24}" -nolisten tcp -noreset -displayfd 3 \
  3>"$work/displayfd" 2>"$work/xvfb.log" &
pids+=($!)
if ! read -r -t 15 number <"$work/displayfd"; then
  echo "session: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1
fi
export DISPLAY=:$number

mkfifo "$work/busaddr"
"${orphan_ends[@]}" dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/busaddr" 2>/dev/null &
pids+=($!)
read -r -t 15 DBUS_SESSION_BUS_ADDRESS <"$work/busaddr" || { echo "session: no D-Bus session" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS

"${orphan_ends[@]}" openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
"${orphan_ends[@]}" xcompmgr >/dev/null 2>&1 &
pids+=($!)
"${orphan_ends[@]}" /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 >/dev/null 2>&1 &
pids+=($!)
wait_for "the window manager" 500 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || exit 1
wait_for "the accessibility bus" 500 sh -c 'xprop -root AT_SPI_BUS | grep -q unix' || exit 1
unset NO_AT_BRIDGE  # any value keeps GTK off the accessibility bus

# In the background, so that a signal to this shell is handled at once rather than once the
# command ends; its standard input stays this shell's.
"${orphan_ends[@]}" "$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit $status

#!/usr/bin/env bash
# Furnishes the virtual desktop that scripts/run.sh starts when no screen is reachable, then runs
# the given command (Penvasto) in it. Runs inside tests/desktop/session.sh, whose HOME and
# XDG_RUNTIME_DIR are private to the session and go with it, so nothing here touches the user's
# own desktop, browser profile or certificate store. Adds:
#   - a browser for https links (the sign-in page), trusting the local writing service's
#     certificate authority besides the system's;
#   - a VNC server on 127.0.0.1 with a password of the session to watch and use the desktop, and
#     what it takes to view it, from this computer or another;
#   - a tray host, and a text editor with a few lines to try Penvasto on.
# Everything it starts ends with it: asked first and killed after 5 s; should this script be killed
# outright, its children get its death as a signal (setpriv --pdeathsig).
# Usage: run-desktop.sh CA_FILE SOURCE_DIR CMD [ARGS...]
set -uo pipefail
ca=$1 source_dir=$2
shift 2

# shellcheck source=processes.sh
source "$source_dir/scripts/processes.sh"
session_pids=()
stop_children() {
  [ ! -f "$XDG_RUNTIME_DIR/browser.pids" ] || mapfile -t -O "${#session_pids[@]}" session_pids <"$XDG_RUNTIME_DIR/browser.pids"
  stop_processes "${session_pids[@]}"
}
trap stop_children EXIT
trap 'exit 130' INT TERM
orphan_ends=(setpriv --pdeathsig TERM)

export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"

# The browser: Chromium with a profile of this session. Chromium on Linux takes the user's
# certificate authorities from the NSS database under $HOME/.pki; the session's HOME is private,
# so the authority is trusted here and nowhere else.
browser_line=""
if command -v chromium >/dev/null && command -v certutil >/dev/null; then
  nssdb=$HOME/.pki/nssdb
  mkdir -p "$nssdb"
  certutil -N -d "sql:$nssdb" --empty-password
  certutil -A -d "sql:$nssdb" -n "Penvasto local writing service" -t "C,," -i "$ca"
  # Chromium refuses to run as root with its sandbox on.
  sandbox=""
  [ "$(id -u)" -ne 0 ] || sandbox=--no-sandbox
  # A wrapper keeps the browser's chatter out of the terminal and notes its process, which the
  # link opener starts outside this script, so that it ends with the session.
  browser=$HOME/.local/bin/penvasto-run-browser
  mkdir -p "$(dirname "$browser")"
  cat > "$browser" <<EOF
#!/bin/sh
echo \$\$ >> "$XDG_RUNTIME_DIR/browser.pids"
exec chromium --user-data-dir="$HOME/browser" --no-first-run --no-default-browser-check \\
  --disable-sync --password-store=basic $sandbox "\$@" >>"$XDG_RUNTIME_DIR/browser.log" 2>&1
EOF
  chmod +x "$browser"
  cat > "$XDG_DATA_HOME/applications/penvasto-run-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Browser of the Penvasto desktop
Exec=$browser %U
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
NoDisplay=true
EOF
  cat > "$XDG_CONFIG_HOME/mimeapps.list" <<'EOF'
[Default Applications]
x-scheme-handler/https=penvasto-run-browser.desktop
x-scheme-handler/http=penvasto-run-browser.desktop
text/html=penvasto-run-browser.desktop
EOF
else
  browser_line="No browser for the sign-in link: chromium and certutil (libnss3-tools) are missing."
fi

# VNC on the loopback interface with a password of this session, printed with the rest: from
# another computer a port forward reaches it, and the viewer takes the password from its
# environment, so nothing needs copying but the printed lines. x11vnc reads the password from a
# file in the session's private folder and removes it. Its parent's death kills it outright: it
# has nothing to save.
vnc_line=""
if command -v x11vnc >/dev/null; then
  vnc_dir=$XDG_RUNTIME_DIR/vnc
  mkdir -p "$vnc_dir"
  password=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8)
  (umask 077 && echo "$password" >"$vnc_dir/passwd")
  setpriv --pdeathsig KILL x11vnc -display "$DISPLAY" -localhost -passwdfile "rm:$vnc_dir/passwd" -autoport 5900 \
    -forever -shared -noxdamage -quiet >"$vnc_dir/out" 2>"$vnc_dir/log" &
  session_pids+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^PORT=//p' "$vnc_dir/out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  if [ -n "$port" ]; then
    vnc_line="Watch and use it over VNC (127.0.0.1 only), password $password:"
    vnc_line+=$'\n'"  VNC_PASSWORD=$password vncviewer 127.0.0.1::$port"
    vnc_line+=$'\n'"  (vncviewer: Debian's tigervnc-viewer; from another computer, first forward the port there:"
    vnc_line+=$'\n'"   ssh -L $port:127.0.0.1:$port this-machine)"
  else
    vnc_line="The VNC server did not start: $(tail -n 1 "$vnc_dir/log")"
  fi
fi

# A tray for the icon and its menu (XEmbed; Penvasto's indicator falls back to it).
if command -v trayer >/dev/null; then
  "${orphan_ends[@]}" trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
    >/dev/null 2>&1 &
  session_pids+=($!)
fi

echo "Screenshot of it: DISPLAY=$DISPLAY /usr/bin/python3 $source_dir/scripts/screenshot.py penvasto-screen.png"
[ -z "$vnc_line" ] || echo "$vnc_line"
[ -z "$browser_line" ] || echo "$browser_line"

"${orphan_ends[@]}" "$@" &
program=$!
session_pids=("$program" "${session_pids[@]}")

# The editor comes once Penvasto is up, as most applications a person types in do.
if command -v mousepad >/dev/null; then
  sample="$HOME/Try Penvasto here.txt"
  cat > "$sample" <<'EOF'
Hi Sam, thanks for the notes from yesterdays meeting.
i think we should move the launch to next week, becuase
the testing is not finished and the docs still needs a review.

Click the bubble beside the caret, or press Ctrl+Shift+Space,
pick an instruction, then Replace.
EOF
  # Long lines wrap, so a rewritten paragraph stays in view; its settings live in this session.
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
  printf '[org/xfce/mousepad/preferences/view]\nword-wrap=true\n' > "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  sleep 1
  GSETTINGS_BACKEND=keyfile "${orphan_ends[@]}" mousepad "$sample" >/dev/null 2>&1 &
  session_pids+=($!)
fi

wait "$program"

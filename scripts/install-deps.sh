#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Penvasto needs.
# Idempotent: packages already present are skipped, so a second run costs a second.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsodium-dev libglib2.0-dev glib-networking libbrotli-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxtst-dev libatspi2.0-dev libsecret-1-dev
  libxcb1-dev libxcb-xtest0-dev
  # fixtures and the local writing service
  minisign openssl ca-certificates nodejs npm
  # desktop session for end-to-end tests and the run command
  xvfb openbox dbus dbus-x11 at-spi2-core xcompmgr x11-utils x11-xserver-utils xdotool xclip
  xdg-utils procps
  # the run command's virtual desktop: watching it over VNC on 127.0.0.1, the browser's trust in
  # the local service's certificate authority (certutil), a tray for the icon
  x11vnc libnss3-tools trayer
  python3 python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0
  # page tests, and the caret loop in real applications (both browsers are among them)
  chromium firefox-esr
  mousepad gnome-text-editor featherpad libreoffice-writer libreoffice-gtk3
  # GTK 4's demo: an application whose first focus comes before its objects can be read
  gtk-4-examples
)

# Windows cross build and its tests under Wine (the windows tier asks for them)
if [ "${PENVASTO_WITH_WINDOWS:-0}" = 1 ]; then
  packages+=(mingw-w64 g++-mingw-w64-x86-64 wine64 wine)
fi

missing=()
for p in "${packages[@]}"; do
  # a tool that is already on PATH from another source (node, npm) counts as present
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

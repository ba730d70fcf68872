#!/usr/bin/env bash
# Runs the README's test command the way a new user's machine would: in a
# freshly debootstrapped Debian 12 root that holds nothing of this machine but
# its apt mirror, its certificate authorities and its npm configuration.
# Slow (a base system, every Debian package, every tier): run it before landing
# a change to the install steps, not on every CI run.
# Usage: scripts/check-fresh-debian.sh [ROOT_DIR]      (as root)
#   PENVASTO_KEEP_ROOT=1 keeps the root folder afterwards for a look inside.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh-debian.sh needs root (debootstrap, chroot, mounts)" >&2
  exit 2
fi

root=${1:-/var/tmp/penvasto-fresh-debian}
root=$(realpath -m "$root")
case "$root" in
  /|/bin|/boot|/dev|/etc|/home|/lib*|/proc|/root|/run|/sbin|/sys|/tmp|/usr|/var)
    echo "refusing to use $root as the Debian root" >&2; exit 2 ;;
esac
if [ -e "$root" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
  echo "$root exists and is not empty: remove it or name another folder" >&2
  exit 2
fi

# The first Debian mirror and security mirror named in this machine's apt
# sources (one-line and deb822 forms); third-party sources are left out.
apt_uris() {
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      sed -n 's/^[[:space:]]*URIs:[[:space:]]*//p' | tr ' ' '\n'
  } | sed 's:/*$::' | grep -v '^$' || true
}
mirror=$(apt_uris | grep -E '/debian$' | head -1)
security=$(apt_uris | grep -E '/debian-security$' | head -1)
if [ -z "$mirror" ]; then
  echo "no Debian mirror found in /etc/apt/sources.list*" >&2
  exit 2
fi

if ! command -v debootstrap >/dev/null 2>&1; then
  apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends debootstrap
fi

cleanup() {
  local rc=$?
  set +e
  # Processes the run left behind inside the root hold its mounts.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  # Every mount below the root, ours and any debootstrap left, deepest first.
  local m
  for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if grep -q " $root/" /proc/self/mounts; then
    echo "still mounted under $root:" >&2; grep " $root/" /proc/self/mounts >&2
  elif [ "${PENVASTO_KEEP_ROOT:-0}" != 1 ]; then
    rm -rf --one-file-system "$root"
  fi
  [ "$rc" -eq 0 ] && echo "fresh Debian 12: PASS" || echo "fresh Debian 12: FAIL"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in() {  # target below the root, mount arguments...
  local target=$root$1; shift
  mkdir -p "$target"
  mount "$@" "$target"
}

echo "== debootstrap bookworm from $mirror into $root"
mkdir -p "$root"
debootstrap --arch="$(dpkg --print-architecture)" bookworm "$root" "$mirror"

{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [ -n "$security" ] && echo "deb $security bookworm-security main"
} > "$root/etc/apt/sources.list"

# Carried in: the certificate authorities (as local ones, so that installing
# ca-certificates inside keeps them) and the npm configuration.
mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
[ -f /etc/ssl/certs/ca-certificates.crt ] && cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
for rc in /etc/npmrc /usr/etc/npmrc /root/.npmrc; do
  if [ -f "$rc" ]; then mkdir -p "$root$(dirname "$rc")"; cp "$rc" "$root$rc"; fi
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777 tmpfs

echo "== copying $(git rev-parse --abbrev-ref HEAD) at $(git rev-parse --short HEAD) into /root/penvasto"
mkdir -p "$root/root/penvasto"
git -C "$repo" archive --format=tar HEAD | tar -x -C "$root/root/penvasto"

echo "== bash scripts/test.sh inside"
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI=true \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/penvasto && bash scripts/test.sh; rc=$?; echo "node there: $(node --version 2>&1)"; exit $rc'

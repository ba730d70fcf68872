#!/usr/bin/env bash
# Makes a throw-away minisign key pair in the given folder (update-key.pub,
# update-key.sec, no password) for builds that update from the local writing
# service, and prints the public key as the program takes it
# (-DPENVASTO_UPDATE_PUBKEY): the base64 text of the public-key file.
# An existing pair is kept.
set -euo pipefail
dir=${1:?usage: make-update-key.sh FOLDER}
mkdir -p "$dir"
cd "$dir"
if ! [ -s update-key.pub ] || ! [ -s update-key.sec ]; then
  umask 077
  rm -f update-key.pub update-key.sec
  minisign -G -W -p update-key.pub -s update-key.sec >/dev/null
fi
base64 -w0 update-key.pub
